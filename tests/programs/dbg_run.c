/* arm-flags: -O1 -g -marm -mcpu=arm7tdmi -nostdlib -Wl,-e,_start */
/* A bare program for the debugger's run control: it adds two numbers in a
   function of its own (a breakpoint target whose arguments the debugger
   reads and changes), writes the 6 bytes of greeting through the write call
   on descriptor 1 and exits with the sum. System calls go through the entry
   of the .syscall section, where the simulator stops: the code in r0, the
   arguments in r1 to r3. */
__asm__(".section .syscall, \"ax\"\n"
        "    .global syscall_entry\n"
        "syscall_entry:\n"
        "    bx lr\n"
        ".text\n");

int syscall_entry(unsigned code, unsigned a, unsigned b, unsigned c);

char greeting[6] = "hello\n";
volatile int status;

__attribute__((noinline, noipa)) int add(int a, int b)
{
    return a + b;
}

void _start(void)
{
    status = add(3, 4);
    syscall_entry(0x40001, 1, (unsigned)greeting, sizeof greeting);
    syscall_entry(2, status, 0, 0);
    for (;;) {
    }
}
