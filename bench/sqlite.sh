#!/usr/bin/env bash
# Measures the SQLite store and quastorn-search on a synthetic database.
#
#   bench/sqlite.sh [BUILD_DIR]
#
# BUILD_DIR defaults to build-bench-sqlite (configured as Release when it does
# not exist yet).  Environment:
#   BENCH_DIR  scratch directory (default /tmp/quastorn-sqlite-bench); never
#              inside the repository, except below the build directory
#   RUNS       timed runs per search, the best of which counts (default 5)
#   MESSAGES   messages of the board (default 8191), TEXT their text bytes
#              (default 4096)
#   KEEP=1     keep the scratch directory afterwards
#
# The targets: peak memory of the writing under 64 MiB, and a search for a
# term of three characters in under 50 ms.  Prints a table; the exit status
# is 1 when a target is missed.
set -euo pipefail

source "$(dirname "$0")/common.sh"
bench_setup bench build-bench-sqlite /tmp/quastorn-sqlite-bench 5 "${1:-}"
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time is needed (package time)" >&2; exit 2; }
messages=${MESSAGES:-8191}
text=${TEXT:-4096}

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUASTORN_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j 8 --target make_bench_db quastorn-search >/dev/null

mkdir -p "$scratch"
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$scratch"' EXIT
db=$scratch/bench.db
rm -f "$db"
/usr/bin/time -f "%e %M" -o "$scratch/time" "$build/make_bench_db" "$db" "$messages" "$text"
read -r write_seconds write_kib <"$scratch/time"
size=$(stat -c %s "$db")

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

# Terms cut from a text in the middle of the board, so that they hit.
term() { sqlite3 "$db" "SELECT substr(text, 200, $1) FROM messages WHERE number = $((messages / 2))"; }
t1=$(term 1); t2=$(term 2); t3=$(term 3); t10=$(term 10)
printf '| what | figure |\n|---|---|\n'
printf '| write %d messages of %d bytes | %.2f s, peak %d KiB |\n' "$messages" "$text" "$write_seconds" "$write_kib"
printf '| database size | %d bytes |\n' "$size"
for t in "$t1" "$t2" "$t3" "$t10"; do
    hits=$("$build/quastorn-search" "$db" "$t" | wc -l || true)
    printf '| search, %d characters, %d hits | %s ms |\n' "${#t}" "$hits" "$(best_ms "$build/quastorn-search" "$db" "$t")"
done
ms3=$(best_ms "$build/quastorn-search" "$db" "$t3")
status=0
[ "$write_kib" -lt 65536 ] || { echo "bench: peak memory above 64 MiB" >&2; status=1; }
[ "$ms3" -lt 50 ] || { echo "bench: a 3-character search took $ms3 ms" >&2; status=1; }
exit $status
