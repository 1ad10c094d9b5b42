#!/usr/bin/env bash
# Builds quastorn and its whole test suite with clang under AddressSanitizer
# and UndefinedBehaviorSanitizer (any report ends the program that made it)
# and runs every test, the fuzz corpus replays included.  Warnings are errors
# here as in tools/test.sh, so that CI holds clang to them as well as g++.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-asan}
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUASTORN_WERROR=ON \
      -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" "$@"
cmake --build "$build" -j "$(nproc)"
# A refused allocation returns null, as the C library's does, so that the
# program's own handling of exhausted memory runs.  Leaks are not reported
# here: file names and the range list are kept until the program ends, and
# tests that reset the program's state drop them; the fuzz target of the
# whole program checks instead that every run releases its per-call blocks.
export ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1:detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# AddressSanitizer reserves terabytes of address space at start, so a test
# that runs the program under an address-space limit cannot run here; those
# that do not skip themselves are left out by name.
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -E '^(CommandLine\.ExhaustedMemoryEndsWithStatusThree|CheckFiles\.MemoryForTheRecordsRunsOutWithStatusThree)$'
