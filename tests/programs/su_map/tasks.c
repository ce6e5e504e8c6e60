/* A task table as a small real-time kernel keeps one, linked low as
   firmware is (-Wl,-Ttext-segment=0): task_create divides a stack's size
   by the word size, which in Thumb code for ARMv4T and ARMv5TE and in
   Thumb-2 code for ARMv7-A is a call of libgcc's division. Those routines
   carry a "$d" mapping symbol in their .debug_frame, whose value, an
   offset in that section, then falls inside this program's code: the
   symbol-file converter takes the mapping symbols of code only.

   Start-up: newlib's, or with OWN_START an ARM _start of the program's
   own, or with OWN_START_THUMB a Thumb-2 Reset_Handler (link with
   -Wl,-e,Reset_Handler); either sets the stack pointer to the top of
   section .stack, clears .bss and calls main (link with -nostartfiles).

   A round-robin scheduler runs each task's code through a pointer for a
   few rounds; prints what each task did and exits with 0. */
#include <stdio.h>
#include <string.h>

extern void initialise_monitor_handles(void);

#if defined(OWN_START) || defined(OWN_START_THUMB)
#if defined(OWN_START_THUMB)
#define ENTRY "Reset_Handler"
#define ENTRY_HEAD ".thumb\n.thumb_func\n"
#define SET_SP "    ldr r0, =__stack_top\n    mov sp, r0\n"
#else
#define ENTRY "_start"
#define ENTRY_HEAD ".arm\n"
#define SET_SP "    ldr sp, =__stack_top\n"
#endif
__asm__(".pushsection .text.startup, \"ax\", %progbits\n"
        ".syntax unified\n.global " ENTRY "\n.type " ENTRY ", %function\n" ENTRY_HEAD ENTRY ":\n"
        SET_SP
        "    ldr r0, =__bss_start__\n"
        "    ldr r1, =__bss_end__\n"
        "    movs r2, #0\n"
        "1:  cmp r0, r1\n"
        "    bhs 2f\n"
        "    str r2, [r0]\n"
        "    adds r0, r0, #4\n"
        "    b 1b\n"
        "2:  bl main\n"
        "    bl exit\n"
        ".size " ENTRY ", . - " ENTRY "\n"
        ".ltorg\n"
        ".section .stack, \"aw\", %nobits\n"
        ".align 3\n"
        ".space 8192\n"
        "__stack_top:\n"
        ".popsection\n");

/* newlib's exit runs these, which its own start-up files would give. */
void _init(void) {}
void _fini(void) {}
#endif

struct item {
    struct item *next, *prev;
    unsigned value;
    void *owner;
};

struct list {
    unsigned count;
    struct item end;
};

struct task {
    struct item state, event;
    char name[12];
    unsigned *stack;
    unsigned words;
    int priority;
    unsigned runs, work;
    void (*code)(struct task *);
};

#define PRIORITIES 4
static struct list ready[PRIORITIES];
static struct task tasks[12];
static unsigned stacks[2048];
static unsigned created, used;
static volatile unsigned word_size = sizeof(unsigned);

void list_init(struct list *l);
void list_init_item(struct item *i);
void list_insert_end(struct list *l, struct item *i);
int task_create(void (*code)(struct task *), const char *name, unsigned bytes, int priority);
void idle_task(struct task *t);
void blink_task(struct task *t);
void comms_task(struct task *t);
void run_round(void);
unsigned untouched_words(const struct task *t);

int main(void)
{
    static char out[128];
    initialise_monitor_handles();
    setvbuf(stdout, out, _IOLBF, sizeof out);
    for (int p = 0; p < PRIORITIES; ++p)
        list_init(&ready[p]);
    task_create(idle_task, "idle", 256, 0);
    task_create(blink_task, "led1", 192, 1);
    task_create(blink_task, "led2", 192, 1);
    task_create(blink_task, "led3", 192, 1);
    task_create(blink_task, "beeper", 384, 1);
    task_create(comms_task, "uart", 512, 2);
    task_create(comms_task, "spi", 448, 2);
    task_create(comms_task, "i2c", 320, 2);
    task_create(comms_task, "logger", 768, 2);
    task_create(comms_task, "console", 640, 3);
    task_create(comms_task, "watchdog", 256, 3);
    task_create(comms_task, "monitor", 512, 3);
    for (int round = 0; round < 10; ++round)
        run_round();
    for (unsigned k = 0; k < created; ++k)
        printf("%s: %u words (%u untouched), priority %d, %u runs, work %u\n", tasks[k].name, tasks[k].words,
               untouched_words(&tasks[k]), tasks[k].priority, tasks[k].runs, tasks[k].work);
    printf("%u tasks, %u words\n", created, used);
    return 0;
}


void __attribute__((noinline)) list_init(struct list *l)
{
    l->count = 0;
    l->end.next = l->end.prev = &l->end;
    l->end.value = ~0u;
}

void __attribute__((noinline)) list_init_item(struct item *i)
{
    i->next = i->prev = 0;
    i->owner = 0;
}

void __attribute__((noinline)) list_insert_end(struct list *l, struct item *i)
{
    i->next = &l->end;
    i->prev = l->end.prev;
    l->end.prev->next = i;
    l->end.prev = i;
    ++l->count;
}

int __attribute__((noinline)) task_create(void (*code)(struct task *), const char *name, unsigned bytes,
                                          int priority)
{
    unsigned words = bytes / word_size;
    if (created == sizeof tasks / sizeof tasks[0] || used + words > sizeof stacks / sizeof stacks[0])
        return -1;
    struct task *t = &tasks[created];
    t->stack = stacks + used;
    t->words = words;
    used += words;
    memset(t->stack, 0xA5, words * sizeof *t->stack);
    strncpy(t->name, name, sizeof t->name - 1);
    list_init_item(&t->state);
    list_init_item(&t->event);
    t->state.owner = t->event.owner = t;
    t->event.value = PRIORITIES - priority;
    t->priority = priority % PRIORITIES;
    t->code = code;
    list_insert_end(&ready[t->priority], &t->state);
    return (int)created++;
}

void idle_task(struct task *t)
{
    t->work += 1;
}

void blink_task(struct task *t)
{
    t->work += (t->runs % 3) == 0;
}

void comms_task(struct task *t)
{
    t->work += (t->runs * 37u) / word_size;
}

/* Every task, highest priority first, once a round. */
void __attribute__((noinline)) run_round(void)
{
    for (int p = PRIORITIES - 1; p >= 0; --p)
        for (struct item *i = ready[p].end.next; i != &ready[p].end; i = i->next) {
            struct task *t = i->owner;
            t->code(t);
            ++t->runs;
        }
}

/* The words of each task's stack still holding the fill pattern. */
unsigned __attribute__((noinline)) untouched_words(const struct task *t)
{
    unsigned n = 0;
    while (n < t->words && t->stack[n] == 0xA5A5A5A5u)
        ++n;
    return n;
}
