// The listing page of an LZH or ZIP attachment: one row for each member its
// headers give, in the archive's page frame, and in the reader's language
// whether the file is an archive at all and where the reading stopped when
// it is damaged.
#include "base/dates.h"
#include "html/archive_listing.h"
#include "html/site.h"
#include "util/platform.h"

namespace {

// The member's date and time in the site's form, as a time element; nothing when it has none.
void member_time(std::string *out, const Site *site, const ArchiveMember &member)
{
    if (!member.time_known)
        return;
    // The member's time holds the full year and a month counted from 1, so it goes into the
    // formats unchanged, unlike SiteMessage::posted, which counts years from 1900 and months from
    // 0.
    const int *t = member.time;
    char stamp[40];
    // The stamp carries no zone offset, so the datetime attribute states a local time as the
    // archive gives it.
    snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d", t[0], t[1], t[2], t[3], t[4], t[5]);
    out->append("<time datetime=\"");
    out->append(stamp);
    out->append("\">");
    append_form(out, site->strings->time_form, t[0], t[1], t[2], site->strings->weekdays[weekday_of(t[0], t[1], t[2])],
                t[3], t[4], t[5]);
    out->append("</time>");
}

// Writes the four cells in the order of the headings in write_listing_page: name, size, date,
// method. A cell whose value is unknown is still written, empty, so that later cells keep their
// columns.
void member_row(std::string *out, const Site *site, const ArchiveMember &member)
{
    out->append("<tr><td>");
    text(out, member.name);
    // A directory is marked by a closing slash, added once: "docs" becomes "docs/" and "docs/"
    // stays as it is. The test for an empty name comes first because back() needs at least one
    // character.
    if (member.directory && (member.name.empty() || member.name.back() != '/'))
        out->append("/");
    if (member.name_cut) {
        out->append(" <span class=\"notice\">");
        out->append(site->strings->listing_name_cut);
        out->append("</span>");
    }
    out->append("</td><td class=\"count\">");
    // An unknown size leaves the cell blank, which a reader can tell from a true size of 0.
    if (member.size_known)
        number(out, member.size);
    out->append("</td><td class=\"date\">");
    member_time(out, site, member);
    out->append("</td><td>");
    text(out, member.method);
    out->append("</td></tr>\n");
}

// The sentence under the table: what the file is, how many members it has, and where the reading stopped.
void listing_summary(std::string *out, const Site *site, const ArchiveListing &listing)
{
    const HtmlStrings *words = site->strings;
    // These defaults must be the limits that write_listing_page passes to list_archive_file, or
    // the sentence would name a bound other than the one that stopped the reading.
    const ListingLimits limits;
    long long at = static_cast<long long>(listing.stopped_at);
    unsigned long long size = static_cast<unsigned long long>(listing.size);
    unsigned long long members = static_cast<unsigned long long>(listing.members.size());
    out->append("<p>");
    switch (listing.end) {
    case listing_whole:
        append_form(out, members == 1 ? words->listing_members_one : words->listing_members_many, listing.format,
                    members);
        break;
    case listing_not_archive:
        out->append(words->listing_not_archive);
        break;
    case listing_damaged:
        // With no member read there is no table above, so the damage has a sentence of its own;
        // both forms take the format, the offset reached and the size.
        append_form(out, members > 0 ? words->listing_damaged_form : words->listing_damaged_empty_form, listing.format,
                    at, size);
        break;
    case listing_over_members:
    case listing_over_names:
    case listing_over_reads: {
        // The limit that was hit is put into words first and then set into the common sentence,
        // which also gives how far the reading came.
        std::string bound;
        if (listing.end == listing_over_members)
            append_form(&bound, words->listing_bound_members, static_cast<unsigned long long>(limits.members));
        else if (listing.end == listing_over_names)
            append_form(&bound, words->listing_bound_names, static_cast<unsigned long long>(limits.total_name_bytes));
        else
            append_form(&bound, words->listing_bound_reads, static_cast<unsigned long long>(limits.bytes_read));
        append_form(out, words->listing_bound_form, at, size, bound.c_str());
        break;
    }
    }
    // The library's words say what it found wrong in the damaged archive, for a reader who wants the detail.
    if (listing.end == listing_damaged && !listing.detail.empty()) {
        out->append(" <span class=\"notice\">(");
        out->append(words->library_detail);
        out->append("<span lang=\"en\">");
        text(out, listing.detail);
        out->append("</span>)</span>");
    }
    out->append("</p>\n");
}

}  // namespace

// Both the page itself and listing_link take the path from here, so the link and the file agree;
// message 42 gives "listings/42.html".
std::string listing_page_name(const SiteMessage &m)
{
    return "listings/" + number_text(m.number) + ".html";
}

// Reads the attachment's members straight from the BBS file, not from the written copy, and builds
// their page under listings/. The parameter bytes bounds the reading, while the size shown is
// m.attachment_size. A failed site or directory returns early and leaves the message's flags as
// they were.
void write_listing_page(Site *site, SiteMessage &m, uint64_t bytes)
{
    if (site_failed(site))
        return;
    // The directory may exist already, since this runs once for each listed attachment and they
    // share it.
    if (!make_dir(site, "listings", true))
        return;
    const HtmlStrings *words = site->strings;
    ArchiveListing listing = list_archive_file(site->bbs_fd, m.attachment_offset, bytes, ListingLimits());
    std::string name = html_attachment_name(stored_name_of(site, m));
    std::string heading = words->listing_title_before;
    // The name is escaped while the heading is built, because the title and the h1 both take the
    // heading as finished markup.
    text(&heading, name);
    heading.append(words->listing_title_after);
    Page page;
    page_open(&page, site, listing_page_name(m));
    page_head(&page, heading);
    // This reference stays good through page_flush, which empties the string but does not replace
    // it.
    std::string &out = page.out;
    out.append("<h1>" + heading + "</h1>\n<p>");
    out.append(words->text_page_of);
    out.append("<a href=\"../m/");
    number(&out, m.number);
    out.append(".html\">");
    out.append(words->listing_message);
    number(&out, m.number);
    out.append("</a>: <a href=\"../files/");
    number(&out, m.number);
    out.append("/");
    html_escape_url_segment(&out, name.data(), name.size());
    out.append("\" download>");
    text(&out, name);
    out.append("</a> <span class=\"size\">");
    number(&out, m.attachment_size);
    out.append(words->bytes);
    out.append("</span></p>\n");
    // Without members there is no table, but the summary below still says why.
    if (!listing.members.empty()) {
        const char *const headings[] = {words->column_name, words->column_size, words->column_date,
                                        words->column_method, nullptr};
        table_start(&out, headings, "listing");
        for (const ArchiveMember &member : listing.members) {
            member_row(&out, site, member);
            // Calling this after every row is cheap: it returns at once until the page reaches
            // page_hold_limit, and from then on it keeps a long listing from piling up in memory.
            page_flush(&page);
        }
        table_end(&out);
    }
    listing_summary(&out, site, listing);
    page_foot(&page);
    // The flag goes up after the page has been closed, so it marks a message whose listing has
    // been through the writing.
    m.flags |= message_attachment_listing;
}

// The page's own prefix leads to the root, so the same call works from the front page and from a
// page one directory down.
void listing_link(Page *page, const SiteMessage &m)
{
    page->out.append(" <a href=\"");
    page->out.append(page->prefix);
    page->out.append(listing_page_name(m));
    page->out.append("\">");
    page->out.append(page->site->strings->listing_link);
    page->out.append("</a>");
}
