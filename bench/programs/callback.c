/* Driver-shaped work through function pointers: timer records on an
 * ordered doubly linked list expire and are requeued by the handler that
 * their kind's operations table names; a message queue is drained through a
 * visitor; and a 16-bit Q15 matrix is multiplied and each of its rows run
 * through a filter taken from a table. Prints a checksum; ends with status 1
 * and "FAIL" when a result is not the expected one. */
#include <stdint.h>
#include <stdio.h>

#define TIMERS 96
#define MESSAGES 64
#define TICKS 120000
#define DIM 24
#define MATRIX_ROUNDS 3000
// The results of a correct run.
#define EXPECT_TIMERS 0xf27c2cb3u
#define EXPECT_MATRIX 0x63f8bb26u

struct node {
    struct node *next;
    struct node *prev;
    uint32_t key;     // expiry tick of a timer, priority of a message
    uint16_t kind;
    uint16_t fired;
};

struct list {
    struct node head; // sentinel: head.next is the first node
    uint32_t length;
};

struct timer_ops {
    uint32_t (*fire)(struct node *n, uint32_t now);
    uint32_t (*period)(const struct node *n);
};

typedef uint32_t (*visit_fn)(struct node *n, uint32_t acc);
typedef void (*row_filter)(int16_t *row, int n, int16_t arg);

static struct node timers[TIMERS];
static struct node messages[MESSAGES];
static int16_t ma[DIM][DIM], mb[DIM][DIM], mc[DIM][DIM];

static void list_init(struct list *l)
{
    l->head.next = l->head.prev = &l->head;
    l->length = 0;
}

static void link_before(struct node *at, struct node *n)
{
    n->next = at;
    n->prev = at->prev;
    at->prev->next = n;
    at->prev = n;
}

static void unlink_node(struct list *l, struct node *n)
{
    n->prev->next = n->next;
    n->next->prev = n->prev;
    n->next = n->prev = n;
    l->length--;
}

// Ordered by key; equal keys keep their arrival order.
static void insert_ordered(struct list *l, struct node *n)
{
    struct node *at = l->head.next;
    while (at != &l->head && at->key <= n->key)
        at = at->next;
    link_before(at, n);
    l->length++;
}

static uint32_t fire_count(struct node *n, uint32_t now)
{
    n->fired++;
    return now ^ n->key;
}

static uint32_t fire_mix(struct node *n, uint32_t now)
{
    n->fired++;
    return (now * 2654435761u) >> (n->kind + 3);
}

static uint32_t fire_rotate(struct node *n, uint32_t now)
{
    n->fired += 2;
    return (now << 7) | (now >> 25);
}

static uint32_t period_short(const struct node *n) { return 3 + (n->fired & 7); }
static uint32_t period_long(const struct node *n) { return 17 + (uint32_t)(n - timers) % 13; }
static uint32_t period_fixed(const struct node *n) { (void)n; return 29; }

static const struct timer_ops kinds[] = {
    {fire_count, period_short},
    {fire_mix, period_long},
    {fire_rotate, period_fixed},
    {fire_mix, period_short},
};

static uint32_t visit_sum(struct node *n, uint32_t acc) { return acc + n->key; }
static uint32_t visit_xor(struct node *n, uint32_t acc) { return (acc ^ n->key) * 33u; }
static uint32_t visit_max(struct node *n, uint32_t acc) { return n->key > acc ? n->key : acc; }

static const visit_fn visitors[] = {visit_sum, visit_xor, visit_max};

static uint32_t walk(const struct list *l, visit_fn f, uint32_t acc)
{
    for (struct node *n = l->head.next; n != &l->head; n = n->next)
        acc = f(n, acc);
    return acc;
}

static uint32_t run_timers(void)
{
    struct list active;
    struct list queue;
    list_init(&active);
    list_init(&queue);
    for (uint32_t i = 0; i < TIMERS; i++) {
        timers[i].kind = (uint16_t)(i & 3);
        timers[i].fired = 0;
        timers[i].key = (i * 7) % 31;
        insert_ordered(&active, &timers[i]);
    }
    uint32_t sum = 0;
    uint32_t seed = 12345;
    for (uint32_t now = 0; now < TICKS; now++) {
        // Expire what is due: the first nodes of the ordered list.
        while (active.head.next != &active.head && active.head.next->key <= now) {
            struct node *n = active.head.next;
            unlink_node(&active, n);
            const struct timer_ops *ops = &kinds[n->kind];
            sum += ops->fire(n, now);
            n->key = now + ops->period(n);
            insert_ordered(&active, n);
        }
        // A message arrives now and then; the queue is drained when full.
        seed = seed * 1103515245u + 12345u;
        if ((seed >> 28) < 9) {
            struct node *m = &messages[queue.length];
            m->key = (seed >> 8) & 0xFF;
            m->kind = 0;
            insert_ordered(&queue, m);
            if (queue.length == MESSAGES) {
                sum += walk(&queue, visitors[now % 3], now);
                while (queue.length)
                    unlink_node(&queue, queue.head.next);
            }
        }
    }
    uint32_t fired = 0;
    for (uint32_t i = 0; i < TIMERS; i++)
        fired += timers[i].fired;
    return sum ^ (fired << 16) ^ active.length;
}

static int16_t saturate(int32_t v)
{
    return v > 32767 ? 32767 : v < -32768 ? -32768 : (int16_t)v;
}

static void filter_scale(int16_t *row, int n, int16_t arg)
{
    for (int i = 0; i < n; i++)
        row[i] = saturate(((int32_t)row[i] * arg) >> 14);
}

static void filter_clamp(int16_t *row, int n, int16_t arg)
{
    for (int i = 0; i < n; i++) {
        if (row[i] > arg)
            row[i] = arg;
        else if (row[i] < -arg)
            row[i] = (int16_t)-arg;
    }
}

static void filter_smooth(int16_t *row, int n, int16_t arg)
{
    int16_t prev = row[0];
    for (int i = 1; i < n; i++) {
        int16_t here = row[i];
        row[i] = (int16_t)(((int32_t)prev + here + arg) >> 1);
        prev = here;
    }
}

static const row_filter filters[] = {filter_scale, filter_clamp, filter_smooth};

// c = a * b in Q15 with saturation, then every row of c through a filter.
static void multiply(void)
{
    for (int i = 0; i < DIM; i++) {
        for (int j = 0; j < DIM; j++) {
            int32_t acc = 0;
            for (int k = 0; k < DIM; k++)
                acc += (int32_t)ma[i][k] * mb[k][j];
            mc[i][j] = saturate(acc >> 15);
        }
        filters[i % 3](mc[i], DIM, (int16_t)(9000 + i * 311));
    }
}

static uint32_t run_matrix(void)
{
    uint32_t seed = 99;
    for (int i = 0; i < DIM; i++) {
        for (int j = 0; j < DIM; j++) {
            seed = seed * 1664525u + 1013904223u;
            ma[i][j] = (int16_t)(seed >> 16);
            seed = seed * 1664525u + 1013904223u;
            mb[i][j] = (int16_t)(seed >> 16);
        }
    }
    uint32_t sum = 0;
    for (int r = 0; r < MATRIX_ROUNDS; r++) {
        multiply();
        // Feed the result back so that every round differs.
        for (int i = 0; i < DIM; i++) {
            for (int j = 0; j < DIM; j++) {
                sum = sum * 31u + (uint16_t)mc[i][j];
                ma[i][j] = (int16_t)(ma[i][j] ^ (mc[j][i] & 0x0FFF));
            }
        }
    }
    return sum;
}

int main(void)
{
    const uint32_t timers_sum = run_timers();
    const uint32_t matrix_sum = run_matrix();
    printf("callback timers %08lx matrix %08lx\n", (unsigned long)timers_sum,
           (unsigned long)matrix_sum);
    if (timers_sum != EXPECT_TIMERS || matrix_sum != EXPECT_MATRIX) {
        printf("FAIL\n");
        return 1;
    }
    return 0;
}
