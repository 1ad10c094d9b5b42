// The attachments: each written under its archive name, a UTF-8 copy of a
// text attachment beside it, and its block in the message's article.
#include <cstring>

#include "html/archive_listing.h"
#include "html/site.h"
#include "util/platform.h"

namespace {

bool has_text_extension(const std::string &name)
{
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    for (char &c : tail)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return tail == ".txt" || tail == ".doc";
}

// Where the UTF-8 copy of a text attachment goes, and whether its bytes are still text.
struct Utf8Copy {
    Site *site;
    int fd;
    std::string relative;
    std::string out;
};

void utf8_copy_put(void *sink, const char *data, size_t size)
{
    Utf8Copy *copy = static_cast<Utf8Copy *>(sink);
    copy->out.append(data, size);
    if (copy->out.size() >= page_flush_size) {
        write_or_fail(copy->site, copy->fd, copy->out, copy->relative);
        copy->out.clear();
    }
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

void write_attachment(Site *site, SiteMessage &m, std::vector<char> &buffer)
{
    std::string dir = "files/" + number_text(m.number);
    std::string name = html_attachment_name(stored_name_of(site, m));
    std::string relative = dir + "/" + name;
    make_dir(site, dir);
    int fd = create_file(site, relative);
    if (fd < 0)
        return;
    Utf8Copy copy = {site, -1, relative + ".utf8.txt", std::string()};
    bool text_so_far = has_text_extension(name) && m.attachment_size > 0;
    TextConverter converter;
    if (text_so_far) {
        copy.fd = create_file(site, copy.relative);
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
        if (got > 0 && write_fully(fd, buffer.data(), got) != got)
            fail(site, "cannot write", site->root + "/" + relative);
        if (text_so_far) {
            text_so_far = looks_like_text(buffer.data(), got);
            converter_put(&converter, buffer.data(), got, utf8_copy_put, &copy);
        }
        done += got;
        if (got < chunk)
            break;
    }
    // The time goes on the open file, so that nothing put in its place by name is touched.
    if (done == m.attachment_size && m.attachment_time != 0)
        set_file_times(fd, m.attachment_time);
    close_or_fail(site, fd, relative);
    if (site_failed(site)) {
        close_file(copy.fd);
        return;
    }
    if (copy.fd >= 0) {
        converter_end(&converter, utf8_copy_put, &copy);
        write_or_fail(site, copy.fd, copy.out, copy.relative);
        close_or_fail(site, copy.fd, copy.relative);
        if (text_so_far && converter.replaced == 0 && done == m.attachment_size)
            m.flags |= message_attachment_utf8;
        else if (remove_entry((site->root + "/" + copy.relative).c_str()) != 0)
            fail(site, "cannot remove", site->root + "/" + copy.relative);
    }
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
    if (m.flags & message_attachment_utf8) {
        out.append(" <a href=\"");
        out.append(href);
        out.append(".utf8.txt\" download>");
        out.append(words->utf8_copy);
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
