#!/usr/bin/env bash
# Measures the update by difference of a database (quastorn-export -F sqlite
# into a database that holds the board) against the first export and -F jsonl.
#
#   bench/sqlite_update.sh [BUILD_DIR]
#
# BUILD_DIR defaults to build-bench-sqlite (configured as Release when it does
# not exist yet).  Environment: BENCH_DIR (default /tmp/quastorn-sqlite-update-bench,
# outside the repository), RUNS (timed runs, the best of which counts; default
# 3 after a warm-up run), KEEP=1 to keep the scratch directory.
#
# The base: make_bench_base's default (32,767 messages, 255 MiB of text).
# Measured:
#   first      the export into a new database
#   unchanged  the same base again; target at most 1.5x jsonl, and the
#              database's bytes unchanged
#   deleted    one message's deleted flag set (always exported: --deleted all)
#   appended   the whole base into a database of its first 32,667 messages
#              (-s 1-32667); target at most 0.1x the first export
# Each run that changes the database starts from a copy made untimed.  The
# unchanged re-export is also timed in pairs with jsonl, and the appending run
# in pairs with the first export, one after the other; each target holds for
# the worst pair.  The exit status is 1 when a target is missed.
set -euo pipefail

source "$(dirname "$0")/common.sh"
bench_setup bench build-bench-sqlite /tmp/quastorn-sqlite-update-bench 3 "${1:-}"
bench_need_time bench
bench_build quastorn-export make_bench_base
x=$build/quastorn-export
bench_scratch bench
"$build/make_bench_base" "$scratch/BASE" >/dev/null

# The base with one message's logically-deleted flag set (record 1000).
bench_flagged_base "$scratch/BASE" "$scratch/FLAG"

db=$scratch/work.db
# One label for every run: by default it would come from the base's name.
sqlite=("$x" -F sqlite --deleted all --board bench -o "$db")
fresh='rm -f "$db" "$db-wal" "$db-shm"'
whole_copy='cp "$scratch/whole.db" "$db"'
partial_copy='cp "$scratch/partial.db" "$db"'

# paired: the jsonl export and the unchanged re-export one after the other, $runs times after a
# warm-up of each; prints the ratio of each pair, lowest first.
paired() {
    local run j u
    for run in $(seq 0 "$runs"); do
        /usr/bin/time -f "%e" -o "$scratch/time" "$x" -F jsonl -o "$scratch/out/export.jsonl" "$scratch/BASE" \
            >/dev/null 2>&1
        j=$(cat "$scratch/time")
        /usr/bin/time -f "%e" -o "$scratch/time" "${sqlite[@]}" "$scratch/BASE" >/dev/null 2>&1
        u=$(cat "$scratch/time")
        [ "$run" -eq 0 ] || awk -v a="$u" -v b="$j" 'BEGIN { printf "%.2f\n", a / b }'
    done | sort -n | tr '\n' ' '
}

# appended_pairs: the first export and the appending run one after the other, $runs times after a
# warm-up of each; prints the range of each one's seconds and the ratio of each pair, lowest first.
appended_pairs() {
    local run f a firsts="" appends="" ratios=""
    for run in $(seq 0 "$runs"); do
        eval "$fresh"
        /usr/bin/time -f "%e" -o "$scratch/time" "${sqlite[@]}" "$scratch/BASE" >/dev/null 2>&1
        f=$(cat "$scratch/time")
        eval "$partial_copy"
        /usr/bin/time -f "%e" -o "$scratch/time" "${sqlite[@]}" "$scratch/BASE" >/dev/null 2>&1
        a=$(cat "$scratch/time")
        [ "$run" -eq 0 ] && continue
        firsts="$firsts $f"
        appends="$appends $a"
        ratios="$ratios $(awk -v a="$a" -v b="$f" 'BEGIN { printf "%.3f", a / b }')"
    done
    range() { tr ' ' '\n' | grep . | sort -n | awk 'NR == 1 { low = $1 } { high = $1 } END { printf "%s to %s s", low, high }'; }
    echo "first export $(echo "$firsts" | range); 100 appended $(echo "$appends" | range);" \
        "ratios $(echo "$ratios" | tr ' ' '\n' | grep . | sort -n | tr '\n' ' ')"
}

read -r jt ju js jm < <(bench_measure_prepared 'rm -f "$scratch/out/export.jsonl"' "$x" -F jsonl -o "$scratch/out/export.jsonl" "$scratch/BASE")
read -r ft fu fs fm < <(bench_measure_prepared "$fresh" "${sqlite[@]}" "$scratch/BASE")
cp "$db" "$scratch/whole.db"
before=$(sha256sum <"$db")
read -r ut uu us um < <(bench_measure_prepared ':' "${sqlite[@]}" "$scratch/BASE")
pairs=$(paired)
after=$(sha256sum <"$db")
read -r dt du ds dm < <(bench_measure_prepared "$whole_copy" "${sqlite[@]}" "$scratch/FLAG")
eval "$fresh"
"${sqlite[@]}" -s 1-32667 "$scratch/BASE" >/dev/null 2>&1
mv "$db" "$scratch/partial.db"
read -r at au as am < <(bench_measure_prepared "$partial_copy" "${sqlite[@]}" "$scratch/BASE")
same_rows=$(sqlite3 "$db" "SELECT count(*) FROM messages" 2>/dev/null)
appended=$(appended_pairs)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v r="$1" -v t="$2" 'BEGIN { print (r <= t ? "ok" : "MISSED") }'; }
# Each target holds for the worst pair.
u_ratio=$(echo "$pairs" | awk '{ print $NF }')
a_ratio=$(echo "$appended" | awk '{ print $NF }')
untouched=$([ "$before" = "$after" ] && echo ok || echo MISSED)
status=0
[ "$(verdict "$u_ratio" 1.5)" = ok ] && [ "$(verdict "$a_ratio" 0.1)" = ok ] && [ "$untouched" = ok ] || status=1

echo "| run | seconds | user | system | peak KiB |"
echo "|---|---:|---:|---:|---:|"
echo "| -F jsonl | $jt | $ju | $js | $jm |"
echo "| sqlite, first export | $ft | $fu | $fs | $fm |"
echo "| sqlite, unchanged base | $ut | $uu | $us | $um |"
echo "| sqlite, one deleted flag | $dt | $du | $ds | $dm |"
echo "| sqlite, 100 appended | $at | $au | $as | $am |"
echo
echo "database: $(stat -c %s "$scratch/whole.db") bytes, $same_rows messages after the appending run"
echo "unchanged / jsonl, paired runs: $pairs(at most 1.5: $(verdict "$u_ratio" 1.5)); database bytes unchanged: $untouched"
echo "100 appended / first export: $(ratio "$at" "$ft") best against best; paired runs: $appended(at most 0.1:" \
    "$(verdict "$a_ratio" 0.1))"
exit $status
