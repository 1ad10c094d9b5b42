#!/usr/bin/env bash
# Installs what building and testing quastorn needs on a Debian machine.
set -euo pipefail
# clang and libclang-rt-14-dev: the sanitizer run and the fuzz targets;
# llvm-14: llvm-symbolizer, which turns the sanitizers' stack traces into names;
# nettle-dev and pkg-config: SHA-256 for quastorn-export's board label.
packages=(cmake make g++ clang libclang-rt-14-dev llvm-14 libgtest-dev python3 libc-bin nettle-dev pkg-config)
missing=()
for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
