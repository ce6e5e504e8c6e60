// arm-flags: -Os -g -mthumb -march=armv5te --specs=rdimon.specs @SRCDIR@/su_cxx/recurse.cpp
// su_cxx/recurse.cpp in the Thumb code of ARMv5TE.
