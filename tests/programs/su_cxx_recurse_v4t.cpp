// arm-flags: -O2 -g -mthumb -march=armv4t --specs=rdimon.specs @SRCDIR@/su_cxx/recurse.cpp
// su_cxx/recurse.cpp in the Thumb code of ARMv4T.
