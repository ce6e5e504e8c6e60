// Options, diagnostics and narrowing casts of the symbol-table library.
//
// The library keeps one table of 153 numbered on/off options (its messages
// call them debug flags) with compiled-in defaults, filled once on the first
// option call. Every diagnostic goes through gen_message_hook with "<libst>: "
// in front of the caller's format. The casts narrow a 64-bit value into the
// field it is stored in and warn (option warnOnIntInfoLost) when it does not
// fit. On this host the library's long, Time, Index and TableSize are 32-bit.
//
// Single-threaded: the table and its initialisation flag are unlocked statics.
#ifndef OSTRIX_SYMTAB_STCONFIG_H
#define OSTRIX_SYMTAB_STCONFIG_H

#include <cstdint>
#include <ctime>

typedef int32_t ST_Long;
typedef uint32_t ST_ULong;
typedef int32_t Time;
typedef int32_t Index;
typedef int32_t TableSize;

enum : int32_t {
    ST_NUM_DEBUG_FLAGS = 153,
    // Slot numbers the library itself reads.
    ST_OPT_COMPRESS = 4,
    ST_OPT_USE_DESCRIPTORS = 5,
    ST_OPT_TRZ2 = 1,
    ST_OPT_TRZ3 = 2,
    ST_OPT_NO_DLA_FP_CACHING = 13,
    ST_OPT_SIMPLE_SPECIAL_DNM = 24,
    ST_OPT_KEEP_LOADED_TABLE = 63,
    ST_OPT_WARN_ON_INT_INFO_LOST = 65,
    ST_OPT_STRESS_TABLE_DOUBLING = 71,
    ST_OPT_TRASH_OLD_TABLE_AFTER_GROWING = 72,
    ST_OPT_USE_ONE_LINK_LABEL_FOR_INLINE_PROCS = 38,
    ST_OPT_FIX_TEMPLATE_FUNC = 86,
    ST_OPT_FIX_CLASS_MEM_XREF = 87,
    ST_OPT_FIX_SQUARE_BRACKET_IN_CANONICAL_NAME = 89,
    ST_OPT_FIX_SYM_TAB_SCAN = 91,
    ST_OPT_FIX_SYM_FROM_VAR = 97,
    ST_OPT_FIX_CPP11 = 102,
    ST_OPT_FIX_ANY_HOST_PATH = 103,
    ST_OPT_NO_LINK_LABEL_SEQUENTIAL_SCAN = 106,
    ST_OPT_ABSOLUTE_FILE_PATH_FIRST = 123,
    ST_OPT_FIX_FILE_FROM_NAME = 129,
    ST_OPT_FIX_INT_TEMPLATE = 144,
    ST_OPT_NO_SANITY_CHECK = 134,
    ST_OPT_TABLE_OVERFLOW_FIXES = 146,
    ST_OPT_FORCE_TABLE_OVERFLOW = 147,
};

// Fills the option names and defaults; later calls do nothing.
void ST_InitDebugFlagNames(void);

int32_t STConfig_GetOption(int32_t n);
const char *STConfig_GetOptionName(int32_t n);
int32_t ST_SetDebugFlagFNumber(int32_t n, int32_t value);
int32_t ST_SetDebugFlagFName(const char *text);
int32_t ST_SetDebugFlag(const char *text, int32_t value);
int32_t ST_SetDebugFlagsFromString(const char *text);
int32_t ST_CompressOption(void);
int32_t ST_UseDescriptorsOption(void);

// "<libst>: " + format through the message hook at the level of each name:
// fatal (then the exit hook with code 1), error, error with the errno text,
// warning, warning, info.
void ST_Fatal(const char *format, ...);
void ST_Error(const char *format, ...);
void ST_ErrorErrno(const char *format, ...);
void ST_Warning(const char *format, ...);
void ST_WarningAlt(const char *format, ...);
void ST_Report(const char *format, ...);
// With a format: a warning "<libst>: unimplemented: " + format; with null,
// gen_warning("libst: unimplemented functionality").
void ST_Unimplemented(const char *format, ...);

int32_t ST_CastInt64ToInt32(int64_t v);
int32_t ST_CastInt64ToInt(int64_t v);
uint32_t ST_CastUInt64ToUInt32(uint64_t v);
uint8_t ST_CastUInt64ToUInt8(uint64_t v);
int16_t ST_CastInt64ToInt16(int64_t v);
ST_Long ST_CastInt64ToLong(int64_t v);
ST_ULong ST_CastUInt64ToULong(uint64_t v);
Time ST_CastTimetToTime(time_t v);
Index ST_CastInt64ToIndex(int64_t v);
TableSize ST_CastInt64ToTableSize(int64_t v);
int32_t ST_CastLongToInt(ST_Long v);
Index ST_CastLongToIndex(ST_Long v);
Time ST_CastLongToTime(ST_Long v);

#endif  // OSTRIX_SYMTAB_STCONFIG_H
