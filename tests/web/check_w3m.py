#!/usr/bin/env python3
"""w3m -dump of thread pages: the heading and every line of each message's
text, each a line of the dump of its own, in the order of the page's
articles: a text browser keeps the lines of the texts as they were written.

    check_w3m.py SITES_DIR

Checks the first thread of each archive and the board's longest; prints
each page with its count of messages; faults go to standard error with exit
status 1."""
import html.parser
import os
import subprocess
import sys

import web_common


# The elements of a text that start and end a block: their content is no part of the lines around them.
BLOCKS = ("pre", "blockquote", "details", "summary")


class Articles(html.parser.HTMLParser):
    """The heading and the text lines of each article, in document order."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.articles = []
        self.where = None   # "h2", "text" or None
        self.depth = 0

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "article":
            self.articles.append({"id": attrs.get("id"), "heading": "", "text": ""})
        elif self.articles and tag == "h2" and self.where is None:
            self.where = "h2"
        elif self.articles and tag == "div" and "text" in (attrs.get("class") or "").split():
            self.where, self.depth = "text", 0
        elif self.where == "text" and tag == "div":
            self.depth += 1
        if self.where == "text" and tag in BLOCKS:
            self.articles[-1]["text"] += "\n"

    def handle_endtag(self, tag):
        if self.where == "text" and tag in BLOCKS:
            self.articles[-1]["text"] += "\n"
        if self.where == "h2" and tag == "h2":
            self.where = None
        elif self.where == "text" and tag == "div":
            if self.depth == 0:
                self.where = None
            else:
                self.depth -= 1

    def handle_data(self, data):
        if self.where == "h2":
            self.articles[-1]["heading"] += data
        elif self.where == "text":
            self.articles[-1]["text"] += data


def squeeze(text):
    return " ".join(text.split())


def check(w3m, site, page, failures):
    path = os.path.join(site, page)
    parser = Articles()
    with open(path, encoding="utf-8") as f:
        parser.feed(f.read())
    run = subprocess.run([w3m, "-dump", "-cols", "10000", "-T", "text/html", "-I", "UTF-8", "-O", "UTF-8", path],
                         capture_output=True)
    if run.returncode != 0:
        failures.append("%s: w3m exits with %d: %s" % (page, run.returncode, run.stderr.decode(errors="replace")))
        return 0
    dump = [squeeze(line) for line in run.stdout.decode("utf-8").splitlines()]
    at = 0
    for article in parser.articles:
        wanted = [squeeze(article["heading"])] + [squeeze(l) for l in article["text"].splitlines() if l.strip()]
        for piece in wanted:
            found = next((i for i in range(at, len(dump)) if dump[i] == piece), -1)
            if found < 0:
                near = next((dump[i] for i in range(at, len(dump)) if piece in dump[i]), None)
                failures.append("%s: %s: %r is no line of the dump after what came before%s" % (
                    page, article["id"], piece, "" if near is None else "; it is inside %r" % near))
                break
            at = found + 1
    if not parser.articles:
        failures.append("%s: no article" % page)
    return len(parser.articles)


def longest_thread(site):
    best, most = None, -1
    for page in web_common.pages_of(site):
        if page.startswith("t" + os.sep):
            with open(os.path.join(site, page), encoding="utf-8") as f:
                count = f.read().count("<article ")
            if count > most:
                best, most = page, count
    return best


def main():
    root = sys.argv[1]
    w3m = web_common.need_program("w3m")
    failures = []
    for name, site, query in web_common.sites(root):
        pages = {web_common.page_kinds(site, query)["thread"]}
        if name == "board":
            pages.add(longest_thread(site))
        for page in sorted(pages):
            count = check(w3m, site, page, failures)
            print("%s %s: %d messages" % (name, page, count))
    return web_common.finish(failures)


if __name__ == "__main__":
    sys.exit(main())
