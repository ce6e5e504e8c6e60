/* A start-up of the program's own, as firmware has, for programs linked
 * with stack_after_bss.ld: _start sets the stack pointer to the top of the
 * .stack section right after .bss and calls main through no library
 * start-up, having cleared .bss and opened the semihosting handles; main's
 * status is the program's. */
#include <stdlib.h>
#include <string.h>

extern char __bss_start__[], __bss_end__[];
extern void initialise_monitor_handles(void);
int main(void);
void cstart(void);

__attribute__((naked, noreturn)) void _start(void)
{
    __asm__ volatile("ldr r0, =__stack_top\n"
                     "mov sp, r0\n"
                     "bl cstart\n"
                     "b .\n");
}

/* newlib's exit runs the program's finalisers through _fini, which the
 * toolchain's start files would give. */
void _init(void) {}
void _fini(void) {}

void cstart(void)
{
    memset(__bss_start__, 0, (size_t)(__bss_end__ - __bss_start__));
    initialise_monitor_handles();
    exit(main());
}
