// Writes the board the web checkers load: a few thousand messages by a few
// hundred authors over five years, threads of replies, and attachments of
// three kinds (a picture, a Shift-JIS text, an archive: LZH, ZIP, one cut
// short and one that is no archive at all), the same bytes on every run.
//
//   make_web_board BASE
#include <cstdio>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "base_builder.h"

namespace {

const int message_count = 2500;
const int author_count = 300;

const char *const titles[] = {"定例会のお知らせ", "ツール公開します", "自己紹介です", "質問: 通信速度について",
                              "Meeting notes", "オフ会の写真", "バグ報告", "Weekend plans"};
const char *const names[] = {"シスオペ", "NightOwl", "月見草", "tty", "表計算マニア", "Moonlit"};
const char *const lines[] = {"こんにちは。今日は雨でした。", "The modem connects at 2400 bps.",
                             "ダウンロードしてみてください。", "See you at the next meeting.",
                             "よろしくお願いします。", "ﾊﾝｶｸ ｶﾀｶﾅ もあります。"};

// The archive attachment of message n: an LZH, a ZIP, an LZH cut short in its second member, or no archive.
std::string archive_of(int n, std::string *name)
{
    const std::vector<ArchiveEntry> members = {
        {"README.TXT", 120, 120, 1996, 4, 2, 21, 15, 30, "-lh0-", 0},
        {sjis("表示ソフト.EXE"), 30000, 12000, 1995, 12, 31, 23, 59, 58, "-lh5-", 8},
    };
    std::string number = std::to_string(n);
    switch (n / 75 % 4) {
    case 0:
        *name = "TOOL" + number + ".LZH";
        return build_lzh(members, 2);
    case 1:
        *name = "TOOL" + number + ".ZIP";
        return build_zip(members);
    case 2: {
        *name = "CUT" + number + ".LZH";
        std::string lzh = build_lzh(members, 0);
        return lzh.substr(0, lzh.size() / 2);
    }
    default:
        *name = "TOOL" + number + ".LZH";
        return std::string("-lh0-", 5);
    }
}

const std::string gif = std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF!\xF9\x04\x01\x00"
                                    "\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                                    43);

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("usage: make_web_board BASE\n", stderr);
        return 2;
    }
    uint64_t state = 20;
    auto next = [&state](uint64_t limit) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % limit;
    };
    std::vector<Message> board;
    for (int n = 1; n <= message_count; n++) {
        Message m;
        int author = static_cast<int>(next(author_count));
        m.fields.handle = sjis(names[author % 6]) + std::to_string(author);
        m.fields.user_id = "USR" + std::to_string(author);
        m.fields.reply_to = n > 1 && next(2) == 0 ? static_cast<uint16_t>(n - 1 - next(n > 20 ? 20 : n - 1)) : 0;
        m.fields.title = (m.fields.reply_to ? "Re: " : "") + sjis(titles[next(8)]);
        // Five years, in the order the messages were written.
        int month = n * 60 / (message_count + 1);
        m.fields.year = static_cast<uint8_t>(95 + month / 12);
        m.fields.month = static_cast<uint8_t>(1 + month % 12);
        m.fields.day = static_cast<uint8_t>(1 + next(28));
        m.fields.hour = static_cast<uint8_t>(next(24));
        std::string text;
        for (uint64_t line = 0, count = 1 + next(5); line < count; line++)
            text += sjis(lines[next(6)]) + "\r\n";
        m.text = text;
        if (n % 25 == 0) {
            m.fields.flags |= binary_flag;
            m.fields.binary_time = 857217600;
            int kind = n / 25 % 3;
            m.fields.binary_name = kind == 0 ? "PIC" + std::to_string(n) + ".GIF" : "NOTE" + std::to_string(n) + ".TXT";
            m.binary = kind == 0 ? gif : kind == 1 ? sjis("読んでね。\r\nRead me.\r\n") : archive_of(n, &m.fields.binary_name);
        }
        board.push_back(m);
    }
    if (!write_base(argv[1], build_base(board))) {
        std::fprintf(stderr, "make_web_board: cannot write %s.IDX and %s.BBS\n", argv[1], argv[1]);
        return 1;
    }
    return 0;
}
