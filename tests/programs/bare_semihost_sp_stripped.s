@ arm-flags: -marm -mcpu=arm7tdmi -nostdlib -Wl,-e,_start -Wl,--section-start=.vectors=0 -s @SRCDIR@/bare_semihost_sp.s
@ bare_semihost_sp.s without a symbol table.
