/* arm-flags: -O1 -g -marm -mcpu=arm7tdmi -nostdlib -ffreestanding -fno-builtin -Wl,-e,_start */
/* A TCP client on the host's network through the socket emulation, without
 * a C library: it connects to 127.0.0.1 at the port given as its argument,
 * sends one line, reads it back, prints it and exits 0 when the line came
 * back whole. Each socket call fills a request block and issues host I/O
 * call 15 with its address. */

__asm__("    .section .syscall, \"ax\"\n"
        "    .global syscall_entry\n"
        "syscall_entry:\n"
        "    movcc r1, #0\n"
        "    movcs r1, #1\n"
        "    mov   pc, lr\n"
        "    .text\n");

extern unsigned long long syscall_entry(unsigned code, unsigned a, unsigned b, unsigned c);

enum {
    SOCKEMU_CLOSE = 0x10020,
    SOCKEMU_SOCKET = 0x30020,
    SOCKEMU_CONNECT = 0x30025,
    SOCKEMU_WRITE = 0x30026,
    SOCKEMU_READ = 0x30027,
};

/* Words 0 code, 1-6 arguments, 7-12 copy-out addresses, 13 result, 14
 * error, 15 where the block goes back. */
static unsigned block[16];
static int error;

static int sock(unsigned code, unsigned a1, unsigned a2, unsigned a3)
{
    unsigned i;
    for (i = 0; i < 16; i++)
        block[i] = 0;
    block[0] = code;
    block[1] = block[7] = a1;
    block[2] = block[8] = a2;
    block[3] = block[9] = a3;
    block[15] = (unsigned)block;
    unsigned long long r = syscall_entry(0x2000f, (unsigned)block, 0, 0);
    if (r >> 32) {
        error = (int)(unsigned)r;
        return -1;
    }
    error = (int)block[14];
    return (int)block[13];
}

static unsigned length(const char *s)
{
    unsigned n = 0;
    while (s[n])
        n++;
    return n;
}

static void put(const char *s, unsigned n)
{
    syscall_entry(0x40001, 1, (unsigned)s, n);
}

static void fail(const char *step)
{
    put(step, length(step));
    put(" failed\n", 8);
    syscall_entry(2, 1, 0, 0);
    for (;;)
        ;
}

void _start(int argc, char **argv)
{
    static const char line[] = "hello over the host's network\n";
    static char echo[64];
    unsigned char address[16];
    unsigned port = 0;
    unsigned i;
    int fd, n, got;

    if (argc < 2)
        fail("usage");
    for (const char *p = argv[1]; *p >= '0' && *p <= '9'; p++)
        port = port * 10 + (unsigned)(*p - '0');

    fd = sock(SOCKEMU_SOCKET, 2, 1, 0);
    if (fd < 0)
        fail("socket");
    for (i = 0; i < 16; i++)
        address[i] = 0;
    address[0] = 16;
    address[1] = 2;
    address[2] = (unsigned char)(port >> 8);
    address[3] = (unsigned char)port;
    address[4] = 127;
    address[7] = 1;
    /* A blocking descriptor: the call waits until the connection is made. */
    if (sock(SOCKEMU_CONNECT, (unsigned)fd, (unsigned)address, 16) != 0)
        fail("connect");
    n = (int)length(line);
    if (sock(SOCKEMU_WRITE, (unsigned)fd, (unsigned)line, (unsigned)n) != n)
        fail("write");
    for (got = 0; got < n;) {
        int r = sock(SOCKEMU_READ, (unsigned)fd, (unsigned)(echo + got), sizeof echo - got);
        if (r <= 0)
            fail("read");
        got += r;
    }
    put(echo, (unsigned)got);
    if (sock(SOCKEMU_CLOSE, (unsigned)fd, 0, 0) != 0)
        fail("close");
    for (i = 0; i < (unsigned)n; i++)
        if (echo[i] != line[i])
            fail("compare");
    syscall_entry(2, 0, 0, 0);
    for (;;)
        ;
}
