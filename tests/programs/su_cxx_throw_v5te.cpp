// arm-flags: -Os -g -mthumb -march=armv5te --specs=rdimon.specs @SRCDIR@/su_cxx/throw.cpp
// su_cxx/throw.cpp in the Thumb code of ARMv5TE.
