#!/usr/bin/env bash
# Times quastorn-search against the plain sqlite3 query that returns the same
# rows, side by side on the benchmark base.
#
#   bench/search_sqlite.sh [BUILD_DIR]
#
# BUILD_DIR defaults to build-bench-search-sqlite (configured as Release when
# it does not exist yet).  Environment:
#   BENCH_DIR  scratch directory for the base and the database (default
#              /tmp/quastorn-search-sqlite-bench); never inside the repository,
#              except below the build directory
#   DB         an exported database of the benchmark base to use instead of
#              writing one (make_bench_base, then quastorn-export -F sqlite)
#   RECORDS    messages of the base written (default 32767; 4096 for 1/8 of it)
#   RUNS       paired runs of each query (default 5): quastorn-search and
#              sqlite3 one after the other, so that both see the same load
#   REFERENCE  a build directory of another version whose quastorn-search
#              runs in each pair as well (an added column, best-worst ms)
#   KEEP=1     keep the scratch directory afterwards
#
# For each query of 1, 2, 3, 5, 7, 9 and 10 characters and two two-term
# queries, in relevance order (the default), in number order, and with
# --limit 20 in both: the best and the worst of the runs of each program, and
# the ratio of the best times; with --limit 20 also the time to the 20th line
# of quastorn-search's output (bench/first_lines.py), which it writes before
# it has counted the rest of the hits where the order allows.  The plain query: a MATCH on messages_fts for the terms of three
# or more characters, on message_grams for the shorter ones, joined to the
# messages for board, number and title, ordered by FTS5's rank (bm25 with the
# title weighted 5; by board and number where only the table of pairs has the
# terms, which has no rank) or by board and number.  Targets: at most 2x, and
# the first 20 hits within 50 ms (in either order).
set -euo pipefail

source "$(dirname "$0")/common.sh"
bench_setup bench build-bench-search-sqlite /tmp/quastorn-search-sqlite-bench 5 "${1:-}"
command -v sqlite3 >/dev/null || { echo "bench: sqlite3 is needed (tools/install-deps.sh bench)" >&2; exit 2; }
bench_build make_bench_base quastorn-export quastorn-search
bench_scratch bench
db=${DB:-}
if [ -z "$db" ]; then
    "$build/make_bench_base" -r "${RECORDS:-32767}" "$scratch/BASE" >/dev/null
    "$build/quastorn-export" -q -F sqlite -o "$scratch/base.db" "$scratch/BASE.IDX" 2>/dev/null
    db=$scratch/base.db
fi

# Milliseconds of one run of a command, its output dropped.
run_ms() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || [ $? -eq 1 ]
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
}

# The plain query of the terms: ORDER (rank or number) and LIMIT (empty for all rows).
plain_sql() {
    local order=$1 limit=$2 phrases="" grams="" term where="" by
    shift 2
    for term in "$@"; do
        if [ "${#term}" -ge 3 ]; then phrases+="${phrases:+ }\"$term\""; else grams+="${grams:+ }\"$term\""; fi
    done
    if [ -n "$phrases" ]; then
        where="messages_fts MATCH '$phrases'"
        [ -n "$grams" ] && where+=" AND m.id IN (SELECT rowid FROM message_grams WHERE message_grams MATCH '$grams')"
        from="messages_fts f JOIN messages m ON m.id = f.rowid"
    else
        where="message_grams MATCH '$grams'"
        from="message_grams f JOIN messages m ON m.id = f.rowid"
    fi
    by="b.label, m.number"
    [ "$order" = rank ] && [ -n "$phrases" ] && by="f.rank"
    echo "SELECT b.label, m.number, m.title FROM $from JOIN boards b ON b.id = m.board_id WHERE $where ORDER BY $by${limit:+ LIMIT $limit};"
}

lines=$(dirname "$0")/first_lines.py
reference=${REFERENCE:+$REFERENCE/quastorn-search}
if [ -n "$reference" ]; then
    echo "| query | order | hits | quastorn-search ms | to the 20th line ms | sqlite3 ms | ratio | reference ms |"
    echo "|---|---|---:|---:|---:|---:|---:|---:|"
else
    echo "| query | order | hits | quastorn-search ms | to the 20th line ms | sqlite3 ms | ratio |"
    echo "|---|---|---:|---:|---:|---:|---:|"
fi
status=0
for query in 本 議事 議事録 ありがとう 議事録をお送 パソコン通信のログ 議事録をお送りします "議事 会合" "議事録 ツール"; do
    read -r -a terms <<<"$query"
    hits=$("$build/quastorn-search" --limit=0 "$db" "${terms[@]}" 2>&1 || true)
    best20=""
    for mode in relevance number "relevance --limit 20" "number --limit 20"; do
        read -r order rest <<<"$mode"
        options=(--order="$order")
        limit=""
        if [ -n "$rest" ]; then options+=(--limit=20); limit=20; fi
        sql=$(plain_sql "$([ "$order" = relevance ] && echo rank || echo number)" "$limit" "${terms[@]}")
        q_best="" q_worst=0 s_best="" s_worst=0 f_best="" f_worst=0 r_best=-1 r_worst=0
        for _ in $(seq 0 "$runs"); do
            if [ -n "$limit" ]; then
                read -r f q < <(python3 "$lines" 20 "$build/quastorn-search" "${options[@]}" "$db" "${terms[@]}")
            else
                f=0 q=$(run_ms "$build/quastorn-search" "${options[@]}" "$db" "${terms[@]}")
            fi
            s=$(run_ms sqlite3 -readonly "$db" "$sql")
            r=0
            [ -n "$reference" ] && r=$(run_ms "$reference" "${options[@]}" "$db" "${terms[@]}")
            if [ -z "$q_best" ]; then q_best=-1; s_best=-1; f_best=-1; continue; fi   # the warm-up pair
            if [ "$q_best" -lt 0 ] || [ "$q" -lt "$q_best" ]; then q_best=$q; fi
            if [ "$s_best" -lt 0 ] || [ "$s" -lt "$s_best" ]; then s_best=$s; fi
            if [ "$f_best" -lt 0 ] || [ "$f" -lt "$f_best" ]; then f_best=$f; fi
            [ "$q" -gt "$q_worst" ] && q_worst=$q
            [ "$s" -gt "$s_worst" ] && s_worst=$s
            [ "$f" -gt "$f_worst" ] && f_worst=$f
            if [ "$r_best" -lt 0 ] || [ "$r" -lt "$r_best" ]; then r_best=$r; fi
            [ "$r" -gt "$r_worst" ] && r_worst=$r
        done
        ratio=$(awk -v a="$q_best" -v b="$s_best" 'BEGIN { printf "%.1f", a / (b > 0 ? b : 1) }')
        first="-"
        if [ -n "$limit" ]; then
            first="$f_best-$f_worst"
            if [ -z "$best20" ] || [ "$f_best" -lt "$best20" ]; then best20=$f_best; fi
        fi
        printf '| %s | %s | %s | %s-%s | %s | %s-%s | %sx |' "$query" "$mode" "${hits% hit*}" "$q_best" "$q_worst" \
            "$first" "$s_best" "$s_worst" "$ratio"
        if [ -n "$reference" ]; then printf ' %s-%s |\n' "$r_best" "$r_worst"; else printf '\n'; fi
    done
    if [ "$best20" -gt 50 ]; then status=1; fi
done
exit $status
