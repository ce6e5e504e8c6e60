// The type part of variable descriptors: qualifier chain edits, type
// predicates, sizes and sizeof, enumerations, code classes, values and
// array dimensions with the element cursor.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "st_messages.h"
#include "st_testdir.h"
#include "st_typekit.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stsymtab.h"
#include "symtab/symbols/stelement.h"
#include "symtab/symbols/stvar.h"
#include "symtab/symbols/stvarfromsym.h"
#include "symtab/symbols/stvartype.h"
#include "symtab/symbols/stvarvalue.h"

using namespace st_typekit;

namespace {

// Gives each test that uses it a symbol table of its own, since some of them change the table's
// architecture record. The fixture owns the table, and descriptors made by var are tied to it, so
// they must not be used after TearDown.
struct StVarTypeFx : ::testing::Test {
    ST_SymTab *t = nullptr;
    void SetUp() override { t = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr); }
    void TearDown() override { ST_FreeSymTab(t); }

    // Qualifiers are appended in list order, so the list reads from the outside in: {TQ_POINTER,
    // TQ_CONST} is a pointer to a constant.
    ST_Var var(int32_t bt, std::initializer_list<int32_t> tqs = {})
    {
        ST_Var v;
        ST_InitVarFromBt(&v, t, bt, 0);
        for (int32_t tq : tqs)
            ST_AppendTypeQualifierToVar(&v, tq);
        return v;
    }
};

// Writes one digit per slot, outermost first, with 0 for an empty slot, so a whole chain can be
// compared at once. It relies on the qualifier codes being below 10.
std::string chain(const ST_Var &v)
{
    std::string s;
    for (int32_t i = 0; i < ST_VAR_NUM_TQ; ++i)
        s += static_cast<char>('0' + ST_TypeQualifierFromVar(&v, i));
    return s;
}

}  // namespace

TEST(StVarType, AppendPrependAndPopKeepTheChainAndItsFlags)
{
    StMessages m;
    ST_Var v;
    ST_InitVarFromNames(&v, nullptr, "x", "x");
    for (int32_t i = 0; i < 18; ++i)
        ASSERT_EQ(ST_AppendTypeQualifierToVar(&v, 1 + i % 7), 0);
    EXPECT_EQ(ST_TypeQualifierCountFromVar(&v), 18);
    EXPECT_EQ(ST_AppendTypeQualifierToVar(&v, 8), 0);  // position 18
    EXPECT_EQ(ST_TypeQualifierFromVar(&v, 18), 8);
    EXPECT_TRUE(v.typeWord1 & ST_VAR_CONTINUED);
    EXPECT_TRUE(v.typeWord2 & ST_VAR_CONTINUED2);
    std::string full = chain(v);
    m.clear();
    // Appending and prepending treat a full chain differently: the append is refused with 1 and
    // changes nothing, while the prepend below goes through and pushes out the innermost
    // qualifier, here the 8 in slot 18.
    EXPECT_EQ(ST_AppendTypeQualifierToVar(&v, 9), 1);
    EXPECT_EQ(m.last(), "<libst>: Type of x is too complex.");
    EXPECT_EQ(chain(v), full);

    // Prepending to a full chain drops the last qualifier.
    m.clear();
    ST_PrependTypeQualifierToVar(&v, 2);
    EXPECT_EQ(m.last(), "<libst>: Type of x is too complex!");
    EXPECT_EQ(chain(v), "2" + full.substr(0, 18));

    // Popping a chain of five leaves four and clears fContinued.
    ST_Var p;
    ST_InitVar(&p, nullptr);
    for (int32_t tq : {1, 8, 3, 9, 1})
        ST_AppendTypeQualifierToVar(&p, tq);
    ASSERT_TRUE(p.typeWord1 & ST_VAR_CONTINUED);
    // Popping removes the outermost qualifier and shifts the rest: 1 8 3 9 1 becomes 8 3 9 1. Four
    // qualifiers fit without a continuation flag, so fContinued has to be cleared along with the
    // move.
    ST_PopTypeQualifierOfVar(&p);
    EXPECT_EQ(ST_TypeQualifierCountFromVar(&p), 4);
    EXPECT_EQ(chain(p).substr(0, 5), "83910");
    EXPECT_FALSE(p.typeWord1 & ST_VAR_CONTINUED);

    // Popping a chain of twelve clears fContinued2 and keeps fContinued.
    ST_Var q;
    ST_InitVar(&q, nullptr);
    for (int32_t i = 0; i < 12; ++i)
        ST_AppendTypeQualifierToVar(&q, 1 + i % 9);
    ST_PopTypeQualifierOfVar(&q);
    EXPECT_EQ(ST_TypeQualifierCountFromVar(&q), 11);
    EXPECT_TRUE(q.typeWord1 & ST_VAR_CONTINUED);
    EXPECT_FALSE(q.typeWord2 & ST_VAR_CONTINUED2);

    m.clear();
    // Slot 19 lies just past the last real one and reads as the end of the chain without
    // complaint; 20 and -1 are out of range and are reported.
    EXPECT_EQ(ST_TypeQualifierFromVar(&q, 19), 0);
    EXPECT_EQ(m.size(), 0u);
    EXPECT_EQ(ST_TypeQualifierFromVar(&q, 20), 0);
    EXPECT_EQ(m.last(), "<libst>: [ST_TypeQualifierFromVar]: bad iTq(20).");
    EXPECT_EQ(ST_SetTypeQualifierOfVar(&q, 1, -1), 1);
    EXPECT_EQ(m.last(), "<libst>: [ST_SetTypeQualifierOfVar]: bad iTq(-1).");
}

TEST(StVarType, StructuralWalkSkipsCvQualifiers)
{
    ST_Var v;
    ST_InitVar(&v, nullptr);
    for (int32_t tq : {8, 1, 9, 3, 2})
        ST_AppendTypeQualifierToVar(&v, tq);
    int32_t pos;
    // The walk starts at -1 so that the first step looks at slot 0. Through 8 1 9 3 2 it stops at
    // slots 1, 3 and 4, then returns 0 and leaves the position at 19, the end. Codes 8 and 9 are
    // passed over.
    ST_InitTqPosition(&pos);
    EXPECT_EQ(pos, -1);
    EXPECT_EQ(ST_NextStructuralTqFromVar(&v, &pos), 1);
    EXPECT_EQ(pos, 1);
    EXPECT_EQ(ST_NextStructuralTqFromVar(&v, &pos), 3);
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(ST_NextStructuralTqFromVar(&v, &pos), 2);
    EXPECT_EQ(ST_NextStructuralTqFromVar(&v, &pos), 0);
    EXPECT_EQ(pos, 19);
    EXPECT_EQ(ST_NthStructuralTqFromVar(&v, 2, &pos), 2);
    EXPECT_EQ(pos, 4);
    EXPECT_EQ(ST_NthStructuralTqFromVar(&v, 3, &pos), 0);
    EXPECT_EQ(pos, 19);
    // The search goes outward from the given slot and stops at the next structural qualifier. Slot
    // 1 has the 8 before it; slot 3 has the 9, but the 8 lies beyond the 1.
    EXPECT_EQ(ST_IsTqQualifiedAt(&v, 1, 8), 1);
    EXPECT_EQ(ST_IsTqQualifiedAt(&v, 3, 9), 1);
    EXPECT_EQ(ST_IsTqQualifiedAt(&v, 3, 8), 0);  // a structural qualifier lies between
    EXPECT_EQ(ST_StructuralTqFromTypeWord(type_words(6, {8, 1, 9, 3})[0], 1), 3);
    // Everything up to and including the first structural qualifier is replaced, so the 8 goes
    // with the 1: 8 1 9 3 2 becomes 4 9 3 2.
    EXPECT_EQ(ST_ReplaceFirstStructuralTqOfVar(&v, 4), 1);
    EXPECT_EQ(chain(v).substr(0, 5), "49320");
    ST_ClearTypeQualifiersOfVar(&v);
    EXPECT_EQ(ST_TypeQualifierCountFromVar(&v), 0);
}

TEST_F(StVarTypeFx, ConstAndVolatileByPosition)
{
    // Position decides what a qualifier belongs to: one before the first structural qualifier
    // applies to the object itself, one after the last applies to the base type. A constant
    // pointer and a pointer to a constant therefore give opposite answers.
    ST_Var ptrToConst = var(BT_INT, {TQ_POINTER, TQ_CONST});
    ST_Var constPtr = var(BT_INT, {TQ_CONST, TQ_POINTER});
    EXPECT_EQ(ST_IsBaseConstFromVar(&ptrToConst), 1);
    EXPECT_EQ(ST_IsConstFromVar(&ptrToConst), 0);
    EXPECT_EQ(ST_IsConstPointerFromVar(&ptrToConst), 0);
    EXPECT_EQ(ST_IsBaseConstFromVar(&constPtr), 0);
    EXPECT_EQ(ST_IsConstFromVar(&constPtr), 1);
    EXPECT_EQ(ST_IsConstPointerFromVar(&constPtr), 1);
    ST_Var volatileInt = var(BT_INT, {TQ_VOLATILE});
    EXPECT_EQ(ST_IsVolatileFromVar(&volatileInt), 1);
    ST_Var ptrToVolatile = var(BT_INT, {TQ_POINTER, TQ_VOLATILE});
    EXPECT_EQ(ST_IsPointerToVolatileFromVar(&ptrToVolatile), 1);
    EXPECT_EQ(ST_IsPointerToVolatileFromVar(&constPtr), 0);
}

TEST_F(StVarTypeFx, PredicatesOverQualifierShapes)
{
    struct Row {
        int32_t bt;
        std::initializer_list<int32_t> tqs;
        int32_t pointer, array, function, functionPointer, codePointer, voidPointer, plain;
    };
    // The shape predicates go by the outermost structural qualifier. A pointer to a function is
    // thus a pointer and not a function, and the const in the last row is skipped, making it a
    // pointer, not an array. Basic type 29 makes a code pointer without a function qualifier.
    const Row rows[] = {
        {BT_INT, {}, 0, 0, 0, 0, 0, 0, 1},
        {BT_INT, {TQ_POINTER}, 1, 0, 0, 0, 0, 0, 0},
        {BT_INT, {TQ_ARRAY}, 0, 1, 0, 0, 0, 0, 0},
        {BT_INT, {TQ_FUNCTION}, 0, 0, 1, 0, 0, 0, 0},
        {BT_INT, {TQ_POINTER, TQ_FUNCTION}, 1, 0, 0, 1, 1, 0, 0},
        {29, {TQ_POINTER}, 1, 0, 0, 0, 1, 0, 0},
        {23, {TQ_POINTER}, 1, 0, 0, 0, 0, 1, 0},
        {BT_INT, {TQ_CONST, TQ_POINTER, TQ_ARRAY}, 1, 0, 0, 0, 0, 0, 0},
    };
    for (const Row &r : rows) {
        ST_Var v = var(r.bt, r.tqs);
        SCOPED_TRACE(chain(v));
        EXPECT_EQ(ST_IsPointerFromVar(&v), r.pointer);
        EXPECT_EQ(ST_IsArrayFromVar(&v), r.array);
        EXPECT_EQ(ST_IsFunctionFromVar(&v), r.function);
        EXPECT_EQ(ST_IsFunctionPointerFromVar(&v), r.functionPointer);
        EXPECT_EQ(ST_IsCodePointerFromVar(&v), r.codePointer);
        EXPECT_EQ(ST_IsVoidPointerFromVar(&v), r.voidPointer);
        EXPECT_EQ(ST_IsPlainTypeFromVar(&v), r.plain);
    }
    ST_Var ptrToArray = var(BT_INT, {TQ_POINTER, TQ_ARRAY});
    EXPECT_EQ(ST_IsPointerToArrayFromVar(&ptrToArray), 1);
    ST_Var charPtr = var(BT_UCHAR, {TQ_POINTER});
    EXPECT_EQ(ST_IsPointerToCharFromVar(&charPtr, 0), 1);
    EXPECT_EQ(ST_IsPointerToCharFromVar(&charPtr, 1), 0);
    EXPECT_EQ(ST_IsPlainTypeFromVar(nullptr), 0);
    EXPECT_EQ(ST_IsArrayFromVar(nullptr), 0);
}

TEST(StVarType, CodeClassTables)
{
    // Each list must be complete: codes 0 to 79 are all tried, and a code missing from the list
    // has to give 0. Adding a code to a class means adding it here.
    struct Row {
        int32_t (*fn)(int32_t);
        std::initializer_list<int32_t> yes;
    };
    const Row rows[] = {
        {ST_IsLogicalBt, {21, 25, 26, 27, 39}},
        {ST_IsEnumBt, {14, 33, 34, 36, 42, 43, 44, 67}},
        {ST_IsAggregateBt, {12, 13}},
        {ST_IsComplexBt, {20, 24, 38}},
        {ST_IsFloatBt, {10, 11, 30, 63}},
        {ST_IsUserTypeBt, {12, 13, 14, 15, 33, 34, 36, 42, 43, 44, 64, 65, 66}},
        {ST_IsArrayTq, {3, 7}},
        {ST_IsFunctionTq, {2, 5}},
        {ST_IsAnyReferenceTq, {4, 6}},
        {ST_IsStructuralTq, {1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Row &r : rows)
        for (int32_t code = 0; code < 80; ++code) {
            bool expected = false;
            for (int32_t y : r.yes)
                expected |= y == code;
            EXPECT_EQ(r.fn(code), expected ? 1 : 0) << code;
        }
    // Qualifier 7 serves two kinds of array, told apart by the second argument: 1 makes it an F
    // array, 0 a packed array, so exactly one of the two predicates holds.
    EXPECT_EQ(ST_IsFArrayTq(7, 1), 1);
    EXPECT_EQ(ST_IsFArrayTq(7, 0), 0);
    EXPECT_EQ(ST_IsPackedArrayTq(7, 0), 1);
    EXPECT_EQ(ST_IsPackedArrayTq(7, 1), 0);
}

TEST_F(StVarTypeFx, ByteSizesAndSizeof)
{
    ST_Var i = var(BT_INT);
    EXPECT_EQ(ST_ByteSizeFromVar(&i, 0), 4);
    ST_Var p = var(BT_INT, {TQ_POINTER});
    EXPECT_EQ(ST_ByteSizeFromVar(&p, 0), ST_ArchitectureInfoFromSymTab(t)->addSize);
    ST_Var m = var(BT_INT);
    // Bounds are inclusive, so [0, 2] is three elements and [0, 1] two: 3 * 2 * 4 bytes = 24.
    ST_AddArrayDimensionFromVar(&m, 0, 2);  // int[3]
    ST_AddArrayDimensionFromVar(&m, 0, 1);  // int[2][3]... inner added last
    EXPECT_EQ(ST_ByteSizeFromVar(&m, 0), 24);
    EXPECT_EQ(ST_CSizeOfFromVar(&m), 24);
    EXPECT_EQ(ST_ByteSizeFromVar(nullptr, 0), 0);

    // A 2-byte char: a 3-byte object warns once and gives 1.
    ST_ArchitectureInfo a = *ST_ArchitectureInfoFromSymTab(t);
    // The C size is the byte size divided by the size of a char. With chars of 2 bytes, 2 bytes
    // give 1, 4 give 2, and 3 give 1 with the remainder dropped, which is the case that is
    // reported.
    a.sizesA[2] = a.sizesB[2] = 2;
    a.addrUnitSize = 1;
    ST_SetArchitectureInfo(t, &a);
    ST_Var s = var(48);  // Int16-in-Hex: 2 bytes
    ST_AddArrayDimensionFromVar(&s, 0, 0);
    EXPECT_EQ(ST_CSizeOfFromVar(&s), 1);
    StMessages msgs;
    ST_Var three = var(BT_UCHAR);
    ST_AddArrayDimensionFromVar(&three, 0, 1);  // two 2-byte chars: 4 bytes
    EXPECT_EQ(ST_CSizeOfFromVar(&three), 2);
    EXPECT_EQ(msgs.size(), 0u);
    ST_Var odd = var(47);  // Int8-in-Hex: 1 byte
    ST_AddArrayDimensionFromVar(&odd, 0, 2);  // 3 bytes
    EXPECT_EQ(ST_CSizeOfFromVar(&odd), 1);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_NE(msgs.last().find("[ST_CSizeOfFromVar]: byteSize is not multiple of byteSizeForChar"),
              std::string::npos);
}

TEST_F(StVarTypeFx, PackedArraySizeCountsWords)
{
    ST_Var v = var(BT_INT);
    ST_VarDim packing{};
    packing.packing.elementBits = packing.packing.strideBits = 8;
    packing.packing.perWord = 4;
    ASSERT_EQ(ST_InsertPackedArrayDimensionFromVar(&v, 0, 9, &packing), 0);
    EXPECT_EQ(ST_SkipTopLevelArrayByteSizeFromVar(&v, 0), 12);  // ceil(10 / 4) words of 4 bytes
    // With perWord at 0 the size is taken from the bits instead: 10 elements of 3 bits need 30,
    // rounded up to a whole word.
    packing.packing.perWord = 0;
    packing.packing.elementBits = packing.packing.strideBits = 3;
    ST_Var bits = var(BT_INT);
    ST_InsertPackedArrayDimensionFromVar(&bits, 0, 9, &packing);
    EXPECT_EQ(ST_SkipTopLevelArrayByteSizeFromVar(&bits, 0), 4);  // 30 bits in one word
}

TEST_F(StVarTypeFx, ArchitectureRecordOfADescriptor)
{
    ST_Var v = var(BT_INT);
    EXPECT_EQ(ST_ArchitectureInfoFromVar(&v), ST_ArchitectureInfoFromSymTab(t));
    // Storage class 7 leads to the 64-bit default record even though the descriptor has a symbol
    // table, so the class takes precedence over the table.
    v.asym.sc = 7;
    EXPECT_EQ(ST_ArchitectureInfoFromVar(&v), ST_Default64BitArchitectureInfo());
    StMessages m;
    ST_Var loose;
    ST_InitVarFromBt(&loose, nullptr, BT_INT, 0);
    loose.asym.sc = SC_DATA;
    EXPECT_EQ(ST_ArchitectureInfoFromVar(&loose), ST_DefaultArchitectureInfo());
    EXPECT_EQ(m.last(), "<libst>: [ST_ArchitectureInfoFromVar]: symTab not set");
    m.clear();
    {
        StOption unnamed35(35, 1);
        loose.asym.sc = 0;
        ST_ArchitectureInfoFromVar(&loose);
        EXPECT_EQ(m.size(), 0u);
    }
    EXPECT_EQ(ST_AdrUIntBtFromSymTab(nullptr), 7);
}

TEST(StVarType, EnumerationsByValueAndName)
{
    STDbg *d = begin_file();
    STDbgBuild_EnumPush(d, 1, "E", "E");
    STDbgBuild_EnumValAdd(d, 1, "Red");
    STDbgBuild_EnumValAdd(d, -2, "red");
    STDbgBuild_EnumValAdd(d, 7, "GREEN");
    STDbgBuild_EnumPop(d);
    end_file(d);
    _ST_Sym *e = nullptr;
    for (int32_t k = 0; k < d->symsCount && !e; ++k)
        if (d->syms[k].st == 7 && d->syms[k].stm == 8)
            e = &d->syms[k];
    ASSERT_NE(e, nullptr);
    int32_t ordinal = 0;
    _ST_Sym *v = ST_EnumValSymFromEnumSymAndIntVal(e, 7, &ordinal);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(ST_UseNameFromSym(v), "GREEN");
    // The ordinal counts from 1, unlike ST_EnumValIndexFromEnumValSym further down, which gives 2
    // for the same enumerator. After the failed lookup it reads 3 as well, so only the returned
    // pointer tells whether something was found.
    EXPECT_EQ(ordinal, 3);
    EXPECT_EQ(ST_EnumValSymFromEnumSymAndIntVal(e, 99, &ordinal), nullptr);
    EXPECT_EQ(ordinal, 3);
    // Exact spelling wins; other case only when nothing matches exactly.
    EXPECT_EQ(ST_EnumValFromSym(ST_EnumValSymFromEnumSymAndName(e, "red")), -2);
    EXPECT_EQ(ST_EnumValFromSym(ST_EnumValSymFromEnumSymAndName(e, "Red")), 1);
    EXPECT_STREQ(ST_UseNameFromSym(ST_EnumValSymFromEnumSymAndName(e, "green")), "GREEN");
    int64_t value = 0;
    EXPECT_EQ(ST_IntValFromEnumSymAndName(e, "RED", &value), 0);
    EXPECT_EQ(value, 1);  // no exact match: the first other-case one
    EXPECT_EQ(ST_IntValFromEnumSymAndName(e, "blue", &value), 1);
    EXPECT_EQ(ST_IntValFromEnumSymAndName(nullptr, "x", &value), -1);
    EXPECT_EQ(ST_IsEnumSignedFromValue(e), 1);
    EXPECT_EQ(ST_EnumSymFromEnumValSym(v), e);
    EXPECT_EQ(ST_EnumValIndexFromEnumValSym(v), 2);
    StMessages m;
    EXPECT_EQ(ST_EnumValSymFromEnumSymAndName(v, "x"), nullptr);
    EXPECT_EQ(m.last(), "<libst>: [ST_EnumValSymFromEnumSymAndName]: bad sym");
    STDbg_Free(d);
}

TEST_F(StVarTypeFx, ValueClassesAndReaders)
{
    EXPECT_STREQ(ST_ValueClassName(5), "Integer");
    EXPECT_STREQ(ST_ValueClassName(12), "Special");
    EXPECT_STREQ(ST_ValueClassName(13), "<<unknown vvc>>");

    // A signed three-byte value with bit 23 set: a Range over Int of a
    // three-byte architecture int.
    ST_ArchitectureInfo a = *ST_ArchitectureInfoFromSymTab(t);
    a.sizesB[4] = a.sizesA[4] = 3;
    ST_SetArchitectureInfo(t, &a);
    ST_Var v = var(BT_INT);
    // Read as little-endian, the bytes are 0x800001. Each reader widens them differently: the
    // signed 64-bit one extends the sign, 0x800001 - 0x1000000 = -0x7FFFFF; the unsigned one
    // extends it to 32 bits only and fills the rest with zeros; the 32-bit one leaves the three
    // bytes as they are.
    uint8_t bytes[4] = {0x01, 0x00, 0x80, 0x00};
    memcpy(v.value, bytes, 4);
    ST_ValueInfo info;
    ASSERT_EQ(ST_VarValueInfoFromVar(&info, &v, 0, 0), 0);
    EXPECT_EQ(info.sizeCode, 6u);
    int64_t s64;
    ASSERT_EQ(ST_Int64ValueFromVar(&s64, &v), 0);
    EXPECT_EQ(s64, -0x7FFFFF);
    uint64_t u64;
    ASSERT_EQ(ST_UInt64ValueFromVarNoReals(&u64, &v), 0);
    EXPECT_EQ(u64, 0x00000000FF800001ull);
    int32_t s32;
    ASSERT_EQ(ST_Int32ValueFromVar(&s32, &v), 0);
    EXPECT_EQ(s32, 0x800001);

    ST_Var c = var(42);  // SEnum1
    c.value[0] = 0xFF;
    ASSERT_EQ(ST_UInt64ValueFromVarNoReals(&u64, &c), 0);
    EXPECT_EQ(u64, 0x00000000FFFFFFFFull);
    ASSERT_EQ(ST_Int64ValueFromVar(&s64, &c), 0);
    EXPECT_EQ(s64, -1);

    ST_Var r = var(11);  // Double
    double d = 1.5;
    memcpy(r.value, &d, sizeof d);
    uint64_t raw;
    memcpy(&raw, &d, sizeof raw);
    // The NoReals reader passes the bit pattern of a real through unchanged, while WithReals
    // converts the number, cutting 1.5 to 1. The signed 32-bit reader converts as well.
    ASSERT_EQ(ST_UInt64ValueFromVarNoReals(&u64, &r), 0);
    EXPECT_EQ(u64, raw);
    ASSERT_EQ(ST_UInt64ValueFromVarWithReals(&u64, &r), 0);
    EXPECT_EQ(u64, 1u);
    ASSERT_EQ(ST_Int32ValueFromVar(&s32, &r), 0);
    EXPECT_EQ(s32, 1);
    double back = 0;
    ASSERT_EQ(ST_Real64ValueFromVar(&back, &r), 0);
    EXPECT_EQ(back, 1.5);

    StMessages m;
    EXPECT_EQ(ST_Int64ValueFromVar(&s64, &r), 1);
    EXPECT_EQ(s64, 0);
    EXPECT_EQ(m.last(), "<libst>: [ST_Int64ValueFromVar]: can't convert to integral from Real");
    EXPECT_EQ(ST_Real64ValueFromVar(&back, &c), 1);
    EXPECT_EQ(m.last(), "<libst>: [ST_Real64ValueFromVar]: can't convert to real from Integer");
}

TEST_F(StVarTypeFx, LongDoubleReadsItsFirstEightBytesUnderTheSwitch)
{
    ST_Var v = var(30);  // LDouble: 16 bytes by default
    double d = -2.25;
    // Only eight bytes are stored, as a double, though the type is 16 bytes wide. The 128-bit
    // reader takes those eight; the 64-bit reader goes by the type's size and refuses.
    memcpy(v.value, &d, sizeof d);
    double out = 0;
    EXPECT_EQ(ST_Real128ValueFromVar(&out, &v), 0);
    EXPECT_EQ(out, -2.25);
    StMessages m;
    EXPECT_EQ(ST_Real64ValueFromVar(&out, &v), 1);
    EXPECT_EQ(m.last(), "<libst>: [ST_Real64ValueFromVar]: unexpected real type size");
}

TEST_F(StVarTypeFx, WritersAndBitFields)
{
    ST_Var v = var(BT_INT);
    ASSERT_EQ(ST_SetVarFromInt32Value(&v, -5), 0);
    int32_t s32;
    ST_Int32ValueFromVar(&s32, &v);
    EXPECT_EQ(s32, -5);
    EXPECT_EQ(v.value[4], 0);  // only the int's four bytes are stored
    // The stored -5 has all bits from 3 up set, so getting 5, binary 101, back shows that the
    // write also clears bits of the field instead of only setting them.
    ASSERT_EQ(ST_SetBitFieldValueOfVar(0x5, &v, 4, 3, 4, 0), 0);
    uint64_t field;
    ASSERT_EQ(ST_BitFieldValueFromVar(&field, &v, 4, 3, 4, 0), 0);
    EXPECT_EQ(field, 5u);
    // The arguments after the word are offset, width, unit size in bytes and byte order. In
    // little-endian order offset 4 skips the low four bits of 0xF0; in big-endian order offset 0
    // already starts at the high four.
    EXPECT_EQ(ST_ExtractBits(0xF0, 4, 4, 1, 0), 0xFu);
    EXPECT_EQ(ST_ExtractBits(0xF0, 0, 4, 1, 1), 0xFu);  // big-endian counts from the top
    EXPECT_EQ(ST_ExtractBits(~0ull, 0, 64, 8, 0), ~0ull);
    EXPECT_EQ(ST_InsertBits(0, 0x3, 8, 2, 4, 0), 0x300u);

    uint64_t out = 1;
    const uint8_t le[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99};
    EXPECT_EQ(ST_UInt64FromBytes(&out, le, 3), 0);
    EXPECT_EQ(out, 0x332211u);
    StMessages m;
    // Nine bytes exceed the result: the highest, 0x99, is dropped with a message, but the call
    // still succeeds. A length of 0 fails and clears the output.
    EXPECT_EQ(ST_UInt64FromBytes(&out, le, 9), 0);
    EXPECT_EQ(out, 0x8877665544332211ull);
    EXPECT_EQ(m.last(), "<libst>: Value truncated when casting 9-byte integer to 8-byte integer.");
    EXPECT_EQ(ST_UInt64FromBytes(&out, le, 0), 1);
    EXPECT_EQ(out, 0u);
}

TEST(StVarValue, HexTextToWords)
{
    uint32_t w[3];
    // Words come lowest first, eight hex digits each, and unused ones are cleared. The result is
    // the number of words used: the ten digits of 12deadbeef need two.
    EXPECT_EQ(ST_HexTextToWords("0x12deadbeef", w, 3), 2);
    EXPECT_EQ(w[0], 0xdeadbeefu);
    EXPECT_EQ(w[1], 0x12u);
    EXPECT_EQ(w[2], 0u);
    // Eighteen digits would need three words, but leading zeros do not count. Nine significant
    // digits do not fit one word and give -2; a character that is not a hex digit gives -1.
    EXPECT_EQ(ST_HexTextToWords("000000000000000001", w, 1), 1);
    EXPECT_EQ(w[0], 1u);
    EXPECT_EQ(ST_HexTextToWords("123456789", w, 1), -2);
    EXPECT_EQ(ST_HexTextToWords("12g4", w, 3), -1);
}

TEST(StVarValue, BasicTypeTables)
{
    EXPECT_EQ(ST_EnumBasicTypeFromSize(1, 1), 42);
    EXPECT_EQ(ST_EnumBasicTypeFromSize(2, 0), 34);
    EXPECT_EQ(ST_EnumBasicTypeFromSize(3, 0), 14);
    EXPECT_EQ(ST_EnumBasicTypeFromSize(8, 1), 67);
    // A last argument of 1 keeps the narrow set, to which 2 and 31 belong; with 0 the codes below
    // count as characters too.
    for (int32_t bt : {2, 31})
        EXPECT_EQ(ST_IsCharacterBasicType(nullptr, bt, 1), 1);
    for (int32_t bt : {3, 68, 69, 70}) {
        EXPECT_EQ(ST_IsCharacterBasicType(nullptr, bt, 0), 1);
        EXPECT_EQ(ST_IsCharacterBasicType(nullptr, bt, 1), 0);
    }
    EXPECT_EQ(ST_IsIntegralBasicType(10), 0);
    EXPECT_EQ(ST_IsUnsignedLikeBasicType(7), 1);
    EXPECT_EQ(ST_IsScalarBasicType(12), 0);
}

TEST_F(StVarTypeFx, ArrayDimensionsAndTheElementCursor)
{
    // int m[2][3]: the outer array's dimension is [0, 1].
    ST_Var m = var(BT_INT);
    ASSERT_EQ(ST_AddArrayDimensionFromVar(&m, 0, 1), 0);
    ASSERT_EQ(ST_AddArrayDimensionFromVar(&m, 0, 2), 0);
    ST_VarDim *outer = ST_ArrayDimensionFromVar(&m);
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->bounds.low, 0);
    EXPECT_EQ(outer->bounds.high, 1);
    EXPECT_EQ(ST_ArrayElementCountFromVar(&m), 2);
    gadr base;
    gadr_from_u32(base, 0x1000);
    m.asym.value = base;
    m.asym.sc = SC_DATA;
    StMessages msgs;
    // The cursor moves only after ST_IndexArrayDimensionAwayFromVar has set it up; before that, a
    // step is refused.
    EXPECT_EQ(ST_NextArrayElementFromVar(&m), 1);
    EXPECT_EQ(msgs.last(), "<libst>: [ST_NextArrayElementFromVar]: array info is not set up");
    // Takes off the outer dimension, leaving int[3], and records the distance between its
    // elements: 3 * 4 = 12 bytes, or 96 bits. One step then goes from 0x1000 to 0x100C.
    ASSERT_EQ(ST_IndexArrayDimensionAwayFromVar(&m), 0);
    EXPECT_EQ(ST_TypeQualifierCountFromVar(&m), 1);  // int[3]
    EXPECT_EQ(ST_ArrayElementCountFromVar(&m), 3);
    EXPECT_EQ(m.layoutCache.kind, 1u);
    EXPECT_EQ(m.layoutCache.strideBits, 8 * 12);
    ASSERT_EQ(ST_NextArrayElementFromVar(&m), 0);
    EXPECT_EQ(m.asym.value.lo, 0x100Cu);
    ASSERT_EQ(ST_NthArrayElementFromVar(&m, 0), 0);
    EXPECT_EQ(m.asym.value.lo, 0x1000u);

    // Nine dimensions are accepted; a tenth is refused and changes nothing.
    ST_Var nine = var(BT_INT);
    for (int32_t k = 0; k < 9; ++k)
        ASSERT_EQ(ST_AddArrayDimensionFromVar(&nine, 0, k), 0);
    msgs.clear();
    // Each array qualifier needs a dimension slot, so a refused call must add neither; that is why
    // both counts are checked to be still 9.
    EXPECT_EQ(ST_AddArrayDimensionFromVar(&nine, 0, 9), 1);
    EXPECT_EQ(msgs.last(), "<libst>: [ST_AddArrayDimensionFromVar]: too many array dimensions");
    EXPECT_EQ(ST_TypeQualifierCountFromVar(&nine), 9);
    EXPECT_EQ(ST_DimensionSlotCountFromVar(&nine), 9);
    EXPECT_EQ(ST_InsertArrayDimensionFromVar(&nine, 0, 1), 1);

    // Inserting keeps innermost first: the new outer dimension takes the
    // slot after the used ones.
    ST_Var ins = var(BT_INT);
    ST_AddArrayDimensionFromVar(&ins, 0, 2);
    ASSERT_EQ(ST_InsertArrayDimensionFromVar(&ins, 0, 4), 0);
    EXPECT_EQ(ins.dim[0].bounds.high, 2);
    EXPECT_EQ(ins.dim[1].bounds.high, 4);
    EXPECT_EQ(ST_ArrayDimensionFromVar(&ins)->bounds.high, 4);
    // Here 1 means the index is usable, with 8 the highest, and 0 that it is not, the reverse of
    // the calls above, where 0 is success.
    EXPECT_EQ(ST_CheckDimIdx(nullptr, 8, nullptr), 1);
    EXPECT_EQ(ST_CheckDimIdx(nullptr, 9, nullptr), 0);
    EXPECT_EQ(msgs.last(), "<libst>: [ST_CheckDimIdx]: too many dimensions in array (only 9 are supported).");
}

TEST_F(StVarTypeFx, ReversedDimensionStartsAtTheLastElement)
{
    ST_Var v = var(BT_INT);
    ASSERT_EQ(ST_InsertReversedArrayDimensionFromVar(&v, 0, 3), 0);
    gadr base;
    gadr_from_u32(base, 0x2000);
    v.asym.value = base;
    v.asym.sc = SC_DATA;
    // Four ints at 0x2000: the last begins at 0x2000 + 3 * 4 = 0x200C, and each step goes back 32
    // bits.
    ASSERT_EQ(ST_IndexArrayDimensionAwayFromVar(&v), 0);
    EXPECT_EQ(v.asym.value.lo, 0x200Cu);
    EXPECT_EQ(v.layoutCache.strideBits, -32);
    ST_NextArrayElementFromVar(&v);
    EXPECT_EQ(v.asym.value.lo, 0x2008u);
}

TEST_F(StVarTypeFx, RegisterCharArray)
{
    ST_Var v = var(BT_CHAR, {TQ_ARRAY});
    v.asym.sc = SC_REGISTER;
    EXPECT_EQ(ST_IsRegisterCharArrayVar(&v), 1);
    v.asym.sc = SC_DATA;
    EXPECT_EQ(ST_IsRegisterCharArrayVar(&v), 0);
    ST_Var p = var(BT_CHAR, {TQ_POINTER});
    p.asym.sc = SC_REGISTER;
    EXPECT_EQ(ST_IsRegisterCharArrayVar(&p), 0);
    EXPECT_EQ(ST_IsRegisterCharArrayVar(nullptr), 0);
}

TEST_F(StVarTypeFx, HeldAddressesAndArchitectureEquivalents)
{
    ST_Var v = var(BT_INT, {TQ_ARRAY});
    v.asym.sc = SC_DATA;
    gadr_from_u32(v.asym.value, 0x8000);
    // Holding puts the location's address into the value. Changing the location later breaks the
    // equality without touching the held address, and moving that address back restores 0x8000 and
    // leaves the descriptor without a value.
    ST_HoldValueOfVar(&v, 1);
    EXPECT_TRUE(ST_HasValueFromVar(&v));
    EXPECT_EQ(ST_HeldAddressEqualsLocation(&v), 1);
    gadr_from_u32(v.asym.value, 0x9000);
    EXPECT_EQ(ST_HeldAddressEqualsLocation(&v), 0);
    ST_MoveHeldAddressToLocation(&v, 1);
    EXPECT_EQ(v.asym.value.lo, 0x8000u);
    EXPECT_FALSE(ST_HasValueFromVar(&v));
    // A register location is not held.
    ST_Var r = var(BT_INT, {TQ_ARRAY});
    r.asym.sc = SC_REGISTER;
    ST_HoldValueOfVar(&r, 1);
    EXPECT_FALSE(ST_HasValueFromVar(&r));

    // Equivalents by size: a 4-byte long maps onto an 8-byte-long target's int.
    ST_ArchitectureInfo from = *ST_DefaultArchitectureInfo(), to = from;
    to.sizesA[5] = to.sizesB[5] = 8;
    EXPECT_EQ(ST_ArchitectureEquivalentBasicTypeFromArchitectureAndBasicType(t, &to, &from, 9, 1), 7);
    // With the source size enlarged, code 16 is still returned, but with a message that the value
    // may be cut. With the same record on both sides, or for the aggregate code 12, the code comes
    // back unchanged.
    from.sizesA[6] = 16;
    StMessages m;
    EXPECT_EQ(ST_ArchitectureEquivalentBasicTypeFromArchitectureAndBasicType(t, &to, &from, 16, 1), 16);
    EXPECT_EQ(m.last(),
              "<libst>: [ST_ArchitectureEquivalentBasicTypeFromArchitectureAndBasicType]: value may be truncated");
    EXPECT_EQ(ST_ArchitectureEquivalentBasicTypeFromArchitectureAndBasicType(t, &to, &to, 16, 1), 16);
    EXPECT_EQ(ST_ArchitectureEquivalentBasicTypeFromArchitectureAndBasicType(t, &to, &from, 12, 1), 12);
}

TEST_F(StVarTypeFx, PackedDimensionsWalkByBits)
{
    ST_Var v = var(BT_UCHAR);
    // Zeros for the last two arguments leave the packing to be derived from the element type: an
    // unsigned char gives 8 bits of size and 8 of stride.
    ASSERT_EQ(ST_AddPackedArrayDimensionFromVar(&v, 0, 7, 0, 0), 0);
    ST_VarDim *packing = ST_PackedArrayInfoFromVar(&v);
    ASSERT_NE(packing, nullptr);
    EXPECT_EQ(packing->packing.elementBits, 8);
    EXPECT_EQ(packing->packing.strideBits, 8);
    EXPECT_EQ(ST_IsPackedArrayFromVar(&v), 1);
    v.asym.sc = SC_DATA;
    gadr_from_u32(v.asym.value, 0x100);
    v.bitOffset = 0;
    ASSERT_EQ(ST_IndexArrayDimensionAwayFromVar(&v), 0);
    EXPECT_EQ(v.layoutCache.kind, 2u);
    EXPECT_EQ(v.bitSize, 8u);
    // Elements descend from the top of each 32-bit word.
    EXPECT_EQ(v.bitOffset, 24u);
    // Element n sits at bit 24 - 8n of its word, so element 3 reaches bit 0. Element 4 starts a
    // new word: the address grows by 4 and the offset returns to 24.
    ST_NthArrayElementFromVar(&v, 3);
    EXPECT_EQ(v.layoutCache.index, 3);
    EXPECT_EQ(v.bitOffset, 0u);
    EXPECT_EQ(v.asym.value.lo, 0x100u);
    ST_NextArrayElementFromVar(&v);  // the top of the next word
    EXPECT_EQ(v.bitOffset, 24u);
    EXPECT_EQ(v.asym.value.lo, 0x104u);
}
