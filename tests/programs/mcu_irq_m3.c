/* arm-flags: -O2 -g -mthumb -mcpu=cortex-m3 --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/mcu_irq/main.c @SRCDIR@/mcu_irq/vectors.S */
/* mcu_irq/main.c for Cortex-M3: run with -C "timer N irq". */
