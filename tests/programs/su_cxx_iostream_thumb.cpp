// arm-flags: -O2 -g -mthumb -march=armv7-a --specs=rdimon.specs @SRCDIR@/su_cxx/iostream.cpp
// su_cxx/iostream.cpp in Thumb-2 code.
