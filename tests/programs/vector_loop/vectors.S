/* The vectors of vector_loop/main.c at address 0 (section .vectors, placed
   there by the build), in the state the model takes exceptions in: ARM
   for vector_loop_arm.c, Thumb for vector_loop_m3.c (a processor that runs
   Thumb code only). The undefined-instruction vector holds an undefined
   instruction, the software-interrupt vector an SVC; the others lead to an
   endless loop that the run never reaches. raise_udf and raise_svc raise
   the exceptions first. */
    .syntax unified
#ifdef __thumb__
    .thumb
#define UDF(number) .inst.n 0xde00 + number
/* Each vector 4 bytes. */
#define PAD nop
#define THUMB_FUNC .thumb_func
#else
    .arm
#define UDF(number) .inst 0xe7f000f0 + number
#define PAD
#define THUMB_FUNC
#endif

    .macro function name
    .global \name
    .type \name, %function
    THUMB_FUNC
\name:
    .endm

    .section .vectors, "ax"
    .global _vectors
_vectors:
    b stray
    UDF(0)
    PAD
    svc #2
    PAD
    b stray
    b stray
    b stray
    b stray
    b stray

    .text
function raise_udf
    UDF(1)
    bx lr

function raise_svc
    svc #1
    bx lr

function stray
    b stray
