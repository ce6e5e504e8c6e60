// arm-flags: -O2 -g -mthumb -march=armv7-a --specs=rdimon.specs @SRCDIR@/su_cxx/recurse.cpp
// su_cxx/recurse.cpp in Thumb-2 code.
