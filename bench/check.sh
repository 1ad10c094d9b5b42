#!/usr/bin/env bash
# Measures quastorn-check against quastorn-export -F jsonl on the same base.
#
#   bench/check.sh [BUILD_DIR]
#
# BUILD_DIR defaults to build-bench-check (configured as Release when it does
# not exist yet).  Environment:
#   BENCH_DIR  scratch directory for the generated bases and the outputs
#              (default /tmp/quastorn-check-bench); never inside the
#              repository, except below the build directory
#   RUNS       timed runs per command, the best of which counts (default 5,
#              after one warm-up run)
#   KEEP=1     keep the scratch directory afterwards
#
# The target: quastorn-check takes at most 1.5 times the time of
# quastorn-export -F jsonl on the benchmark base (32,767 records, 255 MiB),
# and its peak memory grows with the record count only.  DAMAGED is the same
# base with every fourth record taken out of the IDX file, so that a quarter
# of the BBS file is orphans, written out with --orphans.  Every output goes
# to a file in the scratch directory; the bases are read warm from the page
# cache.  The table is printed and written to BENCH_DIR/results.md; the exit
# status is 1 when a ratio is above 1.5.
set -euo pipefail

source "$(dirname "$0")/common.sh"
bench_setup bench build-bench-check /tmp/quastorn-check-bench 5 "${1:-}"
bench_need_time bench
bench_build quastorn-check quastorn-export make_bench_base
c=$build/quastorn-check
x=$build/quastorn-export
gen=$build/make_bench_base

mkdir -p "$scratch"
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$scratch"' EXIT

"$gen" "$scratch/BASE" >/dev/null
"$gen" -r 8191 "$scratch/SMALL" >/dev/null
cp "$scratch/BASE.BBS" "$scratch/DAMAGED.BBS"
# Every fourth record of the IDX file is dropped.
python3 - "$scratch/BASE.IDX" "$scratch/DAMAGED.IDX" <<'PY'
import sys
idx = open(sys.argv[1], "rb").read()
records = [idx[i:i + 128] for i in range(0, len(idx), 128)]
open(sys.argv[2], "wb").write(b"".join(r for n, r in enumerate(records) if n % 4 != 3))
PY

# Prints "seconds kilobytes": the best wall time of the runs and the largest peak RSS.
measure() {
    local best="" peak=0 t m
    rm -rf "$scratch/orphans"
    "$@" >"$scratch/out" 2>/dev/null || true
    for _ in $(seq "$runs"); do
        rm -rf "$scratch/orphans"
        /usr/bin/time -f "%e %M" -o "$scratch/time" "$@" >"$scratch/out" 2>/dev/null || true
        # A command that ends with a status other than 0 has a line of its own before the figures.
        read -r t m < <(tail -n 1 "$scratch/time")
        if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
        [ "$m" -gt "$peak" ] && peak=$m
    done
    echo "$best $peak"
}

status=0
results=$scratch/results.md
{
    echo "| base | command | seconds | peak KiB | ratio to quastorn-export -F jsonl |"
    echo "|---|---|---:|---:|---:|"
    for base in SMALL BASE DAMAGED; do
        read -r xt xm < <(measure "$x" -F jsonl "$scratch/$base")
        echo "| $base | quastorn-export -F jsonl | $xt | $xm | 1.00 |"
        for options in "" "--json" "--json --orphans $scratch/orphans"; do
            # shellcheck disable=SC2086
            read -r ct cm < <(measure "$c" $options "$scratch/$base")
            ratio=$(awk -v a="$ct" -v b="$xt" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
            shown=${options//$scratch\//}
            echo "| $base | quastorn-check${shown:+ $shown} | $ct | $cm | $ratio |"
        done
    done
} >"$results"
cat "$results"
# A ratio above 1.5 misses the target.
awk -F'|' 'NR > 2 && $6 + 0 > 1.5 { bad = 1 } END { exit bad }' "$results" || status=1
[ "${KEEP:-0}" = 1 ] && echo "results: $results"
exit $status
