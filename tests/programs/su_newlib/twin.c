/* The other file of su_newlib.c: a file-local function of the same name. */
static int twin(int x)
{
    volatile char pad[40];
    pad[0] = (char)x;
    return pad[0] * 2;
}

int twin_other(int x) { return twin(x); }
