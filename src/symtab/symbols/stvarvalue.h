// The value a variable descriptor holds: classification of the basic type
// into a value class with byte size and size code, readers as integers,
// reals and addresses, bit fields, integer writers and the basic-type
// predicates and conversions.
//
// The value field is little-endian, its low 32-bit word first.
#ifndef OSTRIX_SYMTAB_STVARVALUE_H
#define OSTRIX_SYMTAB_STVARVALUE_H

#include <cstdint>

#include "symtab/core/stsymtab.h"
#include "symtab/symbols/stvar.h"

// The unnamed enumeration has uint32_t as its underlying type, the same as the valueClass field
// below, so its constants compare with that field without a change of sign. The field's type does
// not limit it to these constants.
enum : uint32_t {
    ST_VVC_UNKNOWN = 0,
    ST_VVC_VOID = 1,
    ST_VVC_ADDRESS = 2,
    ST_VVC_BOOLEAN = 3,
    ST_VVC_CHARACTER = 4,
    ST_VVC_INTEGER = 5,
    ST_VVC_FRACTIONAL = 6,
    ST_VVC_COMPLEX_INTEGER = 7,
    ST_VVC_REAL = 8,
    ST_VVC_COMPLEX_REAL = 9,
    ST_VVC_VECTOR = 10,
    ST_VVC_AGGREGATE = 11,
    ST_VVC_SPECIAL = 12,
};

struct ST_ValueInfo {
    uint32_t valueClass;
    uint32_t sizeCode;
    // In this signed field all ones reads as -1, so test for it before using the size as a length
    // or loop bound; converted to size_t it would become the largest possible value. The "1 bit"
    // type is bt 39 in the kBt table of stvocab.cpp.
    int64_t byteSize;  // all ones for the "1 bit" type
    uint8_t isSigned;
    uint8_t isEnum;
    // This pointer and the next are plain and const: the struct frees neither, and copying it
    // copies addresses, not data.
    const ST_Var *var;
    const uint8_t *bytes;
};

int32_t ST_VarValueInfoFromVar(ST_ValueInfo *out, const ST_Var *var, int32_t iTq, int32_t formatted);
const char *ST_ValueClassName(uint32_t valueClass);
int64_t ST_ByteSizeFromVarAndTq(const ST_Var *var, int32_t iTq, int32_t formatted);
int32_t ST_IsSignedValueFromVarAndTq(const ST_Var *var, int32_t iTq);
const uint8_t *ST_ValueBytesFromVar(const ST_Var *var);
int64_t ST_PointerByteSizeFromVar(const ST_Var *var, int32_t formatted);

int32_t ST_Int32ValueFromVar(int32_t *out, const ST_Var *var);
int32_t ST_UInt32ValueFromVar(uint32_t *out, const ST_Var *var);
int32_t ST_Int64ValueFromVar(int64_t *out, const ST_Var *var);
// The result is an integer whatever realsAllowed says, so a real such as 2.5 cannot keep its
// fraction here; ST_Real64ValueFromVar delivers a double.
int32_t ST_UInt64ValueFromVar(uint64_t *out, const ST_Var *var, int32_t realsAllowed);
int32_t ST_UInt64ValueFromVarNoReals(uint64_t *out, const ST_Var *var);
int32_t ST_UInt64ValueFromVarWithReals(uint64_t *out, const ST_Var *var);
int32_t ST_Real64ValueFromVar(double *out, const ST_Var *var);
// A long double is an eight-byte real on this host.
int32_t ST_Real128ValueFromVar(double *out, const ST_Var *var);
int32_t ST_AddressFromVar(gadr *out, const ST_Var *var);

int32_t ST_UInt64FromBytes(uint64_t *out, const uint8_t *bytes, int32_t n);
// bitOffset, bitCount, byteSize and bigEndian are neighbouring int32_t parameters here and in the
// three functions below, so the compiler accepts them in a wrong order.
uint64_t ST_ExtractBits(uint64_t value, int32_t bitOffset, int32_t bitCount, int32_t byteSize, int32_t bigEndian);
// value is passed by copy, so the changed word exists only in the return and the caller must store
// it.
uint64_t ST_InsertBits(uint64_t value, uint64_t field, int32_t bitOffset, int32_t bitCount, int32_t byteSize,
                       int32_t bigEndian);
int32_t ST_BitFieldValueFromVar(uint64_t *out, const ST_Var *var, int32_t bitOffset, int32_t bitCount,
                                int32_t byteSize, int32_t bigEndian);
int32_t ST_SetBitFieldValueOfVar(uint64_t field, ST_Var *var, int32_t bitOffset, int32_t bitCount, int32_t byteSize,
                                 int32_t bigEndian);

// value: a 32-byte little-endian integer.
int32_t ST_SetVarFromIntValue(ST_Var *var, const uint8_t value[32]);
int32_t ST_SetVarFromInt32Value(ST_Var *var, int32_t value);
// A negative argument converts modulo 2^32 before the function sees it: -1 arrives as 4294967295.
// Choose the signed or unsigned setter by the source type, since the bits alone cannot tell the
// two apart.
int32_t ST_SetVarFromUInt32Value(ST_Var *var, uint32_t value);
int32_t ST_SetVarFromInt64Value(ST_Var *var, int64_t value);
int32_t ST_SetVarFromUInt64Value(ST_Var *var, uint64_t value);

int32_t ST_BasicTypeFromVarAndTq(const ST_Var *var, int32_t iTq);
int32_t ST_IsBasicType1Var(const ST_Var *var, int32_t iTq);
int32_t ST_IsIntegralBasicTypeOfVar(const ST_Var *var, int32_t iTq);
int32_t ST_IsNaNValueOfVar(const ST_Var *var, int32_t iTq);
int32_t ST_VectorElementBasicTypeFromVar(const ST_Var *var);
// bt is the number that indexes kBt in stvocab.cpp, such as 6 for "Int" and 10 for "Float".
int32_t ST_IsScalarBasicType(int32_t bt);
int32_t ST_IsIntegralBasicType(int32_t bt);
int32_t ST_IsUnsignedLikeBasicType(int32_t bt);
int32_t ST_IsCharacterBasicType(ST_SymTab *symTab, int32_t bt, int32_t strict);
int32_t ST_EnumBasicTypeFromSize(int64_t byteSize, int32_t isSigned);
// isSigned, isEnum and inHex are neighbouring int32_t flags, so a swapped pair compiles without
// complaint.
int32_t ST_IntegerBasicTypeFromSize(ST_SymTab *symTab, int64_t byteSize, int32_t isSigned, int32_t isEnum,
                                    int32_t inHex);
int32_t ST_RangeBaseBasicTypeFromVar(ST_Var *var);
int32_t ST_ChangeIntegralBasicTypeOfVar(ST_Var *var, int32_t bt);
int32_t ST_ChangeRealBasicTypeOfVar(ST_Var *var, int32_t bt);
int32_t ST_SwapValueBytesOfVar(ST_Var *var, uint8_t *bytes);
// One 32-bit word holds eight hex digits, so a text of 20 digits needs 3 words.
int32_t ST_HexTextToWords(const char *text, uint32_t *words, int32_t maxWords);

// Converts bt between two architecture records by size; formatted picks
// size row A.
int32_t ST_ArchitectureEquivalentBasicTypeFromArchitectureAndBasicType(ST_SymTab *symTab,
                                                                       const ST_ArchitectureInfo *toArch,
                                                                       const ST_ArchitectureInfo *fromArch, int32_t bt,
                                                                       int32_t formatted);
int32_t ST_TargetEquivalentBasicTypeFromVar(const ST_Var *var, int32_t iTq, int32_t formatted);
int32_t ST_HostEquivalentBasicTypeFromVar(const ST_Var *var, int32_t iTq, int32_t formatted);

// ---- held addresses: the value field of an address-valued descriptor ----
int32_t ST_MoveLocationToHeldAddress(ST_Var *var, int32_t clearValueFlag);
int32_t ST_MoveHeldAddressToLocation(ST_Var *var, int32_t clearValueFlag);
int32_t ST_HoldValueOfVar(ST_Var *var, int32_t setValueFlag);
int32_t ST_HoldBasicType1Value(ST_Var *var, int32_t setValueFlag);
// Takes the descriptor through a const pointer, while the four functions above can write to
// theirs.
int32_t ST_HeldAddressEqualsLocation(const ST_Var *var);

#endif  // OSTRIX_SYMTAB_STVARVALUE_H
