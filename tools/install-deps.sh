#!/usr/bin/env bash
# Installs what building and testing quastorn needs on a Debian machine.
#
#   tools/install-deps.sh [bench]
#
# With "bench" it also installs what the benchmarks in bench/ measure with,
# and the peers that bench/peers.sh measures quastorn against (Pagefind from
# the lock file of bench/; sqlite-utils and sqlite3 come with the rest).
set -euo pipefail
# clang and libclang-rt-14-dev: the sanitizer run and the fuzz targets;
# llvm-14: llvm-symbolizer, which turns the sanitizers' stack traces into names;
# utf8proc, SQLite and nettle: the database export and quastorn-search; sqlite-utils: the
# database is checked with it as its users read it;
# libarchive: the listings of the web archive's LZH and ZIP attachments;
# chromium and tidy: the web archive's pages are loaded and validated by them;
# fonts-ipafont-gothic: Japanese glyphs for its screenshots;
# nodejs: the search page's code is checked under Node.js as well; groff-base: the manual pages;
# apache2 and nginx: an archive is served by both on 127.0.0.1 to check how its attachments are sent;
# dpkg-dev and file: cpack -G DEB finds the package's dependencies with dpkg-shlibdeps;
# firefox-esr, w3m and default-jre-headless: the pages are also loaded in Firefox ESR and w3m, and
# checked by the Nu HTML Checker, which runs on Java; the npm packages of tests/web (the checker,
# axe-core, Lighthouse, puppeteer-core) come from its lock file, with no browser or Java download.
packages=(cmake make g++ clang libclang-rt-14-dev llvm-14 libgtest-dev python3 libc-bin
          pkg-config libutf8proc-dev libsqlite3-dev sqlite3 sqlite-utils nettle-dev libarchive-dev
          chromium tidy fonts-ipafont-gothic nodejs groff-base apache2 nginx dpkg-dev file
          firefox-esr w3m default-jre-headless)
case "${1:-}" in
"") ;;
bench) packages+=(hyperfine strace time) ;;
*)
    echo "usage: tools/install-deps.sh [bench]" >&2
    exit 2
    ;;
esac
missing=()
for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
# Debian's nodejs comes without npm, which is a package of its own there; other builds of Node.js bring it.
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -q
    $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
web="$(dirname "$0")/../tests/web"
# A copy of the lock file in node_modules tells that npm ci has installed what it holds.
if ! cmp -s "$web/package-lock.json" "$web/node_modules/.installed-lock.json"; then
    (cd "$web" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund &&
        cp package-lock.json node_modules/.installed-lock.json)
fi
# Pagefind's binary comes in its per-platform npm package: nothing to run or download at install.
if [ "${1:-}" = bench ]; then
    peers="$(dirname "$0")/../bench"
    if ! cmp -s "$peers/package-lock.json" "$peers/node_modules/.installed-lock.json"; then
        (cd "$peers" && npm ci --ignore-scripts --no-audit --no-fund &&
            cp package-lock.json node_modules/.installed-lock.json)
    fi
fi
