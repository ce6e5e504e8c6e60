/* arm-flags: -O2 -g -mthumb -mcpu=cortex-m3 --specs=rdimon.specs -nostartfiles -T @SRCDIR@/rom_vectors_m3.ld */
/* A Cortex-M3 image as firmware lays it out (rom_vectors_m3.ld): the
 * vector table at address 0 holds the initial stack pointer, the top of
 * RAM, and the address of the reset handler, the image's entry, which
 * copies .data, clears .bss, opens the semihosting handles and calls
 * main. main prints one line from its initialised data and exits with 5. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern char _estack[], __data_load[], __data_start[], __data_end[];
extern char __bss_start__[], __bss_end__[];
void initialise_monitor_handles(void);
void __libc_init_array(void);
void Reset_Handler(void);

void _init(void) {}
void _fini(void) {}

static void Default_Handler(void)
{
    for (;;)
        ;
}

__attribute__((section(".isr_vector"), used)) void (*const vectors[16])(void) = {
    (void (*)(void))_estack, Reset_Handler,   Default_Handler, Default_Handler,
    Default_Handler,         Default_Handler, Default_Handler, 0,
    0,                       0,               0,               Default_Handler,
    Default_Handler,         0,               Default_Handler, Default_Handler,
};

static const char *reset_word = "reset handler";

int main(void)
{
    printf("from the %s\n", reset_word);
    return 5;
}

void Reset_Handler(void)
{
    memcpy(__data_start, __data_load, (size_t)(__data_end - __data_start));
    memset(__bss_start__, 0, (size_t)(__bss_end__ - __bss_start__));
    initialise_monitor_handles();
    __libc_init_array();
    exit(main());
}
