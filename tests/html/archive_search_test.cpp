// Search in archives written by quastorn-export -F html, in headless Chromium:
// the sample archive and a generated board of a few thousand messages, each
// query answered by search.html exactly as the same search over the JSON
// Lines export of the base answers it (check_archive_search.py).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "../export/host_fixture.h"
#include "test_support.h"

namespace {

RunResult run_search_check(const std::string &base, const std::string &work, const std::vector<std::string> &queries)
{
    std::vector<std::string> words = {HTML_SEARCH_CHECKER, HTML_EXPORT_BINARY, base, work};
    words.insert(words.end(), queries.begin(), queries.end());
    return run_command(HTML_PYTHON3, words);
}

TEST(ArchiveSearch, TheSampleArchiveFindsWhatItsExportHolds)
{
    TempDir dir;
    RunResult r = run_search_check(HTML_SAMPLE_BASE, dir / "work",
                                   {"年", "テキ", "ツール", "usr00 よろしく", "ﾂｰﾙ", "ｔｔｙ", "<script>", "\""});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "\"年\": 3\n\"テキ\": 2\n\"ツール\": 2\n\"usr00 よろしく\": 1\n\"ﾂｰﾙ\": 2\n\"ｔｔｙ\": 2\n"
                     "\"<script>\": 0\n\"\\\"\": 0\n");
    EXPECT_EQ(r.status, 0);
}

// Pieces the generated texts are made of: full- and half-width kana, kanji, letters of both widths, markup.
const char *const pieces[] = {"ア", "カ", "タ", "ナ", "ガ", "ｱ", "ｶ", "ﾀ", "ﾅ", "ｶﾞ", "日", "本", "語", "a",
                              "b", "A", "Ｂ", "ａ", " ", "<script>", "\"", "&", "ー"};
const char *const handles[] = {"Ｔａｒｏ", "ﾀﾛｳ", "hanako", "日本太郎", "<b>bold</b>"};

// A board of messages built from the pieces by a fixed sequence of numbers, the same on every run.
std::vector<Message> generated_board(int count)
{
    uint64_t state = 13;
    auto next = [&state](uint64_t limit) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % limit;
    };
    const size_t piece_count = sizeof pieces / sizeof *pieces;
    auto phrase = [&](uint64_t longest) {
        std::string text;
        for (uint64_t i = 0, n = next(longest + 1); i < n; i++)
            text += pieces[next(piece_count)];
        return text;
    };
    std::vector<Message> board;
    for (int n = 1; n <= count; n++) {
        Message m;
        m.fields.title = sjis(phrase(6));
        m.fields.handle = sjis(handles[next(sizeof handles / sizeof *handles)]);
        m.fields.user_id = "USR" + std::to_string(next(60));
        m.fields.year = static_cast<uint8_t>(90 + next(10));
        m.fields.month = static_cast<uint8_t>(1 + next(12));
        m.fields.day = static_cast<uint8_t>(1 + next(28));
        m.fields.reply_to = n > 1 && next(3) == 0 ? static_cast<uint16_t>(1 + next(static_cast<uint64_t>(n - 1))) : 0;
        std::string text;
        for (uint64_t line = 0, lines = next(6); line < lines; line++)
            text += phrase(20) + "\r\n";
        m.text = sjis(text);
        board.push_back(m);
    }
    return board;
}

TEST(ArchiveSearch, AGeneratedBoardFindsWhatItsExportHolds)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "G", build_base(generated_board(3000))));
    // One to five characters, two terms, either width of kana and letters, markup and a quote.
    RunResult r = run_search_check(dir / "G", dir / "work",
                                   {"--kana", "ア", "ｱ", "カタ", "ｶﾀ", "カタナ", "カタカナ", "ｶﾀｶﾅ日本", "ｶﾞア", "日本 ナカ",
                                    "<script> カタ", "ＡＢ", "<script>", "\"", "語語語語語語"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\"ア\": "), std::string::npos) << r.out;
    // The board holds the longer terms, which its line shards answer.
    EXPECT_EQ(r.out.find("\"カタカナ\": 0\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\"<script> カタ\": 0\n"), std::string::npos) << r.out;
}

// The search page of a host site finds each board's own word, and a word of every board, naming the boards.
TEST(ArchiveSearch, AHostSiteSearchesEveryBoard)
{
    TempDir dir;
    std::string host = dir / "host";
    ASSERT_EQ(mkdir(host.c_str(), 0755), 0);
    ASSERT_TRUE(write_host(host));
    RunResult r = run_search_check(host, dir / "work", {"kitsune", "sakura", "tanuki", "お知らせ", "usr00001 の", "ねこ"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "\"kitsune\": 2\n\"sakura\": 3\n\"tanuki\": 2\n\"お知らせ\": 7\n\"usr00001 の\": 3\n\"ねこ\": 0\n");
    EXPECT_EQ(r.status, 0);
}

}  // namespace
