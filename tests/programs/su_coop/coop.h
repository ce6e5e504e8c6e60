/* A cooperative scheduler (coop.c, with its switch in switch.S): tasks on
   stacks from malloc, each running until it yields; round-robin among
   those that have not ended. */
#ifndef SU_COOP_COOP_H
#define SU_COOP_COOP_H

typedef void coop_function(void);

/* A task running function, which never returns (it ends by coop_exit),
   on a stack of words words; 0 when memory runs out, else 1. */
int coop_create(coop_function *function, unsigned words);
/* The next task runs; the caller goes on at its next turn. */
void coop_yield(void);
/* The running task ends. */
void coop_exit(void) __attribute__((noreturn));
/* Runs the tasks created so far until every one has ended, then returns
   to its caller. */
void coop_run(void);

#endif
