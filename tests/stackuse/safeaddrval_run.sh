#!/bin/sh
# Runs ostrix -Xsafeaddrval on the stack-usage program with a .qvxsafeaddr
# table. The simulator hands the validator no instruction-semantics service,
# so safe-address validation stays off: the program runs to its own status.
# The program's debug information is still loaded, so symbol files must be
# there.
# Usage: safeaddrval_run.sh OSTRIX PROGRAMS_DIR
set -u
ostrix=$1 programs=$2
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fail=0
check() {  # name, expected status, expected text on standard error ("" none)
    name=$1 status=$2 text=$3
    timeout 60 "$ostrix" -Xsafeaddrval prog.elf >out 2>err
    got=$?
    if [ "$got" -ne "$status" ]; then
        echo "$name: status $got, expected $status"; cat err; fail=1
    fi
    if [ -z "$text" ]; then
        if [ -s err ]; then echo "$name: unexpected output"; cat err; fail=1; fi
    elif ! grep -qF "$text" err; then
        echo "$name: \"$text\" missing"; cat err; fail=1
    fi
}
cp "$programs/su_safeaddr_arm.elf" prog.elf || exit 1
check "no symbol files" 1 'dremixval: error: unable to open "prog.dnm"'
cp "$programs/su_safeaddr_arm.dnm" prog.dnm && cp "$programs/su_safeaddr_arm.dla" prog.dla || exit 1
check "with symbol files" 0 ""
[ "$fail" -eq 0 ] && echo "safeaddrval runs passed"
exit "$fail"
