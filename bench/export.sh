#!/usr/bin/env bash
# Measures quastorn-export against quastorn 1- on the same bases.
#
#   bench/export.sh [BUILD_DIR]
#
# BUILD_DIR defaults to build-bench-export (configured as Release when it does
# not exist yet).  Environment:
#   BENCH_DIR  scratch directory for the generated bases and the outputs
#              (default /tmp/quastorn-export-bench); never inside the
#              repository, except below the build directory
#   RUNS       timed runs per command, the best of which counts (default 5,
#              after one warm-up run)
#   KEEP=1     keep the scratch directory afterwards
#
# The target: each export takes at most twice the time of quastorn 1- on
# the same base, and its peak memory does not grow with the base.  Every
# output goes to a file in the scratch directory; the bases are read warm
# from the page cache.  The table, with "ok" or "MISSED" for each target on
# each row, is printed and written to BENCH_DIR/results.md.  The exit status
# is 1 only when a run fails; a missed target is reported, not judged.
set -euo pipefail

source "$(dirname "$0")/common.sh"
bench_setup bench build-bench-export /tmp/quastorn-export-bench 5 "${1:-}"
bench_need_time bench
bench_build quastorn quastorn-export make_bench_base
q=$build/quastorn
x=$build/quastorn-export
gen=$build/make_bench_base

bench_scratch bench

# TEXT1 and TEXT4: 8,191 and 32,767 messages of 4 KiB mean text, so that the
# second is four times the first; HUGE: four texts of 64 MiB, where quastorn
# does nothing but copy; ATT: 4,000 attachments of 64 KiB behind short texts,
# which mbox base64-encodes and jsonl only measures, while quastorn 1- never
# reads them.
"$gen" -r 8191 -m 4K "$scratch/TEXT1" >/dev/null
"$gen" -r 32767 -m 4K "$scratch/TEXT4" >/dev/null
"$gen" -r 4 -m 64M -d fixed "$scratch/HUGE" >/dev/null
"$gen" -r 8000 -m 512 -a =4000 -b 64K "$scratch/ATT" >/dev/null

measure() { bench_measure bench export.out "$@"; }

# The two targets of a row: the time at most twice that of quastorn 1-, and
# the peak memory at most that on TEXT1 plus 10 %.
declare -A text1_peak
verdicts() { # ratio peak command
    local time_ok memory_ok
    time_ok=$(awk -v r="$1" 'BEGIN { print (r <= 2 ? "ok" : "MISSED") }')
    [ -n "${text1_peak[$3]:-}" ] || text1_peak[$3]=$2
    memory_ok=$(awk -v m="$2" -v b="${text1_peak[$3]}" 'BEGIN { print (m <= 1.1 * b ? "ok" : "MISSED") }')
    echo "$time_ok | $memory_ok"
}

results=$scratch/results.md
echo "| base | command | seconds | peak KiB | ratio to quastorn 1- | at most 2x | peak as on TEXT1 |" >"$results"
echo "|---|---|---:|---:|---:|---|---|" >>"$results"
for base in TEXT1 TEXT4 HUGE ATT; do
    times=$(measure "$q" 1- "$scratch/$base")
    read -r qt qm <<<"$times"
    echo "| $base | quastorn 1- | $qt | $qm | 1.00 | | |" >>"$results"
    for format in jsonl mbox; do
        times=$(measure "$x" -F "$format" "$scratch/$base")
        read -r xt xm <<<"$times"
        ratio=$(awk -v a="$xt" -v b="$qt" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
        echo "| $base | quastorn-export -F $format | $xt | $xm | $ratio | $(verdicts "$ratio" "$xm" "$format") |" >>"$results"
    done
done
cat "$results"
[ "${KEEP:-0}" = 1 ] && echo "results: $results"
exit 0
