/* arm-flags: -mbig-endian -O1 -g -marm -mcpu=arm7tdmi -nostdlib -Wl,-e,_start */
/* The MC/DC sections of mcdc_demo.c on a big-endian target without a C
   library: every word of .qvmcdca and of the counter sections is stored
   most significant byte first. The decisions run as in the full run of
   mcdc_demo.c, then the program leaves through the semihosting exit call. */
__attribute__((used, section(".qvmcdca"))) const int mcdc_positions[] = {
    12, 9, 12, 20,  12, 9, 12, 10,  12, 15, 12, 20,
    20, 5, 20, 12,  20, 5, 20, 12,
};
__attribute__((used, section(".qvmcdcsa"))) const char mcdc_codes[] =
    "A(X)(X)\nt.c\nX\nt.c\n";
__attribute__((used, section(".qvmcdcz"))) volatile unsigned mcdc_paths[1] = {0};
__attribute__((used, section(".qvdcz"))) volatile unsigned mcdc_outcomes[1] = {0};

static volatile int inputs[] = {0, 1, 1, 0, 1, 1};

static void both(int a, int b)
{
    unsigned path = a ? 1u : 0u;
    if (a)
        path |= b ? 2u : 0u;
    mcdc_paths[0] |= 1u << path;
}

static void one(int c)
{
    mcdc_outcomes[0] |= c ? 2u : 1u;
}

void _start(void)
{
    both(inputs[0], inputs[1]);
    both(inputs[2], inputs[3]);
    both(inputs[4], inputs[5]);
    one(inputs[1]);
    one(inputs[0]);
    register unsigned reason __asm__("r0") = 0x18;     /* SYS_EXIT */
    register unsigned code __asm__("r1") = 0x20026;    /* application exit */
    __asm__ volatile("svc 0x123456" : : "r"(reason), "r"(code) : "memory");
    for (;;)
        ;
}
