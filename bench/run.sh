#!/usr/bin/env bash
# Standalone run speed of ostrix against qemu-arm on the same binaries (for
# a Cortex-M build, the Cortex-A build of the same source).
#
#   bench/run.sh [--build DIR] [--repeat N] [PROGRAM...]
#
# Builds ostrix (Release) in DIR (default build-bench), builds every program
# of bench/programs/ with -O2 in six modes: ARMv5TE (run as -cpu=arm9e),
# ARMv7-A in ARM state (-cpu=cortexa9) and Thumb-2 (-cpu=cortexa8), each
# integer only (soft float) and with the VFP (hard float, ostrix -vfp); and
# in two for the microcontroller profile: Cortex-M3 (-cpu=cortexm3) and
# Cortex-M4F with hard float (-cpu=cortexm4f -vfp). Runs each on ostrix and
# on qemu-arm (a Cortex-M build: the Thumb-2 build of the same kind, which
# qemu-arm runs; for the Cortex-M4F one whose VFP has single precision
# only) and prints, per program and mode: the simulated instructions, the
# user CPU seconds, million instructions per CPU second and peak resident
# memory of both, the ratio of ostrix CPU time (and memory) to qemu-arm's,
# and the share of the instructions that ostrix ran as translated host
# code; for a Cortex-M build also the ratio of its CPU time to that of the
# Thumb-2 build of the same kind on ostrix -cpu=cortexa9, measured in the
# same run. First it times the start-up of the bundled example
# (tests/programs/hello.c). Last, for the Cortex-A9 build in ARM state and
# the Cortex-M3 build, each program with an entry that masks the IRQ
# (masked_start.S) runs without a timer and with an IRQ timer of 1000, 5000
# and 20000 cycles, pending behind the mask for the whole run, and it prints
# both CPU times and their ratio (the timer's run must give the same output,
# status, instructions and cycles, or it is flagged). With --repeat each run
# is repeated N times and the one of least CPU time is kept (a try that
# failed is reported instead). A program whose output or exit status
# differs between the two, or that fails on both, is flagged and makes the
# exit status 1. No figure is checked against a target: this is a
# measurement, not a test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/common.sh"
bench_options build-bench "$@"

"$root/scripts/deps.sh"
config=()
[ -f "$build/CMakeCache.txt" ] || config=(-DOSTRIX_TESTS=OFF)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${config[@]}" >/dev/null
cmake --build "$build" --target ostrix ostrix_measure >/dev/null
ostrix=$build/src/ostrix
measure=$build/bench/ostrix_measure

progdir=$build/bench/programs
mkdir -p "$progdir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The modes: instruction set and architecture, then kind.
modes="v5te/int v5te/vfp v7a/int v7a/vfp t2/int t2/vfp m3/int m4f/vfp"

# Compiler flags and ostrix options per mode.
cflags() { # mode
  case "$1" in
    v5te/int) echo "-marm -march=armv5te -mfloat-abi=soft" ;;
    v5te/vfp) echo "-marm -march=armv5te+fp -mfloat-abi=hard" ;;
    v7a/int) echo "-marm -march=armv7-a -mfloat-abi=soft" ;;
    v7a/vfp) echo "-marm -march=armv7-a+fp -mfloat-abi=hard" ;;
    t2/int) echo "-mthumb -march=armv7-a -mfloat-abi=soft" ;;
    t2/vfp) echo "-mthumb -march=armv7-a+fp -mfloat-abi=hard" ;;
    m3/int) echo "-mthumb -mcpu=cortex-m3 -mfloat-abi=soft" ;;
    # Without fused multiply-adds, which the Cortex-A build's VFPv3 lacks:
    # the same results.
    m4f/vfp) echo "-mthumb -mcpu=cortex-m4 -mfpu=fpv4-sp-d16 -mfloat-abi=hard -ffp-contract=off" ;;
    # Single precision only in the VFP, doubles in software, as on the
    # Cortex-M4F: the Cortex-A build of its kind.
    t2/sp) echo "-mthumb -march=armv7-a -mfpu=vfpv3xd -mfloat-abi=hard" ;;
  esac
}
# The Cortex-A build of a Cortex-M mode's kind (qemu-arm runs no Cortex-M
# build; ostrix runs both); any other mode's is its own.
cortex_a_mode() { # mode
  case "$1" in
    m3/*) echo t2/int ;;
    m4f/*) echo t2/sp ;;
    *) echo "$1" ;;
  esac
}
simflags() { # mode
  case "$1" in
    v5te/*) echo -n "-cpu=arm9e" ;;
    v7a/*) echo -n "-cpu=cortexa9" ;;
    t2/*) echo -n "-cpu=cortexa8" ;;
    m3/*) echo -n "-cpu=cortexm3" ;;
    m4f/*) echo -n "-cpu=cortexm4f" ;;
  esac
  [ "${1#*/}" = vfp ] && echo -n " -vfp"
  echo
}

# Builds $1 (a source) into $2 with the flags after them, unless the ELF
# file is newer than the source and this script.
build_elf() { # src elf flags...
  local src=$1 elf=$2; shift 2
  if [ ! -f "$elf" ] || [ "$src" -nt "$elf" ] || [ "$0" -nt "$elf" ]; then
    arm-none-eabi-gcc "$@" --specs=rdimon.specs -o "$elf" "$src" -lm
  fi
}

programs=()
for src in "$root"/bench/programs/*.c; do
  name=$(basename "$src" .c)
  if [ ${#only[@]} -gt 0 ] && [[ ! " ${only[*]} " == *" $name "* ]]; then
    continue
  fi
  programs+=("$name")
done
if [ ${#programs[@]} -eq 0 ]; then
  echo "bench/run.sh: no such program: ${only[*]}" >&2
  exit 2
fi

echo "host: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), repeat $repeat"
echo "ostrix: $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown), $ostrix"
echo "qemu: $(qemu-arm --version | head -1)"

# Start-up: the bundled example as the README runs it, the fastest of at
# least five runs (it takes a few milliseconds).
status=0
hello=$progdir/hello.elf
build_elf "$root/tests/programs/hello.c" "$hello" -O1 -g -marm -mcpu=arm7tdmi
saved=$repeat
[ "$repeat" -lt 5 ] && repeat=5
o=$(best_of "$work/o" "$ostrix" -semihost -cpu=arm7tm "$hello")
q=$(best_of "$work/q" qemu-arm "$hello")
repeat=$saved
read -r o_w o_s o_kib o_rc <<<"$o"
read -r q_w q_s q_kib q_rc <<<"$q"
note=""
if [ "$o_rc" != "$q_rc" ] || ! cmp -s "$work/o.out" "$work/q.out"; then
  note="  DIFFERENT RESULT (status $o_rc vs $q_rc)"
  status=1
fi
echo "start-up, bundled example: ostrix ${o_w} s wall ${o_s} s user $((o_kib / 1024)) MiB," \
  "qemu-arm ${q_w} s wall ${q_s} s user $((q_kib / 1024)) MiB$note"
echo

# "Translated: N of TOTAL instructions (P%) ran as host code" of the run
# whose messages are in $1: "TOTAL P", or nothing.
host_share() { # err
  sed -n 's/^Translated: \([0-9]*\) of \([0-9]*\) instructions (\([0-9.]*\)%).*/\2 \3/p' "$1"
}

printf '%-9s %-8s %12s | %8s %8s %8s | %8s %8s %8s | %7s %7s | %6s %8s  %s\n' \
  program mode insns ostrix_s MIPS rss_MiB qemu_s MIPS rss_MiB t_ratio m_ratio host% a9_ratio ""
elf_of() { # name mode
  echo "$progdir/$1.${2%/*}.${2#*/}.elf"
}
for name in "${programs[@]}"; do
  for mode in $modes; do
    src=$root/bench/programs/$name.c
    elf=$(elf_of "$name" "$mode")
    # shellcheck disable=SC2046
    build_elf "$src" "$elf" -O2 $(cflags "$mode")
    a_mode=$(cortex_a_mode "$mode")
    a_elf=$(elf_of "$name" "$a_mode")
    # shellcheck disable=SC2046
    build_elf "$src" "$a_elf" -O2 $(cflags "$a_mode")
    # shellcheck disable=SC2046
    o=$(best_of "$work/o" "$ostrix" -semihost $(simflags "$mode") -Xshow_total_cycles \
      -Xfly_show_stats "$elf")
    q=$(best_of "$work/q" qemu-arm "$a_elf")
    read -r _ o_s o_kib o_rc <<<"$o"
    read -r _ q_s q_kib q_rc <<<"$q"
    stats=$(host_share "$work/o.err")
    insns=${stats% *}
    share=${stats#* }
    # qemu-arm's rate counts the instructions of the build it ran.
    q_insns=$insns
    a9_ratio=-
    if [ "$a_mode" != "$mode" ]; then
      # The same source's Thumb-2 build of the same kind on a Cortex-A9,
      # in this run.
      a_flags=(-cpu=cortexa9)
      [ "${a_mode#*/}" != int ] && a_flags+=(-vfp)
      a=$(best_of "$work/a" "$ostrix" -semihost "${a_flags[@]}" -Xfly_show_stats "$a_elf")
      read -r _ a_s _ _ <<<"$a"
      a_stats=$(host_share "$work/a.err")
      q_insns=${a_stats% *}
      a9_ratio=$(awk -v m="$o_s" -v a="$a_s" 'BEGIN { printf "%.2f", (a > 0 ? m / a : 0) }')
    fi
    note=""
    if [ -z "$stats" ]; then
      insns=0
      q_insns=0
      share=-
      note="no instruction count"
    fi
    if [ "$o_rc" != "$q_rc" ] || ! cmp -s "$work/o.out" "$work/q.out"; then
      note="DIFFERENT RESULT (status $o_rc vs $q_rc)"
      status=1
    elif [ "$q_rc" != 0 ]; then
      # The programs check their own results: a failure on both is the
      # program's (or the compiler's), still no figure to trust.
      note="FAILED ON BOTH (status $q_rc)"
      status=1
    fi
    awk -v n="$name" -v m="$mode" -v i="$insns" -v qi="${q_insns:-0}" -v os="$o_s" \
        -v ok="$o_kib" -v qs="$q_s" -v qk="$q_kib" -v h="$share" -v a9="$a9_ratio" \
        -v note="$note" 'BEGIN {
      printf "%-9s %-8s %12.0f | %8.3f %8.1f %8.1f | %8.3f %8.1f %8.1f | %7.2f %7.2f | %6s %8s  %s\n",
        n, m, i, os, (os > 0 ? i / os / 1e6 : 0), ok / 1024,
        qs, (qs > 0 ? qi / qs / 1e6 : 0), qk / 1024,
        (qs > 0 ? os / qs : 0), (qk > 0 ? ok / qk : 0), h, a9, note
    }'
  done
done

# A timer pending behind a mask costs nothing per instruction: the same
# run with and without it, on the Cortex-A9 in ARM state and the Cortex-M3.
masked_periods="1000 5000 20000"
echo
printf '%-9s %-8s %7s | %8s %8s %7s  %s\n' program mode period plain_s timer_s ratio ""
# "instructions cycles" of the run whose messages are in $1.
counts() { # err
  local insns cycles
  insns=$(host_share "$1")
  cycles=$(sed -n 's/^Total Cycles: \([0-9]*\).*/\1/p' "$1")
  echo "${insns% *} $cycles"
}
for name in "${programs[@]}"; do
  for mode in v7a/int m3/int; do
    src=$root/bench/programs/$name.c
    elf=$progdir/$name.${mode%/*}.${mode#*/}.masked.elf
    # shellcheck disable=SC2046
    build_elf "$src" "$elf" -O2 $(cflags "$mode") -Wl,-e,bench_masked_start \
      "$root/bench/masked_start.S"
    case "$mode" in v7a/*) cpu=cortexa9 ;; *) cpu=cortexm3 ;; esac
    p=$(best_of "$work/p" "$ostrix" -semihost -cpu=$cpu -Xshow_total_cycles -Xfly_show_stats "$elf")
    read -r _ p_s _ p_rc <<<"$p"
    p_counts=$(counts "$work/p.err")
    for period in $masked_periods; do
      t=$(best_of "$work/t" "$ostrix" -semihost -cpu=$cpu -C "timer $period irq" \
        -Xshow_total_cycles -Xfly_show_stats "$elf")
      read -r _ t_s _ t_rc <<<"$t"
      note=""
      if [ "$t_rc" != "$p_rc" ] || [ "$p_rc" != 0 ] || ! cmp -s "$work/p.out" "$work/t.out" ||
          [ "$(counts "$work/t.err")" != "$p_counts" ]; then
        note="DIFFERENT RUN (status $t_rc vs $p_rc)"
        status=1
      fi
      awk -v n="$name" -v m="$mode" -v per="$period" -v ps="$p_s" -v ts="$t_s" -v note="$note" \
        'BEGIN { printf "%-9s %-8s %7d | %8.3f %8.3f %7.2f  %s\n", n, m, per, ps, ts,
                 (ps > 0 ? ts / ps : 0), note }'
    done
  done
done
exit $status
