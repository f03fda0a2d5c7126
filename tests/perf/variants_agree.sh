#!/bin/bash
# The glibc and musl builds of bench.elf must print the same lines apart
# from timings and memory figures, write the same file, and end with the
# same exit status.  Usage: variants_agree.sh GLIBC_BINARY MUSL_BINARY
set -u
glibc=$1
musl=$2
work=$(mktemp -d "${TMPDIR:-/var/tmp}/bench-variants.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

# Timings, rates and the free-memory figures differ from run to run.
normalise() {
    sed -E -e 's/elapsed=[0-9]+ms/elapsed=Nms/g' -e 's/[0-9]+\.[0-9]{2} (MiB|Mops)\/s/R \1\/s/g' \
        -e 's/^\[bench\]\[ram-delta\].*/[bench][ram-delta] .../' -e "s|$work/[a-z]+|DIR|g"
}

check() { # name, then the arguments for both binaries
    local name=$1
    shift
    local out_g out_m
    out_g=$("$glibc" "$@" 2>&1 | normalise; echo "status=${PIPESTATUS[0]}")
    out_m=$("$musl" "$@" 2>&1 | normalise; echo "status=${PIPESTATUS[0]}")
    if [ "$out_g" != "$out_m" ]; then
        echo "FAIL $name: the two builds differ"
        diff <(echo "$out_g") <(echo "$out_m")
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

mkdir -p "$work/g" "$work/m"
check usage cpu --help
check unknown-mode nosuchmode
check cpu cpu
check ram ram
check disk-stress disk-stress --file "$work/g/stress" --files 8 --iters 2 --fsize 5000 --bs 4K
check smp smp --workers 3 --secs 1
# A path's control bytes are printed as \xNN by both.
check disk-path-escaped disk --file "$work/g/x"$'\n\r\x7f'"y" --size 64K

# The kept scratch files, block k with seed k + 1, must be the same bytes.
"$glibc" disk --file "$work/g/seq.bin" --size 1000000 --bs 65536 --keep >/dev/null
"$musl" disk --file "$work/m/seq.bin" --size 1000000 --bs 65536 --keep >/dev/null
if cmp -s "$work/g/seq.bin" "$work/m/seq.bin" && [ "$(stat -c %s "$work/m/seq.bin")" = 1000000 ]; then
    echo "ok   disk file"
else
    echo "FAIL disk file: the kept files differ or have the wrong size"
    failures=$((failures + 1))
fi

[ "$failures" = 0 ]
