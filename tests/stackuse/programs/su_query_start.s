@ Start-up of the system-call query program: su_start.s with its
@ system-call entry global, so that C code calls it as
@ syscall_entry(code, argument); the result comes back in r0.

    .include "su_start.s"
    .global syscall_entry
