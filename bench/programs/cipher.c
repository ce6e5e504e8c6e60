/* A stream cipher of adds, rotates and exclusive ors: a 64-bit block cipher
 * of that kind (27 rounds over a small array of round keys) run in counter
 * mode, its key stream laid over a buffer that is folded into a checksum.
 * Prints the checksum; ends with status 1 and "FAIL" when it is not the
 * expected one. */
#include <stdint.h>
#include <stdio.h>

#define ROUNDS 27
#define WORDS 512
#define PASSES 16000
// The result of a correct run.
#define EXPECT_SUM 0x9b44a50eu

#define ROR(x, r) (((x) >> (r)) | ((x) << (32 - (r))))
#define ROL(x, r) (((x) << (r)) | ((x) >> (32 - (r))))

static uint32_t round_keys[ROUNDS];
static uint32_t buffer[WORDS];

static void expand(const uint32_t key[4])
{
    uint32_t b = key[0];
    uint32_t a[3] = {key[1], key[2], key[3]};
    for (uint32_t i = 0; i < ROUNDS; i++) {
        round_keys[i] = b;
        a[i % 3] = (ROR(a[i % 3], 8) + b) ^ i;
        b = ROL(b, 3) ^ a[i % 3];
    }
}

static void encrypt(uint32_t *x, uint32_t *y)
{
    uint32_t l = *x, r = *y;
    for (int i = 0; i < ROUNDS; i++) {
        l = (ROR(l, 8) + r) ^ round_keys[i];
        r = ROL(r, 3) ^ l;
    }
    *x = l;
    *y = r;
}

int main(void)
{
    static const uint32_t key[4] = {0x03020100, 0x0b0a0908, 0x13121110, 0x1b1a1918};
    expand(key);
    for (uint32_t i = 0; i < WORDS; i++)
        buffer[i] = i * 0x9e3779b9u;
    uint32_t counter = 0;
    for (int pass = 0; pass < PASSES; pass++) {
        for (uint32_t i = 0; i < WORDS; i += 2) {
            uint32_t x = counter++, y = 0x7475432d;
            encrypt(&x, &y);
            buffer[i] ^= x;
            buffer[i + 1] ^= y;
        }
    }
    uint32_t sum = 0;
    for (uint32_t i = 0; i < WORDS; i++)
        sum = ROL(sum, 5) ^ buffer[i];
    printf("cipher %08lx\n", (unsigned long)sum);
    if (sum != EXPECT_SUM) {
        printf("FAIL\n");
        return 1;
    }
    return 0;
}
