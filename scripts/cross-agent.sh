#!/usr/bin/env bash
# The agent for Linux boards, cross-built, packaged and tried under qemu-user:
#  1. builds tarvik as a static executable for arm64 (build-arm64) and armhf (build-armhf)
#     with Debian's cross compilers (installed by scripts/setup.sh) and Debian's hardening
#     flags, static-pie where the target's C library allows it; the agent-only build
#     (VEXARO_AGENT_ONLY), no GUI, no report, no tests;
#  2. makes its Debian package (DIR/package/tarvik_VERSION_ARCH.deb) and unpacks it with
#     dpkg into DIR/board: DIR/board/usr/bin/tarvik is the stripped binary to copy to a
#     board (scripts/package.sh checks the packages further);
#  3. starts each packaged binary under qemu-aarch64 / qemu-arm and records three samples
#     from it with the native vexaro-cli;
#  4. requires plausible figures: a busy process of this machine shows CPU, the processor
#     count is this machine's and the memory total is min(MemTotal, 4 GiB - 1), shown as
#     the report's summary writes it (qemu-user reads this machine's /proc).
# VEXARO_CLI names a native vexaro-cli to use; without it one is built in build-cross-host.
# VEXARO_JOBS sets the parallel build jobs (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${VEXARO_JOBS:-2}
work_pids=()

step() { printf '\n== %s\n' "$*"; }
fail() {
    echo "cross-agent.sh: $*" >&2
    exit 1
}
stop_work() {
    for pid in "${work_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    work_pids=()
}
trap stop_work EXIT

build_cli() {
    if [[ -n ${VEXARO_CLI:-} ]]; then
        cli=$(realpath "$VEXARO_CLI")
        [[ -x $cli ]] || fail "VEXARO_CLI=$VEXARO_CLI is not an executable"
        return
    fi
    step "native vexaro-cli (build-cross-host)"
    nice -n 10 cmake -S . -B build-cross-host -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DVEXARO_BUILD_GUI=OFF -DVEXARO_BUILD_TESTS=OFF -DVEXARO_WERROR=ON >/dev/null
    nice -n 10 cmake --build build-cross-host -j "$jobs" --target vexaro-cli
    cli=$root/build-cross-host/cli/vexaro-cli
}

# build_agent DIR TOOLCHAIN ELF_MACHINE DEBIAN_ARCH
build_agent() {
    local dir=$1 toolchain=$2 machine=$3 arch=$4
    step "tarvik for $machine ($dir)"
    local flags
    mapfile -t flags < <(scripts/deb-buildflags.sh "$arch")
    nice -n 10 cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DVEXARO_AGENT_ONLY=ON -DVEXARO_WERROR=ON "${flags[@]}" >/dev/null
    nice -n 10 cmake --build "$dir" -j "$jobs"
    local agent=$dir/sim/tarvik
    readelf -h "$agent" | grep -q "Machine: *$machine\$" || fail "$agent is not built for $machine"
    if readelf -l "$agent" | grep -q INTERP; then
        fail "$agent is not static"
    fi
    local kind=static
    readelf -h "$agent" | grep -q "Type: *DYN" && kind=static-pie
    echo "$agent: $machine, $kind, $(stat -c %s "$agent") bytes"
    # What a Yocto or Buildroot recipe builds: neither npm's files nor Qt take part.
    if grep -qE 'node_modules|Qt6' "$dir/build.ninja"; then
        fail "the agent-only build in $dir uses node_modules or Qt"
    fi

    # The package, made as scripts/package.sh makes the native ones.
    SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l debian/changelog -S Timestamp) \
        cpack -G DEB -B "$root/$dir/package" --config "$root/$dir/CPackConfig.cmake" >/dev/null ||
        fail "cpack failed in $dir"
    local deb
    deb=$dir/package/tarvik_$(dpkg-parsechangelog -l debian/changelog -S Version)_$arch.deb
    [[ -f $deb ]] || fail "cpack made no $deb"
    local board=$root/$dir/board
    rm -rf "$board"
    mkdir -p "$board/var/lib/dpkg/info" "$board/var/lib/dpkg/updates"
    touch "$board/var/lib/dpkg/status"
    dpkg --root="$board" --force-script-chrootless --force-not-root --force-architecture \
        --log=/dev/null -i "$deb" >"$dir/board.log" 2>&1 || { cat "$dir/board.log"; fail "dpkg could not install $deb"; }
    local packaged=$board/usr/bin/tarvik
    [[ -x $packaged ]] || fail "$deb installs no usr/bin/tarvik"
    if readelf -S "$packaged" | grep -q '\.symtab'; then
        fail "$packaged (from $deb) is not stripped"
    fi
    echo "$deb: $packaged, stripped, $(stat -c %s "$packaged") bytes"
}

# The text the report gives this machine's memory total once it went through a 32-bit
# field: saturated at 4 GiB - 1, which reads "4 GB or more".
expected_memory_text() {
    local kib bytes
    kib=$(awk '/^MemTotal:/ { print $2 }' /proc/meminfo)
    bytes=$((kib * 1024))
    if ((bytes >= 0xFFFFFFFF)); then
        echo "4 GB or more"
    elif ((bytes > 1 << 30)); then
        echo "$((bytes >> 30)) GB"
    elif ((bytes > 1 << 20)); then
        echo "$((bytes >> 20)) MB"
    elif ((bytes > 1 << 10)); then
        echo "$((bytes >> 10)) KB"
    else
        echo "$bytes B"
    fi
}

# The highest CPU percent log.csv gives the process column HEADER.
highest_cpu() {
    local log=$1 header=$2
    iconv -f UTF-16LE -t UTF-8 "$log" | tr -d '\r' | awk -F'\t' -v want="$header" '
        NR == 1 { for (i = 1; i <= NF; i++) if ($i == want) column = i; next }
        $0 == "" { exit }
        column && $column + 0 > highest { highest = $column + 0 }
        END { print highest + 0 }'
}

cpu_seconds() {
    awk -v tick="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); printf "%.2f", ($12 + $13) / tick }' \
        "/proc/$1/stat"
}

# check_agent QEMU DIR: the agent DIR's package installed
check_agent() {
    local qemu=$1 name=$2
    local agent=$name/board/usr/bin/tarvik
    step "$name agent under $qemu"
    local work=$root/$name/cross-check
    rm -rf "$work"
    mkdir -p "$work"

    # A process of this machine that keeps one processor busy, under a name to find.
    printf '#!/bin/sh\nwhile :; do :; done\n' >"$work/vx-busy"
    chmod +x "$work/vx-busy"
    "$work/vx-busy" &
    local busy=$!
    work_pids+=("$busy")

    local started=$SECONDS
    (cd "$work" && exec "$qemu" "$root/$agent" --port 0 >agent.out 2>agent.err) &
    local agent_pid=$!
    work_pids+=("$agent_pid")
    local port=""
    for _ in $(seq 300); do
        port=$(sed -n 's/^tarvik listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$work/agent.out")
        [[ -n $port ]] && break
        kill -0 "$agent_pid" 2>/dev/null || break
        sleep 0.1
    done
    [[ -n $port ]] || fail "the $name agent did not start: $(cat "$work/agent.err")"
    echo "listening on port $port"

    if ! (cd "$work" && timeout 120 "$cli" record --port "$port" --samples 3 >cli.out 2>cli.err); then
        fail "vexaro-cli record failed: $(cat "$work/cli.err")"
    fi
    grep -q "3 samples recorded" "$work/cli.err" || fail "not 3 samples: $(cat "$work/cli.err")"
    local agent_cpu
    agent_cpu=$(cpu_seconds "$agent_pid")
    local wall=$((SECONDS - started))
    stop_work

    local index log
    index=$(tail -n 1 "$work/cli.out")
    log=$(dirname "$index")/log.csv
    [[ -f $index && -f $log ]] || fail "no report: $(cat "$work/cli.out")"

    local busy_cpu
    busy_cpu=$(highest_cpu "$log" "[$busy]vx-busy")
    # The figure is a share of all processors: one busy processor of many is a small one.
    local least
    least=$(awk -v n="$(getconf _NPROCESSORS_ONLN)" 'BEGIN { printf "%.2f", 50 / n }')
    awk -v cpu="$busy_cpu" -v least="$least" 'BEGIN { exit !(cpu >= least) }' ||
        fail "the busy process shows $busy_cpu % CPU, expected $least % (half a processor) or more"
    echo "busy process: up to $busy_cpu % of all processors"

    local memory processors
    memory=$(expected_memory_text)
    grep -q "Memory total: $memory<br/>" "$index" ||
        fail "memory total is not \"$memory\": $(grep -o 'Memory total: [^<]*' "$index")"
    echo "memory total: $memory"
    processors=$(getconf _NPROCESSORS_ONLN)
    grep -q "Number of Processors: $processors," "$index" ||
        fail "processor count is not $processors: $(grep -o 'Number of Processors: [^,]*' "$index")"
    echo "processors: $processors"
    echo "the agent under qemu used $agent_cpu s of CPU in its $wall s (start-up included)"
}

begin=$SECONDS
scripts/setup.sh
for tool in aarch64-linux-gnu-g++ arm-linux-gnueabihf-g++ qemu-aarch64 qemu-arm readelf iconv cpack dpkg dpkg-buildflags; do
    command -v "$tool" >/dev/null || fail "$tool not found (scripts/setup.sh installs it)"
done
build_cli
build_agent build-arm64 aarch64-linux-gnu.cmake AArch64 arm64
build_agent build-armhf arm-linux-gnueabihf.cmake ARM armhf
check_agent qemu-aarch64 build-arm64
check_agent qemu-arm build-armhf
echo
echo "cross-agent.sh: arm64 and armhf agents passed in $((SECONDS - begin)) s"
