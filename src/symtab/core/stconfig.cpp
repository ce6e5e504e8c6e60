/*
 * Keeps the option values, sends out diagnostics and narrows integers, three services that lean on
 * one another. Each option call first runs ST_InitDebugFlagNames, which clears g_values and
 * switches on the slots in kDefaultOn; setters then overwrite single slots and getters read them.
 * A text setting passes from ST_SetDebugFlagsFromString to ST_SetDebugFlag, which resolves the
 * name or number to a slot and stores the value. Apart from the null case of ST_Unimplemented, the
 * printers end in vreport, which prefixes the format and hands the arguments to gen_message_hook.
 * The casts share narrow, which reports a changed value through ST_Warning if an option allows it.
 */
#include "symtab/core/stconfig.h"

#include <cstdarg>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "base/genout.h"
#include "base/genstr.h"
#include "symtab/core/sthandle.h"

namespace {

// Slot names by number; null slots are addressed by number only.
const char *const kFlagNames[ST_NUM_DEBUG_FLAGS] = {
    "trz", "trz2", "trz3", "trz4", "compress",                       // 0
    "useDescriptors", "stringSharing", "reportPerformance",            // 5
    "reportDloLoads", "reportUnusedSymbols",                          // 8
    "reportArchiveExtractions", "libstTempDir", "dontUnloadBrowseInfo",  // 10
    "noDlaFpCaching", "putMacroStringsInDnm", "putAllStringsInDnm",   // 13
    "dontResolveTypedefToEmptyStruct", "reportTableDoubling",         // 16
    "noIFileMistakeWarning", nullptr, "noUndefinedInAdrMap",          // 18
    "velkTweaks", "qldWorkArounds", "reportProgress",                 // 21
    "simpleSpecialDnm", "noUnkonwnBoundArrayCheck", nullptr,          // 24
    "searchRunTimeLoadedSharedLibsFirst", "oldDefaultDnmSearchOrder",  // 27
    "narrowLanguageSearches", "dontConfuseGlobalWithStatic",          // 29
    "useFileMemoryMappingForDnm", "useFileMemoryMappingForDbo",       // 31
    "useFileMemoryMappingForDlo", nullptr, nullptr,                   // 33
    "attemptToAllowRecursiveUpdates",                                 // 36
    "searchForStrongDefinitionOfWeakSymbol",                          // 37
    "useOneLinkLabelForInlineProcsWithTheSameName",                   // 38
    "noCouldNotDetermineTagVariantWarning",                           // 39
    "runtimeDbgSortGeneration", "setGAdrModeOnBuildReadWrite",        // 40
    "KDorran", "skipMergedLinestabs", "verifyConsistentStructSizes",  // 42
    "applyLineFixes", "warnForTruncatedTypeInformation",              // 45
    "warnForInvalidDRUSKTypeInformation",                             // 47
    "noDeleteUnusedPortionOfDboWithMultipleObjFix",                   // 48
    "noWarnOnQuestionableILineFirstLBrac",                            // 49
    "noWarnWhenNameNotInNamelist", "reportDnmLoads",                  // 50
    "reportDnmOffsets", "reportDnmAttaches",                          // 52
    "setRuntimeAddressModeTo64bit",                                   // 54
    "noStaticCallInfoWithoutSourceInfo",                              // 55
    "canonicalizeFullPathNames", nullptr,                             // 56
    "lazyLoadXrefTableOnBrowseRef", "onlySearchForMemberDefInCurDbg",  // 58
    "noActualCallInfoWithoutSourceInfo", "nullOutOverriddenWeakProcs",  // 60
    "moveMacroToDnm", "keepLoadedTable", "freeReplacedDnm",           // 62
    "warnOnIntInfoLost", "endFromLinkLabelPrevAliasFix",              // 65
    nullptr, nullptr, "checkShadowedLabelForLineFixes",               // 67
    "convertOverriddenProcsToDecls", "stressTableDoubling",           // 70
    "trashOldTableAfterGrowing", nullptr, "noFullPath",               // 72
    "earlyLabelShadowSrcCheck", "keepVolatile", "keepConst",          // 75
    "moveDlaIntoPlace", "fixFileCalls", "brenvik0", "brenvik1",       // 78
    "brenvik2", "brenvik3", "brenvik4", "ClearTempDloPtr",            // 82
    "FixTemplateFunc", "FixClassMemXref", "ResolveInlinedLinkLabel",  // 86
    "FixSquareBracketInCanonicalFuncName", "FixDotProc",              // 89
    "FixSymTabScan", "ImproveAdrFromProcAndILineHeuristic",           // 91
    "NoDloLowering", "OutOfOrderLineScan", "IgnoreStEndInSearch",     // 93
    "KeepThreadLocal", "FixSymFromVar", "NoHeaderSymTable",           // 96
    "NoLastTextStack", "FixVectorValue", "FixKeepTypedef",            // 99
    "FixCpp11", "FixAnyHostPath", "NoTools27458Fix",                  // 102
    "NoTools27600Fix", "NoLinkLabelSequentialScan", "NoTools28094Fix",  // 105
    "NoTools28123Fix", "NoTools28228Fix", "NoTools28271Fix",          // 108
    "brenvik5", "brenvik6", "brenvik7", "brenvik8", "brenvik9",       // 111
    "NoPando43880Fix", "NoDoubleValTypes", "NoTools30087Fix",         // 116
    "NoTools30262Fix", "CheckForStrayLinLabel", "NoTicket74814Fix",   // 119
    "NullOutDeletedProcs", "AbsoluteFilePathFirst",                   // 122
    "MoreFixForLastExecSourceLineInFile", "NoTicket95570Fix",         // 124
    "FixClassNameSearch", "HostString", "IgnoreMasterLinFix",         // 126
    "FixFileFromName", "NoLambdaNulling", "FixTypeSearchInLocalScope",  // 129
    "UseLambdaFlag", "NoTools35179Fix", "NoSanityCheck",              // 132
    "NoLowerUnnamedUseNames", "HandleParamPackCaptures",              // 135
    "NoLowerLineRangesWithLocs", nullptr, "NoTools36578Fix",          // 137
    "FixPackedMembersInLambdaClass", nullptr,                         // 140
    "PromoteBitfieldIntoInt", "FixSizeofRef", "FixIntTemplate",       // 142
    "FixPureAbstractFunc", "TableOverflowFixes", "ForceTableOverflow",  // 145
    "NoTools37654Fix", "NoTools37784Fix", "NoTools38924Fix",          // 148
    "NoTools39136Fix", "NoTools39406Fix",                             // 151
};

// The slots that are on unless a setter turns them off.
const int16_t kDefaultOn[] = {
    4,   18,  22,  30,  38,  39,  40,  41,  43,  45,  58,  59,  61,  63,
    65,  66,  69,  70,  75,  76,  77,  78,  79,  85,  86,  87,  88,  89,
    90,  91,  92,  94,  95,  97,  100, 101, 102, 103, 106, 123, 124, 126,
    127, 129, 131, 132, 136, 138, 140, 141, 142, 143, 144, 145, 146,
};
// The entries index g_values without a check, so each must stay below ST_NUM_DEBUG_FLAGS; the
// largest here is 146. Adding or removing a slot also means changing the 55, or the build stops.
static_assert(sizeof kDefaultOn / sizeof kDefaultOn[0] == 55);

// Holds whatever value the setter was given, not just 0 or 1, so code that wants a yes or no
// compares with 0.
int32_t g_values[ST_NUM_DEBUG_FLAGS];
bool g_initialised = false;

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The prefix becomes part of the format string, so it must not contain a percent sign. A null
// format is treated as empty, which leaves the bare prefix. The joined text is freed once the hook
// has returned, and the caller still has to call va_end on ap.
void vreport(uint32_t level, const char *format, va_list ap)
{
    char *full = gen_strconcat("<libst>: ", format ? format : "");
    gen_message_hook(level, full, ap);
    gen_free_hook(full);
}

// Reads the option at each call, so switching slot 65 off silences later casts at once. The slot
// is in kDefaultOn, so the warnings are on at the start. The text goes through "%s" and is not
// itself read as a format.
void lost(const char *text)
{
    if (STConfig_GetOption(ST_OPT_WARN_ON_INT_INFO_LOST))
        ST_Warning("%s", text);
}

}  // namespace

void ST_InitDebugFlagNames(void)
{
    if (g_initialised)
        return;
    // Set before the work below, so a nested call made during the set-up returns at once instead
    // of recursing.
    g_initialised = true;
    ST_InitMemoryResidentStringBits();
    // Clearing comes before the defaults, since the second loop writes just the slots that start
    // as 1.
    for (int32_t &v : g_values)
        v = 0;
    for (int16_t n : kDefaultOn)
        g_values[n] = 1;
}

int32_t STConfig_GetOption(int32_t n)
{
    ST_InitDebugFlagNames();
    // Both ends are checked because n is signed: -1 and 153 are refused, 0 and 152 are accepted.
    // The error path ends in vreport, which reads no option itself and so does not come back here.
    // The 0 returned looks the same as an option that is off.
    if (n < 0 || n >= ST_NUM_DEBUG_FLAGS) {
        ST_Error("[STConfig_GetOption]: bad debug flag number (%d)", n);
        return 0;
    }
    return g_values[n];
}

const char *STConfig_GetOptionName(int32_t n)
{
    ST_InitDebugFlagNames();
    if (n < 0 || n >= ST_NUM_DEBUG_FLAGS) {
        ST_Error("[STConfig_GetOption]: bad debug flag number (%d)", n);
        return nullptr;
    }
    // Null is also a valid answer here, for a slot that has a number but no name, such as 19. A
    // bad number gives null too, but after an error message.
    return kFlagNames[n];
}

int32_t ST_SetDebugFlagFNumber(int32_t n, int32_t value)
{
    ST_InitDebugFlagNames();
    if (n < 0 || n >= ST_NUM_DEBUG_FLAGS) {
        ST_Error("[ST_SetDebugFlagFNumber]: bad debug flag number (%d)", n);
        return -1;
    }
    // The value is stored as it is, replacing a default or an earlier setting. The initialisation
    // above has to come first, or a later first call would overwrite this value with the default.
    g_values[n] = value;
    return 0;
}

// Finds a slot and changes nothing: the result is the slot number, or -1 after an error message.
// "compress" and "4" both give 4. Names must match in full, and a null slot in kFlagNames can be
// reached by its number alone.
int32_t ST_SetDebugFlagFName(const char *text)
{
    ST_InitDebugFlagNames();
    if (text && *text) {
        // Digits followed by nothing but white space are a slot number.
        const char *p = text;
        int64_t number = 0;
        while (*p >= '0' && *p <= '9') {
            // Stops accumulating once the number is past the table, so a long run of digits cannot
            // overflow. For "99999" the value goes 9, 99, 999 and stays there, which the range
            // test below still refuses.
            if (number <= ST_NUM_DEBUG_FLAGS)
                number = number * 10 + (*p - '0');
            ++p;
        }
        const char *rest = p;
        while (is_blank(*rest))
            ++rest;
        // The test on p rules out text without a leading digit. "65" followed by a newline is slot
        // 65, while "65x" is looked up as a name.
        if (p != text && *rest == '\0') {
            // A number out of range, such as "153", falls through to the error below without a
            // search of the names.
            if (number < ST_NUM_DEBUG_FLAGS)
                return static_cast<int32_t>(number);
        } else {
            for (int32_t n = 0; n < ST_NUM_DEBUG_FLAGS; ++n)
                if (kFlagNames[n] && gen_strequal(kFlagNames[n], text))
                    return n;
        }
    }
    ST_Error("[ST_SetDebugFlagFName]: no such debug flag (\"%s\")", text ? text : "NULL");
    return -1;
}

// Returns 0 when the value was stored and -1 when the text names no slot; the lookup has then
// already printed the error.
int32_t ST_SetDebugFlag(const char *text, int32_t value)
{
    int32_t n = ST_SetDebugFlagFName(text);
    if (n < 0)
        return -1;
    return ST_SetDebugFlagFNumber(n, value);
}

// The first letter gives the value and the rest names the slot: "X65" sets slot 65 to 1 and
// "Zcompress" sets slot 4 to 0. The result is 0 when a slot was set, -1 when the rest names no
// slot, and 1 when the text is null, empty or starts with another letter. The 1 comes without a
// message. One call handles one setting.
int32_t ST_SetDebugFlagsFromString(const char *text)
{
    ST_InitDebugFlagNames();
    if (!text || !*text)
        return 1;
    if (text[0] == 'X')
        return ST_SetDebugFlag(text + 1, 1);
    if (text[0] == 'Z')
        return ST_SetDebugFlag(text + 1, 0);
    return 1;
}

int32_t ST_CompressOption(void)
{
    // Turns whatever value was stored into 0 or 1.
    return STConfig_GetOption(ST_OPT_COMPRESS) != 0;
}

int32_t ST_UseDescriptorsOption(void)
{
    return STConfig_GetOption(ST_OPT_USE_DESCRIPTORS) != 0;
}

// Stamps out one variadic printer per level. The bodies differ in the level alone, and each pairs
// its own va_start with va_end around vreport.
#define ST_PRINTER(name, level)        \
    void name(const char *format, ...) \
    {                                  \
        va_list ap;                    \
        va_start(ap, format);          \
        vreport(level, format, ap);    \
        va_end(ap);                    \
    }

ST_PRINTER(ST_Error, GEN_MSG_ERROR)
ST_PRINTER(ST_ErrorErrno, GEN_MSG_ERROR + GEN_MSG_ERRNO)
ST_PRINTER(ST_Warning, GEN_MSG_WARNING)
ST_PRINTER(ST_WarningAlt, GEN_MSG_WARNING)
ST_PRINTER(ST_Report, GEN_MSG_INFO)
#undef ST_PRINTER

void ST_Fatal(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vreport(GEN_MSG_FATAL, format, ap);
    va_end(ap);
    // Comes after the message and va_end, because the exit hook may not return. If it does return,
    // control goes back to the caller of ST_Fatal.
    gen_exit_hook(1);
}

void ST_Unimplemented(const char *format, ...)
{
    if (!format) {
        gen_warning("libst: unimplemented functionality");
        return;
    }
    // Joins the words to the caller's format before vreport adds the library prefix, so two
    // temporary strings exist during the message. The arguments still belong to the caller's
    // format, as the added words take none.
    char *full = gen_strconcat("unimplemented: ", format);
    va_list ap;
    va_start(ap, format);
    vreport(GEN_MSG_WARNING, full, ap);
    va_end(ap);
    gen_free_hook(full);
}

// Signed narrowings warn when sign-extending the result does not give the
// input back, unsigned ones when zero-extending does not.
template <typename To, typename From>
static To narrow(From v, const char *text)
{
    // Casting back and comparing finds the loss. The uint64 value 300 becomes the uint8 value 44,
    // which widens to 44 and not 300, so a warning is due; the int64 value -1 survives as int32
    // and stays silent. The narrowed value is returned in either case, so callers get no sign of
    // the loss beyond the message.
    To r = static_cast<To>(v);
    if (static_cast<From>(r) != v)
        lost(text);
    return r;
}

int32_t ST_CastInt64ToInt32(int64_t v)
{
    return narrow<int32_t>(v, "Value truncated when casting 64-bit int to 32-bit int.");
}
int32_t ST_CastInt64ToInt(int64_t v) { return ST_CastInt64ToInt32(v); }
uint32_t ST_CastUInt64ToUInt32(uint64_t v)
{
    return narrow<uint32_t>(v, "Value truncated when casting 64-bit uint to 32-bit uint.");
}
uint8_t ST_CastUInt64ToUInt8(uint64_t v)
{
    return narrow<uint8_t>(v, "Value truncated when casting 64-bit uint to 8-bit uint.");
}
int16_t ST_CastInt64ToInt16(int64_t v)
{
    return narrow<int16_t>(v, "Value truncated when casting 64-bit int to 16-bit int.");
}
ST_Long ST_CastInt64ToLong(int64_t v)
{
    return narrow<ST_Long>(v, "Value truncated when casting 64-bit int to long.");
}
ST_ULong ST_CastUInt64ToULong(uint64_t v)
{
    return narrow<ST_ULong>(v, "Value truncated when casting 64-bit uint to ulong.");
}
Time ST_CastTimetToTime(time_t v)
{
    // The cast to int64_t fixes the source type for narrow whatever time_t is on the host. The
    // last value that fits is 2147483647; one more comes out negative, with a warning.
    return narrow<Time>(static_cast<int64_t>(v), "Value truncated when casting time_t to Time.");
}
Index ST_CastInt64ToIndex(int64_t v)
{
    return narrow<Index>(v, "Value truncated when casting 64-bit int to Index.");
}
TableSize ST_CastInt64ToTableSize(int64_t v)
{
    return narrow<TableSize>(v, "Value truncated when casting 64-bit int to TableSize.");
}
// ST_Long has the same 32-bit type as the three targets, so these conversions lose nothing and
// need no check. A wider ST_Long would make them truncate silently.
int32_t ST_CastLongToInt(ST_Long v) { return v; }
Index ST_CastLongToIndex(ST_Long v) { return v; }
Time ST_CastLongToTime(ST_Long v) { return v; }
