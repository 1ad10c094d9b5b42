#!/usr/bin/env bash
# Refreshes the stored corpora fuzz/corpus/<target>/ of every target (one per
# fuzz/<target>_fuzz.cpp) after fuzz/run.sh:
# rewrites the seed-* inputs with make_fuzz_seeds, and replaces the found-*
# inputs by COUNT (default 25) inputs of a libFuzzer merge of the work corpus,
# spread evenly from the smallest to the largest, so that each stored corpus
# stays at tens of small files.
# Regression inputs (regress-*) are kept as they are.
#
#   fuzz/refresh_corpus.sh [COUNT]
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-25}
build=${BUILD_DIR:-build-fuzz}
cmake --build "$build" -j "$(nproc)" --target make_fuzz_seeds >/dev/null
"$build/fuzz/make_fuzz_seeds" fuzz/corpus
mapfile -t targets < <(cd fuzz && ls -- *_fuzz.cpp | sed 's/_fuzz\.cpp$//')
for target in "${targets[@]}"; do
    work="$build/corpus-work/$target"
    [ -d "$work" ] || continue
    merged=$(mktemp -d)
    "$build/fuzz/fuzz_$target" -merge=1 "$merged" "$work" >/dev/null 2>&1
    rm -f fuzz/corpus/"$target"/found-*
    # COUNT inputs spread evenly over the merged ones ordered by size, from the smallest.
    find "$merged" -type f -printf '%s %f\n' | sort -n |
        awk -v n="$count" '{ name[NR] = $2 } END { for (i = 0; i < n && i < NR; i++) print name[int(i * NR / n) + 1] }' |
        sort -u | while read -r name; do
            cp "$merged/$name" "fuzz/corpus/$target/found-$name"
        done
    rm -rf "$merged"
    echo "$target: $(ls fuzz/corpus/$target | wc -l) inputs, $(du -sk fuzz/corpus/$target | cut -f1) KB"
done
