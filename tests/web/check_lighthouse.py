#!/usr/bin/env python3
"""Lighthouse over the front page, a thread page and the search page with
results of each archive, served on 127.0.0.1, in Debian's Chromium:
accessibility 100, best practices 100, SEO at least 90.

    check_lighthouse.py SITES_DIR

Prints each page's scores; a page below them goes to standard error with the
audits it fails, with exit status 1. The reports are kept in
HTML_ARTIFACT_DIR/lighthouse."""
import json
import os
import subprocess
import sys

import web_common

LEAST = {"accessibility": 100, "best-practices": 100, "seo": 90}
FLAGS = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync"] + (["--no-sandbox"] if os.geteuid() == 0 else [])


def main():
    root = sys.argv[1]
    node = web_common.need_program("node")
    web_common.need_program(web_common.CHROMIUM)
    cli = web_common.npm_file("lighthouse", "cli/index.js")
    out = os.path.join(web_common.ARTIFACTS, "lighthouse")
    os.makedirs(out, exist_ok=True)
    failures = []
    for name, site, query in web_common.sites(root):
        kinds = web_common.page_kinds(site, query)
        server = web_common.Server(site)
        try:
            for kind in ("index", "thread", "search"):
                report = os.path.join(out, "%s-%s.json" % (name, kind))
                run = subprocess.run([node, cli, server.base + kinds[kind], "--quiet", "--output=json",
                                      "--output-path=" + report, "--no-enable-error-reporting",
                                      "--only-categories=" + ",".join(LEAST), "--chrome-flags=" + " ".join(FLAGS)],
                                     capture_output=True, text=True, timeout=600,
                                     env=dict(os.environ, CHROME_PATH=web_common.CHROMIUM))
                if run.returncode != 0:
                    failures.append("%s %s: lighthouse exits with %d: %s" % (name, kind, run.returncode,
                                                                           run.stderr.strip()[-2000:]))
                    continue
                with open(report, encoding="utf-8") as f:
                    result = json.load(f)
                scores = {c: round(100 * (result["categories"][c]["score"] or 0)) for c in LEAST}
                print("%s %s: %s" % (name, kind, " ".join("%s %d" % item for item in scores.items())))
                for category, least in LEAST.items():
                    if scores[category] < least:
                        failed = [a["id"] + ": " + result["audits"][a["id"]]["title"]
                                  for a in result["categories"][category]["auditRefs"]
                                  if a["weight"] and result["audits"][a["id"]]["score"] not in (None, 1)]
                        failures.append("%s %s: %s %d, below %d: %s" % (name, kind, category, scores[category],
                                                                       least, "; ".join(failed)))
        finally:
            server.close()
    return web_common.finish(failures)


if __name__ == "__main__":
    sys.exit(main())
