#!/usr/bin/env bash
# Measures quastorn-export -F sqlite against bench/sqlite_reference.py on the
# benchmark base of make_bench_base, then the SQLite store and
# quastorn-search on a synthetic database of random words.
#
#   bench/sqlite.sh [BUILD_DIR]
#
# BUILD_DIR defaults to build-bench-sqlite (configured as Release when it does
# not exist yet).  Environment:
#   BENCH_DIR  scratch directory (default /tmp/quastorn-sqlite-bench); never
#              inside the repository, except below the build directory
#   RUNS       timed runs per search, the best of which counts (default 5)
#   RECORDS    records of the benchmark base (default 8191), MEAN their mean
#              text length (default 4K)
#   MESSAGES   messages of the synthetic board (default 8191), TEXT their text
#              bytes (default 4096); MESSAGES=0 leaves that part out
#   LONG       bytes of the one text of a base of one record (default 64M);
#              LONG=0 leaves that part out
#   KEEP=1     keep the scratch directory afterwards
#
# The targets: the export in at most the time of the Python reference, peak
# memory of the writing under 64 MiB, and a search for a term of three
# characters in under 50 ms.  Prints the tables; the exit status is 1 when a
# target is missed.  The peak for one long text is shown against its goal, 64
# MiB plus twice the text, which FTS5's in-memory index of one row keeps out of
# reach (docs/PERFORMANCE.md); missing it prints a warning only.
set -euo pipefail

source "$(dirname "$0")/common.sh"
bench_setup bench build-bench-sqlite /tmp/quastorn-sqlite-bench 5 "${1:-}"
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time is needed (package time)" >&2; exit 2; }
messages=${MESSAGES:-8191}
text=${TEXT:-4096}

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUASTORN_TESTS=OFF -DQUASTORN_BENCH=ON >/dev/null
elif ! grep -q "^QUASTORN_BENCH:BOOL=ON" "$build/CMakeCache.txt"; then
    # The benchmark tools are built only with the tests or with QUASTORN_BENCH.
    cmake -S "$repo" -B "$build" -DQUASTORN_BENCH=ON >/dev/null
fi
cmake --build "$build" -j 8 --target make_bench_db make_bench_base quastorn-export quastorn-search >/dev/null

bench_scratch bench
status=0

# Prints the best wall time of the runs in milliseconds.
best_ms() {
    local best="" t
    "$@" >/dev/null || true
    for _ in $(seq "$runs"); do
        /usr/bin/time -f "%e" -o "$scratch/t" "$@" >/dev/null 2>&1 || true
        t=$(cat "$scratch/t")
        if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
    done
    awk -v s="$best" 'BEGIN { printf "%.0f", s * 1000 }'
}

# Prints the table rows of the searches of 1, 2, 3 and 10 characters in the
# database, with terms cut from the end of a title in the middle of the board
# (FROM is title) or from the middle of its text (FROM is text), so that they
# hit, and checks the 3-character target.
searches() {
    local db=$1 middle=$2 from=$3 t
    for n in 1 2 3 10; do
        if [ "$from" = title ]; then
            t=$(sqlite3 "$db" "SELECT substr(title, -$n) FROM messages WHERE number = $middle")
        else
            t=$(sqlite3 "$db" "SELECT substr(text, 200, $n) FROM messages WHERE number = $middle")
        fi
        hits=$("$build/quastorn-search" "$db" "$t" | wc -l || true)
        ms=$(best_ms "$build/quastorn-search" "$db" "$t")
        printf '| search for %s, %d characters, %d hits | %s ms |\n' "$t" "${#t}" "$hits" "$ms"
        if [ "$n" = 3 ] && [ "$ms" -ge 50 ]; then
            echo "bench: a 3-character search took $ms ms" >&2
            status=1
        fi
    done
}

# The export and the reference on the benchmark base.
records=${RECORDS:-8191}
"$build/make_bench_base" -r "$records" -m "${MEAN:-4K}" -s 1 "$scratch/TEXT" >/dev/null
"$build/quastorn-export" -o "$scratch/text.jsonl" "$scratch/TEXT" 2>/dev/null
/usr/bin/time -f "%e %M" -o "$scratch/time" "$build/quastorn-export" -F sqlite -o "$scratch/export.db" \
    "$scratch/TEXT" 2>/dev/null
read -r export_seconds export_kib <"$scratch/time"
/usr/bin/time -f "%e %M" -o "$scratch/time" python3 "$repo/bench/sqlite_reference.py" "$scratch/text.jsonl" \
    "$scratch/reference.db" TEXT
read -r reference_seconds reference_kib <"$scratch/time"
printf '| benchmark base, %d records, %s bytes of text | figure |\n|---|---|\n' "$records" \
    "$(stat -c %s "$scratch/TEXT.BBS")"
printf '| quastorn-export -F sqlite | %.2f s, peak %d KiB, %d bytes |\n' "$export_seconds" "$export_kib" \
    "$(stat -c %s "$scratch/export.db")"
printf '| sqlite_reference.py (from the JSON Lines) | %.2f s, peak %d KiB, %d bytes |\n' "$reference_seconds" \
    "$reference_kib" "$(stat -c %s "$scratch/reference.db")"
searches "$scratch/export.db" $((records / 2)) title
if awk -v a="$export_seconds" -v b="$reference_seconds" 'BEGIN { exit !(a > b) }'; then
    echo "bench: the export took longer than the Python reference" >&2
    status=1
fi
[ "$export_kib" -lt 65536 ] || { echo "bench: the export's peak memory is above 64 MiB" >&2; status=1; }

# The store alone on random words, whose texts have far more distinct trigrams.
long=${LONG:-64M}
if [ "$long" != 0 ]; then
    "$build/make_bench_base" -r 1 -m "$long" -x "$long" -d fixed -s 1 "$scratch/LONG" >/dev/null
    /usr/bin/time -f "%e %M" -o "$scratch/time" "$build/quastorn-export" -F sqlite -o "$scratch/long.db" \
        "$scratch/LONG" 2>/dev/null
    read -r long_seconds long_kib <"$scratch/time"
    long_bytes=$(stat -c %s "$scratch/LONG.BBS")
    long_goal=$((65536 + 2 * long_bytes / 1024))
    printf '\n| one record, one text of %d bytes | figure |\n|---|---|\n' "$long_bytes"
    printf '| quastorn-export -F sqlite | %.2f s, peak %d KiB (goal %d KiB) |\n' "$long_seconds" "$long_kib" \
        "$long_goal"
    [ "$long_kib" -le "$long_goal" ] ||
        echo "bench: one long text peaks above 64 MiB plus twice its size" >&2
fi

if [ "$messages" -gt 0 ]; then
    db=$scratch/bench.db
    /usr/bin/time -f "%e %M" -o "$scratch/time" "$build/make_bench_db" "$db" "$messages" "$text"
    read -r write_seconds write_kib <"$scratch/time"
    printf '\n| synthetic board of random words | figure |\n|---|---|\n'
    printf '| write %d messages of %d bytes | %.2f s, peak %d KiB |\n' "$messages" "$text" "$write_seconds" \
        "$write_kib"
    printf '| database size | %d bytes |\n' "$(stat -c %s "$db")"
    searches "$db" $((messages / 2)) text
    [ "$write_kib" -lt 65536 ] || { echo "bench: the store's peak memory is above 64 MiB" >&2; status=1; }
fi
exit $status
