/* Firmware that takes timer interrupts while it works, for the simulator's
   models of the microcontroller profile (vectors.S has its vectors and IRQ
   handler):

       ostrix -semihost -cpu=cortexm3 -C "timer 5000 irq" mcu_irq_m3.elf

   main's work (a CRC, sorting, a table-driven state machine, and with a
   floating-point unit a single-precision filter) gives the same results
   with interrupts or without; the IRQ handler counts the interrupts, keeps
   a running sum of samples in a ring, and folds the address of each
   interrupted instruction into a hash. Prints the work's results, whether
   interrupts came, then their count and hash, which say where the timer
   came. Exits with 0, or 1 when a result is wrong. */
#include <stdio.h>
#include <stdlib.h>

static volatile unsigned ticks, where_hash, ring_sum;
static volatile unsigned ring[16];

void c_irq(unsigned where)
{
    const unsigned t = ticks;
    where_hash = (where_hash ^ where) * 0x01000193u;
    ring_sum -= ring[t % 16];
    ring[t % 16] = where & 0xFFFF;
    ring_sum += where & 0xFFFF;
    ticks = t + 1;
}

void stray_exception(unsigned mode)
{
    printf("stray exception in mode 0x%x\n", mode);
    exit(3);
}

static unsigned crc32(const unsigned char *p, unsigned n, unsigned crc)
{
    crc = ~crc;
    while (n--) {
        crc ^= *p++;
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320u & -(crc & 1));
    }
    return ~crc;
}

static unsigned next_random(unsigned *state)
{
    *state = *state * 1103515245u + 12345u;
    return *state >> 8;
}

static void sort(int *a, int n)
{
    for (int i = 1; i < n; i++) {
        const int v = a[i];
        int j = i - 1;
        while (j >= 0 && a[j] > v) {
            a[j + 1] = a[j];
            j--;
        }
        a[j + 1] = v;
    }
}

/* A message parser's state machine: digits, separators and ends of lines
   through a table of transitions, counting fields and summing numbers. */
enum { S_IDLE, S_NUMBER, S_SEP, S_COUNT };
static unsigned parse(const char *text, unsigned *fields)
{
    static const unsigned char next[S_COUNT][3] = {
        {S_NUMBER, S_SEP, S_IDLE}, {S_NUMBER, S_SEP, S_IDLE}, {S_NUMBER, S_SEP, S_IDLE}};
    unsigned state = S_IDLE, value = 0, sum = 0;
    for (; *text; text++) {
        const char c = *text;
        const unsigned kind = c >= '0' && c <= '9' ? 0 : c == ',' ? 1 : 2;
        const unsigned to = next[state][kind];
        if (to == S_NUMBER)
            value = value * 10 + (unsigned)(c - '0');
        else if (state == S_NUMBER) {
            sum += value;
            value = 0;
            ++*fields;
        }
        state = to;
    }
    return sum + value;
}

#ifdef __ARM_FP
/* A two-pole low-pass filter in single precision. */
static float filter(const int *x, int n)
{
    float y1 = 0.0f, y2 = 0.0f, energy = 0.0f;
    for (int i = 0; i < n; i++) {
        const float y = 0.25f * (float)x[i] + 1.2f * y1 - 0.45f * y2;
        y2 = y1;
        y1 = y;
        energy += y * y * 1e-6f;
    }
    return energy;
}
#endif

int main(void)
{
    static unsigned char buffer[2048];
    static int values[200];
    unsigned state = 1, crc = 0, sorted = 1, fields = 0, parsed = 0;
    for (unsigned i = 0; i < sizeof buffer; i++)
        buffer[i] = (unsigned char)next_random(&state);
    for (int round = 0; round < 20; round++)
        crc = crc32(buffer, sizeof buffer, crc);
    long long checksum = 0;
    for (int round = 0; round < 20; round++) {
        for (int i = 0; i < 200; i++)
            values[i] = (int)(next_random(&state) % 100000) - 50000;
        sort(values, 200);
        for (int i = 1; i < 200; i++)
            sorted &= values[i - 1] <= values[i];
        checksum = checksum * 3 + values[round * 7 % 200];
    }
    for (int round = 0; round < 200; round++)
        parsed += parse("12,345,6789\n0,17,,42\nx,99\n", &fields);
    printf("crc %08x sorted %u checksum %lld parsed %u in %u fields\n", crc, sorted, checksum,
           parsed, fields);
#ifdef __ARM_FP
    const float energy = filter(values, 200);
    printf("filter energy %d\n", (int)(energy * 1000.0f));
#endif
    printf("interrupts came: %s\n", ticks ? "yes" : "no");
    printf("interrupts %u, where 0x%08x, ring %u\n", ticks, where_hash, ring_sum);
    return sorted && parsed == 200 * (12 + 345 + 6789 + 0 + 17 + 42 + 99) ? 0 : 1;
}
