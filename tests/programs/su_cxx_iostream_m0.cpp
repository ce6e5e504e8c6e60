// arm-flags: -O2 -g -mthumb -mcpu=cortex-m0 --specs=rdimon.specs @SRCDIR@/su_cxx/iostream.cpp
// su_cxx/iostream.cpp for Cortex-M0 (ARMv6-M), which the Cortex-M3 model runs.
