/* Two tasks that a timer's IRQs switch between (start.S's scheduler,
   built with SCHED): main, and task_b on a stack of its own, which the
   first switch starts from the frame that main lays out for it. Each
   recurses in work, as deep as its bound of 6 (see irq.bounds). Run it
   with a timer:

       ostrix -semihost -C "timer 20000 irq" prog.elf [bdeep]

   With "bdeep" (from the command line that semihosting gives) task_b's
   recursion goes one level deeper than its bound once. main stops the
   switching once task_b has worked 40 rounds, prints one line and exits
   with 0. */
#include <stdio.h>
#include <string.h>

#include "../cmdline/semihost_call.h"

extern void initialise_monitor_handles(void);
extern void enable_interrupts(void);

static volatile int switching, b_rounds, b_deep, faults;
static unsigned *saved_sp[2];
static int current;
static unsigned task_b_stack[512] __attribute__((aligned(8)));

/* newlib's exit runs these, which its own start-up files would give. */
void _init(void) {}
void _fini(void) {}

int __attribute__((noinline)) work(int n)
{
    volatile int here = n;
    return n <= 1 ? here : here + work(n - 1);
}

void task_b(void)
{
    for (;;) {
        work(6);
        if (b_deep) {
            b_deep = 0;
            work(7);
        }
        ++b_rounds;
    }
}

/* The scheduler: the stack pointer of the interrupted task, below its
   registers, kept; the other task's given back. */
unsigned *switch_task(unsigned *sp)
{
    if (!switching)
        return sp;
    saved_sp[current] = sp;
    current ^= 1;
    return saved_sp[current];
}

/* Exceptions this program does not take. */
void c_fiq(void) { ++faults; }
int c_svc(int x) { ++faults; return x; }
void c_undef(void) { ++faults; }

int main(void)
{
    static char out[128];
    static char line[128];
    initialise_monitor_handles();
    setvbuf(stdout, out, _IOLBF, sizeof out);
    struct {
        char *buffer;
        int length;
    } block = {line, sizeof line - 1};
    if (semihost(0x15, &block) != 0) /* SYS_GET_CMDLINE */
        line[0] = '\0';
    b_deep = strstr(line, "bdeep") != NULL;
    /* task_b's first frame as the scheduler leaves a task's: r0-r12 and
       lr, then the PC and the status (Supervisor mode, interrupts
       enabled, the state of task_b's code) that RFE loads. */
    unsigned *frame = task_b_stack + 512 - 16;
    memset(frame, 0, 16 * sizeof *frame);
    frame[14] = (unsigned)task_b & ~1u;
    frame[15] = 0x13 | (((unsigned)task_b & 1) << 5);
    saved_sp[1] = frame;
    switching = 1;
    enable_interrupts();
    int sum = 0;
    while (b_rounds < 40)
        sum += work(6);
    switching = 0;
    printf("main %s, task_b %d rounds, faults %d\n", sum > 0 ? "worked" : "idle", b_rounds, faults);
    return 0;
}
