"""Writes a table for search_index_from_table of messages of random text:
lines of 10 to 50 characters drawn from 2,900 kana and kanji with a Zipf-like
frequency (the k-th most common character 1/k as often as the first), so that
nearly every line, pair and triple is distinct, unlike the benchmark base,
whose texts are cut from ten lines.

    search_random_table.py MESSAGES TABLE

The text is its own normal form; messages go in number order.
"""

import bisect
import itertools
import random
import sys


def main():
    count, path = int(sys.argv[1]), sys.argv[2]
    rng = random.Random(14)
    alphabet = ([chr(c) for c in range(0x3041, 0x3097)] + [chr(c) for c in range(0x30A1, 0x30FB)] +
                [chr(c) for c in range(0x4E00, 0x4E00 + 2724)])
    rng.shuffle(alphabet)
    weights = list(itertools.accumulate(1.0 / (k + 1) for k in range(len(alphabet))))
    total = weights[-1]

    def text(length):
        return "".join(alphabet[bisect.bisect(weights, rng.random() * total)] for _ in range(length))

    with open(path, "w", encoding="utf-8") as table:
        for n in range(1, count + 1):
            title, handle = text(rng.randint(4, 16)), "user%d" % rng.randint(1, 300)
            table.write("M\t%d\t%s\t%s\tU%05d\t1996-01-01 00:00\t%s\t%s\tu%05d\n"
                        % (n, title, handle, n, title, handle, n))
            for _ in range(rng.randint(20, 90)):
                line = text(rng.randint(10, 50))
                table.write("L\t%s\t%s\n" % (line, line))


if __name__ == "__main__":
    main()
