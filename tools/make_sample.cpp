// Writes the sample message base: make_sample DIR writes DIR/SAMPLE.IDX and DIR/SAMPLE.BBS.
#include <cstdio>
#include <string>
#include <vector>

#include "base_builder.h"

using namespace std::string_literals;

namespace {

// Day of the week, 0 = Sunday, of a Gregorian date.
int weekday_of(int year, int month, int day)
{
    // Shift of each month's first day within the week, for a year counted from March.
    static const int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count with the year before, so that a leap day affects only the dates
    // after it.
    if (month < 3)
        year -= 1;
    // 1996-04-01 gives 1996 + 499 - 19 + 4 + 5 + 1 = 2486, and 2486 % 7 = 1, a Monday.
    return (year + year / 4 - year / 100 + year / 400 + offsets[month - 1] + day) % 7;
}

// Seconds since 1970-01-01 UTC of a date and time.
uint32_t seconds_of(int year, int month, int day, int hour, int minute, int second)
{
    // Whole days are summed first, years and then months. 1996-06-15 has 9496 days up to the start
    // of 1996, 152 for January to May with the leap day, and 14 in June, together 9662.
    long days = 0;
    for (int y = 1970; y < year; y++)
        days += (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365;
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int m = 1; m < month; m++)
        days += lengths[m - 1] + (m == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0) ? 1 : 0);
    days += day - 1;
    // No time zone is applied: the row's clock time is taken as UTC. For 20:00 on day 9662 the
    // result is 834868800.
    return static_cast<uint32_t>(days * 86400 + hour * 3600 + minute * 60 + second);
}

// One message of the sample in readable form. Strings are UTF-8 here and are converted in main;
// binary_name may be null only when binary is empty.
struct Row {
    const char *title;
    int year, month, day, hour, minute, second;
    const char *user_id;
    const char *handle;
    uint16_t flags;
    // The number of the answered message, counted from 1 in the order of the table, or 0 for none.
    // Inserting or moving a row means adjusting the numbers that point past it.
    uint16_t reply_to;
    const char *text;      // UTF-8; line ends as written here
    const char *binary_name;
    // A std::string and not a pointer, because the bytes may contain zeros. The s suffix on the
    // literals keeps their full length, where a plain literal would be cut at the first zero.
    std::string binary;    // the attached bytes, empty when there are none
    uint16_t download_count;
};

// CR LF line ends unless a row says otherwise.
const Row rows[] = {
    {"ボード開設のお知らせ", 1996, 4, 1, 9, 0, 0, "SYSOP", "シスオペ", 0, 0,
     "本日、当ボードを開設しました。\r\nどうぞよろしくお願いします。\r\n", nullptr, ""s, 0},
    {"自己紹介です", 1996, 4, 2, 21, 15, 30, "USR00123", "NightOwl", 0, 0,
     "はじめまして。夜型のNightOwlです。\r\nパソコン通信歴は五年ほどになります。\r\n", nullptr, ""s, 0},
    {"Re: 自己紹介です", 1996, 4, 3, 7, 5, 9, "USR00456", "Moonlit", 0, 2,
     "ようこそ!\r\n> はじめまして。夜型のNightOwlです。\r\nこちらこそよろしく。\r\n", nullptr, ""s, 0},
    {"取り消した書き込み", 1996, 4, 5, 12, 0, 0, "USR00123", "NightOwl", logically_deleted_flag, 0,
     "この書き込みは取り消されました。\r\n", nullptr, ""s, 0},
    {"規約違反のため削除", 1996, 4, 6, 23, 59, 59, "USR00789", "Spammer",
     logically_deleted_flag | physically_deleted_flag, 0, "宣伝です。\r\n", nullptr, ""s, 0},
    {"UNIXから書き込み", 1996, 5, 10, 18, 30, 0, "USR00321", "tty", 0, 0,
     "このテキストの行末はLFだけです。\nUNIXの端末から送りました。\n", nullptr, ""s, 0},
    {"ツール公開します", 1996, 6, 15, 20, 0, 0, "USR00456", "Moonlit", binary_flag, 0,
     "テキスト整形ツールを登録しました。\r\nLZHで圧縮してあります。\r\n", "TOOL.LZH",
     "-lh5-\x01\x02\x03\x04 sample attachment bytes \x00\xff\x1a\r\n end"s, 42},
    {"Re: ツール公開します", 1996, 6, 16, 8, 30, 0, "USR00123", "NightOwl", 0, 7,
     "早速使わせていただきました。\r\n便利ですね。\r\n", nullptr, ""s, 0},
    {"表計算ソフトの話", 1997, 1, 9, 8, 30, 0, "USR00654", "表計算マニア", 0, 0,
     "表計算ソフトの使い方を語りましょう。\r\n", nullptr, ""s, 0},
    {"読んでください", 1997, 2, 14, 14, 14, 14, "SYSOP", "シスオペ", binary_flag, 0,
     "利用上の注意をまとめた文書を添付します。\r\n", "README", "Please read this first.\r\n"s, 7},
    {"2000年問題について", 1999, 12, 31, 23, 0, 0, "USR00321", "tty", 0, 0,
     "年が二桁の日付は2000年以降どう表示されるでしょう。\r\n", nullptr, ""s, 0},
    {"新年のごあいさつ", 2000, 1, 1, 0, 0, 1, "USR00456", "Moonlit", 0, 11,
     "あけましておめでとうございます。\r\n無事に年を越せました。", nullptr, ""s, 0},
};

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_sample DIR\n");
        return 2;
    }
    std::vector<Message> messages;
    // Messages are added in table order, which is what the reply numbers rely on. Offsets and
    // lengths are left alone here, as build_base fills them in.
    for (const Row &row : rows) {
        Message m;
        RecordFields &f = m.fields;
        f.title = sjis(row.title);
        // The field counts years from 1900 and is not a two-digit year: 2000 is stored as 100.
        f.year = static_cast<uint8_t>(row.year - 1900);
        f.month = static_cast<uint8_t>(row.month);
        f.day = static_cast<uint8_t>(row.day);
        f.weekday = static_cast<uint8_t>(weekday_of(row.year, row.month, row.day));
        f.hour = static_cast<uint8_t>(row.hour);
        f.minute = static_cast<uint8_t>(row.minute);
        f.second = static_cast<uint8_t>(row.second);
        f.user_id = row.user_id;
        f.handle = sjis(row.handle);
        // Copied as written: binary_flag is not derived from the attached bytes, so a row with an
        // attachment has to name it.
        f.flags = row.flags;
        f.reply_to = row.reply_to;
        m.text = sjis(row.text);
        // The guard also protects the assignment below, since a std::string must not be assigned
        // from the null name of a row without attachment.
        if (!row.binary.empty()) {
            f.binary_name = row.binary_name;
            // The attachment is copied byte for byte; running it through sjis, as is done for the
            // text, would treat it as UTF-8.
            m.binary = row.binary;
            f.binary_time = seconds_of(row.year, row.month, row.day, row.hour, row.minute, row.second);
            f.download_count = row.download_count;
        }
        messages.push_back(m);
    }
    std::string base = std::string(argv[1]) + "/SAMPLE";
    if (!write_base(base, build_base(messages))) {
        fprintf(stderr, "make_sample: cannot write %s.IDX/.BBS\n", base.c_str());
        return 1;
    }
    return 0;
}
