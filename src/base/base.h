// The message base: the IDX file of 128-byte index records and the decoded
// MessageHeader.
#ifndef QUASTORN_BASE_H
#define QUASTORN_BASE_H

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

// The two files of a base, and the base's name without directory or extension.
struct BaseFileNames {
    std::string idx;
    std::string bbs;
    std::string name;
};

// Derives the files from a base name or the path of either file: an extension .IDX or
// .BBS in any case is replaced, and a lower-case one gives a lower-case partner.
BaseFileNames derive_base_file_names(const char *base);

// Size in bytes of one index record.
const int index_record_size = 128;

// Byte offsets and sizes of the fields of an index record.
enum IndexField {
    title_offset = 0, title_size = 51,
    year_offset = 52, month_offset = 53, day_offset = 54, weekday_offset = 55,
    hour_offset = 56, minute_offset = 57, second_offset = 58,
    user_id_offset = 59, user_id_size = 10,
    handle_offset = 69, handle_size = 20,
    flags_offset = 89,
    text_offset_offset = 91, text_length_offset = 95, binary_size_offset = 99,
    binary_name_offset = 103, binary_name_size = 13,
    binary_time_offset = 116, reply_to_offset = 120, download_count_offset = 122,
};

// Bits of the flags field.
enum IndexFlag {
    flag_logically_deleted = 0x01,
    flag_physically_deleted = 0x02,
    flag_has_binary = 0x10,
};

// One decoded index record; the fixed-size texts are NUL-terminated.
struct MessageHeader {
    char title[title_size + 1];
    struct tm posted;
    char user_id[user_id_size + 1];
    char handle[handle_size + 1];
    int logically_deleted;
    int physically_deleted;
    int has_binary;
    uint32_t text_offset;
    uint32_t text_length;
    uint32_t binary_size;
    char binary_name[binary_name_size + 1];
    uint32_t binary_time;
    int16_t reply_to;
    int16_t download_count;
};

// Reads count bytes (1, 2 or 4) as an unsigned little-endian integer.
uint32_t decode_le(const unsigned char *bytes, int count);

// Decodes the 128 bytes of one index record into the header.
void decode_record(const unsigned char *record, MessageHeader *header);

// Returns the number of whole records in the open IDX file, at most 32767, or -1.
int16_t record_count(FILE *idx);

// Returns the number of whole records in the open IDX file, at most the limit, or -1.
int64_t count_records(FILE *idx, uint32_t limit);

// Reads and decodes record number (from 1) into the header; 0, or -1 with the header untouched.
int read_record(FILE *idx, int16_t number, MessageHeader *header);

// Reads and decodes record number (from 1, any 32-bit number) as read_record does.
int read_record_wide(FILE *idx, uint32_t number, MessageHeader *header);

// Size of the one buffer through which texts and binary data are copied.
const size_t copy_buffer_size = 16384;

#endif
