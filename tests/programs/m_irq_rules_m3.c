/* arm-flags: -O2 -g -mthumb -mcpu=cortex-m3 --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/m_irq_rules/main.c @SRCDIR@/m_irq_rules/vectors.S */
/* m_irq_rules/main.c for the Cortex-M3: run with -C "timer N irq". */
