#!/usr/bin/env bash
# Installs what building and testing quastorn needs on a Debian machine.
set -euo pipefail
# clang and libclang-rt-14-dev: the sanitizer run and the fuzz targets;
# llvm-14: llvm-symbolizer, which turns the sanitizers' stack traces into names.
# chromium and tidy: the web archive's pages are loaded and validated by them;
# fonts-ipafont-gothic: Japanese glyphs for its screenshots.
packages=(cmake make g++ clang libclang-rt-14-dev llvm-14 libgtest-dev python3 libc-bin chromium tidy fonts-ipafont-gothic)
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
