#!/usr/bin/env bash
# Checks the maintainer scripts of an agent package (tarvik_*.deb) without touching this
# machine: dpkg installs, upgrades, removes and purges it in a root of its own, running the
# scripts outside a chroot with DPKG_ROOT set (as deb-systemd-helper expects), and
#  - the unit is installed disabled; enabled by the administrator it stays enabled over an
#    upgrade; a remove leaves no enable link behind, a purge no state of deb-systemd-helper;
#  - run as on a live system with systemd (helpers replaced by stubs that log their calls),
#    an upgrade restarts the running agent, a first install starts nothing, a remove stops
#    it; without systemd the scripts call nothing and succeed.
set -euo pipefail
deb=$(realpath "$1")
fail() { echo "check-agent-deb: $*" >&2; exit 1; }
for tool in dpkg deb-systemd-helper; do
    command -v "$tool" >/dev/null || fail "$tool is missing (dpkg, init-system-helpers)"
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/etc/systemd/system"
touch "$root/var/lib/dpkg/status"
in_root() {
    dpkg --root="$root" --force-script-chrootless --force-not-root --force-depends \
        --force-architecture --log=/dev/null "$@" >"$work/dpkg.log" 2>&1 ||
        { cat "$work/dpkg.log"; fail "dpkg $* failed"; }
}
link=$root/etc/systemd/system/multi-user.target.wants/tarvik.service
state=$root/var/lib/systemd/deb-systemd-helper-enabled
# What the administrator does, offline in the root.
enable() {
    if command -v systemctl >/dev/null; then
        systemctl --root="$root" --quiet enable tarvik.service
    else
        echo "check-agent-deb: no systemctl here: the unit is enabled by making its link" >&2
        mkdir -p "$(dirname "$link")"
        ln -s "$unit" "$link"
    fi
}
tarvik_state() { find "$state" -name '*tarvik*' 2>/dev/null; }

in_root -i "$deb"
unit=$(cd "$root" && find lib usr/lib -path '*/systemd/system/tarvik.service' 2>/dev/null | head -n 1 || true)
[ -n "$unit" ] || fail "the package installs no tarvik.service"
unit=/$unit
[ ! -e "$link" ] && [ ! -L "$link" ] || fail "tarvik.service is enabled by the install"
enable
[ -L "$link" ] || fail "enabling tarvik.service made no link"
in_root -i "$deb"
[ -L "$link" ] || fail "an upgrade disabled tarvik.service"
in_root -r tarvik
[ ! -L "$link" ] || fail "a remove left the enable link $(readlink "$link")"
in_root -P tarvik
[ -z "$(tarvik_state)" ] || fail "a purge left deb-systemd-helper's state: $(tarvik_state)"
# Purged straight from enabled, as apt purge does.
in_root -i "$deb"
enable
in_root -P tarvik
[ ! -L "$link" ] && [ -z "$(tarvik_state)" ] || fail "a purge of the enabled agent left links or state"
echo "check-agent-deb: install, enable, upgrade, remove and purge in a dpkg root: OK"

# The scripts as on a running systemd: its marker folder is a folder of ours, and the
# helpers are stubs that log their arguments.
dpkg-deb -e "$deb" "$work/control"
live=$work/live
mkdir -p "$live/run-systemd" "$live/bin"
for helper in deb-systemd-helper deb-systemd-invoke systemctl; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$helper" "$live/calls" >"$live/bin/$helper"
    chmod +x "$live/bin/$helper"
done
# run_script SCRIPT SYSTEMD(yes|no) ARGS...: prints the service actions it took.
run_script() {
    local script=$1 systemd=$2
    shift 2
    [ -f "$work/control/$script" ] || return 0
    local marker=$live/run-systemd path=$live/bin:/usr/bin:/bin
    if [ "$systemd" = no ]; then
        # No helper on the PATH, whatever this machine has: the scripts need none.
        marker=$live/absent
        path=$live/empty
        mkdir -p "$path"
    fi
    sed "s#/run/systemd/system#$marker#g" "$work/control/$script" >"$live/$script"
    : >"$live/calls"
    # Without systemd, debhelper's scripts try the helpers anyway: the shell's "not found"
    # is shown only when the script fails.
    env -u DPKG_ROOT PATH="$path" /bin/sh -e "$live/$script" "$@" 2>"$live/stderr" ||
        { cat "$live/stderr" >&2; fail "$script $* failed (systemd: $systemd)"; }
    grep -E 'deb-systemd-invoke|systemctl .*(start|stop)' "$live/calls" |
        sed -E 's/^deb-systemd-invoke (--[^ ]+ )*//' | tr '\n' ';' || true
}
# SCRIPT | systemd | arguments | the actions expected (a regular expression). A first
# install may ask deb-systemd-invoke to start the unit (debhelper's scripts do): it starts
# no disabled unit, and the install left it disabled (checked above).
while IFS='|' read -r script systemd args expected; do
    [ -n "$script" ] || continue
    read -r -a argv <<<"$args"
    [ "${argv[1]:-}" != '""' ] || argv[1]=""
    got=$(run_script "$script" "$systemd" "${argv[@]}")
    [[ $got =~ ^$expected$ ]] || fail "$script ${argv[*]} (systemd: $systemd) did \"$got\", expected /$expected/"
done <<'CASES'
postinst|yes|configure ""|(start tarvik.service;)?
postinst|yes|configure 2.0-1|(try-)?restart tarvik.service;
prerm|yes|upgrade 2.0-1|
prerm|yes|remove|stop tarvik.service;
postrm|yes|remove|
postrm|yes|purge|
postinst|no|configure ""|
postinst|no|configure 2.0-1|
prerm|no|remove|
postrm|no|remove|
postrm|no|purge|
CASES
echo "check-agent-deb: restart on upgrade, stop on remove, nothing without systemd: OK"
