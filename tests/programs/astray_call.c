/* A call through a function pointer to an address given on the command line
 * (hexadecimal), where nothing was ever loaded: the run must end with a
 * failed fetch, never run on through zero-filled memory. */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    void (*target)(void) = (void (*)(void))strtoul(argv[1], NULL, 16);
    printf("calling %p\n", (void *)target);
    fflush(stdout);
    target();
    printf("returned\n");
    return 0;
}
