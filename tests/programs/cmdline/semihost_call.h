/* The semihosting call of the programs that ask for their command line
 * themselves: op in r0, the parameter block in r1, the result in r0, in
 * ARM or Thumb code alike. */
#ifndef CMDLINE_SEMIHOST_CALL_H
#define CMDLINE_SEMIHOST_CALL_H

static int semihost(int op, void *block)
{
    register int r0 __asm__("r0") = op;
    register void *r1 __asm__("r1") = block;
#if defined(__thumb__)
    __asm__ volatile("svc 0xab" : "+r"(r0) : "r"(r1) : "memory");
#else
    __asm__ volatile("svc 0x123456" : "+r"(r0) : "r"(r1) : "memory");
#endif
    return r0;
}

#endif
