#!/usr/bin/env bash
# The tree's own scripts answer --help with their usage on standard output
# and status 0, doing nothing else (install-test-deps would otherwise
# install packages), and refuse a word they do not take with status 2.
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
failed=0
for tool in install-test-deps check-format check-readme-commands; do
    out=$("$root/tools/$tool" --help 2>/dev/null)
    status=$?
    if [ "$status" -ne 0 ] || [[ $out != "usage: tools/$tool"* ]]; then
        echo "tools/$tool --help: status $status, printed: $out" >&2
        failed=1
    fi
    "$root/tools/$tool" --frobnicate >/dev/null 2>&1
    status=$?
    if [ "$status" -ne 2 ]; then
        echo "tools/$tool --frobnicate: status $status, not 2" >&2
        failed=1
    fi
done
exit "$failed"
