// Writes the seed inputs of the fuzz targets into DIR/<target>/, built from
// readable tables: make_fuzz_seeds DIR.
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "archive_builder.h"
#include "base_builder.h"

using namespace std::string_literals;

namespace {

// Set by main() before the first seed() call; the path of each seed starts with it.
std::string root;

// Writes one input, so seed("check", "sample-text", ...) makes DIR/check/seed-sample-text. The
// first failure ends the program with status 1.
void seed(const std::string &target, const std::string &name, const std::string &bytes)
{
    std::string dir = root + "/" + target;
    // The result is ignored because later seeds of a target find the directory already there; a
    // directory that could not be made shows up when the write fails.
    mkdir(dir.c_str(), 0755);
    if (!write_file(dir + "/seed-" + name, bytes)) {
        fprintf(stderr, "cannot write %s/seed-%s\n", dir.c_str(), name.c_str());
        exit(1);
    }
}

// A small base: a plain message, one with binary data and a reply, a
// logically and a physically deleted one, and one whose text runs past the
// end of the BBS file.
BaseBytes sample_base()
{
    std::vector<Message> m(5);
    m[0].fields.title = "Meeting notes";
    m[0].fields.user_id = "USR00123";
    m[0].fields.handle = "NightOwl";
    m[0].fields.weekday = 3;
    m[0].text = "first line\r\nsecond line\r\n";
    m[1].fields.title = sjis("会議の議事録");
    m[1].fields.reply_to = 1;
    m[1].fields.flags = binary_flag;
    m[1].fields.binary_name = "DATA.LZH";
    m[1].fields.binary_time = 849000000;
    m[1].fields.download_count = 3;
    m[1].text = sjis("本文\r\n");
    // The s suffix keeps all five bytes; as a plain literal the data would end at its leading NUL
    // and be empty.
    m[1].binary = "\x00\x01\x1a\r\n"s;
    m[2].fields.flags = logically_deleted_flag | binary_flag;
    m[2].fields.binary_name = "..\\X.BIN";
    m[2].text = "deleted\n";
    m[2].binary = "x";
    m[3].fields.flags = logically_deleted_flag | physically_deleted_flag | binary_flag;
    // The same name as the second message's attachment, so two messages in the base compete for
    // it.
    m[3].fields.binary_name = "DATA.LZH";
    m[3].binary = "again";
    m[4].fields.weekday = 9;
    m[4].fields.month = 0;
    // Claims 40000 bytes where the text has 9; keep_text_length is set so that build_base() lets
    // the claim stand.
    m[4].fields.text_length = 40000;
    m[4].keep_text_length = true;
    m[4].text = "cut short";
    return build_base(m);
}

// The script's length takes one byte and the IDX length two, low byte first, so a script may have
// at most 255 bytes and an IDX 65535. An IDX of 640 bytes, 0x0280, is announced as 0x80 0x02.
std::string program_input(uint8_t options, uint8_t mode, const std::string &script, const BaseBytes &base)
{
    std::string s;
    s += static_cast<char>(options);
    s += static_cast<char>(mode);
    s += static_cast<char>(script.size());
    s += script;
    s += static_cast<char>(base.idx.size() & 0xFF);
    s += static_cast<char>(base.idx.size() >> 8);
    return s + base.idx + base.bbs;
}

// The export target's input: the option byte, then the message's record and its BBS file.
std::string export_input(uint8_t options, const Message &message)
{
    // No length is needed between the parts, because a base of one message has an IDX of one
    // record.
    BaseBytes base = build_base({message});
    return std::string(1, static_cast<char>(options)) + base.idx + base.bbs;
}

// A base with most kinds of damage: the records of two texts are lost (an
// orphan between records and one after the last), a record overlaps
// another, and the IDX file ends in part of a record.
BaseBytes damaged_base()
{
    std::vector<Message> m(6);
    m[0].text = "kept\r\n";
    m[1].text = sjis("失われた本文") + "\r\n";
    m[2].fields.title = "T\xff";
    m[2].fields.reply_to = 9;
    m[2].fields.month = 13;
    m[2].text = "\x82\xa0\xff\r\n";  // "あ", then no CP932
    m[3].fields.text_offset = 2;
    m[3].fields.text_length = 5;
    // Both flags are needed to keep the offset and length above, which point into bytes that
    // belong to another message.
    m[3].keep_offset = m[3].keep_text_length = true;
    m[3].fields.flags = 0x00ED;
    m[4].fields.flags = binary_flag;
    m[4].fields.binary_name = "A:\\X.LZH";
    m[4].text = "att";
    m[4].binary = "\x00\x01"s;
    m[5].text = "tail\r\n";
    BaseBytes base = build_base(m);
    // The later record goes first: with record 1 removed before it, offset 640 would be the end of
    // the IDX and nothing would be erased. The BBS file is left alone, which is what makes the two
    // texts orphans.
    base.idx.erase(5 * 128, 128);
    base.idx.erase(1 * 128, 128);
    // 44 bytes are less than a 128-byte record. Four whole records and this tail make 556 bytes.
    base.idx += std::string(44, '\x01');
    return base;
}

// The input of the check target: options, the IDX length, the IDX and the BBS file.
std::string check_input(uint8_t options, const BaseBytes &base)
{
    // Like program_input() without mode and script, and with the same limit of 65535 bytes for the
    // IDX. The 556 bytes of damaged_base() are 0x022C, written as 0x2C 0x02.
    std::string s(1, static_cast<char>(options));
    s += static_cast<char>(base.idx.size() & 0xFF);
    s += static_cast<char>(base.idx.size() >> 8);
    return s + base.idx + base.bbs;
}

// Puts a NUL between words but none after the last, since the option scanner target would read a
// trailing one as a further, empty word. The separator is built as a one-byte string because the
// literal "\0" would add nothing.
std::string words(const std::vector<std::string> &list)
{
    std::string s;
    for (size_t i = 0; i < list.size(); i++)
        s += (i > 0 ? std::string(1, '\0') : "") + list[i];
    return s;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_fuzz_seeds DIR\n");
        return 1;
    }
    root = argv[1];
    // Makes only the last part of the path, so the parent of DIR must exist.
    mkdir(root.c_str(), 0755);

    BaseBytes base = sample_base();
    for (size_t i = 0; i < 3; i++)
        seed("decode_record", "record" + std::to_string(i + 1), base.idx.substr(i * 128, 128) + "\x0c\x00\x59\x01");

    seed("parse_script", "ranges", "1-20,35,40-");
    seed("parse_script", "forms", "5-#1-3\0-5;3 7;-\0 007 , 1-3,2-4 # all"s);
    // The literal is split because \0 directly before the 5 would be read as the single octal
    // escape \05. The suffix covers all the joined pieces.
    seed("parse_script", "invalid", "1,,2\0" "99999-\0" "5 6 7"s);

    // These image seeds stop after the header fields, with no pixel data. Their zero bytes need
    // the s suffix, without which each string would end at the first one.
    seed("image_size", "gif", "GIF89a\x40\x01\xF0\x00\x80\x00\x00"s);
    seed("image_size", "png", "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\x02\x80\0\0\x01\xE0\x08\x02\0\0\0"s);
    seed("image_size", "bmp", "BM\x36\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x10\0\0\0\xF0\xFF\xFF\xFF\x01\0\x18\0"s);
    seed("image_size", "bmp-os2", "BM\x1A\0\0\0\0\0\0\0\x1A\0\0\0\x0C\0\0\0\x20\0\x10\0\x01\0\x18\0"s);
    seed("image_size", "jpeg", "\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0\xFF\xFF\xC0\0\x11\x08\x01\xE0"
                               "\x02\x80\x03\x01\x22\0\x02\x11\x01\x03\x11\x01"s);

    seed("read_line", "lines", "1-3\r\n# comment\n\n5-\r\n");
    // Split after \x1a because a hex escape takes every hex digit that follows, and the 4 would
    // become part of it.
    seed("read_line", "control", "1\r\n2\0x\r\n3\x1a" "4\n"s);
    // A line of 1500 bytes, then one of 1025 bytes that the input ends without a line end.
    seed("read_line", "long", std::string(1500, '7') + "\n" + std::string(1024, ' ') + "1");

    // The target adds word 0 itself, so a list starts at word 1. Here -I takes X.IDX and -tn is
    // two letters; at the end -I, X.IDX and -tn stand in front, with 1-5 and MAIN behind.
    seed("option_scanner", "mixed", words({"1-5", "-I", "X.IDX", "MAIN", "-tn"}));
    // Arguments both attached and separate: the lone -f takes -t as its argument although that
    // looks like an option, and in -tfA the letter f takes A.
    seed("option_scanner", "arguments", words({"-fLIST.TXT", "-f", "-t", "-tfA", "-p", "out", "B"}));
    // Everything after -- is positional, so -3 is no option, and neither is a lone dash.
    seed("option_scanner", "dashes", words({"1-5", "--", "-3", "MAIN", "-"}));
    // The second dash in -t- is no option letter, so the scan ends there with '?' and does not
    // reach -x.
    seed("option_scanner", "bad", words({"a", "-t-", "-x"}));
    // Four letters without arguments in one word, then -B with no word left to take, which gives
    // '?'.
    seed("option_scanner", "missing", words({"a", "-dDcb", "-B"}));

    seed("program", "standard", program_input(0x00, 0x00, "1-5", base));
    seed("program", "compatible-deleted", program_input(0x05, 0x00, "-", base));
    seed("program", "titles-binary", program_input(0x0A, 0x00, "2,3-4;1", base));
    seed("program", "binary-cwd", program_input(0x1C, 0x01, "1-", base));
    seed("program", "script-file", program_input(0x41, 0x04, "1\r\n# c\n2\0x\n3\x1a" "4"s, base));
    seed("program", "names", program_input(0x82, 0x08, "3 5", base));
    seed("program", "folded", program_input(0x0F, 0x02, "-", base));
    seed("program", "utf8-binary", program_input(0x08, 0x40, "1-", base));
    seed("program", "utf8-compatible-folded", program_input(0x05, 0x42, "-", base));

    Message plain;
    plain.fields.title = sjis("お知らせ");
    plain.fields.user_id = "SYSOP";
    plain.fields.handle = sjis("シスオペ");
    // A line starting with From begins a message in mailbox formats, so the text has one bare and
    // one already behind a >. The last line has no line end.
    plain.text = sjis("From here\r\n>From there\r\n本日\r\n～①"s);
    seed("export", "plain", export_input(0x00, plain));
    Message attachment;
    attachment.fields.title = "file";
    attachment.fields.user_id = "A B";
    attachment.fields.flags = binary_flag;
    // The name is no plain file name: it has a parent directory part, a backslash and a full-width
    // slash.
    attachment.fields.binary_name = sjis("..\\／X.LZH");
    attachment.fields.binary_time = 0xFFFFFFFFu;
    attachment.text = "LZH\r\n";
    // The byte values 0 to 69 take in NUL, TAB, CR, LF, other controls and printable characters.
    for (int c = 0; c < 70; c++)
        attachment.binary += static_cast<char>(c);
    seed("export", "attachment", export_input(0x85, attachment));
    // Out-of-range date fields, a quote and a backslash in the handle, a
    // text that runs past the end of the BBS file and a broken double-byte character.
    Message damaged;
    damaged.fields.title = "\x7f\x82"s;
    damaged.fields.year = 255;
    damaged.fields.month = 13;
    damaged.fields.day = 40;
    damaged.fields.weekday = 25;
    damaged.fields.hour = 61;
    damaged.fields.minute = 61;
    damaged.fields.handle = "\"\\";
    damaged.fields.flags = 0x03;
    // Only 16 below the wrap of 32 bits: adding an offset of 16 in 32-bit arithmetic would give 0.
    damaged.fields.text_length = 0xFFFFFFF0u;
    damaged.keep_text_length = true;
    damaged.text = "\x1a\r\r\n\x82"s;
    seed("export", "damaged", export_input(0x7F, damaged));
    // Built by hand, as export_input() would supply a whole record: ten bytes follow the option
    // byte, far fewer than 128.
    seed("export", "short", "\x01Title only");

    BaseBytes damaged_bases = damaged_base();
    seed("check", "sample-text", check_input(0x00, base));
    seed("check", "sample-json", check_input(0x01, base));
    seed("check", "sample-folded-orphans", check_input(0x15, base));
    seed("check", "damaged-json-orphans", check_input(0x05, damaged_bases));
    seed("check", "damaged-orphans-twice", check_input(0x24, damaged_bases));
    seed("check", "damaged-quiet-idx", check_input(0x0B, damaged_bases));

    // The listing target's input: the bounds byte (0: the usual ones), then the attachment.
    std::vector<ArchiveEntry> members = {
        {"README.TXT", 120, 40, 1996, 4, 2, 21, 15, 30, "-lh0-", 0},
        {sjis("表示ソフト.EXE"), 3000, 60, 1995, 12, 31, 23, 59, 58, "-lh5-", 8},
        {"DOC", 0, 0, 1990, 1, 1, 0, 0, 0, "-lhd-", 0},
        {"DOC\\" + sjis("説明.DOC"), 5, 4, 1990, 1, 1, 0, 0, 0, "-lh5-", 6},
    };
    // The same members under LZH header levels 0, 1 and 2, which lay out their fields differently.
    for (int level = 0; level <= 2; level++)
        seed("archive_listing", "lzh" + std::to_string(level), "\0"s + build_lzh(members, level));
    std::string zip = build_zip(members);
    seed("archive_listing", "zip", "\0"s + zip);
    seed("archive_listing", "zip-small-bounds", "\x53"s + zip);
    // A ZIP file keeps its central directory at the end, so the first half has lost it.
    seed("archive_listing", "zip-cut", "\0"s + zip.substr(0, zip.size() / 2));
    std::string lzh = build_lzh(members, 1);
    seed("archive_listing", "lzh-cut", "\0"s + lzh.substr(0, 70));
    // Byte 1 of a level 1 header is its checksum, so adding one makes it wrong. This changes lzh
    // in place and therefore comes after the cut seed.
    lzh[1] = static_cast<char>(lzh[1] + 1);
    seed("archive_listing", "lzh-bad-sum", "\0"s + lzh);

    // The files of an index an update reads, each after the byte that chooses which it replaces.
    seed("search_shard", "postings", "\0searchPostings(0,\"a\\n\\nab\\nabc\",\n\"B BC BC.B \",\n12,345,1);\n"s);
    // The doubled backslashes put the escapes themselves into the file, as a script would hold
    // them, not the characters they stand for.
    seed("search_shard", "lines", "\1searchLines(0,[\n\"first line\",\"BAC\",\n\"\\u0001\\\"\\u2028x\",\"E\",\n]);\n"s);
    seed("search_shard", "sorted-lines",
         "\1searchSortedLines(0,[\n\"AE \\u0001\\\"\\u2028x\",\"ABAC first line\",\"DE st\",]);\n"s);
    seed("search_shard", "results", "\2searchResults(0,[\n[1,\"t\",\"h\",\"i\",\"d\",0,0,0,1],\n[3,\"T\",\"h\",\"i\",\"d\",\"t\",0,0],\n]);\n"s);
    seed("search_shard", "texts", "\3searchText(0,[\n[1,\"t\",\"h\",\"i\",\"d\",0,0,0,1,\"line\"],\n]);\n"s);
    seed("search_shard", "page", "\4<div data-shard-bits=\"0\" data-text-firsts=\"1 3\"></div>"s);
    return 0;
}
