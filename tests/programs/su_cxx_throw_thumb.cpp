// arm-flags: -O2 -g -mthumb -march=armv7-a --specs=rdimon.specs @SRCDIR@/su_cxx/throw.cpp
// su_cxx/throw.cpp in Thumb-2 code.
