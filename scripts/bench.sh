#!/usr/bin/env bash
# Builds the Google Benchmark programs (Release, in build-bench) and runs every one.
#   scripts/bench.sh [extra Google Benchmark options]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-bench

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXARO_WERROR=ON -DVEXARO_BUILD_BENCH=ON \
    -DVEXARO_BUILD_TESTS=OFF -DVEXARO_BUILD_GUI=ON >/dev/null
cmake --build "$build"
find "$build/bench" -type f -name '*_bench' -perm -u+x | sort | while read -r program; do
    echo "== $(basename "$program")"
    "$program" "$@"
done
