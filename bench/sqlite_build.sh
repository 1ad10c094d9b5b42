#!/usr/bin/env bash
# Measures the building of a new database: `quastorn-export -F sqlite` against
# the pipeline of `quastorn-export -F jsonl | sqlite-utils insert DB messages -
# --nl` and `sqlite-utils enable-fts DB messages title handle text --tokenize
# trigram`, on the benchmark base of make_bench_base and on 1/8 of it, the two
# taking turns run by run.  The pipeline builds the trigram index only; the
# export also builds the table of characters and pairs.
#
#   bench/sqlite_build.sh [BUILD_DIR]
#
# BUILD_DIR defaults to build-bench-sqlite-build (configured as Release when it
# does not exist yet).  Environment:
#   BENCH_DIR  scratch directory (default /tmp/quastorn-sqlite-build-bench);
#              never inside the repository, except below the build directory
#   RUNS       runs of each (default 3)
#   SIZES      record counts of the bases (default "32767 4096")
#   KEEP=1     keep the scratch directory afterwards
#
# Prints one table row per base: the range of each one's wall seconds, the
# range and the median of the ratios of the runs taken side by side, the export's largest peak
# RSS and both databases' bytes, with the targets (the export at most 0.7x the
# pipeline's time, its database no larger).  It measures and does not judge:
# the status is 0 unless a run fails.
set -euo pipefail

source "$(dirname "$0")/common.sh"
bench_setup sqlite_build build-bench-sqlite-build /tmp/quastorn-sqlite-build-bench 3 "${1:-}"
bench_need_time sqlite_build
command -v sqlite-utils >/dev/null || { echo "sqlite_build: sqlite-utils is needed (tools/install-deps.sh)" >&2; exit 2; }
bench_build quastorn-export make_bench_base
x=$build/quastorn-export
bench_scratch sqlite_build
sizes=${SIZES:-32767 4096}

calc() { awk "BEGIN { printf \"$1\", $2 }"; }
range() { printf '%s\n' "$@" | sort -g | sed -n '1p;$p' | paste -sd' ' | awk '{ printf "%s to %s", $1, $2 }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# timed NAME COMMAND...: runs the command (a shell function too) and prints "seconds peak_kib";
# a run that fails ends the script.
timed() {
    local name=$1
    shift
    if ! /usr/bin/time -f "%e %M" -o "$scratch/time" "$@" >/dev/null 2>"$scratch/err"; then
        echo "sqlite_build: $name failed" >&2
        cat "$scratch/err" >&2
        exit 1
    fi
    cat "$scratch/time"
}

echo "| base | quastorn-export -F sqlite (s) | pipeline (s) | ratio | median (≤ 0.7x) | export's peak KiB | database bytes | pipeline's | ratio (≤ 1x) |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
for records in $sizes; do
    base=$scratch/BASE$records db=$scratch/quastorn.db pipe_db=$scratch/pipeline.db
    "$build/make_bench_base" -r "$records" "$base" >/dev/null
    export_db() { rm -f "$db" && "$x" -F sqlite -o "$db" "$base"; }
    pipeline() {
        rm -f "$pipe_db"
        "$x" -F jsonl "$base" 2>/dev/null | sqlite-utils insert "$pipe_db" messages - --nl &&
            sqlite-utils enable-fts "$pipe_db" messages title handle text --tokenize trigram
    }
    ours=() theirs=() ratios=() peak=0
    for _ in $(seq "$runs"); do
        read -r a m < <(timed "the export" bash -c "$(declare -f export_db); x='$x' db='$db' base='$base' export_db")
        read -r b _ < <(timed "the pipeline" bash -c "$(declare -f pipeline); set -o pipefail; x='$x' pipe_db='$pipe_db' base='$base' pipeline")
        ours+=("$a") theirs+=("$b") ratios+=("$(calc %.2f "$a / $b")")
        [ "$m" -gt "$peak" ] && peak=$m
    done
    db_bytes=$(stat -c %s "$db") pipe_bytes=$(stat -c %s "$pipe_db")
    echo "| $records messages | $(range "${ours[@]}") | $(range "${theirs[@]}") | $(range "${ratios[@]}")x |" \
         "$(median "${ratios[@]}")x | $peak |" \
         "$db_bytes | $pipe_bytes | $(calc %.3fx "$db_bytes / $pipe_bytes") |"
    rm -f "$db" "$pipe_db" "$base.IDX" "$base.BBS"
done
echo "load average $(cut -d' ' -f1-3 /proc/loadavg); quastorn $(git -C "$repo" describe --always --dirty 2>/dev/null || echo '?')"
