/* arm-flags: -O2 -g -mthumb -mcpu=cortex-m4 -mfloat-abi=soft --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/m_critical/main.c @SRCDIR@/mcu_irq/vectors.S */
/* m_critical/main.c for the Cortex-M4: run with -C "timer N irq". */
