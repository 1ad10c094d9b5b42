#!/usr/bin/env bash
# Measures the web archive (quastorn-export -F html, search index included)
# against the JSON Lines export of the same base.
#
#   bench/html.sh [BUILD_DIR]
#
# BUILD_DIR defaults to build-bench-html (configured as Release when it does
# not exist yet).  Environment:
#   BENCH_DIR  scratch directory for the base and the outputs (default
#              /tmp/quastorn-html-bench); never inside the repository,
#              except below the build directory
#   RUNS       timed runs per command, the best of which counts (default 3,
#              after one warm-up run)
#   KEEP=1     keep the scratch directory afterwards
#
# The base: 32,767 messages of 8 KiB mean text (255 MiB), as make_bench_base
# writes by default.  The targets: the whole site in at most 3x the time of
# -F jsonl written to a file, and at most 256 MiB of peak memory.  Reported:
# best wall time, user and system time of that run, peak RSS, and the files
# and bytes of the site.  The table goes to standard output and
# BENCH_DIR/results.md; the exit status is 1 only when a run fails.
set -euo pipefail

source "$(dirname "$0")/common.sh"
bench_setup bench build-bench-html /tmp/quastorn-html-bench 3 "${1:-}"
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time is needed (tools/install-deps.sh bench)" >&2; exit 2; }

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUASTORN_TESTS=OFF -DQUASTORN_BENCH=ON >/dev/null
elif ! grep -q "^QUASTORN_BENCH:BOOL=ON" "$build/CMakeCache.txt"; then
    # The benchmark tools are built only with the tests or with QUASTORN_BENCH.
    cmake -S "$repo" -B "$build" -DQUASTORN_BENCH=ON >/dev/null
fi
cmake --build "$build" -j 8 --target quastorn-export make_bench_base >/dev/null
x=$build/quastorn-export

bench_scratch bench
"$build/make_bench_base" "$scratch/BASE" >/dev/null

# Prints "seconds user system kilobytes" of the fastest run; a failed run ends the script with status 1.
measure() {
    local best="" line t
    for run in $(seq 0 "$runs"); do
        rm -rf "$scratch/out/site" "$scratch/out/export.jsonl"
        if ! /usr/bin/time -f "%e %U %S %M" -o "$scratch/time" "$@" >/dev/null 2>"$scratch/out/err"; then
            echo "bench: failed: $*" >&2
            cat "$scratch/out/err" >&2
            exit 1
        fi
        [ "$run" -eq 0 ] && continue  # the warm-up run
        read -r t _ <"$scratch/time"
        if [ -z "$best" ] || awk -v a="$t" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best=$(cat "$scratch/time"); fi
    done
    echo "$best"
}

read -r jt ju js jm < <(measure "$x" -F jsonl -o "$scratch/out/export.jsonl" "$scratch/BASE")
read -r ht hu hs hm < <(measure "$x" -F html -o "$scratch/out/site" "$scratch/BASE")
files=$(find "$scratch/out/site" -type f | wc -l)
bytes=$(du -sb "$scratch/out/site" | cut -f1)
ratio=$(awk -v a="$ht" -v b="$jt" 'BEGIN { printf "%.2f", a / b }')
time_ok=$(awk -v r="$ratio" 'BEGIN { print (r <= 3 ? "ok" : "MISSED") }')
memory_ok=$(awk -v m="$hm" 'BEGIN { print (m <= 256 * 1024 ? "ok" : "MISSED") }')

results=$scratch/results.md
{
    echo "| command | seconds | user | system | peak KiB |"
    echo "|---|---:|---:|---:|---:|"
    echo "| -F jsonl | $jt | $ju | $js | $jm |"
    echo "| -F html | $ht | $hu | $hs | $hm |"
    echo
    echo "html / jsonl: $ratio (at most 3: $time_ok); peak memory at most 256 MiB: $memory_ok"
    echo "site: $files files, $bytes bytes"
} >"$results"
cat "$results"
