#!/usr/bin/env bash
# Measures quastorn-search's peak memory against the size of the texts and the
# number of hits: bases of 1, 4 and 16 records of one long text each (64 MiB
# by default), exported with -F sqlite, searched for a term that every text
# holds, in relevance order and in number order.
#
#   bench/search_memory.sh [BUILD_DIR]
#
# BUILD_DIR defaults to build-bench-search-memory (configured as Release when
# it does not exist yet).  Environment:
#   BENCH_DIR  scratch directory (default /tmp/quastorn-search-memory-bench);
#              never inside the repository, except below the build directory;
#              it needs about 30 times TEXT of room
#   COUNTS     the record counts (default "1 4 16")
#   TEXT       the length of each text (default 64M)
#   KEEP=1     keep the scratch directory afterwards
#
# The target: a peak RSS of at most 64 MiB plus twice the text, whatever the
# number of hits.  Prints the table; the exit status is 1 when it is missed.
set -euo pipefail

source "$(dirname "$0")/common.sh"
bench_setup bench build-bench-search-memory /tmp/quastorn-search-memory-bench 1 "${1:-}"
bench_need_time bench
bench_build make_bench_base quastorn-export quastorn-search
bench_scratch bench
text=${TEXT:-64M}
status=0

printf '| records of %s | database bytes | order | hits | seconds | peak RSS KiB | target KiB | |\n' "$text"
printf '|---:|---:|---|---:|---:|---:|---:|---|\n'
for count in ${COUNTS:-1 4 16}; do
    base=$scratch/B$count
    "$build/make_bench_base" -r "$count" -m "$text" -d fixed "$base" >/dev/null
    "$build/quastorn-export" -F sqlite -o "$base.db" "$base" 2>/dev/null
    rm -f "$base.BBS"
    # Three characters from the middle of the first text: the texts are cut from one pool, so every one holds them.
    bytes=$(sqlite3 "$base.db" "SELECT max(length(CAST(text AS BLOB))) FROM messages")
    term=$(sqlite3 "$base.db" "SELECT substr(text, length(text) / 2, 3) FROM messages WHERE number = 1")
    target=$((65536 + 2 * bytes / 1024))
    for order in relevance number; do
        /usr/bin/time -f "%e %M" -o "$scratch/time" "$build/quastorn-search" --order="$order" "$base.db" "$term" \
            >/dev/null 2>"$scratch/err" || true
        read -r seconds kib <"$scratch/time"
        hits=$(cut -d' ' -f1 "$scratch/err")
        verdict=ok
        [ "$kib" -le "$target" ] || { verdict=MISSED; status=1; }
        printf '| %d | %d | %s | %s | %s | %d | %d | %s |\n' "$count" "$(stat -c %s "$base.db")" "$order" "$hits" \
            "$seconds" "$kib" "$target" "$verdict"
    done
    rm -f "$base.db"
done
exit $status
