#!/usr/bin/env bash
# Installs everything the build, the tests and the report need. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    build-essential cmake ninja-build pkg-config g++ clang-14 clang-format-14 libclang-rt-14-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libcli11-dev nlohmann-json3-dev libzstd-dev
    qt6-base-dev libgl-dev
    chromium
    # scripts/package.sh and scripts/debian-source.sh: checking and building the packages
    lintian desktop-file-utils appstream devscripts blhc debhelper dpkg-dev libjs-raphael
    prometheus-cpp-dev libcivetweb-dev zlib1g-dev prometheus
    # serve --web-config: YAML, bcrypt through libxcrypt, and the libssl.so that CivetWeb
    # loads at run time for TLS; the tests make certificates and hashes with the tools
    libyaml-cpp-dev libcrypt-dev libssl-dev openssl apache2-utils curl
    # serve --remote-write: the write request, its compression and the HTTP client; the
    # second receiver of its end-to-end tests
    protobuf-compiler libprotobuf-dev libsnappy-dev libcurl4-openssl-dev victoria-metrics
    # scripts/cross-agent.sh: the agent for arm64 and armhf boards, run under qemu-user
    g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Node.js may come from another repository that bundles npm; only add Debian's when absent.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "setup: installing ${missing[*]}"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The report embeds raphael.js from the pinned npm package.
if [ -f package-lock.json ] && [ ! -f node_modules/raphael/raphael.js ]; then
    npm ci --no-audit --no-fund
fi
