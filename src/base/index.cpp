// Decoding of the IDX file's index records.
#include "base/base.h"

#include <climits>
#include <cstring>

#include "util/platform.h"

uint32_t decode_le(const unsigned char *bytes, int count)
{
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; i--)
        value = (value << 8) | bytes[i];
    return value;
}

static void copy_text_field(char *to, const unsigned char *record, int offset, int size)
{
    memcpy(to, record + offset, static_cast<size_t>(size));
    to[size] = '\0';
}

void decode_record(const unsigned char *record, MessageHeader *header)
{
    copy_text_field(header->title, record, title_offset, title_size);

    struct tm *posted = &header->posted;
    memset(posted, 0, sizeof *posted);
    posted->tm_year = static_cast<int>(decode_le(record + year_offset, 1));
    posted->tm_mon = static_cast<int>(decode_le(record + month_offset, 1)) - 1;
    posted->tm_mday = static_cast<int>(decode_le(record + day_offset, 1));
    posted->tm_wday = static_cast<int>(decode_le(record + weekday_offset, 1));
    posted->tm_hour = static_cast<int>(decode_le(record + hour_offset, 1));
    posted->tm_min = static_cast<int>(decode_le(record + minute_offset, 1));
    posted->tm_sec = static_cast<int>(decode_le(record + second_offset, 1));
    posted->tm_isdst = -1;

    copy_text_field(header->user_id, record, user_id_offset, user_id_size);
    copy_text_field(header->handle, record, handle_offset, handle_size);

    uint32_t flags = decode_le(record + flags_offset, 2);
    header->logically_deleted = (flags & flag_logically_deleted) != 0;
    header->physically_deleted = (flags & flag_physically_deleted) != 0;
    header->has_binary = (flags & flag_has_binary) != 0;

    header->text_offset = decode_le(record + text_offset_offset, 4);
    header->text_length = decode_le(record + text_length_offset, 4);
    header->binary_size = decode_le(record + binary_size_offset, 4);
    copy_text_field(header->binary_name, record, binary_name_offset, binary_name_size);
    header->binary_time = decode_le(record + binary_time_offset, 4);
    header->reply_to = static_cast<int16_t>(decode_le(record + reply_to_offset, 2));
    header->download_count = static_cast<int16_t>(decode_le(record + download_count_offset, 2));
}

int64_t count_records(FILE *idx, uint32_t limit)
{
    int64_t length = file_length(fileno(idx));
    if (length < 0)
        return -1;
    int64_t records = length / index_record_size;
    return records > limit ? limit : records;
}

int16_t record_count(FILE *idx)
{
    // A count holds 16 bits: a larger file shows its first 32767 records.
    return static_cast<int16_t>(count_records(idx, INT16_MAX));
}

int read_record(FILE *idx, int16_t number, MessageHeader *header)
{
    if (number < 1)
        return -1;
    return read_record_wide(idx, static_cast<uint32_t>(number), header);
}

int read_record_wide(FILE *idx, uint32_t number, MessageHeader *header)
{
    if (number < 1)
        return -1;
    uint64_t offset = (static_cast<uint64_t>(number) - 1) * index_record_size;
    if (offset > static_cast<uint64_t>(LONG_MAX))
        return -1;
    long position = static_cast<long>(offset);
    // The record loop asks for the records in order, so the stream mostly
    // stands at the wanted record already.  ftell answers from the stream's
    // own bookkeeping, while fseek asks the system for the position on every
    // call even when the record lies in the buffer; leaving out the seek
    // there saves one system call per record.  A stream at its end or after
    // an error is always seeked, which clears its end-of-file mark.
    if ((feof(idx) || ferror(idx) || ftell(idx) != position) && fseek(idx, position, SEEK_SET) != 0)
        return -1;
    unsigned char record[index_record_size];
    if (fread(record, 1, sizeof record, idx) != sizeof record)
        return -1;
    decode_record(record, header);
    return 0;
}
