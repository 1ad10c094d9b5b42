"""Times attachment extraction against cp -r of the same files, the commands
taking turns round by round, so that a change in the machine's load falls on
all of them alike (bench/run.sh runs each command's runs in one block).

    extract_pairs.py BUILD_DIR [OTHER_BUILD_DIR] [ROUNDS]

BUILD_DIR holds quastorn, quastorn-export and make_bench_base (a Release
build); OTHER_BUILD_DIR, when given, another build of the two programs
timed beside them (say, of main).  The bases are those of bench/run.sh:
2,000 and 8,000 attachments of 64 KiB behind short texts, made in a
scratch directory that is removed afterwards; the sources of cp -r, the
outputs and the BBS files all lie on that directory's file system.

Each round runs every command once, in an order turned by one place from
the round before, so that no command always follows the same one.  Every
run starts from an empty target with the dirty pages written back, and its
input in the page cache (two warm-up rounds, not counted, read every input
first).  Prints, for each command, the median time of ROUNDS rounds
(default 15) and its ratio to cp -r, both as the ratio of the medians and
as the median and the range of the ratios within each round, which a
change of load between rounds does not move.  Every command's files are
compared with cp -r's source once, after the timing (and quastorn's
modification times too, which cp -r does not keep).
"""
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def same_tree(first, second, timed):
    """Whether two directories hold the same names with the same bytes (and, when timed, modification times)."""
    a, b = sorted(os.listdir(first)), sorted(os.listdir(second))
    if a != b:
        return False
    for name in a:
        x, y = os.path.join(first, name), os.path.join(second, name)
        if timed and int(os.stat(x).st_mtime) != int(os.stat(y).st_mtime) or not filecmp.cmp(x, y, shallow=False):
            return False
    return True


def run_once(command, make_target):
    shutil.rmtree("out", ignore_errors=True)
    os.makedirs("out/x" if make_target else "out")
    subprocess.run(["sync"], check=True)
    started = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - started


def main():
    args = sys.argv[1:]
    if not 1 <= len(args) <= 3:
        sys.exit(__doc__)
    build = os.path.abspath(args[0])
    other = os.path.abspath(args[1]) if len(args) > 1 and not args[1].isdigit() else None
    rounds = int(args[-1]) if len(args) > 1 and args[-1].isdigit() else 15
    builds = [("", build)] + ([(" (other)", other)] if other else [])
    scratch = tempfile.mkdtemp(prefix="quastorn-extract-")
    try:
        os.chdir(scratch)
        for n, records in ((1, 2000), (4, 8000)):
            subprocess.run([build + "/make_bench_base", "-r", str(records), "-m", "512", "-a", "1", "-b", "64K",
                            "-s", "2", "ATT%d" % n], check=True, stdout=subprocess.DEVNULL)
            os.mkdir("ref%d" % n)
            subprocess.run([build + "/quastorn", "-n", "-b", "-p", "ref%d" % n, "1-", "ATT%d" % n], check=True)
        print("| attachments | command | median | ratio of medians | median ratio in a round | range |")
        print("|---|---|---:|---:|---:|---|")
        for n in (1, 4):
            commands = [("cp -r", ["cp", "-r", "ref%d" % n, "out/x"], False)]
            for label, b in builds:
                commands.append(("quastorn -n -b" + label,
                                 [b + "/quastorn", "-n", "-b", "-p", "out/x", "1-", "ATT%d" % n], True))
                commands.append(("quastorn-export -a" + label,
                                 [b + "/quastorn-export", "-a", "out/x", "ATT%d" % n], False))
            times = {name: [] for name, _, _ in commands}
            for round_number in range(rounds + 2):
                turn = round_number % len(commands)
                for name, command, make_target in commands[turn:] + commands[:turn]:
                    took = run_once(command, make_target)
                    if round_number >= 2:
                        times[name].append(took)
            for name, command, make_target in commands:
                run_once(command, make_target)
                if not same_tree("ref%d" % n, "out/x", name != "cp -r"):
                    sys.exit("extract_pairs: %s wrote other files than ref%d" % (name, n))
            cp = times["cp -r"]
            for name, _, _ in commands:
                ratios = sorted(t / c for t, c in zip(times[name], cp))
                print("| %d | %s | %.1f ms | %.2fx | %.2fx | %.2fx to %.2fx |" % (
                    2000 * n, name, statistics.median(times[name]) * 1000,
                    statistics.median(times[name]) / statistics.median(cp), statistics.median(ratios),
                    ratios[0], ratios[-1]))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
