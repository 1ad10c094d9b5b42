// The message base that the end-to-end tests of quastorn-export share: an
// ordinary thread, deleted messages, an attachment, the characters on which
// converters disagree, and damaged records at the end.
#ifndef QUASTORN_BOARD_FIXTURE_H
#define QUASTORN_BOARD_FIXTURE_H

#include <string>
#include <vector>

#include "base_builder.h"

// Message 1: an opening notice.  2: a reply with the disagreeing characters.
// 3: logically deleted, with an attachment stored under a path.  4: logically
// and physically deleted.  5: no valid date, a negative reply number, a
// handle cut inside a double-byte character and bytes that are no CP932.
// 6: text and attachment past the end of the BBS file.  7: a text length of
// 4 GiB - 1 with only its first bytes present.
inline std::vector<Message> board_messages()
{
    std::vector<Message> m(7);
    m[0].fields.title = sjis("ボード開設のお知らせ");
    m[0].fields.user_id = "SYSOP";
    m[0].fields.handle = sjis("シスオペ");
    m[0].fields.month = 4;
    m[0].fields.day = 1;
    m[0].fields.weekday = 1;
    m[0].fields.hour = 9;
    m[0].text = sjis("本日開設しました。\r\n\"引用\" と \\ と\tタブ\r\n");

    m[1].fields.title = sjis("Re: ボード開設のお知らせ");
    m[1].fields.user_id = "USR00123";
    m[1].fields.handle = "NightOwl";
    m[1].fields.month = 4;
    m[1].fields.day = 2;
    m[1].fields.weekday = 2;
    m[1].fields.hour = 21;
    m[1].fields.minute = 15;
    m[1].fields.second = 30;
    m[1].fields.reply_to = 1;
    // 0x8160 0x815F 0x815C 0x8740 0x8790 0xFA40 0xED40, then a line that begins with "From ".
    m[1].text = "\x81\x60\x81\x5F\x81\x5C\x87\x40\x87\x90\xFA\x40\xED\x40\r\nFrom here\r\n>From there\n";

    m[2].fields.title = sjis("ツール公開");
    m[2].fields.user_id = "USR00456";
    m[2].fields.handle = "Moonlit";
    m[2].fields.year = 97;
    m[2].fields.month = 2;
    m[2].fields.day = 28;
    m[2].fields.weekday = 5;
    m[2].fields.hour = 23;
    m[2].fields.minute = 59;
    m[2].fields.second = 59;
    m[2].fields.flags = logically_deleted_flag | binary_flag;
    m[2].fields.binary_name = "..\\BIN\\T.LZH";
    m[2].fields.binary_time = 857145599;  // 1997-02-28 15:59:59 UTC
    m[2].fields.download_count = 0xFFFF;
    m[2].text = "LZH\r\n";
    m[2].binary = std::string("-lh5-\0\xFF\x1A\r\nFrom x", 16);

    m[3].fields.title = "SPAM";
    m[3].fields.user_id = "USR00789";
    m[3].fields.handle = "Spammer";
    m[3].fields.flags = logically_deleted_flag | physically_deleted_flag;
    m[3].text = "buy\r\n";

    m[4].fields.title = sjis("日付なし");
    m[4].fields.user_id = "A B";
    m[4].fields.handle = "ABCDEFGHIJKLMNOPQRS\x82";
    m[4].fields.year = 96;
    m[4].fields.month = 13;
    m[4].fields.day = 40;
    m[4].fields.weekday = 9;
    m[4].fields.hour = 25;
    m[4].fields.minute = 61;
    m[4].fields.second = 61;
    m[4].fields.reply_to = 0xFFFF;
    m[4].text = "bad \x80 and \x85\x40 bytes";

    m[5].fields.title = "Lost";
    m[5].fields.user_id = "USR00001";
    m[5].fields.flags = binary_flag;
    m[5].fields.text_offset = 0x7FFFFFFF;
    m[5].fields.text_length = 10;
    m[5].fields.binary_size = 100;
    m[5].fields.binary_name = "LOST.BIN";
    m[5].keep_offset = true;
    m[5].keep_text_length = true;
    m[5].keep_binary_size = true;

    m[6].fields.title = "Huge";
    m[6].fields.user_id = "USR00002";
    m[6].fields.text_length = 0xFFFFFFFF;
    m[6].keep_text_length = true;
    m[6].text = "only this";
    return m;
}

#endif
