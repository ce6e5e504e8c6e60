/* A table-free state machine: a tokenizer for a small expression language
 * run over generated text, counting tokens by kind. */
#include <stdint.h>
#include <stdio.h>

/* Each pass refills one shared buffer from a seed, then scans it a character at a time, adding to
   totals that main keeps across the passes. The state values double as indexes into those totals.
   A token is counted when its end is seen, not when it begins. */
#define TEXT_SIZE 8192
#define PASSES 1000

enum state { START, IDENT, NUMBER, HEX, STRING, ESCAPE, COMMENT, OP };

static char text[TEXT_SIZE];

static void generate(uint32_t seed)
{
    static const char pieces[] = "abc xyz1 42 0x1f \"s\\\"t\" /*c*/ + - * ( ) ; _q9 ==";
    for (int i = 0; i < TEXT_SIZE; i++) {
        seed = seed * 1103515245u + 12345u;
        /* Draws single characters, not whole pieces, so tokens form by chance; the - 1 keeps the
           terminating NUL out. */
        text[i] = pieces[(seed >> 16) % (sizeof pieces - 1)];
    }
}

static void tokenize(uint32_t counts[8])
{
    enum state s = START;
    for (int i = 0; i < TEXT_SIZE; i++) {
        char ch = text[i];
        switch (s) {
        case START:
        start:
            if ((ch >= 'a' && ch <= 'z') || ch == '_')
                s = IDENT;
            else if (ch == '0' && i + 1 < TEXT_SIZE && text[i + 1] == 'x')
                s = HEX, i++;
            else if (ch >= '0' && ch <= '9')
                s = NUMBER;
            else if (ch == '"')
                s = STRING;
            else if (ch == '/' && i + 1 < TEXT_SIZE && text[i + 1] == '*')
                s = COMMENT, i++;
            else if (ch != ' ')
                s = OP;
            break;
        case IDENT:
            if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_')
                break;
            counts[IDENT]++;
            /* The character that ended the token is looked at again as the start of the next.
               START must be set first, since a space leaves s as it is: after "42 " the state
               would otherwise stay NUMBER. */
            s = START;
            goto start;
        case NUMBER:
            if (ch >= '0' && ch <= '9')
                break;
            counts[NUMBER]++;
            s = START;
            goto start;
        case HEX:
            if ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))
                break;
            counts[HEX]++;
            s = START;
            goto start;
        case STRING:
            if (ch == '\\')
                s = ESCAPE;
            else if (ch == '"')
                counts[STRING]++, s = START;
            break;
        case ESCAPE:
            s = STRING;
            break;
        case COMMENT:
            /* The i++ steps over the slash, which would otherwise begin a new token. */
            if (ch == '*' && i + 1 < TEXT_SIZE && text[i + 1] == '/')
                counts[COMMENT]++, s = START, i++;
            break;
        case OP:
            /* Operators are one character long, so == counts as two. */
            counts[OP]++;
            s = START;
            goto start;
        }
    }
    /* A token still open at the end is not counted by kind; its state's number is added here
       instead. */
    counts[START] += s;
}

int main(void)
{
    uint32_t counts[8] = {0};
    for (int p = 0; p < PASSES; p++) {
        generate((uint32_t)p * 2654435761u + 1u);
        tokenize(counts);
    }
    printf("fsm ident %lu number %lu hex %lu string %lu comment %lu op %lu end %lu\n",
           (unsigned long)counts[IDENT], (unsigned long)counts[NUMBER],
           (unsigned long)counts[HEX], (unsigned long)counts[STRING],
           (unsigned long)counts[COMMENT], (unsigned long)counts[OP],
           (unsigned long)counts[START]);
    return 0;
}
