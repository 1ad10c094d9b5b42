#!/usr/bin/env python3
"""Every page of each archive through the Nu HTML Checker, one run of it per
archive: no error.

    check_nu.py SITES_DIR

Prints each archive's count of pages; errors go to standard error with exit
status 1."""
import os
import subprocess
import sys

import web_common


def main():
    root = sys.argv[1]
    java = web_common.need_program("java")
    jar = web_common.npm_file("vnu-jar", "build/dist/vnu.jar")
    failed = False
    for name, site, _ in web_common.sites(root):
        pages = web_common.pages_of(site)
        run = subprocess.run([java, "-Xss1m", "-jar", jar, "--errors-only", "--skip-non-html", "--format", "gnu",
                              site], capture_output=True, text=True)
        errors = [line for line in run.stderr.splitlines() + run.stdout.splitlines() if line.strip()]
        if run.returncode != 0 or errors:
            failed = True
            for line in errors[:60]:
                sys.stderr.write("%s: %s\n" % (name, line.replace(site + os.sep, "").replace("file:" + site + "/", "")))
            if run.returncode != 0 and not errors:
                sys.stderr.write("%s: the checker exits with %d\n" % (name, run.returncode))
        print("%s: %d pages" % (name, len(pages)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
