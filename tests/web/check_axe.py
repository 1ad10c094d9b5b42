#!/usr/bin/env python3
"""axe-core over each kind of page of each archive in headless Chromium (its
source evaluated in the page over DevTools, which the page's policy does not
govern), in both colour schemes: no violation.

    check_axe.py SITES_DIR

Prints each page checked with the count of rules that passed; violations go
to standard error with exit status 1."""
import json
import sys

import web_common

RUN = """axe.run(document, {resultTypes: ['violations']}).then(r => JSON.stringify({
  passes: r.passes.length,
  violations: r.violations.map(v => ({id: v.id, help: v.help,
    nodes: v.nodes.slice(0, 5).map(n => n.target.join(' ') + ': ' + n.failureSummary.replace(/\\s+/g, ' '))}))}))"""


def main():
    root = sys.argv[1]
    with open(web_common.npm_file("axe-core", "axe.min.js"), encoding="utf-8") as f:
        axe = f.read()
    browser = web_common.chromium()
    failures = []
    try:
        for name, url, kind in web_common.each_page_kind(root):
            for scheme in ("light", "dark"):
                browser.call("Emulation.setEmulatedMedia",
                             {"features": [{"name": "prefers-color-scheme", "value": scheme}]})
                browser.open(url, web_common.ready_check(kind))
                browser.evaluate(axe)
                result = browser.call("Runtime.evaluate", {"expression": RUN, "awaitPromise": True,
                                                           "returnByValue": True}, timeout=120)
                if "exceptionDetails" in result:
                    failures.append("%s %s: axe fails: %s" % (name, url, json.dumps(result["exceptionDetails"])))
                    continue
                report = json.loads(result["result"]["value"])
                for v in report["violations"]:
                    failures.append("%s %s (%s): %s: %s\n    %s" % (name, url, scheme, v["id"], v["help"],
                                                                 "\n    ".join(v["nodes"])))
                print("%s %s %s: %d rules pass" % (name, kind, scheme, report["passes"]))
    finally:
        status = web_common.finish(failures, [browser])
    return status

if __name__ == "__main__":
    sys.exit(main())
