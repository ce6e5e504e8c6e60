// arm-flags: -Os -g -mthumb -march=armv5te --specs=rdimon.specs @SRCDIR@/su_cxx/iostream.cpp
// su_cxx/iostream.cpp in the Thumb code of ARMv5TE.
