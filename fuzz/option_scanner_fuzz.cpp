// Fuzz target: the option scanner on random word lists.  The input's bytes
// are the words after word 0, separated by NUL bytes.  Every letter and
// argument the scanner hands out is compared with a separate reading of the
// words, and when it reports the end the list must hold the option words and
// their arguments in front and the positional words behind them, both in
// the order given.  The scan stops at the first '?', as the program's does.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "fuzz_support.h"

namespace {

const char option_string[] = "f:tnbp:dDI:B:c";

struct Step {
    int letter;            // a letter, '?' or -1 for the end
    std::string argument;  // for a letter that takes one
};

struct Reading {
    std::vector<Step> steps;
    std::vector<std::string> front;       // option words and arguments
    std::vector<std::string> positional;  // the rest, in order
};

// Whether the letter is an option letter, and whether it takes an argument.
bool held(unsigned char c, bool *takes)
{
    for (const char *p = option_string; *p != '\0'; p++)
        if (*p != ':' && static_cast<unsigned char>(*p) == c) {
            *takes = p[1] == ':';
            return true;
        }
    return false;
}

Reading model_scan(const std::vector<std::string> &words)
{
    Reading r;
    size_t n = words.size();
    for (size_t i = 1; i < n; i++) {
        const std::string &w = words[i];
        if (w == "--") {
            r.front.push_back(w);
            r.positional.insert(r.positional.end(), words.begin() + static_cast<long>(i) + 1, words.end());
            r.steps.push_back({-1, ""});
            return r;
        }
        if (w.size() < 2 || w[0] != '-') {
            r.positional.push_back(w);
            continue;
        }
        r.front.push_back(w);
        for (size_t pos = 1; pos < w.size(); pos++) {
            unsigned char c = static_cast<unsigned char>(w[pos]);
            bool takes = false;
            if (!held(c, &takes)) {
                r.steps.push_back({'?', ""});
                return r;
            }
            if (!takes) {
                r.steps.push_back({c, ""});
                continue;
            }
            if (pos + 1 < w.size()) {
                r.steps.push_back({c, w.substr(pos + 1)});
            } else if (i + 1 < n) {
                r.front.push_back(words[++i]);
                r.steps.push_back({c, words[i]});
            } else {
                r.steps.push_back({'?', ""});
                return r;
            }
            break;
        }
    }
    r.steps.push_back({-1, ""});
    return r;
}

}  // namespace

void fuzz_target_init()
{
    streams_init();
}

void fuzz_target_run(const uint8_t *data, size_t size)
{
    std::vector<std::string> words{"quastorn"};
    if (size > 0) {
        words.emplace_back();
        for (size_t i = 0; i < size; i++) {
            if (data[i] == 0)
                words.emplace_back();
            else
                words.back() += static_cast<char>(data[i]);
        }
    }
    Reading expected = model_scan(words);
    WordList list(words);
    char **argv = list.argv();
    size_t n = words.size();

    run_tracked([&] {
        for (size_t k = 0;; k++) {
            if (k >= expected.steps.size())
                fuzz_fail("more results than expected");
            int letter = next_option(argv, option_string);
            const Step &want = expected.steps[k];
            if (letter != want.letter)
                fuzz_failf("result %zu is %d, expected %d", k, letter, want.letter);
            if (letter != '?' && letter != -1) {
                bool takes = false;
                held(static_cast<unsigned char>(letter), &takes);
                if (takes && (option_argument == nullptr || want.argument != option_argument))
                    fuzz_failf("argument of -%c differs", letter);
            }
            if (letter != '?' && letter != -1)
                continue;
            // The words are only ever reordered, never lost, copied or changed.
            std::vector<std::string> now(argv, argv + n);
            if (argv[n] != nullptr)
                fuzz_fail("the list's end moved");
            std::vector<std::string> sorted_now = now, sorted_words = words;
            std::sort(sorted_now.begin(), sorted_now.end());
            std::sort(sorted_words.begin(), sorted_words.end());
            if (sorted_now != sorted_words || now[0] != words[0])
                fuzz_fail("the word list is no reordering of the words");
            if (letter == '?')
                return;
            if (option_index < 1 || static_cast<size_t>(option_index) > n)
                fuzz_failf("option_index %d out of range", option_index);
            std::vector<std::string> front(now.begin() + 1, now.begin() + option_index);
            std::vector<std::string> rest(now.begin() + option_index, now.end());
            if (front != expected.front)
                fuzz_fail("the option words in front differ");
            if (rest != expected.positional)
                fuzz_fail("the positional words differ or lost their order");
            return;
        }
    });
}
