/* The four MC/DC sections the way an instrumented build lays them out,
   written by hand, and the two decisions that set the counters: decision 1
   "a && b" in t.c at 12:9-12:20 (conditions 12:9-12:10 and 12:15-12:20)
   and decision 2 "c" at 20:5-20:12. Decision 1 records the path number of
   each evaluation in its .qvmcdcz word (bit i of the path: condition i was
   true; a condition that short-circuit skips counts as 0); decision 2 has
   one condition and records its outcome in its .qvdcz word (bit 0 false,
   bit 1 true). Shared by mcdc_demo.c and mcdc_bare_be.c (the build does
   not see this file: touch both after changing it). */
__attribute__((used, section(".qvmcdca"))) const int mcdc_positions[] = {
    12, 9, 12, 20,  12, 9, 12, 10,  12, 15, 12, 20,
    20, 5, 20, 12,  20, 5, 20, 12,
};
__attribute__((used, section(".qvmcdcsa"))) const char mcdc_codes[] =
    "A(X)(X)\nt.c\nX\nt.c\n";
__attribute__((used, section(".qvmcdcz"))) volatile unsigned mcdc_paths[1] = {0};
__attribute__((used, section(".qvdcz"))) volatile unsigned mcdc_outcomes[1] = {0};

static int both(int a, int b)
{
    unsigned path = a ? 1u : 0u;
    int result = 0;
    if (a) {
        path |= b ? 2u : 0u;
        result = b != 0;
    }
    mcdc_paths[0] |= 1u << path;
    return result;
}

static int one(int c)
{
    mcdc_outcomes[0] |= c ? 2u : 1u;
    return c != 0;
}
