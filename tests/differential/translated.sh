#!/usr/bin/env bash
# Translated execution against the interpreter: every ARM test program (and
# any other ELF files named) runs standalone twice, with translation off and
# on (the ArmTranslation switch through its environment variable), on an
# ARMv5TE and a Cortex-A8 core; output, exit status, and the instruction and
# cycle counts the run reports must be the same.
#
# Usage: tests/differential/translated.sh OSTRIX DIR_OR_ELF...
#   TRANSLATED_TIMEOUT  seconds one run may take (default 20); a program
#               that does not end in time is skipped
#
# Exit status 0 when every pair agreed, 1 when one did not, 2 on bad usage.
set -uo pipefail

if [ $# -lt 2 ] || [ ! -x "$1" ]; then
    echo "usage: translated.sh OSTRIX DIR_OR_ELF..." >&2
    exit 2
fi
ostrix=$1
shift
limit="${TRANSLATED_TIMEOUT:-20}"
work="$(mktemp -d "${TMPDIR:-/tmp}/ostrix-translated.XXXXXX")"
trap 'rm -rf "$work"' EXIT

elfs=()
for arg in "$@"; do
    if [ -d "$arg" ]; then
        for f in "$arg"/*.elf; do
            [ -f "$f" ] && elfs+=("$f")
        done
    else
        elfs+=("$arg")
    fi
done

# Runs one program; its output, messages and status land in $work/$2.*.
run() { # elf tag switch cpu
    (cd "$work" && QVX_GSW_ArmTranslation=$3 timeout "$limit" "$ostrix" -semihost "-cpu=$4" \
        -X8 -Xshow_total_cycles "$1" </dev/null >"$work/$2.out" 2>"$work/$2.err")
    echo $? >"$work/$2.rc"
    # Host-dependent lines (times, rates) are not the program's.
    sed -i -e '/seconds/d' -e '/per second/d' "$work/$2.err"
}

status=0
compared=0
for elf in "${elfs[@]}"; do
    for cpu in arm9e cortexa8; do
        run "$elf" off 0 "$cpu"
        # A run cut off by the time limit (a program that waits for a peer
        # or never ends) stops wherever the clock says: nothing to compare.
        if [ "$(cat "$work/off.rc")" = 124 ]; then
            echo "translated: $(basename "$elf") on $cpu did not end in ${limit}s: skipped"
            continue
        fi
        run "$elf" on 1 "$cpu"
        compared=$((compared + 1))
        for part in out err rc; do
            if ! cmp -s "$work/off.$part" "$work/on.$part"; then
                echo "translated: $(basename "$elf") on $cpu differs in its $part:"
                diff "$work/off.$part" "$work/on.$part" | head -20
                status=1
                break
            fi
        done
    done
done
echo "translated: $compared runs compared"
exit $status
