// arm-flags: -O2 -g -marm -mcpu=arm7tdmi --specs=rdimon.specs @SRCDIR@/su_cxx/throw.cpp
// su_cxx/throw.cpp in ARM code.
