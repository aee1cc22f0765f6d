#!/usr/bin/env bash
# Prints, one a line, the CMake arguments that compile and link with Debian's hardening
# flags as dpkg-buildflags gives them (all of hardening: stack protector, _FORTIFY_SOURCE,
# relro and immediate binding), for this machine or the Debian architecture ARCH:
#   mapfile -t flags < <(scripts/deb-buildflags.sh [ARCH]); cmake ... "${flags[@]}"
# Run from the source folder: the flags map it to "." in the debugging information.
set -euo pipefail
command -v dpkg-buildflags >/dev/null || { echo "deb-buildflags: dpkg-buildflags is missing (dpkg-dev)" >&2; exit 1; }
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
[ -z "${1:-}" ] || export DEB_HOST_ARCH=$1
get() { dpkg-buildflags --get "$1"; }
echo "-DCMAKE_C_FLAGS=$(get CFLAGS) $(get CPPFLAGS)"
echo "-DCMAKE_CXX_FLAGS=$(get CXXFLAGS) $(get CPPFLAGS)"
echo "-DCMAKE_EXE_LINKER_FLAGS=$(get LDFLAGS)"
echo "-DCMAKE_SHARED_LINKER_FLAGS=$(get LDFLAGS)"
