/* arm-flags: -O1 -g -marm -mcpu=arm7tdmi --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/vector_loop/main.c @SRCDIR@/vector_loop/vectors.S */
/* vector_loop/main.c in ARM code, for the models that take exceptions in
   ARM state: run with -semihost and the word udf or svc. */
