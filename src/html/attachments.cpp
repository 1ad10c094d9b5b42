// The attachments: each written under its archive name, a UTF-8 copy of a
// text attachment beside it, and its block in the message's article.
#include <cstring>

#include "html/archive_listing.h"
#include "html/site.h"
#include "util/platform.h"

namespace {

// Returns whether the name ends in the extension of a kind of file that is never text, in any case.
bool has_binary_extension(const std::string &name)
{
    static const char *const binary[] = {".lzh", ".lha", ".zip", ".cab", ".gz",  ".tar", ".xls", ".gif", ".jpg", ".jpeg",
                                         ".png", ".bmp", ".tif", ".tiff", ".mag", ".mid", ".wav", ".mp3", ".exe", ".com"};
    size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string extension = name.substr(dot);
    for (char &c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    for (const char *b : binary)
        if (extension == b)
            return true;
    return false;
}

// The page of a text attachment while it is written: the converted text escaped into its <pre>, a CR
// before LF and the end-of-file mark dropped.
struct TextPage {
    Page page{};                   // its site is null until the page is started
    bool after_cr = false;
};

void text_page_put(void *sink, const char *data, size_t size)
{
    TextPage *text = static_cast<TextPage *>(sink);
    std::string &out = text->page.out;
    size_t from = 0;
    for (size_t i = 0; i < size; i++) {
        char c = data[i];
        if (c != '\r' && c != '\x1A' && !text->after_cr)
            continue;
        html_escape_text(&out, data + from, i - from);
        if (text->after_cr && c != '\n')
            html_escape_text(&out, "\r", 1);   // a CR of its own is a control, shown as such
        text->after_cr = c == '\r';
        from = c == '\r' || c == '\x1A' ? i + 1 : i;
    }
    html_escape_text(&out, data + from, size - from);
    if (out.size() >= page_flush_size)
        page_flush(&text->page);
}

// Returns whether the bytes hold no control but TAB, LF, FF, CR and the end-of-file mark.
bool looks_like_text(const char *data, size_t size)
{
    for (size_t i = 0; i < size; i++) {
        unsigned char b = static_cast<unsigned char>(data[i]);
        if ((b < 0x20 && b != '\t' && b != '\n' && b != '\f' && b != '\r' && b != 0x1A) || b == 0x7F)
            return false;
    }
    return true;
}

}  // namespace

// The page of the message's text attachment.
static std::string text_page_name(const SiteMessage &m)
{
    return "text/" + number_text(m.number) + ".html";
}

void write_attachment(Site *site, const MessageRelations *relations, int32_t i, std::vector<char> &buffer)
{
    SiteMessage &m = site->messages[i];
    std::string dir = "files/" + number_text(m.number);
    std::string name = html_attachment_name(stored_name_of(site, m));
    std::string relative = dir + "/" + name;
    make_dir(site, dir);
    if (site_failed(site))
        return;
    SiteFile file;
    if (!site_file_open(&file, site, relative)) {
        fail_because(site, file.error);
        return;
    }
    // Every attachment may be text: its page is built while it is copied and dropped when it is not.
    TextPage copy;
    bool text_so_far = m.attachment_size > 0 && !has_binary_extension(name);
    TextConverter converter;
    if (text_so_far) {
        const HtmlStrings *words = site->strings;
        page_open(&copy.page, site, text_page_name(m));
        std::string heading;
        text(&heading, name);
        page_head(&copy.page, heading);
        std::string &out = copy.page.out;
        out.append("<h1>" + heading + "</h1>\n<p class=\"meta\">");
        out.append(words->text_page_of);
        out.append("<a href=\"");
        message_href(&out, &copy.page, site, relations, i);
        out.append("\">#");
        number(&out, m.number);
        out.append(" ");
        title_text(&out, site, m);
        out.append("</a> \xC2\xB7 <a href=\"../");   // U+00B7 MIDDLE DOT
        out.append(dir + "/");
        html_escape_url_segment(&out, name.data(), name.size());
        out.append("\" download>");
        out.append(words->text_page_download);
        // The parser drops a line feed right after <pre>: this one, and the text keeps an empty first line.
        out.append("</a></p>\n<pre class=\"attachment-text\">\n");
        converter_start(&converter, false);
    }
    uint64_t done = 0;
    while (done < m.attachment_size && !site_failed(site)) {
        uint64_t remaining = m.attachment_size - done;
        size_t chunk = remaining < buffer.size() ? static_cast<size_t>(remaining) : buffer.size();
        size_t got = read_at(site->bbs_fd, buffer.data(), chunk, m.attachment_offset + done);
        ImageSize image;
        if (done == 0 && html_image_size(buffer.data(), got, &image)) {
            m.flags |= message_attachment_image;
            m.image_width = static_cast<uint16_t>(image.width);
            m.image_height = static_cast<uint16_t>(image.height);
        }
        if (!site_file_put(&file, buffer.data(), got))
            fail_because(site, file.error);
        if (text_so_far) {
            text_so_far = looks_like_text(buffer.data(), got);
            converter_put(&converter, buffer.data(), got, text_page_put, &copy);
        }
        done += got;
        if (got < chunk)
            break;
    }
    if (!site_failed(site) && !site_file_close(&file, done == m.attachment_size ? m.attachment_time : 0))
        fail_because(site, file.error);
    if (site_failed(site))
        site_file_drop(&file);
    if (copy.page.site != nullptr) {
        converter_end(&converter, text_page_put, &copy);
        if (copy.after_cr)
            html_escape_text(&copy.page.out, "\r", 1);
        // Text: no control but the few of a text file, and at most one replaced sequence in 100 bytes.
        bool text_page = text_so_far && done == m.attachment_size && converter.replaced * 100 <= done &&
                         !(m.flags & message_attachment_image);
        if (text_page && !site_failed(site)) {
            copy.page.out.append("</pre>\n");
            page_foot(&copy.page);
            m.flags |= message_attachment_text;
        } else {
            // The page is dropped: held whole it is forgotten, written in part its file is removed.
            if (copy.page.streamed)
                site_file_drop(&copy.page.file);
            copy.page.streamed = false;
            copy.page.out.clear();
        }
    }
    if (site_failed(site))
        return;
    if (is_listed_archive_name(name))
        write_listing_page(site, m, done);
    if (done < m.attachment_size) {
        m.flags |= message_attachment_short;
        m.flags &= static_cast<uint16_t>(~message_attachment_image);
        site->warnings.push_back("record " + number_text(m.number) + ": the attachment is cut short: " +
                                 number_text(static_cast<int64_t>(done)) + " of " + number_text(m.attachment_size) +
                                 " bytes from offset " + number_text(static_cast<int64_t>(m.attachment_offset)) +
                                 " could be read");
    }
}

// The attachment's block in its article: the download link, the UTF-8 copy and the inline image.
void attachment_block(Page *page, const Site *site, const SiteMessage &m)
{
    std::string &out = page->out;
    const HtmlStrings *words = site->strings;
    std::string name = html_attachment_name(stored_name_of(site, m));
    std::string href = std::string(page->prefix) + "files/" + number_text(m.number) + "/";
    html_escape_url_segment(&href, name.data(), name.size());
    out.append("<div class=\"attachment\">\n<p>");
    out.append(words->attachment);
    out.append("<a href=\"");
    out.append(href);
    out.append("\" download>");
    text(&out, name);
    out.append("</a> <span class=\"size\">");
    number(&out, m.attachment_size);
    out.append(words->bytes);
    out.append("</span>");
    if (name != stored_name_of(site, m)) {
        out.append(" <span class=\"stored\">(");
        out.append(words->stored_as);
        text(&out, stored_name_of(site, m));
        out.append(")</span>");
    }
    if (m.flags & message_attachment_text) {
        out.append(" <a href=\"");
        out.append(page->prefix);
        out.append(text_page_name(m));
        out.append("\">");
        out.append(words->text_page_link);
        out.append("</a>");
    }
    if (m.flags & message_attachment_listing)
        listing_link(page, m);
    if (m.flags & message_attachment_short) {
        out.append(" <span class=\"notice\">");
        out.append(words->attachment_incomplete);
        out.append("</span>");
    }
    out.append("</p>\n");
    if (m.flags & message_attachment_image) {
        out.append("<p class=\"image\"><img src=\"");
        out.append(href);
        out.append("\" width=\"");
        number(&out, m.image_width);
        out.append("\" height=\"");
        number(&out, m.image_height);
        out.append("\" alt=\"");
        html_escape_attribute(&out, name.data(), name.size());
        out.append("\" loading=\"lazy\"></p>\n");
    }
    out.append("</div>\n");
}
