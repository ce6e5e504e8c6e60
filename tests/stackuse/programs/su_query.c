/* Asks the simulator whether run-time stack validation is on (system call
   31 with a text argument) and exits with 10 plus the answer: 11 when it
   is on, 9 when it is off. No C library. */
int syscall_entry(int code, const char *text);

int main(void)
{
    return 10 + syscall_entry(31, "dremixval");
}
