"""Times queries of search.html in headless Chromium: for each query, the
time from the navigation to the first page of results and to the finished
count (best of three), the files the page loaded besides search.html and
search.js, and the count shown.

    search_query.py SITE QUERY...
"""
import os
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "search_index"))
from cdp import Browser  # noqa: E402

SHOWN = "!!document.getElementById('search-count')"
READY = "['done', 'error'].includes(document.getElementById('search-results').getAttribute('data-state'))"


def main():
    site, queries = sys.argv[1], sys.argv[2:]
    browser = Browser()
    try:
        # A first load warms the browser and the page cache.
        page = "file://" + urllib.parse.quote(os.path.join(site, "search.html"))
        browser.open(page + "?q=x", READY)
        print("| query | ms to the first page | ms to the count | files loaded besides search.js | count |")
        print("|---|---:|---:|---:|---|")
        for query in queries:
            first = done = None
            for run in range(3):
                url = page + "?" + urllib.parse.urlencode({"q": query, "run": run}, quote_via=urllib.parse.quote)
                started = time.monotonic()
                browser.open(url, SHOWN, timeout=600)
                shown = (time.monotonic() - started) * 1000
                browser.open_wait(READY, timeout=600)
                ended = (time.monotonic() - started) * 1000
                first = shown if first is None else min(first, shown)
                done = ended if done is None else min(done, ended)
            loaded = [u for u in browser.requests if "/search/" in u]
            count = browser.evaluate("(document.getElementById('search-count') || {}).textContent || ''")
            print("| %s | %.0f | %.0f | %d | %s |" % (query, first, done, len(loaded), count))
        if browser.problems:
            print("console problems: %s" % browser.problems[:5])
    finally:
        browser.close()


if __name__ == "__main__":
    main()
