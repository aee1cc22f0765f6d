#!/usr/bin/env bash
# Sets up, checks the includes between folders against scripts/layers.txt, builds and
# runs every test, checks the Debian package made from that build, runs the agent cross-built for arm64 and armhf under qemu-user, then the unit and
# end-to-end tests once more under AddressSanitizer + UndefinedBehaviorSanitizer, then
# each fuzz target for a minute from its seeds, then the Windows cross-build with its
# tests under Wine.
# Warnings are errors here (VEXARO_WERROR), unlike a user's default build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/check-layers.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXARO_WERROR=ON
cmake --build build
ctest --test-dir build --output-on-failure --timeout 300
scripts/package.sh build
VEXARO_CLI=build/cli/vexaro-cli scripts/cross-agent.sh

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEXARO_SANITIZE=ON \
    -DVEXARO_BUILD_GUI=OFF -DVEXARO_WERROR=ON
cmake --build build-asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan -L 'unit|e2e' --output-on-failure --timeout 300

scripts/fuzz.sh 60
scripts/windows.sh
