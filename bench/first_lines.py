"""Runs a command and prints the milliseconds from its start to the Nth line
of its standard output (or to its end, when it prints fewer), then to its
exit, separated by a space.

    first_lines.py N COMMAND...

Standard error is dropped; an exit status above 1 fails.
"""
import subprocess
import sys
import time


def main():
    wanted = int(sys.argv[1])
    start = time.monotonic()
    process = subprocess.Popen(sys.argv[2:], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    lines = 0
    first = None
    for _ in process.stdout:
        lines += 1
        if lines == wanted:
            first = time.monotonic()
    status = process.wait()
    end = time.monotonic()
    if status > 1:
        sys.exit("first_lines.py: %s ended with status %d" % (sys.argv[2], status))
    print("%d %d" % (round(((first or end) - start) * 1000), round((end - start) * 1000)))


if __name__ == "__main__":
    main()
