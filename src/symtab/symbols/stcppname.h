// Qualified names, mangled names and the special names of C++ debug
// information: taking a qualified name apart at its top-level "::",
// recognising virtual tables, virtual-table pointers, constructors,
// destructors and class parts in each of the mangle styles 0 to 6, unnamed
// types, instance suffixes, and matching a search name against a symbol.
//
// Everything works on text only (the symbol forms read the symbol's names and
// language). Texts from debug files are untrusted: every scan stops at the
// terminator, malformed names do not match or give null, nothing reports.
// New strings are released with gen_free_hook.
#ifndef OSTRIX_SYMTAB_STCPPNAME_H
#define OSTRIX_SYMTAB_STCPPNAME_H

#include <cstdint>

#include "symtab/files/strecords.h"

// Value of the decimal digits at *pos (0 when none); *pos moves past them.
int64_t ST_ParseDecimal(const char **pos);
// Moves *pos past count length-prefixed names ("3Foo"); 1 when all were
// there, 0 (with *pos where the malformed one starts) otherwise.
int32_t ST_SkipLengthPrefixedNames(const char **pos, int64_t count);

// The qualifier of a name ("A" of "A::B"), or with withTemplate the name up
// to a trailing top-level template argument list ("A::B" of "A::B<int>");
// null when neither exists. New string.
char *ST_QualifierFromName(void *unused, const char *name, int32_t withTemplate);
// Just after the n-th top-level "::", or null when there are fewer.
const char *ST_NameAfterQualifiers(void *unused, const char *name, int32_t n);
// Parts of a qualified name (template argument lists count as parts with
// withTemplate, except those of a trailing parameter list's name).
int32_t ST_CountNameQualifiers(void *unused, const char *name, int32_t withTemplate);

int32_t ST_IsMemberMangledName(int32_t style, const char *name);
int32_t ST_NameHasNestedMarker(const char *name);
int32_t ST_IsUnnamedCTypeName(const char *name);
int32_t ST_IsUnnamedCppTypeName(const char *name);
int32_t ST_IsGeneratedTName(const char *name);
int32_t ST_IsUnnamedTypeSym(const _ST_Sym *sym);
// 1 and *end just after a template encoding ("t..._3Foo"), else 0 and null.
int32_t ST_SkipTemplateEncoding(int32_t style, const char *text, const char **end);
// The plain name inside "__STF__<n><name>___..." or "__STV__...", else the
// name itself. The decoded text is kept process-wide and stays valid until
// the next decoding; callers use one result at a time.
const char *ST_NameFromStaticNameEncoding(const char *name);
// 0 with the range of the class part of a mangled name, 1 with both null.
int32_t ST_ClassRangeFromMangledName(int32_t style, const char *name, const char **begin, const char **end);
int32_t ST_IsVtableName(int32_t style, const char *name);
char *ST_ClassNameFromVtableName(int32_t style, const char *name);
int32_t ST_IsVptrMemberName(int32_t style, const char *name);
int32_t ST_IsCtorOrDtorName(int32_t style, const char *name, int32_t wantConstructor, int32_t wantDestructor);
int32_t ST_IsVirtualParentClassSym(const _ST_Sym *sym);
// New string without a trailing " (instance <n>)" and n in *instance; null
// and -1 when the name has no such suffix.
char *ST_NameWithoutInstanceSuffix(const char *name, int32_t *instance);

int32_t ST_NameMatches(const char *useName, const char *mangledName, const char *search, int32_t lc,
                       int32_t allowQualified);
int32_t ST_SymNameMatches(const _ST_Sym *sym, const char *search, int32_t allowQualified);
int32_t ST_SymNameMatchesInProc(const ST_Proc *proc, const _ST_Sym *sym, const char *search);

#endif  // OSTRIX_SYMTAB_STCPPNAME_H
