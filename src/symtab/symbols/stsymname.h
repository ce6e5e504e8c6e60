// Symbol names: the walk over one debug file's symbols that yields those
// matching a name, the canonical form of a C++ name, bracket and nesting
// helpers, and wildcard matchers with C++-aware rules.
//
// Symbol walks follow the skip indexes the file brings; an index that does
// not lead past its own symbol ends the walk instead of looping.
#ifndef OSTRIX_SYMTAB_STSYMNAME_H
#define OSTRIX_SYMTAB_STSYMNAME_H

#include <cstdint>

#include "symtab/files/strecords.h"

struct ST_SymSearch {
    STDbg *dbg;
    _ST_Sym *current;  // last symbol returned; null after the end
    _ST_Sym *start;
    _ST_Sym *end;      // one past the last symbol considered
    uint8_t fCaseInsensitive;
    uint8_t fEnterEnums;
    uint8_t fEnterCommons;
    uint8_t fAll;
    uint8_t fSkipExterns;
    uint8_t fSkipExternsWithoutAdr;
    uint8_t fCppSuffix;
    uint8_t fProcDecls;
    uint8_t started;  // the walk has left its start
};

// 0, or 1 for a null .dbg (an empty search).
int32_t ST_InitSymSearchFromDbg(ST_SymSearch *search, STDbg *dbg);
// The next symbol whose use (mangled) name matches; a null name accepts any
// symbol of the accepted kinds. Null at the end.
_ST_Sym *ST_NextSymByName(ST_SymSearch *search, const char *name);
_ST_Sym *ST_NextSymByMangledName(ST_SymSearch *search, const char *name);
// The next symbol of a symbol type at the outer level.
_ST_Sym *ST_NextSymOfType(ST_SymSearch *search, int32_t st);
_ST_Sym *ST_NextNamespaceSymInDbg(ST_SymSearch *search);
_ST_Sym *ST_NextUsingIdSymInDbg(ST_SymSearch *search);
_ST_Sym *ST_NextUsingSymInDbg(ST_SymSearch *search);
_ST_Sym *ST_NextSymOfKind30InDbg(ST_SymSearch *search);
_ST_Sym *ST_NextCommonSymInDbg(ST_SymSearch *search);
_ST_Sym *ST_FindSymByNameInDbg(STDbg *dbg, const char *name);

// Writes the canonical form of src into dst, which the caller sizes: the
// result can be longer than src by the blanks added (2 * strlen(src) + 1
// always suffices).
void ST_CanonicalizeCppName(char *dst, const char *src, int32_t fKeepStarSpacing);
int32_t ST_MatchingBracketOffset(const char *text, char open, char close, int32_t depth);
int32_t ST_NestedNameRelation(const char *a, const char *b);
const char *ST_SkipInstanceSuffix(const char *text, int64_t length);
int32_t ST_IsOperatorAt(const char *start, const char *p);

// Pattern bytes of the C++ matcher.
enum : char {
    ST_WILD_OPTIONAL_QUALIFIERS = 1,
    ST_WILD_END_OF_NAME = 2,
};
int32_t ST_WildMatch(const char *pattern, const char *text, int64_t length, int32_t caseBit);
int32_t ST_WildMatchPlain(const char *pattern, const char *text, int64_t length, int32_t caseBit);
int32_t ST_CppWildMatch(const char *pattern, const char *text, int64_t length, int32_t caseBit);
int32_t ST_WildMatchText(const char *pattern, const char *text);
int32_t ST_WildMatchTextNoCase(const char *pattern, const char *text);
int32_t ST_WildMatchPlainText(const char *pattern, const char *text);
int32_t ST_WildMatchPlainTextNoCase(const char *pattern, const char *text);
int32_t ST_CppWildMatchText(const char *pattern, const char *text);
int32_t ST_CppWildMatchTextNoCase(const char *pattern, const char *text);

#endif  // OSTRIX_SYMTAB_STSYMNAME_H
