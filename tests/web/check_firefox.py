#!/usr/bin/env python3
"""The search and navigation checks of the archive pages, in Firefox ESR
over WebDriver BiDi as they run in Chromium over DevTools.

    check_firefox.py SITES_DIR EXPORT SAMPLE_BASE

For each archive: every page of the sample and each kind of page of the board
loads with no console message, exception or failed request and with no
request outside the archive; each thread page checked shows the same outline
and articles as in Chromium; and every page of results of a few searches
lists exactly the messages the export holds for them, as the Chromium search
check requires. Prints what it checked; faults go to standard error with
exit status 1."""
import json
import os
import sys

import web_common

sys.path.insert(0, os.path.join(os.path.dirname(web_common.HERE), "html"))
sys.path.insert(0, os.path.join(os.path.dirname(web_common.HERE), "search_index"))
import check_archive_search  # noqa: E402
import check_search_page  # noqa: E402
from check_site import THREAD_ORDER  # noqa: E402

SEARCHES = {"sample": ["2000", "パソコン", "NightOwl はじめ"], "board": ["meeting", "雨", "ﾊﾝｶｸ", "2400 bps"]}


def main():
    root, export, sample_base = sys.argv[1:4]
    firefox = web_common.Firefox()
    chromium = web_common.chromium()
    failures = []
    try:
        for name, site, query in web_common.sites(root):
            server = web_common.Server(site)
            try:
                kinds = web_common.page_kinds(site, query)
                pages = web_common.pages_of(site) if name == "sample" else [p for k, p in kinds.items()
                                                                            if k != "search"]
                for page in pages:
                    firefox.open(server.base + page, "document.readyState === 'complete'")
                    # Firefox's own data: URLs (the font of its form controls) fetch nothing.
                    outside = [u for u in firefox.requests if not u.startswith((server.base, "data:"))]
                    if outside:
                        failures.append("%s %s: requests outside the archive: %s" % (name, page, outside))
                    if page.startswith("t/"):
                        seen = json.loads(firefox.evaluate(THREAD_ORDER))
                        chromium.open(server.base + page, "document.readyState === 'complete'")
                        wanted = json.loads(chromium.evaluate(THREAD_ORDER))
                        if seen != wanted:
                            failures.append("%s %s: Firefox shows %s, Chromium %s" % (name, page, seen, wanted))
                    failures += ["%s %s: %s" % (name, page, p) for p in firefox.problems]
                    firefox.problems.clear()
                print("%s: %d pages load" % (name, len(pages)))
                base = sample_base if name == "sample" else os.path.join(root, name, name.upper())
                messages = check_archive_search.messages_of(export, base)
                for search in SEARCHES[name]:
                    _, matches = check_search_page.expected_matches(messages, search)
                    before = len(failures)
                    for number in check_archive_search.pages_to_check(matches):
                        check_search_page.check_page(firefox, site, messages, search, number, failures)
                    if not matches:
                        failures.append("%s: the search %r finds nothing" % (name, search))
                    print("%s: %s: %d%s" % (name, json.dumps(search, ensure_ascii=False), len(matches),
                                            "" if len(failures) == before else " (faults)"))
            finally:
                server.close()
    finally:
        status = web_common.finish(failures, [firefox, chromium])
    return status


if __name__ == "__main__":
    sys.exit(main())
