#!/usr/bin/env python3
"""search.html of an archive written by quastorn-export, in headless Chromium.

    check_archive_search.py EXPORT BASE WORK_DIR [--kana] QUERY...
    check_archive_search.py EXPORT HOST_DIR WORK_DIR QUERY...

Writes BASE as JSON Lines and as a web archive with EXPORT.  The messages of
the JSON Lines export are normalised here (NFKC, lower case, final sigma as
sigma) field by field and line by line; for every QUERY, search.html?q=...
must then list exactly the messages whose normalised title, handle, user ID
or text lines contain every term, on every page of results, with the count,
a marked snippet from the message and the query shown as text, and no
console error.  A directory of bases is a host site, whose search.html must
list the matches board by board, each with its board's name and a link into
its directory (the base's name, which must need no escaping).  With --kana the base must hold messages that only the
half-width form of a query finds, and the reverse.  Prints each query's
count; faults go to standard error with exit status 1.
"""

import datetime
import json
import math
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "search_index"))
from cdp import Browser  # noqa: E402
import check_search_page as page_check  # noqa: E402


def japanese_date(posted):
    """The posting date as the archive's Japanese pages show it: 1996年4月2日(火)."""
    if not posted:
        return "\u65e5\u4ed8\u306a\u3057"  # 日付なし
    day = datetime.date(int(posted[0:4]), int(posted[5:7]), int(posted[8:10]))
    return "%d\u5e74%d\u6708%d\u65e5(%s)" % (day.year, day.month, day.day, "\u6708\u706b\u6c34\u6728\u91d1\u571f\u65e5"[day.weekday()])


def messages_of(export, base):
    """The messages as the search sees them, from the JSON Lines export."""
    run = subprocess.run([export, "-F", "jsonl", base], capture_output=True, check=True)
    messages = []
    host = os.path.isdir(base)
    for line in run.stdout.decode("utf-8").splitlines():
        record = json.loads(line)
        board = {}
        if host:
            name = record["board"].rsplit(".", 1)[0]
            board = {"board": name, "dir": name + "/"}
        lines = [piece[:-1] if piece.endswith("\r") else piece for piece in record["text"].split("\n")]
        if lines and lines[-1] == "":
            lines.pop()
        messages.append({
            "number": record["number"], "title": record["title"], "handle": record["handle"],
            "user_id": record["user_id"], "lines": lines,
            "date": japanese_date(record["posted"]), "thread": record["thread"],
            **board,
        })
    return messages


def pages_to_check(matches):
    pages = max(1, math.ceil(len(matches) / page_check.PAGE_SIZE))
    return range(1, pages + 1)


def only_in_one_form(messages, half, full):
    """Whether some message found by the full-width query holds only the half-width
    form in its stored text, and some other only the full-width form."""
    _, found = page_check.expected_matches(messages, full)

    def holds(m, text):
        return any(text in shown for shown, _ in page_check.searched_lines(m))
    return (any(holds(m, half) and not holds(m, full) for m in found),
            any(holds(m, full) and not holds(m, half) for m in found))


def main():
    args = sys.argv[1:]
    if len(args) < 4:
        sys.stderr.write(__doc__)
        return 2
    export, base, work = args[0], args[1], args[2]
    queries = args[3:]
    kana = False
    if queries[0] == "--kana":
        kana, queries = True, queries[1:]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    site = os.path.join(work, "site")
    run = subprocess.run([export, "-F", "html", "-o", site, base], capture_output=True, text=True)
    if run.returncode != 0:
        sys.stderr.write("the html export fails: %s\n" % run.stderr)
        return 1
    messages = messages_of(export, base)
    failures = []
    if kana:
        for half, full in (("ｱ", "ア"), ("ｶﾞ", "ガ")):
            half_only, full_only = only_in_one_form(messages, half, full)
            if not half_only or not full_only:
                failures.append("the base holds no message with only %s or only %s" % (half, full))
    browser = Browser()
    try:
        for query in queries:
            _, matches = page_check.expected_matches(messages, query)
            # check_page also holds the results to text alone and the page to its one script.
            for number in pages_to_check(matches):
                page_check.check_page(browser, site, messages, query, number, failures)
            print("%s: %d" % (json.dumps(query, ensure_ascii=False), len(matches)))
        failures += browser.problems
    finally:
        browser.close()
    for failure in failures[:40]:
        sys.stderr.write(failure + "\n")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
