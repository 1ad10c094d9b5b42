#!/usr/bin/env bash
# Measures quastorn -u 1- against quastorn 1- on the benchmark bases.
#
#   bench/utf8.sh [BUILD_DIR]
#
# BUILD_DIR defaults to build-bench-utf8 (configured as Release when it does
# not exist yet).  Environment:
#   BENCH_DIR  scratch directory for the generated bases and the outputs
#              (default /tmp/quastorn-utf8-bench); never inside the
#              repository, except below the build directory
#   RUNS       timed runs per command, the best of which counts (default 5,
#              after one warm-up run)
#   KEEP=1     keep the scratch directory afterwards
#
# The targets: quastorn -u 1- takes at most 1.5 times the time of quastorn 1-
# on the same base, and its peak memory stays under 4 MiB on the 1x and the
# 4x base.  TEXT1 and TEXT4 are the bases of bench/run.sh: 8,192 and 32,767
# messages of Shift-JIS text, 8 KiB on average.  Every output goes to a file
# in the scratch directory; the bases are read warm from the page cache.  The
# table, with "ok" or "MISSED" for each target, is printed and written to
# BENCH_DIR/results.md.  The exit status is 1 only when a run fails.
set -euo pipefail

source "$(dirname "$0")/common.sh"
bench_setup bench build-bench-utf8 /tmp/quastorn-utf8-bench 5 "${1:-}"
bench_need_time bench
bench_build quastorn make_bench_base
q=$build/quastorn
gen=$build/make_bench_base

bench_scratch bench
"$gen" -r 8192 -m 8K -s 1 "$scratch/TEXT1" >/dev/null
"$gen" -r 32767 -m 8K -s 1 "$scratch/TEXT4" >/dev/null

measure() { bench_measure bench dump.out "$@"; }

results=$scratch/results.md
{
    echo "| base | command | seconds | peak KiB | ratio to quastorn 1- | at most 1.5x | under 4 MiB |"
    echo "|---|---|---:|---:|---:|---|---|"
} >"$results"
for base in TEXT1 TEXT4; do
    read -r pt pm <<<"$(measure "$q" 1- "$scratch/$base")"
    echo "| $base | quastorn 1- | $pt | $pm | 1.00 | | $(awk -v m="$pm" 'BEGIN { print (m < 4096 ? "ok" : "MISSED") }') |" >>"$results"
    read -r ut um <<<"$(measure "$q" -u 1- "$scratch/$base")"
    ratio=$(awk -v a="$ut" -v b="$pt" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    time_ok=$(awk -v r="$ratio" 'BEGIN { print (r <= 1.5 ? "ok" : "MISSED") }')
    memory_ok=$(awk -v m="$um" 'BEGIN { print (m < 4096 ? "ok" : "MISSED") }')
    echo "| $base | quastorn -u 1- | $ut | $um | $ratio | $time_ok | $memory_ok |" >>"$results"
done
cat "$results"
[ "${KEEP:-0}" = 1 ] && echo "results: $results"
exit 0
