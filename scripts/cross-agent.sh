#!/usr/bin/env bash
# The agent for Linux boards, cross-built and tried under qemu-user:
#  1. builds tarvik as a static executable for arm64 (build-arm64) and armhf (build-armhf)
#     with Debian's cross compilers (installed by scripts/setup.sh); only the agent and
#     the libraries it needs, no GUI, no tests;
#  2. starts each under qemu-aarch64 / qemu-arm and records three samples from it with
#     the native vexaro-cli;
#  3. requires plausible figures: a busy process of this machine shows CPU, the processor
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

# build_agent DIR TOOLCHAIN ELF_MACHINE
build_agent() {
    local dir=$1 toolchain=$2 machine=$3
    step "tarvik for $machine ($dir)"
    nice -n 10 cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DVEXARO_BUILD_GUI=OFF -DVEXARO_BUILD_TESTS=OFF \
        -DVEXARO_WERROR=ON >/dev/null
    nice -n 10 cmake --build "$dir" -j "$jobs" --target tarvik
    local agent=$dir/sim/tarvik
    readelf -h "$agent" | grep -q "Machine: *$machine\$" || fail "$agent is not built for $machine"
    if readelf -l "$agent" | grep -q INTERP; then
        fail "$agent is not static"
    fi
    echo "$agent: $machine, static, $(stat -c %s "$agent") bytes"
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

# check_agent QEMU AGENT
check_agent() {
    local qemu=$1 agent=$2
    local name
    name=$(basename "$(dirname "$(dirname "$agent")")")
    step "$name agent under $qemu"
    local work=$root/$(dirname "$(dirname "$agent")")/cross-check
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
    awk -v cpu="$busy_cpu" 'BEGIN { exit !(cpu >= 10) }' ||
        fail "the busy process shows $busy_cpu % CPU, expected 10 % or more"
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
for tool in aarch64-linux-gnu-g++ arm-linux-gnueabihf-g++ qemu-aarch64 qemu-arm readelf iconv; do
    command -v "$tool" >/dev/null || fail "$tool not found (scripts/setup.sh installs it)"
done
build_cli
build_agent build-arm64 aarch64-linux-gnu.cmake AArch64
build_agent build-armhf arm-linux-gnueabihf.cmake ARM
check_agent qemu-aarch64 build-arm64/sim/tarvik
check_agent qemu-arm build-armhf/sim/tarvik
echo
echo "cross-agent.sh: arm64 and armhf agents passed in $((SECONDS - begin)) s"
