#!/bin/sh
# Runs ostrix with run-time stack validation on the stack-usage test
# programs, with symbol-file variants made by make_symfiles: missing symbol
# files and call information, clean runs (ARM and Thumb-2), a dropped call,
# a frame too small, recursion bounds, twenty dropped calls, the query
# system call, the call-stack dump, the event log and prologue validation.
# A run that reported an error ends with status 1, although its program
# exits with 0.
# Usage: dremixval_run.sh OSTRIX MAKE_SYMFILES PROGRAMS_DIR
set -u
ostrix=$1 make_symfiles=$2 programs=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fail=0
name=

# run NAME STATUS ARGS...: ostrix ARGS with a time-out; the status must be
# STATUS; standard error is kept in "err".
run() {
    name=$1 status=$2
    shift 2
    timeout 60 "$ostrix" -cpu=cortexa8 "$@" >out 2>err
    got=$?
    if [ "$got" -ne "$status" ]; then
        echo "$name: status $got, expected $status"; cat err; fail=1
    fi
}
# expect TEXT [COUNT]: the last run's standard error holds TEXT (grep -F)
# COUNT times (default 1).
expect() {
    n=$(grep -cF -- "$1" err)
    if [ "$n" -ne "${2:-1}" ]; then
        echo "$name: \"$1\" $n times, expected ${2:-1}"; cat err; fail=1
    fi
}
# some TEXT: the last run's standard error holds TEXT at least once.
some() {
    if ! grep -qF -- "$1" err; then
        echo "$name: no \"$1\""; cat err; fail=1
    fi
}
# quiet: the last run printed nothing on standard error.
quiet() {
    if [ -s err ]; then
        echo "$name: unexpected output"; cat err; fail=1
    fi
}
# program BASE MAKE_SYMFILES_OPTIONS...: copies a built program to prog.elf
# and makes its symbol files with the options given.
program() {
    base=$1
    shift
    rm -f prog.*
    cp "$programs/$base.elf" prog.elf || exit 1
    ci=
    if [ -f "$programs/$base.ci" ]; then
        cp "$programs/$base.ci" prog.ci || exit 1
        ci=prog.ci
    fi
    "$make_symfiles" "$@" prog.elf $ci || exit 1
}

program su_calls_arm --max-instances fact=3
rm -f prog.dnm prog.dla
run "no symbol files" 1 -Xdremixval prog.elf
expect 'dremixval: error: unable to open "prog.dnm"'
expect "dremixval: error: reading symbol table for prog.elf failed, exiting..."

program su_calls_arm --no-call-info
run "no call information" 1 -Xdremixval prog.elf
expect "dremixval: error: dremixval only supported with Actual Call info"
expect "no Actual Call information found."

for isa in arm thumb; do
    program su_calls_$isa --max-instances fact=3
    run "clean run ($isa)" 0 -Xdremixval prog.elf
    quiet
done

program su_calls_arm --max-instances fact=3 --drop-call main:mid
run "dropped call" 1 -Xdremixval prog.elf
expect "dremixval: error: debug info missing arc from caller main (0x"
expect "dremixval: error: " 1

program su_calls_arm --max-instances fact=3 --frame leaf=8
run "small frame" 1 -Xdremixval prog.elf
expect "dremixval: error: stack grew beyond maxStack value 8 for leaf at 0x"

program su_calls_arm
run "unannotated recursion" 1 -Xdremixval prog.elf
expect "dremixval: error: found 2 instances of unannotated recursive function fact"
expect "dremixval: error: " 1

program su_calls_arm --max-instances fact=2
run "instance bound" 1 -Xdremixval prog.elf
expect "dremixval: error: found 3 instances of recursive recursive function fact, expected 2 max"
expect "dremixval: error: " 1

drops=
for i in 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19; do
    drops="$drops --drop-call main:f$i"
done
# shellcheck disable=SC2086
program su_many_arm $drops
run "twenty dropped calls" 1 -Xdremixval prog.elf
expect "dremixval: error: debug info missing arc from caller main (0x" 20
expect "exiting after 20 dremixval errors"

# The query program exits with 10 plus the answer of system call 31.
program su_query_arm
run "query with validation" 11 -Xdremixval prog.elf
quiet
run "query without validation" 9 prog.elf

program su_calls_arm --max-instances fact=3
run "call-stack dump" 0 -Xdremixval_debug prog.elf
some "|  after call, prevPC: 0x"
some "|  after ret, prevPC: 0x"
some "_start (era: 0x"
some ". . . leaf"
some ". . . fact (2 instances)"
run "event log" 0 -Xdremixval -sysval log prog.elf
quiet
if [ ! -f log ] || [ -s log ]; then
    echo "event log: no empty log"; fail=1
fi
run "unopenable event log" 1 -Xdremixval -sysval /nonexistent/d/log prog.elf
expect "Failed to open /nonexistent/d/log for -sysval"

program su_pepatch_arm
run "prologue validation" 0 -Xprologueval -sysval log prog.elf
expect "PrologueVal: 0x"
expect ": exit from depth 0"
name="prologue event log"
for value in 1111 3333 4444 2222 5555; do
    if ! grep -Eq "^\[0x0,0x0\] FEE : 0x[0-9a-f]{16}, 0x000000000000$value\$" log; then
        echo "$name: no FEE line with value 0x$value"; cat log; fail=1
    fi
done
if [ "$(grep -c FEE log)" -ne 5 ]; then
    echo "$name: not 5 FEE lines"; cat log; fail=1
fi

program su_calls_arm --max-instances fact=3
if ! timeout 150 python3 "$here/dremixval_reload.py" "$ostrix" prog.elf; then
    echo "program loaded twice under a debugger: failed"; fail=1
fi

[ "$fail" -eq 0 ] && echo "dremixval runs passed"
exit "$fail"
