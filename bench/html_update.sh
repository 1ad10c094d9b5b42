#!/usr/bin/env bash
# Measures the update in place of the web archive (quastorn-export -F html
# over an archive it wrote) against the first build and -F jsonl.
#
#   bench/html_update.sh [BUILD_DIR]
#
# BUILD_DIR defaults to build-bench-html (configured as Release when it does
# not exist yet).  Environment: BENCH_DIR (default /tmp/quastorn-html-update-bench,
# outside the repository), RUNS (timed runs, the best of which counts; default
# 3 after a warm-up run), KEEP=1 to keep the scratch directory.
#
# The base: make_bench_base's default (32,767 messages, 255 MiB of text).  Every
# html run writes the deleted messages too (--deleted all), so that a flag shows
# on the pages, and the same --board and --title, so that the pages do not
# change with the base's name.  Measured:
#   first      the archive built into a new directory
#   unchanged  the same base over its own archive; target at most 1.5x jsonl,
#              and no file created, renamed or removed in the archive
#   deleted    one message's deleted flag set: how many files are rewritten
#   appended   the last 100 messages added to an archive of the others
#              (-s 1-32667); target at most 0.3x the first build
#   floor      bench/file_floor.c: the archive's directories and files, of the
#              same sizes, created anew with one open, write and close each;
#              the first build's target is at most 1.3x floor + 1x jsonl, of
#              the best runs and, as a range, of rounds that run jsonl, the
#              first build and the floor one after the other
# The peak RSS of the first build and of every update has the target of
# bench/html_memory.sh: at most 64 MiB plus twice the longest text's UTF-8 bytes.
# The files created, renamed and removed in the archive are counted with strace.
set -euo pipefail

source "$(dirname "$0")/common.sh"
bench_setup bench build-bench-html /tmp/quastorn-html-update-bench 3 "${1:-}"
bench_need_time bench
command -v strace >/dev/null || { echo "bench: strace is needed (tools/install-deps.sh bench)" >&2; exit 2; }
bench_build quastorn-export make_bench_base
x=$build/quastorn-export
bench_scratch bench
floor=$scratch/file_floor
${CC:-cc} -O2 -o "$floor" "$repo/bench/file_floor.c"
"$build/make_bench_base" "$scratch/BASE" >/dev/null
site=$scratch/site

# The base with one message's logically-deleted flag set (record 1000).
bench_flagged_base "$scratch/BASE" "$scratch/FLAG"

# files PREPARE COMMAND...: runs PREPARE, then COMMAND under strace; prints "created renamed removed",
# the calls that succeeded on paths inside the archive.
files() {
    local prepare=$1
    shift
    eval "$prepare"
    strace -f -qq -o "$scratch/trace" \
        -e trace=open,openat,creat,rename,renameat,renameat2,unlink,unlinkat,rmdir,mkdir,mkdirat "$@" >/dev/null
    awk -v site="\"$site" '
        index($0, site) == 0 || / = -1 / { next }
        /(open|openat)\(/ && /O_CREAT/ || /creat\(|mkdir/ { created++ }
        /rename/ { renamed++ }
        /unlink|rmdir/ { removed++ }
        END { printf "%d %d %d\n", created, renamed, removed }' "$scratch/trace"
}

# One label and one title for every run, which the pages show: by default they come from the base's name.
html=("$x" -F html --deleted all --board bench --title bench -o "$site")
fresh_site='rm -rf "$site"'
# Each timed update starts from the archive it updates, which an untimed update puts back.
back_to_first='"${html[@]}" "$scratch/BASE" >/dev/null 2>&1'
back_to_partial='"${html[@]}" -s 1-32667 "$scratch/BASE" >/dev/null 2>&1'

read -r jt ju js jm < <(bench_measure_prepared 'rm -f "$scratch/out/export.jsonl"' "$x" -F jsonl -o "$scratch/out/export.jsonl" "$scratch/BASE")
longest=$(python3 -c 'import json, sys
print(max(len(json.loads(line)["text"].encode("utf-8", "surrogatepass")) for line in open(sys.argv[1], encoding="utf-8")))' \
    "$scratch/out/export.jsonl")
memory_target=$((65536 + 2 * longest / 1024))
read -r ft fu fs fm < <(bench_measure_prepared "$fresh_site" "${html[@]}" "$scratch/BASE")
read -r ut uu us um < <(bench_measure_prepared ':' "${html[@]}" "$scratch/BASE")
read -r uc ur ux < <(files ':' "${html[@]}" "$scratch/BASE")
read -r dt du ds dm < <(bench_measure_prepared "$back_to_first" "${html[@]}" "$scratch/FLAG")
read -r dc dr dx < <(files "$back_to_first" "${html[@]}" "$scratch/FLAG")
rm -rf "$site"
"${html[@]}" -s 1-32667 "$scratch/BASE" >/dev/null 2>&1
read -r at au as am < <(bench_measure_prepared "$back_to_partial" "${html[@]}" "$scratch/BASE")
read -r ac ar ax < <(files "$back_to_partial" "${html[@]}" "$scratch/BASE")

eval "$back_to_first"
total=$(find "$site" -type f | wc -l)
# The floor of the first build, from the shape of the archive it built; the best of the runs after a
# warm-up.  Each run is a round of its own: -F jsonl, a first build into a new directory and the floor
# of what it built, one after the other, so that the three share the machine's load of the moment and
# the round's ratio to the limit holds even when the load swings between rounds.
floor_best=""
round_ratios=()
for run in $(seq 0 "$runs"); do
    rm -f "$scratch/out/export.jsonl"
    /usr/bin/time -f "%e" -o "$scratch/time" "$x" -F jsonl -o "$scratch/out/export.jsonl" "$scratch/BASE" >/dev/null 2>&1
    read -r rj <"$scratch/time"
    rm -rf "$site"
    /usr/bin/time -f "%e" -o "$scratch/time" "${html[@]}" "$scratch/BASE" >/dev/null 2>&1
    read -r rf <"$scratch/time"
    rm -rf "$scratch/floor"
    read -r _ _ t tu tsys < <("$floor" "$site" "$scratch/floor")
    [ "$run" -eq 0 ] && continue
    round_ratios+=("$(awk -v h="$rf" -v f="$t" -v j="$rj" 'BEGIN { printf "%.2f", h / (1.3 * f + j) }')")
    if [ -z "$floor_best" ] || awk -v a="$t" -v b="${floor_best%% *}" 'BEGIN { exit !(a < b) }'; then floor_best="$t $tu $tsys"; fi
done
rm -rf "$scratch/floor"
read -r lt lu ls <<<"$floor_best"
round_range=$(printf '%s\n' "${round_ratios[@]}" | sort -n | sed -n '1p;$p' | paste -sd ' ')
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v r="$1" -v t="$2" 'BEGIN { print (r <= t ? "ok" : "MISSED") }'; }
u_ratio=$(ratio "$ut" "$jt")
a_ratio=$(ratio "$at" "$ft")
first_limit=$(awk -v f="$lt" -v j="$jt" 'BEGIN { printf "%.2f", 1.3 * f + j }')
f_ratio=$(ratio "$ft" "$first_limit")
untouched=$([ "$uc $ur $ux" = "0 0 0" ] && echo ok || echo MISSED)

results=$scratch/results.md
{
    echo "| run | seconds | user | system | peak KiB | created | renamed | removed |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|"
    echo "| -F jsonl | $jt | $ju | $js | $jm | | | |"
    echo "| html, first build | $ft | $fu | $fs | $fm | | | |"
    echo "| html, unchanged base | $ut | $uu | $us | $um | $uc | $ur | $ux |"
    echo "| html, one deleted flag | $dt | $du | $ds | $dm | $dc | $dr | $dx |"
    echo "| html, 100 appended | $at | $au | $as | $am | $ac | $ar | $ax |"
    echo "| file floor (bench/file_floor.c) | $lt | $lu | $ls | | | | |"
    echo
    echo "archive: $total files"
    echo "unchanged / jsonl: $u_ratio (at most 1.5: $(verdict "$u_ratio" 1.5)); nothing created, renamed or removed: $untouched"
    echo "one deleted flag: $dr of $total files rewritten"
    echo "100 appended / first build: $a_ratio (at most 0.3: $(verdict "$a_ratio" 0.3)); of it the search index's" \
        "update and the new pages, about the 100 appended less the one deleted flag: $(awk -v a="$at" -v d="$dt" 'BEGIN { printf "%.2f", a - d }') s"
    echo "first build / (1.3x floor + 1x jsonl = $first_limit s): $f_ratio (at most 1: $(verdict "$f_ratio" 1));" \
        "in rounds of jsonl, first build and floor one after the other: ${round_range% *} to ${round_range#* }"
    echo "peak KiB against 64 MiB + twice the longest text ($longest bytes) = $memory_target KiB:" \
        "first build $(verdict "$fm" "$memory_target"), unchanged $(verdict "$um" "$memory_target")," \
        "one deleted flag $(verdict "$dm" "$memory_target"), 100 appended $(verdict "$am" "$memory_target")"
} >"$results"
cat "$results"
