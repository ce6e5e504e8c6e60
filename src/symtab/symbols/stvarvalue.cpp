// The value a variable descriptor holds: classification, readers, bit
// fields, writers and basic-type conversions.
#include "symtab/symbols/stvarvalue.h"

#include <cctype>
#include <cstring>

#include "base/gen_switch.h"
#include "symtab/core/staddr.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stsymaccess.h"
#include "symtab/symbols/stscopewalk.h"
#include "symtab/symbols/stvarcodes.h"
#include "symtab/symbols/stvarfromsym.h"
#include "symtab/symbols/stvartype.h"
#include "target/records/gadr.h"
#include "utility/ut_scan.h"

using namespace stv;

// When on, floating variables flagged as host values are sized by the default 64-bit record
// instead of the target's.
GSWITCH_DECLARE(FixHostBt, 1);
// When on, ST_Real128ValueFromVar also accepts reals of 12 and 16 bytes; ST_Real64ValueFromVar
// refuses them either way.
GSWITCH_DECLARE(FixFloatingValue, 1);

namespace {

// Positions in the sizesA and sizesB byte rows of an architecture record. The numbers are indexes
// into that data, so they can't be reordered without changing the records as well.
enum Row : int32_t {
    ROW_DATA_PTR = 0,
    ROW_CODE_PTR = 1,
    ROW_CHAR = 2,
    ROW_SHORT = 3,
    ROW_INT = 4,
    ROW_LONG = 5,
    ROW_LONGLONG = 6,
    ROW_FLOAT = 7,
    ROW_DOUBLE = 8,
    ROW_LDOUBLE = 9,
};

// Folds width and signedness into the one code that the readers and the writer switch on. Up to 6
// bytes the signed code is twice the size and the unsigned one is one more: 4 bytes give 8 or 9.
// Sizes 16 and 32 have a single code, whatever the sign. Any other width, such as 7, reports an
// error and gives 0, which no reader accepts.
uint32_t int_size_code(int64_t size, bool isSigned)
{
    switch (size) {
    case 1: return isSigned ? 2 : 3;
    case 2: return isSigned ? 4 : 5;
    case 3: return isSigned ? 6 : 7;
    case 4: return isSigned ? 8 : 9;
    case 5: return isSigned ? 10 : 11;
    case 6: return isSigned ? 12 : 13;
    case 8: return isSigned ? 14 : 15;
    case 16: return 17;
    case 32: return 18;
    default:
        ST_Error("[ST_VarValueInfoFromVar]: unexpected integer type size");
        return 0;
    }
}

bool is_register_sc(int32_t sc)
{
    return sc == SC_REGISTER || sc == SC_REGISTER_BITS;
}

// Decides between the code and the data pointer entry of a record. A function or prototype counts
// too, since its value is its address.
bool points_to_code(const ST_Var *var)
{
    return ST_IsFunctionPointerFromVar(var) || ST_IsFunctionOrPrototypeFromVar(var) ||
           (ST_IsPointerFromVar(var) && ST_BtFromVar(var) == BT_CODE);
}

// Picks a row entry by the width of wchar_t: 2 bytes use the short entry, 4 the int entry and 8
// the long long entry. The result is the size in the given row, so it follows the caller's choice
// of sizesA or sizesB.
int64_t wchar_row_size(const ST_Var *var, const uint8_t *row)
{
    int32_t w = ST_GetWchartSize(var->symTab, 1);
    if (w < 4)
        return row[ROW_SHORT];
    if (w < 8)
        return row[ROW_INT];
    return row[ROW_LONGLONG];
}

// Declared early because the two functions call each other: classify finds the basic type and
// hands it to classify_bt, which comes back here with the expanded descriptor of a typedef.
int32_t classify(ST_ValueInfo *info, const ST_Var *var, int32_t iTq, int32_t formatted, int32_t depth);

// Expects info already zeroed by classify, as many cases set only what differs from zero.
// Integers, characters, booleans and addresses break out to the shared end, which derives the size
// code; reals, complex numbers, vectors and aggregates set their own code and return. Unsupported
// types still return 0 with class ST_VVC_SPECIAL, so a caller must check the class as well as the
// result; only a typedef that can't be expanded returns 1.
int32_t classify_bt(ST_ValueInfo *info, const ST_Var *var, int32_t bt, int32_t iTq, int32_t formatted, int32_t depth)
{
    const ST_ArchitectureInfo *arch = ST_ArchitectureInfoFromVar(var);
    // A flagged host value was laid out by 64-bit rules, so its size must not come from the
    // target's record.
    if (GSWITCH(FixHostBt) && (var->flagsB & 0x10) && ST_IsFloatBt(ST_BtFromVar(var)))
        arch = ST_Default64BitArchitectureInfo();
    const uint8_t *row = formatted ? arch->sizesA : arch->sizesB;
    bool sizeKnown = false;
    info->valueClass = ST_VVC_INTEGER;
    // Sets the class too, so a case that wants another class, such as BT_SCALED or BT_FIXED, has
    // to overwrite it after this call.
    auto integer = [&](int64_t size, bool isSigned, bool isEnum) {
        info->valueClass = ST_VVC_INTEGER;
        info->byteSize = size;
        info->isSigned = isSigned;
        info->isEnum = isEnum;
        sizeKnown = true;
    };
    switch (bt) {
    case BT_DOT_PROC:
        // With the option off the type is refused, yet 0 is returned with a size of 0. With it on,
        // control falls into BT_ADR and the value is treated as an address.
        if (!STConfig_GetOption(OPT_FIX_DOT_PROC)) {
            ST_Warning("[ST_VarValueInfoFromVar]: unexpected basic type (0x%x)", bt);
            info->valueClass = ST_VVC_SPECIAL;
            return 0;
        }
        [[fallthrough]];
    case BT_ADR: {
        info->valueClass = ST_VVC_ADDRESS;
        info->byteSize = ST_PointerByteSizeFromVar(var, formatted);
        // Without formatted or the option, isSigned keeps the zero from classify and the address
        // counts as unsigned. Otherwise the record decides, with one flag for data pointers and
        // one for code pointers.
        if (formatted || STConfig_GetOption(OPT_TRZ4))
            info->isSigned = arch->pointerFlags[points_to_code(var) ? 1 : 0] != 0;
        sizeKnown = true;
        break;
    }
    case BT_CHAR: case BT_SCHAR:
        info->valueClass = ST_VVC_CHARACTER;
        info->byteSize = row[ROW_CHAR];
        // BT_SCHAR is signed on every target, while plain BT_CHAR follows the record.
        info->isSigned = bt == BT_SCHAR || !arch->charUnsigned;
        sizeKnown = true;
        break;
    case BT_UCHAR: case BT_CHAR8:
        info->valueClass = ST_VVC_CHARACTER;
        info->byteSize = row[ROW_CHAR];
        sizeKnown = true;
        break;
    case BT_SHORT: case BT_USHORT: case BT_CHAR16:
        integer(row[ROW_SHORT], bt == BT_SHORT, false);
        break;
    case BT_INT: case BT_UINT: case BT_LOGICAL: case BT_INT_HEX: case BT_CHAR32:
        integer(row[ROW_INT], bt == BT_INT, false);
        break;
    case BT_LONG: case BT_ULONG:
        integer(row[ROW_LONG], bt == BT_LONG, false);
        break;
    case BT_LONGLONG: case BT_ULONGLONG:
        integer(row[ROW_LONGLONG], bt == BT_LONGLONG, false);
        break;
    case BT_WCHAR:
        integer(wchar_row_size(var, row), ST_GetWchartSigned(var->symTab) != 0, false);
        break;
    case BT_INTEGER1:
        integer(1, true, false);
        break;
    case BT_LOGICAL1: case BT_LOGICAL2: case BT_LOGICAL4: case BT_LOGICAL8:
        // isSigned stays 0, so the sizes 1, 2, 4 and 8 end up with the unsigned codes 3, 5, 9 and
        // 15.
        info->valueClass = ST_VVC_BOOLEAN;
        info->byteSize = bt == BT_LOGICAL1 ? 1 : bt == BT_LOGICAL2 ? 2 : bt == BT_LOGICAL4 ? 4 : 8;
        sizeKnown = true;
        break;
    case BT_INT8_HEX: integer(1, false, false); break;
    case BT_INT16_HEX: integer(2, false, false); break;
    case BT_INT32_HEX: integer(4, false, false); break;
    case BT_INT64_HEX: integer(8, false, false); break;
    case BT_INT128_HEX: integer(16, false, false); break;
    case BT_INT256_HEX: integer(32, false, false); break;
    case BT_UINT1: integer(1, false, false); break;
    case BT_ENUM1: integer(1, false, true); break;
    case BT_ENUM2: integer(2, false, true); break;
    case BT_ENUM8: integer(8, false, true); break;
    case BT_SENUM1: integer(1, true, true); break;
    case BT_SENUM2: integer(2, true, true); break;
    case BT_SENUM: integer(4, true, true); break;
    case BT_SENUM8: integer(8, true, true); break;
    case BT_ENUM: {
        _ST_Sym *type = ST_UserTypeSymFromVar(var);
        // The type symbol's value word holds the size of the enumeration. With no symbol, or a
        // size of 0, 4 bytes are assumed.
        int64_t size = type ? static_cast<int64_t>(gadr_to_u64(type->value)) : 0;
        if (size != 0)
            integer(size, false, false);
        else
            integer(4, false, true);
        break;
    }
    case BT_RANGE: case BT_SCALED: {
        int32_t base = static_cast<int32_t>(var->rangeInfo.range.baseBt);
        // A range without a recorded base is treated as int, which gives 4 bytes, signed.
        if (base == 0)
            base = BT_INT;
        int64_t size;
        bool isSigned;
        switch (base) {
        case BT_CHAR: case BT_UCHAR: case BT_INTEGER1: case BT_UINT1: case BT_CHAR8: size = 1; break;
        case BT_SHORT: case BT_USHORT: case BT_CHAR16: size = 2; break;
        case BT_LONGLONG: case BT_ULONGLONG: size = 8; break;
        case BT_WCHAR: size = wchar_row_size(var, row); break;
        default: size = 4; break;
        }
        switch (base) {
        case BT_UCHAR: case BT_UINT1: case BT_CHAR8: case BT_USHORT: case BT_CHAR16: case BT_UINT: case BT_ULONG:
        case BT_ULONGLONG: case BT_WCHAR: case BT_CHAR32:
            isSigned = false;
            break;
        default:
            isSigned = true;
        }
        integer(size, isSigned, false);
        // Only the class changes. The size code is still derived below, so the readers that accept
        // fractional values can fetch the raw integer.
        if (bt == BT_SCALED)
            info->valueClass = ST_VVC_FRACTIONAL;
        break;
    }
    case BT_FIXED: {
        // The low byte of the word says whether there is a sign bit, and the next three bytes are
        // bit counts. For 0x00080701 that is 1 + 7 + 8 + 0 = 16 bits, so 2 bytes and, being
        // signed, size code 4.
        uint32_t w = var->rangeInfo.fixedPoint.word1;
        int64_t sign = (w & 0xFF) ? 1 : 0;
        int64_t bits = sign + ((w >> 8) & 0xFF) + ((w >> 16) & 0xFF) + ((w >> 24) & 0xFF);
        integer((bits + 7) / 8, sign != 0, false);
        info->valueClass = ST_VVC_FRACTIONAL;
        break;
    }
    case BT_BIT:
        info->valueClass = ST_VVC_BOOLEAN;
        // Code 3 makes the readers take one unsigned byte, while the size of -1 says there is no
        // whole-byte size. The bit field functions refuse such a variable, because -1 is outside 0
        // to 8 and isn't a wide size.
        info->sizeCode = 3;
        info->byteSize = -1;
        return 0;
    case BT_FLOAT: case BT_DOUBLE: case BT_LDOUBLE: case BT_QUAD128: case BT_REAL96: {
        info->valueClass = ST_VVC_REAL;
        info->byteSize = bt == BT_FLOAT    ? row[ROW_FLOAT]
                         : bt == BT_DOUBLE ? row[ROW_DOUBLE]
                         : bt == BT_LDOUBLE ? row[ROW_LDOUBLE]
                         : bt == BT_QUAD128 ? 16
                                            : 12;
        // The code follows the size in the record and not the basic type, so a long double of 8
        // bytes gets code 20 and is read like a double.
        switch (info->byteSize) {
        case 4: info->sizeCode = 19; break;
        case 8: info->sizeCode = 20; break;
        case 12: info->sizeCode = 21; break;
        case 16: info->sizeCode = 22; break;
        default: ST_Error("[ST_VarValueInfoFromVar]: unexpected real type size");
        }
        return 0;
    }
    case BT_COMPLEX: case BT_COMPLEX16: case BT_COMPLEX32: {
        info->valueClass = ST_VVC_COMPLEX_REAL;
        // A complex value is two reals side by side: with 8-byte doubles BT_COMPLEX16 takes 16
        // bytes and gets code 24.
        info->byteSize = 2 * (bt == BT_COMPLEX ? row[ROW_FLOAT] : bt == BT_COMPLEX16 ? row[ROW_DOUBLE] : row[ROW_LDOUBLE]);
        switch (info->byteSize) {
        case 8: info->sizeCode = 23; break;
        case 16: info->sizeCode = 24; break;
        case 24: info->sizeCode = 25; break;
        case 32: info->sizeCode = 26; break;
        default: ST_Error("[ST_VarValueInfoFromVar]: unexpected complex real type size");
        }
        return 0;
    }
    case BT_VECTOR: {
        int64_t count;
        // The element count sits in the raw bytes of rangeInfo; copying it avoids any demand on
        // alignment. The count is multiplied by the char size, and a total of 8 bytes gets code
        // 27, any other 28.
        memcpy(&count, var->rangeInfo.bytes, sizeof count);
        info->valueClass = ST_VVC_VECTOR;
        info->byteSize = static_cast<int64_t>(row[ROW_CHAR]) * count;
        info->sizeCode = info->byteSize == 8 ? 27 : 28;
        return 0;
    }
    case BT_STRUCT: case BT_UNION: {
        info->valueClass = ST_VVC_AGGREGATE;
        info->sizeCode = 1;
        // The size in the type symbol is in address units, so it is scaled by addrUnitSize to get
        // bytes. Without a type symbol an error is reported and the size stays 0, but the result
        // is still 0.
        _ST_Sym *type = ST_UserTypeSymFromVar(var);
        if (!type)
            ST_Error("[ST_VarValueInfoFromVar]: no type sym for struct/union!");
        else
            info->byteSize = static_cast<int64_t>(arch->addrUnitSize) * static_cast<int64_t>(gadr_to_u64(type->value));
        return 0;
    }
    case BT_SET: {
        // One bit per member, capped at 128 and rounded up to whole 32-bit words. A set over 0 to
        // 39 has 40 members, (40 + 31) / 32 = 2 words, so 8 bytes. The class stays unknown, which
        // keeps the integral readers away from it.
        int64_t n = var->rangeInfo.range.high - var->rangeInfo.range.low + 1;
        if (n > 128)
            n = 128;
        info->valueClass = ST_VVC_UNKNOWN;
        info->byteSize = 4 * ((n + 31) / 32);
        return 0;
    }
    case BT_VOID: case BT_CODE:
        info->valueClass = ST_VVC_VOID;
        info->sizeCode = 1;
        info->byteSize = 0;
        return 0;
    case BT_TYPEDEF: {
        ST_Var expanded;
        // The depth limit ends a chain of typedefs that leads back to itself, and an expansion
        // that is still a typedef counts as a failure.
        if (depth >= kMaxTypedefDepth || ST_ExpandTypedefOfVar(var, &expanded, 1) != 0 ||
            ST_BtFromVar(&expanded) == BT_TYPEDEF) {
            ST_Warning("[ST_VarValueInfoFromVar]: unexpected basic type (0x%x)", bt);
            info->valueClass = ST_VVC_SPECIAL;
            return 1;
        }
        int32_t r = classify(info, &expanded, iTq, formatted, depth + 1);
        // The recursive call left both pointers aimed at the local expanded descriptor, which dies
        // on return. They must be set back to the caller's descriptor, whatever r is.
        info->var = var;
        info->bytes = var->value;
        return r;
    }
    case BT_SUBRANGE: case 32: case BT_DOT_MACRO: case BT_NAMESPACE: case BT_PANDO_MACRO: case 62:
        ST_Warning("[ST_VarValueInfoFromVar]: unexpected basic type (0x%x)", bt);
        info->valueClass = ST_VVC_SPECIAL;
        return 0;
    default:
        ST_Error("[ST_VarValueInfoFromVar]: unexpected basic type (0x%x)", bt);
        ST_Warning("[ST_VarValueInfoFromVar]: unexpected basic type (0x%x)", bt);
        info->valueClass = ST_VVC_SPECIAL;
        return 0;
    }
    if (sizeKnown)
        info->sizeCode = int_size_code(info->byteSize, info->isSigned != 0);
    return 0;
}

// Zeroes info first, which gives classify_bt its defaults. info keeps pointers to var and its
// value bytes, so it must not outlive var.
int32_t classify(ST_ValueInfo *info, const ST_Var *var, int32_t iTq, int32_t formatted, int32_t depth)
{
    memset(info, 0, sizeof *info);
    info->var = var;
    info->bytes = var->value;
    int32_t bt = ST_BasicTypeFromVarAndTq(var, iTq);
    return classify_bt(info, var, bt, iTq, formatted, depth);
}

// i counts words, not bytes, and the copy works at any alignment. The readers treat word 0 as the
// low half of a 64-bit value and word 1 as the high half.
uint32_t word_at(const uint8_t *b, int32_t i)
{
    uint32_t w;
    memcpy(&w, b + 4 * i, sizeof w);
    return w;
}

// The low 32-bit word by size code; false for a code it cannot read.
bool low_word(uint32_t code, const uint8_t *b, int64_t byteSize, uint32_t *out)
{
    switch (code) {
    // Widening through the signed types copies the sign bit upward: the byte 0xFE becomes
    // 0xFFFFFFFE, while code 3 gives 0x000000FE.
    case 2: *out = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(b[0]))); return true;
    case 3: *out = b[0]; return true;
    case 4: {
        int16_t v;
        memcpy(&v, b, 2);
        *out = static_cast<uint32_t>(static_cast<int32_t>(v));
        return true;
    }
    case 5: {
        uint16_t v;
        memcpy(&v, b, 2);
        *out = v;
        return true;
    }
    default:
        // Values wider than 4 bytes give only their low word here; callers that need more fetch
        // the high word themselves.
        if (code >= 6 && code <= 18) {
            *out = word_at(b, 0);
            // The fourth byte isn't part of a 3-byte value and is masked off. No sign is extended
            // here, which is why the 64-bit readers call low24 for codes 6 and 7.
            if (byteSize == 3)
                *out &= 0xFFFFFF;
            return true;
        }
        return false;
    }
}

// The 24-bit value of codes 6 and 7 as a 32-bit word.
uint32_t low24(uint32_t code, const uint8_t *b)
{
    uint32_t w = word_at(b, 0) & 0xFFFFFF;
    // Bit 23 is the sign of a 24-bit number: 0x800000 becomes 0xFF800000. Code 7 is unsigned and
    // keeps a zero top byte.
    if (code == 6 && (w & 0x800000))
        w |= 0xFF000000u;
    return w;
}

// The high word of codes 10 to 13.
uint32_t high_of_5_or_6(uint32_t code, const uint8_t *b)
{
    // Bytes 4 and 5 lie above the low word, lowest first. The signed codes extend from the last
    // byte they own, so a 5-byte value with 0xFF in byte 4 has the high word 0xFFFFFFFF.
    switch (code) {
    case 10: return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(b[4])));
    case 11: return b[4];
    case 12: return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(b[4] | (b[5] << 8))));
    default: return static_cast<uint32_t>(b[4] | (b[5] << 8));
    }
}

// Fractional values are left out on purpose of this test; ST_UInt64ValueFromVar adds them itself,
// and the 32-bit and signed 64-bit readers refuse them.
bool integral_class(uint32_t c)
{
    return c == ST_VVC_ADDRESS || c == ST_VVC_BOOLEAN || c == ST_VVC_CHARACTER || c == ST_VVC_INTEGER;
}

// Returns the failure code 1, so a caller can report and return in one statement. sizeProblem
// separates a bad width from a class that can't be converted.
int32_t read_failed(const char *fn, const char *what, const ST_ValueInfo *info, bool sizeProblem)
{
    if (sizeProblem)
        ST_Error("[%s]: unexpected %s type size", fn, what);
    else
        ST_Error("[%s]: can't convert to %s from %s", fn, what, ST_ValueClassName(info->valueClass));
    return 1;
}

// The low word of a classified integral value; false with the failure
// reported under fn.
bool integral_low_word(const char *fn, const ST_Var *var, const ST_ValueInfo &info, uint32_t *lo)
{
    // The class is tested before the size code so that a struct or real is reported as a failed
    // conversion and not as a bad size.
    if (!integral_class(info.valueClass)) {
        read_failed(fn, "integral", &info, false);
        return false;
    }
    if (!low_word(info.sizeCode, var->value, info.byteSize, lo)) {
        read_failed(fn, "integral", &info, true);
        return false;
    }
    return true;
}

// Any code but 19 is read as a host double, so the caller must already have ruled out codes that
// aren't reals.
double real_from(uint32_t code, const uint8_t *b)
{
    if (code == 19) {
        float f;
        memcpy(&f, b, sizeof f);
        return f;
    }
    double d;
    memcpy(&d, b, sizeof d);
    return d;
}

}  // namespace

// Clears out before looking at var, so after a failure it holds zeros, not stale data. A result of
// 0 doesn't promise a readable value: class and size code must be checked too.
int32_t ST_VarValueInfoFromVar(ST_ValueInfo *out, const ST_Var *var, int32_t iTq, int32_t formatted)
{
    if (!out)
        return 1;
    memset(out, 0, sizeof *out);
    if (!var)
        return 1;
    return classify(out, var, iTq, formatted, 0);
}

const char *ST_ValueClassName(uint32_t valueClass)
{
    // Indexed directly by the value class, so the order of the names must match the numbering of
    // the ST_VVC_ constants. Numbers past the end get the placeholder text.
    static const char *const kNames[] = {"Unknown", "Void", "Address", "Boolean", "Character", "Integer",
                                         "Fractional-Integer", "Complex-Integer", "Real", "Complex-Real",
                                         "Vector", "Aggregate", "Special"};
    return valueClass < sizeof kNames / sizeof kNames[0] ? kNames[valueClass] : "<<unknown vvc>>";
}

// A result of 0 can mean a failure, void or an unsupported type, and BT_BIT gives -1. Callers that
// allocate or copy by this size must allow for both.
int64_t ST_ByteSizeFromVarAndTq(const ST_Var *var, int32_t iTq, int32_t formatted)
{
    ST_ValueInfo info;
    return ST_VarValueInfoFromVar(&info, var, iTq, formatted) == 0 ? info.byteSize : 0;
}

int32_t ST_IsSignedValueFromVarAndTq(const ST_Var *var, int32_t iTq)
{
    ST_ValueInfo info;
    return ST_VarValueInfoFromVar(&info, var, iTq, 0) == 0 ? info.isSigned : 0;
}

const uint8_t *ST_ValueBytesFromVar(const ST_Var *var)
{
    return var ? var->value : nullptr;
}

int64_t ST_PointerByteSizeFromVar(const ST_Var *var, int32_t formatted)
{
    if (!var)
        return 0;
    const ST_ArchitectureInfo *arch = ST_ArchitectureInfoFromVar(var);
    // Starts from the record's address size. The formatted view, or the option, replaces it with
    // the pointer entry for code or data, taken from sizesA in either case.
    int64_t size = arch->addSize;
    if (formatted || STConfig_GetOption(OPT_TRZ4))
        size = points_to_code(var) ? arch->sizesA[ROW_CODE_PTR] : arch->sizesA[ROW_DATA_PTR];
    int32_t sc = var->asym.sc;
    bool exempt = sc == SC_REGISTER_BITS && formatted && STConfig_GetOption(OPT_UNNAMED_141);
    // On targets with narrow code pointers, the storage class has the last word and overrides the
    // size chosen above. The exemption applies to SC_REGISTER_BITS alone, and only with formatted
    // and the option both set.
    if (arch->narrowCodePointers && (is_register_sc(sc) || sc == SC_PANDO_LOCAL || sc == SC_UNNAMED_9) && !exempt)
        size = (var->flagsA & 0x40) ? 4 : arch->unitSizes[2];
    return size;
}

// ---- readers ----

int32_t ST_Int32ValueFromVar(int32_t *out, const ST_Var *var)
{
    // The output is cleared before anything can fail, so a caller that ignores the result sees 0.
    if (out)
        *out = 0;
    ST_ValueInfo info;
    if (!out || !var || ST_VarValueInfoFromVar(&info, var, 0, 0) != 0)
        return 1;
    // Reals are converted by value and lose their fraction: 2.9 gives 2 and -2.9 gives -2.
    if (info.valueClass == ST_VVC_REAL) {
        double d;
        if (ST_Real64ValueFromVar(&d, var) != 0)
            return 1;
        *out = static_cast<int32_t>(d);
        return 0;
    }
    uint32_t w;
    // An integer wider than 32 bits succeeds and gives its low word, so 0x100000005 comes back as
    // 5.
    if (!integral_low_word("ST_Int32ValueFromVar", var, info, &w))
        return 1;
    *out = static_cast<int32_t>(w);
    return 0;
}

// Unlike the signed reader it refuses reals. Narrow signed values are extended to 32 bits first,
// so a signed char of -1 comes back as 0xFFFFFFFF.
int32_t ST_UInt32ValueFromVar(uint32_t *out, const ST_Var *var)
{
    if (out)
        *out = 0;
    ST_ValueInfo info;
    if (!out || !var || ST_VarValueInfoFromVar(&info, var, 0, 0) != 0)
        return 1;
    uint32_t w;
    if (!integral_low_word("ST_UInt32ValueFromVar", var, info, &w))
        return 1;
    *out = w;
    return 0;
}

int32_t ST_Int64ValueFromVar(int64_t *out, const ST_Var *var)
{
    if (out)
        *out = 0;
    ST_ValueInfo info;
    if (!out || !var || ST_VarValueInfoFromVar(&info, var, 0, 0) != 0)
        return 1;
    const uint8_t *b = var->value;
    uint32_t code = info.sizeCode, lo, hi;
    if (!integral_low_word("ST_Int64ValueFromVar", var, info, &lo))
        return 1;
    // Builds the high word to suit the code. Signed values of 1, 2 or 4 bytes repeat their sign
    // bit: the byte 0xFE has lo 0xFFFFFFFE and hi 0xFFFFFFFF, giving -2. Codes 14 and up read the
    // second stored word, so a 16-byte value is cut to its low 8 bytes.
    switch (code) {
    case 2: case 4: case 8: hi = (lo & 0x80000000u) ? 0xFFFFFFFFu : 0; break;
    case 3: case 5: case 9: hi = 0; break;
    case 6: case 7:
        // integral_low_word left the top byte clear, so lo is read again with the 24-bit sign
        // extended before its top bit is used for hi.
        lo = low24(code, b);
        hi = (code == 6 && (lo & 0x80000000u)) ? 0xFFFFFFFFu : 0;
        break;
    case 10: case 11: case 12: case 13: hi = high_of_5_or_6(code, b); break;
    default: hi = word_at(b, 1); break;
    }
    *out = static_cast<int64_t>((static_cast<uint64_t>(hi) << 32) | lo);
    return 0;
}

// realsAllowed chooses how a real is read, not whether it is. With it set, the number is
// converted; without it, the stored bits are returned unchanged, so a double of 1.0 gives
// 0x3FF0000000000000 and a float of 1.0 gives 0x3F800000. Fractional values give their raw
// integer.
int32_t ST_UInt64ValueFromVar(uint64_t *out, const ST_Var *var, int32_t realsAllowed)
{
    if (out)
        *out = 0;
    ST_ValueInfo info;
    if (!out || !var || ST_VarValueInfoFromVar(&info, var, 0, 0) != 0)
        return 1;
    if (!integral_class(info.valueClass) && info.valueClass != ST_VVC_FRACTIONAL && info.valueClass != ST_VVC_REAL)
        return read_failed("ST_UInt64ValueFromVar", "integral", &info, false);
    if (info.valueClass == ST_VVC_REAL && realsAllowed) {
        double d;
        if (ST_Real64ValueFromVar(&d, var) != 0)
            return 1;
        const double two63 = 9223372036854775808.0;
        // The conversion goes through int64_t, which ends just below 2^63. Larger values are
        // lowered by 2^63, converted and raised again: 2^63 + 2048 converts 2048 and adds the top
        // bit back.
        if (d >= two63)
            *out = static_cast<uint64_t>(static_cast<int64_t>(d - two63)) + 0x8000000000000000ull;
        else
            *out = static_cast<uint64_t>(static_cast<int64_t>(d));
        return 0;
    }
    const uint8_t *b = var->value;
    uint32_t code = info.sizeCode, lo = 0, hi = 0;
    // Raw real bits are fetched first because low_word doesn't know codes 19 and 20. Reals of 12
    // or 16 bytes match no branch that reads them and are reported as an unexpected size.
    if (code == 19 || code == 20) {
        lo = word_at(b, 0);
        hi = code == 20 ? word_at(b, 1) : 0;
    } else if (!low_word(code, b, info.byteSize, &lo)) {
        return read_failed("ST_UInt64ValueFromVar", "integral", &info, true);
    } else if (code == 6 || code == 7) {
        lo = low24(code, b);
    } else if (code >= 10 && code <= 13) {
        hi = high_of_5_or_6(code, b);
    } else if (code >= 14) {
        hi = word_at(b, 1);
    }
    *out = (static_cast<uint64_t>(hi) << 32) | lo;
    return 0;
}

// For callers that work on the stored bits, such as the bit field functions and ST_AddressFromVar.
// A float or double doesn't fail here; its bit pattern is returned.
int32_t ST_UInt64ValueFromVarNoReals(uint64_t *out, const ST_Var *var)
{
    return ST_UInt64ValueFromVar(out, var, 0);
}

int32_t ST_UInt64ValueFromVarWithReals(uint64_t *out, const ST_Var *var)
{
    return ST_UInt64ValueFromVar(out, var, 1);
}

// Accepts 4-byte and 8-byte reals only and doesn't convert integers. The integer readers use it
// for their own real values.
int32_t ST_Real64ValueFromVar(double *out, const ST_Var *var)
{
    if (out)
        *out = 0.0;
    ST_ValueInfo info;
    if (!out || !var || ST_VarValueInfoFromVar(&info, var, 0, 0) != 0)
        return 1;
    if (info.valueClass != ST_VVC_REAL) {
        ST_Error("[ST_Real64ValueFromVar]: can't convert to real from %s", ST_ValueClassName(info.valueClass));
        return 1;
    }
    if (info.sizeCode != 19 && info.sizeCode != 20) {
        ST_Error("[ST_Real64ValueFromVar]: unexpected real type size");
        return 1;
    }
    *out = real_from(info.sizeCode, var->value);
    return 0;
}

int32_t ST_Real128ValueFromVar(double *out, const ST_Var *var)
{
    if (out)
        *out = 0.0;
    ST_ValueInfo info;
    if (!out || !var || ST_VarValueInfoFromVar(&info, var, 0, 0) != 0)
        return 1;
    if (info.valueClass != ST_VVC_REAL) {
        ST_Error("[ST_Real128ValueFromVar]: can't convert to real from %s", ST_ValueClassName(info.valueClass));
        return 1;
    }
    // The 12-byte and 16-byte codes pass only with the switch on. They are then read as code 20,
    // so the first 8 value bytes are taken as a host double.
    bool wide = (info.sizeCode == 21 || info.sizeCode == 22) && GSWITCH(FixFloatingValue);
    if (info.sizeCode != 19 && info.sizeCode != 20 && !wide) {
        ST_Error("[ST_Real128ValueFromVar]: unexpected real type size");
        return 1;
    }
    *out = real_from(info.sizeCode == 19 ? 19 : 20, var->value);
    return 0;
}

int32_t ST_AddressFromVar(gadr *out, const ST_Var *var)
{
    if (!out)
        return 1;
    // The address is marked invalid first, so a failure can't be mistaken for address 0.
    gadr_set_invalid(*out);
    uint64_t v;
    if (!var || ST_UInt64ValueFromVarNoReals(&v, var) != 0)
        return 1;
    const ST_ArchitectureInfo *arch = ST_ArchitectureInfoFromVar(var);
    int32_t ptr = points_to_code(var) ? arch->sizesB[ROW_CODE_PTR] : arch->sizesB[ROW_DATA_PTR];
    // In 64-bit mode a narrow pointer with its top bit set is sign-extended: 0x80001000 becomes
    // 0xFFFFFFFF80001000. The test on the high word leaves a value that already has upper bits
    // alone.
    if (arch->narrowCodePointers && gadr_is_mode_64bit() && ptr < 5 && (v & 0x80000000u) && (v >> 32) == 0)
        v |= 0xFFFFFFFF00000000ull;
    gadr_from_u64(*out, v);
    return 0;
}

// ---- bytes and bit fields ----

int32_t ST_UInt64FromBytes(uint64_t *out, const uint8_t *bytes, int32_t n)
{
    if (!out)
        return 1;
    *out = 0;
    if (n < 1 || !bytes)
        return 1;
    // Only the first 8 bytes, which are the lowest ones, are kept, and the call still succeeds
    // after the warning.
    if (n > 8) {
        ST_Warning("Value truncated when casting %d-byte integer to 8-byte integer.", n);
        n = 8;
    }
    uint64_t v = 0;
    // Runs from the last byte to the first, so bytes[0] ends up lowest: 0x34, 0x12 gives 0x1234 on
    // any host.
    for (int32_t i = n - 1; i >= 0; --i)
        v = (v << 8) | bytes[i];
    *out = v;
    return 0;
}

namespace {

// Turns a bit offset into a right shift. Big-endian offsets count from the top of the byteSize
// container: offset 4 with 8 bits in 4 bytes gives 32 - 4 - 8 = 20, where little-endian gives 4.
// The result is negative if the field doesn't fit, so callers must check it.
int32_t field_shift(int32_t bitOffset, int32_t bitCount, int32_t byteSize, int32_t bigEndian)
{
    return bigEndian ? byteSize * 8 - bitOffset - bitCount : bitOffset;
}

uint64_t low_mask(int32_t bitCount)
{
    // A shift by 64 is undefined in C++, so full-width fields are handled apart; a count of zero
    // or less gives an empty mask.
    return bitCount >= 64 ? ~0ull : bitCount <= 0 ? 0 : ((1ull << bitCount) - 1);
}

}  // namespace

// With value 0xABCD in 2 bytes, offset 0 and 8 bits, little-endian gives 0xCD and big-endian,
// shifting by 8, gives 0xAB. The field comes back without sign extension, and a shift outside 0 to
// 63 gives 0.
uint64_t ST_ExtractBits(uint64_t value, int32_t bitOffset, int32_t bitCount, int32_t byteSize, int32_t bigEndian)
{
    int32_t shift = field_shift(bitOffset, bitCount, byteSize, bigEndian);
    if (shift < 0 || shift >= 64)
        return 0;
    return (value >> shift) & low_mask(bitCount);
}

// The counterpart of ST_ExtractBits with the same offsets. Putting 0x12 into 0xABCD at offset 0
// with 8 bits gives 0xAB12 for little-endian and 0x12CD for big-endian in 2 bytes. A field that
// can't be placed leaves the value as it was.
uint64_t ST_InsertBits(uint64_t value, uint64_t field, int32_t bitOffset, int32_t bitCount, int32_t byteSize,
                       int32_t bigEndian)
{
    int32_t shift = field_shift(bitOffset, bitCount, byteSize, bigEndian);
    if (shift < 0 || shift >= 64)
        return value;
    uint64_t mask = low_mask(bitCount) << shift;
    // The mask is applied to the new field too, so bits beyond bitCount can't spill into its
    // neighbours.
    return (value & ~mask) | ((field << shift) & mask);
}

namespace {

// The sizes above 8 bytes that the bit field functions handle bit by bit; all fit the 32-byte copy
// used for writing.
bool wide_value(int64_t n)
{
    return n == 12 || n == 16 || n == 32;
}

}  // namespace

int32_t ST_BitFieldValueFromVar(uint64_t *out, const ST_Var *var, int32_t bitOffset, int32_t bitCount,
                                int32_t byteSize, int32_t bigEndian)
{
    if (!out)
        return 1;
    *out = 0;
    ST_ValueInfo info;
    if (!var || ST_VarValueInfoFromVar(&info, var, 0, 0) != 0)
        return 1;
    // Relies on the ST_VVC_ numbering: address, boolean, character, integer and fractional must
    // stay next to each other, with nothing else between them.
    if (info.valueClass < ST_VVC_ADDRESS || info.valueClass > ST_VVC_FRACTIONAL)
        return 1;
    if (info.byteSize >= 0 && info.byteSize <= 8) {
        uint64_t v;
        if (ST_UInt64ValueFromVarNoReals(&v, var) != 0)
            return 1;
        *out = ST_ExtractBits(v, bitOffset, bitCount, byteSize, bigEndian);
        return 0;
    }
    if (!wide_value(info.byteSize))
        return 1;
    int32_t shift = field_shift(bitOffset, bitCount, byteSize, bigEndian);
    uint64_t field = 0;
    // Too wide for one 64-bit shift, so the field is gathered bit by bit, lowest first, and at
    // most 64 bits are returned. Bit 70 of the value, for example, is bit 6 of byte 8.
    for (int32_t i = 0; i < bitCount && i < 64; ++i) {
        int64_t bit = static_cast<int64_t>(shift) + i;
        // A field that starts below the value or runs past its end stops here; the bits gathered
        // so far are returned as a success.
        if (bit < 0 || bit >= info.byteSize * 8)
            break;
        if (var->value[bit / 8] & (1u << (bit % 8)))
            field |= 1ull << i;
    }
    *out = field;
    return 0;
}

int32_t ST_SetBitFieldValueOfVar(uint64_t field, ST_Var *var, int32_t bitOffset, int32_t bitCount, int32_t byteSize,
                                 int32_t bigEndian)
{
    ST_ValueInfo info;
    if (!var || ST_VarValueInfoFromVar(&info, var, 0, 0) != 0)
        return 1;
    if (info.valueClass < ST_VVC_ADDRESS || info.valueClass > ST_VVC_FRACTIONAL)
        return 1;
    if (info.byteSize >= 0 && info.byteSize <= 8) {
        uint64_t v;
        if (ST_UInt64ValueFromVarNoReals(&v, var) != 0)
            return 1;
        // Read, patch and write back: the bits outside the field come from v, and the writer
        // stores only as many bytes as the variable's type has.
        return ST_SetVarFromUInt64Value(var, ST_InsertBits(v, field, bitOffset, bitCount, byteSize, bigEndian));
    }
    if (!wide_value(info.byteSize))
        return 1;
    uint8_t copy[32];
    // The bits are changed in a local copy and stored at once. The whole 32 bytes are copied both
    // ways, so bytes past the variable's own size keep their contents.
    memcpy(copy, var->value, sizeof copy);
    int32_t shift = field_shift(bitOffset, bitCount, byteSize, bigEndian);
    for (int32_t i = 0; i < bitCount && i < 64; ++i) {
        int64_t bit = static_cast<int64_t>(shift) + i;
        if (bit < 0 || bit >= info.byteSize * 8)
            break;
        uint8_t m = static_cast<uint8_t>(1u << (bit % 8));
        copy[bit / 8] = (field >> i) & 1 ? copy[bit / 8] | m : copy[bit / 8] & ~m;
    }
    memcpy(var->value, copy, sizeof copy);
    return 0;
}

// ---- writers ----

int32_t ST_SetVarFromIntValue(ST_Var *var, const uint8_t value[32])
{
    if (!var || !value)
        return 1;
    // Cleared before the type is checked, so a failure below leaves the value zeroed and not as it
    // was. On success the bytes past the type's size are zero: -1 in a signed short is stored as
    // FF FF followed by zeros, and the readers restore the sign from the size code.
    memset(var->value, 0, sizeof var->value);
    ST_ValueInfo info;
    if (ST_VarValueInfoFromVar(&info, var, 0, 0) != 0)
        return 1;
    if (info.valueClass < ST_VVC_ADDRESS || info.valueClass > ST_VVC_FRACTIONAL) {
        ST_Error("[ST_SetVarFromIntValue]: can't convert from integral to %s", ST_ValueClassName(info.valueClass));
        return 1;
    }
    int32_t n;
    switch (info.sizeCode) {
    case 2: case 3: n = 1; break;
    case 4: case 5: n = 2; break;
    case 6: case 7: {
        // Stored as a whole word with its fourth byte zero, since there is no 3-byte integer to
        // copy. The bytes are put together lowest first.
        uint32_t w = (value[0] | (value[1] << 8) | (value[2] << 16)) & 0xFFFFFFu;
        memcpy(var->value, &w, sizeof w);
        return 0;
    }
    case 8: case 9: n = 4; break;
    case 10: case 11: n = 5; break;
    case 12: case 13: n = 6; break;
    case 14: case 15: n = 8; break;
    case 16: n = 12; break;
    case 17: n = 16; break;
    case 18: n = 32; break;
    default:
        ST_Error("[ST_SetVarFromIntValue]: unexpected integral type size");
        return 1;
    }
    memcpy(var->value, value, static_cast<size_t>(n));
    return 0;
}

namespace {

// Spreads a 64-bit value over the 32 bytes that ST_SetVarFromIntValue takes. The fill above byte 7
// carries the sign, so -1 written to a 16-byte variable becomes sixteen FF bytes; smaller
// variables just use fewer bytes.
int32_t set_widened(ST_Var *var, uint64_t v, bool negative)
{
    uint8_t bytes[32];
    memset(bytes, negative ? 0xFF : 0, sizeof bytes);
    for (int32_t i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(v >> (8 * i));
    return ST_SetVarFromIntValue(var, bytes);
}

}  // namespace

int32_t ST_SetVarFromInt32Value(ST_Var *var, int32_t value)
{
    // Going through int64_t extends the sign into bytes 4 to 7; the negative flag covers the bytes
    // from 8 up.
    return set_widened(var, static_cast<uint64_t>(static_cast<int64_t>(value)), value < 0);
}

int32_t ST_SetVarFromUInt32Value(ST_Var *var, uint32_t value)
{
    return set_widened(var, value, false);
}

int32_t ST_SetVarFromInt64Value(ST_Var *var, int64_t value)
{
    return set_widened(var, static_cast<uint64_t>(value), value < 0);
}

int32_t ST_SetVarFromUInt64Value(ST_Var *var, uint64_t value)
{
    // Never fills with FF: with the top bit set, the value stays a large positive number in a
    // 16-byte variable.
    return set_widened(var, value, false);
}

// ---- basic types ----

int32_t ST_BasicTypeFromVarAndTq(const ST_Var *var, int32_t iTq)
{
    if (!var)
        return 0;
    ST_Var expanded;
    const ST_Var *v = var;
    // The expansion goes into a local copy, so the caller's descriptor keeps its typedef. If
    // expansion fails, the original is used and BT_TYPEDEF may be returned.
    if (ST_BtFromVar(var) == BT_TYPEDEF && ST_ExpandTypedefOfVar(var, &expanded, 1) == 0)
        v = &expanded;
    // Position 0 asks about the variable as a whole, so a pointer, array or function counts as an
    // address whatever it is built on. Any other position gives the base type without looking at
    // the qualifier there.
    if (iTq == 0) {
        if (!ST_IsPlainTypeFromVar(v))
            return BT_ADR;
        if (v->asym.st == ST_DOUBLE_CONSTANT)
            return BT_DOUBLE;
    }
    int32_t bt = ST_BtFromVar(v);
    if (bt == BT_SUBRANGE) {
        // ST_RangeBaseBasicTypeFromVar may store the base it works out, so it gets a copy and the
        // caller's const descriptor stays unchanged.
        ST_Var copy = *v;
        bt = ST_RangeBaseBasicTypeFromVar(&copy);
    }
    int32_t lc = ST_LanguageFromVar(v);
    // In C and C++, where double and long double have the same size on the target, the widest
    // complex type is the same as the double one and is reported as such.
    if (bt == BT_COMPLEX32 && (lc == LC_C || lc == LC_CPP)) {
        const ST_ArchitectureInfo *arch = ST_ArchitectureInfoFromVar(v);
        if (arch->sizesA[ROW_DOUBLE] == arch->sizesA[ROW_LDOUBLE])
            bt = BT_COMPLEX16;
    }
    return bt;
}

int32_t ST_IsBasicType1Var(const ST_Var *var, int32_t iTq)
{
    return var && ST_BasicTypeFromVarAndTq(var, iTq) == BT_ADR ? 1 : 0;
}

int32_t ST_IsIntegralBasicTypeOfVar(const ST_Var *var, int32_t iTq)
{
    if (!var)
        return 0;
    int32_t bt = ST_BasicTypeFromVarAndTq(var, iTq);
    // Narrower than ST_IsIntegralBasicType: char, short and 8-byte types aren't listed by name.
    // The range test depends on BT_INT to BT_ULONG being consecutive codes.
    return bt == BT_ADR || (bt >= BT_INT && bt <= BT_ULONG) || bt == BT_CODE || bt == BT_INT32_HEX ||
                   bt == BT_INT_HEX
               ? 1
               : 0;
}

int32_t ST_IsNaNValueOfVar(const ST_Var *var, int32_t iTq)
{
    if (!var)
        return 0;
    int32_t bt = ST_BasicTypeFromVarAndTq(var, iTq);
    auto f_at = [&](int32_t off) {
        float f;
        memcpy(&f, var->value + off, sizeof f);
        return ut_isnanf(f);
    };
    auto d_at = [&](int32_t off) {
        double d;
        memcpy(&d, var->value + off, sizeof d);
        return ut_isnan(d) != 0;
    };
    switch (bt) {
    case BT_FLOAT: return f_at(0) ? 1 : 0;
    // A complex value counts as NaN if either part is; the second part starts right after the
    // first, at byte 4 here and at byte 8 for doubles.
    case BT_COMPLEX: return f_at(0) || f_at(4) ? 1 : 0;
    case BT_DOUBLE: return d_at(0) ? 1 : 0;
    case BT_COMPLEX16: return d_at(0) || d_at(8) ? 1 : 0;
    case BT_LDOUBLE: {
        // A 12-byte long double isn't examined and gives 0. Other sizes are tested through their
        // first 8 bytes, read as a double.
        if (ST_ByteSizeFromVarAndTq(var, iTq, 0) == 12)
            return 0;
        double d;
        memcpy(&d, var->value, sizeof d);
        return ut_isnanl(static_cast<long double>(d)) ? 1 : 0;
    }
    default: return 0;
    }
}

int32_t ST_VectorElementBasicTypeFromVar(const ST_Var *var)
{
    return var ? var->rangeInfo.vector.elementBt : 0;
}

int32_t ST_IsScalarBasicType(int32_t bt)
{
    // Raw basic type codes, so a change of numbering has to be carried into this table and the two
    // below by hand. The int8_t entries can't hold a code above 127.
    static const int8_t k[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 14, 16, 17, 21, 22, 25, 26, 27, 28, 30,
                               31, 33, 34, 35, 36, 37, 41, 42, 43, 44, 47, 48, 49, 50, 57, 58, 67, 68, 69, 70, 71};
    for (int8_t b : k)
        if (b == bt)
            return 1;
    return 0;
}

int32_t ST_IsIntegralBasicType(int32_t bt)
{
    // Not a subset of the scalar table: 39, 51 and 52 appear here only, while codes such as 1, 10
    // and 11 are scalar but not integral.
    static const int8_t k[] = {2,  3,  4,  5,  6,  7,  8,  9,  14, 16, 17, 21, 22, 25, 26, 27, 28, 31, 33, 34, 36,
                               37, 39, 42, 43, 44, 47, 48, 49, 50, 51, 52, 57, 58, 67, 68, 69, 70, 71};
    for (int8_t b : k)
        if (b == bt)
            return 1;
    return 0;
}

int32_t ST_IsUnsignedLikeBasicType(int32_t bt)
{
    // Each of these codes is in the integral table as well, so a match here implies a match there.
    static const int8_t k[] = {3,  5,  7,  9,  17, 21, 25, 26, 27, 33, 34, 36, 37,
                               39, 47, 48, 49, 50, 51, 52, 57, 58, 67};
    for (int8_t b : k)
        if (b == bt)
            return 1;
    return 0;
}

int32_t ST_IsCharacterBasicType(ST_SymTab *symTab, int32_t bt, int32_t strict)
{
    switch (bt) {
    case BT_CHAR: case BT_SCHAR:
        return 1;
    case BT_UCHAR: case BT_CHAR16: case BT_CHAR32: case BT_CHAR8:
        return strict ? 0 : 1;
    case BT_WCHAR:
        // wchar_t passes the strict test only where the symbol table says it is signed. This is
        // the one case that uses symTab.
        return strict && !ST_GetWchartSigned(symTab) ? 0 : 1;
    default:
        return 0;
    }
}

// Sizes are rounded up to the next enum width: 3 bytes give the 4-byte type, and anything above 4
// gives the 8-byte one.
int32_t ST_EnumBasicTypeFromSize(int64_t byteSize, int32_t isSigned)
{
    if (byteSize <= 1)
        return isSigned ? BT_SENUM1 : BT_ENUM1;
    if (byteSize == 2)
        return isSigned ? BT_SENUM2 : BT_ENUM2;
    if (byteSize <= 4)
        return isSigned ? BT_SENUM : BT_ENUM;
    return isSigned ? BT_SENUM8 : BT_ENUM8;
}

int32_t ST_IntegerBasicTypeFromSize(ST_SymTab *symTab, int64_t byteSize, int32_t isSigned, int32_t isEnum,
                                    int32_t inHex)
{
    const ST_ArchitectureInfo *a = symTab ? ST_ArchitectureInfoFromSymTab(symTab) : nullptr;
    if (!a)
        return 0;
    // Tested before isEnum and inHex, so above 8 bytes both are ignored, and so is the sign: 12
    // bytes give BT_INT128_HEX.
    if (byteSize > 8)
        return byteSize <= 16 ? BT_INT128_HEX : BT_INT256_HEX;
    if (isEnum)
        return ST_EnumBasicTypeFromSize(byteSize, isSigned);
    if (inHex)
        return byteSize < 2 ? BT_INT8_HEX : byteSize == 2 ? BT_INT16_HEX : byteSize <= 4 ? BT_INT32_HEX : BT_INT64_HEX;
    const uint8_t *row = a->sizesA;
    // The order settles ties. Int comes first, so on a target with 4-byte int and long a size of 4
    // gives BT_INT; long comes before long long, so where both have 8 bytes a size of 8 gives
    // BT_LONG.
    if (byteSize == row[ROW_INT])
        return isSigned ? BT_INT : BT_UINT;
    if (byteSize <= row[ROW_CHAR])
        return isSigned && a->charUnsigned ? BT_SCHAR : BT_CHAR;
    if (byteSize == row[ROW_SHORT])
        return isSigned ? BT_SHORT : BT_USHORT;
    if (byteSize == row[ROW_LONG])
        return isSigned ? BT_LONG : BT_ULONG;
    if (byteSize == row[ROW_LONGLONG])
        return isSigned ? BT_LONGLONG : BT_ULONGLONG;
    // Reached when no row entry has this size, for example 3 bytes on a target with 1, 2, 4 and
    // 8-byte integers.
    return BT_INT64_HEX;
}

int32_t ST_RangeBaseBasicTypeFromVar(ST_Var *var)
{
    if (!var)
        return 0;
    int32_t base = static_cast<int32_t>(var->rangeInfo.range.baseBt);
    if (ST_LanguageFromVar(var) == LC_ADA && base == 0) {
        int64_t low = var->rangeInfo.range.low, high = var->rangeInfo.range.high;
        // With no recorded base, the first type that holds the whole range is chosen, unsigned
        // before signed at each width. 0 to 200 gives BT_UINT1, -5 to 100 gives BT_INTEGER1, and
        // -1 to 200 fails both and the unsigned short test and gives BT_SHORT.
        if (low >= 0 && high < 256)
            base = BT_UINT1;
        else if (low > -129 && high < 128)
            base = BT_INTEGER1;
        else if (low >= 0 && high < 65536)
            base = BT_USHORT;
        else if (low > -32769 && high < 32768)
            base = BT_SHORT;
        else
            base = low >= 0 ? BT_UINT : BT_INT;
        // Remembers the result in the descriptor, so a later call finds a base other than 0 and
        // skips the search.
        var->rangeInfo.range.baseBt = static_cast<uint32_t>(base);
        return base;
    }
    int32_t lc = ST_LanguageFromVar(var);
    // Follows C's integer promotion: an unsigned bit field narrower than int fits in an int and
    // becomes one. With a 32-bit int, a 5-bit field gives BT_INT and a 32-bit field stays BT_UINT.
    if (STConfig_GetOption(OPT_PROMOTE_BITFIELD) && base == BT_UINT && (lc == LC_C || lc == LC_CPP) &&
        (var->asym.sc == SC_BITFIELD || var->asym.sc == SC_REGISTER_BITS) && var->bitSize != 0) {
        const ST_ArchitectureInfo *a = ST_ArchitectureInfoFromVar(var);
        if (var->bitSize < 8u * a->sizesA[ROW_INT])
            base = BT_INT;
    }
    return base;
}

int32_t ST_ChangeIntegralBasicTypeOfVar(ST_Var *var, int32_t bt)
{
    if (!var)
        return 1;
    int32_t old = ST_BtFromVar(var);
    if (old == bt)
        return 0;
    if (!ST_IsIntegralBasicType(old) || !ST_IsIntegralBasicType(bt))
        return 1;
    int64_t size = ST_ByteSizeFromVarAndTq(var, 0, 0);
    if (size <= 4) {
        uint32_t v;
        // The value has to be read before the type changes, because the readers choose width and
        // sign by the current type. It is then written back at the width of the new type.
        if (ST_UInt32ValueFromVar(&v, var) != 0)
            return 1;
        ST_SetBtOfVar(var, bt);
        return ST_SetVarFromUInt32Value(var, v);
    }
    if (size <= 8) {
        uint64_t v;
        if (ST_UInt64ValueFromVarNoReals(&v, var) != 0)
            return 1;
        ST_SetBtOfVar(var, bt);
        return ST_SetVarFromUInt64Value(var, v);
    }
    // Integers wider than 8 bytes are refused with type and value unchanged.
    return 1;
}

int32_t ST_ChangeRealBasicTypeOfVar(ST_Var *var, int32_t bt)
{
    if (!var)
        return 1;
    int32_t old = ST_BtFromVar(var);
    if (ST_IsIntegralBasicType(old) || ST_IsIntegralBasicType(bt))
        return 1;
    int64_t size = ST_ByteSizeFromVarAndTq(var, 0, 0);
    if (size > 8)
        return 1;
    double d;
    // Read while the old type still applies, as the reader takes its width from it. A failure here
    // leaves the variable unchanged.
    if (ST_Real64ValueFromVar(&d, var) != 0)
        return 1;
    ST_SetBtOfVar(var, bt);
    memset(var->value, 0, sizeof var->value);
    if (size <= 4) {
        float f = static_cast<float>(d);
        memcpy(var->value, &f, sizeof f);
    } else {
        memcpy(var->value, &d, sizeof d);
    }
    return 0;
}

// Reverses the caller's buffer, not the value in var, which only supplies the type and size. bytes
// must hold at least that many bytes. Only sizes 2, 4 and 8 are accepted: 01 02 03 04 becomes 04
// 03 02 01.
int32_t ST_SwapValueBytesOfVar(ST_Var *var, uint8_t *bytes)
{
    if (!var || !bytes)
        return 1;
    int32_t bt = ST_BasicTypeFromVarAndTq(var, 0);
    if (!ST_IsIntegralBasicType(bt) && bt != BT_ADR)
        return 1;
    int64_t n = ST_ByteSizeFromVarAndTq(var, 0, 0);
    if (n != 2 && n != 4 && n != 8)
        return 1;
    for (int64_t i = 0; i < n / 2; ++i) {
        uint8_t t = bytes[i];
        bytes[i] = bytes[n - 1 - i];
        bytes[n - 1 - i] = t;
    }
    return 0;
}

// Returns the number of words used, -1 for bad arguments or a character that isn't a hex digit,
// and -2 when the number doesn't fit. words[0] is the lowest word, and all maxWords entries are
// zeroed once the arguments pass.
int32_t ST_HexTextToWords(const char *text, uint32_t *words, int32_t maxWords)
{
    if (!text || !words || maxWords < 0)
        return -1;
    for (int32_t i = 0; i < maxWords; ++i)
        words[i] = 0;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text += 2;
    // Leading zeros are dropped before counting, so padding can't cause a -2. Text that is all
    // zeros, or empty, needs 0 words and returns 0.
    while (*text == '0')
        ++text;
    size_t len = strlen(text);
    int32_t needed = static_cast<int32_t>((len + 7) / 8);
    if (needed > maxWords)
        return -2;
    for (int32_t w = 0; w < needed; ++w) {
        // Cuts 8 digits at a time from the end of the text. 123456789 has 9 digits and needs 2
        // words: the first takes 23456789, and the second has end 1, start 0 and takes the
        // remaining 1.
        size_t end = len - 8 * static_cast<size_t>(w);
        size_t start = end >= 8 ? end - 8 : 0;
        uint32_t v = 0;
        for (size_t i = start; i < end; ++i) {
            // The ctype functions need a value in the unsigned char range, and plain char may be
            // negative.
            int c = static_cast<unsigned char>(text[i]);
            if (!isxdigit(c))
                return -1;
            v = (v << 4) | static_cast<uint32_t>(isdigit(c) ? c - '0' : (tolower(c) - 'a' + 10));
        }
        words[w] = v;
    }
    return needed;
}

// ---- architecture equivalents ----

namespace {

// The size of bt in a record, and whether it is a real and signed; 0 for
// types the rows do not size.
int64_t sized_by_row(ST_SymTab *symTab, const ST_ArchitectureInfo *a, int32_t bt, int32_t formatted, bool *real,
                     bool *isSigned)
{
    const uint8_t *row = formatted ? a->sizesA : a->sizesB;
    *real = false;
    *isSigned = true;
    switch (bt) {
    case BT_CHAR: case BT_SCHAR: return row[ROW_CHAR];
    case BT_UCHAR: case BT_CHAR8: *isSigned = false; return row[ROW_CHAR];
    case BT_SHORT: return row[ROW_SHORT];
    case BT_USHORT: case BT_CHAR16: *isSigned = false; return row[ROW_SHORT];
    case BT_INT: return row[ROW_INT];
    case BT_UINT: case BT_INT_HEX: case BT_CHAR32: *isSigned = false; return row[ROW_INT];
    case BT_LONG: return row[ROW_LONG];
    case BT_ULONG: *isSigned = false; return row[ROW_LONG];
    case BT_LONGLONG: return row[ROW_LONGLONG];
    case BT_ULONGLONG: *isSigned = false; return row[ROW_LONGLONG];
    // The size of wchar_t comes from the symbol table and not from the row, so it is the same for
    // both architectures.
    case BT_WCHAR: *isSigned = ST_GetWchartSigned(symTab) != 0; return ST_GetWchartSize(symTab, 1);
    case BT_FLOAT: *real = true; return row[ROW_FLOAT];
    case BT_DOUBLE: *real = true; return row[ROW_DOUBLE];
    case BT_LDOUBLE: *real = true; return row[ROW_LDOUBLE];
    default: return 0;
    }
}

}  // namespace

int32_t ST_ArchitectureEquivalentBasicTypeFromArchitectureAndBasicType(ST_SymTab *symTab,
                                                                       const ST_ArchitectureInfo *toArch,
                                                                       const ST_ArchitectureInfo *fromArch, int32_t bt,
                                                                       int32_t formatted)
{
    // The same record on both sides means no translation, so the type comes back exactly as given.
    // Without this test BT_CHAR would turn into BT_SCHAR below.
    if (!toArch || !fromArch || toArch == fromArch)
        return bt;
    bool real, isSigned;
    int64_t size = sized_by_row(symTab, fromArch, bt, formatted, &real, &isSigned);
    // Types that the rows don't size, such as structs, addresses and fixed-width hex types, are
    // returned unchanged.
    if (size == 0)
        return bt;
    const uint8_t *row = formatted ? toArch->sizesA : toArch->sizesB;
    struct Choice {
        int32_t row, signedBt, unsignedBt;
    };
    // Listed from narrow to wide, because the search takes the first entry that is large enough
    // and falls back on the last one.
    static const Choice kInts[] = {{ROW_CHAR, BT_SCHAR, BT_UCHAR},
                                   {ROW_SHORT, BT_SHORT, BT_USHORT},
                                   {ROW_INT, BT_INT, BT_UINT},
                                   {ROW_LONG, BT_LONG, BT_ULONG},
                                   {ROW_LONGLONG, BT_LONGLONG, BT_ULONGLONG}};
    static const Choice kReals[] = {{ROW_FLOAT, BT_FLOAT, BT_FLOAT},
                                    {ROW_DOUBLE, BT_DOUBLE, BT_DOUBLE},
                                    {ROW_LDOUBLE, BT_LDOUBLE, BT_LDOUBLE}};
    const Choice *list = real ? kReals : kInts;
    const size_t n = real ? sizeof kReals / sizeof kReals[0] : sizeof kInts / sizeof kInts[0];
    // Finds the first type on the other side that can hold the value. An 8-byte long going to a
    // target with 4-byte long and 8-byte long long passes over long and becomes BT_LONGLONG.
    for (size_t k = 0; k < n; ++k)
        if (row[list[k].row] >= size)
            return isSigned ? list[k].signedBt : list[k].unsignedBt;
    ST_Warning("[ST_ArchitectureEquivalentBasicTypeFromArchitectureAndBasicType]: value may be truncated");
    return isSigned ? list[n - 1].signedBt : list[n - 1].unsignedBt;
}

int32_t ST_TargetEquivalentBasicTypeFromVar(const ST_Var *var, int32_t iTq, int32_t formatted)
{
    if (!var)
        return 0;
    // Translates from the default 64-bit record to the variable's own;
    // ST_HostEquivalentBasicTypeFromVar passes the same two records the other way round.
    return ST_ArchitectureEquivalentBasicTypeFromArchitectureAndBasicType(
        var->symTab, ST_ArchitectureInfoFromVar(var), ST_Default64BitArchitectureInfo(),
        ST_BasicTypeFromVarAndTq(var, iTq), formatted);
}

int32_t ST_HostEquivalentBasicTypeFromVar(const ST_Var *var, int32_t iTq, int32_t formatted)
{
    if (!var)
        return 0;
    return ST_ArchitectureEquivalentBasicTypeFromArchitectureAndBasicType(
        var->symTab, ST_Default64BitArchitectureInfo(), ST_ArchitectureInfoFromVar(var),
        ST_BasicTypeFromVarAndTq(var, iTq), formatted);
}

// ---- held addresses ----

namespace {

// sc is passed in because its source differs: saving takes it from the symbol, restoring from the
// copy held in the value bytes.
bool reg_plus_offset_held(const ST_Var *var, int32_t sc)
{
    return (var->flagsA & 0x10) && sc == SC_REG_PLUS_OFFSET_BITS_28;
}

uint32_t held_word(const ST_Var *var, int32_t offset)
{
    uint32_t w;
    memcpy(&w, var->value + offset, sizeof w);
    return w;
}

}  // namespace

// Packs the variable's location into its value bytes in one of two layouts. A register plus offset
// uses bytes 0 to 3 for the register, 4 to 11 for the offset and 12 to 15 for the storage class;
// any other location uses 0 to 7 for the address and 8 to 11 for a marker.
// ST_MoveHeldAddressToLocation must read the same layout.
int32_t ST_MoveLocationToHeldAddress(ST_Var *var, int32_t clearValueFlag)
{
    if (!var)
        return 1;
    if (reg_plus_offset_held(var, var->asym.sc)) {
        uint32_t reg = var->asym.value.lo;
        uint64_t offset = gadr_to_u64(var->asym.value2);
        // The storage class is kept with the data so that the way back can recognise this layout.
        uint32_t sc = SC_REG_PLUS_OFFSET_BITS_28;
        memcpy(var->value, &reg, 4);
        memcpy(var->value + 4, &offset, 8);
        memcpy(var->value + 12, &sc, 4);
    } else {
        // The second value word matters only for host strings; otherwise zero is written so that
        // no old bytes remain there.
        uint32_t marker = ST_VarIsHostString2(var) ? var->asym.value2.lo : 0;
        memcpy(var->value, &var->asym.value, 8);
        memcpy(var->value + 8, &marker, 4);
    }
    if (clearValueFlag)
        ST_SetHasValueOfVar(var, 0);
    return 0;
}

int32_t ST_MoveHeldAddressToLocation(ST_Var *var, int32_t clearValueFlag)
{
    if (!var)
        return 1;
    // Needs the 0x10 bit of flagsA to be as it was when the location was saved, or the bytes are
    // read in the wrong layout. asym.sc itself isn't restored.
    if (reg_plus_offset_held(var, static_cast<int32_t>(held_word(var, 12)))) {
        uint64_t offset;
        memcpy(&offset, var->value + 4, 8);
        var->asym.value.lo = held_word(var, 0);
        gadr_from_u64(var->asym.value2, offset);
    } else {
        memcpy(&var->asym.value, var->value, 8);
        var->asym.value2.lo = held_word(var, 8);
    }
    if (clearValueFlag)
        ST_SetHasValueOfVar(var, 0);
    return 0;
}

int32_t ST_HoldValueOfVar(ST_Var *var, int32_t setValueFlag)
{
    if (!var)
        return 0;
    int32_t outer = ST_RawTypeQualifierFromVar(var, 0);
    // For functions, arrays, packs and labels the value is the place where they live, so the
    // location is copied into the value bytes.
    bool holds = ST_IsFunctionTq(outer) || ST_IsArrayTq(outer) || ST_IsPackVar(var, 0) || var->asym.st == ST_LABEL;
    int32_t sc = var->asym.sc;
    // Something in a register has no address to hold, so these storage classes leave the variable
    // as it is. The result is 0 whether or not anything moved.
    if (holds && sc != SC_REGISTER && sc != SC_REGISTER_BITS && sc != SC_REG_PLUS_OFFSET) {
        ST_MoveLocationToHeldAddress(var, 0);
        if (setValueFlag)
            ST_SetHasValueOfVar(var, 1);
    }
    return 0;
}

int32_t ST_HoldBasicType1Value(ST_Var *var, int32_t setValueFlag)
{
    if (!var || ST_BtFromVar(var) != BT_ADR)
        return 0;
    // Goes the opposite way to ST_HoldValueOfVar: the address in the value bytes becomes the
    // symbol's location. Variables of any other basic type are ignored, and the result is 0 in
    // either case.
    ST_MoveHeldAddressToLocation(var, 0);
    if (setValueFlag)
        ST_SetHasValueOfVar(var, 1);
    return 0;
}

int32_t ST_HeldAddressEqualsLocation(const ST_Var *var)
{
    if (!var || !ST_HasValueFromVar(var) || ST_IsNullPointerConstantVar(var))
        return 0;
    // Such a pointer's location names a register, so comparing it with the address it holds would
    // mean nothing.
    if (ST_IsPointerFromVar(var) && var->asym.sc == SC_REGISTER && !(var->typeWord1 & ST_VAR_TYPE_FLAG))
        return 0;
    // Compares only the first 8 bytes, the address part that ST_MoveLocationToHeldAddress writes
    // for a location that isn't a register plus offset.
    return memcmp(var->value, &var->asym.value, 8) == 0 ? 1 : 0;
}
