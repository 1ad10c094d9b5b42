// The listings of LZH and ZIP attachments: the members of archives written
// from tables, with each header level and method, names in Shift-JIS whose
// second bytes are backslashes, DOS dates in any time zone of the run, and
// damaged and hostile archives that list what comes before the damage.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "base_builder.h"
#include "charset/charset.h"
#include "html/archive_listing.h"
#include "test_support.h"
#include "util/platform.h"

namespace {

// A listing as text: one line per member (name, size, date, method) and the last line how it ended.
std::string rows(const ArchiveListing &listing)
{
    // Everything the tests compare passes through this form, so a flag that is set wrongly shows
    // up as a difference in the text: a cut name and a directory get a suffix, and an unknown size
    // is a question mark instead of a number.
    std::string out;
    for (const ArchiveMember &m : listing.members)
        out += m.name + (m.name_cut ? " (cut)" : "") + (m.directory ? " (dir)" : "") + "|" +
               (m.size_known ? std::to_string(m.size) : "?") + "|" + member_time_text(m) + "|" + m.method + "\n";
    // For bytes of no known format the format name is empty, so the expected line then begins with
    // a space before "stopped".
    out += std::string(listing.format) + (listing.complete ? " complete" : " stopped: " + listing.stopped);
    return out;
}

ArchiveListing list(const std::string &bytes, const ListingLimits &limits = ListingLimits())
{
    return list_archive_memory(bytes.data(), bytes.size(), limits);
}

// The members every kind of archive below holds.  表 and ソ end in the byte of a backslash.
std::vector<ArchiveEntry> members()
{
    // The third entry has half-width kana and ZIP method 6, which lists as imploded; its -lh5-
    // applies only to the LZH builds. The offsets worked out in damage_cases depend on the order,
    // name lengths and packed sizes here.
    return {
        {"README.TXT", 120, 120, 1996, 4, 2, 21, 15, 30, "-lh0-", 0},
        {sjis("表示ソフト.EXE"), 30000, 12000, 1995, 12, 31, 23, 59, 58, "-lh5-", 8},
        {sjis("ﾃﾞｰﾀ説明.DOC"), 5, 4, 1990, 1, 1, 0, 0, 0, "-lh5-", 6},
    };
}

// Each test starts with the CP932 tables ready and the zone at UTC, and may change the zone
// freely, since TearDown puts the old one back.
class ListingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(cp932_init());
        const char *zone = getenv("TZ");
        // The value is copied because the pointer from getenv may no longer hold once setenv
        // changes the variable.
        saved_zone = zone != nullptr ? zone : "";
        // Kept apart from the value, since an unset TZ and an empty one are different states and
        // TearDown has to restore the right one.
        had_zone = zone != nullptr;
        set_zone("UTC");
    }
    void TearDown() override
    {
        if (had_zone)
            setenv("TZ", saved_zone.c_str(), 1);
        else
            unsetenv("TZ");
        // The C library keeps its own zone data, which follows a change of TZ only after this
        // call.
        tzset();
    }
    static void set_zone(const char *zone)
    {
        setenv("TZ", zone, 1);
        tzset();
    }
    std::string saved_zone;
    bool had_zone = false;
};

struct KindCase {
    const char *name;
    // Builders take only the entries, so build_zip fits as it is and build_lzh, which also needs a
    // header level, goes through the three wrappers below.
    std::string (*build)(const std::vector<ArchiveEntry> &);
    std::string expected;
};

std::string lzh0(const std::vector<ArchiveEntry> &e) { return build_lzh(e, 0); }
std::string lzh1(const std::vector<ArchiveEntry> &e) { return build_lzh(e, 1); }
std::string lzh2(const std::vector<ArchiveEntry> &e) { return build_lzh(e, 2); }

// All three header levels must give this same text. It has to be defined before the table of
// kinds, which copies it while the globals of this file are initialised in order.
const std::string lzh_rows = "README.TXT|120|1996-04-02 21:15:30|-lh0-\n"
                             "表示ソフト.EXE|30000|1995-12-31 23:59:58|-lh5-\n"
                             "ﾃﾞｰﾀ説明.DOC|5|1990-01-01 00:00:00|-lh5-\n"
                             "LZH complete";

// The ZIP case must stay at index 3, where the time zone test takes its expected text from.
const KindCase kinds[] = {
    {"LzhLevel0", lzh0, lzh_rows},
    {"LzhLevel1", lzh1, lzh_rows},
    {"LzhLevel2", lzh2, lzh_rows},
    {"Zip", build_zip,
     "README.TXT|120|1996-04-02 21:15:30|stored\n"
     "表示ソフト.EXE|30000|1995-12-31 23:59:58|deflated\n"
     "ﾃﾞｰﾀ説明.DOC|5|1990-01-01 00:00:00|imploded\n"
     "ZIP complete"},
};

TEST_F(ListingTest, EachHeaderLevelAndZipListsEveryMember)
{
    for (const KindCase &c : kinds)
        EXPECT_EQ(rows(list(c.build(members()))), c.expected) << c.name;
}

// A DOS date is the archiver's wall clock: it shows as stored whatever the zone of the run.
TEST_F(ListingTest, DosDatesDoNotDependOnTheZoneOfTheRun)
{
    // The zones lie on both sides of UTC, and two have summer time, in opposite halves of the
    // year. A conversion through local time would move 1990-01-01 00:00:00 or 1995-12-31 23:59:58
    // into another day or year.
    for (const char *zone : {"UTC", "JST-9", "EST5EDT", "NZST-12NZDT"}) {
        set_zone(zone);
        EXPECT_EQ(rows(list(lzh0(members()))), lzh_rows) << zone;
        EXPECT_EQ(rows(list(lzh1(members()))), lzh_rows) << zone;
        EXPECT_EQ(rows(list(build_zip(members()))), kinds[3].expected) << zone;
    }
}

TEST_F(ListingTest, ADirectoryAndABackslashSeparatorShow)
{
    std::vector<ArchiveEntry> e = {
        {"DOC", 0, 0, 1997, 7, 7, 7, 7, 8, "-lhd-", 0},
        {"DOC\\" + sjis("表.TXT"), 10, 10, 1997, 7, 7, 7, 7, 8, "-lh0-", 0},
    };
    // With a level 1 header the backslash stays in the name as stored. The directory's size is
    // unknown, not 0, although its entry gives 0.
    EXPECT_EQ(rows(list(build_lzh(e, 1))),
              "DOC (dir)|?|1997-07-07 07:07:08|-lhd-\n"
              "DOC\\表.TXT|10|1997-07-07 07:07:08|-lh0-\n"
              "LZH complete");
    // The level 0 reader takes the backslash for a separator, but not the second byte of 表.
    EXPECT_EQ(rows(list(build_lzh({e[1]}, 0))), "DOC/表.TXT|10|1997-07-07 07:07:08|-lh0-\nLZH complete");
}

// Bytes of an archive, with a byte changed or the rest cut off.
struct DamageCase {
    const char *name;
    std::string bytes;
    ListingLimits limits;
    std::string expected;
};

// The string is taken by value, so the caller's archive stays whole, and its length does not
// change, so the offsets in the expected messages still hold.
std::string with_byte(std::string bytes, size_t at, char value)
{
    bytes.replace(at, 1, 1, value);
    return bytes;
}

ListingLimits limits_of(size_t members, size_t name_bytes, size_t total_name_bytes, uint64_t bytes_read)
{
    ListingLimits limits;
    limits.members = members;
    limits.name_bytes = name_bytes;
    limits.total_name_bytes = total_name_bytes;
    limits.bytes_read = bytes_read;
    return limits;
}

std::vector<DamageCase> damage_cases()
{
    std::string lzh = lzh0(members());
    std::string zip = build_zip(members());
    // A level 0 header has 22 bytes before the name and a 2-byte checksum of the data after it.
    // With the 10 letters of README.TXT and its 120 bytes of data, the second header starts at
    // byte 154.
    const size_t second = 22 + 10 + 2 + 120;   // the second header of the level 0 archive
    const std::string first = "README.TXT|120|1996-04-02 21:15:30|-lh0-\n";
    const ListingLimits normal;
    std::string long_name(300, 'N');
    std::vector<ArchiveEntry> many;
    // Each of these members takes 31 bytes: 24 of header, 6 of name and 1 of data. The limit cases
    // below rest on that: three members end at byte 93 and two at byte 62, and a bound of 13 name
    // bytes admits two names (12) but not a third (18).
    for (int i = 0; i < 5; i++)
        many.push_back({"F" + std::to_string(i) + ".TXT", 1, 1, 1992, 2, 29, 12, 0, 0, "-lh0-", 0});
    // The order and names must match the table of endings in EachWayOfStoppingIsToldApart. The cut
    // at second + 100 leaves 254 bytes; the second header takes 38 of them, so its data starts at
    // 192 and has 62 bytes where 12000 are needed. In the ZIP file a header of 30 bytes and a name
    // of 10 put the first data at byte 40, which leaves 20 of 60. For the damaged header, offset 1
    // is its checksum and offset 21 its name length.
    return {
        {"LzhCutInTheSecondHeader", lzh.substr(0, second + 6), normal,
         first + "LZH stopped: Truncated LHa header (after 1 member, at byte 154 of 160)"},
        {"LzhCutInTheData", lzh.substr(0, second + 100), normal,
         first + "表示ソフト.EXE|30000|1995-12-31 23:59:58|-lh5-\n"
                 "LZH stopped: Truncated input file (needed 12000 bytes, only 62 available) "
                 "(after 2 members, at byte 192 of 254)"},
        {"LzhBadHeaderSum", with_byte(lzh, second + 1, static_cast<char>(lzh[second + 1] ^ 1)), normal,
         first + "LZH stopped: LHa header sum error (after 1 member, at byte 154 of 12233)"},
        {"LzhNameLengthPastTheEnd", with_byte(lzh, second + 21, static_cast<char>(0xFF)), normal,
         first + "LZH stopped: Invalid LHa header (after 1 member, at byte 154 of 12233)"},
        {"ZipCutInTheData", zip.substr(0, 60), normal,
         first.substr(0, first.size() - 6) + "stored\n"
         "ZIP stopped: Truncated input file (needed 120 bytes, only 20 available) (after 1 member, at byte 40 of 60)"},
        {"ZipNameLengthPastTheEnd", with_byte(with_byte(zip, 26, static_cast<char>(0xFF)), 27, static_cast<char>(0xFF)),
         normal, "ZIP stopped: Truncated ZIP file header (after 0 members, at byte 0 of 12446)"},
        {"NoArchive", "plain text, no archive\r\n", normal,
         " stopped: Unrecognized archive format (after 0 members, at byte 0 of 24)"},
        {"MembersOverTheBound", build_lzh(many, 0), limits_of(3, 1024, 1 << 20, 1 << 20),
         "F0.TXT|1|1992-02-29 12:00:00|-lh0-\nF1.TXT|1|1992-02-29 12:00:00|-lh0-\nF2.TXT|1|1992-02-29 12:00:00|-lh0-\n"
         "LZH stopped: more than 3 members (after 3 members, at byte 93 of 156)"},
        {"NamesOverTheBound", build_lzh(many, 0), limits_of(100, 1024, 13, 1 << 20),
         "F0.TXT|1|1992-02-29 12:00:00|-lh0-\nF1.TXT|1|1992-02-29 12:00:00|-lh0-\n"
         "LZH stopped: more than 13 bytes of names (after 2 members, at byte 62 of 156)"},
        {"ALongNameIsCut", build_lzh({{long_name.substr(0, 200), 1, 1, 1992, 2, 29, 12, 0, 0, "-lh0-", 0}}, 0),
         limits_of(100, 8, 1 << 20, 1 << 20), "NNNNNNNN (cut)|1|1992-02-29 12:00:00|-lh0-\nLZH complete"},
        {"ReadsOverTheBound", build_lzh(many, 0), limits_of(100, 1024, 1 << 20, 0),
         " stopped: more than 0 bytes of headers to read (after 0 members, at byte 0 of 156)"},
    };
}

TEST_F(ListingTest, ADamagedArchiveListsWhatComesBeforeTheDamage)
{
    for (const DamageCase &c : damage_cases())
        EXPECT_EQ(rows(list(c.bytes, c.limits)), c.expected) << c.name;
}

// Each way a listing stops is told apart, for the page to say it in the reader's words.
TEST_F(ListingTest, EachWayOfStoppingIsToldApart)
{
    // Cutting a long name does not end a listing, so that case counts as whole although one of its
    // limits was reached.
    const std::pair<std::string, ListingEnd> ends[] = {
        {"LzhCutInTheSecondHeader", listing_damaged}, {"LzhCutInTheData", listing_damaged},
        {"LzhBadHeaderSum", listing_damaged},         {"LzhNameLengthPastTheEnd", listing_damaged},
        {"ZipCutInTheData", listing_damaged},         {"ZipNameLengthPastTheEnd", listing_damaged},
        {"NoArchive", listing_not_archive},           {"MembersOverTheBound", listing_over_members},
        {"NamesOverTheBound", listing_over_names},    {"ALongNameIsCut", listing_whole},
        {"ReadsOverTheBound", listing_over_reads},
    };
    std::vector<DamageCase> cases = damage_cases();
    // The sizes must agree before the loop, which uses one index for both tables.
    ASSERT_EQ(cases.size(), sizeof ends / sizeof ends[0]);
    for (size_t i = 0; i < cases.size(); i++) {
        ASSERT_EQ(cases[i].name, ends[i].first);
        ArchiveListing listing = list(cases[i].bytes, cases[i].limits);
        EXPECT_EQ(listing.end, ends[i].second) << cases[i].name;
        // The size is that of the whole input, even where the reading stopped early.
        EXPECT_EQ(listing.size, cases[i].bytes.size()) << cases[i].name;
        // The library's words are kept only for what it found wrong.
        bool library = ends[i].second == listing_damaged || ends[i].second == listing_not_archive;
        EXPECT_EQ(listing.detail.empty(), !library) << cases[i].name;
    }
}

TEST_F(ListingTest, TheMemberBoundHoldsAtTenThousand)
{
    std::vector<ArchiveEntry> many;
    // The condition includes 10000, which makes 10001 entries, one over the default bound. The
    // last one listed is therefore 9999.
    for (int i = 0; i <= 10000; i++)
        many.push_back({std::to_string(i), 0, 0, 1999, 12, 31, 23, 59, 58, "-lh0-", 0});
    ArchiveListing listing = list(build_lzh(many, 0));
    ASSERT_EQ(listing.members.size(), 10000u);
    EXPECT_EQ(listing.members.back().name, "9999");
    EXPECT_FALSE(listing.complete);
    // The first 40 characters hold the bound and the count of members; the byte position after
    // them is left out of the comparison.
    EXPECT_EQ(listing.stopped.substr(0, 40), "more than 10000 members (after 10000 mem");
}

// The file's span is read by position: bytes before and after it are no part of the archive.
TEST_F(ListingTest, AFileSpanListsAsTheSameBytesInMemory)
{
    TempDir dir;
    for (const KindCase &c : kinds) {
        std::string archive = c.build(members());
        std::string path = dir.path + "/" + c.name;
        ASSERT_TRUE(write_file(path, "leading bytes" + archive + "trailing bytes"));
        int fd = open_for_reading(path.c_str());
        ASSERT_GE(fd, 0);
        // 13 is the length of "leading bytes". The span ends where the archive does, so the bytes
        // behind it must not show up as a further member or as damage.
        EXPECT_EQ(rows(list_archive_file(fd, 13, archive.size(), ListingLimits())), c.expected) << c.name;
        close_file(fd);
    }
}

TEST(ListedNames, TheExtensionsOfArchivesInAnyCase)
{
    for (const char *name : {"A.LZH", "a.lzh", "B.Lha", "C.ZIP", "x.zip"})
        EXPECT_TRUE(is_listed_archive_name(name)) << name;
    // These cover a name with no dot, an extension that is too short or too long, and an archive's
    // extension that is not the last one.
    for (const char *name : {"LZH", ".zi", "A.LZH.bin", "A.TXT", "ZIP", "A.ZIPX"})
        EXPECT_FALSE(is_listed_archive_name(name)) << name;
}

}  // namespace
