#!/usr/bin/env bash
# Writes a seed corpus for capture_fuzzer: small capture files from tarvik-sim's offline
# writer, made fresh at fuzz time rather than kept in the repository.
#   fuzz/make_capture_seeds.sh <tarvik-sim> <directory>
set -euo pipefail
sim=$1
out=$2
mkdir -p "$out"
# seed, processes, threads per process (0: varied), steps, protocol version
while read -r seed processes threads steps version; do
    args=(--write-capture "$out/seed-$seed.vxr" --steps "$steps" --seed "$seed"
        --processes "$processes" --protocol-version "$version")
    if ((threads > 0)); then
        args+=(--threads-per-process "$threads")
    fi
    "$sim" "${args[@]}" >/dev/null
done <<'SEEDS'
1 1 1 1 200
2 3 2 3 200
3 4 0 2 200
4 2 3 6 200
5 5 1 1 150
6 6 0 1 200
SEEDS
