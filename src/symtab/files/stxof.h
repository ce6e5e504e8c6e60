// Object-file marker names: a begin or end mark, two escaped names and two
// time stamps in one text, e.g. "..bof.a.2Ec..src.2Fa.2Eo..00000010..00000000".
// New texts belong to the caller (gen_free_hook). Markers come from files:
// every operation stays inside the text, and a malformed marker gives the
// documented failure result.
#ifndef OSTRIX_SYMTAB_STXOF_H
#define OSTRIX_SYMTAB_STXOF_H

#include <cstdint>

#include "symtab/core/stconfig.h"

char *ST_EncodeXof(int32_t isBegin, const char *firstName, const char *secondName, Time firstTime,
                   Time secondTime, char d);
int32_t ST_DecodeXof(const char *marker, char **firstName, char **secondName, Time *firstTime,
                     Time *secondTime);
int32_t ST_DecodeXofFirstNameRaw(const char *marker, char **name, Time *time);
int32_t ST_DecodeXofTwoNames(const char *marker, char **firstName, char **secondName);
char *ST_EncodeNameWithTime(const char *name, Time time);
int32_t ST_DecodeNameWithTime(const char *text, char **name, Time *time);
char *ST_EncodeXofPrefixed(const char *name, const char *prefix, char d);
char *ST_EncodeXofPrefixed2(const char *name, const char *middle, const char *prefix, char d);
int32_t ST_IsXofName(const char *text);
int32_t ST_ClearXofTimeStamps(char *marker, int32_t clearFirst, int32_t clearSecond);
int32_t ST_XofHasSameMark(const char *a, const char *b);
int32_t ST_XofMatchesIgnoringFirstTime(const char *a, const char *b);
// -1 null argument, 0 same, 1 different, 4 b is older, 5 b is younger.
int32_t ST_CompareXof(const char *a, const char *b, const char *displayName, int32_t exact,
                      int32_t asMarkers, int32_t quiet);
int32_t ST_XofMatchesName(const char *marker, const char *name);

#endif  // OSTRIX_SYMTAB_STXOF_H
