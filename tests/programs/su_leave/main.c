/* A function that moves the stack pointer above its entry's and leaves no
   way back (leave.S): the run ends by the time limit, a failed fetch or
   the faults' limit while the function is still the one running. Or, with
   "branch", one that branches back into its caller's frame and code so,
   from where the caller returns.

       prog.elf spin|fault|store|branch

   Prints one line and never exits, but with "branch", which exits with
   0. */
#include <stdio.h>
#include <string.h>

void leave_and_spin(void);
void leave_and_fault(void);
void leave_and_store(void);
void leave_and_branch(void);

int main(int argc, char **argv)
{
    const char *how = argc > 1 ? argv[1] : "";
    printf("leaving by %s\n", how);
    fflush(stdout);
    if (strcmp(how, "spin") == 0)
        leave_and_spin();
    else if (strcmp(how, "fault") == 0)
        leave_and_fault();
    else if (strcmp(how, "branch") == 0)
        leave_and_branch();
    else
        leave_and_store();
    return 0;
}
