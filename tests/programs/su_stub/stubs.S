/* The callers of main.c: each calls the function in r0 with the argument
   in r1 by a BL to a branch through r3, in ARM code, or in Thumb code
   where the build makes Thumb code (ARMv4T's, or Thumb-2); and a function
   that goes on in its own Thumb code by a branch through a register. */
    .syntax unified
    .text
#if defined(__thumb__)
    .thumb
#define FUNCTION(name) .global name; .type name, %function; .thumb_func; name:
#define RETURN pop {r4}; pop {r2}; bx r2
#else
    .arm
#define FUNCTION(name) .global name; .type name, %function; name:
#define RETURN pop {r4, lr}; bx lr
#endif

/* The branch is the caller's last instruction. */
    .align 2
FUNCTION(dispatch_inside)
    push {r4, lr}
    movs r3, r0
    movs r0, r1
    bl .Linside
    RETURN
.Linside:
    bx r3
    .size dispatch_inside, . - dispatch_inside

/* The branch lies past the caller's symbol, in no function. */
    .align 2
FUNCTION(dispatch_past)
    push {r4, lr}
    movs r3, r0
    movs r0, r1
    bl .Lpast
    RETURN
    .size dispatch_past, . - dispatch_past
.Lpast:
    bx r3

/* A "mov pc, r3", which stays in the caller's state. */
    .align 2
FUNCTION(dispatch_mov_pc)
    push {r4, lr}
    movs r3, r0
    movs r0, r1
    bl .Lmov_pc
    RETURN
.Lmov_pc:
    mov pc, r3
    .size dispatch_mov_pc, . - dispatch_mov_pc

/* hidden's address is made from the PC (from a label of no function, so
   that the assembler adds no state bit of its own): no word of the
   program holds it. */
    .align 2
FUNCTION(dispatch_hidden)
    push {r4, lr}
    adr r3, .Lhidden_code
#if defined(__thumb__)
    adds r3, r3, #1
#endif
    bl .Lhidden
    RETURN
.Lhidden:
    bx r3
    .size dispatch_hidden, . - dispatch_hidden

    .align 2
FUNCTION(hidden)
.Lhidden_code:
    adds r0, r0, #100
    bx lr
    .size hidden, . - hidden

/* Goes on in its own Thumb code by a "bx r3" to the address of that code
   with the state bit set (as libgcc's unwinder enters its Thumb code from
   ARM code): no call. Returns its argument plus 1. */
    .align 2
FUNCTION(into_own_code)
    adr r3, .Lown_thumb
#if defined(__thumb__) && __ARM_ARCH_ISA_THUMB == 1
    adds r3, r3, #1
#else
    orr r3, r3, #1
#endif
    bx r3
    .thumb
    .align 2
.Lown_thumb:
    adds r0, r0, #1
    bx lr
    .size into_own_code, . - into_own_code
