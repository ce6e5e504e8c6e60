/* The C start-up of the ROM images (built as C++ in the C++ programs): it
 * copies .data from its load address in flash to RAM and clears .bss, as
 * a board's start-up must, then opens the semihosting handles, runs the
 * constructors and calls main; main's status is the program's. */
#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

extern char __data_load[], __data_start[], __data_end[];
extern char __bss_start__[], __bss_end__[];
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

void rom_cstart(void)
{
    /* By words, as start-ups do: every copied byte comes through a load
     * from flash. */
    const unsigned *from = (const unsigned *)__data_load;
    for (unsigned *to = (unsigned *)__data_start; to < (unsigned *)__data_end; ++to, ++from)
        *to = *from;
    memset(__bss_start__, 0, (size_t)(__bss_end__ - __bss_start__));
    initialise_monitor_handles();
    __libc_init_array();
    exit(main());
}

#ifdef __cplusplus
}
#endif
