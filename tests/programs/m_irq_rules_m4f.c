/* arm-flags: -O2 -g -mthumb -mcpu=cortex-m4 -mfpu=fpv4-sp-d16 -mfloat-abi=hard --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/m_irq_rules/main.c @SRCDIR@/m_irq_rules/vectors.S */
/* m_irq_rules/main.c for the Cortex-M4F with its floating-point unit (run with -vfp): run with -C "timer N irq". */
