#!/usr/bin/env python3
"""Screenshots of each kind of page of each archive at a phone's and a
desktop's width, in the light and the dark colour scheme, into
HTML_ARTIFACT_DIR/web (named ARCHIVE-KIND-WIDTH-SCHEME.png); no page may be
wider than its screen.

    screenshots.py SITES_DIR"""
import base64
import os
import sys

import web_common

SCREENS = {"phone": (360, 740, True), "desktop": (1280, 900, False)}


def main():
    root = sys.argv[1]
    out = os.path.join(web_common.ARTIFACTS, "web")
    os.makedirs(out, exist_ok=True)
    browser = web_common.chromium()
    failures = []
    try:
        for name, url, kind in web_common.each_page_kind(root):
            for screen, (width, height, mobile) in SCREENS.items():
                browser.call("Emulation.setDeviceMetricsOverride",
                             {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})
                for scheme in ("light", "dark"):
                    browser.call("Emulation.setEmulatedMedia",
                                 {"features": [{"name": "prefers-color-scheme", "value": scheme}]})
                    browser.open(url, web_common.ready_check(kind))
                    wide = browser.evaluate("[document.documentElement.scrollWidth, innerWidth]")
                    if wide[0] > wide[1]:
                        failures.append("%s %s: %d pixels wide on a %s of %d" % (name, url, wide[0], screen, wide[1]))
                    shot = browser.call("Page.captureScreenshot", {"format": "png"})
                    path = os.path.join(out, "%s-%s-%s-%s.png" % (name, kind, screen, scheme))
                    with open(path, "wb") as f:
                        f.write(base64.b64decode(shot["data"]))
                    print(os.path.relpath(path, web_common.ARTIFACTS))
    finally:
        status = web_common.finish(failures, [browser])
    return status

if __name__ == "__main__":
    sys.exit(main())
