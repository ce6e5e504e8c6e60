/* Code that runs from RAM in a ROM image (rom_data/ramfunc.ld and its
 * variants): the functions of .ramfunc run in RAM, their load address lies
 * in flash, and the start-up copies them there as it copies .data. main
 * checks that they run at their RAM address, holding the bytes stored in
 * flash; calls a RAM function that calls back into flash (a long branch
 * each way) over a table of constants; and rewrites the first instruction
 * of another RAM function twice, calling it through a pointer in .data
 * often enough between the writes for its code to be translated: each call
 * must return what the instruction as last written gives. It prints one
 * line and exits with 9 when every answer was right, else with 1.
 *
 * Built with -DROM_STORES it then stores into the copies that flash holds
 * (of .ramfunc and of .data) and into code in flash, none of which a store
 * may write, prints their addresses and whether the words there kept their
 * values, and exits with 0 when they did, else with 2. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define RAMFUNC __attribute__((section(".ramfunc"), noipa))

extern char __ramfunc_load[], __ramfunc_start[], __ramfunc_end[];
extern char __data_load[];

const unsigned rom_primes[8] = {2, 3, 5, 7, 11, 13, 17, 19};

/* In flash; the RAM code calls it. */
__attribute__((noipa)) unsigned flash_mix(unsigned sum, unsigned value)
{
    return sum * 31 + value;
}

RAMFUNC unsigned ram_checksum(const unsigned *table, int n)
{
    unsigned sum = 0;
    for (int i = 0; i < n; ++i)
        sum = flash_mix(sum, table[i]);
    return sum;
}

/* Its first instruction sets the value it returns. */
RAMFUNC int ram_answer(void)
{
    return 3;
}

#if defined(__thumb__)
typedef uint16_t rom_insn;
#define MOVE_TO_R0(v) ((rom_insn)(0x2000u | (v))) /* movs r0, #v */
#else
typedef uint32_t rom_insn;
#define MOVE_TO_R0(v) (0xE3A00000u | (v)) /* mov r0, #v */
#endif

/* In .data: the start-up's copy gives it its value. */
static int (*volatile answer)(void) = ram_answer;

static int answers(int times)
{
    int sum = 0;
    for (int i = 0; i < times; ++i)
        sum += answer();
    return sum;
}

static uintptr_t code_address(uintptr_t function)
{
    return function & ~(uintptr_t)1;
}

#ifdef ROM_STORES
/* Stores the complement of the word at each address; 1 when every word
 * kept its value. */
static int stores_refused(volatile unsigned *const *words, int n)
{
    int kept = 1;
    for (int i = 0; i < n; ++i) {
        const unsigned was = *words[i];
        *words[i] = ~was;
        kept = kept && *words[i] == was;
    }
    return kept;
}
#endif

int main(void)
{
    const uintptr_t at = code_address((uintptr_t)ram_checksum);
    const int in_ram = at >= 0x20000000u && at >= (uintptr_t)__ramfunc_start &&
                       at < (uintptr_t)__ramfunc_end;
    const int copied =
        memcmp(__ramfunc_start, __ramfunc_load, (size_t)(__ramfunc_end - __ramfunc_start)) == 0;
    const unsigned sum = ram_checksum(rom_primes, 8);
    volatile rom_insn *code = (volatile rom_insn *)code_address((uintptr_t)ram_answer);
    if (code[0] != MOVE_TO_R0(3)) {
        printf("ram_answer begins with 0x%x, not the move that main rewrites\n",
               (unsigned)code[0]);
        return 1;
    }
    const int before = answers(40);
    code[0] = MOVE_TO_R0(7);
    const int after = answers(40);
    code[0] = MOVE_TO_R0(5);
    const int again = answers(40);
    printf("ram code %s, %s: %u; answers %d %d %d\n", in_ram ? "in RAM" : "not in RAM",
           copied ? "copied" : "not copied", sum, before, after, again);
    const int right = in_ram && copied && sum == 2003115559u && before == 120 && after == 280 &&
                      again == 200;
#ifdef ROM_STORES
    volatile unsigned *const flash[] = {
        (volatile unsigned *)__ramfunc_load,
        (volatile unsigned *)__data_load,
        (volatile unsigned *)code_address((uintptr_t)flash_mix),
    };
    const int refused = stores_refused(flash, 3);
    printf("stores into flash at %p %p %p %s\n", (void *)flash[0], (void *)flash[1],
           (void *)flash[2], refused ? "refused" : "taken");
    return right && refused ? 0 : 2;
#else
    return right ? 9 : 1;
#endif
}
