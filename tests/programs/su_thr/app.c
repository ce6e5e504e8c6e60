/* Nine threads on the kernel of kernel.h, which a timer's IRQ ticks: a
   producer sends 60 words through a queue of 4 to a consumer of its
   priority, which recurses in work for each, as deep as its bound of 6
   (see app.bounds), and averages them in a double; the producer's entry
   returns once it has sent them all (the thread completes), and so do
   the others' but the spinner's and the monitor's. Two threads of one
   priority share a semaphore and take blocks from a block pool while they
   hold it, sliced by the ticks and now and then relinquishing the
   processor to each other, each counting in a double of its own; two
   of different priorities share a mutex, the lower one sleeping while it
   holds it and summing in a double; a flagger that sleeps two ticks at a
   time sets an event flag that the monitor waits for, taking pieces of a
   byte pool each time; a spinner, the lowest priority, counts through six
   ticks at a time between sleeps. Each thread sets its bit of the done
   flags once it is through; the monitor, once it has them all, prints one
   line and exits with 0. The threads that do float math (and the
   monitor, which prints) have their VFP registers kept with their context
   on a build for a VFP. Run it with a timer:

       ostrix -semihost -cpu=arm9e -C "timer 20000 irq" prog.elf [words]

   Words (from the command line that semihosting gives) plant faults,
   which leave the output as it is: "deep" has the consumer's recursion go
   one level past its bound once; "fill" has the first semaphore thread
   fill a table of 576 words once, past the stack that app_held.bounds
   gives every thread (maxstack thread_shell), within the stack it has;
   "irqbig" has one tick count its ticks in an 8 KiB table, on an IRQ
   stack of 2 KiB (maxstack irq_vector_entry), which runs into memory that
   nothing else uses. "skew8", "skew68", "skew200" and "skewup8" have one
   tick that interrupts the spinner while it counts leave its stack 8, 68
   or 200 bytes lower (words that nothing pops) or 8 bytes higher than
   where the tick came; the same words with "every" added ("skew8every")
   have every such tick do so (32 at most, which its stack holds); the
   tick resumes the spinner by its own return, or with "byyield" the tick
   is one that makes another thread run, and the spinner goes on later,
   resumed by the scheduler once that thread gives the processor up. */
#include <stdio.h>
#include <stdlib.h>

#include "../su_rtos/command_words.h"
#include "kernel.h"

extern void initialise_monitor_handles(void);

/* newlib's exit runs these, which its own start-up files would give. */
void _init(void) {}
void _fini(void) {}

/* WORKLOAD multiplies the work below (1 unless the build defines it):
   the benchmark of the validation's cost raises it for a long run. */
#ifndef WORKLOAD
#define WORKLOAD 1
#endif

enum {
    MESSAGES = 60 * WORKLOAD,
    SEMAPHORE_ROUNDS = 30 * WORKLOAD,
    MUTEX_ROUNDS = 20 * WORKLOAD,
    FLAG_ROUNDS = 20 * WORKLOAD,
    SPIN_ROUNDS = 6 * WORKLOAD
};
enum {
    DONE_PRODUCER = 1 << 0,
    DONE_CONSUMER = 1 << 1,
    DONE_SHARER_A = 1 << 2,
    DONE_SHARER_B = 1 << 3,
    DONE_MUTEX_HIGH = 1 << 4,
    DONE_MUTEX_LOW = 1 << 5,
    DONE_FLAGGER = 1 << 6,
    DONE_SPINNER = 1 << 7,
    DONE_ALL = 0xFF
};
enum { EVERY_SKEW_LIMIT = 32 };

#define STACK(name, bytes) static uint64_t name[(bytes) / 8]

STACK(producer_stack, 3072);
STACK(consumer_stack, 3072);
STACK(sharer_a_stack, 3072);
STACK(sharer_b_stack, 3072);
STACK(mutex_high_stack, 3072);
STACK(mutex_low_stack, 3072);
STACK(flagger_stack, 3072);
STACK(monitor_stack, 3072);
/* Room for 32 skews of 200 bytes below, and of 8 bytes above the top that
   the spinner is given. */
enum { SPINNER_ROOM_ABOVE = 512 };
STACK(spinner_stack, 9216);

static struct thread producer_thread, consumer_thread, sharer_a_thread, sharer_b_thread, mutex_high_thread,
    mutex_low_thread, flagger_thread, monitor_thread, spinner_thread;

static uint32_t queue_words[4];
static struct queue messages;
static struct semaphore shared;
static struct mutex guard;
static struct event_flags signals, done;
static uint64_t byte_memory[1024 / 8];
static struct byte_pool bytes;
static uint64_t block_memory[4 * 64 / 8];
static struct block_pool blocks;

/* Each thread counts in words of its own: a tick may come between the
   load and the store of an increment. */
static volatile unsigned received_sum, work_sum, sharer_rounds[2], blocks_right[2], counted[2], mutex_count,
    producer_pieces, flagger_pieces, flag_rounds, spin_rounds, census_total;
static volatile int average_x4, mutex_sum_x2;

/* Planted faults still to come. */
static volatile int deep_once, fill_once, census_pending, skew_bytes, skews_left, skews_done, skew_by_switch;
static volatile int spinning;

int __attribute__((noinline)) work(int n)
{
    volatile int here = n;
    return n <= 1 ? here : here + work(n - 1);
}

/* Spins that keep their values on the stack. */
static void __attribute__((noinline)) busy(unsigned rounds)
{
    for (volatile unsigned i = 0; i < rounds; ++i)
        ;
}

static void producer(uint32_t arg)
{
    (void)arg;
    for (uint32_t i = 1; i <= MESSAGES; ++i) {
        queue_send(&messages, i);
        if (i % 10 == 0) {
            unsigned char *piece = byte_allocate(&bytes, 40 + i);
            if (piece) {
                for (unsigned k = 0; k < 40 + i; ++k)
                    piece[k] = (unsigned char)k;
                if (piece[39] == 39)
                    ++producer_pieces;
                byte_release(&bytes, piece);
            }
        }
    }
    flags_set(&done, DONE_PRODUCER);
}

static void consumer(uint32_t arg)
{
    (void)arg;
    double average = 0.0;
    for (int i = 0; i < MESSAGES; ++i) {
        const uint32_t value = queue_receive(&messages);
        received_sum += value;
        int worked = work(6);
        if (deep_once && value == MESSAGES / 2) {
            deep_once = 0;
            worked = work(7) - 7; /* the same sum */
        }
        work_sum += (unsigned)worked;
        average += (double)value / MESSAGES;
    }
    average_x4 = (int)(average * 4.0 + 0.5);
    flags_set(&done, DONE_CONSUMER);
}

/* 575 from a table of 576 words. */
int __attribute__((noinline)) fill_table(int seed)
{
    volatile int table[576];
    for (int i = 0; i < 576; ++i)
        table[i] = seed + i;
    return table[575] - table[0];
}

/* 3 from a table of 4 words. */
int __attribute__((noinline)) sum_small(int seed)
{
    volatile int table[4];
    for (int i = 0; i < 4; ++i)
        table[i] = seed + i;
    return table[3] - table[0];
}

/* x plus rounds, one at a time, in VFP registers where the build has a
   VFP: a tick that slices the thread here finds them in use. */
static double __attribute__((noinline)) count_up(double x, unsigned rounds)
{
    for (volatile unsigned i = 0; i < rounds; ++i)
        x += 1.0;
    return x;
}

static void sharer(uint32_t which)
{
    /* Each sharer counts from a start of its own, across its waits and
       slices, where the other counts too. */
    double count = which ? 1000000.0 : 0.0;
    for (unsigned i = 0; i < SEMAPHORE_ROUNDS; ++i) {
        semaphore_get(&shared);
        unsigned *block = block_allocate(&blocks);
        if (block) {
            for (unsigned k = 0; k < 16; ++k)
                block[k] = i + k;
            if (block[15] == i + 15)
                ++blocks_right[which];
            block_release(&blocks, block);
        }
        int got;
        if (which == 0 && fill_once) {
            fill_once = 0;
            got = fill_table((int)i) - 572;
        } else {
            got = sum_small((int)i);
        }
        if (got == 3)
            ++sharer_rounds[which];
        count = count_up(count, 100);
        semaphore_put(&shared);
        if (i % 5 == 4)
            thread_relinquish();
        count = count_up(count, 100);
    }
    counted[which] = (unsigned)(count - (which ? 1000000.0 : 0.0));
    flags_set(&done, which == 0 ? DONE_SHARER_A : DONE_SHARER_B);
}

static void mutex_high(uint32_t arg)
{
    (void)arg;
    for (unsigned i = 0; i < MUTEX_ROUNDS; ++i) {
        thread_sleep(1);
        mutex_get(&guard);
        ++mutex_count;
        mutex_put(&guard);
    }
    flags_set(&done, DONE_MUTEX_HIGH);
}

static void mutex_low(uint32_t arg)
{
    (void)arg;
    double sum = 0.0;
    for (unsigned i = 0; i < MUTEX_ROUNDS; ++i) {
        mutex_get(&guard);
        mutex_get(&guard);
        ++mutex_count;
        sum += 1.5 * i;
        if (i % 4 == 0)
            thread_sleep(1);
        mutex_put(&guard);
        mutex_put(&guard);
        busy(100);
    }
    mutex_sum_x2 = (int)(sum * 2.0);
    flags_set(&done, DONE_MUTEX_LOW);
}

/* Sets the monitor's flag every two ticks, then wakes every three ticks
   until the spinner is through: each count of the spinner's meets ticks
   that wake the flagger, and so preempt the spinner, and ticks that do
   not. */
static void flagger(uint32_t arg)
{
    (void)arg;
    for (unsigned i = 0; i < FLAG_ROUNDS; ++i) {
        thread_sleep(2);
        unsigned char *piece = byte_allocate(&bytes, 64);
        unsigned char *other = byte_allocate(&bytes, 100);
        if (piece && other) {
            piece[63] = 63;
            other[99] = 99;
            if (piece[63] + other[99] == 162)
                ++flagger_pieces;
        }
        if (other)
            byte_release(&bytes, other);
        if (piece)
            byte_release(&bytes, piece);
        flags_set(&signals, 1);
    }
    flags_set(&done, DONE_FLAGGER);
    while (!(done.flags & DONE_SPINNER))
        thread_sleep(3);
}

/* Counts until the tick count has moved on by ticks, on no stack at all:
   a tick that interrupts it here may leave its stack off (a planted
   fault), in each build's code. */
static void __attribute__((noinline)) spin_ticks(unsigned ticks)
{
    spinning = 1;
    const unsigned end = kernel_ticks + ticks;
    while ((int)(kernel_ticks - end) < 0)
        ;
    spinning = 0;
}

/* Never returns: its stack pointer may be off. */
static void spinner(uint32_t arg)
{
    (void)arg;
    for (unsigned round = 0; round < SPIN_ROUNDS || (skew_bytes && skews_done == 0); ++round) {
        spin_ticks(6);
        ++spin_rounds;
        thread_sleep(1);
    }
    flags_set(&done, DONE_SPINNER);
    thread_suspend_self();
}

/* An 8 KiB table of tick counts on the IRQ stack. */
static unsigned __attribute__((noinline)) tick_census(unsigned ticks)
{
    volatile unsigned table[2048];
    for (unsigned i = 0; i < 2048; ++i)
        table[i] = ticks + i;
    return table[2047] - table[0];
}

static void plant_in_tick(struct thread *interrupted, int preempted)
{
    if (census_pending) {
        census_pending = 0;
        census_total += tick_census(kernel_ticks);
    }
    if (skews_left > 0 && interrupted == &spinner_thread && spinning && preempted == skew_by_switch) {
        thread_frame_shift(interrupted, skew_bytes);
        --skews_left;
        ++skews_done;
    }
}

static void monitor(uint32_t arg)
{
    (void)arg;
    for (unsigned i = 0; i < FLAG_ROUNDS; ++i)
        if (flags_get(&signals, 1, FLAGS_OR | FLAGS_CLEAR) & 1)
            ++flag_rounds;
    flags_get(&done, DONE_ALL, FLAGS_AND);
    while (deep_once || fill_once || census_pending)
        thread_sleep(1);
    printf("threads: %u messages summed to %u, work %u, average %d/4; semaphore %u rounds, %u blocks, counted %u; "
           "mutex %u, sum %d/2; flags %u, pieces %u; spinner %s\n",
           (unsigned)MESSAGES, received_sum, work_sum, average_x4, sharer_rounds[0] + sharer_rounds[1],
           blocks_right[0] + blocks_right[1], counted[0] + counted[1], mutex_count, mutex_sum_x2, flag_rounds,
           producer_pieces + flagger_pieces, spin_rounds >= SPIN_ROUNDS ? "through" : "short");
    exit(0);
}

int main(void)
{
    static char out[256];
    initialise_monitor_handles();
    setvbuf(stdout, out, _IOLBF, sizeof out);
    read_command_line();
    deep_once = asked("deep");
    fill_once = asked("fill");
    census_pending = asked("irqbig");
    static const struct {
        const char *word;
        int bytes;
    } skews[] = {{"skew8", -8}, {"skew68", -68}, {"skew200", -200}, {"skewup8", 8}};
    for (unsigned k = 0; k < sizeof skews / sizeof skews[0]; ++k) {
        char every[24];
        snprintf(every, sizeof every, "%severy", skews[k].word);
        if (asked(skews[k].word) || asked(every)) {
            skew_bytes = skews[k].bytes;
            skews_left = asked(every) ? EVERY_SKEW_LIMIT : 1;
        }
    }
    skew_by_switch = asked("byyield");
    kernel_tick_hook = plant_in_tick;

    queue_create(&messages, queue_words, 4);
    semaphore_create(&shared, 1);
    mutex_create(&guard);
    flags_create(&signals);
    flags_create(&done);
    byte_pool_create(&bytes, byte_memory, sizeof byte_memory);
    block_pool_create(&blocks, block_memory, 64, 4);

    thread_create(&monitor_thread, monitor, 0, monitor_stack, sizeof monitor_stack, 5, 2, 1);
    thread_create(&mutex_high_thread, mutex_high, 0, mutex_high_stack, sizeof mutex_high_stack, 4, 2, 0);
    thread_create(&flagger_thread, flagger, 0, flagger_stack, sizeof flagger_stack, 6, 2, 0);
    thread_create(&producer_thread, producer, 0, producer_stack, sizeof producer_stack, 8, 2, 0);
    thread_create(&consumer_thread, consumer, 0, consumer_stack, sizeof consumer_stack, 8, 2, 1);
    thread_create(&sharer_a_thread, sharer, 0, sharer_a_stack, sizeof sharer_a_stack, 10, 2, 1);
    thread_create(&sharer_b_thread, sharer, 1, sharer_b_stack, sizeof sharer_b_stack, 10, 2, 1);
    thread_create(&mutex_low_thread, mutex_low, 0, mutex_low_stack, sizeof mutex_low_stack, 12, 2, 1);
    thread_create(&spinner_thread, spinner, 0, spinner_stack, sizeof spinner_stack - SPINNER_ROOM_ABOVE, 20, 2,
                  0);
    kernel_start();
}
