"""search.html in headless Chromium over an index of generated messages.

    check_search_page.py BUILDER WORK_DIR

BUILDER is search_index_from_table.  A table of a few thousand random
messages over a small alphabet of Japanese and ASCII characters (full and
half width) is normalised here with NFKC and lower case, written as the
builder's table and indexed twice: with budgets small enough that postings
spill to run files and every shard kind comes in many files, and with the
defaults.  Every posting list and line shard is checked against the table; then each query
of the list below must list exactly the messages whose normalised fields or
lines contain every term, page by page, with a count, marked snippets taken
from the matching message, the query shown as text, and no console error.
"""

import json
import math
import os
import random
import re
import shutil
import subprocess
import sys
import unicodedata
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cdp import Browser  # noqa: E402

PAGE_SIZE = 50

PIECES = ["ア", "イ", "カ", "タ", "ナ", "ｱ", "ｲ", "ｶ", "ﾀ", "ﾅ", "ガ", "ｶﾞ", "日", "本", "語",
          "a", "b", "A", "B", "Ａ", "Ｂ", "ａ", " "]
HANDLES = ["Ｔａｒｏ", "ﾀﾛｳ", "hanako", "日本太郎", "<b>bold</b>"]
HOSTILE = "<script>alert(1)</script> \"quoted\" & \\ back\u2028 end"

QUERIES = [
    "ア",            # one character
    "ｱ",             # one half-width character finds the full-width one
    "カタ",          # two characters
    "ｶﾀ",            # two half-width characters
    "カタナ",        # three characters, exact from their triple
    "カタカナ",      # four characters: the lines of the buckets its triples name
    "ｱｲｶﾀﾅ",         # five characters, half width
    "カタカナ日本語a",  # eight characters: triples at 0, 3 and 5
    "日本語日本語日本",  # eight characters whose triples repeat
    "日本語 本語",   # a triple and a pair
    "ｶﾞア",          # a voiced half-width kana composes
    "日本 ナカ",     # two terms
    "ab ア　タ",     # three terms, one split by an ideographic space
    "ＡＢ",          # full-width letters find lower-case ones
    "<script>",      # markup in the query and in the texts
    "\"",            # a quotation mark
    "語語語語語語",  # nothing
]


def normalize(text):
    return unicodedata.normalize("NFKC", text).lower().replace("\u03c2", "\u03c3")


def random_text(rng, longest):
    return "".join(rng.choice(PIECES) for _ in range(rng.randint(0, longest)))


def make_messages(rng, count):
    numbers = sorted(rng.sample(range(1, count + count // 6), count))
    messages = []
    for n in numbers:
        lines = [random_text(rng, 30) for _ in range(rng.randint(0, 5))]
        if rng.random() < 0.02:
            lines.insert(rng.randint(0, len(lines)), HOSTILE)
        messages.append({
            "number": n,
            "title": HOSTILE[:20] if rng.random() < 0.01 else random_text(rng, 8),
            "handle": rng.choice(HANDLES),
            "user_id": "Ab%04d" % rng.randint(0, 9999),
            "date": "1996-%02d-%02d 21:07" % (rng.randint(1, 12), rng.randint(1, 28)),
            "lines": lines,
        })
    return messages


def searched_lines(m):
    """[shown, normalised] of every searched line: title, handle, user ID, then the text lines."""
    out = [[m[f], normalize(m[f])] for f in ("title", "handle", "user_id")]
    out += [[line, normalize(line)] for line in m["lines"]]
    return out


def snippet_line(m, terms):
    """The line a result's snippet comes from: the first searched line that holds the most terms."""
    lines = searched_lines(m)
    return max(lines, key=lambda line: (sum(t in line[1] for t in terms), -lines.index(line)))


def escape(field):
    return field.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")


def write_table(messages, path, rng):
    order = list(messages)
    rng.shuffle(order)  # the archive adds messages in thread order, not by number
    with open(path, "w", encoding="utf-8") as table:
        for m in order:
            fields = [str(m["number"]), m["title"], m["handle"], m["user_id"], m["date"],
                      normalize(m["title"]), normalize(m["handle"]), normalize(m["user_id"])]
            table.write("M\t" + "\t".join(escape(f) for f in fields) + "\n")
            for line in m["lines"]:
                table.write("L\t%s\t%s\n" % (escape(line), escape(normalize(line))))


def read_text_shard(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    match = re.fullmatch(r"searchText\((\d+),\[\n(.*)\]\);\n", text, re.S)
    assert match, path + " is no text shard"
    body = match.group(2).rstrip().rstrip(",")
    return int(match.group(1)), json.loads("[" + body + "]")


def read_result_shard(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    match = re.fullmatch(r"searchResults\((\d+),\[\n(.*)\]\);\n", text, re.S)
    assert match, path + " is no result shard"
    body = match.group(2).rstrip().rstrip(",")
    return int(match.group(1)), json.loads("[" + body + "]")


def read_posting_shard(path):
    """The shard's number and its keys with their codes: the key string holds three
    characters a key (a shorter key padded with line feeds)."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    match = re.fullmatch(r'searchPostings\((\d+),("(?:[^"\\]|\\.)*"),\n("[-_A-Za-z0-9 .]*"),\n\d+,\d+,(\d+)\);\n', text, re.S)
    assert match, path + " is no posting shard"
    keys, codes = json.loads(match.group(2)), json.loads(match.group(3)).split(" ")
    assert len(keys) % 3 == 0 and len(codes) == len(keys) // 3 + 1 and codes[-1] == "", path
    padded = [keys[i:i + 3] for i in range(0, len(keys), 3)]
    return int(match.group(1)), [(k.replace("\n", ""), c) for k, c in zip(padded, codes)], int(match.group(4))


def read_line_shard(path):
    """The shard's number and its [normalised line, code of its messages] entries, each line made
    whole from the UTF-16 code units it shares with the line before (the head of its entry)."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    match = re.fullmatch(r"searchSortedLines\((\d+),\[\n(.*)\]\);\n", text, re.S)
    assert match, path + " is no line shard"
    flat = json.loads("[" + match.group(2).rstrip().rstrip(",") + "]")
    digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
    entries, before = [], ""
    for entry in flat:
        code, _, rest = entry.partition(" ")
        units, shift, at = 0, 0, 0
        while True:
            d = digits.index(code[at])
            at += 1
            units |= (d & 31) << shift
            shift += 5
            if d < 32:
                break
        keep, taken = 0, 0
        while taken < units:
            taken += 2 if ord(before[keep]) >= 0x10000 else 1
            keep += 1
        assert taken == units, path + ": a line shares part of a character"
        line = before[:keep] + rest
        assert not entries or entries[-1][0].encode("utf-8") < line.encode("utf-8"), path + ": lines out of order"
        entries.append([line, code[at:]])
        before = line
    return int(match.group(1)), entries


def line_bucket(line):
    """The top 16 bits of the writer's hash of a normalised line."""
    h = 2166136261
    for b in line.encode("utf-8"):
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    h ^= h >> 15
    h = (h * 0x2C1B3C6D) & 0xFFFFFFFF
    h ^= h >> 12
    return h >> 16


def decode_postings(text):
    digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
    out, previous, value, shift, run = [], 0, 0, 0, False
    for ch in text:
        d = digits.index(ch)
        value |= (d & 31) << shift
        if d >= 32:
            shift += 5
            continue
        if run:
            # The count of the numbers that each follow the one before.
            out.extend(range(previous + 1, previous + value + 1))
            previous += value
            run = False
        elif value == 0:
            run = True
        else:
            previous += value
            out.append(previous)
        value = shift = 0
    return out


def check_postings(messages, site, summary):
    """Every key's posting list is the list of messages whose searched lines hold it; every
    searched line of four characters or more is in the line shard of its bucket once, with the
    messages that hold it; and every triple names the line shards of the lines that hold it."""
    expected, expected_lines, expected_buckets = {}, {}, {}
    line_bits = summary["line_shard_bits"]
    for m in messages:
        keys = set()
        for _, line in searched_lines(m):
            keys.update(line)
            keys.update(line[i:i + 2] for i in range(len(line) - 1))
            keys.update(line[i:i + 3] for i in range(len(line) - 2))
            if len(line) >= 4:
                numbers = expected_lines.setdefault(line, [])
                if m["number"] not in numbers:
                    numbers.append(m["number"])
                for i in range(len(line) - 2):
                    expected_buckets.setdefault(line[i:i + 3], set()).add(line_bucket(line) >> (16 - line_bits))
        for k in keys:
            expected.setdefault(k, []).append(m["number"])
    found, found_buckets = {}, {}
    shards = 1 << summary["shard_bits"]
    for n in range(shards):
        number, entries, span = read_posting_shard(os.path.join(site, "search", "%03d.js" % n))
        assert number == n and span == summary["result_span_bits"], "posting shard %d: result span %d" % (n, span)
        for key, postings in entries:
            assert key not in found, "key %r is in two shards" % key
            numbers, _, buckets = postings.partition(".")
            found[key] = decode_postings(numbers)
            if buckets:
                found_buckets[key] = {b - 1 for b in decode_postings(buckets)}
    assert found == expected, "the posting lists differ from the table"
    assert found_buckets == expected_buckets, "the triples' line shards differ from the table"
    found_lines = {}
    for n in range(1 << line_bits):
        number, entries = read_line_shard(os.path.join(site, "search", "l%03d.js" % n))
        assert number == n
        for line, code in entries:
            assert line not in found_lines, "line %r is in two shards" % line
            assert line_bucket(line) >> (16 - line_bits) == n, "line %r is in shard %d" % (line, n)
            found_lines[line] = decode_postings(code)
    assert found_lines == {k: sorted(v) for k, v in expected_lines.items()}, "the line shards differ from the table"
    numbers, heads = [], []
    for n in range(summary["text_shards"]):
        number, records = read_text_shard(os.path.join(site, "search", "t%03d.js" % n))
        numbers += [r[0] for r in records]
        heads += [r[:9 if len(r) > 8 and isinstance(r[8], int) else 8] for r in records]
    assert numbers == [m["number"] for m in messages], "the text shards do not hold every message in order"
    # A result shard holds the records of the messages whose numbers share its high bits, lines left out.
    span = summary["result_span_bits"]
    names = sorted(f for f in os.listdir(os.path.join(site, "search")) if f.startswith("r"))
    expected_names = sorted({"r%03d.js" % (n >> span) for n in numbers})
    assert names == expected_names, "result shards %s, expected %s" % (names[:5], expected_names[:5])
    found_heads = []
    for name in expected_names:
        number, records = read_result_shard(os.path.join(site, "search", name))
        assert "r%03d.js" % number == name and all(r[0] >> span == number for r in records), name
        found_heads += records
    assert found_heads == heads, "the result shards differ from the text records' fields"
    assert summary["result_shards"] == len(names)


def expected_matches(messages, query):
    terms = list(dict.fromkeys(normalize(query).split()))
    return terms, [m for m in messages
                   if all(any(t in line for _, line in searched_lines(m)) for t in terms)]


READ_PAGE = r"""(() => {
  const r = document.getElementById('search-results');
  const text = (e, sel) => { const x = e.querySelector(sel); return x ? x.textContent : null; };
  const next = r.querySelector('a[rel=next]');
  return {
    state: r.getAttribute('data-state'),
    count: text(document, '#search-count'),
    start: r.querySelector('ol') ? r.querySelector('ol').start : null,
    items: [...r.querySelectorAll('li.search-result')].map(li => ({
      href: li.querySelector('a').getAttribute('href'),
      board: text(li, '.search-board'),
      number: text(li, '.search-number'), title: text(li, '.search-title'),
      handle: text(li, '.search-handle'), date: text(li, '.search-date'),
      snippet: text(li, '.search-snippet'),
      marks: [...li.querySelectorAll('mark')].map(m => m.textContent)})),
    more: next ? next.getAttribute('href') : null,
    tags: [...r.querySelectorAll('*')].map(e => e.tagName),
    scripts: [...document.querySelectorAll('script')].map(s => s.getAttribute('src')),
    input: document.getElementById('search-q').value,
    notice: !!document.getElementById('search-nojs'),
    formHidden: document.getElementById('search-form').hidden
  };
})()"""

READY = "['done', 'error'].includes(document.getElementById('search-results').getAttribute('data-state'))"


def page_url(site, query, page):
    params = urllib.parse.urlencode({"q": query, "p": page}, quote_via=urllib.parse.quote)
    return "file://" + urllib.parse.quote(os.path.join(site, "search.html")) + "?" + params


def count_of(text):
    """The number of messages the count text gives, in English or in Japanese."""
    if text in ("No message contains every word.", "\u3059\u3079\u3066\u306e\u8a9e\u3092\u542b\u3080\u6295\u7a3f\u306f\u3042\u308a\u307e\u305b\u3093\u3002"):
        return 0
    match = (re.fullmatch(r"(\d+) messages? contains? every word\.", text or "") or
             re.fullmatch("\u3059\u3079\u3066\u306e\u8a9e\u3092\u542b\u3080\u6295\u7a3f: (\\d+) \u4ef6", text or ""))
    assert match, "count text: %r" % text
    return int(match.group(1))


def href_of(m):
    """Where a result links: the message on its thread's page, or its permalink when the index has no thread."""
    return "t/%d.html#m%d" % (m["thread"], m["number"]) if m.get("thread") else "m/%d.html" % m["number"]


def check_page(browser, site, messages, query, page, failures):
    terms, matches = expected_matches(messages, query)
    browser.open(page_url(site, query, page), READY)
    got = browser.evaluate(READ_PAGE)
    where = "q=%r p=%d: " % (query, page)

    def expect(condition, what):
        if not condition:
            failures.append(where + what)

    expect(got["state"] == "done", "state " + str(got["state"]))
    expect(count_of(got["count"]) == len(matches), "count %r, expected %d" % (got["count"], len(matches)))
    shown = matches[(page - 1) * PAGE_SIZE:page * PAGE_SIZE]
    # A message of a host's board carries its board's name and directory.
    expect([i["href"] for i in got["items"]] == [m.get("dir", "") + href_of(m) for m in shown],
           "listed %s, expected %s" % ([i["href"] for i in got["items"]][:5], [m["number"] for m in shown][:5]))
    for item, m in zip(got["items"], shown):
        expect(item["number"] == "#%d" % m["number"], "number " + item["number"])
        expect(item["board"] == m.get("board"), "board %r" % item["board"])
        expect(item["title"] == m["title"] or (not m["title"] and item["title"] in ("(no title)", "(\u7121\u984c)")),
               "title %r" % item["title"])
        expect(item["handle"] == m["handle"] and item["date"] == m["date"], "handle or date")
        expect(len(item["marks"]) > 0, "no mark in %r" % item["snippet"])
        for mark in item["marks"]:
            expect(any(t in normalize(mark) for t in terms), "mark %r matches no term" % mark)
        bare = item["snippet"].strip("\u2026")
        shown_line, normal = snippet_line(m, terms)
        expect(bare in shown_line or bare in normal,
               "snippet %r is not from %r, the first line of message %d with the most terms"
               % (item["snippet"], shown_line, m["number"]))
    more = len(matches) > page * PAGE_SIZE
    expect((got["more"] is not None) == more, "more link " + str(got["more"]))
    if got["more"]:
        params = urllib.parse.parse_qs(got["more"].split("?", 1)[1])
        expect(params == {"q": [query], "p": [str(page + 1)]}, "more link " + got["more"])
    if shown:
        expect(got["start"] == (page - 1) * PAGE_SIZE + 1, "list start %r" % got["start"])
    expect(set(got["tags"]) <= {"P", "OL", "LI", "A", "SPAN", "MARK"}, "elements " + str(set(got["tags"])))
    expect(got["scripts"] == ["search.js"], "scripts " + str(got["scripts"]))
    expect(got["input"] == query, "input holds %r" % got["input"])
    expect(not got["notice"] and not got["formHidden"], "the notice or the hidden form stays")
    return got


def main():
    builder, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    rng = random.Random(14)
    messages = make_messages(rng, 3000)
    table = os.path.join(work, "table.txt")
    write_table(messages, table, rng)
    sites = {}
    # "text" makes text shards of one message and one line shard of every line, so that a long
    # term's candidates are cheaper to confirm on their text than its line shard.
    for name, options in (("small", ["--budget", "65536", "--posting-target", "4096", "--text-target", "16384",
                                     "--line-target", "4096", "--result-target", "2048"]),
                          ("text", ["--text-target", "1", "--line-target", "100000000"]),
                          ("default", [])):
        site = os.path.join(work, name)
        os.makedirs(site)
        out = subprocess.run([builder] + options + [table, site], check=True, capture_output=True, text=True)
        summary = json.loads(out.stdout)
        check_postings(messages, site, summary)
        sites[name] = (site, summary)
    small = sites["small"][1]
    assert small["shard_bits"] >= 3 and small["line_shard_bits"] >= 3 and small["text_shards"] >= 10 and \
        small["result_shards"] >= 10, \
        "the small budgets give few shards: %r" % small

    # The table must hold what the queries are about: full-width text that only a
    # half-width query's normal form finds, and the reverse.
    _, full = expected_matches(messages, "ア")
    assert any(not any("ア" in line for line, _ in searched_lines(m)) for m in full), "no message has only ｱ"
    assert any(not any("ｱ" in line for line, _ in searched_lines(m)) for m in full), "no message has only ア"

    failures = []
    browser = Browser()
    try:
        site = sites["small"][0]
        for query in QUERIES:
            _, matches = expected_matches(messages, query)
            pages = max(1, math.ceil(len(matches) / PAGE_SIZE))
            for page in sorted({1, 2, pages, pages + 1} if pages > 4 else set(range(1, pages + 2))):
                check_page(browser, site, messages, query, page, failures)
        # On small shards a term of four characters is answered by the line shards.
        check_page(browser, site, messages, "カタカナ", 1, failures)
        if not any("/search/l" in url for url in browser.requests):
            failures.append("q='カタカナ' loads no line shard: %s" % browser.requests)
        # A term found only in the handles, on results spread over many text shards: the page shows
        # them from their result shards and loads no text shard.
        check_page(browser, site, messages, "hanako", 1, failures)
        texts = [url for url in browser.requests if "/search/t" in url]
        if texts or not any("/search/r" in url for url in browser.requests):
            failures.append("q='hanako' loads %s" % browser.requests)
        # Terms of four characters or more on the text shards of their candidates: the same results,
        # and no line shard loaded.
        for query in QUERIES:
            if max(len(normalize(t)) for t in query.split()) >= 4:
                check_page(browser, sites["text"][0], messages, query, 1, failures)
                lines = [url for url in browser.requests if "/search/l" in url]
                if lines:
                    failures.append("q=%r on the text shards loads %s" % (query, lines))
        # The form sends the query as search.html?q=..., which the page then answers.
        browser.open(page_url(site, "", 1), READY)
        browser.evaluate("document.getElementById('search-q').value = 'ｶﾀ ナ'; "
                         "document.getElementById('search-form').requestSubmit(); true")
        browser.open_wait("new URLSearchParams(location.search).get('q') === 'ｶﾀ ナ' && " + READY, 60,
                          "the form's answer")
        sent = browser.evaluate("new URLSearchParams(location.search).get('q')")
        count = browser.evaluate("document.getElementById('search-count').textContent")
        if sent != "ｶﾀ ナ" or count_of(count) != len(expected_matches(messages, "ｶﾀ ナ")[1]):
            failures.append("the form sends %r and the page counts %r" % (sent, count))
        # A query of two characters over the default shards loads at most three files besides search.js.
        got = check_page(browser, sites["default"][0], messages, "カタ", 1, failures)
        extra = [url for url in browser.requests if not url.split("?")[0].endswith(("/search.html", "/search.js"))]
        if not extra or len(extra) > 3:
            failures.append("a two-character query loads %s" % extra)
        # Without JavaScript the page says that search needs it and links to the indexes.
        browser.call("Emulation.setScriptExecutionDisabled", {"value": True})
        url = page_url(site, "カタ", 1)
        browser.open(url, "document.readyState === 'complete'")
        links = browser.evaluate("[...document.querySelectorAll('#search-nojs a')].map(a => a.getAttribute('href'))")
        if links != ["threads/index.html", "dates/index.html", "authors/index.html"]:
            failures.append("without JavaScript the notice links to %r" % links)
        if browser.evaluate("document.getElementById('search-form').hidden") is not True:
            failures.append("without JavaScript the form is shown")
        failures += browser.problems
        # A shard that cannot be loaded gives a message on the page, not a broken one.
        browser.call("Emulation.setScriptExecutionDisabled", {"value": False})
        broken = os.path.join(work, "broken")
        shutil.copytree(site, broken)
        for name in os.listdir(os.path.join(broken, "search")):
            if name.startswith("t"):
                os.remove(os.path.join(broken, "search", name))
            if name.startswith("r") and int(name[1:4]) % 2 == 1:
                os.remove(os.path.join(broken, "search", name))
        for query, missing in (("カタ", "text shard"), ("hanako", "result shard")):
            browser.open(page_url(broken, query, 1), READY)
            state = browser.evaluate("document.getElementById('search-results').getAttribute('data-state')")
            message = browser.evaluate("(document.querySelector('#search-results .search-error') || {}).textContent")
            if state != "error" or message not in ("The search index of this archive cannot be read.",
                                                 "\u3053\u306e\u30a2\u30fc\u30ab\u30a4\u30d6\u306e\u691c\u7d22\u7d22\u5f15\u304c\u8aad\u3081\u307e\u305b\u3093\u3002"):
                failures.append("a missing %s gives state %r and %r" % (missing, state, message))
    finally:
        browser.close()
    for failure in failures[:40]:
        print("FAIL " + failure)
    if failures:
        print("%d failures" % len(failures))
        sys.exit(1)
    print("%d messages, %d queries: ok" % (len(messages), len(QUERIES)))


if __name__ == "__main__":
    main()
