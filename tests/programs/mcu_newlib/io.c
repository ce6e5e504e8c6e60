/* A newlib program as a microcontroller's firmware is tested off the board:
 * printf of integers and floating-point values, a file written, read back,
 * measured and removed (its path the first argument), a file that is not
 * there, memory from the heap, and exit(3). Its output is the same on every
 * processor it is built for. main itself has no floating-point code: built
 * with hard float, the first VFP instruction that runs lies in the C
 * library's printf. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Out of the compiler's reach, so that the arithmetic runs. */
static volatile float third = 1.0f / 3.0f;
static volatile double tenth = 0.1;

static __attribute__((noinline)) void arithmetic(void)
{
    const float f = third;
    const double d = tenth;
    float sum = 0.0f;
    for (int i = 1; i <= 10; i++)
        sum += f * (float)i;
    double product = 1.0;
    for (int i = 1; i <= 20; i++)
        product *= d * i;
    printf("float %.9g %.3f %g\n", (double)sum, (double)(f / 7.0f), (double)(sum - 18.0f));
    printf("double %.17g %e %g\n", product, d * 3.0, -d / 1e10);
    printf("converted %d %u %ld\n", (int)(sum * 1000.0f), (unsigned)(d * 1e9),
           (long)(-product * 1e6));
}

static __attribute__((noinline)) int round_trip(const char *path)
{
    FILE *out = fopen(path, "w");
    if (!out) {
        printf("create: %s\n", strerror(errno));
        return 0;
    }
    for (int i = 0; i < 3; i++)
        fprintf(out, "line %d %.2f\n", i, i * 0.25);
    if (fclose(out) != 0)
        return 0;
    FILE *in = fopen(path, "r");
    if (!in)
        return 0;
    char line[64];
    while (fgets(line, sizeof line, in))
        printf("read back: %s", line);
    fseek(in, 0, SEEK_END);
    printf("length %ld\n", ftell(in));
    fclose(in);
    return remove(path) == 0;
}

int main(int argc, char **argv)
{
    printf("hello from %d argument%s\n", argc - 1, argc == 2 ? "" : "s");
    arithmetic();
    if (argc < 2)
        return 1;
    printf("round trip %s\n", round_trip(argv[1]) ? "ok" : "failed");

    char missing[256];
    snprintf(missing, sizeof missing, "%s.missing", argv[1]);
    errno = 0;
    FILE *none = fopen(missing, "r");
    printf("missing file: %s\n", none ? "opened" : errno == ENOENT ? "ENOENT" : strerror(errno));

    /* From the heap that newlib's start-up asked the host for. */
    unsigned kib = 0;
    for (int i = 0; i < 8; i++) {
        char *block = malloc(64 * 1024);
        if (!block)
            break;
        memset(block, i, 64 * 1024);
        kib += 64;
    }
    printf("heap gave %u KiB\n", kib);
    exit(3);
}
