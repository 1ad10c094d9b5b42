"""Times attachment extraction against cp -r of the same files, the commands
taking turns run by run, so that a change in the machine's load falls on
all of them alike (bench/run.sh runs each command's runs in one block).

    extract_pairs.py BUILD_DIR [OTHER_BUILD_DIR] [RUNS]

BUILD_DIR holds quastorn, quastorn-export and make_bench_base (a Release
build); OTHER_BUILD_DIR, when given, another build of the two programs
timed beside them (say, of main).  The bases are those of bench/run.sh:
2,000 and 8,000 attachments of 64 KiB behind short texts, made in a
scratch directory that is removed afterwards.  Prints the median of RUNS
runs (default 15, after 2 warm-up runs) of each command and its ratio to
cp -r; every run starts from an empty target with the dirty pages written
back.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def main():
    args = sys.argv[1:]
    if not 1 <= len(args) <= 3:
        sys.exit(__doc__)
    build = os.path.abspath(args[0])
    other = os.path.abspath(args[1]) if len(args) > 1 and not args[1].isdigit() else None
    runs = int(args[-1]) if args[-1].isdigit() else 15
    builds = [("", build)] + ([(" (other)", other)] if other else [])
    scratch = tempfile.mkdtemp(prefix="quastorn-extract-")
    try:
        os.chdir(scratch)
        for n, records in ((1, 2000), (4, 8000)):
            subprocess.run([build + "/make_bench_base", "-r", str(records), "-m", "512", "-a", "1", "-b", "64K",
                            "-s", "2", "ATT%d" % n], check=True, stdout=subprocess.DEVNULL)
            os.mkdir("ref%d" % n)
            subprocess.run([build + "/quastorn", "-n", "-b", "-p", "ref%d" % n, "1-", "ATT%d" % n], check=True)
        for n in (1, 4):
            commands = {}
            for label, b in builds:
                commands["quastorn -n -b" + label] = ([b + "/quastorn", "-n", "-b", "-p", "out/x", "1-", "ATT%d" % n], True)
                commands["quastorn-export -a" + label] = ([b + "/quastorn-export", "-a", "out/x", "ATT%d" % n], False)
            commands["cp -r"] = (["cp", "-r", "ref%d" % n, "out/x"], False)
            times = {name: [] for name in commands}
            for run in range(runs + 2):
                for name, (command, make_target) in commands.items():
                    shutil.rmtree("out", ignore_errors=True)
                    os.makedirs("out/x" if make_target else "out")
                    subprocess.run(["sync"], check=True)
                    started = time.monotonic()
                    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    if run >= 2:
                        times[name].append(time.monotonic() - started)
            cp = statistics.median(times["cp -r"])
            for name, values in times.items():
                median = statistics.median(values)
                print("| %d attachments | %s | %.1f ms | %.2fx |" % (2000 * n, name,
                                                                     median * 1000, median / cp))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
