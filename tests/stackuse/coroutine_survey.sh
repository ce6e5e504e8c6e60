#!/bin/bash
# What -Xdremixval says of the coroutines and small schedulers of
# tests/programs/su_coro/ and of the kit's ROM images booted from address
# 0: every build converted with the kit's st_mkdla (and its edits file)
# and run plain and validated, at each tick period where it has a tick,
# clean and with each planted fault. One line per run:
#
#   program edits start words run status seconds errors first-error
#
# start is the tick period in cycles, or the ROM start option, or - for
# neither; run is plain or validated; errors counts the lines that begin
# with "dremixval: error: ", and the first of them follows, cut short.
#
#   tests/stackuse/coroutine_survey.sh BUILD_DIR [FILTER]
#
# BUILD_DIR holds a build with the ARM programs, ostrix and st_mkdla;
# FILTER, a pattern that grep -E matches against each line's program,
# edits, start and words, keeps only those runs (e.g. 'sys_arm.*skew').
set -u

build=${1:?usage: $0 BUILD_DIR [FILTER]}
filter=${2:-}
ostrix=$build/src/ostrix
kit=$build/tests/symtab/dlakit/st_mkdla
programs=$build/tests/programs
sources=$(cd "$(dirname "$0")/../programs/su_coro" && pwd)
for needed in "$ostrix" "$kit"; do
    [ -x "$needed" ] || { echo "$0: no $needed: build ostrix and st_mkdla first" >&2; exit 2; }
done

work=$(mktemp -d /tmp/coroutine_survey.XXXXXX)
trap 'rm -rf "$work"' EXIT

# convert PROGRAM EDITS: the build copied as $work/PROGRAM.elf and its
# symbol files made with the edits file of su_coro (- for none).
convert() {
    local program=$1 edits=$2
    cp "$programs/$program.elf" "$work/$program.elf" || return 1
    local args=("$work/$program.elf" "$work/$program")
    [ "$edits" != - ] && args+=("$sources/$edits")
    "$kit" "${args[@]}" >"$work/st_mkdla.log" 2>&1 || {
        echo "$program $edits: st_mkdla failed: $(head -1 "$work/st_mkdla.log")"
        return 1
    }
}

# survey PROGRAM CPU EDITS START WORDS...: the program run plain and
# validated; START is a tick period, -rom or -romboot, or -.
survey() {
    local program=$1 cpu=$2 edits=$3 start=$4
    shift 4
    local words="$*"
    if [ -n "$filter" ] && ! echo "$program $edits $start ${words:--}" | grep -Eq -- "$filter"; then
        return
    fi
    local options=()
    case $start in
    -) ;;
    -rom*) options=("$start") ;;
    *) options=(-C "timer $start irq") ;;
    esac
    local run validation status began ended errors first
    for run in plain validated; do
        validation=()
        [ $run = validated ] && validation=(-Xdremixval)
        began=$(date +%s.%N)
        timeout -k 5 300 "$ostrix" -semihost -cpu="$cpu" "${validation[@]}" "${options[@]}" \
            "$work/$program.elf" "$@" >"$work/out" 2>"$work/err"
        status=$?
        ended=$(date +%s.%N)
        errors=$(grep -c '^dremixval: error: ' "$work/err")
        first=$(grep -m1 '^dremixval: error: ' "$work/err" | cut -c19- | cut -c1-160)
        printf '%-24s %-19s %-8s %-22s %-9s %3s %6ss %2s %s\n' "$program" "$edits" "$start" "${words:--}" \
            "$run" "$status" "$(awk -v a="$began" -v b="$ended" 'BEGIN { printf "%.2f", b - a }')" "$errors" "$first"
    done
}

coro_words=("" inmain swistop "swistop inmain" jump "jump inmain" static deep big "inmain deep" "inmain big"
    "swistop deep" "swistop big" "jump deep" "jump big" "jump inmain big")
for build_cpu in su_coro_arm:arm7tm su_coro_thumb:cortexa8 su_coro_v4t:arm7tm su_coro_os_thumb:cortexa8; do
    program=${build_cpu%%:*}
    convert "$program" app.bounds || continue
    for words in "${coro_words[@]}"; do
        # shellcheck disable=SC2086
        survey "$program" "${build_cpu##*:}" app.bounds - $words
    done
done

preempt_words=("" deep big irqbig)
for skew in skew8 skew68 skew200 skewup8; do
    for every in "" every; do
        preempt_words+=("$skew$every" "$skew$every byyield")
    done
done
for program in su_coro_sys_arm su_coro_sys_thumb su_coro_svc_arm su_coro_svc_thumb; do
    for edits in preempt.bounds preempt_held.bounds; do
        convert "$program" $edits || continue
        for period in 1000 5000 20000; do
            for words in "${preempt_words[@]}"; do
                # shellcheck disable=SC2086
                survey "$program" cortexa8 $edits $period $words
            done
        done
    done
done

for build_cpu in su_coro_wild_arm:arm7tm su_coro_wild_thumb:cortexa8; do
    program=${build_cpu%%:*}
    convert "$program" - || continue
    for period in 1000 5000 20000; do
        survey "$program" "${build_cpu##*:}" - $period
        survey "$program" "${build_cpu##*:}" - $period wild
    done
done

for build_cpu in rom_data_arm:arm7tm rom_data_thumb2:cortexa8 rom_data_v4t:arm7tm rom_data_cxx_arm:arm7tm \
    rom_data_cxx_thumb2:cortexa8 rom_data_cxx_v4t:arm7tm rom_data_tls_arm:arm7tm rom_data_tls_thumb2:cortexa8 \
    rom_data_tls_v4t:arm7tm rom_ramfunc_arm:arm7tm rom_ramfunc_thumb2:cortexa8 rom_ramfunc_v4t:arm7tm \
    rom_ramfunc_v5te:arm9e rom_ramfunc_noat_arm:arm7tm rom_ramfunc_noat_thumb2:cortexa8 rom_ramfunc_noat_v4t:arm7tm; do
    program=${build_cpu%%:*}
    convert "$program" - || continue
    for start in -rom -romboot; do
        survey "$program" "${build_cpu##*:}" - $start
    done
done
