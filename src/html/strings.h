// The words of the archive's pages, one table for each language; the page
// code takes every label, heading and date form from the table of its site.
// Every entry is trusted markup-free text unless its name ends in _html.
#ifndef QUASTORN_HTML_STRINGS_H
#define QUASTORN_HTML_STRINGS_H

#include <string>

#include "html/html.h"
#include "search_index/search_index.h"

struct HtmlStrings {
    const char *lang;                       // the pages' lang attribute
    // Dates: printf forms taking year, month (1-12), day, weekday name and, for a time, hour, minute, second.
    const char *date_form;
    const char *time_form;
    const char *month_form;                 // year, month (1-12)
    const char *weekdays[7];                // Sunday first
    const char *undated;
    const char *no_time_stamp;
    // The frame of every page.
    const char *skip_link;
    const char *nav_label;
    const char *nav_threads, *nav_dates, *nav_authors, *nav_files, *nav_search;
    const char *nav_all_boards;             // a board of a host site: the host's index
    const char *search_box_label;           // the header's search form: its name, label and button
    const char *search_box_field;
    const char *search_button;
    // Fields.
    const char *no_title, *no_handle;
    const char *deleted, *deleted_removed;
    const char *column_number, *column_title, *column_author, *column_posted;
    // The front page.
    const char *summary_board, *summary_messages, *summary_threads, *summary_attachments;
    const char *summary_first, *summary_last;
    const char *recent_heading;
    const char *column_first_author, *column_count, *column_last_posting;
    const char *chart_heading;
    const char *chart_alt;
    const char *chart_table_caption;
    const char *column_month;
    const char *column_messages;
    const char *indexes_heading;
    const char *indexes_html;               // the list items of the front page's indexes
    // The indexes.
    const char *threads_heading;
    const char *threads_page_form;          // page number
    const char *threads_pages_label;
    const char *column_first, *column_last;
    const char *dates_heading;
    const char *undated_heading;
    const char *undated_link;
    const char *month_pager_label;
    const char *previous_month, *next_month;
    const char *authors_heading;
    const char *authors_page_form;          // page number
    const char *authors_pages_label;
    const char *column_handle, *column_user_id;
    const char *files_heading;
    const char *column_message, *column_name, *column_size, *column_date;
    // The thread pages.
    const char *message_count_one, *message_count_many;   // after the number
    const char *outline_label;
    const char *bytes;                      // after a number of bytes
    const char *answers_before, *answers_later, *answers_missing;
    const char *answers, *earlier_in_thread, *replies, *previous_message, *next_message, *permalink;
    const char *other_threads_label, *previous_thread, *next_thread, *all_threads;
    const char *permalink_text;
    const char *text_cut_form;              // bytes read, bytes stored
    const char *quote_fold_form;            // the folded lines
    // Attachments.
    const char *attachment, *stored_as, *attachment_incomplete;
    const char *text_page_link;             // in the message, to the text attachment's page
    const char *text_page_of;               // on that page, before the link to the message
    const char *text_page_download;
    // The search page.
    const SearchPageTexts *search;
    // The pages of a host site.
    const char *host_title;                 // its heading when none is given
    const char *host_nav_boards;            // the link to its index
    const char *host_boards_heading;
    const char *host_no_board;
    const char *host_search_nojs_html;      // links relative to the host's root
    // The listing page of an LZH or ZIP attachment.
    const char *listing_title_before, *listing_title_after;   // around the attachment's name
    const char *listing_link;               // in the message, to the listing
    const char *listing_message;            // before the number of the message it is attached to
    const char *column_method;
    const char *listing_name_cut;
    const char *listing_members_one, *listing_members_many;   // format, members listed
    const char *listing_not_archive;
    const char *listing_damaged_form;       // format, byte where the reading stopped, bytes of the file
    const char *listing_damaged_empty_form; // the same, no member read before it
    const char *listing_bound_form;         // byte, bytes, then the bound as one of the three forms below
    const char *listing_bound_members, *listing_bound_names, *listing_bound_reads;   // the limit
    const char *library_detail;             // before the archive library's own words, which are English
};

// The table of the language.
const HtmlStrings *html_strings(HtmlLanguage language);

// Appends the printf form filled with the values.
void append_form(std::string *out, const char *form, ...);

#endif
