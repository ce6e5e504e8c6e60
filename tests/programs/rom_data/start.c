/* The C start-up of the ROM images (built as C++ in the C++ programs): it
 * copies .data, and the code of .ramfunc where the layout has that section
 * (ramfunc.ld), from their load addresses in flash to RAM and clears .bss,
 * as a board's start-up must, then opens the semihosting handles, runs
 * the constructors and calls main; main's status is the program's. */
#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

extern char __data_load[], __data_start[], __data_end[];
extern char __bss_start__[], __bss_end__[];
/* Defined by the layouts with RAM code only; 0 in the others. */
extern char __ramfunc_load[] __attribute__((weak));
extern char __ramfunc_start[] __attribute__((weak));
extern char __ramfunc_end[] __attribute__((weak));
void initialise_monitor_handles(void);
void __libc_init_array(void);
int main(void);
void rom_cstart(void);

/* What the toolchain's start files would give: the hooks that
 * __libc_init_array and exit call, and the handle of this image that C++
 * destructors are registered under. */
void _init(void) {}
void _fini(void) {}
void *__dso_handle = 0;

/* By words, as start-ups do: every copied byte comes through a load from
 * flash. */
static void rom_copy(const char *load, char *start, char *end)
{
    const unsigned *from = (const unsigned *)load;
    for (unsigned *to = (unsigned *)start; to < (unsigned *)end; ++to, ++from)
        *to = *from;
}

void rom_cstart(void)
{
    rom_copy(__data_load, __data_start, __data_end);
    rom_copy(__ramfunc_load, __ramfunc_start, __ramfunc_end);
    memset(__bss_start__, 0, (size_t)(__bss_end__ - __bss_start__));
    initialise_monitor_handles();
    __libc_init_array();
    exit(main());
}

#ifdef __cplusplus
}
#endif
