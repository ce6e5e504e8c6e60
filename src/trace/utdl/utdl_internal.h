// Shared between the generated scanner and parser and the table module.
#ifndef OSTRIX_TRACE_UTDL_UTDL_INTERNAL_H
#define OSTRIX_TRACE_UTDL_UTDL_INTERNAL_H

#include "trace/utdl/utdl.h"

// The accessor that C symbols of the running parse are asked through.
extern SymbolTableAccessor *utdl_parse_accessor;

// Counts one more record of the running translation; false, after one
// configuration error, once the translation holds more than kUtdlMaxNodes.
bool ChargeUtdlNode(void);

#endif  // OSTRIX_TRACE_UTDL_UTDL_INTERNAL_H
