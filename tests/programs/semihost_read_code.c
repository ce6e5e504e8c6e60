/* arm-flags: -O1 -g -marm -mcpu=arm7tdmi --specs=rdimon.specs */
/* Reads a host file by semihosting, first 8 bytes into the program's own
   code, which the memory refuses, then 16 bytes into a buffer: the first
   read answers -1 and the bytes it could not take are still the file's
   next ones. Prints both answers and what the second read got.

       prog.elf FILE */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

static int semihost(int op, void *block)
{
    register int r0 __asm__("r0") = op;
    register void *r1 __asm__("r1") = block;
    __asm__ volatile("svc 0x123456" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

__attribute__((noinline)) int victim(int x)
{
    return x * 3 + 1;
}

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    uint32_t open_block[3] = {(uint32_t)argv[1], 0, (uint32_t)strlen(argv[1])}; /* "r" */
    const int handle = semihost(0x01, open_block);                               /* SYS_OPEN */
    if (handle < 0)
        return 3;
    uint32_t into_code[3] = {(uint32_t)handle, (uint32_t)(uintptr_t)victim & ~3u, 8};
    const int first = semihost(0x06, into_code); /* SYS_READ */
    char buffer[17] = {0};
    uint32_t into_buffer[3] = {(uint32_t)handle, (uint32_t)buffer, 16};
    const int second = semihost(0x06, into_buffer);
    printf("into code %d, then %d left: %s\n", first, second, buffer);
    return victim(1) == 4 ? 0 : 4;
}
