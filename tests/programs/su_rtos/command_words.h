/* The words of the command line that semihosting gives (SYS_GET_CMDLINE),
   for the programs of this folder that take words. */
#ifndef SU_RTOS_COMMAND_WORDS_H
#define SU_RTOS_COMMAND_WORDS_H

#include <string.h>

#include "../cmdline/semihost_call.h"

static char command_line[128];

static void read_command_line(void)
{
    struct {
        char *buffer;
        int length;
    } block = {command_line, sizeof command_line - 1};
    if (semihost(0x15, &block) != 0)
        command_line[0] = '\0';
}

/* Whether the command line has the word. */
static int asked(const char *word)
{
    const size_t n = strlen(word);
    for (const char *at = strstr(command_line, word); at; at = strstr(at + 1, word))
        if ((at == command_line || at[-1] == ' ') && (at[n] == ' ' || at[n] == '\0'))
            return 1;
    return 0;
}

#endif
