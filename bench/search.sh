#!/usr/bin/env bash
# Measures the html archive's search index on the benchmark base.
#
#   bench/search.sh [BUILD_DIR]
#
# BUILD_DIR defaults to build-bench-search (configured as Release when it
# does not exist yet).  Environment:
#   BENCH_DIR  scratch directory for the base and the index (default
#              /tmp/quastorn-search-bench); never inside the repository,
#              except below the build directory
#   RUNS       timed runs of the index build, the best of which counts
#              (default 3, after one warm-up run)
#   KEEP=1     keep the scratch directory afterwards
#
# The base: 32,767 messages of 8 KiB mean text (255 MiB), as make_bench_base
# writes by default.  search_index_bench reads it, converts it to UTF-8,
# lower-cases ASCII as the stand-in for the archive's normalisation, and
# builds the index; with --no-index it only reads and converts, the part of
# the time that the archive spends anyway.  Reported: index size against the
# UTF-8 text (target at most 1.5), build time, peak memory (target at most
# 256 MiB), and query times in headless Chromium (target under 1 s for a
# two-character word, with at most three files loaded besides search.js; and,
# for terms of 1 to 10 characters and two-term queries, the count within
# 500 ms after at most 3 MB fetched over loopback).
# The results go to standard output and BENCH_DIR/results.md; the exit
# status is 1 when the size or memory target is missed.
set -euo pipefail

source "$(dirname "$0")/common.sh"
bench_setup bench build-bench-search /tmp/quastorn-search-bench 3 "${1:-}"
bench_need_time bench
bench_build search_index_bench make_bench_base
driver=$build/search_index_bench

mkdir -p "$scratch"
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$scratch"' EXIT
"$build/make_bench_base" "$scratch/BASE" >/dev/null

# Prints "seconds kilobytes" of the best of the runs, and keeps the last run's output in $scratch/summary.
measure() {
    local best="" peak=0 t m
    for i in $(seq 0 "$runs"); do
        rm -rf "$scratch/site" && mkdir "$scratch/site"
        /usr/bin/time -f "%e %M" -o "$scratch/time" "$@" "$scratch/BASE" "$scratch/site" >"$scratch/summary"
        [ "$i" = 0 ] && continue
        read -r t m <"$scratch/time"
        if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
        [ "$m" -gt "$peak" ] && peak=$m
    done
    echo "$best $peak"
}

read -r base_t base_m < <(measure "$driver" --no-index)
read -r index_t index_m < <(measure "$driver")
summary=$(cat "$scratch/summary")
field() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$summary" "$1"; }
text=$(field text_bytes_utf8)
postings=$(field posting_bytes)
shards=$(field text_shard_bytes)
lines=$(field line_shard_bytes)
results_bytes=$(field result_shard_bytes)
script=$(field script_bytes)
ratio=$(awk -v p="$postings" -v s="$shards" -v l="$lines" -v r="$results_bytes" -v j="$script" -v t="$text" \
    'BEGIN { printf "%.2f", (p + s + l + r + j) / t }')
status=0
results=$scratch/results.md
{
    echo "| figure | value |"
    echo "|---|---:|"
    echo "| UTF-8 text (fields and texts, line ends included) | $text bytes |"
    echo "| posting shards | $postings bytes in $(field posting_shards) files |"
    echo "| text shards | $shards bytes in $(field text_shards) files |"
    echo "| line shards | $lines bytes in $(field line_shards) files, $(field lines) distinct lines |"
    echo "| result shards | $results_bytes bytes in $(field result_shards) files |"
    echo "| search.js | $script bytes |"
    echo "| index / UTF-8 text | $ratio |"
    echo "| distinct keys, postings | $(field keys), $(field postings) |"
    echo "| read and convert only | $base_t s, $base_m KiB |"
    echo "| read, convert and index | $index_t s, $index_m KiB |"
    echo
    # Terms of 1 to 10 characters, two-term queries and a term no message holds, over loopback with the cache off.
    python3 "$repo/bench/search_query.py" --http "$scratch/site" 本 議事 議事録 議事録を 議事録をお 議事録をお送 \
        議事録をお送り 議事録をお送りし 議事録をお送りしま 議事録をお送りします ありがとう パソコン通信のログ \
        "議事 会合" "定例会 来月" "議事録 ツール" 新幹線
} >"$results"
cat "$results"
awk -v r="$ratio" 'BEGIN { exit !(r > 1.5) }' && status=1
[ "$index_m" -gt 262144 ] && status=1
[ "${KEEP:-0}" = 1 ] && echo "results: $results"
exit $status
