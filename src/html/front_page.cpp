// The board's front page: its figures, the threads posted to most recently,
// and a chart of the messages of every month of the board's life, drawn
// here as an SVG file and given again as a table for readers without images.
#include <algorithm>
#include <cstring>

#include "html/site.h"

// Threads on the front page.
static const size_t recent_thread_count = 20;

// The chart's geometry in pixels: the plot's height, its margins, and the widest plot.
static const int chart_plot_height = 160;
// Holds the two count labels, which are right-aligned to end four pixels short of the plot.
static const int chart_left = 44;
static const int chart_right = 30;   // room for the last year's label
static const int chart_top = 12;
// The year labels stand in this margin, their text baseline 15 pixels below the plot.
static const int chart_bottom = 22;
static const int chart_plot_width = 800;
static const int chart_year_width = 34;   // a year's label and the space after it

// Counts the dated messages by month in two passes: the first finds the range, the second fills
// one slot per month, so quiet months between stay as zeros. With no dated message the counts are
// empty, which write_chart tests for.
MonthCounts month_counts(const Site *site)
{
    MonthCounts counts;
    int first = -1, last = -1;
    for (const SiteMessage &m : site->messages) {
        if (!(m.flags & message_valid_date))
            continue;
        // Months run in one sequence across years, counted from January 1900 as 0: March 1995 is
        // 95 * 12 + 2 = 1142, and month_chart_svg gets the year back as 1900 + 1142 / 12.
        int month = m.posted[0] * 12 + m.posted[1];
        first = first < 0 || month < first ? month : first;
        last = month > last ? month : last;
    }
    if (first < 0)
        return counts;
    counts.first_month = first;
    counts.counts.assign(static_cast<size_t>(last - first + 1), 0);
    // This pass must select messages by the same flag as the first; a message left out of the
    // range could index outside the vector.
    for (const SiteMessage &m : site->messages)
        if (m.flags & message_valid_date)
            counts.counts[static_cast<size_t>(m.posted[0] * 12 + m.posted[1] - first)]++;
    return counts;
}

// Draws one bar per month and sets width and height to the picture's size, which the caller
// repeats in its img element. Only numbers and fixed text go into the SVG, so nothing here needs
// escaping.
std::string month_chart_svg(const MonthCounts &counts, int *width, int *height)
{
    int months = static_cast<int>(counts.counts.size());
    // Pixels per month, from 1 to 16: 30 months would get 26 and are held to 16, 120 months get 6,
    // making the picture 44 + 720 + 30 = 794 wide. The inner max keeps an empty count from
    // dividing by zero.
    int slot = std::max(1, std::min(16, chart_plot_width / std::max(months, 1)));
    // One pixel of the slot is left as a gap, unless the slot is too narrow to spare it.
    int bar = slot > 2 ? slot - 1 : slot;
    // Starts at 1 because the bar heights are divided by it.
    uint32_t most = 1;
    for (uint32_t c : counts.counts)
        most = std::max(most, c);
    *width = chart_left + months * slot + chart_right;
    *height = chart_top + chart_plot_height + chart_bottom;
    int base_line = chart_top + chart_plot_height;
    std::string w = number_text(*width), h = number_text(*height);
    // The colours are set inside the SVG, dark scheme included, because a page's style sheet does
    // not reach a picture loaded through img.
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h +
                      "\" viewBox=\"0 0 " + w + " " + h + "\">\n"
                      "<style>.g{fill:#fff}.b{fill:#3a6ea5}.t{fill:#333;font:11px sans-serif}.a{stroke:#888;fill:none}"
                      "@media (prefers-color-scheme:dark){.g{fill:#1b1b1b}.b{fill:#7fa8d6}.t{fill:#ddd}}</style>\n"
                      "<rect class=\"g\" width=\"" + w + "\" height=\"" + h + "\"/>\n";
    for (int i = 0; i < months; i++) {
        uint32_t c = counts.counts[static_cast<size_t>(i)];
        if (c == 0)
            continue;
        // A month with any message shows at least one pixel.
        int bar_height = static_cast<int>((static_cast<uint64_t>(c) * chart_plot_height + most - 1) / most);
        // SVG's y grows downwards, so a bar starts at its top edge, its height above the base
        // line.
        svg += "<rect class=\"b\" x=\"" + number_text(chart_left + i * slot) + "\" y=\"" +
               number_text(base_line - bar_height) + "\" width=\"" + number_text(bar) + "\" height=\"" +
               number_text(bar_height) + "\"/>\n";
    }
    // One stroke draws both axes: down the left side, then right along the base line.
    svg += "<path class=\"a\" d=\"M" + number_text(chart_left - 1) + " " + number_text(chart_top) + "V" +
           number_text(base_line) + "H" + number_text(chart_left + months * slot) + "\"/>\n";
    svg += "<text class=\"t\" x=\"" + number_text(chart_left - 4) + "\" y=\"" + number_text(chart_top + 8) +
           "\" text-anchor=\"end\">" + number_text(most) + "</text>\n";
    svg += "<text class=\"t\" x=\"" + number_text(chart_left - 4) + "\" y=\"" + number_text(base_line) +
           "\" text-anchor=\"end\">0</text>\n";
    // The years under the first month and the Januaries, each at least a label's width from the one before.
    int next_free = 0;
    for (int i = 0; i < months; i++) {
        int month = counts.first_month + i, x = chart_left + i * slot;
        // With 16-pixel slots and a first month of November 1995, that label at x = 44 reserves up
        // to 78; January 1996 at 76 is skipped and January 1997 at 268 is labelled.
        if ((i > 0 && month % 12 != 0) || x < next_free)
            continue;
        next_free = x + chart_year_width;
        svg += "<text class=\"t\" x=\"" + number_text(chart_left + i * slot) + "\" y=\"" +
               number_text(base_line + 15) + "\">" + number_text(1900 + month / 12) + "</text>\n";
    }
    svg += "</svg>\n";
    return svg;
}

// Returns at most limit thread indexes, the latest posting first. The indexes are those of
// figures.sizes and figures.last, and of relations->threads where the caller looks them up.
std::vector<int32_t> recent_threads(const Site *site, const ThreadFigures &figures, size_t limit)
{
    std::vector<int32_t> order(figures.sizes.size());
    for (size_t t = 0; t < order.size(); t++)
        order[t] = static_cast<int32_t>(t);
    auto newer = [&](int32_t a, int32_t b) {
        int32_t la = figures.last[a], lb = figures.last[b];
        // Threads without a last message, marked by a negative index, go after all others. Past
        // this test both indexes have the same sign, so checking la alone below also covers lb.
        if ((la >= 0) != (lb >= 0))
            return la >= 0;
        // Equal dates must not be settled here; they fall through to the index.
        if (la >= 0 && std::memcmp(site->messages[la].posted, site->messages[lb].posted, 6) != 0)
            return date_before(site->messages[lb], site->messages[la]);
        // The higher thread index wins a tie. Since partial_sort is not stable, this is what makes
        // the order the same on every run.
        return a > b;
    };
    size_t count = std::min(limit, order.size());
    // Only the first count places are put in order; the rest is cut off by the resize.
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count), order.end(), newer);
    order.resize(count);
    return order;
}

namespace {

void write_recent_threads(Page *page, const Site *site, const MessageRelations *relations, const ThreadFigures &figures)
{
    const HtmlStrings *words = site->strings;
    std::string &out = page->out;
    out.append("<h2>" + std::string(words->recent_heading) + "</h2>\n");
    const char *const headings[] = {words->column_title, words->column_first_author, words->column_count,
                                    words->column_last_posting, nullptr};
    table_start(&out, headings, "recent");
    for (int32_t t : recent_threads(site, figures, recent_thread_count)) {
        const SiteMessage &m = site->messages[relations->threads[t]];
        out.append("<tr><td>");
        thread_cells(&out, page, site, m, figures.sizes[t]);
        out.append("<td class=\"date\">");
        // A thread with no last message shows the date of the message that relations->threads
        // names for it.
        date_text(&out, site, site->messages[figures.last[t] >= 0 ? figures.last[t] : relations->threads[t]]);
        out.append("</td></tr>\n");
    }
    table_end(&out);
}

// Writes chart.svg beside the front page and appends the image and its table. Without dated
// messages it does neither, so the page never links to a picture that was not written.
void write_chart(Page *page, Site *site)
{
    MonthCounts counts = month_counts(site);
    if (counts.counts.empty())
        return;
    const HtmlStrings *words = site->strings;
    int width, height;
    // Must come before the img element is built, since this call is what gives width and height
    // their values.
    write_whole_file(site, "chart.svg", month_chart_svg(counts, &width, &height));
    std::string &out = page->out;
    out.append("<section class=\"chart\" aria-labelledby=\"chart-heading\">\n<h2 id=\"chart-heading\">");
    out.append(words->chart_heading);
    out.append("</h2>\n<p><img src=\"chart.svg\" width=\"" + number_text(width) + "\" height=\"" + number_text(height) +
               "\" alt=\"");
    out.append(words->chart_alt);
    out.append("\"></p>\n<details>\n<summary>");
    out.append(words->chart_table_caption);
    out.append("</summary>\n");
    const char *const headings[] = {words->column_month, words->column_messages, nullptr};
    table_start(&out, headings, "months");
    // Months without messages get a row too, though the picture has no bar for them.
    for (size_t i = 0; i < counts.counts.size(); i++) {
        int month = counts.first_month + static_cast<int>(i);
        out.append("<tr><td>" + month_text(site, month) + "</td><td class=\"count\">" + number_text(counts.counts[i]) +
                   "</td></tr>\n");
    }
    table_end(&out);
    out.append("</details>\n</section>\n");
}

}  // namespace

// Gathers the figures in one pass over the messages, then appends the summary, recent threads,
// chart and index links in page order between page_head and page_foot.
void write_front_page(Site *site, const MessageRelations *relations)
{
    Page page;
    page_open(&page, site, "index.html");
    page_head(&page, std::string());
    std::string &out = page.out;
    out.append("<h1>");
    text(&out, site->title);
    out.append("</h1>\n");
    ThreadFigures figures;
    // Must be filled before write_recent_threads, which takes its order, sizes and last postings
    // from it.
    thread_figures(site, relations, &figures);
    int32_t first = -1, last = -1;
    size_t attachments = 0;
    for (size_t i = 0; i < site->messages.size(); i++) {
        const SiteMessage &m = site->messages[i];
        // Counted ahead of the date test, so attachments of undated messages are included.
        attachments += (m.flags & message_attachment) != 0;
        if (!(m.flags & message_valid_date))
            continue;
        // Both comparisons are strict, so among messages of equal date the one stored first is
        // kept, for the first and the last alike.
        if (first < 0 || date_before(m, site->messages[first]))
            first = static_cast<int32_t>(i);
        if (last < 0 || date_before(site->messages[last], m))
            last = static_cast<int32_t>(i);
    }
    const HtmlStrings *words = site->strings;
    out.append("<dl class=\"summary\">\n<dt>");
    out.append(words->summary_board);
    out.append("</dt><dd>");
    text(&out, site->board);
    const std::pair<const char *, size_t> figures_shown[] = {
        {words->summary_messages, site->messages.size()},
        {words->summary_threads, relations->threads.size()},
        {words->summary_attachments, attachments}};
    // Each turn closes the dd left open before it, beginning with the board's; the append after
    // the loop closes the last one.
    for (const auto &figure : figures_shown) {
        out.append("</dd>\n<dt>");
        out.append(figure.first);
        out.append("</dt><dd>");
        number(&out, static_cast<int64_t>(figure.second));
    }
    out.append("</dd>\n");
    // The first dated message sets both indexes, so this test covers last as well.
    if (first >= 0) {
        out.append("<dt>");
        out.append(words->summary_first);
        out.append("</dt><dd>");
        date_text(&out, site, site->messages[first]);
        out.append("</dd>\n<dt>");
        out.append(words->summary_last);
        out.append("</dt><dd>");
        date_text(&out, site, site->messages[last]);
        out.append("</dd>\n");
    }
    out.append("</dl>\n");
    write_recent_threads(&page, site, relations, figures);
    write_chart(&page, site);
    out.append("<h2>");
    out.append(words->indexes_heading);
    out.append("</h2>\n<ul class=\"indexes\">\n");
    // Goes in as markup, unescaped, and supplies the contents of the list.
    out.append(words->indexes_html);
    out.append("</ul>\n");
    page_foot(&page);
}
