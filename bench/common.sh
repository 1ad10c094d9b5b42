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
