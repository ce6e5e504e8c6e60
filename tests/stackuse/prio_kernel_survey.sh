#!/bin/sh
# What -Xdremixval says of the priority kernel's builds
# (tests/programs/su_prio/, su_prio_*.elf): each build converted with the
# kit's st_mkdla and its edits file, then run at ticks of 1,000, 5,000 and
# 20,000 cycles, plain and validated, clean and with each planted fault,
# and clean with the word "notick" and no timer. One line per run:
#
#   PROGRAM PERIOD [EDITS] WORDS: exit STATUS, ERRORS dremixval errors[: FIRST]
#
# EDITS is "held" where the edits file gives the IRQ handler its maxstack
# (app_held.bounds: the handler's faults and the skews, as the test runs
# them), PERIOD "notimer" for the runs without a timer (the word
# "notick"). A plain run says its host time after its status.
# Usage: prio_kernel_survey.sh BUILD_DIR [PROGRAM...]
#   (PROGRAM: su_prio_arm, ...; all builds by default)
set -u
if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD_DIR [PROGRAM...]" >&2
    exit 2
fi
build=$(cd "$1" && pwd) || exit 2
shift
ostrix=$build/src/ostrix
mkdla=$build/tests/symtab/dlakit/st_mkdla
programs=$build/tests/programs
sources=$(cd "$(dirname "$0")/../programs/su_prio" && pwd) || exit 2
for tool in "$ostrix" "$mkdla"; do
    if [ ! -x "$tool" ]; then
        echo "$0: $tool is not built" >&2
        exit 2
    fi
done
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT

# The processor options of a build.
cpu_of() {
    case $1 in
    su_prio_arm | su_prio_v4t) echo "-cpu=arm7tm" ;;
    su_prio_v5te) echo "-cpu=arm9e" ;;
    su_prio_r4 | su_prio_rfe_r4) echo "-cpu=cortexr4" ;;
    su_prio_r4f | su_prio_rfe_r4f) echo "-cpu=cortexr4f -vfp" ;;
    su_prio_vfp_thumb | su_prio_rfe_vfp_thumb) echo "-cpu=cortexa9 -vfp" ;;
    su_prio_vfp_arm | su_prio_rfe_vfp_arm) echo "-cpu=cortexa8 -vfp" ;;
    su_prio_rfe_thumb) echo "-cpu=cortexa9" ;;
    *) echo "-cpu=cortexa8" ;;
    esac
}

# convert PROGRAM EDITS: prog.elf, prog.dnm and prog.dla in the work folder.
convert() {
    rm -f "$work/prog.dnm" "$work/prog.dla"
    if ! cp "$programs/$1.elf" "$work/prog.elf" ||
        ! "$mkdla" "$work/prog.elf" "$work/prog" "$sources/$2" >"$work/mkdla.log" 2>&1; then
        echo "$1: st_mkdla failed:"
        cat "$work/mkdla.log"
        return 1
    fi
}

# run PROGRAM PERIOD EDITS-MARK WORDS...: plain, then validated.
run() {
    program=$1 period=$2 mark=$3
    shift 3
    if [ "$period" = notimer ]; then
        timer=
    else
        timer="timer $period irq"
    fi
    label="$program $period${mark:+ $mark}${*:+ $*}"
    start=$(date +%s%N)
    # shellcheck disable=SC2046 # the processor options are words
    timeout 300 "$ostrix" -semihost $(cpu_of "$program") ${timer:+-C "$timer"} "$work/prog.elf" "$@" \
        >"$work/out" 2>"$work/err"
    status=$?
    ms=$((($(date +%s%N) - start) / 1000000))
    echo "$label: plain exit $status in $ms ms, $(grep -c . "$work/err") lines on stderr"
    # shellcheck disable=SC2046
    timeout 600 "$ostrix" -semihost $(cpu_of "$program") -Xdremixval ${timer:+-C "$timer"} "$work/prog.elf" "$@" \
        >"$work/out" 2>"$work/err"
    status=$?
    errors=$(grep -c '^dremixval: error: ' "$work/err")
    first=$(grep -m1 '^dremixval: error: ' "$work/err" | sed 's/^dremixval: error: //')
    echo "$label: exit $status, $errors dremixval errors${first:+: $first}"
}

if [ $# -eq 0 ]; then
    set -- su_prio_arm su_prio_v4t su_prio_v5te su_prio_v7arm su_prio_thumb su_prio_vfp_arm su_prio_vfp_thumb \
        su_prio_r4 su_prio_r4f su_prio_rfe_arm su_prio_rfe_thumb su_prio_rfe_vfp_arm su_prio_rfe_vfp_thumb \
        su_prio_rfe_r4 su_prio_rfe_r4f
fi
for program in "$@"; do
    convert "$program" app.bounds || continue
    for period in 1000 5000 20000 notimer; do
        notick=
        [ "$period" = notimer ] && notick=notick
        for words in "" deep fill; do
            # shellcheck disable=SC2086 # the words are words
            run "$program" "$period" "" $notick $words
        done
    done
    convert "$program" app_held.bounds || continue
    run "$program" notimer held notick
    for period in 1000 5000 20000; do
        for words in "" irqbig skew8 skew68 skew200 skewup8 skew8every skew68every skew200every skewup8every \
            "skew8 byyield" "skew68 byyield" "skew200 byyield" "skewup8 byyield" "skew8every byyield" \
            "skew68every byyield" "skew200every byyield" "skewup8every byyield"; do
            # shellcheck disable=SC2086
            run "$program" "$period" held $words
        done
    done
done
