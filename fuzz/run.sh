#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs them in parallel for SECONDS each.
#
#   fuzz/run.sh SECONDS [TARGET[:WORKERS] ...]
#
# Without targets every target runs with one worker.  WORKERS processes of
# one target share its work corpus.  The work corpora and the findings stay
# in the build directory ($BUILD_DIR, default build-fuzz): corpus-work/<target>
# and findings/<target>-*; each run's logs go to fuzz-logs/<time>-<pid>/.  The stored corpus fuzz/corpus/<target> seeds each
# run and is never written to.
#
# A finding is a crash-, leak-, timeout-, oom- or slow-unit- file; its name
# and the target's report are printed at the end.  After the fault is fixed,
# minimise the input and keep it as a regression input:
#   build-fuzz/fuzz/fuzz_<target> -minimize_crash=1 -runs=100000 \
#       -exact_artifact_path=fuzz/corpus/<target>/regress-<what> <finding>
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
    echo "usage: fuzz/run.sh SECONDS [TARGET[:WORKERS] ...]" >&2
    exit 2
fi
seconds=$1
shift
all_targets=(decode_record parse_script read_line option_scanner program export html)
requests=("$@")
[ ${#requests[@]} -eq 0 ] && requests=("${all_targets[@]}")

build=${BUILD_DIR:-build-fuzz}
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DQUASTORN_FUZZ=ON -DQUASTORN_WERROR=ON \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
build_targets=()
for request in "${requests[@]}"; do build_targets+=("fuzz_${request%%:*}"); done
cmake --build "$build" -j "$(nproc)" --target "${build_targets[@]}" >/dev/null

findings="$root/$build/findings"
logs="$root/$build/fuzz-logs/$(date +%Y%m%d-%H%M%S)-$$"
mkdir -p "$findings" "$logs"
stamp="$findings/.started"
touch "$stamp"
pids=()
for request in "${requests[@]}"; do
    target=${request%%:*}
    workers=1
    [[ $request == *:* ]] && workers=${request#*:}
    work="$root/$build/corpus-work/$target"
    mkdir -p "$work"
    for w in $(seq 1 "$workers"); do
        log="$logs/$target-$w.log"
        "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
            -artifact_prefix="$findings/$target-" "$work" "$root/fuzz/corpus/$target" >"$log" 2>&1 &
        pids+=($!)
    done
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

total_findings=0
for request in "${requests[@]}"; do
    target=${request%%:*}
    runs=0
    for log in "$logs/$target"-*.log; do
        n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
        runs=$((runs + ${n:-0}))
    done
    found=$(find "$findings" -maxdepth 1 -name "$target-*" -newer "$stamp" 2>/dev/null | sort || true)
    count=0
    [ -n "$found" ] && count=$(echo "$found" | wc -l)
    total_findings=$((total_findings + count))
    printf '%-16s %12d executions  %d finding(s)\n' "$target" "$runs" "$count"
    if [ "$count" -gt 0 ]; then
        echo "$found" | sed 's/^/    /'
        for log in "$logs/$target"-*.log; do
            grep -E 'ERROR|invariant broken|SUMMARY' "$log" | sed 's/^/    /' | head -5
        done
    fi
done
[ "$total_findings" -eq 0 ] && [ "$status" -eq 0 ] && exit 0
exit 1
