#!/usr/bin/env python3
"""Checks a web archive written by quastorn's archive builder, with the
distribution's tools and headless Chromium.

usage: check_site.py tidy DIR
       check_site.py crawl DIR
       check_site.py reachable DIR
       check_site.py browser DIR [THREAD_PAGE [only]]
       check_site.py hostile DIR
       check_site.py screenshot DIR PAGE OUT_DIR

tidy        every page through tidy -errors: no errors
crawl       every page has the one policy and no inline style or script;
            every link, image and refresh of every page resolves to a file
            in DIR (and a #fragment to an id on that page); links outside DIR
            only inside a text, with rel="nofollow noopener noreferrer"
reachable   as crawl, for the pages a reader can reach from index.html alone,
            and without the #fragments: what must hold at every moment of an
            update, while a page not yet replaced may lack a new message's id
browser     every page loads in Chromium with no console message, no
            exception, no failed or blocked request and no request outside
            DIR, and is no wider than a phone's screen; with THREAD_PAGE,
            prints its outline and its articles (with only, loads that page
            alone)
hostile     as browser, and the DOM of every page holds only elements,
            attributes and URLs that the archive writes; prints each page's
            title and h1 text, the text of each article and of a text
            attachment's page, for comparison
screenshot  THREAD_PAGE at phone and desktop width into OUT_DIR

Faults go to standard error with exit status 1."""
import fcntl
import html.parser
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

CHROMIUM = os.environ.get("CHROMIUM", "/usr/bin/chromium")
LINK_REL = "nofollow noopener noreferrer"
POLICY = "default-src 'none'; style-src 'self'; img-src 'self'; base-uri 'none'; form-action 'self'"
# The search page alone runs a script, from a file of the archive.
SEARCH_PAGE = "search.html"
SEARCH_POLICY = POLICY + "; script-src 'self'"
faults = []


def is_search_page(page):
    """A board's search page, or the search page of a host site, which runs the same script."""
    return os.path.basename(page) == SEARCH_PAGE


def fault(message):
    faults.append(message)


def pages_of(root):
    found = []
    for directory, _, names in os.walk(root):
        for name in names:
            if name.endswith(".html"):
                found.append(os.path.relpath(os.path.join(directory, name), root))
    return sorted(found)


# ---- tidy ---------------------------------------------------------------------

def check_tidy(root):
    for page in pages_of(root):
        run = subprocess.run(["tidy", "-errors", "-q", "-utf8", os.path.join(root, page)],
                             capture_output=True, text=True)
        errors = [line for line in run.stderr.splitlines() if "Error:" in line]
        if run.returncode >= 2 or errors:
            fault("%s: tidy: %s" % (page, "; ".join(errors) or run.stderr.strip()))


# ---- crawl --------------------------------------------------------------------

class PageParser(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.ids = set()
        self.policies = []
        self.inline = []        # style and script elements and attributes
        self.scripts = []       # the src of each script element
        self.refs = []          # (tag, attribute, value, attributes, inside a text)
        self.stack = []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if "id" in a:
            self.ids.add(a["id"])
        in_text = any(t == "div" and c == "text" for t, c in self.stack)
        for name in ("href", "src"):
            if name in a:
                self.refs.append((tag, name, a[name], a, in_text))
        if tag == "meta" and a.get("http-equiv") == "Content-Security-Policy":
            self.policies.append(a.get("content"))
        if tag == "style" or (tag == "script" and not a.get("src")) or "style" in a or \
                any(name.startswith("on") for name in a):
            self.inline.append(tag)
        if tag == "script" and a.get("src"):
            self.scripts.append(a["src"])
        if tag == "meta" and a.get("http-equiv") == "refresh":
            content = a.get("content", "")
            url = content.split("url=", 1)[1] if "url=" in content else ""
            self.refs.append((tag, "refresh", url, a, False))
        if tag not in ("meta", "link", "img", "br", "input"):
            self.stack.append((tag, a.get("class", "")))

    def handle_endtag(self, tag):
        while self.stack:
            t, _ = self.stack.pop()
            if t == tag:
                break


def parse(path):
    parser = PageParser()
    with open(path, encoding="utf-8") as f:
        parser.feed(f.read())
    return parser


def reachable_pages(root, parsed):
    seen, todo = {"index.html"}, ["index.html"]
    while todo:
        page = todo.pop()
        for _, _, value, _, _ in parsed[page].refs:
            url = urllib.parse.urlsplit(value)
            if url.scheme or url.netloc or not url.path:
                continue
            target = os.path.normpath(os.path.join(os.path.dirname(page), urllib.parse.unquote(url.path)))
            if target in parsed and target not in seen:
                seen.add(target)
                todo.append(target)
    return seen


def check_crawl(root, reachable_only=False):
    parsed = {}
    root_real = os.path.realpath(root)
    for page in pages_of(root):
        parsed[page] = parse(os.path.join(root, page))
    checked = reachable_pages(root, parsed) if reachable_only else set(parsed)
    for page, p in parsed.items():
        if page not in checked:
            continue
        if p.policies != [SEARCH_POLICY if is_search_page(page) else POLICY]:
            fault("%s: the policy is not exactly the archive's: %r" % (page, p.policies))
        if p.scripts != (["search.js"] if is_search_page(page) else []):
            fault("%s: scripts %r" % (page, p.scripts))
        if p.inline:
            fault("%s: inline style or script in %s" % (page, ", ".join(p.inline)))
        for tag, attribute, value, attrs, in_text in p.refs:
            url = urllib.parse.urlsplit(value)
            if url.scheme or url.netloc:
                if not (tag == "a" and in_text and url.scheme in ("http", "https", "ftp")):
                    fault("%s: %s %s leaves the archive: %s" % (page, tag, attribute, value))
                elif attrs.get("rel") != LINK_REL:
                    fault("%s: link %s without rel=\"%s\"" % (page, value, LINK_REL))
                continue
            if not url.path and not url.fragment:
                fault("%s: %s %s is empty" % (page, tag, attribute))
                continue
            target = os.path.normpath(os.path.join(os.path.dirname(page), urllib.parse.unquote(url.path))) \
                if url.path else page
            full = os.path.realpath(os.path.join(root, target))
            if not full.startswith(root_real + os.sep) or not os.path.isfile(full):
                fault("%s: %s %s does not resolve to a file in the archive: %s" % (page, tag, attribute, value))
                continue
            if url.fragment and not reachable_only:
                if target not in parsed:
                    fault("%s: fragment on a file that is no page: %s" % (page, value))
                elif url.fragment not in parsed[target].ids:
                    fault("%s: %s has no id %s" % (page, target, url.fragment))


# ---- Chromium over the DevTools protocol on a pipe --------------------------------

class Browser:
    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="quastorn-chromium-")
        to_browser_r, to_browser_w = os.pipe()
        from_browser_r, from_browser_w = os.pipe()
        # Keep the ends clear of 3 and 4, which the child gets them as.
        fds = [fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10) for fd in (to_browser_r, from_browser_w)]
        for fd in (to_browser_r, from_browser_w):
            os.close(fd)

        def child():
            os.dup2(fds[0], 3)
            os.dup2(fds[1], 4)

        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + self.profile, "--remote-debugging-pipe", "about:blank"]
        if os.geteuid() == 0:
            flags.insert(0, "--no-sandbox")
        self.process = subprocess.Popen([CHROMIUM] + flags, preexec_fn=child, pass_fds=(3, 4),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        for fd in fds:
            os.close(fd)
        self.write = os.fdopen(to_browser_w, "wb")
        self.read = os.fdopen(from_browser_r, "rb")
        self.next_id = 0
        self.events = []
        self.pending = b""
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Page", "Runtime", "Log", "Network"):
            self.call(domain + ".enable", session=True)
        # Pages are looked at as a phone shows them.
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": 360, "height": 740, "deviceScaleFactor": 2, "mobile": True}, session=True)

    def receive(self):
        while b"\0" not in self.pending:
            chunk = self.read.read1(65536)
            if not chunk:
                raise RuntimeError("Chromium closed the pipe")
            self.pending += chunk
        message, self.pending = self.pending.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=False):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = self.session
        self.write.write(json.dumps(message).encode() + b"\0")
        self.write.flush()
        while True:
            reply = self.receive()
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})
            self.events.append(reply)

    def load(self, url, loads=1):
        """Loads the page (and the pages it moves on to) and returns the events its loading caused."""
        self.events = []
        self.call("Page.navigate", {"url": url}, session=True)
        for _ in range(loads):
            self.wait_for_load()
        # Whatever the page does right after its load arrives with this round trip.
        self.evaluate("1")
        return self.events

    def wait_for_load(self):
        start = len(self.events)
        while not any(e.get("method") == "Page.loadEventFired" for e in self.events[start:]):
            self.events.append(self.receive())

    def evaluate(self, expression):
        # A page that moves on by itself (a permalink's refresh) is asked again once the next page has loaded.
        for _ in range(3):
            try:
                result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True},
                                   session=True)
                return result["result"].get("value")
            except RuntimeError as e:
                if "navigated" not in str(e) and "context" not in str(e):
                    raise
                self.wait_for_load()
        raise RuntimeError("the page never settled")

    def close(self):
        try:
            self.call("Browser.close")
        except (RuntimeError, OSError, BrokenPipeError):
            pass
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


def check_load(browser, root, page):
    """Loads one page and reports what went wrong in loading it."""
    base = "file://" + os.path.realpath(root) + "/"
    # A permalink page moves on to its thread page at once, which ends its own requests early.
    redirects = page.startswith("m/")
    events = browser.load(base + page, 2 if redirects else 1)
    urls = {e["params"]["requestId"]: e["params"]["request"]["url"] for e in events
            if e.get("method") == "Network.requestWillBeSent"}
    for e in events:
        method, params = e.get("method"), e.get("params", {})
        if method == "Runtime.consoleAPICalled":
            fault("%s: console %s" % (page, params.get("type")))
        elif method == "Runtime.exceptionThrown":
            fault("%s: exception %s" % (page, params.get("exceptionDetails", {}).get("text")))
        elif method == "Log.entryAdded":
            entry = params.get("entry", {})
            fault("%s: console %s: %s" % (page, entry.get("level"), entry.get("text")))
        elif method == "Network.loadingFailed" and not (redirects and params.get("errorText") == "net::ERR_ABORTED"):
            fault("%s: request failed: %s %s %s" % (page, urls.get(params.get("requestId")), params.get("errorText"),
                                                  params.get("blockedReason", "")))
        elif method == "Network.requestWillBeSent":
            url = params.get("request", {}).get("url", "")
            if not url.startswith(base):
                fault("%s: request outside the archive: %s" % (page, url))
    # A permalink's refresh may be replacing the document just then: ask again until one answers.
    width = None
    for _ in range(100):
        width = browser.evaluate("[document.documentElement.scrollWidth, document.documentElement.clientWidth]")
        if width is not None:
            break
        time.sleep(0.05)
    if width is None:
        fault("%s: the page gives no width" % page)
    elif width[0] > width[1]:
        fault("%s: scrolls sideways on a phone: %d pixels wide in %d" % (page, width[0], width[1]))


THREAD_ORDER = """JSON.stringify({
  outline: Array.from(document.querySelectorAll('nav.outline a')).map(a =>
    [a.getAttribute('href'), a.closest('ol').parentElement.closest('li') ?
       a.closest('ol').parentElement.closest('li').querySelector('a').getAttribute('href') : null,
     a.getAttribute('aria-current')]),
  articles: Array.from(document.querySelectorAll('main > article')).map(a => a.id)
})"""


def check_browser(root, thread_page, only=False):
    browser = Browser()
    try:
        for page in [thread_page] if only else pages_of(root):
            check_load(browser, root, page)
            if page == thread_page:
                order = json.loads(browser.evaluate(THREAD_ORDER))
                for href, parent, current in order["outline"]:
                    print("outline %s under %s%s" % (href, parent, " current" if current else ""))
                for article in order["articles"]:
                    print("article %s" % article)
    finally:
        browser.close()


# ---- hostile content -----------------------------------------------------------------

# The elements the archive writes, and the attributes each may carry.
ALLOWED = {
    "html": {"lang"}, "head": set(), "meta": {"charset", "name", "content", "http-equiv"},
    "title": set(), "link": {"rel", "href"}, "body": set(), "header": set(), "nav": {"aria-label", "class"},
    "ul": {"class"}, "ol": set(), "li": set(), "a": {"href", "class", "rel", "aria-current", "download"},
    "main": {"id"}, "h1": set(), "h2": {"id"}, "p": {"class"}, "span": {"class"}, "article": {"id", "class"},
    "time": {"datetime"}, "div": {"class"}, "blockquote": set(), "details": {"class"}, "summary": set(),
    "img": {"src", "alt", "loading", "width", "height"}, "section": {"class", "aria-labelledby"}, "table": {"class"}, "thead": set(), "tbody": set(), "tr": set(),
    "th": {"scope"}, "td": {"class"}, "dl": {"class"}, "dt": set(), "dd": set(), "footer": set(),
    # The search box of every page's header.
    "form": {"class", "action", "method", "role", "aria-label"}, "label": {"for"},
    "input": {"id", "name", "type"}, "button": {"type"},
    # A text attachment's page.
    "pre": {"class"},
}

# What the search page adds, as written and after its script has run.
SEARCH_ALLOWED = dict(ALLOWED, **{
    "form": {"id", "class", "action", "method", "role", "aria-label"}, "label": {"for"},
    "input": {"id", "name", "type", "required"}, "button": {"type"}, "script": {"src"},
    "div": {"id", "class", "data-shard-bits", "data-text-firsts", "aria-live", "data-state"},
    # A host's search page lists its boards' indexes.
    "ul": {"class", "id", "hidden"}, "li": {"data-dir", "data-shard-bits", "data-text-firsts"},
})

DOM_SNAPSHOT = """JSON.stringify({
  elements: Array.from(document.querySelectorAll('*')).map(e => ({
    tag: e.localName,
    inText: !!e.parentElement && !!e.parentElement.closest('div.text'),
    attributes: Array.from(e.attributes).map(a => [a.name, a.value]),
    url: e.href || e.src || null
  })),
  title: document.title,
  h1: Array.from(document.querySelectorAll('h1')).map(h => h.textContent),
  texts: Array.from(document.querySelectorAll('article')).map(a =>
    [a.id, a.querySelector('h2').textContent, a.querySelector('div.text').textContent]),
  attachmentTexts: Array.from(document.querySelectorAll('pre.attachment-text')).map(p => p.textContent)
})"""


def check_dom(root, page, snapshot):
    base = "file://" + os.path.realpath(root) + "/"
    allowed = SEARCH_ALLOWED if is_search_page(page) else ALLOWED
    for e in snapshot["elements"]:
        tag = e["tag"]
        if tag not in allowed:
            fault("%s: element %s" % (page, tag))
            continue
        attributes = dict(e["attributes"])
        for name, value in e["attributes"]:
            if name not in allowed[tag]:
                fault("%s: attribute %s on %s" % (page, name, tag))
            if "javascript:" in value.lower() and name in ("href", "src"):
                fault("%s: javascript: URL in %s" % (page, tag))
        url = e["url"]
        if url and not url.startswith(base):
            external = tag == "a" and e["inText"] and url.split(":", 1)[0] in ("http", "https", "ftp") \
                and attributes.get("rel") == LINK_REL
            if not external:
                fault("%s: %s leads outside the archive: %s" % (page, tag, url))
        # A board's front page shows its chart, beside it.
        chart = page.split("/")[-1] == "index.html" and attributes.get("src") == "chart.svg"
        if tag == "img" and not attributes.get("src", "").startswith("../files/") and not chart:
            fault("%s: image that is no attachment: %s" % (page, attributes.get("src")))
        if tag in ("meta", "link") and e["inText"]:
            fault("%s: %s inside a text" % (page, tag))
        if e["inText"] and tag not in ("a", "blockquote", "details", "summary", "pre"):
            fault("%s: element %s inside a text" % (page, tag))


def check_hostile(root):
    browser = Browser()
    try:
        for page in pages_of(root):
            check_load(browser, root, page)
            snapshot = json.loads(browser.evaluate(DOM_SNAPSHOT))
            check_dom(root, page, snapshot)
            print("%s title %s" % (page, json.dumps(snapshot["title"], ensure_ascii=False)))
            for h1 in snapshot["h1"]:
                print("%s h1 %s" % (page, json.dumps(h1, ensure_ascii=False)))
            for article, heading, text in snapshot["texts"]:
                print("%s %s %s %s" % (page, article, json.dumps(heading, ensure_ascii=False),
                                       json.dumps(text, ensure_ascii=False)))
            for text in snapshot["attachmentTexts"]:
                print("%s pre %s" % (page, json.dumps(text, ensure_ascii=False)))
    finally:
        browser.close()


def screenshot(root, page, out_dir):
    url = "file://" + os.path.realpath(root) + "/" + page
    for name, size in (("phone", "390,1600"), ("desktop", "1280,1200")):
        profile = tempfile.mkdtemp(prefix="quastorn-chromium-")
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + profile, "--hide-scrollbars", "--window-size=" + size,
                 "--screenshot=" + os.path.join(out_dir, name + ".png")]
        if os.geteuid() == 0:
            flags.insert(0, "--no-sandbox")
        subprocess.run([CHROMIUM] + flags + [url], capture_output=True, timeout=120)
        shutil.rmtree(profile, ignore_errors=True)
        path = os.path.join(out_dir, name + ".png")
        if not os.path.isfile(path) or os.path.getsize(path) == 0:
            fault("no %s screenshot" % name)


def main():
    if len(sys.argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    command, root = sys.argv[1], sys.argv[2]
    if command == "tidy":
        check_tidy(root)
    elif command == "crawl":
        check_crawl(root)
    elif command == "reachable":
        check_crawl(root, True)
    elif command == "browser":
        check_browser(root, sys.argv[3] if len(sys.argv) > 3 else None, len(sys.argv) > 4 and sys.argv[4] == "only")
    elif command == "hostile":
        check_hostile(root)
    elif command == "screenshot" and len(sys.argv) == 5:
        screenshot(root, sys.argv[3], sys.argv[4])
    else:
        sys.stderr.write(__doc__)
        return 2
    for message in faults:
        sys.stderr.write(message + "\n")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
