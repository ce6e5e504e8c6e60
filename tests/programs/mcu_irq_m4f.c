/* arm-flags: -O2 -g -mthumb -mcpu=cortex-m4 -mfpu=fpv4-sp-d16 -mfloat-abi=hard --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/mcu_irq/main.c @SRCDIR@/mcu_irq/vectors.S */
/* mcu_irq/main.c for Cortex-M4F with its filter in single precision: run
   with -vfp and -C "timer N irq". */
