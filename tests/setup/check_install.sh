#!/usr/bin/env bash
# Stages the build with cmake --install, once into a prefix and once through
# DESTDIR, and checks the staged tree: exactly the expected programs in
# bin/, each executable and the same bytes as the one built.  It works in a
# new directory WORK_PREFIX.XXXXXX of its own, removed on every way out, so
# that two runs at once never meet.
#
#   check_install.sh BUILD_DIR WORK_PREFIX NAME=BUILT_FILE...
set -euo pipefail

build=$1
work=$(mktemp -d "$2.XXXXXX")
trap 'rm -rf "$work"' EXIT
shift 2

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
DESTDIR="$work/destdir" cmake --install "$build" --prefix /opt/bench >>"$work/install.log"

failed=0
check_tree() {
    local bin=$1
    shift
    local want got
    want=$(for pair in "$@"; do echo "${pair%%=*}"; done | sort)
    got=$(cd "$bin" && find . -mindepth 1 | sed 's|^\./||' | sort)
    if [ "$want" != "$got" ]; then
        echo "$bin holds:"$'\n'"$got"$'\n'"expected:"$'\n'"$want" >&2
        failed=1
    fi
    for pair in "$@"; do
        local name=${pair%%=*} built=${pair#*=}
        [ -x "$bin/$name" ] || { echo "$bin/$name is not executable" >&2; failed=1; continue; }
        cmp -s "$built" "$bin/$name" || { echo "$bin/$name differs from $built" >&2; failed=1; }
    done
}
check_tree "$work/prefix/bin" "$@"
check_tree "$work/destdir/opt/bench/bin" "$@"
# Nothing outside bin/, and DESTDIR puts nothing outside itself.
[ "$(ls "$work/prefix")" = bin ] || { echo "the prefix holds more than bin/" >&2; failed=1; }
[ "$(cd "$work/destdir" && find . -maxdepth 2 | sort | tr '\n' ' ')" = ". ./opt ./opt/bench " ] ||
    { echo "DESTDIR holds more than opt/bench" >&2; failed=1; }

exit "$failed"
