// Attachment extraction (-b, -p), end to end: where the binary data files
// land, how taken names are avoided, what the copy holds, and the file times.
#include <gtest/gtest.h>

#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "test_support.h"

namespace {

// Every entry below a directory, by relative path: its kind and contents
// (file bytes, link target), so that any created, changed or removed entry shows.
using Tree = std::map<std::string, std::string>;

// Short files by their bytes, long ones by length and a checksum, to keep failures readable.
std::string describe_file(const std::string &bytes)
{
    // Contents of 64 bytes or less go into the text as they are, so a failed comparison prints
    // them directly. "old" becomes "file old".
    if (bytes.size() <= 64)
        return "file " + bytes;
    // The hash is multiplied after each byte is mixed in, so swapped or shifted bytes change the
    // result as well as altered ones. The unsigned arithmetic wraps at 64 bits by definition.
    // Equal length and checksum count as equal contents here.
    uint64_t hash = 1469598103934665603u;
    for (unsigned char c : bytes)
        hash = (hash ^ c) * 1099511628211u;
    return "file of " + std::to_string(bytes.size()) + " bytes, checksum " + std::to_string(hash);
}

// Adds the entries below root + relative to the tree, depth first. Keys start with a slash and are
// relative to root, as in "/run/out/FOO.LZH"; expect_added builds its keys in the same form. The
// root itself gets no entry.
void walk(const std::string &root, const std::string &relative, Tree &tree)
{
    DIR *dir = opendir((root + relative).c_str());
    // A directory that cannot be opened still has the "dir" entry its caller made, but nothing
    // below it is recorded.
    if (dir == nullptr)
        return;
    while (struct dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = relative + "/" + name;
        struct stat st;
        // lstat describes a link itself, not its target. A dangling link is therefore recorded,
        // and a link to a directory is not descended into.
        if (lstat((root + path).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            tree[path] = "dir";
            walk(root, path, tree);
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            // readlink adds no terminating zero, so the string is built from the returned length.
            // A failed call returns -1 and is recorded as an empty target.
            ssize_t n = readlink((root + path).c_str(), target, sizeof target);
            tree[path] = "link " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
        } else {
            // Reading the contents may move the file's access time. A test that checks access
            // times has to fetch them before it compares trees.
            tree[path] = describe_file(read_file(root + path));
        }
    }
    closedir(dir);
}

Tree tree_of(const std::string &root)
{
    Tree tree;
    walk(root, "", tree);
    return tree;
}

std::string warning(const std::string &path)
{
    // Only the fixed Japanese parts pass through sjis(). The path is inserted as raw bytes,
    // because stored names in these tests may already hold Shift-JIS or control bytes.
    return warning_prefix + crlf(sjis("バイナリデータファイル ") + path + sjis(" の同名ファイルがあります。\n"));
}

std::string open_error(const std::string &path)
{
    return error_prefix + crlf(sjis("バイナリデータファイル ") + path + sjis(" がオープンできません。\n"));
}

// Recognisable binary data of the given length, every byte value included.
std::string data_of(size_t length, unsigned seed = 0)
{
    std::string data(length, '\0');
    // Since 7 is odd, i * 7 runs through all 256 values before it repeats. The i / 251 term keeps
    // blocks from looking alike: byte 0 is 0, but byte 16384 is 65, as 16384 * 7 is a multiple of
    // 256 and 16384 / 251 is 65. A buffer copied twice or in the wrong order therefore shows. The
    // seed shifts every byte, which tells equally long files apart.
    for (size_t i = 0; i < length; i++)
        data[i] = static_cast<char>((i * 7 + i / 251 + seed) & 0xFF);
    return data;
}

// Builds a message with a short text followed by binary data. A time of 0, the default, means that
// no time is stored, so the extracted file keeps its creation time. Tests that need sizes or
// offsets not matching the data set those fields afterwards, together with the matching keep_
// flag.
Message attachment(const std::string &name, const std::string &data, uint32_t time = 0)
{
    Message m;
    m.fields.flags = binary_flag;
    m.fields.binary_name = name;
    m.fields.binary_time = time;
    m.text = "text\r\n";
    m.binary = data;
    return m;
}

// Both times are kept with their nanoseconds, so that a test can tell a stored whole second from a
// file system time.
struct FileTimes {
    struct timespec access, modification;
};

// Gives the times of the entry itself, not those of a link's target. On failure it returns false
// and leaves *times untouched, so callers assert the result before using it.
bool times_of(const std::string &path, FileTimes *times)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return false;
    times->access = st.st_atim;
    times->modification = st.st_mtim;
    return true;
}

// The layout of one run: the message base in base/, the program running in
// run/, binary data files going to run/out unless a test says otherwise.
// Nothing outside run/ may change, and inside run/ only what a test expects.
class Extraction : public ::testing::Test {
protected:
    // base/ and run/ lie side by side below root. One picture of root therefore covers both, and a
    // change to the message base shows just like a stray file.
    void SetUp() override
    {
        ASSERT_EQ(mkdir(base_dir().c_str(), 0755), 0);
        ASSERT_EQ(mkdir(run_dir().c_str(), 0755), 0);
    }

    std::string base_dir() const { return root / "base"; }
    std::string run_dir() const { return root / "run"; }
    std::string base_name() const { return base_dir() + "/M"; }
    std::string in_run(const std::string &name) const { return run_dir() + "/" + name; }

    // Messages are numbered from 1 in the order given, which is what the scripts refer to. A fatal
    // assertion in this helper, as in make_dir and make_file, returns from the helper only; the
    // calling test is marked as failed but goes on.
    void write(const std::vector<Message> &messages) { ASSERT_TRUE(write_base(base_name(), build_base(messages))); }

    // Makes a single level, so a parent such as "out" has to be made before "out/sub".
    void make_dir(const std::string &name) { ASSERT_EQ(mkdir(in_run(name).c_str(), 0755), 0); }

    void make_file(const std::string &name, const std::string &bytes) { ASSERT_TRUE(write_file(in_run(name), bytes)); }

    // Runs quastorn in run/ with -b -n, the words, the script and the base,
    // after taking a picture of the whole tree to compare with afterwards.
    RunResult run(const std::vector<std::string> &words, const std::string &script = "1-",
                  RunOptions options = RunOptions())
    {
        // Whatever exists at this point is the baseline. Directories, taken names and the message
        // base have to be in place before run() is called, or they would count as changes made by
        // the program.
        before = tree_of(root.path);
        std::vector<std::string> args = {"-b", "-n"};
        args.insert(args.end(), words.begin(), words.end());
        args.push_back(script);
        args.push_back(base_name());
        // Replaces any working directory the caller set. Relative -p arguments, and the case
        // without -p, thus resolve inside run/.
        options.cwd = run_dir();
        return run_quastorn(args, options);
    }

    // Checks that the run added exactly these files (path under run/ and
    // contents) and changed nothing else anywhere.
    void expect_added(const std::map<std::string, std::string> &files)
    {
        // Starts from the earlier picture, so old entries must still be there with their old
        // contents. A directory or link that the program created would make the comparison fail,
        // because only files can be added here.
        Tree expected = before;
        for (const auto &file : files)
            expected["/run/" + file.first] = describe_file(file.second);
        EXPECT_EQ(tree_of(root.path), expected);
    }

    // Needs a current picture in before, just as expect_added does.
    void expect_unchanged() { expect_added({}); }

    // Makes out/ with FOO.LZH and FOO.000 up to the given count of suffixes in it.
    void take_names(int suffixes)
    {
        // 1000 suffixes take FOO.000 to FOO.999, every three-digit suffix there is; 999 leave just
        // FOO.999 free. The longest name, "out/FOO.999", needs 12 bytes with its terminating zero.
        make_dir("out");
        make_file("out/FOO.LZH", "old");
        char name[16];
        for (int i = 0; i < suffixes; i++) {
            snprintf(name, sizeof name, "out/FOO.%03d", i);
            make_file(name, "old");
        }
    }

    TempDir root;
    // Set by run(). A test that calls run_quastorn directly has to fill it itself before the
    // program starts.
    Tree before;
};

// Where the file of the stored name FOO.LZH lands for a -p argument.
struct PathCase {
    // Becomes part of the test's name, so it has to be unique within the suite and made of letters
    // and digits, as GoogleTest requires.
    const char *name;
    std::vector<std::string> words;      // the -p option, if any
    std::vector<std::string> make_dirs;  // directories under run/ made beforehand
    std::string path;                    // where the data goes, under run/
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in
// failures. Without it the parameter would appear as a dump of its bytes.
void PrintTo(const PathCase &c, std::ostream *os) { *os << c.name; }


// Extraction already derives from ::testing::Test. WithParamInterface adds only the parameter,
// where TestWithParam would bring in a second Test base.
class ExtractionPath : public Extraction, public ::testing::WithParamInterface<PathCase> {};

TEST_P(ExtractionPath, LandsAtTheBuiltPath)
{
    // The directories are made in list order, parents first.
    for (const std::string &d : GetParam().make_dirs)
        make_dir(d);
    write({attachment("FOO.LZH", data_of(100))});
    RunResult r = run(GetParam().words);
    EXPECT_EQ(r, (RunResult{"", "", 0}));
    expect_added({{GetParam().path, data_of(100)}});
}

// A slash is put between directory and name unless the argument already ends in a separator, and
// backslashes become slashes: "out\sub" gives out/sub/FOO.LZH. After a colon nothing is inserted,
// so "A:" gives a file called "A:FOO.LZH" in the current directory, even when a directory called
// "A:" exists. An empty argument acts like none.
INSTANTIATE_TEST_SUITE_P(
    Directories, ExtractionPath,
    ::testing::Values(PathCase{"Out", {"-p", "out"}, {"out"}, "out/FOO.LZH"},
                      PathCase{"OutWithSlash", {"-p", "out/"}, {"out"}, "out/FOO.LZH"},
                      PathCase{"OutWithBackslash", {"-pout\\"}, {"out"}, "out/FOO.LZH"},
                      PathCase{"NestedWithBackslash", {"-p", "out\\sub"}, {"out", "out/sub"}, "out/sub/FOO.LZH"},
                      PathCase{"Drive", {"-p", "A:"}, {}, "A:FOO.LZH"},
                      PathCase{"DriveDirectory", {"-p", "A:"}, {"A:"}, "A:FOO.LZH"},
                      PathCase{"Empty", {"-p", ""}, {}, "FOO.LZH"},
                      PathCase{"NoOption", {}, {}, "FOO.LZH"}),
    [](const ::testing::TestParamInfo<PathCase> &info) { return info.param.name; });

// Taken names: the entries made beforehand, the stored name, and the name
// that the data goes to.
struct TakenCase {
    const char *name;
    std::string stored;
    std::vector<std::string> files;   // made under run/out with contents "old"
    std::vector<std::string> dirs;    // made under run/out
    // Names the path first tried, not the one finally used. One warning is expected however many
    // suffixes are passed over.
    std::string warned;               // the built path the warning names
    std::string chosen;               // under run/
};

void PrintTo(const TakenCase &c, std::ostream *os) { *os << c.name; }


class ExtractionTaken : public Extraction, public ::testing::WithParamInterface<TakenCase> {};

TEST_P(ExtractionTaken, WarnsAndTakesTheFirstFreeSuffix)
{
    make_dir("out");
    for (const std::string &f : GetParam().files)
        make_file("out/" + f, "old");
    for (const std::string &d : GetParam().dirs)
        make_dir("out/" + d);
    // The stored time lets the test check that it is set on the file that was actually created,
    // under its suffixed name.
    write({attachment(GetParam().stored, data_of(300), 1000000000)});
    RunResult r = run({"-p", "out"});
    EXPECT_EQ(r, (RunResult{"", warning(GetParam().warned), 0}));
    expect_added({{GetParam().chosen, data_of(300)}});
    FileTimes t;
    ASSERT_TRUE(times_of(in_run(GetParam().chosen), &t));
    EXPECT_EQ(t.modification.tv_sec, 1000000000);
}

// The suffix replaces everything from the last dot: A.TAR.GZ becomes A.TAR.000 and .X becomes
// .000. A name without a dot gets it appended, as in README.000. The search takes the lowest free
// number, so FOO.000 is used even if FOO.001 exists. Directories count as taken, both at the plain
// name and at a suffix.
INSTANTIATE_TEST_SUITE_P(
    Names, ExtractionTaken,
    ::testing::Values(TakenCase{"NameAndFirstSuffix", "FOO.LZH", {"FOO.LZH", "FOO.000"}, {}, "out/FOO.LZH",
                                "out/FOO.001"},
                      TakenCase{"NameOnly", "FOO.LZH", {"FOO.LZH"}, {}, "out/FOO.LZH", "out/FOO.000"},
                      TakenCase{"SuffixGapIsUsed", "FOO.LZH", {"FOO.LZH", "FOO.001"}, {}, "out/FOO.LZH",
                                "out/FOO.000"},
                      TakenCase{"NoExtension", "README", {"README"}, {}, "out/README", "out/README.000"},
                      TakenCase{"TwoExtensions", "A.TAR.GZ", {"A.TAR.GZ"}, {}, "out/A.TAR.GZ", "out/A.TAR.000"},
                      TakenCase{"LeadingDotIsAllExtension", ".X", {".X"}, {}, "out/.X", "out/.000"},
                      TakenCase{"DirectoryInTheWay", "FOO.LZH", {}, {"FOO.LZH"}, "out/FOO.LZH", "out/FOO.000"},
                      TakenCase{"DirectoryAsSuffix", "FOO.LZH", {"FOO.LZH"}, {"FOO.000"}, "out/FOO.LZH",
                                "out/FOO.001"}),
    [](const ::testing::TestParamInfo<TakenCase> &info) { return info.param.name; });

// Relies on a temporary directory whose file system distinguishes upper and lower case, as Linux
// file systems normally do.
TEST_F(Extraction, OtherCaseIsNotTaken)
{
    make_dir("out");
    make_file("out/FOO.LZH", "old");
    write({attachment("foo.lzh", data_of(3))});
    RunResult r = run({"-p", "out"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    expect_added({{"out/foo.lzh", data_of(3)}});
}

TEST_F(Extraction, AllThousandSuffixesTaken)
{
    take_names(1000);
    write({attachment("A.BIN", data_of(10)), attachment("FOO.LZH", data_of(10)), attachment("NEXT.BIN", data_of(10))});
    RunResult r = run({"-p", "out"});
    // Once the suffixes run out, the error names the plain path again and not the last suffix
    // tried. The status is 1 although A.BIN was extracted.
    EXPECT_EQ(r, (RunResult{"", warning("out/FOO.LZH") + open_error("out/FOO.LZH"), 1}));
    // The file of the message before stays; no later message is reached.
    expect_added({{"out/A.BIN", data_of(10)}});
}

TEST_F(Extraction, LastSuffixIsStillFree)
{
    take_names(999);
    write({attachment("FOO.LZH", data_of(10))});
    RunResult r = run({"-p", "out"});
    EXPECT_EQ(r.err, warning("out/FOO.LZH"));
    EXPECT_EQ(r.status, 0);
    expect_added({{"out/FOO.999", data_of(10)}});
}

TEST_F(Extraction, DanglingLinkCountsAsTakenAndIsNeverWrittenThrough)
{
    make_dir("out");
    // The targets are relative to out/, so they point at run/target.bin and run/target000.bin,
    // which do not exist. Opening either link for creation would make its target, and the tree
    // comparison would show it. The second link checks that suffixes are tested in the same way as
    // the plain name.
    ASSERT_EQ(symlink("../target.bin", in_run("out/FOO.LZH").c_str()), 0);
    ASSERT_EQ(symlink("../target000.bin", in_run("out/FOO.000").c_str()), 0);
    write({attachment("FOO.LZH", data_of(50), 1000000000)});
    RunResult r = run({"-p", "out"});
    EXPECT_EQ(r.err, warning("out/FOO.LZH"));
    EXPECT_EQ(r.status, 0);
    expect_added({{"out/FOO.001", data_of(50)}});
}

TEST_F(Extraction, LinkToAnExistingFileLeavesItAlone)
{
    make_dir("out");
    make_file("kept.bin", "old contents");
    ASSERT_EQ(symlink("../kept.bin", in_run("out/FOO.LZH").c_str()), 0);
    write({attachment("FOO.LZH", data_of(50), 1000000000)});
    // Comparing contents would not reveal a time set through the link. The stored time 1000000000
    // would replace the target's modification time, so that time is compared down to the
    // nanosecond.
    FileTimes kept_before;
    ASSERT_TRUE(times_of(in_run("kept.bin"), &kept_before));
    RunResult r = run({"-p", "out"});
    EXPECT_EQ(r.err, warning("out/FOO.LZH"));
    EXPECT_EQ(r.status, 0);
    expect_added({{"out/FOO.000", data_of(50)}});
    FileTimes kept_after;
    ASSERT_TRUE(times_of(in_run("kept.bin"), &kept_after));
    EXPECT_EQ(kept_after.modification.tv_sec, kept_before.modification.tv_sec);
    EXPECT_EQ(kept_after.modification.tv_nsec, kept_before.modification.tv_nsec);
}

TEST_F(Extraction, MessagesStoringTheSameNameTakeSuffixesInLoopOrder)
{
    make_dir("out");
    write({attachment("SAME.BIN", data_of(10, 1)), attachment("SAME.BIN", data_of(10, 2)),
           attachment("OTHER.BIN", data_of(10, 3)), attachment("SAME.BIN", data_of(10, 4))});
    // Message 4 runs first and gets the plain name. Messages 1 and 2 then find it taken and go to
    // .000 and .001, with one warning each; message 3 has a name of its own. The seeds 1 to 4 show
    // which message's data ended up in which file.
    RunResult r = run({"-p", "out"}, "4,1-3");
    EXPECT_EQ(r, (RunResult{"", warning("out/SAME.BIN") + warning("out/SAME.BIN"), 0}));
    expect_added({{"out/SAME.BIN", data_of(10, 4)},
                  {"out/SAME.000", data_of(10, 1)},
                  {"out/SAME.001", data_of(10, 2)},
                  {"out/OTHER.BIN", data_of(10, 3)}});
}

// Stored names that reach for other directories, and odd bytes: each file
// lands inside the target directory, or the open error ends the run.
struct NameCase {
    // An empty warned field means that the run is expected to print nothing on standard error.
    const char *name;
    std::string stored;
    std::string chosen;   // under run/out
    std::string warned;   // the built path of the warning, if any
};

void PrintTo(const NameCase &c, std::ostream *os) { *os << c.name; }


class ExtractionStoredName : public Extraction, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ExtractionStoredName, StaysInsideTheTargetDirectory)
{
    make_dir("out");
    write({attachment(GetParam().stored, data_of(20))});
    RunResult r = run({"-p", "out"});
    EXPECT_EQ(r, (RunResult{"", GetParam().warned.empty() ? "" : warning(GetParam().warned), 0}));
    expect_added({{"out/" + GetParam().chosen, data_of(20)}});
}

// Slash, backslash and colon all separate, and only the part after the last one is used. A
// Shift-JIS pair is stepped over as a unit: in 95 5C the second byte has the value of a backslash
// but separates nothing, while after 81 81 a backslash does. Slash and colon are no valid second
// bytes, so they separate even after 81. An empty name, "." and ".." build paths to existing
// directories and count as taken; the suffix follows the whole name, so ".." gives "...000".
INSTANTIATE_TEST_SUITE_P(
    Names, ExtractionStoredName,
    ::testing::Values(NameCase{"BackslashParent", "..\\X.BIN", "X.BIN", ""},
                      NameCase{"Drive", "A:X.BIN", "X.BIN", ""},
                      NameCase{"DriveAndRoot", "C:\\TMP\\X.BIN", "X.BIN", ""},
                      NameCase{"Absolute", "/X.BIN", "X.BIN", ""},
                      NameCase{"SlashParents", "../../X.BIN", "X.BIN", ""},
                      NameCase{"MixedSeparators", "a:b/c\\X.BIN", "X.BIN", ""},
                      NameCase{"ControlBytes", "\x01X\nY\x7F\x1B.B", "\x01X\nY\x7F\x1B.B", ""},
                      NameCase{"ShiftJisSecondByteBackslash", "\x95\x5C.TXT", "\x95\x5C.TXT", ""},
                      NameCase{"ShiftJisAfterSeparator", "..\\\x95\x5C\x95\x5C.TXT", "\x95\x5C\x95\x5C.TXT", ""},
                      NameCase{"ShiftJisPairBeforeSeparator", "\x81\x81\\X.BIN", "X.BIN", ""},
                      NameCase{"SlashAfterLeadByteSeparates", "\x81/X.BIN", "X.BIN", ""},
                      NameCase{"ColonAfterLeadByteSeparates", "\x81:X.BIN", "X.BIN", ""},
                      NameCase{"LoneLeadByteAtTheEnd", "X.B\x81", "X.B\x81", ""},
                      NameCase{"FullThirteenBytes", "ABCDEFGHI.LZH", "ABCDEFGHI.LZH", ""},
                      NameCase{"Empty", "", ".000", "out/"},
                      NameCase{"TrailingSeparator", "DIR\\", ".000", "out/"},
                      NameCase{"Dot", ".", "..000", "out/."},
                      NameCase{"DotDot", "..", "...000", "out/.."},
                      NameCase{"BackslashDotDot", "A\\..", "...000", "out/.."}),
    [](const ::testing::TestParamInfo<NameCase> &info) { return info.param.name; });

// A stored name whose last component is empty names the current directory
// when there is no -p (or an empty one), as "./" does with -p .: the name is
// taken, and the data goes to .000; later attachments follow as usual.
struct EmptyComponentCase {
    // Each stored name here ends in a separator or is empty, so nothing is left as the file name.
    const char *name;
    std::string stored;
    std::vector<std::string> words;  // the -p option, if any
};

void PrintTo(const EmptyComponentCase &c, std::ostream *os) { *os << c.name; }

class ExtractionEmptyComponent : public Extraction, public ::testing::WithParamInterface<EmptyComponentCase> {};

TEST_P(ExtractionEmptyComponent, IsTheCurrentDirectory)
{
    // The same name is stored twice to show that the suffix moves on from .000 to .001. NEXT.BIN
    // shows that the run continues normally afterwards.
    write({attachment(GetParam().stored, data_of(20)), attachment(GetParam().stored, data_of(30, 1)),
           attachment("NEXT.BIN", data_of(40, 2))});
    RunResult r = run(GetParam().words);
    EXPECT_EQ(r.out, "");
    // The built path is empty in these cases, so the warning has nothing between its two fixed
    // parts.
    EXPECT_EQ(r.err, warning("") + warning(""));
    EXPECT_EQ(r.status, 0);
    expect_added({{".000", data_of(20)}, {".001", data_of(30, 1)}, {"NEXT.BIN", data_of(40, 2)}});
}

INSTANTIATE_TEST_SUITE_P(Names, ExtractionEmptyComponent,
                         ::testing::Values(EmptyComponentCase{"Empty", "", {}},
                                           EmptyComponentCase{"TrailingBackslash", "DIR\\", {}},
                                           EmptyComponentCase{"TrailingSlash", "x/", {}},
                                           EmptyComponentCase{"DriveAlone", "A:", {}},
                                           EmptyComponentCase{"EmptyDirectoryOption", "", {"-p", ""}}),
                         [](const ::testing::TestParamInfo<EmptyComponentCase> &info) { return info.param.name; });

// Only the last ".." of the stored name remains. It names an existing directory and so counts as
// taken, and ".000" is appended. The result "...000" is an ordinary file name inside run/, not a
// path to the parent.
TEST_F(Extraction, DotDotWithoutDirectoryStaysInTheCurrentDirectory)
{
    write({attachment("..\\..", data_of(20))});
    RunResult r = run({});
    EXPECT_EQ(r.err, warning(".."));
    EXPECT_EQ(r.status, 0);
    expect_added({{"...000", data_of(20)}});
}

// The copy: sizes around the 16,384-byte buffer, and the data right after the text.
class ExtractionSize : public Extraction, public ::testing::WithParamInterface<size_t> {};

TEST_P(ExtractionSize, CopiesEveryByte)
{
    make_dir("out");
    Message m = attachment("D.BIN", data_of(GetParam()), 1000000000);
    // A text of 777 patterned bytes precedes the data. Data read from a wrong offset would begin
    // with text bytes or with a later part of the pattern. E.BIN checks that the next attachment
    // is still found after a large one.
    m.text = data_of(777, 9);
    write({m, attachment("E.BIN", data_of(5, 5))});
    RunResult r = run({"-p", "out"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    expect_added({{"out/D.BIN", data_of(GetParam())}, {"out/E.BIN", data_of(5, 5)}});
    FileTimes t;
    ASSERT_TRUE(times_of(in_run("out/D.BIN"), &t));
    EXPECT_EQ(t.modification.tv_sec, 1000000000);
}

// 0 and 1 are the smallest cases, and 16383 to 16385 lie on both sides of one full buffer. 32768
// is exactly two buffers with no remainder, and 40000 is two buffers and a last piece of 7232
// bytes.
INSTANTIATE_TEST_SUITE_P(Sizes, ExtractionSize, ::testing::Values(0, 1, 16383, 16384, 16385, 32768, 40000));

// Times: access and modification time are the stored instant exactly, in any time zone.
struct TimeCase {
    const char *name;
    uint32_t stored;
    std::string tz;   // "" = unset
};

void PrintTo(const TimeCase &c, std::ostream *os) { *os << c.name; }


class ExtractionTime : public Extraction, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(ExtractionTime, SetsBothTimesExactly)
{
    make_dir("out");
    // Z.BIN has no data, which shows that the times are set even when nothing was copied.
    write({attachment("T.BIN", data_of(64), GetParam().stored), attachment("Z.BIN", "", GetParam().stored)});
    RunOptions options;
    // A bare "TZ" stands for removing the variable, so these cases do not depend on the time zone
    // of the machine running the tests.
    options.env = {GetParam().tz.empty() ? "TZ" : "TZ=" + GetParam().tz};
    RunResult r = run({"-p", "out"}, "1-", options);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // The times first: reading the files may move their access time.
    FileTimes times[2];
    ASSERT_TRUE(times_of(in_run("out/T.BIN"), &times[0]));
    ASSERT_TRUE(times_of(in_run("out/Z.BIN"), &times[1]));
    expect_added({{"out/T.BIN", data_of(64)}, {"out/Z.BIN", ""}});
    const char *names[2] = {"out/T.BIN", "out/Z.BIN"};
    for (int i = 0; i < 2; i++) {
        const FileTimes &t = times[i];
        const char *name = names[i];
        // The stored value is unsigned, so 4294967295 has to come out as a large positive time and
        // not as -1. The nanoseconds must be 0, because a time left over from creation would
        // hardly ever have none.
        EXPECT_EQ(t.modification.tv_sec, static_cast<time_t>(GetParam().stored)) << name;
        EXPECT_EQ(t.modification.tv_nsec, 0) << name;
        EXPECT_EQ(t.access.tv_sec, static_cast<time_t>(GetParam().stored)) << name;
        EXPECT_EQ(t.access.tv_nsec, 0) << name;
    }
}

// If a local offset were applied, the Tokyo cases would be off by 9 hours, or 32400 seconds, and
// the New York case, which falls in daylight saving time, by 4. JST-9 is the POSIX form for nine
// hours ahead of UTC and needs no time zone database. The last two values are the limits of signed
// and unsigned 32-bit numbers.
INSTANTIATE_TEST_SUITE_P(Instants, ExtractionTime,
                         ::testing::Values(TimeCase{"OneSecondUnset", 1, ""},
                                           TimeCase{"Y2kUnset", 946684800, ""},
                                           TimeCase{"Y2kTokyo", 946684800, "Asia/Tokyo"},
                                           TimeCase{"Y2kPosixJst", 946684800, "JST-9"},
                                           TimeCase{"Y2kNewYorkDst", 962409600, "America/New_York"},
                                           TimeCase{"Max31BitTokyo", 2147483647u, "Asia/Tokyo"},
                                           TimeCase{"MaxUnsignedTokyo", 4294967295u, "Asia/Tokyo"}),
                         [](const ::testing::TestParamInfo<TimeCase> &info) { return info.param.name; });

// Whether the file's modification time is the moment of the run (the file
// system's own), not a stored one.
void expect_time_of_creation(const std::string &path, time_t started, time_t ended)
{
    FileTimes t;
    ASSERT_TRUE(times_of(path, &t));
    // One second of slack on each side, since the clock behind file times can lag slightly behind
    // time().
    EXPECT_GE(t.modification.tv_sec, started - 1);
    EXPECT_LE(t.modification.tv_sec, ended + 1);
}

TEST_F(Extraction, StoredTimeZeroLeavesTheCreationTime)
{
    make_dir("out");
    write({attachment("T.BIN", data_of(64), 0), attachment("Z.BIN", "", 0)});
    // The moments just before and after the run bound the creation time. A stored 0 that was
    // applied as a time would give 1970, far outside these bounds.
    time_t started = time(nullptr);
    RunResult r = run({"-p", "out"});
    time_t ended = time(nullptr);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    expect_added({{"out/T.BIN", data_of(64)}, {"out/Z.BIN", ""}});
    expect_time_of_creation(in_run("out/T.BIN"), started, ended);
    expect_time_of_creation(in_run("out/Z.BIN"), started, ended);
}

TEST_F(Extraction, DataCutShortByTheBbsEndKeepsWholeChunksAndNoTime)
{
    make_dir("out");
    Message m = attachment("CUT.BIN", data_of(32768 + 100), 1000000000);
    // The header promises 40000 bytes but only 32868 are there. Two chunks of 16384 are read in
    // full; the third needs 7232 bytes and finds 100, so it is dropped and the file ends at 32768.
    // Such a copy counts as incomplete and its stored time is not applied, yet there is no message
    // and the status is 0. keep_binary_size preserves the false size.
    m.fields.binary_size = 40000;
    m.keep_binary_size = true;
    write({m});
    time_t started = time(nullptr);
    RunResult r = run({"-p", "out"});
    time_t ended = time(nullptr);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    expect_added({{"out/CUT.BIN", data_of(32768)}});
    expect_time_of_creation(in_run("out/CUT.BIN"), started, ended);
}

TEST_F(Extraction, DataEndingOneByteShortDropsTheWholeLastChunk)
{
    make_dir("out");
    Message m = attachment("CUT.BIN", data_of(16384), 1000000000);
    // One full chunk is present and the second, of a single byte, finds nothing. The first chunk
    // stays, but the missing byte is enough to leave the stored time unset.
    m.fields.binary_size = 16385;
    m.keep_binary_size = true;
    write({m});
    RunResult r = run({"-p", "out"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    expect_added({{"out/CUT.BIN", data_of(16384)}});
    FileTimes t;
    ASSERT_TRUE(times_of(in_run("out/CUT.BIN"), &t));
    EXPECT_NE(t.modification.tv_sec, 1000000000);
}

// The data offset is text_offset + text_length in full: past 4 GiB it lies
// beyond the end of the BBS file and never wraps around to its start.
TEST_F(Extraction, DataOffsetPastFourGibDoesNotWrap)
{
    make_dir("out");
    Message m = attachment("FAR.BIN", data_of(64), 1000000000);
    // 0xFFFFFFF0 + 0x20 is 0x100000010. Cut to 32 bits it would be 0x10, an offset inside this
    // small file, and 8 wrong bytes would be extracted. With the full sum nothing can be read, so
    // an empty file without the stored time is expected.
    m.fields.text_offset = 0xFFFFFFF0u;
    m.fields.text_length = 0x20;
    m.fields.binary_size = 8;
    m.keep_offset = m.keep_text_length = m.keep_binary_size = true;
    write({m});
    time_t started = time(nullptr);
    RunResult r = run({"-p", "out"});
    time_t ended = time(nullptr);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    expect_added({{"out/FAR.BIN", ""}});
    expect_time_of_creation(in_run("out/FAR.BIN"), started, ended);
}

TEST_F(Extraction, DataOffsetAtTheBbsEndWithSizeZeroIsComplete)
{
    make_dir("out");
    // With size 0 there is nothing to miss, so the copy is complete and gets its stored time. This
    // separates an empty attachment from one that was cut short, which also leaves an empty file
    // in the case above.
    Message m = attachment("END.BIN", "", 1000000000);
    write({m});
    RunResult r = run({"-p", "out"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    expect_added({{"out/END.BIN", ""}});
    FileTimes t;
    ASSERT_TRUE(times_of(in_run("out/END.BIN"), &t));
    EXPECT_EQ(t.modification.tv_sec, 1000000000);
}

TEST_F(Extraction, MessageWithoutTheBinaryFlagGivesNoFile)
{
    make_dir("out");
    Message m = attachment("NO.BIN", data_of(10));
    // Name and data stay in the message, so the flag alone decides. YES.BIN shows that the message
    // is skipped without ending the run.
    m.fields.flags = 0;
    write({m, attachment("YES.BIN", data_of(10))});
    RunResult r = run({"-p", "out"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    expect_added({{"out/YES.BIN", data_of(10)}});
}

TEST_F(Extraction, WithoutOptionBNoFileIsWritten)
{
    make_dir("out");
    write({attachment("FOO.LZH", data_of(10))});
    // run() would add -b, so the program is called directly and the picture is taken by hand.
    before = tree_of(root.path);
    RunOptions options;
    options.cwd = run_dir();
    RunResult r = run_quastorn({"-n", "-p", "out", "1", base_name()}, options);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    expect_unchanged();
}

TEST_F(Extraction, MissingBbsFileIsReportedBeforeAnyNameIsLookedAt)
{
    make_dir("out");
    // FOO.LZH is taken on purpose. If the name were looked at first, a warning would come before
    // the error, and the exact comparison would fail.
    make_file("out/FOO.LZH", "old");
    write({attachment("FOO.LZH", data_of(10))});
    // The file is removed before run() takes its picture, so its absence does not count as a
    // change.
    ASSERT_EQ(remove((base_name() + ".BBS").c_str()), 0);
    RunResult r = run({"-p", "out"});
    EXPECT_EQ(r, (RunResult{"",
                            error_prefix + crlf(sjis("BBSファイル ") + base_name() + ".BBS" + sjis(" がオープンできません。\n")),
                            1}));
    expect_unchanged();
}

TEST_F(Extraction, MissingBbsFileComesBeforeAMissingDirectory)
{
    write({attachment("FOO.LZH", data_of(10))});
    ASSERT_EQ(remove((base_name() + ".BBS").c_str()), 0);
    // The directory is missing too, and its open error would name nodir/FOO.LZH. Only the error
    // for the BBS file may appear.
    RunResult r = run({"-p", "nodir"});
    EXPECT_EQ(r.err, error_prefix + crlf(sjis("BBSファイル ") + base_name() + ".BBS" + sjis(" がオープンできません。\n")));
    EXPECT_EQ(r.status, 1);
    expect_unchanged();
}

// Target directories that cannot take the file end the run with the open
// error; files of earlier messages stay.
struct BadDirectoryCase {
    const char *name;
    // Given as typed, while path shows the form after backslashes are turned into slashes and a
    // separator is added where needed.
    std::string dir;    // the -p argument
    std::string path;   // the path the error names
};

void PrintTo(const BadDirectoryCase &c, std::ostream *os) { *os << c.name; }


class ExtractionBadDirectory : public Extraction, public ::testing::WithParamInterface<BadDirectoryCase> {};

TEST_P(ExtractionBadDirectory, OpenErrorAndStatusOne)
{
    // Made for every case, though only two use it. expect_unchanged then also checks that the file
    // used as a directory keeps its contents.
    make_file("plain", "a regular file");
    write({attachment("FOO.LZH", data_of(10))});
    RunResult r = run({"-p", GetParam().dir});
    // A path that cannot be reached does not count as taken, so there is no warning and no suffix
    // is tried. Missing directories are not created either.
    EXPECT_EQ(r, (RunResult{"", open_error(GetParam().path), 1}));
    expect_unchanged();
}

INSTANTIATE_TEST_SUITE_P(Directories, ExtractionBadDirectory,
                         ::testing::Values(BadDirectoryCase{"Missing", "nodir", "nodir/FOO.LZH"},
                                           BadDirectoryCase{"MissingWithSlash", "no/dir/", "no/dir/FOO.LZH"},
                                           BadDirectoryCase{"RegularFile", "plain", "plain/FOO.LZH"},
                                           BadDirectoryCase{"BelowARegularFile", "plain\\sub", "plain/sub/FOO.LZH"}),
                         [](const ::testing::TestParamInfo<BadDirectoryCase> &info) { return info.param.name; });

TEST_F(Extraction, ReadOnlyDirectory)
{
    make_dir("out");
    // Mode 0555 withholds writing but keeps reading and searching, so tree_of can still list the
    // directory.
    ASSERT_EQ(chmod(in_run("out").c_str(), 0555), 0);
    // Root (or any process allowed to override file permissions) writes into
    // a read-only directory anyway, so the case shows nothing there.
    int probe = open(in_run("out/probe").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    // Success means that permissions do not bind this process. The probe is removed again before
    // the test is skipped.
    if (probe >= 0) {
        close(probe);
        unlink(in_run("out/probe").c_str());
        GTEST_SKIP() << "permissions are not enforced for this user (root); the read-only case cannot fail here";
    }
    write({attachment("FOO.LZH", data_of(10))});
    RunResult r = run({"-p", "out"});
    EXPECT_EQ(r.err, open_error("out/FOO.LZH"));
    EXPECT_EQ(r.status, 1);
    expect_unchanged();
}

// The sysfs root refuses new files even to root, so this case runs for every user.
TEST_F(Extraction, DirectoryRefusingEveryoneIsAnOpenError)
{
    const long sysfs_magic = 0x62656572;
    struct statfs fs;
    // Some containers put another file system at /sys, where creation might succeed or fail for
    // other reasons. The cast is needed because the type of f_type differs between architectures.
    if (statfs("/sys", &fs) != 0 || static_cast<long>(fs.f_type) != sysfs_magic)
        GTEST_SKIP() << "/sys is no sysfs here";
    write({attachment("FOO.LZH", data_of(10))});
    RunResult r = run({"-p", "/sys"});
    EXPECT_EQ(r.err, open_error("/sys/FOO.LZH"));
    EXPECT_EQ(r.status, 1);
    expect_unchanged();
    struct stat st;
    // /sys lies outside the temporary tree, so expect_unchanged cannot see a file created there
    // and it is checked separately.
    EXPECT_NE(lstat("/sys/FOO.LZH", &st), 0);
}

// An entry already at the name counts as taken even where no file may be
// created: the warning names it and the error the first suffix.
TEST_F(Extraction, NameTakenInADirectoryRefusingEveryoneWarnsThenFailsOnTheSuffix)
{
    const long sysfs_magic = 0x62656572;
    struct statfs fs;
    if (statfs("/sys", &fs) != 0 || static_cast<long>(fs.f_type) != sysfs_magic)
        GTEST_SKIP() << "/sys is no sysfs here";
    struct stat st;
    // The test needs an entry that exists already, since it cannot make one in this directory
    // itself.
    if (lstat("/sys/kernel", &st) != 0)
        GTEST_SKIP() << "/sys/kernel is missing";
    write({attachment("kernel", data_of(10))});
    RunResult r = run({"-p", "/sys"});
    // A refused creation is not treated as a taken name: the search stops at .000 and does not go
    // on to .999.
    EXPECT_EQ(r.err, warning("/sys/kernel") + open_error("/sys/kernel.000"));
    EXPECT_EQ(r.status, 1);
    expect_unchanged();
    EXPECT_NE(lstat("/sys/kernel.000", &st), 0);
}

TEST_F(Extraction, ClosedStandardOutputStillExtractsEverything)
{
    make_dir("out");
    std::vector<Message> messages;
    for (int i = 0; i < 20; i++) {
        // 20000 bytes are one full buffer and a piece of 3616. Using the index as the seed makes
        // each file's data different, so mixed-up attachments would show.
        Message m = attachment("F" + std::to_string(i) + ".BIN", data_of(20000, static_cast<unsigned>(i)), 1000000000);
        m.fields.title = "title";
        // Twenty texts of 30000 bytes make 600000 bytes of possible output, far more than a pipe
        // holds by default on Linux.
        m.text = data_of(30000, 99);
        messages.push_back(m);
    }
    write(messages);
    before = tree_of(root.path);
    RunOptions options;
    options.cwd = run_dir();
    options.stdout_to_closed_pipe = true;
    // -n is left out, unlike in run(), whose other tests expect no output. Writing to a pipe that
    // nobody reads raises SIGPIPE, which ends a process by default; the run must survive this,
    // extract all the files and return 0.
    RunResult r = run_quastorn({"-b", "-p", "out", "1-", base_name()}, options);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    std::map<std::string, std::string> files;
    for (int i = 0; i < 20; i++)
        files["out/F" + std::to_string(i) + ".BIN"] = data_of(20000, static_cast<unsigned>(i));
    expect_added(files);
}

}  // namespace
