#!/usr/bin/env bash
# Windows build, cross-compiled with Debian's mingw-w64 and tested under Wine:
#  1. installs the cross compiler, Wine, GoogleTest's sources and the report's npm
#     package when missing;
#  2. builds GoogleTest for Windows (build-win-gtest);
#  3. builds the core, vexaro-cli and the unit tests as static .exe files (build-win);
#  4. runs the unit tests under wine64, in a Wine prefix of its own inside build-win;
#  5. replays a capture made by the Linux tarvik-sim with the Linux and the Windows
#     vexaro-cli (Linux tools in build-win-host) and requires the same log.csv bytes.
# tarvik-sim itself is not built for Windows: its server and /proc source are POSIX.
# VEXARO_JOBS sets the parallel build jobs (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${VEXARO_JOBS:-2}
gtest_dir=build-win-gtest
win_dir=build-win
host_dir=build-win-host
toolchain=$root/cmake/mingw-w64-x86_64.cmake

# Test executables of the Windows build, where their subsystem has them.
unit_tests=(base agent model listview controller recording report findings cli windows)
# tarvik-sim is not ported, so neither are its tests; the end-to-end tests drive it.

step() { printf '\n== %s\n' "$*"; }

install_packages() {
    local wanted=(cmake ninja-build g++ g++-mingw-w64-x86-64-posix wine64 googletest
        libcli11-dev nlohmann-json3-dev)
    local missing=()
    for package in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    command -v npm >/dev/null 2>&1 || missing+=(nodejs npm) # the report's script library
    if ((${#missing[@]} == 0)); then
        return
    fi
    step "installing ${missing[*]}"
    local sudo=()
    if [[ $(id -u) != 0 ]]; then
        sudo=(sudo)
    fi
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends \
        "${missing[@]}"
}

# The core embeds raphael.js from the pinned npm package.
install_script_library() {
    if [[ ! -f node_modules/raphael/raphael.js ]]; then
        npm ci --no-audit --no-fund
    fi
}

find_wine() {
    wine=$(command -v wine64 || true)
    if [[ -z $wine && -x /usr/lib/wine/wine64 ]]; then
        wine=/usr/lib/wine/wine64 # Debian keeps it off PATH unless the "wine" package is in
    fi
    wineserver=$(command -v wineserver || true)
    if [[ -z $wineserver && -x /usr/lib/wine/wineserver ]]; then
        wineserver=/usr/lib/wine/wineserver
    fi
    if [[ -z $wine ]]; then
        echo "windows.sh: wine64 not found" >&2
        exit 1
    fi
}

build_gtest() {
    if [[ -f $gtest_dir/install/lib/cmake/GTest/GTestConfig.cmake ]]; then
        return
    fi
    step "GoogleTest for Windows"
    nice -n 10 cmake -S /usr/src/googletest -B "$gtest_dir" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$root/$gtest_dir/install"
    nice -n 10 cmake --build "$gtest_dir" -j "$jobs"
    cmake --install "$gtest_dir" >/dev/null
}

# Present targets only: a subsystem without tests yet has none.
existing_targets() {
    local all
    all=$(ninja -C "$win_dir" -t targets all)
    for name in "$@"; do
        if grep -q "^$name:" <<<"$all"; then
            echo "$name"
        fi
    done
}

build_windows() {
    step "Windows build ($win_dir)"
    # Tests are listed by running them, not at build time, so the build needs no Wine.
    nice -n 10 cmake -S . -B "$win_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
        -DVEXARO_BUILD_GUI=OFF -DVEXARO_WERROR=ON -DGTest_DIR="$root/$gtest_dir/install/lib/cmake/GTest" \
        -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST
    nice -n 10 cmake --build "$win_dir" -j "$jobs" --target vexaro_core vexaro-cli
    local candidates=()
    for test in "${unit_tests[@]}"; do
        candidates+=("${test}_tests")
    done
    mapfile -t targets < <(existing_targets "${candidates[@]}")
    # A test program that does not build is reported, and the others still run.
    if ! nice -n 10 cmake --build "$win_dir" -j "$jobs" --target "${targets[@]}" -- -k 0; then
        echo "windows.sh: some unit tests did not build for Windows" >&2
        build_failed=1
    fi
}

build_host() {
    step "Linux tools for the replay comparison ($host_dir)"
    nice -n 10 cmake -S . -B "$host_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DVEXARO_BUILD_GUI=OFF -DVEXARO_BUILD_TESTS=OFF -DVEXARO_WERROR=ON
    nice -n 10 cmake --build "$host_dir" -j "$jobs" --target tarvik-sim vexaro-cli
}

start_wine() {
    export WINEPREFIX=$root/$win_dir/wine-prefix
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml=" # no Mono or Gecko installer prompts
    if [[ ! -f $WINEPREFIX/system.reg ]]; then
        step "Wine prefix $win_dir/wine-prefix"
        "$wine" wineboot --init >/dev/null 2>&1 || true
    fi
    # One server for the whole run: a test program that starts while the last one's server
    # is going away finds its socket reset ("wine client error:0: recvmsg: Connection reset
    # by peer") and fails. Stopped with -k at the end.
    if [[ -n $wineserver ]]; then
        "$wineserver" -w 2>/dev/null || true # the one wineboot started, if any, ends first
        "$wineserver" -p 2>/dev/null || true
    fi
}

run_unit_tests() {
    local failed=()
    local ran=0
    for test in "${unit_tests[@]}"; do
        local exe=$win_dir/tests/$test/${test}_tests.exe
        [[ -f $exe ]] || continue
        step "$test tests under Wine"
        ran=$((ran + 1))
        if ! (cd "$(dirname "$exe")" &&
            timeout 900 "$wine" "./$(basename "$exe")" --gtest_brief=1); then
            failed+=("$test")
        fi
    done
    if ((ran == 0)); then
        echo "windows.sh: no unit test executable was built" >&2
        return 1
    fi
    if ((${#failed[@]})); then
        echo "windows.sh: unit tests failed under Wine: ${failed[*]}" >&2
        return 1
    fi
}

# The same capture replayed on both platforms must give the same history log bytes.
compare_replay() {
    step "replay of a Linux capture: Linux and Windows log.csv"
    local work=$win_dir/replay-check
    rm -rf "$work"
    mkdir -p "$work/linux" "$work/windows"
    local capture="capture[replay].vxr"
    (cd "$work" && "$root/$host_dir/sim/tarvik-sim" --write-capture "$capture" --steps 60 \
        --seed 7 >/dev/null)
    (cd "$work/linux" && "$root/$host_dir/cli/vexaro-cli" replay "../$capture" >/dev/null)
    (cd "$work/windows" &&
        timeout 300 "$wine" "$root/$win_dir/cli/vexaro-cli.exe" replay "../$capture" >/dev/null)
    local linux_log="$work/linux/logs/[replay]/log.csv"
    local windows_log="$work/windows/logs/[replay]/log.csv"
    if [[ ! -s $linux_log || ! -s $windows_log ]]; then
        echo "windows.sh: a replay wrote no log.csv" >&2
        return 1
    fi
    if ! cmp "$linux_log" "$windows_log"; then
        echo "windows.sh: log.csv differs between Linux and Windows" >&2
        return 1
    fi
    echo "log.csv identical ($(stat -c %s "$linux_log") bytes)"
}

build_failed=0
install_packages
install_script_library
find_wine
build_gtest
build_windows
build_host
start_wine
status=$build_failed
run_unit_tests || status=1
if [[ -f $win_dir/cli/vexaro-cli.exe ]]; then
    compare_replay || status=1
else
    echo "windows.sh: vexaro-cli.exe was not built; no replay comparison" >&2
    status=1
fi
if [[ -n $wineserver ]]; then
    "$wineserver" -k 2>/dev/null || true
fi
exit $status
