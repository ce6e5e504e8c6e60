#!/usr/bin/env bash
# Standalone run speed of ostrix against qemu-arm on the same binaries.
#
#   bench/run.sh [--build DIR] [--repeat N] [PROGRAM...]
#
# Builds ostrix (Release) in DIR (default build-bench), builds the programs of
# bench/programs/ for ARM and for Thumb-2, runs each on ostrix and on qemu-arm
# and prints, per program and instruction set: the simulated instructions, the
# wall seconds, million instructions per second and peak resident memory of
# both, and the ratio of ostrix time (and memory) to qemu-arm's. With --repeat
# each run is repeated N times and the fastest is kept. A program whose output
# or exit status differs between the two is flagged and makes the exit status
# 1. No figure is checked against a target: this is a measurement, not a test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
repeat=1
only=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$(realpath -m "$2"); shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "bench/run.sh: unknown option $1" >&2; exit 2 ;;
    *) only+=("$1"); shift ;;
  esac
done
case "$repeat" in ''|*[!0-9]*|0) echo "bench/run.sh: --repeat needs a count of 1 or more" >&2; exit 2 ;; esac

# Programs that use the floating-point unit; the others are integer only.
fp_programs=" vfp "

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

# Compiler flags and ostrix options per instruction set and kind.
cflags() { # isa kind
  case "$1/$2" in
    arm/int) echo "-marm -march=armv5te -mfloat-abi=soft" ;;
    arm/fp) echo "-marm -march=armv5te+fp -mfloat-abi=hard" ;;
    thumb2/int) echo "-mthumb -march=armv7-a -mfloat-abi=soft" ;;
    thumb2/fp) echo "-mthumb -march=armv7-a+fp -mfloat-abi=hard" ;;
  esac
}
simflags() { # isa kind
  case "$1" in
    arm) echo -n "-cpu=arm9e" ;;
    thumb2) echo -n "-cpu=cortexa8" ;;
  esac
  [ "$2" = fp ] && echo -n " -vfp"
  echo
}

# Runs a command $repeat times; prints "seconds peak_kib status" of the
# fastest run and leaves that run's output in $1.out / $1.err.
best_of() {
  local base=$1; shift
  local best="" line
  for ((i = 0; i < repeat; i++)); do
    line=$("$measure" "$base.try.out" "$base.try.err" "$@")
    if [ -z "$best" ] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then
      best=$line
      mv "$base.try.out" "$base.out"
      mv "$base.try.err" "$base.err"
    fi
  done
  echo "$best"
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
echo
printf '%-8s %-6s %12s | %8s %8s %8s | %8s %8s %8s | %7s %7s  %s\n' \
  program isa insns ostrix_s MIPS rss_MiB qemu_s MIPS rss_MiB t_ratio m_ratio ""
status=0
for name in "${programs[@]}"; do
  kind=int
  [[ "$fp_programs" == *" $name "* ]] && kind=fp
  for isa in arm thumb2; do
    src=$root/bench/programs/$name.c
    elf=$progdir/$name.$isa.elf
    if [ ! -f "$elf" ] || [ "$src" -nt "$elf" ] || [ "$0" -nt "$elf" ]; then
      # shellcheck disable=SC2046
      arm-none-eabi-gcc -O2 $(cflags $isa $kind) --specs=rdimon.specs -o "$elf" "$src" -lm
    fi
    # shellcheck disable=SC2046
    o=$(best_of "$work/o" "$ostrix" -semihost $(simflags $isa $kind) -X8 -Xshow_total_cycles "$elf")
    q=$(best_of "$work/q" qemu-arm "$elf")
    read -r o_s o_kib o_rc <<<"$o"
    read -r q_s q_kib q_rc <<<"$q"
    insns=$(sed -n 's/.*info: \([0-9]*\) CPU, \([0-9]*\) FPU, \([0-9]*\) VPU instructions executed.*/\1 \2 \3/p' \
      "$work/o.err" | awk '{ print $1 + $2 + $3 }')
    note=""
    if [ -z "$insns" ]; then
      insns=0
      note="no instruction count"
    fi
    if [ "$o_rc" != "$q_rc" ] || ! cmp -s "$work/o.out" "$work/q.out"; then
      note="DIFFERENT RESULT (status $o_rc vs $q_rc)"
      status=1
    fi
    awk -v n="$name" -v isa="$isa" -v i="$insns" -v os="$o_s" -v ok="$o_kib" \
        -v qs="$q_s" -v qk="$q_kib" -v note="$note" 'BEGIN {
      printf "%-8s %-6s %12d | %8.3f %8.1f %8.1f | %8.3f %8.1f %8.1f | %7.2f %7.2f  %s\n",
        n, isa, i, os, (os > 0 ? i / os / 1e6 : 0), ok / 1024,
        qs, (qs > 0 ? i / qs / 1e6 : 0), qk / 1024,
        (qs > 0 ? os / qs : 0), (qk > 0 ? ok / qk : 0), note
    }'
  done
done
exit $status
