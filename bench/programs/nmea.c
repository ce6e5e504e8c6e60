/* A receiver's sentence parser: a state machine, driven by a table of
 * character classes, over a generated stream of NMEA-style position
 * sentences ("$GPGGA,hhmmss,ddmm.mmm,N,dddmm.mmm,E,q,ss,*CS\r\n"), some of
 * them damaged on the way. It checks each sentence's XOR checksum, parses
 * its fields to fixed-point numbers and sums those of the good ones. Prints
 * the counts and a checksum; ends with status 1 and "FAIL" when the parser
 * does not find exactly the sentences that were sent whole. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define SENTENCES 2000
#define PASSES 300
#define TEXT_SIZE (SENTENCES * 64)
#define FIELDS 7
// The result of a correct run.
#define EXPECT_SUM 0x4e044e92u

enum cls { C_OTHER, C_DOLLAR, C_ALPHA, C_DIGIT, C_DOT, C_COMMA, C_STAR, C_CR, C_LF, C_HEX };
enum state { WAIT, TALKER, FIELD, CHECK_HI, CHECK_LO, END_CR, END_LF };

static char text[TEXT_SIZE];
static uint8_t class_of[256];

struct fix {
    uint32_t time;     // hhmmss
    uint32_t lat;      // thousandths of a minute
    uint32_t lon;
    uint32_t quality;
    uint32_t sats;
};

static const char hexdigits[] = "0123456789ABCDEF";

static uint32_t rnd(uint32_t *seed)
{
    *seed = *seed * 1103515245u + 12345u;
    return *seed >> 8;
}

static char *put_number(char *p, uint32_t v, int width)
{
    char digits[12];
    int n = 0;
    do {
        digits[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    while (n < width)
        digits[n++] = '0';
    while (n)
        *p++ = digits[--n];
    return p;
}

// Writes the stream; returns its length and in *whole the sentences left
// undamaged.
static uint32_t generate(uint32_t seed, uint32_t *whole)
{
    char *p = text;
    *whole = 0;
    for (int s = 0; s < SENTENCES; s++) {
        char *start = p;
        memcpy(p, "$GPGGA,", 7);
        p += 7;
        p = put_number(p, rnd(&seed) % 240000, 6);
        *p++ = ',';
        p = put_number(p, rnd(&seed) % 9000, 4);
        *p++ = '.';
        p = put_number(p, rnd(&seed) % 1000, 3);
        *p++ = ',';
        *p++ = (rnd(&seed) & 1) ? 'N' : 'S';
        *p++ = ',';
        p = put_number(p, rnd(&seed) % 18000, 5);
        *p++ = '.';
        p = put_number(p, rnd(&seed) % 1000, 3);
        *p++ = ',';
        *p++ = (rnd(&seed) & 1) ? 'E' : 'W';
        *p++ = ',';
        p = put_number(p, rnd(&seed) % 3, 1);
        *p++ = ',';
        p = put_number(p, rnd(&seed) % 13, 2);
        *p++ = ',';
        uint8_t cs = 0;
        for (char *q = start + 1; q < p; q++)
            cs ^= (uint8_t)*q;
        *p++ = '*';
        *p++ = hexdigits[cs >> 4];
        *p++ = hexdigits[cs & 15];
        *p++ = '\r';
        *p++ = '\n';
        // One sentence in eight loses or changes a character on the way.
        const uint32_t damage = rnd(&seed);
        if ((damage & 7) == 0) {
            char *at = start + 1 + (damage >> 3) % (uint32_t)(p - start - 3);
            if ((damage >> 20) & 1) {
                memmove(at, at + 1, (size_t)(p - at - 1));
                p--;
            } else {
                *at = *at == '7' ? '3' : '7';
            }
        } else {
            (*whole)++;
        }
    }
    return (uint32_t)(p - text);
}

// Runs the machine over the stream; adds up the good sentences' fields and
// returns how many there were.
static uint32_t parse(uint32_t length, struct fix *total, uint32_t *bad)
{
    enum state s = WAIT;
    uint8_t cs = 0;
    uint8_t given = 0;
    uint32_t field = 0;
    uint32_t value = 0;
    uint32_t values[FIELDS];
    uint32_t good = 0;
    for (uint32_t i = 0; i < length; i++) {
        const uint8_t ch = (uint8_t)text[i];
        const enum cls c = (enum cls)class_of[ch];
        if (c == C_DOLLAR && s != WAIT) {
            // A new sentence cuts the one in progress short.
            (*bad)++;
            s = WAIT;
        }
        switch (s) {
        case WAIT:
            if (c == C_DOLLAR) {
                s = TALKER;
                cs = 0;
                field = 0;
                value = 0;
            }
            break;
        case TALKER:
            cs ^= ch;
            if (c == C_ALPHA || c == C_HEX)
                break;
            if (c == C_COMMA)
                s = FIELD;
            else
                (*bad)++, s = WAIT;
            break;
        case FIELD:
            switch (c) {
            case C_DIGIT:
                cs ^= ch;
                value = value * 10 + (uint32_t)(ch - '0');
                break;
            case C_DOT:
                cs ^= ch;
                break;
            case C_ALPHA:
            case C_HEX:
                cs ^= ch;
                value = ch == 'S' || ch == 'W' ? 1 : 0;
                break;
            case C_COMMA:
                cs ^= ch;
                if (field < FIELDS)
                    values[field] = value;
                field++;
                value = 0;
                break;
            case C_STAR:
                s = CHECK_HI;
                break;
            default:
                (*bad)++;
                s = WAIT;
                break;
            }
            break;
        case CHECK_HI:
        case CHECK_LO:
            if (c != C_DIGIT && c != C_HEX) {
                (*bad)++;
                s = WAIT;
                break;
            }
            given = (uint8_t)((given << 4) | (c == C_DIGIT ? ch - '0' : ch - 'A' + 10));
            s = s == CHECK_HI ? CHECK_LO : END_CR;
            break;
        case END_CR:
            s = c == C_CR ? END_LF : WAIT;
            if (s == WAIT)
                (*bad)++;
            break;
        case END_LF:
            s = WAIT;
            if (c != C_LF || given != cs || field != FIELDS) {
                (*bad)++;
                break;
            }
            good++;
            total->time += values[0];
            total->lat += values[2] ? -values[1] : values[1];
            total->lon += values[4] ? -values[3] : values[3];
            total->quality += values[5];
            total->sats += values[6];
            break;
        }
    }
    return good;
}

int main(void)
{
    for (int c = 0; c < 256; c++) {
        uint8_t k = C_OTHER;
        if (c >= '0' && c <= '9')
            k = C_DIGIT;
        else if (c >= 'A' && c <= 'F')
            k = C_HEX;
        else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            k = C_ALPHA;
        else if (c == '$')
            k = C_DOLLAR;
        else if (c == '.')
            k = C_DOT;
        else if (c == ',')
            k = C_COMMA;
        else if (c == '*')
            k = C_STAR;
        else if (c == '\r')
            k = C_CR;
        else if (c == '\n')
            k = C_LF;
        class_of[c] = k;
    }
    struct fix total = {0, 0, 0, 0, 0};
    uint32_t good = 0, bad = 0, whole = 0, sum = 0;
    int ok = 1;
    for (int p = 0; p < PASSES; p++) {
        uint32_t sent_whole = 0;
        const uint32_t length = generate((uint32_t)p * 2654435761u + 7u, &sent_whole);
        const uint32_t found = parse(length, &total, &bad);
        // A damaged sentence may still pass its checksum only when the
        // damage leaves it valid; this generator's never do.
        if (found != sent_whole)
            ok = 0;
        good += found;
        whole += sent_whole;
        sum = (sum ^ total.time) * 16777619u + total.lat + (total.lon << 3) + total.quality +
              (total.sats << 9);
    }
    printf("nmea good %lu of %lu, bad %lu, checksum %08lx\n", (unsigned long)good,
           (unsigned long)(SENTENCES * PASSES), (unsigned long)bad, (unsigned long)sum);
    if (!ok || good != whole || sum != EXPECT_SUM) {
        printf("FAIL\n");
        return 1;
    }
    return 0;
}
