/* Builds a singly linked list whose nodes lie in shuffled order in memory,
 * then walks it many times, summing and updating the payloads. */
#include <stdint.h>
#include <stdio.h>

/* Shuffles the pool's indexes, links the nodes in that order and then follows the links, so a walk
   jumps about the pool. */
#define NODES 32768
#define WALKS 600

struct node {
    struct node *next;
    uint32_t value;
    uint32_t hits;
};

static struct node pool[NODES];
static uint32_t order[NODES];

int main(void)
{
    uint32_t seed = 7;
    for (uint32_t i = 0; i < NODES; i++)
        order[i] = i;
    for (uint32_t i = NODES - 1; i > 0; i--) {
        seed = seed * 1664525u + 1013904223u;
        /* j may equal i, so an entry can stay in place; the modulus keeps j out of the entries
           already settled above i. */
        uint32_t j = (seed >> 8) % (i + 1);
        uint32_t t = order[i];
        order[i] = order[j];
        order[j] = t;
    }
    for (uint32_t i = 0; i < NODES; i++) {
        struct node *n = &pool[order[i]];
        /* The last node gets a null link, which ends each walk. */
        n->next = i + 1 < NODES ? &pool[order[i + 1]] : 0;
        n->value = i * 2654435761u;
        n->hits = 0;
    }
    uint32_t sum = 0;
    for (int w = 0; w < WALKS; w++) {
        for (struct node *n = &pool[order[0]]; n; n = n->next) {
            sum += n->value ^ (uint32_t)w;
            /* The value stays fixed during the walks, so a node's hits end at either 0 or 600. */
            if ((n->value >> 7) & 1)
                n->hits++;
        }
    }
    uint32_t hits = 0;
    for (uint32_t i = 0; i < NODES; i++)
        hits += pool[i].hits;
    printf("list sum %08lx hits %lu\n", (unsigned long)sum, (unsigned long)hits);
    return 0;
}
