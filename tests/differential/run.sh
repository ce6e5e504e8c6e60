#!/usr/bin/env bash
# Differential test of the simulator against qemu-arm: random C programs from
# csmith (seeds.txt, options in csmith.flags) are built for every line of
# configs.txt (ARMv4T and ARMv5TE) and run on both; the printed checksum and
# the exit status must agree.
#
# Usage: tests/differential/run.sh [path/to/ostrix]
#   DIFF_COUNT  number of seeds to run, from the top of seeds.txt (default 50;
#               "all" for every seed)
#   DIFF_JOBS   programs built and run at once (default: the number of CPUs)
#   DIFF_KEEP   a directory to keep the programs, binaries and outputs of
#               the seeds that failed
#   DIFF_TIMEOUT_SIM  seconds one simulator run may take (default 120)
#   DIFF_CONFIGS  another configurations file, e.g. configs-v6v7.txt for the
#               ARMv6 and ARMv7 processors and their media, bit-field and
#               divide instructions, configs-m.txt for the processors that
#               run Thumb code only (Cortex-M3, M4, M4F), whose builds are
#               checked against another build's run on qemu-arm
#   DIFF_TRANSLATED  "1": every simulator run is made twice, with translated
#               execution on and off (the ArmTranslation switch), and the
#               two must also agree in their instruction and cycle counts
#
# Exit status 0 when every run agreed, 1 when one did not, 2 when a tool is
# missing or the arguments are wrong.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
ostrix="${1:-${OSTRIX:-$root/build/src/ostrix}}"
count="${DIFF_COUNT:-50}"
jobs="${DIFF_JOBS:-$(nproc)}"
keep="${DIFF_KEEP:-}"
timeout_ref=20
timeout_sim="${DIFF_TIMEOUT_SIM:-120}"
translated="${DIFF_TRANSLATED:-}"
csmith_include="${CSMITH_INCLUDE:-/usr/include/csmith}"

for tool in csmith arm-none-eabi-gcc qemu-arm timeout; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "differential: $tool not found (scripts/deps.sh installs it)" >&2
        exit 2
    fi
done
if [ ! -x "$ostrix" ]; then
    echo "differential: simulator not found: $ostrix" >&2
    exit 2
fi
if [ ! -f "$csmith_include/csmith.h" ]; then
    echo "differential: csmith.h not found in $csmith_include (package libcsmith-dev)" >&2
    exit 2
fi
case "$count" in
    all) count=1000000 ;;
    ''|*[!0-9]*) echo "differential: DIFF_COUNT must be a number or \"all\"" >&2; exit 2 ;;
esac
case "$jobs" in
    ''|*[!0-9]*|0) echo "differential: DIFF_JOBS must be a positive number" >&2; exit 2 ;;
esac

work="$(mktemp -d "${TMPDIR:-/tmp}/ostrix-diff.XXXXXX")"
trap 'rm -rf "$work"' EXIT
if [ -n "$keep" ]; then
    mkdir -p "$keep"
fi

# The seeds and configurations, without comments and blank lines.
awk -v n="$count" '!/^[[:space:]]*(#|$)/ && c++ < n' "$here/seeds.txt" > "$work/seeds"
configs="${DIFF_CONFIGS:-configs.txt}"
case "$configs" in
    /*) ;;
    *) configs="$here/$configs" ;;
esac
if [ ! -f "$configs" ]; then
    echo "differential: no configurations file $configs" >&2
    exit 2
fi
grep -v '^[[:space:]]*\(#\|$\)' "$configs" > "$work/configs"
csmith_flags="$(grep -v '^[[:space:]]*#' "$here/csmith.flags" | tr '\n' ' ')"

# The compiler cache, when the machine has one: a seed's program is the same
# on every run.
cache=""
if command -v ccache >/dev/null 2>&1; then
    cache=ccache
fi

export ostrix work keep timeout_ref timeout_sim csmith_include translated cache
export CSMITH_FLAGS="$csmith_flags"

# One seed: generate the program, then build and run it for every
# configuration. Prints one line per configuration:
#   PASS <seed> <config>
#   FAIL <seed> <config> <reason>
#   SKIP <seed> <config> <reason>   (the reference itself could not run it)
run_seed() {
    local seed="$1"
    local dir="$work/$seed"
    mkdir -p "$dir"
    # csmith leaves platform.info in its working directory.
    # shellcheck disable=SC2086
    if ! (cd "$dir" && csmith --seed "$seed" $CSMITH_FLAGS > prog.c 2> csmith.err); then
        echo "SKIP $seed - csmith failed"
        return 0
    fi
    local failed=0
    local name cpu flags
    # Compiled where csmith wrote it, under the same name every time, so
    # that the compiler cache serves a seed built before; linked apart.
    build() { # flags elf
        # shellcheck disable=SC2086
        (cd "$dir" && $cache arm-none-eabi-gcc $1 -w -I"$csmith_include" --specs=rdimon.specs \
            -c prog.c -o "$2.o") 2>> "$dir/$name.cc.err" &&
            arm-none-eabi-gcc $1 --specs=rdimon.specs "$2.o" -o "$2" 2>> "$dir/$name.cc.err"
    }
    while read -r name cpu flags; do
        local elf="$dir/$name.elf"
        # After "|", the flags of the build qemu-arm runs instead.
        local ref_flags=""
        if [[ "$flags" == *"|"* ]]; then
            ref_flags="${flags#*|}"
            flags="${flags%%|*}"
        fi
        # The processor and its options, joined by commas.
        local model=(${cpu//,/ })
        local ref_elf="$elf"
        [ -n "$ref_flags" ] && ref_elf="$dir/$name.ref.elf"
        if ! build "$flags" "$elf" || { [ -n "$ref_flags" ] && ! build "$ref_flags" "$ref_elf"; }; then
            echo "SKIP $seed $name the compiler failed"
            continue
        fi
        local ref_status=0 sim_status=0
        timeout "$timeout_ref" qemu-arm "$ref_elf" > "$dir/$name.ref" 2> /dev/null || ref_status=$?
        if [ "$ref_status" -eq 124 ] || ! grep -q '^checksum = ' "$dir/$name.ref"; then
            echo "SKIP $seed $name the reference did not finish (status $ref_status)"
            continue
        fi
        local counts=()
        if [ "$translated" = 1 ]; then
            counts=(-X8 -Xshow_total_cycles)
        fi
        timeout "$timeout_sim" "$ostrix" -semihost -cpu="${model[0]}" "${model[@]:1}" \
            "${counts[@]}" "$elf" > "$dir/$name.sim" 2> "$dir/$name.sim.err" || sim_status=$?
        local off_status=0
        if [ "$translated" = 1 ] && [ "$sim_status" -ne 124 ]; then
            QVX_GSW_ArmTranslation=0 timeout "$timeout_sim" "$ostrix" -semihost -cpu="${model[0]}" \
                "${model[@]:1}" "${counts[@]}" "$elf" > "$dir/$name.off" 2> "$dir/$name.off.err" ||
                off_status=$?
            # Host-dependent lines (times, rates) are not the program's.
            sed -i -e '/seconds/d' -e '/per second/d' "$dir/$name.sim.err" "$dir/$name.off.err"
        fi
        if [ "$sim_status" -eq 124 ]; then
            echo "FAIL $seed $name timed out after ${timeout_sim}s"
            failed=1
        elif ! cmp -s "$dir/$name.ref" "$dir/$name.sim"; then
            echo "FAIL $seed $name output: expected $(head -c 60 "$dir/$name.ref" | tr '\n' ' ')," \
                 "got $(head -c 60 "$dir/$name.sim" | tr '\n' ' ')"
            failed=1
        elif [ "$sim_status" -ne "$ref_status" ]; then
            echo "FAIL $seed $name exit status: expected $ref_status, got $sim_status"
            failed=1
        elif [ "$translated" = 1 ] && { [ "$off_status" -ne "$sim_status" ] ||
                ! cmp -s "$dir/$name.sim" "$dir/$name.off" ||
                ! cmp -s "$dir/$name.sim.err" "$dir/$name.off.err"; }; then
            echo "FAIL $seed $name translation on and off differ: off (status $off_status)" \
                 "$(tail -2 "$dir/$name.off.err" | tr '\n' ' ')on" \
                 "$(tail -2 "$dir/$name.sim.err" | tr '\n' ' ')"
            failed=1
        else
            echo "PASS $seed $name"
        fi
    done < "$work/configs"
    if [ "$failed" -ne 0 ] && [ -n "$keep" ]; then
        cp -r "$dir" "$keep/$seed"
    fi
    rm -rf "$dir"
}
export -f run_seed

xargs -P "$jobs" -I{} bash -c 'run_seed "$@"' _ {} < "$work/seeds" > "$work/results"

sort -k2,2n -k3,3 "$work/results" | grep -v '^PASS' || true
pass=$(grep -c '^PASS' "$work/results" || true)
fail=$(grep -c '^FAIL' "$work/results" || true)
skip=$(grep -c '^SKIP' "$work/results" || true)
seeds=$(wc -l < "$work/seeds")
echo "differential: $seeds programs, $((pass + fail)) runs compared: $pass passed, $fail failed," \
     "$skip skipped"
[ "$fail" -eq 0 ]
