// Array dimensions of a variable descriptor (slot 0 belongs to the
// innermost array qualifier; a packed array's packing slot lies one slot
// further out than its bounds) and the element cursor that walks the
// elements of the outermost dimension.
#ifndef OSTRIX_SYMTAB_STELEMENT_H
#define OSTRIX_SYMTAB_STELEMENT_H

#include <cstdint>

#include "symtab/symbols/stvar.h"

ST_VarDim *ST_ArrayDimensionFromVar(const ST_Var *var);
int64_t ST_ArrayElementCountFromVar(const ST_Var *var);
ST_VarDim *ST_PackedArrayInfoFromVar(const ST_Var *var);
int32_t ST_DimensionSlotFromTypePosition(const ST_Var *var, int32_t position);
int32_t ST_DimensionSlotCountFromVar(const ST_Var *var);
int32_t ST_DimensionCountFromVar(const ST_Var *var);
int32_t ST_CheckDimIdx(const char *context, int32_t count, const char *name);
int32_t ST_AddArrayDimensionFromVar(ST_Var *var, int64_t low, int64_t high);
int32_t ST_InsertArrayDimensionFromVar(ST_Var *var, int64_t low, int64_t high);
int32_t ST_InsertReversedArrayDimensionFromVar(ST_Var *var, int64_t low, int64_t high);
int32_t ST_InsertPackedArrayDimensionFromVar(ST_Var *var, int64_t low, int64_t high, const ST_VarDim *packing);
int32_t ST_AddPackedArrayDimensionFromVar(ST_Var *var, int64_t low, int64_t high, int32_t descending,
                                          int32_t vectorFix);
int32_t ST_IndexArrayDimensionAwayFromVar(ST_Var *var);
int32_t ST_SelectArrayElementFromVar(ST_Var *var, int64_t n);
int32_t ST_NextArrayElementFromVar(ST_Var *var);
int32_t ST_NthArrayElementFromVar(ST_Var *var, int64_t n);
int32_t ST_IncrementVarLocationByNBytes(ST_Var *var, int64_t n);
int32_t ST_IncrementVarLocationByNBits(ST_Var *var, int64_t n, int32_t descending);
int64_t ST_FortranElementStrideFromVar(const ST_Var *var);

#endif  // OSTRIX_SYMTAB_STELEMENT_H
