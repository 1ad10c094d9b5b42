"""Runs a program with its standard error on a terminal, as a person at a
terminal runs it, and writes every byte the terminal received to standard
output; the exit status is the program's.

    in_terminal.py [--stdout FILE] PROGRAM [ARG]...

The terminal is a pseudo-terminal in raw mode, so that the bytes arrive as
written.  Standard output goes to FILE, or to the same terminal when no FILE
is given.
"""
import os
import pty
import subprocess
import sys
import tty


def main():
    args = sys.argv[1:]
    stdout_file = None
    if args[:1] == ["--stdout"]:
        stdout_file, args = args[1], args[2:]
    parent, child = pty.openpty()
    tty.setraw(child)
    out = open(stdout_file, "wb") if stdout_file else child
    process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=child)
    os.close(child)
    received = bytearray()
    while True:
        try:
            chunk = os.read(parent, 65536)
        except OSError:  # EIO: the program and every copy of the terminal's descriptor are gone
            break
        if not chunk:
            break
        received += chunk
    status = process.wait()
    sys.stdout.buffer.write(received)
    sys.exit(status if status >= 0 else 128 - status)


main()
