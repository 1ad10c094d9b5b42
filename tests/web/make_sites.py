#!/usr/bin/env python3
"""Writes the archives the web checkers load.

    make_sites.py EXPORT SAMPLE_BASE MAKE_BOARD OUT_DIR

OUT_DIR/sample/site is the sample base's archive, OUT_DIR/board/site that of
the board MAKE_BOARD writes; each beside a file query.txt, a search that
finds some of its messages."""
import os
import shutil
import subprocess
import sys

SEARCHES = {"sample": "2000", "board": "meeting"}


def main():
    if len(sys.argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    export, sample, make_board, out = sys.argv[1:]
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(os.path.join(out, "board"))
    os.makedirs(os.path.join(out, "sample"))
    board = os.path.join(out, "board", "BOARD")
    subprocess.run([make_board, board], check=True)
    for name, base, title in (("sample", sample, "サンプル"), ("board", board, "Generated board")):
        run = subprocess.run([export, "-F", "html", "--title", title, "--board", name.upper(),
                              "-o", os.path.join(out, name, "site"), base], capture_output=True, text=True)
        if run.returncode != 0:
            sys.stderr.write("%s: the export fails: %s" % (name, run.stderr))
            return 1
        with open(os.path.join(out, name, "query.txt"), "w", encoding="utf-8") as f:
            f.write(SEARCHES[name] + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
