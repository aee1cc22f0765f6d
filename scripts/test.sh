#!/usr/bin/env bash
# Sets up, checks the includes between folders against scripts/layers.txt, builds (with
# Debian's hardening flags) and runs every test, cross-builds and packages the agent for
# arm64 and armhf and runs it under qemu-user, checks the Debian packages made from the
# build and the cross builds, then the unit and
# end-to-end tests once more under AddressSanitizer + UndefinedBehaviorSanitizer, then
# each fuzz target for a minute from its seeds, then the Windows cross-build with its
# tests under Wine.
# Warnings are errors here (VEXARO_WERROR), unlike a user's default build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/check-layers.sh

# The packages are made from this build, so it takes the flags a Debian build would.
mapfile -t hardening < <(scripts/deb-buildflags.sh)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXARO_WERROR=ON "${hardening[@]}"
cmake --build build
ctest --test-dir build --output-on-failure --timeout 300
VEXARO_CLI=build/cli/vexaro-cli scripts/cross-agent.sh
scripts/package.sh build build-arm64 build-armhf

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEXARO_SANITIZE=ON \
    -DVEXARO_BUILD_GUI=OFF -DVEXARO_WERROR=ON
cmake --build build-asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan -L 'unit|e2e' --output-on-failure --timeout 300

scripts/fuzz.sh 60
scripts/windows.sh
