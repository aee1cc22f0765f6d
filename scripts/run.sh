#!/usr/bin/env bash
# Sets up, builds and starts the simulated agent and the client against it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build

if [ ! -x build/sim/tarvik-sim ]; then
    echo "The simulated agent is not built yet." >&2
    exit 1
fi
build/sim/tarvik-sim &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
if [ -x build/src/ui/vexaro ]; then
    build/src/ui/vexaro
else
    echo "The desktop application is not built yet; tarvik-sim is running on 127.0.0.1:8291 (Ctrl-C ends it)."
    wait $sim
fi
