#!/usr/bin/env bash
# Fails on any #include between folders that scripts/layers.txt does not allow, naming
# each one. Reads src/, cli/ and sim/; tests, benchmarks and fuzz targets are free.
set -euo pipefail
cd "$(dirname "$0")/.."
allowed=scripts/layers.txt

declare -A pairs
while read -r from to _; do
    pairs["$from $to"]=1
done < <(sed -e 's/#.*//' "$allowed" | awk 'NF >= 2')
allows() { [ -n "${pairs["$1 $2"]:-}" ]; }

failures=0
while IFS= read -r file; do
    case "$file" in
        src/*) from=$(cut -d/ -f2 <<<"$file") ;;
        *) from=$(cut -d/ -f1 <<<"$file") ;;
    esac
    while IFS= read -r include; do
        to=${include%%/*}
        [ -d "src/$to" ] || continue
        [ "$to" = "$from" ] && continue
        if ! allows "$from" "$to" && ! allows "$from" "$include"; then
            echo "layers: $file includes $include ($from -> $to is not in $allowed)"
            failures=$((failures + 1))
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\/[^"]*\)".*/\1/p' "$file")
done < <(git ls-files --cached --others --exclude-standard -- 'src/*' 'cli/*' 'sim/*' |
    grep -E '\.(c|cc|cpp|h|hpp)$')

if [ "$failures" -gt 0 ]; then
    echo "layers: $failures include(s) across the allowed layers"
    exit 1
fi
echo "layers: every include between folders is allowed"
