// arm-flags: -O2 -g -mthumb -march=armv4t --specs=rdimon.specs @SRCDIR@/su_cxx/throw.cpp
// su_cxx/throw.cpp in the Thumb code of ARMv4T.
