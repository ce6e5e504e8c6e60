// Live ranges of locals and parameters: whether a variable is live at an
// address of its procedure, and where it lives there. The ranges are read
// from the Life-Time entry of the symbol in its debug file's auxiliary
// table; bounds are line positions, absolute addresses or offsets from
// the procedure's start.
#ifndef OSTRIX_SYMTAB_STLIVE_H
#define OSTRIX_SYMTAB_STLIVE_H

#include <cstdint>

#include "symtab/files/strecords.h"
#include "symtab/symbols/stvar.h"
#include "target/records/gadr_record.h"

// Reads one range starting at `entry` (an entry of dbg's auxiliary table);
// answers the first entry after it, or null.
const int32_t *ST_ReadLiveRange(STDbg *dbg, const int32_t *entry, int32_t withLocation, int32_t wide, int64_t *outLow,
                                int64_t *outHigh, int32_t *outSc, int32_t *outStm, uint64_t outLocation[2]);
int32_t ST_LiveRangeStatusFromProcAndAdr(int32_t *outNotLive, int32_t *outAtRangeStart, int32_t *outOptimizedAway,
                                         int32_t *outRangeOptimizedAway, const ST_Proc *proc, const gadr &adr,
                                         const ST_Var *var, const _ST_Sym *sym, int32_t lineEndMode);
int32_t ST_SetLiveRangeFlagsOfVar(ST_Var *var, const ST_Proc *proc, const gadr &adr);
int32_t ST_CopyLiveRangeFlags(ST_Var *dst, const ST_Var *src);
int32_t ST_LiveRangeStatusFromSymAndAdr(int32_t *outNotLive, int32_t *outAtRangeStart, int32_t *outOptimizedAway,
                                        const _ST_Sym *sym, const ST_Proc *proc, const gadr &adr);
int32_t ST_IsLiveFromSymAndAdr(int32_t *outLive, const _ST_Sym *sym, const ST_Proc *proc, const gadr &adr);
int32_t ST_LocationFromSymAndAdr(const _ST_Sym *sym, const gadr &adr, const ST_Proc *proc, int32_t *outSc,
                                 int32_t *outStm, uint64_t outLocation[2]);

// The declaration that a Local's name denotes at a source line: the symbol
// itself, or the one of an outer scope while the local is not yet declared
// or not live there.
_ST_Sym *ST_VisibleSymAtLine(ST_Proc *proc, _ST_Sym *sym, int32_t line);

#endif  // OSTRIX_SYMTAB_STLIVE_H
