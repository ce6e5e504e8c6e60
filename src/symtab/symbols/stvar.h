// The variable descriptor of the symbol-table library: a fixed-size value
// that describes one variable, parameter, constant, enumerator, type, label
// or namespace without going back to its debug file. It carries a copy of
// the debug symbol, the decoded type (basic type, up to 19 four-bit type
// qualifiers, up to 9 array dimensions, range and bit-field data, references
// to the user type and to the typedef it came through) and a value field.
//
// A descriptor owns no memory except for basic type 59 (its strings);
// names set on it are memory-resident handles to the caller's texts, which
// must outlive the descriptor.
#ifndef OSTRIX_SYMTAB_STVAR_H
#define OSTRIX_SYMTAB_STVAR_H

#include <cstdint>

#include "symtab/core/stdnmrefs.h"
#include "symtab/files/strecords.h"
#include "target/records/gadr_record.h"

struct ST_SymTab;

enum : int32_t {
    ST_VAR_NUM_TQ = 19,
    ST_VAR_NUM_DIMS = 9,
    ST_VAR_VALUE_SIZE = 64,
};

// One array-dimension slot: the bounds of a dimension, or, as the packing
// slot of a packed array, element size and stride in bits.
union ST_VarDim {
    struct {
        int32_t iAux;  // auxiliary index of the index type; -1 none
        int64_t low;
        int64_t high;
    } bounds;
    struct {
        int64_t elementBits;
        int64_t strideBits;
        uint8_t perWord;  // elements per 32-bit word, 0: packed by bits
        uint8_t flags;    // three flag bits
    } packing;
};

// The array code's element cursor.
struct ST_VarElementCursor {
    uint32_t kind;  // 0 none
    ST_VarDim removedDim;
    int64_t elementBits;
    int64_t strideBits;
    uint32_t packing;
    int64_t index;
};

union ST_VarRangeInfo {
    struct {
        uint32_t baseBt;
        int64_t low;
        int64_t high;
        uint32_t scale;
    } range;
    struct {
        uint32_t word1;  // top byte: fraction bits
        uint32_t word2;
        float scale;
    } fixedPoint;
    struct {
        int64_t low;
        int64_t high;
        uint8_t elementBt;
    } vector;
    uint8_t bytes[32];
};

struct ST_Var {
    ST_SymTab *symTab;
    _ST_Sym asym;
    uint32_t typeWord1;
    uint32_t typeWord2;
    uint32_t typeWord3;
    ST_SymRef userType;
    ST_SymRef typedefType;
    // The value field; its first two 64-bit words double as the first
    // host-string pair (value, marker).
    alignas(8) uint8_t value[ST_VAR_VALUE_SIZE];
    uint32_t bitSize;
    uint64_t bitOffset;
    ST_VarRangeInfo rangeInfo;
    ST_VarElementCursor layoutCache;
    ST_VarDim dim[ST_VAR_NUM_DIMS];
    uint32_t dimFlags[ST_VAR_NUM_DIMS];
    uint8_t flagsA;
    uint8_t flagsB;
    uint32_t spare;
};

// The first two fields of a descriptor, used alone as a symbol handle.
struct ST_SymHandle {
    ST_SymTab *symTab;
    _ST_Sym asym;
};

// Type word 1.
enum : uint32_t {
    ST_VAR_BITFIELD = 1u << 0,
    ST_VAR_CONTINUED = 1u << 1,
    ST_VAR_TYPE_FLAG = 1u << 2,
    ST_VAR_LC_SHIFT = 3,
    ST_VAR_BT_SHIFT = 8,
    ST_VAR_FVALUE = 1u << 15,
    // Type word 2: the flag group in bits 16..19.
    ST_VAR_CONTINUED2 = 1u << 17,
};

enum : uint8_t {
    ST_VAR_A_INITIAL = 1u << 5,
    ST_VAR_B_PACK_SELECTED = 1u << 3,
};

// Basic type whose value field owns strings.
enum : int32_t { ST_BT_PANDO_MACRO = 59 };

// Descriptor symbol types beyond the debug file's.
enum : uint8_t {
    ST_ST_VAR_NAMED = 60,
    ST_ST_VAR_INT_CONSTANT = 61,
    ST_ST_VAR_FROM_BT = 62,
};

// ---- type word fields (0 for a null descriptor) ----
int32_t ST_BtFromVar(const ST_Var *var);
int32_t ST_SetBtOfVar(ST_Var *var, int32_t bt);
int32_t ST_HasValueFromVar(const ST_Var *var);
int32_t ST_SetHasValueOfVar(ST_Var *var, int32_t on);
int32_t ST_SetLanguageOfVar(ST_Var *var, int32_t lc);
// The qualifier slot's raw value, 0 at 19 and beyond (no checks, no
// messages); the type code's checked forms build on these.
int32_t ST_RawTypeQualifierFromVar(const ST_Var *var, int32_t iTq);
int32_t ST_RawSetTypeQualifierOfVar(ST_Var *var, int32_t iTq, int32_t tq);
// The language of the type; 31 there stands for the descriptor's debug
// file's language (31 stays when it has none).
int32_t ST_LanguageFromVar(const ST_Var *var);

// ---- initialisers (0, or non-zero for no descriptor) ----
int32_t ST_InitVar(ST_Var *var, ST_SymTab *symTab);
ST_Var *ST_NewVar(void);
void ST_FreeVar(ST_Var *var);
void ST_FreeVarAndContents(ST_Var *var);
int32_t ST_CopyVar(ST_Var *dst, const ST_Var *src);
int32_t ST_CopyVarDeep(ST_Var *dst, const ST_Var *src);
int32_t ST_InitVarNamedAsVar(ST_Var *var, const ST_Var *other);
int32_t ST_InitVarFromName(ST_Var *var, ST_SymTab *symTab, const char *name);
int32_t ST_InitVarFromNames(ST_Var *var, ST_SymTab *symTab, const char *useName, const char *mangledName);
int32_t ST_InitVarFromSymNames(ST_Var *var, const _ST_Sym *sym);
int32_t ST_InitVarFromBt(ST_Var *var, ST_SymTab *symTab, int32_t bt, int32_t fValue);
int32_t ST_InitVarFromBtAndInt(ST_Var *var, ST_SymTab *symTab, int32_t bt, int32_t value);
int32_t ST_InitVarFromBtAndInt64(ST_Var *var, ST_SymTab *symTab, int32_t bt, int64_t value);
int32_t ST_InitVarFromAdr(ST_Var *var, ST_SymTab *symTab, const gadr &address);
int32_t ST_InitVarFromU32Adr(ST_Var *var, ST_SymTab *symTab, uint32_t address);
int32_t ST_InitVarFromInt64Constant(ST_Var *var, ST_SymTab *symTab, int64_t value);
int32_t ST_InitVarPointerToBt(ST_Var *var, ST_SymTab *symTab, int32_t bt, int32_t fValue);
int32_t ST_InitVarPointerToBtAtAdr(ST_Var *var, ST_SymTab *symTab, int32_t bt, const gadr &address);
int32_t ST_InitVarPointerToBtAtU32Adr(ST_Var *var, ST_SymTab *symTab, int32_t bt, uint32_t address);
int32_t ST_ResetVarToBt(ST_Var *var, int32_t bt, int32_t fValue);
int32_t ST_InitSymHandle(ST_SymHandle *handle, ST_SymTab *symTab);

// ---- accessors ("" for names, 0 otherwise, for no descriptor) ----
const char *ST_UseNameFromVar(const ST_Var *var);
const char *ST_MangledNameFromVar(const ST_Var *var);
const char *ST_NameFromVarAndKind(const ST_Var *var, int32_t mangled);
int32_t ST_HasUseNameFromVar(const ST_Var *var);
ST_SymTab *ST_SymTabFromVar(const ST_Var *var);
STDbg *ST_DbgFromVar(const ST_Var *var);
STDnm *ST_DnmFromVar(const ST_Var *var);
int32_t ST_EndianFromVar(const ST_Var *var);
int32_t ST_IsVarInSpecialDnm(const ST_Var *var);
int32_t ST_IsVarBound(const ST_Var *var);
int32_t ST_IsDebuggerLocalVar(const ST_Var *var);
int32_t ST_IsThisParamVar(const ST_Var *var);
int32_t ST_IsNullPointerConstantVar(const ST_Var *var);
// 1 for a user type of the special .dnm; for a descriptor of a debug file,
// whether the file records register information; otherwise whether it lives
// in a register.
int32_t ST_HasRegisterInfoFromVar(const ST_Var *var);
int32_t ST_DbgHasFlag(const STDbg *dbg, int32_t bit);
int32_t ST_SymDbgHasFlag(const _ST_Sym *sym, int32_t bit);
int32_t ST_VarDbgHasFlag(const ST_Var *var, int32_t bit);

// ---- names (memory-resident handles) ----
int32_t ST_SetVarName(ST_Var *var, const char *name);
int32_t ST_SetVarUseAndMangledNames(ST_Var *var, const char *useName, const char *mangledName);
int32_t ST_SetVarNames(ST_Var *var, const char *useName, const char *mangledName, const char *linkName);
int32_t ST_SetVarNamesFromVar(ST_Var *var, const ST_Var *from);
int32_t ST_ClearVarNames(ST_Var *var);

// ---- user type and typedef references ----
// The negation of ST_IsUnsetSymRef (stframe.h).
int32_t ST_IsSymRefSet(const ST_SymRef *ref);
_ST_Sym *ST_UserTypeSymFromVar(const ST_Var *var);
_ST_Sym *ST_TypedefSymFromVar(const ST_Var *var);
const char *ST_UserTypeNameFromVar(const ST_Var *var);
const char *ST_TypedefNameFromVar(const ST_Var *var);
const char *ST_LocalUserTypeNameFromVar(const ST_Var *var);
STDbg *ST_UserTypeDbgFromVar(const ST_Var *var);
int32_t ST_SetUserTypeOfVarFromSym(ST_Var *var, const _ST_Sym *sym);
int32_t ST_SetTypedefOfVarFromSym(ST_Var *var, const _ST_Sym *sym);
int32_t ST_SetUserTypeOfVarFromDbg(ST_Var *var, STDbg *dbg, int32_t iSym);
int32_t ST_SetTypedefOfVarFromDbg(ST_Var *var, STDbg *dbg, int32_t iSym);
int32_t ST_CopyUserTypeOfVar(ST_Var *dst, const ST_Var *src);
int32_t ST_CopyTypedefOfVar(ST_Var *dst, const ST_Var *src);
int32_t ST_ClearUserTypeOfVar(ST_Var *var);
int32_t ST_ClearTypedefOfVar(ST_Var *var);

// "NO_TREE", "TREE_IS_TYPE", "TREE_HAS_NO_SYM" or the symbol's use name.
const char *ST_NameFromCodeTree(const ST_CodeTree *tree, STDbg *dbg);

// ---- storage classes and value buffers ----
int32_t ST_IsRegisterSc(int32_t sc);
int32_t ST_IsRegisterVar(const ST_Var *var);
int32_t ST_IsRegisterVar2(const ST_Var *var);
int32_t ST_IsRegPlusOffsetVar(const ST_Var *var);
int32_t ST_IsRegisterOrRegPlusOffsetVar(const ST_Var *var);
int32_t ST_IsNotInMemorySc(const ST_Var *var);
int32_t ST_IsInMemoryVar(const ST_Var *var);
int32_t ST_HasMemoryStorageFromVar(const ST_Var *var);
void ST_ClearValueBuffer(uint8_t *buffer);
void ST_TruncateValueBuffer(uint8_t *buffer, int32_t size);

// ---- host callbacks reached through a descriptor (-1 without a table) ----
int32_t STClient_VariantTagVar(ST_Var *outVar, ST_Var *structVar, const _ST_Sym *tagSym);
int32_t STClient_VarValue(ST_Var *var);
int32_t STClient_FixupVar(ST_Var *var);
int32_t STClient_RegisterOffset(ST_Var *var, int32_t reg, int64_t *outOffset);
int32_t STClient_RegisterNumberAndOffset(int32_t *outReg, ST_Var *var, int32_t reg, int64_t *outOffset);

#endif  // OSTRIX_SYMTAB_STVAR_H
