// arm-flags: -O2 -g -marm -mcpu=arm7tdmi --specs=rdimon.specs @SRCDIR@/su_cxx/iostream.cpp
// su_cxx/iostream.cpp in ARM code.
