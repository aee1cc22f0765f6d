#!/usr/bin/env bash
# The agent's own cost, measured on a live run: brings this machine up to 300 processes
# with sleeping children, starts the agent, lets vexaro-cli record from it at a 1 s
# interval and prints the CPU time the agent used meanwhile (utime + stime of
# /proc/PID/stat) as a percent of one core. The goal is under 1 % natively; under qemu
# the figure is for information only. bench/agent has the per-sample benchmark.
#   scripts/agent-cost.sh [SECONDS [AGENT COMMAND...]]
#   scripts/agent-cost.sh 60 qemu-aarch64 build-arm64/sim/tarvik
# Defaults: 60 s and build/sim/tarvik. VEXARO_CLI names vexaro-cli (build/cli/vexaro-cli).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
agent=("$@")
if ((${#agent[@]} == 0)); then
    agent=(build/sim/tarvik)
fi
for i in "${!agent[@]}"; do # files named relative to the repository, as the agent runs elsewhere
    if [[ -e ${agent[$i]} ]]; then
        agent[$i]=$(realpath "${agent[$i]}")
    fi
done
cli=$(realpath "${VEXARO_CLI:-build/cli/vexaro-cli}")
[[ -x $cli ]] || {
    echo "agent-cost.sh: $cli not found (build vexaro-cli first)" >&2
    exit 1
}

pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
work=$(mktemp -d)
trap cleanup EXIT

count_processes() { find /proc -maxdepth 1 -name '[1-9]*' | wc -l; }
for ((missing = 300 - $(count_processes); missing > 0; missing--)); do
    sleep 100000 &
    pids+=($!)
done

(cd "$work" && exec "${agent[@]}" --port 0 >agent.out 2>agent.err) &
agent_pid=$!
pids+=("$agent_pid")
port=""
for _ in $(seq 300); do
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$work/agent.out")
    [[ -n $port ]] && break
    sleep 0.1
done
[[ -n $port ]] || {
    echo "agent-cost.sh: the agent did not start: $(cat "$work/agent.err")" >&2
    exit 1
}

cpu_ticks() { awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$agent_pid/stat"; }
processes=$(count_processes)
before=$(cpu_ticks)
start=$(date +%s.%N)
(cd "$work" && "$cli" record --port "$port" --interval 1000 --duration "$seconds" >/dev/null 2>&1)
end=$(date +%s.%N)
after=$(cpu_ticks)
awk -v ticks=$((after - before)) -v hz="$(getconf CLK_TCK)" -v start="$start" -v end="$end" \
    -v processes="$processes" -v agent="${agent[*]}" 'BEGIN {
        cpu = ticks / hz; wall = end - start
        printf "%s: %.2f s of CPU in %.1f s at a 1 s interval with %d processes: %.2f %% of one core\n",
            agent, cpu, wall, processes, 100 * cpu / wall }'
