// arm-flags: -O2 -g -marm -mcpu=arm7tdmi --specs=rdimon.specs @SRCDIR@/su_cxx/recurse.cpp
// su_cxx/recurse.cpp in ARM code.
