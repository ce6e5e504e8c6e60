/* Report formatting through the C library, as a logger or a console would
 * do it: sprintf of integers in decimal and hex, strings and characters with
 * widths, padding and signs (and, in the build for the floating-point unit,
 * of fixed-point values with %f), hashed as they are made, and a short
 * report printed with printf. Every line is checked against the same text
 * built by hand; prints a checksum, and ends with status 1 and "FAIL" when
 * a line differs. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define LINES 100000
#define REPORT_EVERY 10000

static const char *const names[] = {"uart0", "spi", "i2c-bus", "adc", "watchdog", "dma7", "",
                                    "timer_overflow"};

static uint32_t crc(uint32_t c, const char *s)
{
    for (; *s; s++) {
        c ^= (uint8_t)*s;
        for (int k = 0; k < 8; k++)
            c = (c >> 1) ^ (0xEDB88320u & -(c & 1));
    }
    return c;
}

// Unsigned v in base 10 or 16, at least `digits` digits (zero-filled).
static char *put_unsigned(char *p, uint32_t v, uint32_t base, int digits)
{
    char tmp[12];
    int n = 0;
    do {
        tmp[n++] = "0123456789abcdef"[v % base];
        v /= base;
    } while (v);
    while (n < digits)
        tmp[n++] = '0';
    while (n)
        *p++ = tmp[--n];
    return p;
}

// s right-aligned (width > 0) or left-aligned (width < 0) in |width|.
static char *put_padded(char *p, const char *s, int width, char fill)
{
    const int len = (int)strlen(s);
    const int pad = (width < 0 ? -width : width) - len;
    if (width > 0)
        for (int i = 0; i < pad; i++)
            *p++ = fill;
    memcpy(p, s, (size_t)len);
    p += len;
    if (width < 0)
        for (int i = 0; i < pad; i++)
            *p++ = ' ';
    return p;
}

static void by_hand(char *out, uint32_t i, int32_t delta, uint32_t flags, const char *name)
{
    char num[16];
    char *p = out;
    // "[%6lu] "
    *p++ = '[';
    *put_unsigned(num, i, 10, 1) = 0;
    p = put_padded(p, num, 6, ' ');
    *p++ = ']';
    *p++ = ' ';
    // "%-14s|"
    p = put_padded(p, name, -14, ' ');
    *p++ = '|';
    // "%+d "
    *p++ = delta < 0 ? '-' : '+';
    p = put_unsigned(p, delta < 0 ? 0u - (uint32_t)delta : (uint32_t)delta, 10, 1);
    *p++ = ' ';
    // "0x%08lx "
    *p++ = '0';
    *p++ = 'x';
    p = put_unsigned(p, flags, 16, 8);
    *p++ = ' ';
    // "%c%c "
    *p++ = (char)('A' + i % 26);
    *p++ = (flags & 1) ? '!' : '.';
    *p++ = ' ';
    // "%5.3s"
    char head[4];
    strncpy(head, name, 3);
    head[3] = 0;
    p = put_padded(p, head, 5, ' ');
    // "%4lX"
    *put_unsigned(num, i & 0xFFF, 16, 1) = 0;
    for (char *q = num; *q; q++)
        if (*q >= 'a')
            *q = (char)(*q - 'a' + 'A');
    p = put_padded(p, num, 4, ' ');
    *p = 0;
}

#if defined(__ARM_PCS_VFP)
// A value of eighths, exact in binary, as "%10.3f" would show it.
static void by_hand_fixed(char *out, int32_t eighths)
{
    char num[24];
    char *p = num;
    uint32_t mag = eighths < 0 ? 0u - (uint32_t)eighths : (uint32_t)eighths;
    if (eighths < 0)
        *p++ = '-';
    p = put_unsigned(p, mag / 8, 10, 1);
    *p++ = '.';
    p = put_unsigned(p, (mag % 8) * 125, 10, 3);
    *p = 0;
    *put_padded(out, num, 10, ' ') = 0;
}
#endif

int main(void)
{
    char line[128];
    char expect[128];
    uint32_t sum = 0;
    uint32_t bad = 0;
    uint32_t seed = 2024;
    for (uint32_t i = 0; i < LINES; i++) {
        seed = seed * 1664525u + 1013904223u;
        const int32_t delta = (int32_t)(seed >> 12) - (1 << 19);
        const uint32_t flags = seed ^ (i << 20);
        const char *name = names[(seed >> 28) & 7];
        sprintf(line, "[%6lu] %-14s|%+d 0x%08lx %c%c %5.3s%4lX", (unsigned long)i, name, (int)delta,
                (unsigned long)flags, (char)('A' + i % 26), (flags & 1) ? '!' : '.', name,
                (unsigned long)(i & 0xFFF));
        by_hand(expect, i, delta, flags, name);
        if (strcmp(line, expect) != 0 && bad++ == 0)
            printf("differs:\n  %s\n  %s\n", line, expect);
        sum = crc(sum, line);
        if (i % REPORT_EVERY == 0)
            printf("%s\n", line);
#if defined(__ARM_PCS_VFP)
        const int32_t eighths = delta / 64;
        sprintf(line, "%10.3f", (double)eighths / 8.0);
        by_hand_fixed(expect, eighths);
        if (strcmp(line, expect) != 0 && bad++ == 0)
            printf("differs:\n  %s\n  %s\n", line, expect);
        sum = crc(sum, line);
        if (i % REPORT_EVERY == 0)
            printf("%-8s%+12.4f\n", "value", (double)eighths / 8.0);
#endif
    }
    printf("format %d lines, checksum %08lx\n", LINES, (unsigned long)sum);
    if (bad) {
        printf("FAIL: %lu lines differ\n", (unsigned long)bad);
        return 1;
    }
    return 0;
}
