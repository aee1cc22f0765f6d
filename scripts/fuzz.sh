#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 14 (ASan + UBSan) in build-fuzz and runs each
# for N seconds (default 60), one after the other, starting from its seed corpus. Seeds
# are made at run time: by fuzz/make_<name>_seeds (a program) or by
# fuzz/make_<name>_seeds.sh (given tarvik-sim).
#   scripts/fuzz.sh [seconds]
# The growing corpus stays in build-fuzz/corpus/<target>; crashes are written to
# build-fuzz/findings/<target>/. Exits non-zero when a target finds a fault.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build=build-fuzz

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DVEXARO_WERROR=ON \
    -DVEXARO_BUILD_FUZZ=ON -DVEXARO_BUILD_TESTS=OFF -DVEXARO_BUILD_GUI=OFF >/dev/null
targets=$(sed -n 's/^vexaro_fuzz_target(\([a-z_0-9]*\).*/\1/p' fuzz/CMakeLists.txt)
seeders=$(sed -n 's/^add_executable(\(make_[a-z_0-9]*_seeds\).*/\1/p' fuzz/CMakeLists.txt)
cmake --build "$build" --target $targets $seeders tarvik-sim

# Scratch files of the targets stay in the build folder.
export TMPDIR="$PWD/$build/tmp"
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR"

status=0
for target in $targets; do
    name="${target%_fuzzer}"
    seeds="$build/seeds/$name"
    corpus="$build/corpus/$name"
    findings="$build/findings/$name"
    mkdir -p "$seeds" "$corpus" "$findings"
    if [ -x "$build/fuzz/make_${name}_seeds" ]; then
        "$build/fuzz/make_${name}_seeds" "$seeds"
    elif [ -x "fuzz/make_${name}_seeds.sh" ]; then
        "fuzz/make_${name}_seeds.sh" "$build/sim/tarvik-sim" "$seeds"
    fi
    # A capture of a few steps of a small device is some KiB, as is look-back data of a
    # few chunks; agent conversations less.
    max_len=8192
    if [ "$name" = capture ] || [ "$name" = lookback ]; then
        max_len=32768
    fi
    echo "== $target for ${seconds} s"
    if ! nice "$build/fuzz/$target" -max_total_time="$seconds" -max_len="$max_len" \
        -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$seeds" \
        2>"$build/$target.log"; then
        status=1
        echo "!! $target found a fault; see $build/$target.log and $findings/"
    fi
    grep -E '^(stat::number_of_executed_units|stat::new_units_added|Done)' \
        "$build/$target.log" || true
    # executions per second over the run, from libFuzzer's last status line
    grep -oE 'exec/s: [0-9]+' "$build/$target.log" | tail -1 || true
done
exit $status
