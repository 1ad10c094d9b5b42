// The table of export formats, from which -F, the help and the usage
// message take their names.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "export/writer.h"

namespace {

TEST(FormatTable, JsonlIsTheDefaultAndEveryNameIsFoundExactly)
{
    ASSERT_GE(format_writer_count, 2u);
    EXPECT_STREQ(format_writers[0]->name, "jsonl");
    std::set<std::string> names;
    for (size_t i = 0; i < format_writer_count; i++) {
        const FormatWriter *writer = format_writers[i];
        EXPECT_TRUE(names.insert(writer->name).second) << "twice: " << writer->name;
        EXPECT_EQ(find_format_writer(writer->name), writer) << writer->name;
        EXPECT_NE(writer->record, nullptr) << writer->name;
    }
    EXPECT_NE(find_format_writer("mbox"), nullptr);
    for (const char *unknown : {"", "JSONL", "jsonl ", "json", "mboxrd"})
        EXPECT_EQ(find_format_writer(unknown), nullptr) << unknown;
}

}  // namespace
