#!/bin/bash
# Builds the fuzz targets with clang and libFuzzer in build-fuzz (beside the
# source tree, or $OSTRIX_FUZZ_BUILD) and runs each for SECONDS, one after
# the other (or JOBS at a time, default 1), with a 2 GB memory limit and a
# 10 s limit per input. Prints, per target, the executions run and whether
# anything crashed, leaked, ran out of memory or hung; the inputs that did
# are left in build-fuzz/findings/<target>/ and the lines printed are kept
# in build-fuzz/logs/summary.txt. Exit status 1 when any did.
#
#   tests/fuzz/run.sh SECONDS [TARGET...]      (default: every target)
#
# RUNS=N ends a target after N executions if that comes first. KEEP_GOING=1
# runs each target in libFuzzer's fork mode, going on past crashes, leaks,
# time-outs and memory exhaustion (for a target with a known fault not yet
# fixed); the count of each is printed. The targets
# write their inputs as files: the scratch folder is in memory (/dev/shm,
# or $OSTRIX_FUZZ_TMP), which makes them tens of times faster than on disk.
set -u
if [ $# -lt 1 ]; then
    echo "usage: $0 SECONDS [TARGET...]" >&2
    exit 2
fi
seconds=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=${OSTRIX_FUZZ_BUILD:-$source_dir/build-fuzz}
jobs=${JOBS:-1}
runs=${RUNS:--1}
if [ -n "${OSTRIX_FUZZ_TMP:-}" ]; then
    export TMPDIR=$OSTRIX_FUZZ_TMP
elif [ -d /dev/shm ] && [ -w /dev/shm ]; then
    export TMPDIR=/dev/shm
fi
targets="$*"
if [ -z "$targets" ]; then
    targets=$(sed -n 's/^ostrix_fuzz_target(\([a-z_0-9]*\).*/\1/p' "$here/CMakeLists.txt")
fi

if [ ! -f "$build/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S "$source_dir" -B "$build" -G Ninja -DOSTRIX_FUZZ=ON \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
fi
names=""
for t in $targets; do names="$names fuzz_$t"; done
ninja -C "$build" -j"${BUILD_JOBS:-3}" $names >/dev/null || { echo "build failed" >&2; exit 1; }

run_one() {
    t=$1
    exe="$build/tests/fuzz/fuzz_$t"
    corpus="$build/corpus/$t"
    findings="$build/findings/$t"
    log="$build/logs/$t.log"
    mkdir -p "$corpus" "$findings" "$build/logs" "$build/exits/$t"
    export OSTRIX_FUZZ_EXITS="$build/exits/$t"
    "$exe" -write_seeds="$corpus" >/dev/null || return 1
    # The saved crash inputs join the corpus (they are read, never written).
    saved=""
    [ -d "$here/crashes/$t" ] && saved="$here/crashes/$t"
    fork=""
    [ "${KEEP_GOING:-0}" = 1 ] &&
        fork="-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1"
    started=$(date +%s)
    "$exe" "$corpus" $saved -max_total_time="$seconds" -runs="$runs" -rss_limit_mb=2048 \
        -timeout=10 -artifact_prefix="$findings/" -close_fd_mask=1 -print_final_stats=1 \
        $fork >"$log" 2>&1
    status=$?
    secs=$(($(date +%s) - started))
    executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    what="none crashed, leaked, ran out of memory or hung"
    if [ $status -ne 0 ]; then
        what="FAULT: $(grep -m1 -E 'ERROR: |runtime error|deadly signal|out-of-memory|timeout after' "$log" | cut -c1-160)"
    fi
    if [ -n "$fork" ]; then
        # Fork mode: "#N: cov: ... oom/timeout/crash: a/b/c ..." lines.
        last=$(grep -E '^#[0-9]+: cov' "$log" | tail -1)
        executed=$(echo "$last" | sed -n 's/^#\([0-9]*\):.*/\1/p')
        faults=$(echo "$last" | sed -n 's|.*oom/timeout/crash: \([0-9/]*\).*|\1|p')
        what="ooms/time-outs/crashes: ${faults:-?}"
        [ -n "$(ls -A "$findings" 2>/dev/null)" ] && what="$what (inputs in $findings)"
    fi
    exits=$(sed -n 's/^fatal reports: //p' "$log" | tail -1)
    [ -n "$exits" ] && what="$what; fatal reports (caught): $exits"
    printf '%-12s %10s executions in %5ss  %s\n' "$t" "${executed:-?}" "$secs" "$what" |
        tee -a "$build/logs/summary.txt"
    return $status
}

failed=0
running=0
for t in $targets; do
    run_one "$t" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait -n 2>/dev/null || true
        running=$((running - 1))
    fi
done
wait
for t in $targets; do
    [ -n "$(ls -A "$build/findings/$t" 2>/dev/null)" ] && failed=1
done
exit $failed
