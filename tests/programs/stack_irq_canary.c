/* A stack for an interrupt handler kept in section ".stack", which the
 * toolchain's default linker script places at 0x80000, with a canary at its
 * bottom that main reads and checks, as firmware checks that the handler's
 * stack never overflowed. main's own stack is the one its start-up was
 * given, far from the section. Status 0 when the canary is whole. */
#include <stdio.h>

#define CANARY 0xDEADBEEFu

unsigned irq_stack[256] __attribute__((section(".stack"))) = {CANARY};

int main(void)
{
    volatile unsigned *canary = &irq_stack[0];
    const int whole = *canary == CANARY;
    printf("irq stack canary %s\n", whole ? "whole" : "overwritten");
    return whole ? 0 : 1;
}
