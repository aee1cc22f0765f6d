#!/usr/bin/env bash
# Makes the Debian packages from an existing build (default build/, as scripts/test.sh
# leaves it) into BUILD/package/ and checks them:
#  - one package per part: tarvik (the agent alone: no Qt, no report), vexaro-cli, vexaro;
#    together they hold exactly what `cmake --install` installs, each exactly its component;
#  - made twice with SOURCE_DATE_EPOCH from debian/changelog, they are the same bytes;
#  - lintian reports no error; the changelogs and metainfo name the version; the licence
#    is Apache-2.0 throughout; the desktop entry and metainfo validate;
#  - the programs were compiled and linked with Debian's hardening flags (hardening-check
#    on the packaged programs, blhc on the build's commands);
#  - the agent's maintainer scripts install it disabled, keep it enabled over an upgrade,
#    and a remove or purge leaves no link or state (scripts/check-agent-deb.sh);
#  - the dependencies are installed here, and unpacked by dpkg into a root of its own the
#    programs run: the agent serves, vexaro-cli records from it, the window opens.
# Each further argument is a cross build of the agent (scripts/cross-agent.sh leaves
# build-arm64 and build-armhf): its package gets the same lintian, hardening and
# maintainer-script checks (cross-agent.sh runs its binary under qemu).
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build=$(cd "${1:-build}" && pwd)
shift || true
cross_builds=("$@")

for tool in cpack lintian desktop-file-validate appstreamcli dpkg-checkbuilddeps hardening-check blhc ninja; do
    command -v "$tool" >/dev/null || { echo "package: $tool is missing; run scripts/setup.sh" >&2; exit 1; }
done

work=$(mktemp -d)
agent_pid=""
cleanup() {
    [ -z "$agent_pid" ] || kill "$agent_pid" 2>/dev/null || true
    [ ! -f "$work/tarvik.pid" ] || kill "$(cat "$work/tarvik.pid")" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package: $*" >&2; exit 1; }

version=$(dpkg-parsechangelog -l debian/changelog -S Version)
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l debian/changelog -S Timestamp)
export SOURCE_DATE_EPOCH
arch=$(dpkg --print-architecture)

# The packages this build makes: one per program folder it built.
packages=()
[ ! -x "$build/sim/tarvik" ] || packages+=(tarvik)
[ ! -x "$build/cli/vexaro-cli" ] || packages+=(vexaro-cli)
[ ! -x "$build/src/ui/vexaro" ] || packages+=(vexaro)
[ ${#packages[@]} -gt 0 ] || fail "$build holds none of tarvik, vexaro-cli, vexaro"

make_packages() {
    rm -rf "$1"
    (cd "$build" && cpack -G DEB -B "$1" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
    rm -rf "$1/_CPack_Packages"
}
make_packages "$build/package"
deb_of() { echo "$build/package/${1}_${version}_$arch.deb"; }
made=$(cd "$build/package" && ls ./*.deb | sed 's|^\./||' | sort | tr '\n' ' ')
expected=$(for p in "${packages[@]}"; do basename "$(deb_of "$p")"; done | sort | tr '\n' ' ')
[ "$made" = "$expected" ] || fail "cpack made $made; expected $expected"
echo "package: $made"
# README's Install section installs these very packages.
install_section=$(sed -n '/^## Install$/,/^## /p' README.md)
for p in "${packages[@]}"; do
    grep -qF "./${p}_${version}_" <<<"$install_section" || fail "README's Install section does not install ${p}_${version}"
done

make_packages "$work/again"
for p in "${packages[@]}"; do
    cmp -s "$(deb_of "$p")" "$work/again/$(basename "$(deb_of "$p")")" ||
        fail "$(basename "$(deb_of "$p")") is not the same when made again (not reproducible)"
done
echo "package: made twice, the same bytes"

list() { (cd "$1" && find . ! -type d | sort); }
# An error or a warning fails; notes are shown. The packages are not uploaded to Debian,
# so their first changelog entry closes no ITP bug.
lintian_check() {
    lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs --allow-root "$1" ||
        fail "lintian: $(basename "$1")"
}
DESTDIR="$work/installed" cmake --install "$build" --prefix /usr >/dev/null
: >"$work/packaged"
for p in "${packages[@]}"; do
    deb=$(deb_of "$p")
    lintian_check "$deb"
    dpkg-deb -x "$deb" "$work/unpacked-$p"
    DESTDIR="$work/component-$p" cmake --install "$build" --prefix /usr --component "$p" >/dev/null
    diff <(list "$work/component-$p") <(list "$work/unpacked-$p") ||
        fail "$p's files (>) differ from what cmake --install --component $p installs (<)"
    list "$work/unpacked-$p" >>"$work/packaged"

    doc="$work/unpacked-$p/usr/share/doc/$p"
    gzip -dc "$doc/changelog.Debian.gz" >"$work/changelog"
    [ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] ||
        fail "$p: its changelog does not start with version $version"
    grep -qx "License: Apache-2.0" "$doc/copyright" || fail "$p: the copyright file names no Apache-2.0 licence"
    depends=$(dpkg-deb -f "$deb" Depends)
    dpkg-checkbuilddeps -d "$depends" /dev/null || fail "$p's dependencies are not installed here"
    case $p in
        tarvik | vexaro-cli)
            [[ $depends != *libqt* ]] || fail "$p depends on Qt: $depends" ;;
        vexaro)
            [[ $depends == *libqt6* ]] || fail "vexaro does not depend on Qt 6: $depends" ;;
    esac
done
diff <(list "$work/installed") <(sort "$work/packaged") ||
    fail "the packages' files (>) differ from what cmake --install installs (<)"
cmp -s LICENSE /usr/share/common-licenses/Apache-2.0 || fail "LICENSE is not the Apache License 2.0"

# The agent's package is the agent alone: what a board installs.
if [ -d "$work/unpacked-tarvik" ]; then
    extra=$(list "$work/unpacked-tarvik" | grep -vxE '\./usr/bin/tarvik|\./(usr/)?lib/systemd/system/tarvik\.service|\./usr/share/man/man1/tarvik\.1\.gz|\./usr/share/doc/tarvik/(copyright|changelog\.Debian\.gz)' || true)
    [ -z "$extra" ] || fail "the tarvik package holds more than the agent: $extra"
    ! grep -qi raphael "$work/unpacked-tarvik/usr/bin/tarvik" || fail "the packaged agent holds the report's code"
fi

# The agent's unit starts the agent installed beside it, whatever the prefix.
if [ -n "$(find "$work/installed" -name tarvik.service)" ]; then
    DESTDIR="$work/elsewhere" cmake --install "$build" --prefix /opt/vexaro >/dev/null
    for tree in unpacked-tarvik elsewhere; do
        unit=$(find "$work/$tree" -name tarvik.service)
        start=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
        [ -x "$work/$tree$start" ] || fail "tarvik.service ($tree) starts $start, which is not installed"
    done
fi

if [ -d "$work/unpacked-vexaro" ]; then
    desktop=("$work"/unpacked-vexaro/usr/share/applications/*.desktop)
    metainfo=("$work"/unpacked-vexaro/usr/share/metainfo/*.metainfo.xml)
    desktop-file-validate "${desktop[@]}"
    appstreamcli validate --no-net "${metainfo[@]}"
    grep -q "<release version=\"${version%-*}\"" "${metainfo[@]}" ||
        fail "the metainfo names no release ${version%-*}"
    grep -q "<project_license>Apache-2.0</project_license>" "${metainfo[@]}" ||
        fail "the metainfo names no project licence Apache-2.0"
    icon=$(sed -n 's/^Icon=//p' "${desktop[@]}")
    for size in 48x48/apps/$icon.png scalable/apps/$icon.svg; do
        [ -f "$work/unpacked-vexaro/usr/share/icons/hicolor/$size" ] || fail "no icon $size"
    done
    # The window names its desktop entry, so that a Wayland taskbar finds the icon.
    grep -qF "$(basename "${desktop[0]}" .desktop)" "$work/unpacked-vexaro/usr/bin/vexaro" ||
        fail "vexaro does not name its desktop entry $(basename "${desktop[0]}")"
fi

# hardening_checks BUILD DEBIAN_ARCH PROGRAM...: the programs were built with Debian's
# hardening flags. Bookworm's dpkg-buildflags adds no -fcf-protection, so that is not
# asked for. hardening-check reads the stack protector and fortified calls from the
# dynamic symbols, which a static executable has none of (and its C library brings both
# along whatever our flags): there blhc on the build's commands is the check; and a static
# executable that is not static-pie has neither PIE nor a dynamic section to bind now.
hardening_checks() {
    local build_dir=$1 deb_arch=$2
    shift 2
    local program options
    for program in "$@"; do
        options=(--nocfprotection)
        if ! readelf -l "$program" | grep -q INTERP; then
            options+=(--nostackprotector --nofortify)
            readelf -h "$program" | grep -q "Type: *DYN" || options+=(--nopie --nobindnow)
        fi
        hardening-check --quiet "${options[@]}" "$program" >/dev/null 2>&1 ||
            { hardening-check "${options[@]}" "$program" 2>&1; fail "$program lacks hardening"; }
    done
    # blhc reads a build log; the build's own commands are one, as dpkg-buildpackage
    # would show them.
    local targets
    targets=$(for program in "$@"; do basename "$program"; done | tr '\n' ' ')
    { echo "dpkg-buildpackage: info: host architecture $deb_arch"; ninja -C "$build_dir" -t commands $targets; } \
        >"$work/commands.log"
    blhc --debian --arch "$deb_arch" "$work/commands.log" >"$work/blhc.out" ||
        { head -n 5 "$work/blhc.out" | cut -c 1-300; fail "blhc: $build_dir was not built with dpkg-buildflags (scripts/deb-buildflags.sh)"; }
}
programs=()
for p in "${packages[@]}"; do
    programs+=("$work/unpacked-$p"/usr/bin/*)
done
hardening_checks "$build" "$arch" "${programs[@]}"
echo "package: hardening-check and blhc: ${programs[*]##*/}"

if [ -f "$(deb_of tarvik)" ]; then
    scripts/check-agent-deb.sh "$(deb_of tarvik)"
fi

# The cross-built agents' packages.
if [ ${#cross_builds[@]} -eq 0 ]; then
    echo "package: no cross build given: the arm64 and armhf agent packages are NOT checked" \
        "(scripts/package.sh build build-arm64 build-armhf after scripts/cross-agent.sh)" >&2
fi
for cross in "${cross_builds[@]}"; do
    cross=$(cd "$cross" && pwd)
    cross_arch=$(sed -n 's/^CPACK_DEBIAN_PACKAGE_ARCHITECTURE:[A-Z]*=//p; s/^set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "\(.*\)")$/\1/p' \
        "$cross/CPackConfig.cmake" | head -n 1)
    deb="$cross/package/tarvik_${version}_$cross_arch.deb"
    [ -n "$cross_arch" ] && [ -f "$deb" ] || fail "$cross has no agent package (run scripts/cross-agent.sh first)"
    echo "package: $(basename "$deb")"
    lintian_check "$deb"
    dpkg-deb -x "$deb" "$work/cross-$cross_arch"
    hardening_checks "$cross" "$cross_arch" "$work/cross-$cross_arch/usr/bin/tarvik"
    scripts/check-agent-deb.sh "$deb"
done

# Unpacked by dpkg into a root of its own: this machine's package database is left alone.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
debs=()
for p in "${packages[@]}"; do debs+=("$(deb_of "$p")"); done
dpkg --root="$root" --force-script-chrootless --force-not-root --force-depends --log=/dev/null \
    -i "${debs[@]}" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg could not install the packages"; }
bin="$root/usr/bin"
for program in vexaro-cli tarvik tarvik-sim; do
    [ ! -e "$bin/$program" ] || "$bin/$program" --help >/dev/null || fail "$program --help failed"
done

if [ -x "$bin/vexaro-cli" ]; then
    agent=tarvik-sim
    [ ! -x "$bin/tarvik" ] || agent=tarvik
    mkdir "$work/run"
    cd "$work/run"
    "$bin/$agent" --port 0 >"$work/agent.out" 2>&1 &
    agent_pid=$!
    port=""
    for _ in $(seq 100); do
        port=$(sed -n 's/.*listening on .*:\([0-9]*\)$/\1/p' "$work/agent.out")
        [ -z "$port" ] || break
        kill -0 "$agent_pid" 2>/dev/null || break
        sleep 0.1
    done
    [ -n "$port" ] || { cat "$work/agent.out"; fail "$agent did not start listening"; }
    report=$("$bin/vexaro-cli" record --port "$port" --samples 3)
    [ -f "$report" ] || fail "vexaro-cli record against $agent gave no report ($report)"
    echo "package: $agent and vexaro-cli from the packages recorded $report"
    cd "$source_dir"
fi

# packaging/tarvik.init, for boards without systemd, with the packaged agent and this
# machine's start-stop-daemon: start, status, stop.
if [ -x "$bin/tarvik" ]; then
    if command -v start-stop-daemon >/dev/null; then
        user=nobody
        [ "$(id -u)" -eq 0 ] || user=$(id -un)
        # The agent lies under the work folder, which mktemp made for its owner only.
        chmod go+x "$work"
        init=(env DAEMON="$bin/tarvik" PIDFILE="$work/tarvik.pid" TARVIK_USER="$user"
              TARVIK_ARGS="--address 127.0.0.1 --port 0" packaging/tarvik.init)
        ! "${init[@]}" status >/dev/null || fail "tarvik.init status: running before start"
        "${init[@]}" start >/dev/null || fail "tarvik.init start failed"
        pid=""
        for _ in $(seq 100); do
            pid=$(cat "$work/tarvik.pid" 2>/dev/null || true)
            [ -z "$pid" ] || [ "$(cat "/proc/$pid/comm" 2>/dev/null)" != tarvik ] || break
            pid=""
            sleep 0.1
        done
        [ -n "$pid" ] || fail "tarvik.init start: no tarvik runs"
        [ "$(stat -c %U "/proc/$pid")" = "$user" ] || fail "tarvik.init: the agent does not run as $user"
        "${init[@]}" status >/dev/null || fail "tarvik.init status: not running after start"
        "${init[@]}" stop >/dev/null || fail "tarvik.init stop failed"
        for _ in $(seq 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        ! kill -0 "$pid" 2>/dev/null || fail "tarvik.init stop: the agent still runs"
        status=0
        "${init[@]}" status >/dev/null || status=$?
        [ "$status" -eq 3 ] || fail "tarvik.init status after stop gave $status, expected 3"
        echo "package: tarvik.init started the packaged agent as $user, and stopped it"
    else
        echo "package: start-stop-daemon is missing: tarvik.init is NOT checked" >&2
    fi
fi

if [ -x "$bin/vexaro" ]; then
    status=0
    QT_QPA_PLATFORM=offscreen timeout 3 "$bin/vexaro" || status=$?
    [ "$status" -eq 124 ] || fail "vexaro from the package ended with $status instead of running"
    echo "package: vexaro from the package ran until stopped"
fi
echo "package: OK"
