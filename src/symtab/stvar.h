// The variable descriptor of the symbol-table library. So far it carries
// only what the host-string markers read and write.
#ifndef OSTRIX_SYMTAB_STVAR_H
#define OSTRIX_SYMTAB_STVAR_H

#include <cstdint>

struct ST_Var {
    // Two (value, marker) pairs: a marker of all ones says the value is a
    // string in the host's memory.
    uint64_t hostStringValue;
    uint64_t hostStringMarker;
    uint64_t hostString2Value;
    uint64_t hostString2Marker;
    uint32_t locationExtra;  // the further location field
    uint8_t locationKind;
};

#endif  // OSTRIX_SYMTAB_STVAR_H
