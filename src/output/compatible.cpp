// The compatible layout: a host's on-line presentation of a message.
#include "output/layouts.h"

#include "base/text_copy.h"
#include "cli/settings.h"
#include "util/stream.h"

// " %d年%d月%d日(%s) %d時%d分%d秒"
static const char date_format[] =
    " %d\x94N%d\x8c\x8e%d\x93\xfa(%s) %d\x8e\x9e%d\x95\xaa%d\x95" "b";
// " 転送:%d\n"
static const char transfers_format[] = " \x93]\x91\x97:%d\n";
// "---< メッセージ終了 >---\n"
static const char end_of_message[] = "---< \x83\x81\x83" "b\x83Z\x81[\x83W\x8fI\x97\xb9 >---\n";
// "このメッセージには,バイナリファイルが登録されてます.\n"
static const char binary_registered[] =
    "\x82\xb1\x82\xcc\x83\x81\x83" "b\x83Z\x81[\x83W\x82\xc9\x82\xcd,\x83o\x83" "C\x83i\x83\x8a\x83t\x83@\x83"
    "C\x83\x8b\x82\xaa\x93o\x98^\x82\xb3\x82\xea\x82\xc4\x82\xdc\x82\xb7.\n";
// " 'DOW' コマンドでダウンロードが出来ます.\n"
static const char download_hint[] =
    " 'DOW' \x83R\x83}\x83\x93\x83h\x82\xc5\x83_\x83" "E\x83\x93\x83\x8d\x81[\x83h\x82\xaa\x8fo\x97\x88\x82\xdc"
    "\x82\xb7.\n";

// Each output line is built from several prints, so the order of the calls is the layout. number
// and count are printed as given, with no range check.
void write_compatible_header(const MessageHeader *header, int16_t number, int16_t count)
{
    const struct tm *posted = &header->posted;
    out_names_printf(">>> %s, %s\n", settings.idx_name, settings.bbs_name);
    out_printf("[%d/%d]", number, count);
    // The year keeps two digits at most and gets no leading zero: tm_year counts from 1900, so
    // 1996 prints 96, while 2003, held as 103, prints 3. tm_mon starts at 0, hence the added 1.
    out_printf(date_format, posted->tm_year % 100, posted->tm_mon + 1, posted->tm_mday, weekday_name(posted->tm_wday),
               posted->tm_hour, posted->tm_min, posted->tm_sec);
    // The two flags are tested separately and end the date line: both set give " *D*", the
    // physical one alone "*" with no space before it.
    if (header->logically_deleted)
        out_printf(" *D");
    if (header->physically_deleted)
        out_printf("*");
    out_printf("\n");
    out_printf("from %s[%s] (%lubyte)\n", header->user_id, header->handle,
               static_cast<unsigned long>(header->text_length));
    out_printf("Title:");
    // Zero or a negative number means no reply, and the title then follows the colon directly.
    if (header->reply_to > 0)
        out_printf("Res>#%d ", header->reply_to);
    out_printf("%s\n", header->title);
    // File name, size and transfers share one line, whose newline comes from transfers_format.
    if (header->has_binary) {
        out_printf("File:%s", header->binary_name);
        out_printf(" Size:%lubyte", static_cast<unsigned long>(header->binary_size));
        out_printf(transfers_format, header->download_count);
    }
    out_printf("[1~%d]/Command?(?:Help):\n", count);
}

void write_compatible_body(const MessageHeader *header)
{
    copy_message_text(header);
    out_printf("%s", end_of_message);
    // The same flag brings the File line in the header, so both appear together or not at all.
    if (header->has_binary) {
        out_printf("%s", binary_registered);
        out_printf("%s", download_hint);
    }
    out_printf("\n");
}
