/* arm-flags: -O1 -g -mthumb -mcpu=cortex-m3 --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/vector_loop/main.c @SRCDIR@/vector_loop/vectors.S */
/* vector_loop/main.c for Cortex-M3, which takes exceptions in Thumb state:
   run with -semihost, -cpu=cortexm3 (cortexm4, cortexm4f) and the word udf
   or svc. */
