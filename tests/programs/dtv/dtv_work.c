/* The C part of the dtrace fixtures, built with -ffixed-r5 -ffixed-r6 so
   that it leaves the trace write pointer and the instrumentation's scratch
   register alone. */
unsigned work(unsigned i)
{
    unsigned v = 0;
    for (unsigned k = 0; k <= i % 7; k++)
        v += i * k + 3;
    return v;
}
