// The generic target address as a plain record: eight bytes, the low 32-bit
// word first. The operations over it are beside it (gadr.h); this header
// alone is what a record that carries one (the debug-server interface's
// records, the trace records) needs.
#ifndef OSTRIX_TARGET_RECORDS_GADR_RECORD_H
#define OSTRIX_TARGET_RECORDS_GADR_RECORD_H

#include <cstdint>

struct gadr {
    uint32_t lo;
    uint32_t hi;
};

#endif
