// arm-flags: -O2 -g -mthumb -march=armv4t --specs=rdimon.specs @SRCDIR@/su_cxx/iostream.cpp
// su_cxx/iostream.cpp in the Thumb code of ARMv4T.
