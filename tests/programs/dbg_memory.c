/* arm-flags: -O1 -g -marm -mcpu=arm7tdmi -nostdlib -Wl,-e,_start -Wl,--section-start=.dbgdata=0x30000 -Wl,--section-start=.dbgconst=0x31000 */
/* A bare program for the debugger's memory requests: a global word, a
   string of 32 characters and a table in a read-only section, at fixed
   addresses, and a system-call entry. It only counts up the word. */
struct dbg_data {
    unsigned int word;          /* 0x30000 */
    unsigned char scratch[16];  /* 0x30004 */
    char text[33];              /* 0x30014; its zero byte at 0x30034 */
};
struct dbg_data dbg_data __attribute__((section(".dbgdata"), used)) = {
    0x11223344, {0}, "0123456789abcdefghijklmnopqrstuv"};
/* 0x31000, read-only: the page after it holds nothing. */
const unsigned int dbg_table[4] __attribute__((section(".dbgconst"), used)) = {
    0xa0a1a2a3, 0xb0b1b2b3, 0xc0c1c2c3, 0xd0d1d2d3};

#ifndef DBG_NO_SYSCALL
__asm__(".section .syscall, \"ax\"\n"
        "syscall_entry:\n"
        "    mov pc, lr\n"
        ".text\n");
#endif

void _start(void)
{
    for (;;)
        dbg_data.word++;
}
