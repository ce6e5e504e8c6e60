/* arm-flags: -O1 -g -marm -mcpu=arm7tdmi -nostdlib -ffreestanding -fno-builtin -Wl,-e,_start */
/* Host file I/O through the system-call entry, without a C library: in the
 * directory named by its argument the program makes a directory, creates,
 * writes, reads, seeks, renames, lists and removes files, prints one line per
 * step and exits 0 when every step gave what it should. */

/* The entry of the ".syscall" section: the simulator performs the call when
 * the program arrives here, then this code runs; it turns the carry flag
 * into the high word of the result. */
__asm__("    .section .syscall, \"ax\"\n"
        "    .global syscall_entry\n"
        "syscall_entry:\n"
        "    movcc r1, #0\n"
        "    movcs r1, #1\n"
        "    mov   pc, lr\n"
        "    .text\n");

extern unsigned long long syscall_entry(unsigned code, unsigned a, unsigned b, unsigned c);

static int failed;

static int call(unsigned code, unsigned a, unsigned b, unsigned c, int *error)
{
    unsigned long long r = syscall_entry(code, a, b, c);
    *error = (int)(r >> 32);
    return (int)(unsigned)r;
}

static unsigned length(const char *s)
{
    unsigned n = 0;
    while (s[n])
        n++;
    return n;
}

static void put(const char *s)
{
    int error;
    call(0x40001, 1, (unsigned)s, length(s), &error);
}

static void put_number(int v)
{
    char digits[12];
    int i = 11;
    unsigned u = v < 0 ? (unsigned)-v : (unsigned)v;
    digits[i] = 0;
    do {
        digits[--i] = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0)
        digits[--i] = '-';
    put(digits + i);
}

/* Prints "<step> <value>[ error]" and checks value and error. */
static void report(const char *step, int value, int error, int want, int want_error)
{
    put(step);
    put(" ");
    put_number(value);
    put(error ? " error\n" : "\n");
    if (value != want || error != want_error)
        failed = 1;
}

static char paths[4][256];

static const char *join(int slot, const char *dir, const char *name)
{
    char *p = paths[slot];
    unsigned i = 0;
    for (const char *s = dir; *s && i < 200; s++)
        p[i++] = *s;
    p[i++] = '/';
    for (const char *s = name; *s && i < 254; s++)
        p[i++] = *s;
    p[i] = 0;
    return p;
}

static int same(const char *a, const char *b, unsigned n)
{
    for (unsigned i = 0; i < n; i++)
        if (a[i] != b[i])
            return 0;
    return 1;
}

void _start(int argc, char **argv)
{
    int e;
    int fd;
    char buffer[64];
    if (argc < 2) {
        put("usage: bare_hostio <directory>\n");
        call(2, 2, 0, 0, &e);
    }
    const char *dir = argv[1];
    const char *sub = join(0, dir, "sub");
    const char *a = join(1, sub, "a");
    const char *b = join(2, sub, "b");

    report("mkdir", call(0x3001e, (unsigned)sub, 0755, 0, &e), e, 0, 0);
    fd = call(0x30006, (unsigned)a, 0600, 0, &e);
    report("creat", fd > 2, e, 1, 0);
    report("write", call(0x40001, fd, (unsigned)"hello", 5, &e), e, 5, 0);
    report("close", call(0x20005, fd, 0, 0, &e), e, 0, 0);

    fd = call(0x40004, (unsigned)a, 0x8000, 0, &e); /* read-only, binary */
    report("open", fd > 2, e, 1, 0);
    report("lseek", call(0x40007, fd, 1, 0, &e), e, 1, 0);
    report("read", call(0x40000, fd, (unsigned)buffer, sizeof buffer, &e), e, 4, 0);
    report("data", same(buffer, "ello", 4), 0, 1, 0);
    report("close", call(0x20005, fd, 0, 0, &e), e, 0, 0);

    report("rename", call(0x30009, (unsigned)a, (unsigned)b, 0, &e), e, 0, 0);

    /* The directory lists ".", "..", "b" in records of 32 bytes with 4-byte
     * fields: kind (4 directory, 8 file), name length, name. */
    fd = call(0x40004, (unsigned)sub, 0, 0, &e);
    report("opendir", fd > 2, e, 1, 0);
    unsigned records[3 * 8];
    report("getdents", call(0x4001d, fd, (unsigned)records, (32 << 16) | (4 << 8) | 3, &e), e,
           96, 0);
    for (int i = 0; i < 3; i++) {
        const unsigned *r = records + i * 8;
        put(r[0] == 4 ? "  dir " : "  file ");
        put((const char *)(r + 2));
        put("\n");
    }
    report("closedir", call(0x20005, fd, 0, 0, &e), e, 0, 0);

    report("unlink", call(0x20008, (unsigned)b, 0, 0, &e), e, 0, 0);
    report("rmdir", call(0x2001f, (unsigned)sub, 0, 0, &e), e, 0, 0);
    /* Failures come back as the runtime's error numbers with the carry set. */
    report("missing", call(0x40004, (unsigned)a, 0, 0, &e), e, 2, 1);
    report("badfd", call(0x40001, 99, (unsigned)"x", 1, &e), e, 9, 1);

    call(2, failed, 0, 0, &e);
    for (;;)
        ;
}
