/* A program whose every answer comes from its initialised data: a string, a
 * pointer to a constant, four counts, a table of 1280 words (more than a
 * page, in flash as in RAM) and a counter it changes. It prints one line
 * built from them with newlib's printf, whose own state is initialised data
 * too, and exits with the sum of the counts (9). Where .data was not copied
 * from flash the line is missing or wrong and the status 0. */
#include <stdio.h>

#define R4(x) (x), (x) + 1, (x) + 2, (x) + 3
#define R16(x) R4(x), R4((x) + 4), R4((x) + 8), R4((x) + 12)
#define R64(x) R16(x), R16((x) + 16), R16((x) + 32), R16((x) + 48)
#define R256(x) R64(x), R64((x) + 64), R64((x) + 128), R64((x) + 192)

char rom_word[] = "flash";
const char *rom_place = "ram";
int rom_counts[4] = {3, 1, 4, 1};
int rom_table[1280] = {R256(0), R256(256), R256(512), R256(768), R256(1024)};
static int rom_calls = 40;

int main(void)
{
    long table_sum = 0;
    for (int i = 0; i < 1280; ++i)
        table_sum += rom_table[i];
    int sum = 0;
    for (int i = 0; i < 4; ++i)
        sum += rom_counts[i];
    ++rom_calls;
    printf("%s in %s: %d %d %ld\n", rom_word, rom_place, sum, rom_calls, table_sum);
    return sum;
}
