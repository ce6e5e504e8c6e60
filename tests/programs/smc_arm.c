/* Self-modifying code: the program writes ARM and Thumb instructions into a
 * buffer, runs them, rewrites them with word, halfword and byte stores
 * (including the second halfword and an odd byte of an ARM instruction) and
 * runs them again; the same bytes are also run in ARM and in Thumb state.
 * Every result must be that of the instruction as last written.
 *
 * Kept free of printf so that the program stays small and its buffer lies
 * within the simulator's cached code window. Prints one line per check and
 * exits with the number of failed checks. */
#include <stdint.h>
#include <string.h>
#include <unistd.h>

typedef int (*fn_t)(void);

/* A is the buffer start. ARM view: nop; mov r0, #5; bx lr. Thumb view of
 * the same first word: movs r0, r0; b A+0x346, where Thumb code sets r0 to
 * 7 and r1 to 1 and returns. */
static uint32_t code[0x360 / 4] __attribute__((aligned(8)));

static int failures;

static void put(const char *s) { write(1, s, strlen(s)); }

static void put_hex(uint32_t v)
{
    char buf[11] = "0x";
    for (int i = 0; i < 8; i++)
        buf[2 + i] = "0123456789abcdef"[(v >> (28 - 4 * i)) & 15];
    buf[10] = 0;
    put(buf);
}

static void check(const char *what, uint32_t got, uint32_t want)
{
    put(what);
    put(": ");
    put_hex(got);
    if (got != want) {
        put(" expected ");
        put_hex(want);
        failures++;
    }
    put("\n");
}

static volatile uint8_t *bytes(void) { return (volatile uint8_t *)code; }
static volatile uint16_t *halves(void) { return (volatile uint16_t *)code; }
static volatile uint32_t *words(void) { return (volatile uint32_t *)code; }

static int run_arm(void) { return ((fn_t)(uintptr_t)code)(); }
static int run_thumb(void) { return ((fn_t)((uintptr_t)code | 1))(); }

int main(void)
{
    words()[0] = 0xE1A00000;           /* nop (mov r0, r0) */
    words()[1] = 0xE3A00005;           /* mov r0, #5 */
    words()[2] = 0xE12FFF1E;           /* bx lr */
    halves()[0x346 / 2] = 0x2007;      /* movs r0, #7 */
    halves()[0x348 / 2] = 0x2101;      /* movs r1, #1 */
    halves()[0x34A / 2] = 0x4770;      /* bx lr */

    check("arm", run_arm(), 5);
    check("thumb at the same address", run_thumb(), 7);
    check("arm again", run_arm(), 5);
    check("thumb again", run_thumb(), 7);

    bytes()[4] = 6;                    /* byte: mov r0, #6 */
    check("byte store", run_arm(), 6);
    halves()[2] = 0x0009;              /* low halfword: mov r0, #9 */
    check("halfword store", run_arm(), 9);
    halves()[3] = 0xE3E0;              /* second halfword: mvn r0, #9 */
    check("second halfword store", run_arm(), (uint32_t)~9u);
    bytes()[5] = 0x01;                 /* odd byte: rotate 2, mvn r0, #0x40000002 */
    check("odd byte store", run_arm(), ~0x40000002u);
    words()[1] = 0xE3A0002A;           /* word: mov r0, #42 */
    check("word store", run_arm(), 42);

    halves()[0x346 / 2] = 0x2063;      /* movs r0, #99 */
    check("thumb halfword store", run_thumb(), 99);
    bytes()[0x346] = 0x11;             /* movs r0, #17 */
    check("thumb byte store", run_thumb(), 17);
    bytes()[0x349] = 0x20;             /* odd byte: movs r0, #1 */
    check("thumb odd byte store", run_thumb(), 1);
    check("arm after thumb stores", run_arm(), 42);

    /* A loop that rewrites the immediate it runs every time. */
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 200; i++) {
        bytes()[4] = (uint8_t)i;
        sum += (uint32_t)run_arm();
    }
    check("rewritten in a loop", sum, 199 * 200 / 2);

    /* Whole instructions copied in by memcpy. */
    static const uint32_t block[] = {0xE3A00C01, 0xE2800023, 0xE12FFF1E};
    memcpy(code + 1, block, sizeof block);   /* mov r0, #256; add r0, r0, #35; bx lr */
    check("memcpy", run_arm(), 291);

    put(failures ? "FAILED\n" : "PASSED\n");
    return failures;
}
