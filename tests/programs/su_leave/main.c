/* A function that moves the stack pointer above its entry's and leaves no
   way back (leave.S): the run ends by the time limit, a failed fetch or
   the faults' limit while the function is still the one running.

       prog.elf spin|fault|store

   Prints one line and never exits. */
#include <stdio.h>
#include <string.h>

void leave_and_spin(void);
void leave_and_fault(void);
void leave_and_store(void);

int main(int argc, char **argv)
{
    const char *how = argc > 1 ? argv[1] : "";
    printf("leaving by %s\n", how);
    fflush(stdout);
    if (strcmp(how, "spin") == 0)
        leave_and_spin();
    else if (strcmp(how, "fault") == 0)
        leave_and_fault();
    else
        leave_and_store();
    return 0;
}
