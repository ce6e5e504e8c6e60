#!/usr/bin/env bash
# Translated execution against the interpreter: every ARM test program (and
# any other ELF files named) runs standalone twice, with translation off and
# on (the ArmTranslation switch through its environment variable), on an
# ARMv5TE and a Cortex-A8 core, or, a program built for ARMv7 (as its ELF
# attributes say), on the Cortex-A8 alone, with -vfp for one with a
# floating-point unit, or, a program built for the microcontroller
# profile, on the model of its build: cortexm3 for ARMv7-M, cortexm4 for
# ARMv7E-M, cortexm4f with -vfp for ARMv7E-M with a floating-point unit;
# output, exit status, and the instruction and cycle
# counts the run reports must be the same, and a run of 100000 instructions
# or more with translation on must have run some of them as host code
# (-Xfly_show_stats), or there was nothing to compare.
#
# Usage: tests/differential/translated.sh OSTRIX DIR_OR_ELF...
#   TRANSLATED_TIMEOUT  seconds one run may take (default 20); a program
#               that does not end in time is skipped
#   TRANSLATED_JOBS  program and core pairs run at once (default: the
#               CTEST_PARALLEL_LEVEL of the environment, else the number of
#               CPUs)
#   TRANSLATED_ENDLESS  names of programs (without ".elf") known never to
#               end, left out: a run of one would only wait for the time
#               limit and be skipped
#   TRANSLATED_TIMED  names of programs that take interrupts, run with an
#               interrupt timer (-C "timer 4999 irq"), so that an IRQ comes
#               every 4999 cycles, at the same instruction both ways
#
# Exit status 0 when every pair agreed, 1 when one did not, 2 on bad usage.
set -uo pipefail

if [ $# -lt 2 ] || [ ! -x "$1" ]; then
    echo "usage: translated.sh OSTRIX DIR_OR_ELF..." >&2
    exit 2
fi
# Absolute paths: every run happens in a directory of its own.
ostrix="$(realpath "$1")"
shift
limit="${TRANSLATED_TIMEOUT:-20}"
jobs="${TRANSLATED_JOBS:-${CTEST_PARALLEL_LEVEL:-$(nproc)}}"
case "$jobs" in
    ''|*[!0-9]*|0) echo "translated: TRANSLATED_JOBS must be a positive number" >&2; exit 2 ;;
esac
endless=" ${TRANSLATED_ENDLESS:-} "
timed=" ${TRANSLATED_TIMED:-} "
work="$(mktemp -d "${TMPDIR:-/tmp}/ostrix-translated.XXXXXX")"
trap 'rm -rf "$work"' EXIT

elfs=()
for arg in "$@"; do
    if [ -d "$arg" ]; then
        for f in "$arg"/*.elf; do
            [ -f "$f" ] && elfs+=("$(realpath "$f")")
        done
    else
        elfs+=("$(realpath "$arg")")
    fi
done

# The model of the processor a program was built for, where only one
# runs it: for the microcontroller profile, with -vfp for one with a
# floating-point unit; for ARMv7 (the application or real-time profile)
# cortexa8, with -vfp where it has one; else nothing (both cores).
# Without readelf every program counts as one for both cores.
mcu_model() { # elf
    local attributes
    attributes="$( (readelf -A "$1" || arm-none-eabi-readelf -A "$1") 2>/dev/null)"
    case "$attributes" in
        *"Tag_CPU_arch_profile: Microcontroller"*) ;;
        *"Tag_CPU_arch: v7"*"Tag_FP_arch:"*) echo "cortexa8 -vfp"; return ;;
        *"Tag_CPU_arch: v7"*) echo cortexa8; return ;;
        *) return ;;
    esac
    case "$attributes" in
        *"Tag_CPU_arch: v7E-M"*"Tag_FP_arch:"*) echo "cortexm4f -vfp" ;;
        *"Tag_CPU_arch: v7E-M"*) echo cortexm4 ;;
        *) echo cortexm3 ;;
    esac
}

# Runs one program; its output, messages and status land in $2.*. model:
# the processor and its options (-vfp), timer: the IRQ period or "-".
run() { # elf prefix switch model timer
    local model=($4)
    local options=("-cpu=${model[0]}" "${model[@]:1}")
    [ "$5" != - ] && options+=(-C "timer $5 irq")
    (cd "$(dirname "$2")" && QVX_GSW_ArmTranslation=$3 timeout "$limit" "$ostrix" -semihost \
        "${options[@]}" -X8 -Xshow_total_cycles -Xfly_show_stats "$1" </dev/null \
        >"$2.out" 2>"$2.err")
    echo $? >"$2.rc"
    # The share of host code goes apart ("N TOTAL"): it differs by design.
    sed -n 's/^Translated: \([0-9]*\) of \([0-9]*\) instructions.*/\1 \2/p' "$2.err" >"$2.host"
    # Host-dependent lines (times, rates) are not the program's.
    sed -i -e '/seconds/d' -e '/per second/d' -e '/^Translated: /d' "$2.err"
}

# One program on one core, off then on, each pair in its own directory (a
# program may write files where it runs). Prints what it found: nothing
# when the two runs agreed, "SKIP" when the run with translation off did not
# end in time, or what differed.
pair() { # index elf model timer
    local dir="$work/$1"
    local on="$3"
    [ "$4" != - ] && on="$3, timer $4 irq"
    mkdir -p "$dir"
    run "$2" "$dir/off" 0 "$3" "$4"
    # A run cut off by the time limit (a program that waits for a peer or
    # never ends) stops wherever the clock says: nothing to compare.
    if [ "$(cat "$dir/off.rc")" = 124 ]; then
        echo "SKIP translated: $(basename "$2") on $on did not end in ${limit}s: skipped"
        return
    fi
    run "$2" "$dir/on" 1 "$3" "$4"
    local part
    for part in out err rc; do
        if ! cmp -s "$dir/off.$part" "$dir/on.$part"; then
            echo "FAIL translated: $(basename "$2") on $on differs in its $part:"
            diff "$dir/off.$part" "$dir/on.$part" | head -20
            rm -rf "$dir"
            return
        fi
    done
    local host total
    read -r host total <"$dir/on.host"
    if [ "${total:-0}" -ge 100000 ] && [ "${host:-0}" = 0 ]; then
        echo "FAIL translated: $(basename "$2") on $on ran none of its $total instructions as host code"
    fi
    rm -rf "$dir"
}
export -f run pair mcu_model
export ostrix limit work

# The pairs run in any order; their results print in the order named.
index=0
: >"$work/pairs"
for elf in "${elfs[@]}"; do
    name="$(basename "$elf" .elf)"
    if [[ "$endless" == *" $name "* ]]; then
        echo "translated: $name never ends: left out"
        continue
    fi
    timer=-
    [[ "$timed" == *" $name "* ]] && timer=4999
    models=(arm9e cortexa8)
    model="$(mcu_model "$elf")"
    [ -n "$model" ] && models=("$model")
    for cpu in "${models[@]}"; do
        index=$((index + 1))
        printf '%s\t%s\t%s\t%s\n' "$index" "$elf" "$cpu" "$timer" >>"$work/pairs"
    done
done
tr '\t' '\0' <"$work/pairs" | tr '\n' '\0' |
    xargs -0 -n 4 -P "$jobs" bash -c 'pair "$1" "$2" "$3" "$4" >"$work/$1.result"' _

status=0
compared=0
skipped=0
while IFS=$'\t' read -r i _ _ _; do
    result="$work/$i.result"
    if [ ! -f "$result" ]; then
        echo "translated: pair $i did not run"
        status=1
        continue
    fi
    if grep -q '^FAIL ' "$result"; then
        status=1
        compared=$((compared + 1))
    elif grep -q '^SKIP ' "$result"; then
        skipped=$((skipped + 1))
    else
        compared=$((compared + 1))
    fi
    sed -e 's/^\(FAIL\|SKIP\) //' "$result"
done <"$work/pairs"
echo "translated: $compared runs compared, $skipped skipped"
exit $status
