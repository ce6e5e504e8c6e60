#!/usr/bin/env bash
# What the stack-usage validation (-Xdremixval) costs against the plain run,
# for one long run of each kind of scheduler the test programs have.
#
#   bench/validation.sh [--build DIR] [--repeat N] [PROGRAM...]
#
# Builds ostrix (Release), ostrix_measure and the symbol-file kit's st_mkdla
# in DIR (default build-benchval; the kit is built with the tests, so DIR is
# configured with them), then builds into DIR/bench/validation each program
# below from its test wrapper's flags (tests/programs/NAME.c, first line)
# with its workload raised (-DWORKLOAD=N) to about 80 million simulated
# cycles, about 4,000 ticks of a 20,000-cycle timer: the preemptive kernel
# on its ARM7/ARM9 port in ARM code for ARMv4T (su_rtos_arm, -cpu=arm7tm)
# and on its Cortex-R port with VFP contexts (su_rtos_vfp_arm, the build of
# port_r.S, -cpu=cortexa9 -vfp), the thread kernel (su_thr_arm, arm9e), the
# priority kernel (su_prio_arm, arm7tm), the coroutines (su_coro_arm,
# arm7tm) and the cooperative scheduler (su_coop_arm, arm7tm). Makes each
# one's symbol files with st_mkdla from its edits file, beside the ELF file
# as PROG.dnm and PROG.dla, and runs it with -C "timer 20000 irq", plain
# and under -Xdremixval, and plain once more with translation off
# (-QVXZArmTranslation): under the validation only the blocks it lets run
# untold run as host code, the rest is the interpreter's, with the
# validation's own cost on top. Prints per program: the simulated
# instructions and cycles, the user CPU seconds of the three runs, the
# ratios of the validated run's to the plain run's and to the
# interpreter's, the peak resident memory of the plain and the validated
# run and their ratio, and the share of the instructions the plain and the
# validated run ran as translated host code. The runs must print the same, exit 0, count the
# same instructions and cycles, and say nothing else on standard error; a
# program that does not is flagged and makes the exit status 1. With
# --repeat each run is repeated N times and the one of least CPU time is
# kept (a try that failed is reported instead). No figure is checked
# against a target: this is a measurement, not a test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/common.sh"
bench_options build-benchval "$@"

# Each program: its test wrapper, the processor options, its edits file
# (under tests/programs, or "-" for the one written below) and the
# workload multiplier that gives about 80 million cycles.
programs=(
  "su_rtos_arm|-cpu=arm7tm|su_rtos/app.bounds|26"
  "su_rtos_vfp_arm|-cpu=cortexa9 -vfp|-|40"
  "su_thr_arm|-cpu=arm9e|su_thr/app.bounds|31"
  "su_prio_arm|-cpu=arm7tm|su_prio/app.bounds|80"
  "su_coro_arm|-cpu=arm7tm|su_coro/app.bounds|64"
  "su_coop_arm|-cpu=arm7tm|su_coop/app.bounds|7700"
)
selected=()
for entry in "${programs[@]}"; do
  name=${entry%%|*}
  if [ ${#only[@]} -gt 0 ] && [[ ! " ${only[*]} " == *" $name "* ]]; then
    continue
  fi
  selected+=("$entry")
done
if [ ${#selected[@]} -eq 0 ]; then
  echo "bench/validation.sh: no such program: ${only[*]}" >&2
  exit 2
fi

"$root/scripts/deps.sh"
# st_mkdla is part of the tests' kit: a tree configured without the tests
# lacks it, so they are turned on (only the three tools are built).
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTRIX_TESTS=ON >/dev/null
cmake --build "$build" --target ostrix ostrix_measure st_mkdla >/dev/null
ostrix=$build/src/ostrix
measure=$build/bench/ostrix_measure
kit=$build/tests/symtab/dlakit/st_mkdla

progdir=$build/bench/validation
mkdir -p "$progdir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The Cortex-R port's edits: the sizes that the tick's and the yield's
# handlers, whose frames the code does not show, are held to.
vfp_edits=$progdir/su_rtos_vfp.bounds
printf 'maxstack tick_entry=512\nmaxstack yield_entry=512\n' >"$vfp_edits"

# The flags of a test wrapper's first line ("arm-flags: ..."), one a word,
# into the array flags, @SRCDIR@ standing for its folder (which may hold
# spaces or any other character).
wrapper_flags() { # wrapper
  local raw
  read -ra raw <<<"$(head -1 "$1" | sed -e 's/^.*arm-flags://' -e 's/\*\/.*$//')"
  flags=("${raw[@]//@SRCDIR@/"$root/tests/programs"}")
}

# Builds the wrapper $1 into $2 with the workload $3, unless the ELF file is
# newer than every source its flags name, the wrapper and this script.
build_elf() { # wrapper elf workload
  local wrapper=$1 elf=$2 workload=$3 f stale=no
  local flags=()
  wrapper_flags "$wrapper"
  if [ ! -f "$elf" ] || [ "$wrapper" -nt "$elf" ] || [ "$0" -nt "$elf" ]; then
    stale=yes
  else
    for f in "${flags[@]}"; do
      case "$f" in "$root"/*) [ "$f" -nt "$elf" ] && stale=yes ;; esac
    done
    # A header of the program's folders.
    for f in "$root"/tests/programs/su_*/*.h "$root"/tests/programs/su_*/*.inc; do
      [ "$f" -nt "$elf" ] && stale=yes
    done
  fi
  if [ $stale = yes ]; then
    arm-none-eabi-gcc "${flags[@]}" -DWORKLOAD="$workload" -o "$elf" "$wrapper"
  fi
}

# "Total Cycles: N" and "Translated: N of TOTAL instructions (P%) ..." of
# the run whose messages are in $1: "TOTAL CYCLES P".
counts() { # err
  local insns cycles share
  insns=$(sed -n 's/^Translated: [0-9]* of \([0-9]*\) instructions.*/\1/p' "$1")
  share=$(sed -n 's/^Translated: [0-9]* of [0-9]* instructions (\([0-9.]*\)%).*/\1/p' "$1")
  cycles=$(sed -n 's/^Total Cycles: \([0-9]*\).*/\1/p' "$1")
  echo "${insns:-0} ${cycles:-0} ${share:--}"
}
# What the run said on standard error besides those two lines.
other_messages() { # err
  grep -v -e '^Total Cycles: [0-9]*$' -e '^Translated: [0-9]* of [0-9]* instructions' "$1" || true
}

echo "host: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), repeat $repeat"
echo "ostrix: $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown), $ostrix"
echo "timer: 20000 cycles, IRQ"
echo

status=0
printf '%-16s %5s %10s %10s | %7s %7s %7s %7s %7s | %7s %7s %6s | %6s %6s  %s\n' \
  program work insns cycles plain_s interp_s val_s ratio v/interp plainMiB valMiB m_ratio host% vhost% ""
notes=()
for entry in "${selected[@]}"; do
  IFS='|' read -r name cpu edits workload <<<"$entry"
  wrapper=$root/tests/programs/$name.c
  # The workload in the folder's name: a build of another stays apart.
  dir=$progdir/$name.w$workload
  mkdir -p "$dir"
  elf=$dir/prog.elf
  build_elf "$wrapper" "$elf" "$workload"
  if [ "$edits" = - ]; then
    edits=$vfp_edits
  else
    edits=$root/tests/programs/$edits
  fi
  if ! "$kit" "$elf" "$dir/prog" "$edits" >"$work/kit.log" 2>&1; then
    echo "$name: st_mkdla failed: $(head -1 "$work/kit.log")"
    status=1
    continue
  fi
  # shellcheck disable=SC2086
  p=$(best_of "$work/p" "$ostrix" -semihost $cpu -Xshow_total_cycles -Xfly_show_stats \
    -C "timer 20000 irq" "$elf")
  # shellcheck disable=SC2086
  v=$(best_of "$work/v" "$ostrix" -semihost $cpu -Xdremixval -Xshow_total_cycles -Xfly_show_stats \
    -C "timer 20000 irq" "$elf")
  # shellcheck disable=SC2086
  n=$(best_of "$work/n" "$ostrix" -QVXZArmTranslation -semihost $cpu -Xshow_total_cycles \
    -Xfly_show_stats -C "timer 20000 irq" "$elf")
  read -r _ p_s p_kib p_rc <<<"$p"
  read -r _ n_s _ n_rc <<<"$n"
  read -r _ v_s v_kib v_rc <<<"$v"
  read -r insns cycles p_share <<<"$(counts "$work/p.err")"
  read -r v_insns v_cycles v_share <<<"$(counts "$work/v.err")"
  read -r n_insns n_cycles _ <<<"$(counts "$work/n.err")"
  note=""
  if [ "$p_rc" != 0 ] || [ "$v_rc" != 0 ] || [ "$n_rc" != 0 ]; then
    note="FAILED (status $p_rc plain, $v_rc validated, $n_rc interpreted)"
  elif ! cmp -s "$work/p.out" "$work/v.out" || ! cmp -s "$work/p.out" "$work/n.out"; then
    note="DIFFERENT OUTPUT"
  elif [ -n "$(other_messages "$work/p.err")" ] || [ -n "$(other_messages "$work/v.err")" ] ||
      [ -n "$(other_messages "$work/n.err")" ]; then
    note="MESSAGES ON STDERR"
  elif [ "$insns $cycles" != "$v_insns $v_cycles" ] || [ "$insns $cycles" != "$n_insns $n_cycles" ]; then
    note="DIFFERENT COUNTS (validated $v_insns/$v_cycles, interpreted $n_insns/$n_cycles)"
  elif [ ! -s "$work/p.out" ]; then
    note="NO OUTPUT"
  fi
  if [ -n "$note" ]; then
    status=1
    notes+=("$name: $note" "  output: $(head -c 200 "$work/v.out" | head -1)"
            "  validated stderr: $(other_messages "$work/v.err" | head -3 | cut -c1-200 | tr '\n' '|')")
  fi
  awk -v n="$name" -v w="$workload" -v i="$insns" -v c="$cycles" -v ps="$p_s" -v ns="$n_s" \
      -v vs="$v_s" -v pk="$p_kib" -v vk="$v_kib" -v ph="$p_share" -v vh="$v_share" -v note="$note" 'BEGIN {
    printf "%-16s %5d %10.0f %10.0f | %7.3f %7.3f %7.3f %7.2f %7.2f | %7.1f %7.1f %6.2f | %6s %6s  %s\n",
      n, w, i, c, ps, ns, vs, (ps > 0 ? vs / ps : 0), (ns > 0 ? vs / ns : 0), pk / 1024, vk / 1024,
      (pk > 0 ? vk / pk : 0), ph, vh, note
  }'
done
if [ ${#notes[@]} -gt 0 ]; then
  echo
  printf '%s\n' "${notes[@]}"
fi
exit $status
