#!/usr/bin/env bash
# Makes the Debian package from an existing build (default build/, as scripts/test.sh
# leaves it) into BUILD/package/ and checks it: lintian reports no error, it holds exactly
# what `cmake --install` installs, its changelog and metainfo name its version, its desktop
# entry and metainfo validate, its dependencies are installed here, and its programs run
# from a copy unpacked by dpkg: the agent serves, vexaro-cli records from it, the window
# opens.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)

for tool in cpack lintian desktop-file-validate appstreamcli dpkg-checkbuilddeps; do
    command -v "$tool" >/dev/null || { echo "package: $tool is missing; run scripts/setup.sh" >&2; exit 1; }
done

work=$(mktemp -d)
agent_pid=""
cleanup() {
    [ -z "$agent_pid" ] || kill "$agent_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package: $*" >&2; exit 1; }

rm -f "$build"/package/vexaro_*.deb
(cd "$build" && cpack -G DEB -B "$build/package" >"$work/cpack.log") || { cat "$work/cpack.log"; fail "cpack failed"; }
debs=("$build"/package/vexaro_*.deb)
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
expected="vexaro_${version}_$(dpkg --print-architecture).deb"
[ "$(basename "$deb")" = "$expected" ] || fail "made $(basename "$deb"), expected $expected"
echo "package: $deb"

# Lintian's warnings and notes are shown; an error fails the check.
lintian --fail-on error --allow-root "$deb"

dpkg-deb -x "$deb" "$work/unpacked"
DESTDIR="$work/installed" cmake --install "$build" --prefix /usr >/dev/null
list() { (cd "$1" && find . ! -type d | sort); }
diff <(list "$work/installed") <(list "$work/unpacked") ||
    fail "the package's files (>) differ from what cmake --install installs (<)"

# The agent's unit starts the agent installed beside it, whatever the prefix.
if [ -f "$work/installed/usr/lib/systemd/system/tarvik.service" ]; then
    DESTDIR="$work/elsewhere" cmake --install "$build" --prefix /opt/vexaro >/dev/null
    for tree in unpacked elsewhere; do
        unit=$(find "$work/$tree" -name tarvik.service)
        start=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
        [ -x "$work/$tree$start" ] || fail "tarvik.service ($tree) starts $start, which is not installed"
    done
fi

doc="$work/unpacked/usr/share/doc/vexaro"
gzip -dc "$doc/changelog.Debian.gz" >"$work/changelog"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] ||
    fail "packaging/debian/changelog does not start with version $version"

if [ -x "$work/unpacked/usr/bin/vexaro" ]; then
    desktop=("$work"/unpacked/usr/share/applications/*.desktop)
    metainfo=("$work"/unpacked/usr/share/metainfo/*.metainfo.xml)
    desktop-file-validate "${desktop[@]}"
    appstreamcli validate --no-net "${metainfo[@]}"
    grep -q "<release version=\"${version%-*}\"" "${metainfo[@]}" ||
        fail "the metainfo names no release ${version%-*}"
    icon=$(sed -n 's/^Icon=//p' "${desktop[@]}")
    for size in 48x48/apps/$icon.png scalable/apps/$icon.svg; do
        [ -f "$work/unpacked/usr/share/icons/hicolor/$size" ] || fail "no icon $size"
    done
    # The window names its desktop entry, so that a Wayland taskbar finds the icon.
    grep -qF "$(basename "${desktop[0]}" .desktop)" "$work/unpacked/usr/bin/vexaro" ||
        fail "vexaro does not name its desktop entry $(basename "${desktop[0]}")"
fi

dpkg-checkbuilddeps -d "$(dpkg-deb -f "$deb" Depends)" /dev/null ||
    fail "the package's dependencies are not installed here"

# Unpacked by dpkg into a root of its own: this machine's package database is left alone.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-not-root --force-depends --log=/dev/null -i "$deb" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; fail "dpkg could not install the package"; }
bin="$root/usr/bin"
for program in vexaro-cli tarvik tarvik-sim; do
    [ ! -e "$bin/$program" ] || "$bin/$program" --help >/dev/null || fail "$program --help failed"
done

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
    sleep 0.1
done
[ -n "$port" ] || { cat "$work/agent.out"; fail "$agent did not start listening"; }
report=$("$bin/vexaro-cli" record --port "$port" --samples 3)
[ -f "$report" ] || fail "vexaro-cli record against $agent gave no report ($report)"
echo "package: $agent and vexaro-cli from the package recorded $report"

if [ -x "$bin/vexaro" ]; then
    status=0
    QT_QPA_PLATFORM=offscreen timeout 3 "$bin/vexaro" || status=$?
    [ "$status" -eq 124 ] || fail "vexaro from the package ended with $status instead of running"
    echo "package: vexaro from the package ran until stopped"
fi
echo "package: OK"
