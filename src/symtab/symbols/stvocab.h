// Code vocabularies of the debug symbols and their display texts.
//
// Every function returns text the caller does not free: a literal, or a
// buffer of the base library's round-robin scratch pool. A code without a
// text displays as "<<unknown_<word>(<code>)>>".
#ifndef OSTRIX_SYMTAB_STVOCAB_H
#define OSTRIX_SYMTAB_STVOCAB_H

#include <cstdint>

struct ST_LineStab;

// Symbol types (st) the library names by number.
enum : int32_t {
    ST_ST_PROC = 6,
    ST_ST_BLOCK = 7,
    ST_ST_END = 8,
    ST_ST_FILE = 11,
    ST_ST_COMMON = 14,
    ST_ST_VARIANT = 16,
    ST_ST_VARIANT_END = 17,
    ST_ST_PARENT_CLASS = 20,
    ST_ST_UNKNOWN_SPACE = 25,
    ST_ST_UNKNOWN_SPACE_END = 26,
};
// Languages (lc).
enum : int32_t {
    ST_LC_C = 0,
    ST_LC_FORTRAN = 1,
    ST_LC_CPP = 3,
    ST_LC_ADA = 4,
    ST_LC_ASSEMBLY = 7,
    ST_LC_CUSTOM = 30,
};
// Auxiliary entry kinds (at).
enum : int32_t {
    ST_AT_TYPE_INFO = 0,
    ST_AT_ISYM = 4,
    ST_AT_DN = 7,
    ST_AT_LIFE_TIME = 10,
    ST_AT_DN_HIGH32 = 14,
};

const char *ST_SbFUnknown(const char *word, int32_t code);
const char *ST_SbFStAndStm(int32_t st, int32_t stm);
const char *ST_SbFStm(int32_t stm);
const char *ST_SbFStmKeyword(int32_t stm, int32_t lc);
const char *ST_SbFSc(int32_t sc);
const char *ST_SbFTq(int32_t tq, int32_t lc, int32_t withBlank);
const char *ST_SbFBt(int32_t bt, int32_t lc);
// Source-language type name; reports and gives "bad_type" for 46 and codes
// outside 0..71.
const char *ST_SbFBtAndLc(int32_t bt, int32_t lc);
int32_t ST_IsLogicalBt(int32_t bt);
const char *ST_SbFAt(int32_t at);
const char *ST_SbFLc(int32_t lc);
const char *ST_SbFLlc(int32_t llc);
const char *ST_SbFXrt(int32_t xrt);
const char *ST_SbFStmt(int32_t code);
const char *ST_SbFExpr(int32_t code);
const char *ST_SbFOp(int32_t code);
const char *ST_SbFPackType(int32_t code);
const char *ST_SbFSvt(void);
const char *ST_SbFParentClassAttributes(int32_t st, int32_t unused, int32_t attributes);
const char *ST_SbFLineStabFlags(const ST_LineStab *stab);

#endif  // OSTRIX_SYMTAB_STVOCAB_H
