# Shared set-up of the benchmark scripts; sourced, not run.
#   bench_setup NAME DEFAULT_BUILD DEFAULT_SCRATCH DEFAULT_RUNS [BUILD_ARG]
# sets repo, build, scratch and runs, and refuses a scratch directory inside
# the repository (below the build directory is allowed).
bench_setup() {
    local name=$1 default_build=$2 default_scratch=$3 default_runs=$4
    repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    build=$(realpath -m "${5:-$repo/$default_build}")
    scratch=$(realpath -m "${BENCH_DIR:-$default_scratch}")
    runs=${RUNS:-$default_runs}
    case "$scratch/" in
    "$build"/*) ;;
    "$repo"/*)
        echo "$name: BENCH_DIR must lie outside the repository (or below the build directory)" >&2
        exit 2
        ;;
    esac
}

# Makes the scratch directory afresh with an empty out/ and removes it on exit
# unless KEEP=1.  A directory that holds anything and was not made by one of
# these scripts (no .quastorn-bench marker) is refused, never wiped.
bench_scratch() {
    local name=$1
    if [ -d "$scratch" ] && [ -n "$(ls -A "$scratch")" ] && [ ! -f "$scratch/.quastorn-bench" ]; then
        echo "$name: $scratch exists and was not made by this script" >&2
        exit 2
    fi
    rm -rf "$scratch"
    mkdir -p "$scratch/out"
    touch "$scratch/.quastorn-bench"
    [ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$scratch"' EXIT
}

# Refuses to go on without /usr/bin/time, which every script measures with.
bench_need_time() {
    [ -x /usr/bin/time ] || { echo "$1: /usr/bin/time is needed (package time, tools/install-deps.sh bench)" >&2; exit 2; }
}

# Configures $build as a release build without tests where it is not
# configured yet, and builds the targets given.
bench_build() {
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUASTORN_TESTS=OFF -DQUASTORN_BENCH=ON >/dev/null
    elif ! grep -q "^QUASTORN_BENCH:BOOL=ON" "$build/CMakeCache.txt"; then
        # The benchmark tools are built only with the tests or with QUASTORN_BENCH.
        cmake -S "$repo" -B "$build" -DQUASTORN_BENCH=ON >/dev/null
    fi
    cmake --build "$build" -j8 --target "$@" >/dev/null
}

# bench_measure NAME OUTPUT COMMAND...: prints "seconds kilobytes", the best
# wall time of $runs runs after a warm-up run and the largest peak RSS; the
# output goes to $scratch/out/OUTPUT, standard error to $scratch/out/err.  A
# run that fails is reported and ends the script with status 1.
bench_measure() {
    local name=$1 output=$scratch/out/$2 best="" peak=0 t m run
    shift 2
    for run in $(seq 0 "$runs"); do
        rm -f "$output"
        if ! /usr/bin/time -f "%e %M" -o "$scratch/time" "$@" >"$output" 2>"$scratch/out/err"; then
            echo "$name: failed: $*" >&2
            cat "$scratch/out/err" >&2
            exit 1
        fi
        [ "$run" -eq 0 ] && continue  # the warm-up run
        read -r t m <"$scratch/time"
        if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
        [ "$m" -gt "$peak" ] && peak=$m
    done
    echo "$best $peak"
}

# bench_flagged_base BASE FLAG: copies the base BASE to FLAG with one message's logically-deleted
# flag set: bit 0 of the flags at offset 89 of record 1000.
bench_flagged_base() {
    cp "$1.IDX" "$2.IDX"
    cp "$1.BBS" "$2.BBS"
    python3 - "$2.IDX" <<'EOF'
import sys
with open(sys.argv[1], "r+b") as f:
    at = 999 * 128 + 89
    f.seek(at)
    flags = f.read(1)[0]
    f.seek(at)
    f.write(bytes([flags | 1]))
EOF
}

# bench_measure_prepared PREPARE COMMAND...: runs PREPARE (untimed), then times COMMAND, $runs
# times after a warm-up; prints "seconds user system kilobytes" of the fastest.  A run that fails
# is reported and ends the script with status 1.
bench_measure_prepared() {
    local prepare=$1 best="" t run
    shift
    for run in $(seq 0 "$runs"); do
        eval "$prepare"
        if ! /usr/bin/time -f "%e %U %S %M" -o "$scratch/time" "$@" >/dev/null 2>"$scratch/out/err"; then
            echo "bench: failed: $*" >&2
            cat "$scratch/out/err" >&2
            exit 1
        fi
        [ "$run" -eq 0 ] && continue
        read -r t _ <"$scratch/time"
        if [ -z "$best" ] || awk -v a="$t" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best=$(cat "$scratch/time"); fi
    done
    echo "$best"
}
