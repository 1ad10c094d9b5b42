#!/usr/bin/env bash
# Builds the programs alone, makes the Debian package with cpack, installs it
# with dpkg, runs each installed program and checks the installed manual pages
# and completions, then removes the package again.  CI runs it as root; elsewhere
# dpkg runs through sudo.
#
#   tools/check-package.sh
#
# BUILD_DIR is the build directory (default build-package), JOBS the parallel jobs of the build.  A quastorn package
# that is installed already is left alone: the script stops without a change.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-package}
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
if dpkg -s quastorn >/dev/null 2>&1; then
    echo "check-package: a quastorn package is installed already; remove it first (dpkg -r quastorn)" >&2
    exit 2
fi

cmake -S . -B "$build" -DQUASTORN_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"
rm -f "$build"/quastorn_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/quastorn_*.deb)
echo "check-package: $deb"
dpkg-deb --info "$deb" | sed -n 's/^ *\(Package\|Version\|Architecture\|Depends\):/  &/p'

$sudo dpkg -i "$deb"
status=0
for program in quastorn quastorn-export quastorn-check quastorn-search; do
    path=$(command -v "$program" || true)
    if [ "$path" != "/usr/bin/$program" ]; then
        echo "check-package: $program is not installed as /usr/bin/$program" >&2
        status=1
        continue
    fi
    "/usr/bin/$program" --version || status=1
    for file in "/usr/share/man/man1/$program.1" "/usr/share/bash-completion/completions/$program"; do
        [ -f "$file" ] || { echo "check-package: $file is missing" >&2; status=1; }
    done
done
# The installed programs do their work: the sample base through each of them.
scratch=$(mktemp -d)
/usr/bin/quastorn -u -t 1-3 sample/SAMPLE >/dev/null || status=1
/usr/bin/quastorn-export -q -F sqlite -o "$scratch/sample.db" sample/SAMPLE || status=1
/usr/bin/quastorn-search "$scratch/sample.db" 公開 >/dev/null || status=1
/usr/bin/quastorn-check -q sample/SAMPLE >/dev/null || status=1
rm -rf "$scratch"
$sudo dpkg -r quastorn
if [ -e /usr/bin/quastorn-export ]; then
    echo "check-package: dpkg -r left /usr/bin/quastorn-export behind" >&2
    status=1
fi
[ $status -eq 0 ] && echo "check-package: the package installs, runs and goes"
exit $status
