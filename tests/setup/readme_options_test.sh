#!/usr/bin/env bash
# Every long option a tool's --help lists is named in that tool's README, and
# every command line of bench-report's usage stands in its README as it is:
# a manual that leaves an option out sends its reader to the source.
#
#   readme_options_test.sh BUILD
set -euo pipefail

build=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
vm=$root/tools/bench-vm/bench-vm
report=$build/tools/bench-report/bench-report
failed=0

# README COMMAND...: the long options of COMMAND --help missing from README.
# --help, --version and --output (the long form of -o) are every command's.
check_options() {
    local readme=$1 option
    shift
    for option in $("$@" --help | grep -oE -- '--[a-z][a-z0-9-]+' | sort -u); do
        case $option in --help | --version | --output) continue ;; esac
        if ! grep -qE -- "${option}([^a-z0-9-]|\$)" "$readme"; then
            echo "${readme#"$root"/} does not name $option of: ${*##*/}" >&2
            failed=1
        fi
    done
}

for command in run compare bisect bisect-step stand-in-kernel; do
    check_options "$root/tools/bench-vm/README.md" "$vm" "$command"
done
for command in lava-job lava-compare; do
    check_options "$root/tools/lava/README.md" "$vm" "$command"
done
check_options "$root/tools/lava/README.md" "$root/tools/lava/lab-up"
check_options "$root/tools/lava/README.md" "$root/tools/lava/lab-down"
check_options "$root/tools/kernel-double/README.md" "$build/tools/kernel-double/kernel-double"
for command in parse summary compare plot trend recommended-runs formats; do
    check_options "$root/tools/bench-report/README.md" "$report" "$command"
done

# bench-report's usage lines, each as one line of its README's synopsis.
while IFS= read -r line; do
    if ! grep -qxF -- "    $line" "$root/tools/bench-report/README.md"; then
        echo "tools/bench-report/README.md lacks the usage line: $line" >&2
        failed=1
    fi
done < <("$report" --help | sed -n 's/^\(usage:\)\{0,1\} *\(bench-report .*\)$/\2/p')

exit "$failed"
