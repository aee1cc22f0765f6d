#!/usr/bin/env bash
# Builds the Debian packages from the source package (debian/) as a Debian or Ubuntu
# maintainer would: dpkg-buildpackage -us -uc -b in a clean copy of the committed tree (no
# build folder, no node_modules), then lintian on the result (no error or warning), blhc
# on the build log, hardening-check on the programs, and the agent package's maintainer
# scripts (scripts/check-agent-deb.sh), and lintian on the source package (.dsc) made from
# the same tree. A full build of the project, so not part of
# scripts/test.sh. OUT (default build-debian) receives the packages and the log.
# VEXARO_JOBS sets the parallel build jobs (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$(mkdir -p "${1:-build-debian}" && cd "${1:-build-debian}" && pwd)
jobs=${VEXARO_JOBS:-2}
fail() { echo "debian-source: $*" >&2; exit 1; }

for tool in dpkg-buildpackage dpkg-checkbuilddeps lintian blhc hardening-check git; do
    command -v "$tool" >/dev/null || fail "$tool is missing; run scripts/setup.sh"
done
dpkg-checkbuilddeps debian/control || fail "the build dependencies are not installed; run scripts/setup.sh"
[ -z "$(git status --porcelain -- . ':!build*')" ] ||
    echo "debian-source: uncommitted changes are not in the build (it takes HEAD)" >&2

rm -rf "$out/tree" "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo
mkdir -p "$out/tree/vexaro"
git archive HEAD | tar -x -C "$out/tree/vexaro"
begin=$SECONDS
(cd "$out/tree/vexaro" &&
    DEB_BUILD_OPTIONS="parallel=$jobs" nice -n 10 dpkg-buildpackage -us -uc -b) >"$out/build.log" 2>&1 ||
    { tail -n 40 "$out/build.log"; fail "dpkg-buildpackage failed (log: $out/build.log)"; }
echo "debian-source: dpkg-buildpackage took $((SECONDS - begin)) s"
mv "$out"/tree/*.deb "$out"/tree/*.changes "$out"/tree/*.buildinfo "$out"/
rm -rf "$out/tree"

changes=("$out"/*.changes)
lintian --fail-on error,warning --allow-root "${changes[0]}" || fail "lintian found errors or warnings"
blhc --debian "$out/build.log" || fail "blhc: the build log shows missing hardening flags"
arch=$(dpkg --print-architecture)
rm -rf "$out/unpacked"
for package in tarvik vexaro-cli vexaro; do
    deb="$out/${package}_$(dpkg-parsechangelog -S Version)_$arch.deb"
    [ -f "$deb" ] || fail "no $(basename "$deb")"
    dpkg-deb -x "$deb" "$out/unpacked"
done
# Bookworm's dpkg-buildflags adds no -fcf-protection, so that is not asked for.
for program in "$out"/unpacked/usr/bin/*; do
    hardening-check --quiet --nocfprotection "$program" >/dev/null ||
        { hardening-check --nocfprotection "$program"; fail "hardening-check: $program"; }
done
rm -rf "$out/unpacked"
scripts/check-agent-deb.sh "$out/tarvik_$(dpkg-parsechangelog -S Version)_$arch.deb"

# The source package itself (.dsc), as an upload would carry it: the upstream tarball is the
# committed tree without debian/.
version=$(dpkg-parsechangelog -S Version)
upstream=${version%-*}
rm -rf "$out/source" && mkdir -p "$out/source/vexaro"
git archive HEAD | tar -x -C "$out/source/vexaro"
tar -C "$out/source" --exclude=vexaro/debian -cJf "$out/source/vexaro_$upstream.orig.tar.xz" vexaro
(cd "$out/source/vexaro" && dpkg-buildpackage -S -us -uc -d) >"$out/source.log" 2>&1 ||
    { tail -n 20 "$out/source.log"; fail "the source package could not be made (log: $out/source.log)"; }
lintian --fail-on error,warning --allow-root "$out/source/vexaro_$version.dsc" ||
    fail "lintian found errors or warnings in the source package"
rm -rf "$out/source/vexaro"
echo "debian-source: OK ($(ls "$out"/*.deb | xargs -n1 basename | tr '\n' ' '))"
