/* arm-flags: -O2 -g -mthumb -mcpu=cortex-m3 --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/m_critical/main.c @SRCDIR@/mcu_irq/vectors.S */
/* m_critical/main.c for the Cortex-M3: run with -C "timer N irq". */
