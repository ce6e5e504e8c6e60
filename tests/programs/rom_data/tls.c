/* A ROM image with thread-local data (rom_data/rom.ld): the template of its
 * .tdata lies in flash with the constants, its .tbss takes no room there,
 * and the initial values of .data follow in flash at the address that
 * .tbss names too. main gives the program's one thread its block (the
 * template copied, the rest cleared), counts in thread-local and ordinary
 * data and prints a line from both; status 9 when each value was as
 * initialised, else 3. */
#include <stdio.h>
#include <string.h>

extern char __tdata_start[], __tdata_end[], __tbss_start[], __tbss_end[];

/* The thread's block as the ABI lays it out: the 8 bytes the thread
 * pointer points at, then the thread-local data. */
unsigned char tls_block[8 + 512] __attribute__((aligned(8)));

/* Called with every register but r0 kept, in any instruction set. */
__attribute__((naked)) void *__aeabi_read_tp(void)
{
    __asm volatile("ldr r0, =tls_block\n\tbx lr\n\t.ltorg");
}

__thread int tls_count = 40;
__thread unsigned char tls_scratch[200];
int counter = 41;
char greeting[] = "thread-local data beside flash";

int main(void)
{
    const size_t bss_at = (size_t)(__tbss_start - __tdata_start);
    const size_t bss_size = (size_t)(__tbss_end - __tbss_start);
    if (bss_at + bss_size > sizeof tls_block - 8)
        return 3;
    memcpy(tls_block + 8, __tdata_start, (size_t)(__tdata_end - __tdata_start));
    memset(tls_block + 8 + bss_at, 0, bss_size);
    tls_count += 2;
    counter += 1;
    unsigned sum = 0;
    for (unsigned i = 0; i < sizeof tls_scratch; ++i) {
        tls_scratch[i] += (unsigned char)i;
        sum += tls_scratch[i];
    }
    printf("%s: %d %d %u\n", greeting, counter, tls_count, sum);
    return counter == 42 && tls_count == 42 && sum == 19900 ? 9 : 3;
}
