/* CRC-32 (table driven, reflected) and a 32-bit FNV-1a hash over a buffer
 * that is rewritten between passes, so the loads see changing data. */
#include <stdint.h>
#include <stdio.h>

#define BUF_SIZE 4096
#define PASSES 2000

static uint32_t table[256];
static uint8_t buf[BUF_SIZE];

/* Entry i is byte i after eight single-bit steps, low bit first, which lets crc32 handle a whole
   byte per lookup. Must run before crc32. */
static void make_table(void)
{
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
}

static uint32_t crc32(const uint8_t *p, uint32_t n, uint32_t crc)
{
    /* Inverting on entry and exit lets a returned value be passed back in to continue the same
       CRC, as main does from pass to pass. */
    crc = ~crc;
    while (n--)
        crc = table[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

static uint32_t fnv1a(const uint8_t *p, uint32_t n, uint32_t h)
{
    while (n--) {
        /* FNV-1a mixes the byte in before multiplying; the other order would give a different
           hash. */
        h ^= *p++;
        h *= 16777619u;
    }
    return h;
}

int main(void)
{
    make_table();
    uint32_t seed = 12345;
    uint32_t crc = 0, hash = 2166136261u;
    for (int pass = 0; pass < PASSES; pass++) {
        for (int i = 0; i < BUF_SIZE; i++) {
            seed = seed * 1103515245u + 12345u;
            buf[i] = (uint8_t)(seed >> 16);
        }
        crc = crc32(buf, BUF_SIZE, crc);
        hash = fnv1a(buf, BUF_SIZE, hash);
    }
    printf("crc %08lx hash %08lx\n", (unsigned long)crc, (unsigned long)hash);
    return 0;
}
