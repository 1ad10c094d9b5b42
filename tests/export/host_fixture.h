// A host's directory of three bases with lower-case names, as copied off DOS
// media, and a lone BBS file beside them: each board has a thread, a word of
// its own for searches, and one of them an attachment and a posting time that
// is no date.
#ifndef QUASTORN_HOST_FIXTURE_H
#define QUASTORN_HOST_FIXTURE_H

#include <string>
#include <vector>

#include "base_builder.h"
#include "test_support.h"

// One board of the host: its base name and the word only its messages hold.
struct HostBoard {
    const char *name;
    const char *word;
    int messages;
    bool attachment;     // its last message carries one
    bool undated;        // its second message has a posting time that is no date
};

// The boards of the host in the order a directory listing sorted by name gives them.
inline const std::vector<HostBoard> &host_boards()
{
    static const std::vector<HostBoard> boards = {
        {"chat", "kitsune", 2, false, false},
        {"main", "sakura", 3, true, false},
        {"sub1", "tanuki", 2, false, true},
    };
    return boards;
}

// The messages of one board: message 1 opens a thread that the others answer.
inline std::vector<Message> host_messages(const HostBoard &board)
{
    std::vector<Message> m(board.messages);
    for (int i = 0; i < board.messages; i++) {
        m[i].fields.title = sjis(std::string(i == 0 ? "" : "Re: ") + board.name + " のお知らせ");
        m[i].fields.user_id = "USR0000" + std::to_string(i + 1);
        m[i].fields.handle = board.name;
        m[i].fields.month = 5;
        m[i].fields.day = static_cast<uint8_t>(i + 1);
        m[i].fields.hour = 12;
        m[i].fields.reply_to = static_cast<uint16_t>(i == 0 ? 0 : i);
        m[i].text = sjis(std::string("本日の話題は ") + board.word + " です。\r\n");
    }
    if (board.attachment) {
        Message &last = m.back();
        last.fields.flags = binary_flag;
        last.fields.binary_name = "TOOL.LZH";
        last.fields.binary_time = 832000000;
        last.binary = "-lh5- tool";
    }
    if (board.undated)
        m[1].fields.month = 13;
    return m;
}

// Writes the host's bases into the directory as name.idx and name.bbs, and a lone notes.bbs.
inline bool write_host(const std::string &dir)
{
    for (const HostBoard &board : host_boards()) {
        BaseBytes bytes = build_base(host_messages(board));
        std::string stem = dir + "/" + board.name;
        if (!write_file(stem + ".idx", bytes.idx) || !write_file(stem + ".bbs", bytes.bbs))
            return false;
    }
    return write_file(dir + "/notes.bbs", "");
}

#endif
