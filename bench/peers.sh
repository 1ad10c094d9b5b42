#!/usr/bin/env bash
# Measures quastorn beside the tools its users would otherwise reach for, on
# the benchmark base of make_bench_base and on 1/8 of it:
#   - the html archive's search against Pagefind (npm pagefind, whose
#     per-platform package brings pagefind_extended, which segments
#     Japanese) indexing the thread pages of the same archive: index time
#     and size, and time and bytes for the queries of bench/search.sh in
#     headless Chromium over loopback with the cache off;
#   - `quastorn-export -F sqlite` against the pipeline of `quastorn-export -F
#     jsonl | sqlite-utils insert` and `sqlite-utils enable-fts --tokenize
#     trigram`: time and database size;
#   - quastorn-search against the sqlite3 shell querying the same database
#     (the FTS tables' MATCH, and a LIKE scan over title, handle and text)
#     for the same terms.
#
#   bench/peers.sh [BUILD_DIR]
#
# BUILD_DIR defaults to build-bench-peers (configured as Release when it
# does not exist yet).  Environment:
#   BENCH_DIR  scratch directory (default /tmp/quastorn-peers-bench); never
#              inside the repository, except below the build directory
#   RUNS       timed runs of each command (default 3); the database builds
#              take turns with the pipeline run by run
#   SIZES      record counts of the bases (default "32767 4096")
#   PAGEFIND_MEMORY  bytes of address space Pagefind may take (default the
#              memory available at the start less 4 GiB): its index build
#              holds about 36 bytes per byte of the pages it reads (2 GiB for
#              the 57 MB of thread pages at 1/8), and one that would need
#              more is reported as not finished instead of pressing the
#              machine, shared with other work, out of memory
#   KEEP=1     keep the scratch directory afterwards
#
# The tables go to standard output and BENCH_DIR/results.md (also copied to
# ${TMPDIR:-/tmp}/quastorn-peers-results.md); each target row says ok or
# MISSED.  The script measures, it does not judge: it exits 0 unless a run
# fails.
set -euo pipefail

source "$(dirname "$0")/common.sh"
bench_setup peers build-bench-peers /tmp/quastorn-peers-bench 3 "${1:-}"
bench_need_time peers
"$repo/tools/install-deps.sh" bench
bench_build quastorn-export quastorn-search make_bench_base
x=$build/quastorn-export
search=$build/quastorn-search
pagefind=$repo/bench/node_modules/@pagefind/linux-x64/bin/pagefind_extended
[ -x "$pagefind" ] || { echo "peers: $pagefind is missing (tools/install-deps.sh bench)" >&2; exit 2; }
sizes=${SIZES:-32767 4096}
memory=${PAGEFIND_MEMORY:-$(awk '/^MemAvailable:/ { m = $2 * 1024 - 4 * 2^30; printf "%.0f", (m > 2^30) ? m : 2^30 }' /proc/meminfo)}
bench_scratch peers
results=$scratch/results.md
: >"$results"

# The queries of bench/search.sh: terms of 1 to 10 characters, two-term
# queries and a term no message holds.
queries=(本 議事 議事録 議事録を 議事録をお 議事録をお送 議事録をお送り 議事録をお送りし 議事録をお送りしま
         議事録をお送りします ありがとう パソコン通信のログ "議事 会合" "定例会 来月" "議事録 ツール" 新幹線)

say() { echo "$*" | tee -a "$results"; }
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
check() { if awk "BEGIN { exit !($1) }"; then echo ok; else echo MISSED; fi; }

# seconds COMMAND...: the wall seconds of one run (a shell function too),
# output thrown away; a failed run ends the script.
seconds() {
    local started ended
    started=$(date +%s%N)
    if ! "$@" >/dev/null 2>"$scratch/err"; then
        echo "peers: failed: $*" >&2
        cat "$scratch/err" >&2
        exit 1
    fi
    ended=$(date +%s%N)
    calc %.3f "($ended - $started) / 1e9"
}
# best COMMAND...: the best wall seconds of $runs runs after a warm-up run.
best() {
    local b="" t
    seconds "$@" >/dev/null
    for _ in $(seq "$runs"); do
        t=$(seconds "$@")
        if [ -z "$b" ] || awk -v a="$t" -v b="$b" 'BEGIN { exit !(a < b) }'; then b=$t; fi
    done
    echo "$b"
}
# range LIST: "lowest to highest" of the numbers given.
range() { printf '%s\n' "$@" | sort -g | sed -n '1p;$p' | paste -sd' ' | awk '{ printf "%s to %s", $1, $2 }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for records in $sizes; do
    base=$scratch/BASE$records
    "$build/make_bench_base" -r "$records" "$base" >/dev/null
    text_bytes=$(stat -c %s "$base.BBS")
    say ""
    say "## $records messages, $text_bytes bytes of BBS file"

    # --- the archive and Pagefind -------------------------------------------
    site=$scratch/site
    archive_t=$(best "$x" -F html -o "$site" "$base")
    pages_bytes=$(du -sb "$site/t" | cut -f1)
    index_bytes=$(($(du -sb "$site/search" | cut -f1) + $(stat -c %s "$site/search.js")))
    index_files=$(($(find "$site/search" -type f | wc -l) + 1))
    pf_status=ok pf_t="" pf_peak=""
    # Pagefind indexes the thread pages, which hold every message once; only
    # their <main> is read, not the navigation around it.
    pf_run() {
        rm -rf "$site/pagefind"
        prlimit --as="$memory" /usr/bin/time -f "%e %M" -o "$scratch/time" "$pagefind" --site "$site" \
            --glob "t/*.html" --root-selector main --output-path "$site/pagefind" --quiet \
            >/dev/null 2>"$scratch/err"
    }
    if pf_run; then
        for _ in $(seq "$runs"); do
            pf_run || { pf_status=failed; break; }
            read -r t m <"$scratch/time"
            if [ -z "$pf_t" ] || awk -v a="$t" -v b="$pf_t" 'BEGIN { exit !(a < b) }'; then pf_t=$t; fi
            if [ -z "$pf_peak" ] || [ "$m" -gt "$pf_peak" ]; then pf_peak=$m; fi
        done
    else
        pf_status=failed
    fi
    say ""
    say "| archive search index | quastorn -F html | Pagefind | ratio |"
    say "|---|---:|---:|---:|"
    if [ "$pf_status" = ok ]; then
        pf_bytes=$(du -sb "$site/pagefind" | cut -f1)
        pf_files=$(find "$site/pagefind" -type f | wc -l)
        say "| time (s) | $(calc %.2f "$archive_t") (the whole site) | $pf_t (the index alone), peak $pf_peak KiB | $(calc %.2fx "$archive_t / $pf_t") |"
        say "| index size | $index_bytes bytes in $index_files files | $pf_bytes bytes in $pf_files files | $(calc %.2fx "$index_bytes / $pf_bytes") |"
    else
        say "| time (s) | $(calc %.2f "$archive_t") (the whole site) | did not finish within $((memory / 1048576)) MiB of address space | |"
        say "| index size | $index_bytes bytes in $index_files files | | |"
    fi
    say "| thread pages indexed | $pages_bytes bytes | | |"

    python3 "$repo/bench/search_query.py" --http "$site" "${queries[@]}" >"$scratch/ours.md"
    if [ "$pf_status" = ok ]; then
        python3 "$repo/bench/pagefind_query.py" "$site" "${queries[@]}" >"$scratch/pagefind.md"
    else
        : >"$scratch/pagefind.md"
    fi
    # One row per query: the archive's figures beside Pagefind's, and their ratios.
    python3 - "$scratch/ours.md" "$scratch/pagefind.md" <<'EOF' | tee -a "$results"
import sys

def rows(path):
    table = {}
    for line in open(path, encoding="utf-8"):
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) >= 7 and cells[2].isdigit():
            table[cells[0]] = cells
    return table

ours, theirs = rows(sys.argv[1]), rows(sys.argv[2])
print()
print("| query | ms to the count: quastorn | Pagefind | ratio | bytes fetched: quastorn | Pagefind | ratio | "
      "quastorn: messages | Pagefind: pages | ≤ 3 MB, ≤ 500 ms |")
print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---|")
for query, o in ours.items():
    p = theirs.get(query)
    ms, fetched = float(o[3]), int(o[5])
    if p:
        p_ms, p_fetched = float(p[2]), int(p[5])
        print("| %s | %.0f | %.0f | %.2fx | %d | %d | %.1fx | %s | %s | %s |"
              % (query, ms, p_ms, ms / max(p_ms, 1), fetched, p_fetched, fetched / max(p_fetched, 1),
                 o[6], p[6], o[7]))
    else:
        print("| %s | %.0f | | | %d | | | %s | | %s |" % (query, ms, fetched, o[6], o[7]))
EOF
    grep -h "problems\|not found" "$scratch/ours.md" "$scratch/pagefind.md" || true
    rm -rf "$site"

    # --- the database against the sqlite-utils pipeline ---------------------
    db=$scratch/quastorn.db pipe_db=$scratch/pipeline.db
    build_db() { rm -f "$db" && "$x" -F sqlite -o "$db" "$base"; }
    build_pipeline() {
        rm -f "$pipe_db"
        set -o pipefail
        "$x" -F jsonl "$base" 2>/dev/null | sqlite-utils insert "$pipe_db" messages - --nl &&
            sqlite-utils enable-fts "$pipe_db" messages title handle text --tokenize trigram
    }
    ours_t=() pipe_t=() ratios=()
    for _ in $(seq "$runs"); do
        a=$(seconds build_db) b=$(seconds build_pipeline)
        ours_t+=("$a") pipe_t+=("$b") ratios+=("$(calc %.2f "$a / $b")")
    done
    db_bytes=$(stat -c %s "$db") pipe_bytes=$(stat -c %s "$pipe_db")
    say ""
    say "| database | quastorn-export -F sqlite | jsonl \\| sqlite-utils insert, enable-fts trigram | ratio | target | |"
    say "|---|---:|---:|---:|---|---|"
    say "| time, $runs runs in turns (s) | $(range "${ours_t[@]}") | $(range "${pipe_t[@]}") | $(range "${ratios[@]}")x | ≤ 0.7x | $(check "$(median "${ratios[@]}") <= 0.7") |"
    say "| size (bytes) | $db_bytes | $pipe_bytes | $(calc %.2fx "$db_bytes / $pipe_bytes") | ≤ 1x | $(check "$db_bytes <= $pipe_bytes") |"
    rm -f "$pipe_db"

    # --- quastorn-search against plain queries of the same database --------
    # quastorn-search ends with status 1 when nothing is found.
    searched() { "$search" "$@" || [ $? = 1 ]; }
    say ""
    say "| query | quastorn-search: hits | all hits (ms) | --limit 20 (ms) | --order number --limit 20 (ms) | sqlite3 MATCH: rows | ms | LIKE: rows | ms | all hits / MATCH | ≤ 2x | 20 hits ≤ 50 ms |"
    say "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---|"
    for query in "${queries[@]}"; do
        read -r -a terms <<<"$query"
        match="" like=""
        for term in "${terms[@]}"; do
            # Terms of three characters and more go to the trigram index,
            # shorter ones to the table of characters and pairs.
            if [ "${#term}" -ge 3 ]; then
                sub="SELECT rowid FROM messages_fts WHERE messages_fts MATCH '\"$term\"'"
            else
                sub="SELECT rowid FROM message_grams WHERE message_grams MATCH '\"$term\"'"
            fi
            match+="${match:+ AND }id IN ($sub)"
            like+="${like:+ AND }(title LIKE '%$term%' OR handle LIKE '%$term%' OR text LIKE '%$term%')"
        done
        match_sql="SELECT number, title FROM messages WHERE $match"
        like_sql="SELECT number, title FROM messages WHERE $like"
        hits=$("$search" "$db" "${terms[@]}" 2>/dev/null | wc -l || true)
        all_t=$(best searched "$db" "${terms[@]}")
        top_t=$(best searched -n 20 "$db" "${terms[@]}")
        ordered_t=$(best searched -n 20 --order number "$db" "${terms[@]}")
        match_rows=$(sqlite3 "$db" "$match_sql" | wc -l)
        match_t=$(best sqlite3 "$db" "$match_sql")
        like_rows=$(sqlite3 "$db" "$like_sql" | wc -l)
        like_t=$(best sqlite3 "$db" "$like_sql")
        say "| $query | $hits | $(calc %.0f "$all_t * 1000") | $(calc %.0f "$top_t * 1000") | $(calc %.0f "$ordered_t * 1000") | $match_rows | $(calc %.0f "$match_t * 1000") | $like_rows | $(calc %.0f "$like_t * 1000") | $(calc %.1fx "$all_t / $match_t") | $(check "$all_t <= 2 * $match_t") | $(check "$top_t <= 0.05 || $ordered_t <= 0.05") |"
    done
    rm -f "$db" "$base.IDX" "$base.BBS"
done

say ""
say "Pagefind $("$pagefind" --version | awk '{ print $NF }'), sqlite-utils $(sqlite-utils --version | awk '{ print $NF }'), sqlite3 $(sqlite3 --version | awk '{ print $1 }'); quastorn $(git -C "$repo" describe --always --dirty 2>/dev/null || echo '?'); load average $(cut -d' ' -f1-3 /proc/loadavg)"
cp "$results" "${TMPDIR:-/tmp}/quastorn-peers-results.md"
