// Byte-string primitives behind every name lookup and sorted index of the
// symbol-table library. Letters fold by ASCII only; a difference is that of
// the two unsigned bytes at the deciding position (folded where the compare
// ignores case). Names equal ignoring case are ordered by the exact
// difference at the last position where they differ only in case; the
// *WithExact forms deliver it.
#ifndef OSTRIX_SYMTAB_STNAME_H
#define OSTRIX_SYMTAB_STNAME_H

#include <cstdint>

int32_t ST_StrCmp(const char *a, const char *b);
int32_t ST_StrCaseCmp(const char *a, const char *b);
int32_t ST_StrHasPrefix(const char *text, const char *prefix);
int32_t ST_StrCaseHasPrefix(const char *text, const char *prefix);
int32_t ST_StrCaseCmpWithExact(const char *a, const char *b, int32_t *exact);
// 0 as soon as the key is used up.
int32_t ST_StrCasePrefixCmp(const char *key, const char *text, int32_t *exact);
// Backwards from the character before each end (null end: the terminator);
// a text that runs out reads as 0.
int32_t ST_ReverseStrCaseCmp(const char *a, const char *aEnd, const char *b,
                             const char *bEnd, int32_t *exact);
// Backwards; 0 as soon as a runs out.
int32_t ST_ReverseStrCasePrefixCmp(const char *a, const char *aEnd, const char *b,
                                   const char *bEnd, int32_t *exact);
// '/' and '\\' compare equal while option FixAnyHostPath is on.
int32_t ST_PathCmp(const char *a, const char *b);
int32_t ST_PathCaseCmp(const char *a, const char *b);
// Whether the last n characters of a and b agree (a negative length is taken
// from the text, a negative n is the whole of a).
int32_t ST_StrTailEqual(const char *a, int32_t aLen, const char *b, int32_t bLen, int32_t n);
char *ST_StrCpy(char *dst, const char *src);
int32_t ST_StrLen(const char *text);
uint32_t ST_HashName(const char *text, int32_t *length);
int32_t ST_OldHashDefineHash(const char *text);
int32_t ST_QualifiedNameLength(const char *text);
int32_t ST_HasPathSeparator(const char *text);

// Member attribute byte: access in bits 0-1 (1 public, 2 protected,
// 3 private), 4 virtual, 8 indirect, 16 hidden. Each gives the masked value.
int32_t ST_AttrTest(int32_t attr, int32_t mask);
int32_t ST_AccessFromAttr(int32_t attr);
int32_t ST_IsVirtualFromAttr(int32_t attr);
int32_t ST_IsIndirectFromAttr(int32_t attr);
int32_t ST_IsHiddenFromAttr(int32_t attr);

#endif  // OSTRIX_SYMTAB_STNAME_H
