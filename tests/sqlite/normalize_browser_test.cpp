// The normalisation against the browser's: for every code point that utf8proc
// knows and for sequences that compose, normalize_text gives what headless
// Chromium gives for text.normalize('NFKC').toLowerCase() with the final sigma
// as sigma, the form the html archive's search page uses.
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <utf8proc.h>

#include "normalize/normalize.h"
#include "test_support.h"

namespace {

const char chromium[] = "/usr/bin/chromium";

// Sequences whose normal form is not that of their characters one by one:
// ｶﾞ ﾊﾟ e+acute ΟΔΟΣ ς İ ㍿ ﬃ, Hangul syllables from their letters, marks after plain letters.
const std::vector<std::string> sequences = {
    "\uFF76\uFF9E", "\uFF8A\uFF9F", "e\u0301", "\u039F\u0394\u039F\u03A3", "\u03C2", "\u0130", "\u337F",
    "\uFB03", "\u1100\u1161\u11A8", "\uAC00\u11A8", "A\u030A\u0327", "\u6771\u30AB\u3099", "xE\u0301y", "\uFF76\uFF9E\uFF6F\uFF7A\uFF73 \uFF21\uFF22\uFF23"};

std::string hex_points(const std::string &utf8)
{
    std::string out;
    for (int32_t point : utf8_code_points(utf8.data(), utf8.size())) {
        char hex[16];
        snprintf(hex, sizeof hex, out.empty() ? "%x" : ",%x", static_cast<unsigned>(point));
        out += hex;
    }
    return out;
}

TEST(NormalizeBrowserTest, AgreesWithChromium)
{
    if (access(chromium, X_OK) != 0)
        GTEST_SKIP() << "no " << chromium;
    TempDir dir;
    // The page prints one line per input, the code point (or s and the number of a sequence) and the
    // code points of its normal form; planes 4 to 13 hold no character.
    std::string keys;
    for (const std::string &s : sequences)
        keys += "'" + hex_points(s) + "',";
    std::ofstream(dir / "page.html")
        << "<html><body><pre id=o></pre><script>\n"
           "const seq=[" + keys + "];\n"
           "const out=[];\n"
           "const f=s=>Array.from(s.normalize('NFKC').toLowerCase().replace(/\\u03c2/g,'\\u03c3'))"
           ".map(x=>x.codePointAt(0).toString(16)).join(',');\n"
           "for(let c=0;c<0x110000;c++){if((c>=0xD800&&c<0xE000)||(c>=0x40000&&c<0xE0000))continue;"
           "out.push(c.toString(16)+':'+f(String.fromCodePoint(c)));}\n"
           "for(const [i,s] of seq.entries()){out.push('s'+i+':'+f(String.fromCodePoint(...s.split(',').map(x=>parseInt(x,16)))));}\n"
           "document.getElementById('o').textContent=out.join('\\n');\n"
           "</script></body></html>\n";
    std::vector<std::string> args = {"--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                     "--disable-background-networking", "--disable-component-update",
                                     "--disable-sync", "--user-data-dir=" + dir / "profile"};
    if (geteuid() == 0)
        args.push_back("--no-sandbox");
    args.push_back("--dump-dom");
    args.push_back("file://" + dir / "page.html");
    RunResult r = run_command(chromium, args);
    ASSERT_EQ(r.status, 0) << r.err;
    size_t start = r.out.find("<pre id=\"o\">");
    size_t end = r.out.find("</pre>");
    ASSERT_NE(start, std::string::npos);
    std::istringstream lines(r.out.substr(start + 12, end - start - 12));
    std::string line;
    size_t compared = 0, sequence = 0;
    while (std::getline(lines, line)) {
        size_t colon = line.find(':');
        std::string key = line.substr(0, colon);
        std::string input;
        if (key[0] == 's') {
            input = sequences.at(sequence++);
        } else {
            int32_t point = static_cast<int32_t>(std::stoul(key, nullptr, 16));
            // Code points that utf8proc's version of Unicode does not assign yet are the browser's alone.
            if (utf8proc_category(point) == UTF8PROC_CATEGORY_CN)
                continue;
            append_utf8(point, &input);
        }
        EXPECT_EQ(hex_points(normalize_text(input)), line.substr(colon + 1)) << key;
        compared++;
    }
    EXPECT_EQ(sequence, sequences.size());
    EXPECT_GT(compared, 100000u);
}

}  // namespace
