// The option scanner: hands out option letters one at a time and moves the
// option words in front of the positional words, which keep their order.
#include "cli/cli.h"

#include <cstring>

int option_index = -1;
char *option_argument = nullptr;

static bool scan_ended = false;
static int letter_pos = 1;
static int skipped_start = 0;
// While the letters of one word are handed out over several calls: the
// index of the word that followed it as given, which a later letter of the
// word takes as its argument.  That word need not stand right behind it
// once positional words passed over have been moved behind the option word.
static int following_word = 0;

// Moves word from to position to (to < from), shifting the words between up by one.
static void move_word(char **words, int to, int from)
{
    char *moved = words[from];
    memmove(words + to + 1, words + to, static_cast<size_t>(from - to) * sizeof *words);
    words[to] = moved;
}

// Finds the letter in the option string, passing over every ':'.
static const char *find_letter(const char *option_string, unsigned char letter)
{
    for (const char *p = option_string; *p != '\0'; p++)
        if (*p != ':' && static_cast<unsigned char>(*p) == letter)
            return p;
    return nullptr;
}

int next_option(char **words, const char *option_string)
{
    if (scan_ended || option_index < 0) {
        option_index = 1;
        option_argument = nullptr;
        scan_ended = false;
        letter_pos = 1;
        skipped_start = 0;
        following_word = 0;
    }

    int i = option_index;
    for (;;) {
        const char *word = words[i];
        if (word == nullptr) {
            if (skipped_start != 0)
                option_index = skipped_start;
            scan_ended = true;
            return -1;
        }
        if (word[0] != '-' || word[letter_pos] == '\0') {
            if (skipped_start == 0)
                skipped_start = i;
            i++;
            continue;
        }
        break;
    }
    int j = letter_pos > 1 && following_word != 0 ? following_word : i + 1;
    unsigned char c = static_cast<unsigned char>(words[i][letter_pos]);
    const char *rest = words[i] + letter_pos + 1;

    if (skipped_start != 0) {
        move_word(words, skipped_start, i);
        i = skipped_start;
        skipped_start++;
    }

    int result;
    if (c == '-' && *rest == '\0' && letter_pos == 1) {
        scan_ended = true;
        result = -1;
    } else {
        const char *held = find_letter(option_string, c);
        bool takes_argument = held != nullptr && held[1] == ':';
        if (*rest == '\0' || takes_argument) {
            letter_pos = 1;
        } else {
            letter_pos++;
            i--;
        }
        if (held == nullptr) {
            err_printf("%s: unrecognized option '-%c'\n", words[0], c);
            result = '?';
        } else if (!takes_argument) {
            result = c;
        } else if (*rest != '\0') {
            option_argument = const_cast<char *>(rest);
            result = c;
        } else if (words[j] == nullptr) {
            err_printf("%s: option '-%c' requires an argument\n", words[0], c);
            result = '?';
        } else {
            // The argument goes right behind the option word, before any
            // positional words that were passed over.
            if (j != i + 1)
                move_word(words, i + 1, j);
            i++;
            option_argument = words[i];
            result = c;
        }
    }

    following_word = letter_pos > 1 ? j : 0;
    skipped_start = 0;
    option_index = i + 1;
    return result;
}
