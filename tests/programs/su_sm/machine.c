/* A state machine as firmware writes one: a table of four handlers, each
   called through a pointer from the loop in main. gcc calls a pointer in
   the Thumb code of ARMv4T by a BL to a "bx r3", which it places at -Os
   and -O2 as the last instruction of main and at -O1 just past it.

       prog.elf [STEPS]

   Runs until STEPS runs of the RUN handler (default 1000), prints one line
   and exits with 0. */
#include <stdio.h>
#include <stdlib.h>

enum state { IDLE, RUN, WAIT, DONE };

struct machine {
    enum state state;
    int runs;
    int total;
    int limit;
};

typedef void (*handler)(struct machine *);

static void on_idle(struct machine *m)
{
    m->state = RUN;
    m->total += 1;
}

static void on_run(struct machine *m)
{
    m->runs++;
    m->total += m->runs;
    m->state = m->runs % 3 ? WAIT : RUN;
    if (m->runs >= m->limit)
        m->state = DONE;
}

static void on_wait(struct machine *m)
{
    m->total ^= 5;
    m->state = RUN;
}

static void on_done(struct machine *m)
{
    m->total += 7;
}

static handler const handlers[] = {on_idle, on_run, on_wait, on_done};

int main(int argc, char **argv)
{
    struct machine m = {IDLE, 0, 0, argc > 1 ? atoi(argv[1]) : 1000};
    int steps = 0;
    while (m.state != DONE) {
        handlers[m.state](&m);
        steps++;
    }
    handlers[m.state](&m);
    printf("steps %d total %d\n", steps, m.total);
    return 0;
}
