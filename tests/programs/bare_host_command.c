/* arm-flags: -O1 -g -marm -mcpu=arm7tdmi -nostdlib -ffreestanding -fno-builtin -Wl,-e,_start */
/* Runs its argument as a host command through the system-call entry (host
 * I/O call 10, as a C library's system() would), prints the command's status
 * and exits 0. When the simulator serves no system calls ("-syscalls_off"),
 * neither the command, the print nor the exit is served: the program then
 * jumps to memory that holds nothing, which ends the run with an error. */

__asm__("    .section .syscall, \"ax\"\n"
        "    .global syscall_entry\n"
        "syscall_entry:\n"
        "    mov   pc, lr\n"
        "    .text\n");

extern unsigned syscall_entry(unsigned code, unsigned a, unsigned b, unsigned c);

static unsigned length(const char *s)
{
    unsigned n = 0;
    while (s[n])
        n++;
    return n;
}

static void put(const char *s)
{
    syscall_entry(0x40001, 1, (unsigned)s, length(s));
}

void _start(int argc, char **argv)
{
    if (argc < 2) {
        put("usage: bare_host_command <command>\n");
        syscall_entry(2, 2, 0, 0);
    } else {
        int status = (int)syscall_entry(0x2000a, (unsigned)argv[1], 0, 0);
        put(status == 0 ? "status 0\n" : "status other\n");
        syscall_entry(2, 0, 0, 0);
    }
    /* Not served: nothing ends the run but a fault. */
    ((void (*)(void))0x30000000)();
}
