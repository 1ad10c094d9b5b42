"""What the web checkers share: the archives to check and their pages of
each kind, the npm tools, a clean skip when a tool is absent, and a server
of an archive on 127.0.0.1."""
import functools
import glob
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "search_index"))
import cdp  # noqa: E402

SKIPPED = 77
CHROMIUM = os.environ.get("CHROMIUM", "/usr/bin/chromium")
FIREFOX = os.environ.get("FIREFOX", "/usr/bin/firefox-esr")
NODE_MODULES = os.environ.get("WEB_NODE_MODULES", os.path.join(HERE, "node_modules"))
ARTIFACTS = os.environ.get("HTML_ARTIFACT_DIR", os.path.join(os.getcwd(), "html-artifacts"))


def skip(message):
    print("skipped: " + message)
    sys.exit(SKIPPED)


def need_program(path):
    found = shutil.which(path)
    if not found:
        skip("%s is not installed (tools/install-deps.sh installs it)" % path)
    return found


def npm_file(package, path):
    """A file of an npm package in the checkers' node_modules, or a skip."""
    full = os.path.join(NODE_MODULES, package, path)
    if not os.path.exists(full):
        skip("npm package %s is not installed in %s (tools/install-deps.sh runs npm ci there)"
             % (package, NODE_MODULES))
    return full


def sites(root):
    """(name, archive directory, a search query that finds messages) of each archive."""
    found = []
    for name in ("sample", "board"):
        with open(os.path.join(root, name, "query.txt"), encoding="utf-8") as f:
            found.append((name, os.path.join(root, name, "site"), f.read().strip()))
    return found


def pages_of(site):
    found = []
    for directory, _, names in os.walk(site):
        found += [os.path.relpath(os.path.join(directory, n), site) for n in names if n.endswith(".html")]
    return sorted(found)


def _path_key(path):
    """Orders paths with their numbers as numbers: t/2.html before t/10.html."""
    return [int(p) if p.isdigit() else p for p in re.split(r"(\d+)", path)]


def _first(site, pattern, exclude=()):
    paths = sorted((os.path.relpath(p, site) for p in glob.glob(os.path.join(site, pattern))), key=_path_key)
    paths = [p for p in paths if os.path.basename(p) not in exclude]
    return paths[0] if paths else None


def _first_holding(site, pattern, text):
    """The first page of the pattern, in _first's order, whose file holds the text."""
    for page in sorted(glob.glob(os.path.join(site, pattern)), key=_path_key):
        with open(page, encoding="utf-8") as f:
            if text in f.read():
                return os.path.relpath(page, site)
    return None


def page_kinds(site, query):
    """Each kind of page the archive has, with the path (and query) of one of them."""
    kinds = {
        "index": "index.html",
        "thread": _first(site, "t/*.html"),
        "month": _first(site, "dates/*-*.html"),
        "author": _first(site, "authors/*.html", ("index.html",)),
        "authors": "authors/index.html",
        "files": "files/index.html",
        "attachment": _first(site, "text/*.html"),
        "listing": _first(site, "listings/*.html"),
        # A damaged archive's listing, with the library's English words inside the page's language.
        "damaged-listing": _first_holding(site, "listings/*.html", '<span lang="en">'),
        "search": "search.html?q=" + urllib.parse.quote(query),
    }
    return {k: v for k, v in kinds.items() if v and os.path.exists(os.path.join(site, v.split("?")[0]))}


class _Quiet(http.server.SimpleHTTPRequestHandler):
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map,
                          **{".js": "text/javascript", ".html": "text/html; charset=utf-8",
                             ".css": "text/css; charset=utf-8"})

    def log_message(self, *args):
        pass


class Server:
    """The archive served over HTTP on 127.0.0.1 on a free port, until close()."""

    def __init__(self, site):
        handler = functools.partial(_Quiet, directory=site)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.base = "http://127.0.0.1:%d/" % self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


SEARCH_READY = "['done', 'error'].includes((document.getElementById('search-results') || {}).getAttribute?.('data-state'))"


def ready_check(kind):
    """The expression that is true once a page of this kind has done its work."""
    return SEARCH_READY if kind == "search" else "document.readyState === 'complete'"


def chromium():
    """A Chromium driven over DevTools (the search page's tests' driver), or a skip."""
    need_program(CHROMIUM)
    return cdp.Browser(CHROMIUM)


def each_page_kind(root):
    """Yields (archive name, URL, kind) for each kind of page of each archive,
    served while it is looked at."""
    for name, site, query in sites(root):
        server = Server(site)
        try:
            for kind, page in page_kinds(site, query).items():
                yield name, server.base + page, kind
        finally:
            server.close()


def finish(failures, browsers=()):
    """Closes the browsers, reports the faults (with each browser's problems)
    to standard error and returns the exit status."""
    for browser in browsers:
        failures += browser.problems
        browser.close()
    for failure in failures[:80]:
        sys.stderr.write(failure + "\n")
    return 1 if failures else 0


class Firefox:
    """Firefox ESR over WebDriver BiDi (through bidi_bridge.mjs), with the
    calls of the DevTools driver that the page checks use: open, open_wait,
    evaluate, requests and problems."""

    def __init__(self):
        need_program(FIREFOX)
        npm_file("puppeteer-core", "package.json")
        node = need_program("node")
        self.process = subprocess.Popen([node, os.path.join(HERE, "bidi_bridge.mjs"), NODE_MODULES, FIREFOX],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, encoding="utf-8")
        self._problems = []

    def _ask(self, command):
        self.process.stdin.write(json.dumps(command) + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            raise RuntimeError("Firefox has ended")
        answer = json.loads(line)
        if "error" in answer:
            raise RuntimeError("%s: %s" % (command["op"], answer["error"]))
        return answer.get("value")

    def evaluate(self, expression):
        return self._ask({"op": "evaluate", "expression": expression})

    def open(self, url, ready, timeout=60):
        self._ask({"op": "goto", "url": url})
        self.open_wait(ready, timeout, url)

    # The same wait as over DevTools: it only evaluates the check.
    open_wait = cdp.Browser.open_wait

    @property
    def requests(self):
        return self._ask({"op": "requests"})

    @property
    def problems(self):
        self._problems += self._ask({"op": "problems"})
        return self._problems

    def close(self):
        try:
            self._ask({"op": "close"})
        except Exception:
            pass
        try:
            self.process.wait(timeout=20)
        except Exception:
            self.process.kill()
            self.process.wait()
