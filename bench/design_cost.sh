#!/usr/bin/env bash
# Measures what the program's fixed design choices cost in the full dump, by
# timing altered copies of the program that give up one choice each:
#
#   bbs-kept-open   the BBS file is opened once for the whole run instead of
#                   once per message (no open, fstat and close per message)
#   big-buffer      standard output is collected in 64 KiB instead of
#                   1024 bytes and is not flushed around each message text,
#                   so headers and texts leave together in 64 KiB writes
#   both            the two together
#
#   bench/design_cost.sh [BUILD_DIR]
#
# The altered copies are built in the scratch directory (BENCH_DIR, default
# /tmp/quastorn-design) from a copy of src/ and are never installed; every
# one must write the very bytes that the real program writes.  RUNS as in
# bench/run.sh.
set -euo pipefail

source "$(dirname "$0")/common.sh"
bench_setup design_cost build-bench /tmp/quastorn-design 10 "${1:-}"
command -v hyperfine >/dev/null || { echo "design_cost: hyperfine is needed (tools/install-deps.sh bench)" >&2; exit 2; }

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUASTORN_BENCH=ON >/dev/null
elif ! grep -q "^QUASTORN_BENCH:BOOL=ON" "$build/CMakeCache.txt"; then
    # The benchmark tools are built only with the tests or with QUASTORN_BENCH.
    cmake -S "$repo" -B "$build" -DQUASTORN_BENCH=ON >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target quastorn make_bench_base >/dev/null 2>&1 ||
    cmake --build "$build" -j "$(nproc)" --target quastorn make_bench_base
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")

bench_scratch design_cost
cd "$scratch"

# Copies src/ to DIR and replaces one unique piece of text in a file of it.
variant() {
    local dir=$1
    shift
    [ -d "$dir" ] || cp -r "$repo/src" "$dir"
    python3 - "$dir" "$@" <<'EOF'
import sys
root, path, old, new = sys.argv[1:5]
path = root + "/" + path
text = open(path).read()
if text.count(old) != 1:
    sys.exit("design_cost: the piece to replace in %s is gone; update this script" % path)
open(path, "w").write(text.replace(old, new))
EOF
}
keep_bbs_open() {
    variant "$1" base/text_copy.cpp \
        $'int open_bbs_file()\n{\n    bool checked' \
        $'int open_bbs_file()\n{\n    static int kept = -1;\n    if (kept >= 0)\n        return kept;\n    bool checked'
    variant "$1" base/text_copy.cpp $'    if (bbs >= 0)\n        checked_bbs_name' $'    if (bbs >= 0)\n        kept = bbs;\n    if (bbs >= 0)\n        checked_bbs_name'
    variant "$1" base/text_copy.cpp $'    if (close_file(bbs) != 0) {' $'    if (bbs < 0 && close_file(bbs) != 0) {'
}
big_buffer() {
    variant "$1" util/stream.cpp 'const size_t output_buffer_size = 1024;' 'const size_t output_buffer_size = 65536;'
    variant "$1" base/text_copy.cpp $'    out_flush();\n    out_set_untranslated(true);' $'    out_set_untranslated(true);'
    variant "$1" base/text_copy.cpp $'    out_flush();\n    out_set_untranslated(false);' $'    out_set_untranslated(false);'
}
keep_bbs_open src-bbs-kept-open
big_buffer src-big-buffer
keep_bbs_open src-both
big_buffer src-both
for v in bbs-kept-open big-buffer both; do
    dir=src-$v
    "$cxx" -O3 -DNDEBUG -std=c++17 -DQUASTORN_VERSION='"variant"' -I"$dir" "$dir/main.cpp" \
        "$dir"/cli/*.cpp "$dir"/base/*.cpp "$dir"/output/*.cpp "$dir"/attach/*.cpp "$dir"/util/*.cpp \
        "$dir"/charset/*.cpp -o "q-$v"
done

"$build/make_bench_base" -r 32767 -m 8K -s 1 TEXT4 >/dev/null
"$build/quastorn" 1- TEXT4 >out/reference.out
"$build/quastorn" -c 1- TEXT4 >out/reference-c.out
for v in bbs-kept-open big-buffer both; do
    "./q-$v" 1- TEXT4 | cmp -s - out/reference.out || { echo "design_cost: $v writes other bytes" >&2; exit 1; }
    "./q-$v" -c 1- TEXT4 | cmp -s - out/reference-c.out || { echo "design_cost: $v writes other bytes with -c" >&2; exit 1; }
done
rm -f out/*.out

hyperfine --style basic --warmup 2 --runs "$runs" --prepare "rm -f out/*.out && sync" --export-csv out/design.csv \
    -n cat "cat TEXT4.BBS > out/cat.out" \
    -n dd "dd if=TEXT4.BBS of=out/dd.out bs=16384 status=none" \
    -n quastorn "$build/quastorn 1- TEXT4 > out/q.out" \
    -n bbs-kept-open "./q-bbs-kept-open 1- TEXT4 > out/q.out" \
    -n big-buffer "./q-big-buffer 1- TEXT4 > out/q.out" \
    -n both "./q-both 1- TEXT4 > out/q.out" >out/design.log 2>&1

median() { awk -F, -v name="$1" '$1 == name { print $4 }' out/design.csv; }
cat_time=$(median cat)
{
    echo "| Program | full dump, standard layout | against cat |"
    echo "|---|---|---|"
    for name in cat dd quastorn bbs-kept-open big-buffer both; do
        t=$(median "$name")
        awk -v n="$name" -v t="$t" -v c="$cat_time" 'BEGIN { printf "| %s | %.1f ms | %.2fx |\n", n, t * 1000, t / c }'
    done
} | tee "$scratch/design.md"
[ "${KEEP:-0}" = 1 ] || cp "$scratch/design.md" "${TMPDIR:-/tmp}/quastorn-design-results.md"
