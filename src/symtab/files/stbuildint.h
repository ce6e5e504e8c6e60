// Pieces the build files share among themselves.
#ifndef OSTRIX_SYMTAB_STBUILDINT_H
#define OSTRIX_SYMTAB_STBUILDINT_H

#include <cstdint>

#include "symtab/files/stbuild.h"

// Library options the build reads.
enum : int32_t {
    ST_OPT_REPORT_PERFORMANCE = 7,
    ST_OPT_REPORT_TABLE_DOUBLING = 17,
    ST_OPT_LABEL_WITHOUT_ADR_WARNS = 19,
    ST_OPT_SKIP_MERGED_LINESTABS = 43,
    ST_OPT_NO_WARN_ON_QUESTIONABLE_ILINE_FIRST_LBRAC = 49,
    ST_OPT_NO_STATIC_CALL_INFO_WITHOUT_SOURCE_INFO = 55,
    ST_OPT_NO_ACTUAL_CALL_INFO_WITHOUT_SOURCE_INFO = 60,
    ST_OPT_OUT_OF_ORDER_LINE_SCAN = 94,
    ST_OPT_NO_TICKET_74814_FIX = 121,
};

// Makes room for n more entries of table i and counts them; gives the
// index of the first. Growth beyond the table's limit is fatal.
int32_t ST_DbgTableAppend(STDbg *dbg, int32_t i, int32_t n, const char *caller);
// A table the reader filled holds count + 1 entries without a recorded
// capacity: recorded here so that growing it keeps them.
void ST_DbgTableAdopt(STDbg *dbg, int32_t i);
// STDbg_SymAdd on a table that may come from the reader.
_ST_Sym *ST_DbgSymAdd(STDbg *dbg, int32_t sc, int32_t st, int32_t stm);

#endif  // OSTRIX_SYMTAB_STBUILDINT_H
