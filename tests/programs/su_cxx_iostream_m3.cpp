// arm-flags: -O2 -g -mthumb -mcpu=cortex-m3 --specs=rdimon.specs @SRCDIR@/su_cxx/iostream.cpp
// su_cxx/iostream.cpp for Cortex-M3 (ARMv7-M).
