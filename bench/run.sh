#!/usr/bin/env bash
# Measures quastorn against the tools that do nothing but move the same bytes.
#
#   bench/run.sh [BUILD_DIR]
#
# BUILD_DIR defaults to build-bench (configured as Release when it does not
# exist yet).  Environment:
#   BENCH_DIR  scratch directory for the generated bases and the outputs
#              (default /tmp/quastorn-bench); never inside the repository,
#              except below the build directory
#   RUNS       timed runs per command (default 10, after 2 warm-up runs)
#   KEEP=1     keep the scratch directory afterwards
#
# All figures are taken with warm caches: the bases are read from the page
# cache and every output goes to a file in the scratch directory.  The
# results table is printed and written to BENCH_DIR/results.md.
set -euo pipefail

source "$(dirname "$0")/common.sh"
bench_setup bench build-bench /tmp/quastorn-bench 10 "${1:-}"

# --- tools ---------------------------------------------------------------
"$repo/tools/install-deps.sh" bench

# --- build ---------------------------------------------------------------
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUASTORN_BENCH=ON >/dev/null
elif ! grep -q "^QUASTORN_BENCH:BOOL=ON" "$build/CMakeCache.txt"; then
    # The benchmark tools are built only with the tests or with QUASTORN_BENCH.
    cmake -S "$repo" -B "$build" -DQUASTORN_BENCH=ON >/dev/null
fi
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
[ "$build_type" = Release ] || echo "bench: warning: $build is a $build_type build, not Release" >&2
cmake --build "$build" -j "$(nproc)" --target quastorn quastorn-export make_bench_base >/dev/null 2>&1 ||
    cmake --build "$build" -j "$(nproc)" --target quastorn quastorn-export make_bench_base
q=$build/quastorn
x=$build/quastorn-export
gen=$build/make_bench_base
# The reference of the full dump: six system calls per message, nothing more.
naive=$build/naive_dump
${CC:-cc} -O2 -o "$naive" "$repo/bench/naive_dump.c"

# --- bases ---------------------------------------------------------------
# TEXT4 is the busy board: 32,767 messages, 256 MiB of text, no attachments,
# so that its BBS file holds exactly the bytes that a full dump copies.
# TEXT1 has a quarter of the messages with the same text sizes.  ATT1 and
# ATT4 hold 2,000 and 8,000 attachments of 64 KiB behind short texts.
# The scratch directory is wiped only when it is empty or one of ours.
if [ -d "$scratch" ] && [ -n "$(ls -A "$scratch")" ] && [ ! -f "$scratch/.quastorn-bench" ]; then
    echo "bench: $scratch exists and was not made by this script" >&2
    exit 2
fi
rm -rf "$scratch"
mkdir -p "$scratch/out"
touch "$scratch/.quastorn-bench"
cd "$scratch"
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$scratch"' EXIT
"$gen" -r 8192 -m 8K -s 1 TEXT1 >/dev/null
"$gen" -r 32767 -m 8K -s 1 TEXT4 >/dev/null
"$gen" -r 2000 -m 512 -a 1 -b 64K -s 2 ATT1 >/dev/null
"$gen" -r 8000 -m 512 -a 1 -b 64K -s 2 ATT4 >/dev/null
# The directories that cp -r copies hold the very files that -b writes.
for n in 1 4; do
    mkdir ref$n
    "$q" -n -b -p ref$n 1- ATT$n
done

# A full dump is the -t listing plus one "-- \b" line per message plus every
# byte of the BBS file: a check that the generated bases are whole and that
# every text was copied.
for n in 1 4; do
    "$q" 1- TEXT$n >out/check.out
    "$q" -t 1- TEXT$n >out/check-t.out
    records=$(($(stat -c %s TEXT$n.IDX) / 128))
    if [ $(($(stat -c %s out/check.out) - $(stat -c %s out/check-t.out) - 6 * records)) -ne "$(stat -c %s TEXT$n.BBS)" ]; then
        echo "bench: the dump of TEXT$n does not hold every byte of TEXT$n.BBS" >&2
        exit 1
    fi
done
rm -f out/check*.out

# --- times ---------------------------------------------------------------
# One hyperfine run per group; the CSV rows are looked up by command name.
# Before every timed run the outputs of the last one are removed and the
# dirty pages written back, so that no run pays for another's writeback.
timed() {
    local group=$1
    shift
    hyperfine --style basic --warmup 2 --runs "$runs" --export-csv "out/$group.csv" "$@" >"out/$group.log" 2>&1
}
for n in 1 4; do
    timed text$n --prepare "rm -f out/*.out && sync" \
        -n cat "cat TEXT$n.BBS > out/cat.out" \
        -n dd "dd if=TEXT$n.BBS of=out/dd.out bs=16384 status=none" \
        -n standard "$q 1- TEXT$n > out/standard.out" \
        -n naive "$naive TEXT$n > out/naive.out" \
        -n compatible "$q -c 1- TEXT$n > out/compatible.out" \
        -n titles "$q -t 1- TEXT$n > out/titles.out" \
        -n catidx "cat TEXT$n.IDX > out/idx.out"
    timed att$n --prepare "rm -rf out/ex out/cp out/xa && mkdir out/ex && sync" \
        -n extract "$q -n -b -p out/ex 1- ATT$n" \
        -n export "$x -a out/xa ATT$n > out/export.out" \
        -n cp "cp -r ref$n out/cp"
    # The last prepare step emptied out/ex: extract once more and compare.
    rm -rf out/ex && mkdir out/ex && "$q" -n -b -p out/ex 1- ATT$n
    diff -r -q ref$n out/ex >/dev/null || { echo "bench: extraction differs from ref$n" >&2; exit 1; }
    rm -rf out/xa && "$x" -a out/xa ATT$n >out/export.out
    diff -r -q ref$n out/xa >/dev/null || { echo "bench: the export's -a differs from ref$n" >&2; exit 1; }
done

# Median seconds of a command in a group.
median() { awk -F, -v name="$2" '$1 == name { print $4 }' "out/$1.csv"; }

# --- memory and system calls ----------------------------------------------
rss() { # KiB of peak resident memory of the command line
    /usr/bin/time -f %M -o out/rss.txt "$@" >/dev/null 2>&1
    cat out/rss.txt
}
syscalls() { # system calls of the command line, children included
    strace -c -f -o out/strace.txt "$@" >out/strace.out 2>/dev/null
    awk '$NF == "total" { print $4 }' out/strace.txt
}
for n in 1 4; do
    declare "rss_standard$n=$(rss "$q" 1- TEXT$n)"
    declare "rss_compatible$n=$(rss "$q" -c 1- TEXT$n)"
    declare "rss_titles$n=$(rss "$q" -t 1- TEXT$n)"
    rm -rf out/ex && mkdir out/ex
    declare "rss_extract$n=$(rss "$q" -n -b -p out/ex 1- ATT$n)"
    declare "rss_cat$n=$(rss cat TEXT$n.BBS)"
    declare "sys_standard$n=$(syscalls "$q" 1- TEXT$n)"
    declare "sys_naive$n=$(syscalls "$naive" TEXT$n)"
    declare "sys_compatible$n=$(syscalls "$q" -c 1- TEXT$n)"
    declare "sys_titles$n=$(syscalls "$q" -t 1- TEXT$n)"
    rm -rf out/ex && mkdir out/ex
    declare "sys_extract$n=$(syscalls "$q" -n -b -p out/ex 1- ATT$n)"
done

# --- report --------------------------------------------------------------
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
check() { # condition text: "ok" when it holds, else "MISSED"
    if awk "BEGIN { exit !($1) }"; then echo ok; else echo MISSED; fi
}
ms() { calc "%.1f ms" "$1 * 1000"; }
mib() { calc "%.2f MiB" "$1 / 1024"; }
records1=8192 records4=32767 att1=2000 att4=8000
text_mib4=$(calc "%.0f" "$(stat -c %s TEXT4.BBS) / 1048576")

c4=$(median text4 cat) d4=$(median text4 dd) s4=$(median text4 standard) k4=$(median text4 compatible)
n4=$(median text4 naive)
t4=$(median text4 titles) i4=$(median text4 catidx)
c1=$(median text1 cat) s1=$(median text1 standard) k1=$(median text1 compatible) t1=$(median text1 titles)
e1=$(median att1 extract) p1=$(median att1 cp) e4=$(median att4 extract) p4=$(median att4 cp)
x1=$(median att1 export) x4=$(median att4 export)
max_rss=0
for v in rss_standard1 rss_standard4 rss_compatible1 rss_compatible4 rss_titles1 rss_titles4 rss_extract1 rss_extract4; do
    [ "${!v}" -gt "$max_rss" ] && max_rss=${!v}
done

{
    echo "quastorn $(git -C "$repo" describe --always --dirty 2>/dev/null || echo '?'), $build_type build, $runs runs per command (median)"
    echo
    echo "Machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) CPUs, $(free -g | awk '/^Mem:/ { print $2 }') GiB;" \
        "kernel $(uname -r); scratch on $(df --output=source "$scratch" | tail -1)" \
        "($(stat -f -c %T "$scratch"), $(findmnt -n -o FSTYPE -T "$scratch" 2>/dev/null || echo '?'))"
    echo
    echo "| Figure | quastorn | reference | ratio | target | |"
    echo "|---|---|---|---|---|---|"
    echo "| full dump, standard layout, $records4 messages, $text_mib4 MiB of text, to a file | $(ms "$s4") | cat of the BBS file $(ms "$c4") | $(calc %.2fx "$s4 / $c4") | ≤ 1.5x | $(check "$s4 <= 1.5 * $c4") |"
    echo "| the same with -c | $(ms "$k4") | cat of the BBS file $(ms "$c4") | $(calc %.2fx "$k4 / $c4") | ≤ 1.5x | $(check "$k4 <= 1.5 * $c4") |"
    echo "| full dump, standard layout, against a plain 16 KiB read/write copy | $(ms "$s4") | dd bs=16384 $(ms "$d4") | $(calc %.2fx "$s4 / $d4") | (for comparison) | |"
    echo "| the same with -c | $(ms "$k4") | dd bs=16384 $(ms "$d4") | $(calc %.2fx "$k4 / $d4") | (for comparison) | |"
    echo "| full dump, standard layout, against the naive dump of six system calls per message | $(ms "$s4") | bench/naive_dump.c $(ms "$n4") | $(calc %.2fx "$s4 / $n4") | ≤ 0.9x | $(check "$s4 <= 0.9 * $n4") |"
    echo "| -t listing of $records4 records to a file | $(ms "$t4") | cat of the IDX file $(ms "$i4") | $(calc %.2fx "$t4 / $i4") | (for comparison) | |"
    echo "| -n -b extraction of $att1 attachments of 64 KiB | $(ms "$e1") | cp -r of the same files $(ms "$p1") | $(calc %.2fx "$e1 / $p1") | ≤ 1.1x | $(check "$e1 <= 1.1 * $p1") |"
    echo "| -n -b extraction of $att4 attachments of 64 KiB | $(ms "$e4") | cp -r of the same files $(ms "$p4") | $(calc %.2fx "$e4 / $p4") | ≤ 1.1x | $(check "$e4 <= 1.1 * $p4") |"
    echo "| quastorn-export -a (and its JSON Lines) of $att1 attachments of 64 KiB | $(ms "$x1") | cp -r of the same files $(ms "$p1") | $(calc %.2fx "$x1 / $p1") | ≤ 1.1x | $(check "$x1 <= 1.1 * $p1") |"
    echo "| quastorn-export -a (and its JSON Lines) of $att4 attachments of 64 KiB | $(ms "$x4") | cp -r of the same files $(ms "$p4") | $(calc %.2fx "$x4 / $p4") | ≤ 1.1x | $(check "$x4 <= 1.1 * $p4") |"
    echo "| system calls per message, full dump (standard) | $(calc %.2f "$sys_standard4 / $records4") | naive dump $(calc %.2f "$sys_naive4 / $records4") | | ≤ 5 | $(check "$sys_standard4 <= 5 * $records4") |"
    echo "| system calls per message, full dump (-c) | $(calc %.2f "$sys_compatible4 / $records4") | $sys_compatible4 calls | | | |"
    echo "| system calls per record, -t listing | $(calc %.2f "$sys_titles4 / $records4") | $sys_titles4 calls | | ≤ 1 | $(check "$sys_titles4 <= $records4") |"
    echo "| system calls per attachment, -n -b | $(calc %.2f "$sys_extract4 / $att4") | $sys_extract4 calls | | | |"
    echo
    echo "Peak resident memory (KiB) and time at the two base sizes: the 4x base has four times the messages"
    echo "and bytes of the 1x one ($records1 and $records4 messages; $att1 and $att4 attachments for -n -b)."
    echo "Linear means the time per message at 4x is no more than at 1x (10 % allowed for noise); a fixed"
    echo "start-up cost makes the 4x figure a little cheaper per message."
    echo
    echo "| Run | RSS 1x | RSS 4x | time 1x | time 4x | per message 1x | per message 4x | time 4x / 1x | |"
    echo "|---|---|---|---|---|---|---|---|---|"
    row() { # label rss1 rss4 t1 t4 n1 n4
        echo "| $1 | $2 | $3 | $(ms "$4") | $(ms "$5") | $(calc "%.2f µs" "$4 / $6 * 1e6") | $(calc "%.2f µs" "$5 / $7 * 1e6") | $(calc %.2f "$5 / $4") | $8 |"
    }
    linear() { check "$2 / $4 <= 1.1 * $1 / $3"; }
    row "full dump, standard" "$rss_standard1" "$rss_standard4" "$s1" "$s4" $records1 $records4 "$(linear "$s1" "$s4" $records1 $records4)"
    row "full dump, -c" "$rss_compatible1" "$rss_compatible4" "$k1" "$k4" $records1 $records4 "$(linear "$k1" "$k4" $records1 $records4)"
    row "-t listing" "$rss_titles1" "$rss_titles4" "$t1" "$t4" $records1 $records4 "$(linear "$t1" "$t4" $records1 $records4)"
    row "-n -b extraction" "$rss_extract1" "$rss_extract4" "$e1" "$e4" $att1 $att4 "$(linear "$e1" "$e4" $att1 $att4)"
    row "cat of the BBS file (for comparison)" "$rss_cat1" "$rss_cat4" "$c1" "$c4" $records1 $records4 ""
    echo
    echo "Peak RSS of quastorn: at most $(mib "$max_rss") at either size (target: under 4 MiB): $(check "$max_rss < 4096")."
} | tee "$scratch/results.md"

if [ "${KEEP:-0}" = 1 ]; then
    echo "Bases, outputs and hyperfine logs kept in $scratch"
else
    cp "$scratch/results.md" "${TMPDIR:-/tmp}/quastorn-bench-results.md"
    echo "Results also in ${TMPDIR:-/tmp}/quastorn-bench-results.md"
fi
