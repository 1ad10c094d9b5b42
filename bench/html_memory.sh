#!/usr/bin/env bash
# Measures the peak memory of the web archive (quastorn-export -F html)
# against the number of messages and against the length of one text:
# 1/8, 1/2 and the whole of the benchmark base (4,096, 16,384 and 32,767
# messages of 8 KiB mean text), and bases of one message whose text is
# TEXT bytes: in lines, as one line, and of random kanji in lines, whose
# keys (characters, pairs, triples) are more than the postings budget holds.
#
#   bench/html_memory.sh [BUILD_DIR]
#
# BUILD_DIR defaults to build-bench-html-memory (configured as Release when
# it does not exist yet).  Environment:
#   BENCH_DIR  scratch directory (default /tmp/quastorn-html-memory-bench);
#              never inside the repository, except below the build directory;
#              it needs about 2.5 GB of room
#   COUNTS     the message counts of the benchmark base (default "4096 16384 32767")
#   TEXT       the length of the one long text (default 64M)
#   EXPORT     the quastorn-export to measure (default BUILD_DIR's), for
#              measuring an earlier build side by side
#   RUNS       runs of each command, the largest peak of which counts (default 1)
#   KEEP=1     keep the scratch directory afterwards
#
# The target: a peak RSS of at most 64 MiB plus twice the largest text (its
# UTF-8 bytes, as the archive holds it), whatever the base.  Prints the
# table; the exit status is 1 when the target is missed.
set -euo pipefail

source "$(dirname "$0")/common.sh"
bench_setup bench build-bench-html-memory /tmp/quastorn-html-memory-bench 1 "${1:-}"
bench_need_time bench
bench_build make_bench_base quastorn-export
bench_scratch bench
x=${EXPORT:-$build/quastorn-export}
text=${TEXT:-64M}
status=0

# Prints "seconds kilobytes" of one export of the base: the wall time of the fastest run and the largest peak.
export_html() {
    local base=$1 best="" peak=0 t m run
    for run in $(seq 1 "$runs"); do
        rm -rf "$scratch/out/site"
        if ! /usr/bin/time -f "%e %M" -o "$scratch/time" "$x" -F html -o "$scratch/out/site" \
            "$base" >/dev/null 2>"$scratch/out/err"; then
            echo "bench: failed: -F html $base" >&2
            cat "$scratch/out/err" >&2
            exit 1
        fi
        read -r t m <"$scratch/time"
        if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
        [ "$m" -gt "$peak" ] && peak=$m
    done
    echo "$best $peak"
}

# Prints the UTF-8 bytes of the longest text of the base, as its JSON Lines export holds it.
longest_text() {
    "$build/quastorn-export" -F jsonl -o "$scratch/out/export.jsonl" "$1" 2>/dev/null
    python3 -c 'import json, sys
print(max(len(json.loads(line)["text"].encode("utf-8", "surrogatepass")) for line in open(sys.argv[1], encoding="utf-8")))' \
        "$scratch/out/export.jsonl"
    rm -f "$scratch/out/export.jsonl"
}

row() {
    local what=$1 base=$2 bytes seconds kib target verdict
    bytes=$(longest_text "$base")
    read -r seconds kib < <(export_html "$base")
    target=$((65536 + 2 * bytes / 1024))
    verdict=ok
    [ "$kib" -le "$target" ] || { verdict=MISSED; status=1; }
    printf '| %s | %d | %s | %d | %d | %s |\n' "$what" "$bytes" "$seconds" "$kib" "$target" "$verdict"
}

printf '| base | longest text, UTF-8 bytes | seconds | peak RSS KiB | target KiB | |\n'
printf '|---|---:|---:|---:|---:|---|\n'
for count in ${COUNTS:-4096 16384 32767}; do
    "$build/make_bench_base" -r "$count" "$scratch/B$count" >/dev/null
    row "$count messages of 8 KiB mean" "$scratch/B$count"
    rm -rf "$scratch/B$count".* "$scratch/out/site"
done
"$build/make_bench_base" -r 1 -m "$text" -x "$text" -d fixed "$scratch/LINES" >/dev/null
row "one text of $text in lines" "$scratch/LINES"
rm -rf "$scratch"/LINES.* "$scratch/out/site"
"$build/make_bench_base" -r 1 -m "$text" -x "$text" -d fixed --one-line "$scratch/ONE" >/dev/null
row "one text of $text in one line" "$scratch/ONE"
rm -rf "$scratch"/ONE.* "$scratch/out/site"
"$build/make_bench_base" -r 1 -m "$text" -x "$text" -d fixed --kanji "$scratch/KANJI" >/dev/null
row "one text of $text of random kanji in lines" "$scratch/KANJI"
exit $status
