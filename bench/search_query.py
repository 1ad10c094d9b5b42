"""Times queries of search.html in headless Chromium: for each query, the
time from the navigation to the first page of results and to the finished
count (best of three), the files and bytes the page loaded from search/
(the shards; search.html and search.js aside), and the count shown.

    search_query.py [--http] SITE QUERY...

With --http the site is served by Python's http.server on 127.0.0.1 and the
browser's cache is off, so that every shard is fetched over loopback on
every run; else the pages are read from file://.  The bytes are the sizes
of the files on disk: what a server sends uncompressed.  A row is "ok"
when the count comes within 500 ms after at most 3 MB.
"""
import functools
import http.server
import os
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "search_index"))
from cdp import Browser  # noqa: E402

SHOWN = "!!document.getElementById('search-count')"
READY = "['done', 'error'].includes(document.getElementById('search-results').getAttribute('data-state'))"
MOST_BYTES = 3 * 1000 * 1000
MOST_MS = 500


def best_of_three(browser, page, query, first_state, done_state, before_run=None):
    """Loads the page with the query three times (a run number keeps each URL new) and returns the
    best milliseconds from the navigation to first_state and to done_state, each a script that
    holds once the page is there; before_run, when given, is called before each load."""
    first = done = None
    for run in range(3):
        if before_run is not None:
            before_run()
        url = page + "?" + urllib.parse.urlencode({"q": query, "run": run}, quote_via=urllib.parse.quote)
        started = time.monotonic()
        browser.open(url, first_state, timeout=600)
        shown = (time.monotonic() - started) * 1000
        browser.open_wait(done_state, timeout=600)
        ended = (time.monotonic() - started) * 1000
        first = shown if first is None else min(first, shown)
        done = ended if done is None else min(done, ended)
    return first, done


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def main():
    args = sys.argv[1:]
    http_mode = args[:1] == ["--http"]
    if http_mode:
        args = args[1:]
    site, queries = args[0], args[1:]
    server = None
    if http_mode:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                                 functools.partial(QuietHandler, directory=site))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        page = "http://127.0.0.1:%d/search.html" % server.server_address[1]
    else:
        page = "file://" + urllib.parse.quote(os.path.join(site, "search.html"))
    browser = Browser()
    try:
        if http_mode:
            browser.call("Network.setCacheDisabled", {"cacheDisabled": True})
        # A first load warms the browser and the page cache.
        browser.open(page + "?q=x", READY)
        print("| query | characters | ms to the first page | ms to the count | files | bytes fetched | count | ≤ 3 MB, ≤ 500 ms |")
        print("|---|---:|---:|---:|---:|---:|---|---|")
        for query in queries:
            first, done = best_of_three(browser, page, query, SHOWN, READY)
            loaded = [u for u in browser.requests if "/search/" in u]
            fetched = sum(os.path.getsize(os.path.join(site, "search", urllib.parse.unquote(u.rsplit("/", 1)[1])))
                          for u in loaded)
            count = browser.evaluate("(document.getElementById('search-count') || {}).textContent || ''")
            verdict = "ok" if fetched <= MOST_BYTES and done <= MOST_MS else "MISSED"
            characters = "+".join(str(len(term)) for term in query.split())
            print("| %s | %s | %.0f | %.0f | %d | %d | %s | %s |"
                  % (query, characters, first, done, len(loaded), fetched, count, verdict))
        if browser.problems:
            print("console problems: %s" % browser.problems[:5])
    finally:
        browser.close()
        if server is not None:
            server.shutdown()


if __name__ == "__main__":
    main()
