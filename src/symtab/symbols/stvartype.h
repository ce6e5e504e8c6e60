// The type part of a variable descriptor: its chain of type qualifiers
// (position 0 outermost), type predicates, byte sizes and the C sizeof by
// the target's architecture record, enumerations, type-symbol and typedef
// tests and the classification of basic-type, qualifier and symbol codes.
//
// Predicates give 1 or 0, and 0 for a null descriptor or symbol.
#ifndef OSTRIX_SYMTAB_STVARTYPE_H
#define OSTRIX_SYMTAB_STVARTYPE_H

#include <cstdint>

#include "symtab/core/stsymtab.h"
#include "symtab/files/strecords.h"
#include "symtab/symbols/stvar.h"
#include "symtab/symbols/stvocab.h"

// ---- qualifier chain ----
int32_t ST_TypeQualifierFromVar(const ST_Var *var, int32_t iTq);
// iTq counts from the outermost qualifier: for a pointer to an array with no other qualifiers in
// the chain, position 0 is the pointer and position 1 the array.
int32_t ST_SetTypeQualifierOfVar(ST_Var *var, int32_t tq, int32_t iTq);
int32_t ST_PopTypeQualifierOfVar(ST_Var *var);
int32_t ST_AppendTypeQualifierToVar(ST_Var *var, int32_t tq);
int32_t ST_PrependTypeQualifierToVar(ST_Var *var, int32_t tq);
int32_t ST_TypeQualifierCountFromVar(const ST_Var *var);
// The state of a walk lives in the caller's *pos, not in the descriptor, which
// ST_NextStructuralTqFromVar takes as const. Set it here before the first step; two walks over one
// descriptor at the same time need two positions.
void ST_InitTqPosition(int32_t *pos);
int32_t ST_NextStructuralTqFromVar(const ST_Var *var, int32_t *pos);
int32_t ST_NthStructuralTqFromVar(const ST_Var *var, int32_t n, int32_t *outPos);
int32_t ST_StructuralTqFromVar(const ST_Var *var, int32_t n);
int32_t ST_StructuralTqFromTypeWord(uint32_t word, int32_t n);
int32_t ST_StripFirstStructuralTqOfVar(ST_Var *var);
int32_t ST_ReplaceFirstStructuralTqOfVar(ST_Var *var, int32_t tq);
int32_t ST_ClearTypeQualifiersOfVar(ST_Var *var);
int32_t ST_SetNthStructuralTqOfVar(ST_Var *var, int32_t tq, int32_t n);
int32_t ST_HasTypeQualifierFromVar(const ST_Var *var, int32_t tq);
int32_t ST_IsTqQualifiedAt(const ST_Var *var, int32_t iTq, int32_t cv);

// ---- type predicates ----
int32_t ST_IsPlainTypeFromVar(const ST_Var *var);
int32_t ST_IsArrayFromVar(const ST_Var *var);
int32_t ST_IsFArrayFromVar(const ST_Var *var);
int32_t ST_IsPackedArrayFromVar(const ST_Var *var);
// The value code relies on this in two places: with a basic type of BT_CODE it marks a code
// pointer, whose size and signedness may differ from a data pointer's, and
// ST_HeldAddressEqualsLocation uses it to single out pointers that live in a register.
int32_t ST_IsPointerFromVar(const ST_Var *var);
int32_t ST_IsReferenceFromVar(const ST_Var *var);
int32_t ST_IsFakeReferenceFromVar(const ST_Var *var);
int32_t ST_IsPrototypeFromVar(const ST_Var *var);
int32_t ST_IsFunctionFromVar(const ST_Var *var);
int32_t ST_IsAnyReferenceFromVar(const ST_Var *var);
// Functions themselves count here, not just pointers to them. The value code needs that, because
// the address of a function is sized and sign-extended by the code pointer entries of the
// architecture record.
int32_t ST_IsFunctionOrPrototypeFromVar(const ST_Var *var);
int32_t ST_IsPointerOrReferenceFromVar(const ST_Var *var);
int32_t ST_IsFunctionOrArrayFromVar(const ST_Var *var);
int32_t ST_IsPointerOrArrayFromVar(const ST_Var *var);
int32_t ST_HasSecondStructuralTqFromVar(const ST_Var *var);
int32_t ST_IsSecondTqFunctionFromVar(const ST_Var *var);
// One of three tests that together decide whether an address leads to code; the others are
// ST_IsFunctionOrPrototypeFromVar and a pointer whose basic type is BT_CODE. A change here also
// changes pointer sizes and the addresses ST_AddressFromVar returns.
int32_t ST_IsFunctionPointerFromVar(const ST_Var *var);
int32_t ST_IsFunctionPointerOrReferenceFromVar(const ST_Var *var);
int32_t ST_IsCodePointerFromVar(const ST_Var *var);
int32_t ST_IsCodePointerOrReferenceFromVar(const ST_Var *var);
int32_t ST_IsFunctionReturningAggregateFromVar(const ST_Var *var);
int32_t ST_IsAggregateFromVar(const ST_Var *var);
int32_t ST_IsStructFromVar(const ST_Var *var);
int32_t ST_IsUnionFromVar(const ST_Var *var);
int32_t ST_IsEnumFromVar(const ST_Var *var);
int32_t ST_IsComplexFromVar(const ST_Var *var);
int32_t ST_IsArrayOfAggregateFromVar(const ST_Var *var);
int32_t ST_IsPointerToAggregateFromVar(const ST_Var *var);
int32_t ST_IsReferenceToAggregateFromVar(const ST_Var *var);
int32_t ST_IsPointerOrReferenceToAggregateFromVar(const ST_Var *var);
int32_t ST_IsPointerToArrayFromVar(const ST_Var *var);
int32_t ST_IsReferenceToArrayFromVar(const ST_Var *var);
int32_t ST_IsPointerOrReferenceToArrayFromVar(const ST_Var *var);
int32_t ST_IsVoidPointerFromVar(const ST_Var *var);
int32_t ST_IsPointerToBtFromVar(const ST_Var *var, int32_t b1, int32_t b2, int32_t b3, int32_t b4);
int32_t ST_IsArrayOfBtFromVar(const ST_Var *var, int32_t b1, int32_t b2, int32_t b3, int32_t b4);
int32_t ST_IsBtFromVar(const ST_Var *var, int32_t b1, int32_t b2, int32_t b3, int32_t b4);
int32_t ST_IsPointerToCharFromVar(const ST_Var *var, int32_t fSigned);
int32_t ST_IsArrayOfCharFromVar(const ST_Var *var, int32_t fSigned);
int32_t ST_IsCharFromVar(const ST_Var *var, int32_t fSigned);
int32_t ST_IsAnyCharFromVar(const ST_Var *var, int32_t fSigned);
int32_t ST_IsBaseCvFromVar(const ST_Var *var, int32_t cv, int32_t fBase);
int32_t ST_IsBaseConstFromVar(const ST_Var *var);
int32_t ST_IsBaseVolatileFromVar(const ST_Var *var);
int32_t ST_IsBaseByteReversedFromVar(const ST_Var *var);
int32_t ST_IsConstPointerFromVar(const ST_Var *var);
int32_t ST_IsVolatilePointerFromVar(const ST_Var *var);
int32_t ST_IsByteReversedPointerFromVar(const ST_Var *var);
int32_t ST_IsConstFromVar(const ST_Var *var);
int32_t ST_IsVolatileFromVar(const ST_Var *var);
int32_t ST_IsPointerToVolatileFromVar(const ST_Var *var);
int32_t ST_IsArrayOfVolatileFromVar(const ST_Var *var);
int32_t ST_IsNonObjectVar(const ST_Var *var);
int32_t ST_IsDataMemberSt(int32_t st);
int32_t ST_IsDataMemberVar(const ST_Var *var);
int32_t ST_IsOptimizedAwayVar(const ST_Var *var);
int32_t ST_IsUnnamedBitFieldSubrangeVar(const ST_Var *var);
// callee is only read, and the resulting type is left in var, so var must be a writable
// descriptor.
int32_t ST_ResultTypeOfCallVar(ST_Var *var, const ST_Var *callee);
// A character array that lives in a register.
int32_t ST_IsRegisterCharArrayVar(const ST_Var *var);

// ---- changing a type ----
int32_t ST_SetVarTypeFromVarType(ST_SymTab *defSymTab, ST_Var *var, const ST_Var *from);

// ---- sizes and architecture ----
int64_t ST_ByteSizeFromVar(const ST_Var *var, int32_t fStride);
int64_t ST_SkipTopLevelArrayByteSizeFromVar(const ST_Var *var, int32_t fStride);
int64_t ST_CSizeOfFromVar(const ST_Var *var);
// The value code dereferences the result without a null check, so a non-null descriptor must yield
// a record. It also compares records by pointer, the same pointer meaning that no type translation
// is needed.
const ST_ArchitectureInfo *ST_ArchitectureInfoFromVar(const ST_Var *var);
int32_t ST_AdrUIntBtFromSymTab(ST_SymTab *symTab);

// ---- enumerations ----
struct ST_EnumSearch {
    _ST_Sym *current;  // null once the walk is over
    _ST_Sym *end;      // the enum's End
};
// Call this once before ST_NextEnumSym. The search holds bare symbol pointers, so the symbols it
// walks must stay in place until the walk ends.
int32_t ST_StartEnumSearchFromSym(ST_EnumSearch *search, const _ST_Sym *sym);
// Each call moves the search on, so one search serves one walk; start a fresh one to visit the
// enumerators again.
_ST_Sym *ST_NextEnumSym(ST_EnumSearch *search);
_ST_Sym *ST_EnumSymFromEnumValSym(const _ST_Sym *sym);
_ST_Sym *ST_EnumValSymFromEnumSymAndIntVal(const _ST_Sym *enumSym, int64_t value, int32_t *outOrdinal);
_ST_Sym *ST_EnumValSymFromEnumSymAndName(const _ST_Sym *enumSym, const char *name);
// The number goes out through outValue because 0, -1 and every other int64_t can be a real
// enumerator value, which leaves none free to mark a failed search.
int32_t ST_IntValFromEnumSymAndName(const _ST_Sym *enumSym, const char *name, int64_t *outValue);
int32_t ST_IsSameEnumVal(const _ST_Sym *a, const _ST_Sym *b);
int32_t ST_EnumValIndexFromEnumValSym(const _ST_Sym *sym);
int32_t ST_IsEnumSignedFromValue(const _ST_Sym *enumSym);
// An enumerator's value: the symbol's value word as a signed 64-bit number.
int64_t ST_EnumValFromSym(const _ST_Sym *sym);

// ---- type symbols and typedefs ----
int32_t ST_IsTypeSym(const _ST_Sym *sym);
int32_t ST_IsTypeVar(const ST_Var *var);
int32_t ST_IsAggregateStm(int32_t stm);
int32_t ST_IsAggregateOrEnumStm(int32_t stm);
int32_t ST_IsTypedefOrPotentiallyUnqualifiedTypeFromVar(const ST_Var *var);
int32_t ST_IsTypedefOrPotentiallyUnqualifiedTypeFromUserType(const ST_Type *type);
int32_t ST_IsSymLocalToProc(const ST_Proc *proc, const _ST_Sym *sym);
int32_t ST_IsConstantSym(const _ST_Sym *sym);
int32_t ST_HasTypeIndexFromSym(const _ST_Sym *sym);
int32_t ST_IsCompleteTypeSym(const _ST_Sym *sym);
int32_t ST_HasIncompleteTypeDefinitionFromSym(const _ST_Sym *sym, const char *name, int32_t *outIncomplete,
                                              int32_t *outUnknownBound);
int32_t ST_BtFromSym(const _ST_Sym *sym, int32_t fRaw);
int32_t ST_HasReturnValueFromProc(const ST_Proc *proc);
int32_t ST_IsUnnamedBitFieldSym(const _ST_Sym *sym);

// ---- code classes ----
// ST_IsLogicalBt is one of the vocabulary's (symtab/symbols/stvocab.h).
int32_t ST_IsEnumBt(int32_t bt);
int32_t ST_IsAggregateBt(int32_t bt);
int32_t ST_IsUnionBt(int32_t bt);
int32_t ST_IsStructBt(int32_t bt);
int32_t ST_IsComplexBt(int32_t bt);
// Takes a bare code and so knows nothing of qualifiers: given the code from ST_BtFromVar, a
// pointer to float passes as well as a float. The classification of host floats calls it in this
// way.
int32_t ST_IsFloatBt(int32_t bt);
int32_t ST_IsUserTypeBt(int32_t bt);
// Takes the code, not the descriptor, so a caller can read the outermost qualifier once and try it
// against several classes, as ST_HoldValueOfVar does with this and ST_IsFunctionTq.
int32_t ST_IsArrayTq(int32_t tq);
// Needs the language code besides the qualifier, unlike ST_IsArrayTq, so callers must have the
// language of the descriptor at hand.
int32_t ST_IsFArrayTq(int32_t tq, int32_t lc);
int32_t ST_IsPackedArrayTq(int32_t tq, int32_t lc);
int32_t ST_IsFunctionTq(int32_t tq);
int32_t ST_IsFakeReferenceTq(int32_t tq);
int32_t ST_IsReferenceTq(int32_t tq);
int32_t ST_IsAnyReferenceTq(int32_t tq);
int32_t ST_IsStructuralTq(int32_t tq);

#endif  // OSTRIX_SYMTAB_STVARTYPE_H
