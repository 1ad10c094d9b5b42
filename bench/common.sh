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
