// The option scanner with the program's option string: letters, arguments,
// messages, and the reordering of the word list.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "test_support.h"

namespace {

const char option_string[] = "f:tnbp:dDI:B:c";

// Word 0 differs from the program's fixed name: the messages must name the program by it.
const char word0[] = "QS.EXE";

// Owns the texts of a word list and the null-terminated array that the scanner reorders.
struct WordList {
    // The pointers in words lead into these strings, so the strings must not be changed or moved
    // once the constructor is done. A copy of the whole list would still point into the original.
    std::vector<std::string> texts;
    std::vector<char *> words;

    explicit WordList(const std::vector<std::string> &args) : texts(args)
    {
        // Inserted before any pointer is taken, because an insertion moves the strings behind it.
        texts.insert(texts.begin(), word0);
        for (std::string &text : texts)
            words.push_back(&text[0]);
        // The scanner is given no word count, so this null is the only thing that tells it, and
        // order(), where the list ends.
        words.push_back(nullptr);
    }

    // The words behind word 0 in their current order.
    std::vector<std::string> order() const
    {
        // Reads the pointers and not texts, which keep the order in which they were given.
        std::vector<std::string> result;
        for (size_t i = 1; words[i] != nullptr; i++)
            result.push_back(words[i]);
        return result;
    }
};

// What one whole scan gave: one step per result before the end marker, written
// as the letter, "letter=argument" for a letter that takes one, or "?".
struct ScanResult {
    std::vector<std::string> steps;
    std::vector<std::string> order;
    int index;
    std::string err;
};

bool takes_argument(int letter)
{
    // strchr also finds the NUL that ends its string, so without the first test a zero letter
    // would count as one that takes an argument.
    return letter != '\0' && strchr("fpIB", letter) != nullptr;
}

// Calls the scanner until the end marker, going on after "?" as a later call would.
ScanResult scan(const std::vector<std::string> &args)
{
    // The scanner keeps its position in globals such as option_index, so a scan left over from an
    // earlier test would otherwise carry on here.
    reset_program_state();
    WordList list(args);
    ScanResult result;
    testing::internal::CaptureStderr();
    // The limit makes a scanner that never reports the end fail the comparison instead of hanging
    // the test. The random lists need at most 8 * 4 = 32 calls before the end.
    for (int calls = 0; calls < 100; calls++) {
        int letter = next_option(list.words.data(), option_string);
        if (letter == -1)
            break;
        std::string step(1, static_cast<char>(letter));
        if (letter != '?' && takes_argument(letter))
            step += "=" + std::string(option_argument);
        result.steps.push_back(step);
    }
    result.err = testing::internal::GetCapturedStderr();
    // Copied into strings of their own, because the word list is destroyed on return.
    result.order = list.order();
    result.index = option_index;
    return result;
}

std::string unrecognized(char letter)
{
    // Starting from a std::string makes every + an append, and the letter goes in as one raw byte,
    // even 0xFE.
    return crlf(std::string(word0) + ": unrecognized option '-" + letter + "'\n");
}

std::string missing_argument(char letter)
{
    return crlf(std::string(word0) + ": option '-" + letter + "' requires an argument\n");
}

struct ScanCase {
    std::vector<std::string> args;
    std::vector<std::string> steps;
    std::vector<std::string> order;  // the words behind word 0 after the end
    // The number of words moved to the front, plus one for word 0, so it is where the positional
    // words begin: 3 for -f LIST.TXT and 1 when there are no options.
    int index;                       // option_index after the end
    std::string err;
};

void PrintTo(const ScanCase &c, std::ostream *os)
{
    *os << testing::PrintToString(c.args);
}

class OptionScanner : public testing::TestWithParam<ScanCase> {};

TEST_P(OptionScanner, LettersArgumentsAndWordOrder)
{
    const ScanCase &c = GetParam();
    ScanResult r = scan(c.args);
    EXPECT_EQ(r.steps, c.steps);
    EXPECT_EQ(r.order, c.order);
    EXPECT_EQ(r.index, c.index);
    EXPECT_EQ(r.err, c.err);
}

// Options move to the front in their given order, each with its argument. For 1-5 -f LIST MAIN -t
// the front becomes -f LIST -t, so the index is 4 and 1-5 MAIN follow. The end marker -- moves
// too, but what stood behind it stays unscanned: -3 is then no option. A lone hyphen and an empty
// word are positional. Inside a group a hyphen is an unknown letter, and so is the colon, although
// the option string contains it.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionScanner,
    testing::Values(
        ScanCase{{}, {}, {}, 1, ""},
        ScanCase{{"1-5", "MAIN"}, {}, {"1-5", "MAIN"}, 1, ""},
        ScanCase{{"-tn"}, {"t", "n"}, {"-tn"}, 2, ""},
        ScanCase{{"-tnbdDc"}, {"t", "n", "b", "d", "D", "c"}, {"-tnbdDc"}, 2, ""},
        ScanCase{{"-t", "-n", "-c"}, {"t", "n", "c"}, {"-t", "-n", "-c"}, 4, ""},
        ScanCase{{"-fLIST.TXT"}, {"f=LIST.TXT"}, {"-fLIST.TXT"}, 2, ""},
        ScanCase{{"-f", "LIST.TXT"}, {"f=LIST.TXT"}, {"-f", "LIST.TXT"}, 3, ""},
        ScanCase{{"-tfLIST.TXT"}, {"t", "f=LIST.TXT"}, {"-tfLIST.TXT"}, 2, ""},
        ScanCase{{"-tf", "LIST.TXT"}, {"t", "f=LIST.TXT"}, {"-tf", "LIST.TXT"}, 3, ""},
        ScanCase{{"-ft"}, {"f=t"}, {"-ft"}, 2, ""},
        ScanCase{{"-f", "-t"}, {"f=-t"}, {"-f", "-t"}, 3, ""},
        ScanCase{{"-f", "--"}, {"f=--"}, {"-f", "--"}, 3, ""},
        ScanCase{{"-bpOUT", "-I", "X.IDX", "-BY.BBS"}, {"b", "p=OUT", "I=X.IDX", "B=Y.BBS"},
                 {"-bpOUT", "-I", "X.IDX", "-BY.BBS"}, 5, ""},
        ScanCase{{"-f"}, {"?"}, {"-f"}, 2, missing_argument('f')},
        ScanCase{{"-tp"}, {"t", "?"}, {"-tp"}, 2, missing_argument('p')},
        ScanCase{{"MAIN", "-f"}, {"?"}, {"-f", "MAIN"}, 2, missing_argument('f')},
        ScanCase{{"1-5", "MAIN", "-t"}, {"t"}, {"-t", "1-5", "MAIN"}, 2, ""},
        ScanCase{{"1-5", "-I", "X.IDX", "MAIN"}, {"I=X.IDX"}, {"-I", "X.IDX", "1-5", "MAIN"}, 3, ""},
        ScanCase{{"1-5", "-f", "LIST", "MAIN", "-t"}, {"f=LIST", "t"},
                 {"-f", "LIST", "-t", "1-5", "MAIN"}, 4, ""},
        ScanCase{{"X", "-I", "-t", "Y"}, {"I=-t"}, {"-I", "-t", "X", "Y"}, 3, ""},
        ScanCase{{"A", "-tpOUT", "B"}, {"t", "p=OUT"}, {"-tpOUT", "A", "B"}, 2, ""},
        // A group moved in front of positional words, ending in a letter that takes
        // the next word: the argument is the word that followed the group as given,
        // not the positional word now standing behind it.
        ScanCase{{"A", "-tp", "OUT", "B"}, {"t", "p=OUT"}, {"-tp", "OUT", "A", "B"}, 3, ""},
        ScanCase{{"A", "-tnf", "-", "B"}, {"t", "n", "f=-"}, {"-tnf", "-", "A", "B"}, 3, ""},
        ScanCase{{"A", "B", "-xp", "OUT"}, {"?", "p=OUT"}, {"-xp", "OUT", "A", "B"}, 3, unrecognized('x')},
        ScanCase{{"1-5", "--", "-3", "MAIN"}, {}, {"--", "1-5", "-3", "MAIN"}, 2, ""},
        ScanCase{{"--", "-t"}, {}, {"--", "-t"}, 2, ""},
        ScanCase{{"-t", "--", "-n"}, {"t"}, {"-t", "--", "-n"}, 3, ""},
        ScanCase{{"--"}, {}, {"--"}, 2, ""},
        ScanCase{{"-", "MAIN"}, {}, {"-", "MAIN"}, 1, ""},
        ScanCase{{"-", "-t"}, {"t"}, {"-t", "-"}, 2, ""},
        ScanCase{{"", "-t"}, {"t"}, {"-t", ""}, 2, ""},
        ScanCase{{"-x"}, {"?"}, {"-x"}, 2, unrecognized('x')},
        ScanCase{{"-?"}, {"?"}, {"-?"}, 2, unrecognized('?')},
        ScanCase{{"-:"}, {"?"}, {"-:"}, 2, unrecognized(':')},
        ScanCase{{"-t-"}, {"t", "?"}, {"-t-"}, 2, unrecognized('-')},
        ScanCase{{"-txn"}, {"t", "?", "n"}, {"-txn"}, 2, unrecognized('x')},
        ScanCase{{"MAIN", "-x", "-T"}, {"?", "?"}, {"-x", "-T", "MAIN"}, 3,
                 unrecognized('x') + unrecognized('T')},
        ScanCase{{"-\xfe"}, {"?"}, {"-\xfe"}, 2, unrecognized('\xfe')}));

TEST(OptionScanner, NegativeIndexStartsANewScan)
{
    reset_program_state();
    WordList first({"-fONE", "MAIN"});
    ASSERT_EQ(next_option(first.words.data(), option_string), 'f');
    ASSERT_EQ(next_option(first.words.data(), option_string), -1);
    // Reaching the end does not clear the argument, which still points into the first list.
    EXPECT_STREQ(option_argument, "ONE");

    // A negative index is the request for a fresh start; without it the scanner could not know
    // that the next call brings another list.
    option_index = -1;
    WordList second({"MAIN", "-t"});
    EXPECT_EQ(next_option(second.words.data(), option_string), 't');
    // A new scan clears the argument left by the old one, so ONE does not show through for a
    // letter that takes none.
    EXPECT_EQ(option_argument, nullptr);
    EXPECT_EQ(next_option(second.words.data(), option_string), -1);
    EXPECT_EQ(option_index, 2);
}

TEST(OptionScanner, CallAfterTheEndStartsANewScan)
{
    reset_program_state();
    WordList list({"X", "-t"});
    ASSERT_EQ(next_option(list.words.data(), option_string), 't');
    // This end marker finishes the scan, and that alone arms the restart: option_index is not
    // touched before the next call.
    ASSERT_EQ(next_option(list.words.data(), option_string), -1);
    EXPECT_EQ(option_index, 2);
    // The list now reads -t X; a new scan begins at word 1 again.
    EXPECT_EQ(next_option(list.words.data(), option_string), 't');
    EXPECT_EQ(next_option(list.words.data(), option_string), -1);
    EXPECT_EQ(option_index, 2);
}

TEST(OptionScanner, ArgumentKeepsItsValueAcrossLettersWithout)
{
    reset_program_state();
    WordList list({"-fLIST", "-t"});
    ASSERT_EQ(next_option(list.words.data(), option_string), 'f');
    ASSERT_EQ(next_option(list.words.data(), option_string), 't');
    // Only a letter with an argument sets the pointer, so callers must read it right after such a
    // letter and not use it to tell whether the current one has any.
    EXPECT_STREQ(option_argument, "LIST");
    // The argument points into the word itself; nothing is copied.
    EXPECT_EQ(option_argument, list.words[1] + 2);
}

// Random word lists of options and positional words in random order, built so
// that the expected result is known while they are made.
struct RandomList {
    std::vector<std::string> args;
    std::vector<std::string> steps;
    std::vector<std::string> order;
    int index = 0;
    std::string err;
};

RandomList random_list(std::mt19937 &random)
{
    // The letter x is not in the option string and stands for an unknown option inside otherwise
    // valid groups.
    static const char *const flags[] = {"t", "n", "b", "d", "D", "c", "x"};
    static const char *const with_argument[] = {"f", "p", "I", "B"};
    // The lone hyphen and the empty word look unusual but are positional, so they must not be
    // taken for options.
    static const char *const positionals[] = {"1-5", "MAIN", "-", "A:\\X", "7", "", "1-3,9"};
    // An argument in its own word is taken whatever it looks like, even as an option, an end
    // marker or nothing at all.
    static const char *const arguments[] = {"LIST.TXT", "-t", "--", "-", "1-5", "OUT", ""};
    // The table is taken by reference to keep its array type; as a plain pointer it would lose its
    // size, and sizeof would give a wrong count.
    auto pick = [&random](auto &table) {
        size_t size = sizeof table / sizeof table[0];
        return std::string(table[std::uniform_int_distribution<size_t>(0, size - 1)(random)]);
    };
    auto chance = [&random](int percent) { return std::uniform_int_distribution<int>(1, 100)(random) <= percent; };

    RandomList list;
    // The words are sorted into groups as they are made: given keeps the input order up to the end
    // marker, front holds options with their arguments, passed holds positional words, and tail
    // holds what comes after the marker.
    std::vector<std::string> given;
    std::vector<std::string> front;
    std::vector<std::string> passed;
    std::vector<std::string> tail;
    bool ended = false;
    // Adds a group of flag letters to the steps and returns them as word text.
    auto flag_group = [&](int least) {
        // At least one letter is asked for when the word has nothing else, because a hyphen alone
        // would be positional. The steps are added here, before the caller adds the letter with an
        // argument, which matches the order of scanning.
        std::string letters;
        int count = std::uniform_int_distribution<int>(least, 3)(random);
        for (int i = 0; i < count; i++) {
            std::string letter = pick(flags);
            letters += letter;
            list.steps.push_back(letter == "x" ? "?" : letter);
            if (letter == "x")
                list.err += unrecognized('x');
        }
        return letters;
    };

    int items = std::uniform_int_distribution<int>(0, 8)(random);
    for (int item = 0; item < items; item++) {
        // Behind the end marker even a word like -t is only text, so it adds no step and keeps its
        // place.
        if (ended) {
            tail.push_back(chance(50) ? pick(positionals) : "-" + pick(flags));
            continue;
        }
        // Kinds 0 and 1 give a positional word, 2 a group of flags, 3 an attached argument and 4
        // an argument in its own word. Kind 5 ends the options in 30 of 100 cases and otherwise
        // adds nothing.
        int kind = std::uniform_int_distribution<int>(0, 5)(random);
        if (kind <= 1) {
            passed.push_back(pick(positionals));
            given.push_back(passed.back());
        } else if (kind == 2) {
            front.push_back("-" + flag_group(1));
            given.push_back(front.back());
        } else if (kind == 3) {
            std::string word = "-" + flag_group(0);
            std::string letter = pick(with_argument);
            // Never empty: with nothing attached, the letter would take the next word instead.
            std::string value = chance(50) ? "V" : "-tX";
            front.push_back(word + letter + value);
            given.push_back(front.back());
            list.steps.push_back(letter + "=" + value);
        } else if (kind == 4) {
            std::string word = "-" + flag_group(0);
            std::string letter = pick(with_argument);
            std::string argument = pick(arguments);
            front.push_back(word + letter);
            // Placed directly behind its option, because the pair has to move to the front
            // together.
            front.push_back(argument);
            given.push_back(word + letter);
            given.push_back(argument);
            list.steps.push_back(letter + "=" + argument);
        } else if (chance(30)) {
            ended = true;
        }
    }

    list.args = given;
    list.order = front;
    if (ended) {
        list.args.push_back("--");
        list.order.push_back("--");
    }
    // Taken while order holds only the front words and the marker. With -f LIST and -- that is 3
    // words, so scanning ends at index 4.
    list.index = static_cast<int>(list.order.size()) + 1;
    list.order.insert(list.order.end(), passed.begin(), passed.end());
    list.args.insert(list.args.end(), tail.begin(), tail.end());
    list.order.insert(list.order.end(), tail.begin(), tail.end());
    return list;
}

TEST(OptionScannerProperty, OptionsStandInFrontAndPositionalWordsKeepTheirOrder)
{
    // The fixed seed repeats the same lists on each run with the same standard library; another
    // library may draw other words, since the standard leaves the distribution's method open.
    std::mt19937 random(20261220);
    for (int n = 0; n < 3000; n++) {
        RandomList expected = random_list(random);
        ScanResult r = scan(expected.args);
        std::string shown;
        for (const std::string &word : expected.args)
            shown += " [" + word + "]";
        // Adds the word list to any failure message below, as the loop alone would not show which
        // list failed.
        SCOPED_TRACE("words:" + shown);
        // ASSERT stops at the first list that fails, so one fault does not produce thousands of
        // messages.
        ASSERT_EQ(r.steps, expected.steps);
        ASSERT_EQ(r.order, expected.order);
        ASSERT_EQ(r.index, expected.index);
        ASSERT_EQ(r.err, expected.err);
    }
}

}  // namespace
