#!/bin/bash
# Runs every build of the thread kernel (tests/programs/su_thr/) at ticks of
# 1,000, 5,000 and 20,000 cycles, clean and with each planted fault, plain
# and under -Xdremixval, and prints one line per run: the program, the
# period, the run (plain or validated, and the edits file its symbol files
# were made with), the words, the exit status, the host time, how many
# "dremixval: error: " lines it printed and the first of them. A plain
# run's line also says whether it printed the program's line.
#
#   thread_kernel_survey.sh BUILD_DIR [-plain | -validated] [PROGRAM...]
#
# BUILD_DIR is a configured and built tree (build/ or build-asan/);
# PROGRAMs (su_thr_arm, ...) narrow the survey to those builds. The
# symbol files are made in a scratch folder, which is removed at the end.
set -u

if [ $# -lt 1 ] || [ ! -d "$1" ]; then
    echo "usage: $0 BUILD_DIR [-plain | -validated] [PROGRAM...]" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
shift
modes="plain validated"
case "${1:-}" in
-plain) modes=plain; shift ;;
-validated) modes=validated; shift ;;
esac

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../programs/su_thr" && pwd)
ostrix=$build/src/ostrix
kit=$build/tests/symtab/dlakit/st_mkdla
for tool in "$ostrix" "$kit"; do
    if [ ! -x "$tool" ]; then
        echo "$0: $tool is not built" >&2
        exit 2
    fi
done

# Each build and the processor it runs on.
builds=(
    "su_thr_arm:-cpu=arm9e"
    "su_thr_thumb:-cpu=arm9e"
    "su_thr_v4t:-cpu=arm7tm"
    "su_thr_v4t_thumb:-cpu=arm7tm"
    "su_thr_r4_arm:-cpu=cortexr4"
    "su_thr_r4_thumb:-cpu=cortexr4"
    "su_thr_r4_vfp_arm:-cpu=cortexr4f -vfp"
    "su_thr_r4_vfp_thumb:-cpu=cortexr4f -vfp"
    "su_thr_v7_arm:-cpu=cortexr4"
    "su_thr_v7_thumb:-cpu=cortexr4"
    "su_thr_v7_vfp_arm:-cpu=cortexr4f -vfp"
    "su_thr_v7_vfp_thumb:-cpu=cortexr4f -vfp"
)

# Each run: the edits file (app: app.bounds, held: app_held.bounds) and the
# words.
runs=("app:" "held:" "app:deep" "held:fill" "held:irqbig")
for skew in skew8 skew68 skew200 skewup8; do
    for when in "" every; do
        runs+=("app:$skew$when" "app:$skew$when byyield")
    done
done

line_expected="threads: 60 messages summed to 1830, work 1260, average 122/4; semaphore 60 rounds, 60 blocks, counted 12000; mutex 40, sum 570/2; flags 20, pieces 26; spinner through"

scratch=$(mktemp -d /tmp/thread_kernel_survey_XXXXXX)
trap 'rm -rf "$scratch"' EXIT

for entry in "${builds[@]}"; do
    program=${entry%%:*}
    cpu=${entry#*:}
    if [ $# -gt 0 ]; then
        wanted=no
        for name in "$@"; do
            [ "$name" = "$program" ] && wanted=yes
        done
        [ $wanted = yes ] || continue
    fi
    elf=$build/tests/programs/$program.elf
    if [ ! -f "$elf" ]; then
        echo "$program: not built"
        continue
    fi
    for edits in app held; do
        mkdir -p "$scratch/$program/$edits"
        cp "$elf" "$scratch/$program/$edits/prog.elf"
        bounds=$source_dir/app.bounds
        [ $edits = held ] && bounds=$source_dir/app_held.bounds
        if ! "$kit" "$scratch/$program/$edits/prog.elf" "$scratch/$program/$edits/prog" "$bounds" \
            >"$scratch/kit.log" 2>&1; then
            echo "$program: st_mkdla with $edits.bounds failed: $(head -1 "$scratch/kit.log")"
        fi
    done
    for period in 1000 5000 20000; do
        for run in "${runs[@]}"; do
            edits=${run%%:*}
            words=${run#*:}
            for mode in $modes; do
                # The plain runs need no symbol files: once for each words.
                [ $mode = plain ] && [ "$edits" = held ] && [ -z "$words" ] && continue
                options=()
                [ $mode = validated ] && options=(-Xdremixval)
                start=$(date +%s.%N)
                # shellcheck disable=SC2086
                timeout -k 5 300 "$ostrix" -semihost $cpu "${options[@]}" -C "timer $period irq" \
                    "$scratch/$program/$edits/prog.elf" $words >"$scratch/out" 2>"$scratch/err"
                status=$?
                end=$(date +%s.%N)
                seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')
                errors=$(grep -c '^dremixval: error: ' "$scratch/err")
                first=$(grep -m1 '^dremixval: error: ' "$scratch/err" | sed 's/^dremixval: error: //')
                if [ "$(cat "$scratch/out")" = "$line_expected" ]; then
                    printed="line"
                else
                    printed="OTHER OUTPUT"
                fi
                label=$mode
                [ $mode = validated ] && label="validated($edits)"
                printf '%s %s %s [%s]: status %s, %ss, %s, %s errors%s\n' "$program" "$period" "$label" \
                    "${words:-clean}" "$status" "$seconds" "$printed" "$errors" "${first:+: $first}"
            done
        done
    done
done
