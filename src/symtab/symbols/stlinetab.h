// Line tables: walks over a procedure's line stabs in address, line, and
// line-and-address order, addresses to lines and lines to addresses with
// their heuristics (end-of-scope addresses, lines without code, the last
// lines of a file), the procedure that holds a line of a source file, line
// classes, relative lines and source locations.
//
// The line-order displacements come from the file: a displacement of 0, one
// that leads before the procedure's first stab or past its end ends a walk
// with a warning, and so does a chain that goes round in a circle (after as
// many steps as the procedure has stabs).
#ifndef OSTRIX_SYMTAB_STLINETAB_H
#define OSTRIX_SYMTAB_STLINETAB_H

#include <cstdint>

#include "symtab/files/strecords.h"
#include "symtab/symbols/stdloload.h"
#include "target/records/gadr_record.h"

struct ST_Scope;

// Both flags 0: address order; byILine: line order; inILineAndAddressOrder:
// the stabs that ascend in line and address.
ST_LineStab *ST_NextLineStabFromProcAndMaxLineStab(const ST_Proc *proc, const ST_LineStab *curr,
                                                   const ST_LineStab *max, int32_t inILineAndAddressOrder,
                                                   int32_t byILine);
ST_LineStab *ST_NextLineStabFromProc(const ST_Proc *proc, const ST_LineStab *curr, int32_t inILineAndAddressOrder,
                                     int32_t byILine);

ST_LineStab *ST_LineStabFromProcAndAdr(uint32_t *outDelta, uint32_t *outSize, const ST_Proc *proc,
                                       const gadr &address, int32_t inILineAndAddressOrder, int32_t skipSpecial,
                                       int32_t followSameLine);
int32_t ST_ILineFromProcAndAdr(uint32_t *outDelta, uint32_t *outSize, const ST_Proc *proc, const gadr &address,
                               int32_t inILineAndAddressOrder, int32_t skipSpecial, int32_t followSameLine);

// 0 with the address, 1 (and the invalid address) when none.
int32_t ST_AdrFromProcAndILine(gadr *outAdr, uint32_t *outSize, uint32_t *outLck, uint32_t *outIsData,
                               const ST_Proc *proc, int32_t iLine, int32_t inILineAndAddressOrder,
                               int32_t skipProcLine, int32_t preferOrderedExactLine);
int32_t ST_AdrFromFileAndILine(const ST_Scope *scope, gadr *outAdr, uint32_t *outSize, uint32_t *outLck,
                               uint32_t *outIsData, const ST_File *file, int32_t iLine,
                               int32_t inILineAndAddressOrder, int32_t skipProcLine,
                               int32_t preferOrderedExactLine);
int32_t ST_AdrFromProcAndRelativeLine(gadr *outAdr, uint32_t *outSize, uint32_t *outLck, uint32_t *outIsData,
                                      const ST_Proc *proc, int32_t relativeLine, int32_t inILineAndAddressOrder,
                                      int32_t skipProcLine, int32_t preferOrderedExactLine);
ST_Proc *ST_ProcFromFileAndILine(const ST_Scope *scope, const ST_File *file, int32_t iLine);

int32_t IsEndScopeAdrFromProcAndILine(const ST_Proc *proc, const gadr &address);
int32_t IsLocalScopeEndAdrFromProcAndILine(const ST_Proc *proc, int32_t iLine, const gadr &address);

// 1: in the line-and-address chain, 2: plain, 3: "%" line, 4: "#" line,
// 0: no stab of the line counts.
int32_t ST_LineClassFromProcAndLineStab(const ST_Proc *proc, const ST_LineStab *stab);
int32_t ST_IsHashLineFromProcAndLineStab(const ST_Proc *proc, const ST_LineStab *stab);
int32_t ST_IsPercentLineFromProcAndLineStab(const ST_Proc *proc, const ST_LineStab *stab);
ST_LineStab *ST_LineStabFromProcAndILine(const ST_Proc *proc, int32_t iLine);
int32_t ST_LineHasDataFromLineStab(const ST_LineStab *stab, const ST_Proc *proc, int32_t skipFirst,
                                   int32_t inILineAndAddressOrder, const ST_LineStab **outStab);
int32_t ST_LineHasDataFromProcAndAdr(const ST_Proc *proc, const gadr &address, int32_t inILineAndAddressOrder);
gadr *ST_FirstLineAdrFromProc(gadr *outAdr, const ST_Proc *proc);
gadr *ST_LastLineAdrFromProc(gadr *outAdr, const ST_Proc *proc);

int32_t ST_RelativeLineFromProcAndILine(const ST_Proc *proc, int32_t iLine);
int32_t ST_ILineFromProcAndRelativeLine(const ST_Proc *proc, int32_t relativeLine);
int32_t ST_RelativeLineFromFileAndILine(const ST_File *file, int32_t iLine);
int32_t ST_ProcCountFromFile(const ST_File *file);
int32_t ST_FileContainsAdr(const ST_File *file, const gadr &address);
// 0 with the location; 1 (source file, line and column -1) when none.
int32_t ST_SourceLocationFromProcAndAdr(ST_SourceLocation *outLoc, const ST_Proc *proc, const gadr &address);

#endif  // OSTRIX_SYMTAB_STLINETAB_H
