#!/usr/bin/env bash
# tools/check-format on a scratch repository holding one planted script a
# case: a finding of pyflakes or shellcheck in a tracked script, found by
# its extension or by its #! line, fails the check and is printed; clean
# scripts, untracked ones and --fix (which rewrites only C and C++) do not
# change that.  Skipped (77) where a linter or clang-format is missing.
set -uo pipefail

source_tools=$(cd "$(dirname "$0")/../../tools" && pwd)
for tool in pyflakes3 shellcheck clang-format; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skip: no $tool"; exit 77; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

py_clean='import sys\nsys.exit(0)\n'
py_unused='import os\nimport sys\nsys.exit(0)\n'
# The planted scripts' variables are theirs, not this script's: single quotes.
# shellcheck disable=SC2016
sh_clean='#!/usr/bin/env bash\nname=$1\necho "$name"\n'
# shellcheck disable=SC2016
sh_unquoted='#!/usr/bin/env bash\nname=$1\nrm -f $name\n'

# name | status wanted | file | tracked? | arguments | contents (printf %b)
cases=(
    "clean python|0|lib/tool.py|yes||$py_clean"
    "clean shell|0|bin/run.sh|yes||$sh_clean"
    "unused import, .py|1|lib/tool.py|yes||$py_unused"
    "unused import, #! python|1|bin/report|yes||#!/usr/bin/env python3\n$py_unused"
    "unused import, #! /usr/bin/python3|1|bin/lab|yes||#!/usr/bin/python3\n$py_unused"
    "unquoted variable, .sh|1|bin/run.sh|yes||$sh_unquoted"
    "unquoted variable, #! bash|1|bin/run|yes||$sh_unquoted"
    "unquoted variable, #! /bin/sh|1|bin/run|yes||#!/bin/sh\nname=\$1\nrm -f \$name\n"
    "unused import under --fix|1|lib/tool.py|yes|--fix|$py_unused"
    "unquoted variable under --fix|1|bin/run.sh|yes|--fix|$sh_unquoted"
    "untracked unused import|0|lib/tool.py|no||$py_unused"
    "untracked unquoted variable|0|bin/run.sh|no||$sh_unquoted"
)

failed=0
n=0
for entry in "${cases[@]}"; do
    IFS='|' read -r name want file tracked args contents <<<"$entry"
    n=$((n + 1))
    repo=$scratch/$n
    mkdir -p "$repo/tools" "$repo/$(dirname "$file")"
    cp "$source_tools/check-format" "$repo/tools/"
    printf '%b' "$contents" >"$repo/$file"
    before=$(cat "$repo/$file")
    git -C "$repo" init -q
    git -C "$repo" add tools
    [ "$tracked" = no ] || git -C "$repo" add "$file"
    rc=0
    # shellcheck disable=SC2086 # $args is empty or one word
    out=$("$repo/tools/check-format" $args 2>&1) || rc=$?
    why=()
    [ "$rc" -eq "$want" ] || why+=("exit $rc, $want expected")
    if [ "$want" -eq 1 ]; then
        grep -q "^$file:[0-9]" <<<"$out" || why+=("no finding names $file")
    fi
    [ "$(grep -c . <<<"$out")" -eq $((want == 0 ? 1 : 2)) ] || why+=("not one finding and a summary")
    grep -q '^check-format: ' <<<"$(tail -n 1 <<<"$out")" || why+=("no summary line last")
    [ "$(cat "$repo/$file")" = "$before" ] || why+=("$file rewritten")
    if [ ${#why[@]} -eq 0 ]; then
        echo "ok    $name"
    else
        echo "FAIL  $name: ${why[*]}"
        while IFS= read -r line; do echo "      $line"; done <<<"$out"
        failed=1
    fi
done
exit "$failed"
