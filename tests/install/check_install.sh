#!/usr/bin/env bash
# Installs the build into a fresh prefix with cmake --install and compares the
# installed files with the list below, then runs each installed program.
#
#   tests/install/check_install.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
expected=""
for program in quastorn quastorn-check quastorn-export quastorn-search; do
    expected+="bin/$program"$'\n'
done
for program in quastorn quastorn-check quastorn-export quastorn-search; do
    expected+="share/bash-completion/completions/$program"$'\n'
done
for program in quastorn quastorn-check quastorn-export quastorn-search; do
    expected+="share/man/man1/$program.1"$'\n'
done
expected=$(printf '%s' "$expected" | LC_ALL=C sort)$'\n'
installed=$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
if [ "$installed"$'\n' != "$expected" ]; then
    echo "installed files differ:"
    diff <(printf '%s' "$expected") <(printf '%s\n' "$installed") || true
    exit 1
fi
for program in quastorn quastorn-export quastorn-check quastorn-search; do
    "$prefix/bin/$program" --version >/dev/null || { echo "$program --version failed"; exit 1; }
done
