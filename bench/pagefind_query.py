"""Times queries of a Pagefind index in headless Chromium, as
search_query.py times the archive's own search page: for each query, the
time from the navigation to the count (the number of pages found) and to
the first page of results (the data of the first 50, the archive's page
size), best of three, and the files and bytes the page loaded from the
index (pagefind.js and the WebAssembly module aside, as search.js is
aside there).

    pagefind_query.py SITE QUERY...

SITE holds the pages and the index in SITE/pagefind; the site is served by
Python's http.server on 127.0.0.1 with the browser's cache off, so that
every file is fetched over loopback on every run.  The bytes are the sizes
of the files on disk, which Pagefind stores compressed.  A small page,
pagefind-bench.html, is written into SITE to drive Pagefind's JavaScript
interface.
"""
import functools
import http.server
import os
import sys
import threading
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "search_index"))
from cdp import Browser  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from search_query import best_of_three  # noqa: E402

PAGE_SIZE = 50
COUNTED = "document.body.hasAttribute('data-count')"
READY = "['done', 'error'].includes(document.body.getAttribute('data-state'))"

# The query comes from the address, as on the archive's search page; the
# count is known once search() answers, the first page once the data of its
# results has come.
DRIVER = """<!doctype html>
<html lang="ja"><head><meta charset="utf-8"><title>Pagefind</title><link rel="icon" href="data:,"></head>
<body>
<script type="module">
try {
  const q = new URLSearchParams(location.search).get('q');
  const pagefind = await import('./pagefind/pagefind.js');
  await pagefind.options({ excerptLength: 30 });
  const search = await pagefind.search(q);
  document.body.setAttribute('data-count', String(search.results.length));
  await Promise.all(search.results.slice(0, %d).map((r) => r.data()));
  document.body.setAttribute('data-state', 'done');
} catch (e) {
  console.error(String(e));
  document.body.setAttribute('data-count', '?');
  document.body.setAttribute('data-state', 'error');
}
</script>
</body></html>
""" % PAGE_SIZE


class CountingHandler(http.server.SimpleHTTPRequestHandler):
    """Serves the site uncached and notes each path it was asked for:
    Pagefind fetches its index from a worker, whose requests the page's
    session does not see."""
    served = []
    missing = []

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def send_head(self):
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path).lstrip("/")
        head = super().send_head()
        (self.served if head is not None else self.missing).append(path)
        return head

    def log_message(self, *args):
        pass


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    site, queries = sys.argv[1], sys.argv[2:]
    with open(os.path.join(site, "pagefind-bench.html"), "w", encoding="utf-8") as page_file:
        page_file.write(DRIVER)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(CountingHandler, directory=site))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    page = "http://127.0.0.1:%d/pagefind-bench.html" % server.server_address[1]
    browser = Browser()
    try:
        browser.call("Network.setCacheDisabled", {"cacheDisabled": True})
        browser.open(page + "?q=x", READY)  # warms the browser and the page cache
        print("| query | characters | ms to the count | ms to the first page | files | bytes fetched | pages found |")
        print("|---|---:|---:|---:|---:|---:|---:|")
        for query in queries:
            counted, done = best_of_three(browser, page, query, COUNTED, READY,
                                          before_run=CountingHandler.served.clear)
            loaded = [p for p in CountingHandler.served if p.startswith("pagefind/") and p != "pagefind/pagefind.js"
                      and not p.startswith("pagefind/wasm.")]
            fetched = sum(os.path.getsize(os.path.join(site, p)) for p in loaded)
            count = browser.evaluate("document.body.getAttribute('data-count')")
            characters = "+".join(str(len(term)) for term in query.split())
            print("| %s | %s | %.0f | %.0f | %d | %d | %s |"
                  % (query, characters, counted, done, len(loaded), fetched, count))
        if CountingHandler.missing:
            print("not found: %s" % sorted(set(CountingHandler.missing))[:5])
        if browser.problems:
            print("console problems: %s" % browser.problems[:5])
    finally:
        browser.close()
        server.shutdown()


if __name__ == "__main__":
    main()
