#!/bin/sh
# Runs ostrix -Xdremixval on the stack-usage test program with symbol-file
# variants: no symbol files, no call information, a dropped call.
# Usage: dremixval_run.sh OSTRIX MAKE_SYMFILES PROGRAMS_DIR
set -u
ostrix=$1 make_symfiles=$2 programs=$3
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
cp "$programs/su_calls_arm.elf" prog.elf && cp "$programs/su_calls_arm.ci" prog.ci || exit 1
fail=0
check() {  # name, expected status, expected text (grep -F), extra text count
    name=$1 status=$2 text=$3 count=${4:-1}
    timeout 60 "$ostrix" -Xdremixval prog.elf >out 2>err
    got=$?
    if [ "$got" -ne "$status" ]; then
        echo "$name: status $got, expected $status"; cat err; fail=1
    fi
    n=$(grep -cF "$text" err)
    if [ "$n" -ne "$count" ]; then
        echo "$name: \"$text\" $n times, expected $count"; cat err; fail=1
    fi
}
check "no symbol files" 1 'dremixval: error: unable to open "prog.dnm"dremixval: error: reading symbol table for prog.elf failed, exiting...'
"$make_symfiles" --no-call-info prog.elf prog.ci || exit 1
check "no call information" 1 "dremixval: error: dremixval only supported with Actual Call info"
check "no call information warning" 1 "no Actual Call information found."
"$make_symfiles" --max-instances fact=3 --drop-call main:mid prog.elf prog.ci || exit 1
check "dropped call" 0 "dremixval: error: debug info missing arc from caller main (0x" 1
[ "$fail" -eq 0 ] && echo "dremixval runs passed"
exit "$fail"
