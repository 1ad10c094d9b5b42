// Builds message bases from tables of field values: the sample base, the
// test fixtures and the benchmark bases all come from here.
#ifndef QUASTORN_BASE_BUILDER_H
#define QUASTORN_BASE_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

// The stored fields of one index record, as they go into its 128 bytes.
struct RecordFields {
    std::string title;
    uint8_t year = 96;     // years since 1900
    uint8_t month = 1;     // 1 = January
    uint8_t day = 1;
    uint8_t weekday = 0;   // 0 = Sunday
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    std::string user_id;
    std::string handle;
    uint16_t flags = 0;
    uint32_t text_offset = 0;
    uint32_t text_length = 0;
    uint32_t binary_size = 0;
    std::string binary_name;
    uint32_t binary_time = 0;
    uint16_t reply_to = 0;
    uint16_t download_count = 0;
    uint8_t unused_byte = 0;         // offset 51
    uint32_t unused_tail = 0;        // offsets 124 to 127
};

// One message of a base: its record fields and the bytes that go into the BBS file.
struct Message {
    RecordFields fields;
    std::string text;
    std::string binary;
    // When set, the offset, length or size stored in the record differ from the bytes placed.
    bool keep_offset = false;
    bool keep_text_length = false;
    bool keep_binary_size = false;
};

// A whole base as bytes.
struct BaseBytes {
    std::string idx;
    std::string bbs;
};

// Flag bits of the record.
const uint16_t logically_deleted_flag = 0x01;
const uint16_t physically_deleted_flag = 0x02;
const uint16_t binary_flag = 0x10;

// Returns the 128 bytes of one index record; text fields longer than their field are cut.
std::string encode_record(const RecordFields &fields);

// Returns the message with the attachment of that name and bytes, stored at the time (seconds since 1970
// UTC; by default 1997-03-01 12:00:00).
Message with_attachment(Message m, const std::string &name, const std::string &data, uint32_t time = 857217600);

// Lays out the messages one after the other in the BBS file and fills in offsets and lengths.
BaseBytes build_base(const std::vector<Message> &messages);

// Writes bytes to a file; returns false when it cannot.
bool write_file(const std::string &path, const std::string &bytes);

// Writes the base as base_name.IDX and base_name.BBS; returns false when it cannot.
bool write_base(const std::string &base_name, const BaseBytes &base);

// Converts UTF-8 text to Shift-JIS bytes with iconv; the tools and tests use it for readable tables.
std::string sjis(const std::string &utf8);

#endif
