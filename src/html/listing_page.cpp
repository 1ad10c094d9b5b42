// The listing page of an LZH or ZIP attachment: one row for each member its
// headers give, in the archive's page frame, and where the reading stopped
// when the archive is damaged.
#include "html/archive_listing.h"
#include "html/site.h"
#include "util/platform.h"

namespace {

// The words of the listing page.
const char *const headings[] = {"Name", "Size (bytes)", "Date", "Method", nullptr};
const char title_words[] = "Contents of ";
const char link_words[] = "Contents";

void member_row(std::string *out, const ArchiveMember &member)
{
    out->append("<tr><td>");
    text(out, member.name);
    if (member.directory && (member.name.empty() || member.name.back() != '/'))
        out->append("/");
    if (member.name_cut)
        out->append(" <span class=\"notice\">(name cut short)</span>");
    out->append("</td><td class=\"count\">");
    if (member.size_known)
        number(out, member.size);
    out->append("</td><td class=\"date\">");
    out->append(member_time_text(member));
    out->append("</td><td>");
    text(out, member.method);
    out->append("</td></tr>\n");
}

}  // namespace

std::string listing_page_name(const SiteMessage &m)
{
    return "listings/" + number_text(m.number) + ".html";
}

void write_listing_page(Site *site, SiteMessage &m, uint64_t bytes)
{
    if (site_failed(site))
        return;
    if (!make_dir(site, "listings", true))
        return;
    ArchiveListing listing = list_archive_file(site->bbs_fd, m.attachment_offset, bytes, ListingLimits());
    std::string name = html_attachment_name(stored_name_of(site, m));
    std::string escaped_name;
    text(&escaped_name, name);
    Page page;
    page_open(&page, site, listing_page_name(m));
    page_head(&page, title_words + escaped_name);
    std::string &out = page.out;
    out.append("<h1>");
    out.append(title_words);
    out.append(escaped_name);
    out.append("</h1>\n<p>Attached to <a href=\"../m/");
    number(&out, m.number);
    out.append(".html\">message #");
    number(&out, m.number);
    out.append("</a>: <a href=\"../files/");
    number(&out, m.number);
    out.append("/");
    html_escape_url_segment(&out, name.data(), name.size());
    out.append("\" download>");
    out.append(escaped_name);
    out.append("</a> <span class=\"size\">");
    number(&out, m.attachment_size);
    out.append(" bytes</span></p>\n");
    if (!listing.members.empty()) {
        out.append("<table class=\"listing\">\n<thead>\n<tr>");
        for (const char *const *h = headings; *h != nullptr; h++) {
            out.append("<th scope=\"col\">");
            out.append(*h);
            out.append("</th>");
        }
        out.append("</tr>\n</thead>\n<tbody>\n");
        for (const ArchiveMember &member : listing.members) {
            member_row(&out, member);
            page_flush(&page);
        }
        out.append("</tbody>\n</table>\n");
    }
    out.append("<p>");
    if (listing.format[0] == '\0') {
        out.append("No LZH or ZIP archive could be read: <span class=\"notice\">");
    } else {
        out.append(listing.format);
        out.append(" archive, ");
        number(&out, static_cast<int64_t>(listing.members.size()));
        out.append(listing.members.size() == 1 ? " member" : " members");
        out.append(listing.complete ? "." : " read; the listing stops there: <span class=\"notice\">");
    }
    if (!listing.complete) {
        text(&out, listing.stopped);
        out.append("</span>");
    }
    out.append("</p>\n");
    page_foot(&page);
    m.flags |= message_attachment_listing;
}

void listing_link(Page *page, const SiteMessage &m)
{
    page->out.append(" <a href=\"");
    page->out.append(page->prefix);
    page->out.append(listing_page_name(m));
    page->out.append("\">");
    page->out.append(link_words);
    page->out.append("</a>");
}
