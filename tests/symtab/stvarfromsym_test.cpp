// Variable descriptors decoded from debug symbols: basic types, enumerators,
// typedef merge, array dimensions, bit fields, failures, and decoding of
// damaged auxiliary tables and typedef loops.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "st_messages.h"
#include "st_testdir.h"
#include "st_typekit.h"
#include "symtab/symbols/stelement.h"
#include "symtab/symbols/stvar.h"
#include "symtab/symbols/stvarfromsym.h"
#include "symtab/symbols/stvartype.h"
#include "symtab/symbols/stvarvalue.h"

using namespace st_typekit;

namespace {

// Counts messages whose whole text equals the prefix plus the given text. One that merely contains
// the text is not counted, so an expected 1 checks both the exact wording and that the message
// came once.
size_t count_exact(const StMessages &m, const std::string &text)
{
    size_t n = 0;
    for (const StMessage &x : m.all())
        n += x.text == "<libst>: " + text;
    return n;
}

}  // namespace

TEST(StVarFromSym, ExternIntAndPointer)
{
    STDbg *d = begin_file();
    int32_t iInt = add_sym(d, SC_DATA, ST_EXTERN, "i", add_type(d, BT_INT, {}));
    int32_t iPtr = add_sym(d, SC_DATA, ST_EXTERN, "p", add_type(d, BT_INT, {TQ_POINTER}));
    end_file(d);
    gadr at;
    gadr_from_u32(at, 0x4000);
    sym(d, iInt)->value = at;

    ST_Var v;
    ASSERT_EQ(ST_VarFromSym(&v, nullptr, sym(d, iInt), 0, 0), 0);
    EXPECT_EQ(ST_BtFromVar(&v), BT_INT);
    EXPECT_EQ(ST_TypeQualifierCountFromVar(&v), 0);
    EXPECT_EQ(ST_DimensionSlotCountFromVar(&v), 0);
    EXPECT_FALSE(ST_IsSymRefSet(&v.userType));
    EXPECT_EQ(v.asym.value.lo, 0x4000u);
    EXPECT_FALSE(ST_HasValueFromVar(&v));

    ASSERT_EQ(ST_VarFromSym(&v, nullptr, sym(d, iPtr), 0, 0), 0);
    EXPECT_EQ(ST_IsPointerFromVar(&v), 1);
    // The second argument picks the level: 0 gives the code of the type as a whole, BT_ADR for a
    // pointer, and 1 gives the basic type beneath the qualifiers.
    EXPECT_EQ(ST_BtFromSym(sym(d, iPtr), 0), BT_ADR);
    EXPECT_EQ(ST_BtFromSym(sym(d, iPtr), 1), BT_INT);
    EXPECT_EQ(ST_BtFromSym(sym(d, iInt), 0), BT_INT);
    STDbg_Free(d);
}

TEST(StVarFromSym, EnumeratorOfASignedOneByteEnum)
{
    STDbg *d = begin_file();
    STDbgBuild_EnumPush(d, 1, "E", "E");
    STDbgBuild_EnumValAdd(d, -3, "NEG");
    // Taken before POS is added, when NEG is the last symbol, so iPos - 1 is NEG and iPos is the
    // coming POS.
    int32_t iPos = STDbg_LastISym(d) + 1;
    STDbgBuild_EnumValAdd(d, 5, "POS");
    STDbgBuild_EnumPop(d);
    end_file(d);
    ST_Var v;
    ASSERT_EQ(ST_VarFromSym(&v, nullptr, sym(d, iPos - 1), 0, 0), 0);
    EXPECT_EQ(ST_BtFromVar(&v), BT_SENUM1);
    EXPECT_TRUE(ST_HasValueFromVar(&v));
    // -3 in one byte is 0x100 - 3 = 0xFD. Only that byte is filled: value[1] stays 0 and takes no
    // sign extension.
    EXPECT_EQ(v.value[0], 0xFD);
    EXPECT_EQ(v.value[1], 0);
    ASSERT_EQ(ST_VarFromSym(&v, nullptr, sym(d, iPos), 0, 0), 0);
    EXPECT_EQ(v.value[0], 5);
    ASSERT_NE(ST_UserTypeSymFromVar(&v), nullptr);
    EXPECT_STREQ(ST_UseNameFromSym(ST_UserTypeSymFromVar(&v)), "E");
    STDbg_Free(d);
}

TEST(StVarFromSym, TypedefOfAnUnnamedStructMergesOnlyWhenAsked)
{
    STDbg *d = begin_file();
    // The index the struct's opening symbol is about to get, taken ahead of the push because later
    // symbols follow it.
    int32_t iStruct = STDbg_LastISym(d) + 1;
    STDbgBuild_AggregatePush(d, 5, 8, "", "");
    STDbgBuild_MemberAdd(d, 0, "a", "a");
    STDbgBuild_AggregatePop(d);
    STDbgBuild_TypedefAdd(d, "T", "T");
    int32_t iT = STDbg_LastISym(d);
    // A type that names a symbol needs its AT_ISYM entry directly after the type entry. T refers
    // to the struct this way and x refers to T, a chain of two links.
    int32_t ti = add_type(d, BT_STRUCT, {});
    aux(d, AT_ISYM, iStruct);
    sym(d, iT)->index = ti;
    int32_t tv = add_type(d, BT_TYPEDEF, {});
    aux(d, AT_ISYM, iT);
    int32_t iX = add_sym(d, SC_DATA, ST_EXTERN, "x", tv);
    end_file(d);

    ST_Var v;
    // With the fourth argument on, x ends at the struct's basic type yet keeps T as the typedef it
    // was reached through; with 0, below, decoding stops at T.
    ASSERT_EQ(ST_VarFromSym(&v, nullptr, sym(d, iX), 1, 0), 0);
    EXPECT_EQ(ST_BtFromVar(&v), BT_STRUCT);
    ASSERT_NE(ST_TypedefSymFromVar(&v), nullptr);
    EXPECT_STREQ(ST_UseNameFromSym(ST_TypedefSymFromVar(&v)), "T");
    EXPECT_EQ(ST_UserTypeSymFromVar(&v), sym(d, iStruct));
    ASSERT_EQ(ST_VarFromSym(&v, nullptr, sym(d, iX), 0, 0), 0);
    EXPECT_EQ(ST_BtFromVar(&v), BT_TYPEDEF);
    // The descriptor expands on request.
    ST_Var e;
    ASSERT_EQ(ST_ExpandTypedefOfVar(&v, &e, 0), 0);
    EXPECT_EQ(ST_BtFromVar(&e), BT_STRUCT);
    EXPECT_EQ(ST_TaggedTypeSymFromTypedefSym(sym(d, iT)), sym(d, iStruct));
    STDbg_Free(d);
}

TEST(StVarFromSym, ArrayDimensionsAreReadInnermostFirst)
{
    STDbg *d = begin_file();
    // Dimension entries follow the type in order and each takes the next slot: [0, 2] goes to
    // dim[0] and [0, 1] to dim[1]. ST_ArrayDimensionFromVar returns the outermost, here the last
    // used slot. Bounds are inclusive, so this is int m[2][3].
    int32_t t2 = add_type(d, BT_INT, {TQ_ARRAY, TQ_ARRAY});
    add_dim(d, 0, 2);
    add_dim(d, 0, 1);
    int32_t i2 = add_sym(d, SC_DATA, ST_EXTERN, "m", t2);
    int32_t t9 = add_type(d, BT_INT, {3, 3, 3, 3, 3, 3, 3, 3, 3});
    for (int32_t k = 0; k < 9; ++k)
        add_dim(d, 0, k);
    int32_t i9 = add_sym(d, SC_DATA, ST_EXTERN, "nine", t9);
    int32_t t10 = add_type(d, BT_INT, {3, 3, 3, 3, 3, 3, 3, 3, 3, 3});
    for (int32_t k = 0; k < 10; ++k)
        add_dim(d, 0, k);
    int32_t i10 = add_sym(d, SC_DATA, ST_EXTERN, "ten", t10);
    end_file(d);

    ST_Var v;
    ASSERT_EQ(ST_VarFromSym(&v, nullptr, sym(d, i2), 0, 0), 0);
    EXPECT_EQ(v.dim[0].bounds.low, 0);
    EXPECT_EQ(v.dim[0].bounds.high, 2);
    EXPECT_EQ(v.dim[1].bounds.high, 1);
    EXPECT_EQ(ST_ArrayDimensionFromVar(&v)->bounds.high, 1);

    StMessages m;
    ASSERT_EQ(ST_VarFromSym(&v, nullptr, sym(d, i9), 0, 0), 0);
    EXPECT_EQ(m.size(), 0u);
    for (int32_t k = 0; k < 9; ++k)
        EXPECT_EQ(v.dim[k].bounds.high, k) << k;
    // Exceeding the limit still returns 0; the message, not the return value, tells that a
    // dimension was lost.
    ASSERT_EQ(ST_VarFromSym(&v, nullptr, sym(d, i10), 0, 0), 0);
    EXPECT_EQ(count_exact(m, "[ST_VarFromSym]: too many dimensions in array (only 9 are supported)."), 1u);
    EXPECT_EQ(v.dim[8].bounds.high, 9);  // the tenth overwrote the last slot
    STDbg_Free(d);
}

TEST(StVarFromSym, BitFieldMember)
{
    STDbg *d = begin_file();
    STDbgBuild_AggregatePush(d, 5, 4, "S", "S");
    _ST_Sym *f = STDbgBuild_BitFieldMemberAdd(d, 5, "f", "f");
    int32_t iF = STDbg_LastISym(d);
    (void)f;
    // The width is stored beside the type, in an AT_WIDTH entry right after it, while the starting
    // bit 5 comes from the member symbol itself.
    int32_t ti = add_type(d, 7, {});
    aux(d, AT_WIDTH, 3);
    sym(d, iF)->index = ti;
    STDbgBuild_AggregatePop(d);
    end_file(d);
    ST_Var v;
    ASSERT_EQ(ST_VarFromSym(&v, nullptr, sym(d, iF), 0, 0), 0);
    ASSERT_EQ(v.asym.sc, SC_BITFIELD);
    EXPECT_EQ(v.bitSize, 3u);
    EXPECT_EQ(v.bitOffset, 5u);
    EXPECT_TRUE(gadr_is_zero(v.asym.value));
    STDbg_Free(d);
}

TEST(StVarFromSym, FailuresAndTheirMessages)
{
    STDbg *d = begin_file();
    int32_t ts = add_type(d, BT_STRUCT, {});  // no Isym follows
    int32_t iS = add_sym(d, SC_DATA, ST_EXTERN, "s", ts);
    _ST_Sym *u = STDbgBuild_NamespaceUsingIdAdd(d, 0, "u", "u");
    (void)u;
    int32_t iU = STDbg_LastISym(d);
    int32_t iBad = add_sym(d, SC_DATA, 12, "bad", -1);
    end_file(d);

    StMessages m;
    ST_Var v;
    // A struct type without a symbol to name it does not fail: the decoder reports it, falls back
    // to BT_UCHAR and returns 0.
    ASSERT_EQ(ST_VarFromSym(&v, nullptr, sym(d, iS), 0, 0), 0);
    EXPECT_EQ(ST_BtFromVar(&v), BT_UCHAR);
    EXPECT_EQ(count_exact(m, "[ST_VarFromSym] unset type set to btUChar"), 1u);
    d->headerFlags &= ~(1u << 8);
    // The failure codes differ: 1 is given for a using-id symbol that carries no type index, and
    // -1 for a symbol kind that is not accepted or a null argument.
    EXPECT_EQ(ST_VarFromSym(&v, nullptr, sym(d, iU), 0, 0), 1);
    EXPECT_EQ(m.last(), "<libst>: [ST_VarFromSym]: stNamespaceUsingId does not have index set");
    EXPECT_EQ(ST_VarFromSym(&v, nullptr, sym(d, iBad), 0, 0), -1);
    EXPECT_EQ(m.last(), "<libst>: [ST_VarFromSym]: bad st (12)");
    EXPECT_EQ(ST_VarFromSym(&v, nullptr, nullptr, 0, 0), -1);
    EXPECT_EQ(m.last(), "<libst>: [ST_VarFromSym]: got NULL sym");
    EXPECT_EQ(ST_VarFromSym(nullptr, nullptr, sym(d, iS), 0, 0), -1);
    EXPECT_EQ(m.last(), "<libst>: [ST_VarFromSym]: got NULL var");
    STDbg_Free(d);
}

TEST(StVarFromSym, TypedefsThatNameEachOtherStop)
{
    STDbg *d = begin_file();
    STDbgBuild_TypedefAdd(d, "A", "A");
    int32_t iA = STDbg_LastISym(d);
    STDbgBuild_TypedefAdd(d, "B", "B");
    int32_t iB = STDbg_LastISym(d);
    // A is a pointer to B and B a pointer to A, so following the names adds a pointer at every
    // step and reaches no basic type. Both symbols are created first because each type entry needs
    // the other's index.
    int32_t ta = add_type(d, BT_TYPEDEF, {TQ_POINTER});
    aux(d, AT_ISYM, iB);
    int32_t tb = add_type(d, BT_TYPEDEF, {TQ_POINTER});
    aux(d, AT_ISYM, iA);
    sym(d, iA)->index = ta;
    sym(d, iB)->index = tb;
    int32_t tx = add_type(d, BT_TYPEDEF, {});
    aux(d, AT_ISYM, iA);
    int32_t iX = add_sym(d, SC_DATA, ST_EXTERN, "x", tx);
    end_file(d);
    ST_Var v;
    StMessages m;
    EXPECT_NE(ST_VarFromSym(&v, nullptr, sym(d, iX), 1, 1), 0);
    ST_Var shallow;
    // Without merging, only x's own reference to A is read, so the loop is not entered. Expanding
    // this descriptor afterwards does enter it and must fail too.
    ASSERT_EQ(ST_VarFromSym(&shallow, nullptr, sym(d, iX), 0, 0), 0);
    EXPECT_NE(ST_ExpandTypedefOfVar(&shallow, &v, 0), 0);
    // Predicates that look through typedefs stop as well.
    EXPECT_EQ(ST_IsPointerFromVar(&shallow), 0);
    STDbg_Free(d);
}

// Random damage to the auxiliary table and the symbols' indexes: every
// decoding ends, whatever it answers.
TEST(StVarFromSym, DamagedAuxiliaryTablesDecodeSafely)
{
    // The seed is fixed and std::mt19937 yields the same sequence on every platform, so a failing
    // round can be repeated.
    std::mt19937 rng(59);
    for (int32_t round = 0; round < 300; ++round) {
        STDbg *d = begin_file();
        STDbgBuild_EnumPush(d, 2, "E", "E");
        STDbgBuild_EnumValAdd(d, -1, "N");
        STDbgBuild_EnumPop(d);
        int32_t iStruct = STDbg_LastISym(d) + 1;
        STDbgBuild_AggregatePush(d, 5, 8, "S", "S");
        STDbgBuild_AggregatePop(d);
        STDbgBuild_TypedefAdd(d, "T", "T");
        int32_t iT = STDbg_LastISym(d);
        int32_t tt = add_type(d, BT_STRUCT, {TQ_ARRAY});
        aux(d, AT_ISYM, iStruct);
        add_dim(d, 0, 3);
        sym(d, iT)->index = tt;
        // The entries follow in the order the qualifiers need them: the typedef symbol, one
        // dimension for each of the two array qualifiers, TQ_ARRAY and 7, then the range and AT_DN
        // entries that go with the 7.
        int32_t tx = add_type(d, BT_TYPEDEF, {TQ_POINTER, TQ_ARRAY, 7});
        aux(d, AT_ISYM, iT);
        add_dim(d, 0, 1);
        add_dim(d, 0, 4);
        aux(d, AT_RANGE, 8);
        aux(d, AT_DN, 4);
        add_sym(d, SC_DATA, ST_EXTERN, "x", tx);
        add_sym(d, SC_REGISTER, ST_LOCAL, "l", add_type(d, 19, {}));
        aux(d, AT_RANGE, -5);
        aux(d, AT_RANGE, 5);
        end_file(d);
        int32_t n = d->auxsCount;
        for (int32_t k = 0; k < 4; ++k) {
            int32_t at = static_cast<int32_t>(rng() % static_cast<uint32_t>(n));
            // Three kinds of damage: an arbitrary 32-bit value; a small value from -8 to 55, which
            // can pass for a real index or bound; and a changed entry kind, 0 to 15, with the
            // value left alone.
            switch (rng() % 3) {
            case 0: d->auxs[at] = static_cast<int32_t>(rng()); break;
            case 1: d->auxs[at] = static_cast<int32_t>(rng() % 64) - 8; break;
            default: d->auxTypes[at] = static_cast<uint8_t>(rng() % 16); break;
            }
        }
        int32_t victim = static_cast<int32_t>(rng() % static_cast<uint32_t>(d->symsCount));
        // In about half the rounds one symbol also gets a type index from -4 to 75, so it may be
        // negative or point into the middle of another type's entries.
        if (rng() % 2)
            d->syms[victim].index = static_cast<int32_t>(rng() % 80) - 4;
        StMessages quiet;
        for (int32_t s = 0; s < d->symsCount; ++s) {
            ST_Var v;
            for (int32_t flags = 0; flags < 4; ++flags)
                ST_VarFromSym(&v, nullptr, &d->syms[s], flags & 1, flags >> 1);
            // These run on whatever the last decoding, with both switches on, left in v, even if
            // that decoding failed.
            ST_IsPointerFromVar(&v);
            ST_ArrayDimensionFromVar(&v);
            ST_BtFromSym(&d->syms[s], 0);
        }
        STDbg_Free(d);
    }
}

TEST(StVarFromSym, IncompleteTypesAndUnknownBounds)
{
    STDbg *d = begin_file();
    int32_t iFwd = STDbg_LastISym(d) + 1;
    STDbgBuild_AggregatePush(d, 5, 0, "F", "F");  // a forward declaration: size 0
    STDbgBuild_AggregatePop(d);
    int32_t ta = add_type(d, BT_INT, {TQ_ARRAY});
    add_dim(d, 0, -1);
    int32_t iA = add_sym(d, SC_DATA, ST_EXTERN, "a", ta);
    int32_t tf = add_type(d, BT_STRUCT, {});
    aux(d, AT_ISYM, iFwd);
    int32_t iF = add_sym(d, SC_DATA, ST_EXTERN, "f", tf);
    int32_t iNoType = add_sym(d, SC_DATA, ST_EXTERN, "n", -1);
    end_file(d);

    // Starting both outputs at -1 tells a written 0 apart from one that was not set. The return
    // value only says whether the type could be parsed; the answers are in the outputs.
    int32_t incomplete = -1, unknown = -1;
    EXPECT_EQ(ST_HasIncompleteTypeDefinitionFromSym(sym(d, iA), nullptr, &incomplete, &unknown), 0);
    EXPECT_EQ(incomplete, 0);
    EXPECT_EQ(unknown, 1);
    {
        // The block limits the option object's lifetime to these checks. With the option on, the
        // array is no longer reported as unknown, although its bound is still -1.
        StOption noCheck(25, 1);  // noUnkonwnBoundArrayCheck
        EXPECT_EQ(ST_HasIncompleteTypeDefinitionFromSym(sym(d, iA), nullptr, &incomplete, &unknown), 0);
        EXPECT_EQ(unknown, 0);
        // Without a definition to take it from, the bound stays unknown.
        ST_Var v;
        ASSERT_EQ(ST_VarFromSym(&v, nullptr, sym(d, iA), 0, 1), 0);
        EXPECT_EQ(ST_ArrayDimensionFromVar(&v)->bounds.high, -1);
    }
    EXPECT_EQ(ST_HasIncompleteTypeDefinitionFromSym(sym(d, iF), nullptr, &incomplete, &unknown), 0);
    EXPECT_EQ(incomplete, 1);
    EXPECT_EQ(ST_HasIncompleteTypeDefinitionFromSym(sym(d, iFwd), nullptr, &incomplete, &unknown), 0);
    EXPECT_EQ(incomplete, 1);
    StMessages m;
    EXPECT_EQ(ST_HasIncompleteTypeDefinitionFromSym(sym(d, iNoType), "n", &incomplete, &unknown), 1);
    EXPECT_EQ(m.last().rfind("<libst>: [ST_HasIncompleteTypeDefinitionFromSym]: failed to parse type definition for \"n\"", 0),
              0u);
    STDbg_Free(d);
}

TEST(StVarFromSym, TypedefOfAnArrayExpandsAndCollapses)
{
    STDbg *d = begin_file();
    STDbgBuild_TypedefAdd(d, "A", "A");
    int32_t iA = STDbg_LastISym(d);
    int32_t ta = add_type(d, BT_INT, {TQ_ARRAY});
    add_dim(d, 0, 3);
    sym(d, iA)->index = ta;
    int32_t tx = add_type(d, BT_TYPEDEF, {TQ_POINTER});
    aux(d, AT_ISYM, iA);
    int32_t iX = add_sym(d, SC_DATA, ST_EXTERN, "x", tx);
    int32_t ty = add_type(d, BT_TYPEDEF, {});
    aux(d, AT_ISYM, iA);
    int32_t iY = add_sym(d, SC_DATA, ST_EXTERN, "y", ty);
    end_file(d);

    // y: a plain A, kept as a typedef, is an array through it.
    ST_Var y;
    ASSERT_EQ(ST_VarFromSym(&y, nullptr, sym(d, iY), 0, 0), 0);
    EXPECT_EQ(ST_BtFromVar(&y), BT_TYPEDEF);
    EXPECT_EQ(ST_IsArrayFromVar(&y), 1);

    // x: pointer to A, merged: Pointer then Array with A's dimension.
    ST_Var x;
    ASSERT_EQ(ST_VarFromSym(&x, nullptr, sym(d, iX), 1, 0), 0);
    EXPECT_EQ(ST_BtFromVar(&x), BT_INT);
    EXPECT_EQ(ST_TypeQualifierFromVar(&x, 0), TQ_POINTER);
    EXPECT_EQ(ST_TypeQualifierFromVar(&x, 1), TQ_ARRAY);
    EXPECT_EQ(x.dim[0].bounds.high, 3);
    EXPECT_EQ(ST_IsPointerToArrayFromVar(&x), 1);

    // Collapsing A back out of x's chain leaves a pointer to the typedef.
    ST_Var a;
    ASSERT_EQ(ST_VarFromSym(&a, nullptr, sym(d, iA), 0, 0), 0);
    // The typedef's type has to match the tail of x: Pointer, Array, Int ends in Array, Int, which
    // is A. That tail is replaced by the name, leaving one qualifier, Pointer, over A.
    ASSERT_EQ(ST_CollapseTypedefOfVar(&x, &a), 0);
    EXPECT_EQ(ST_BtFromVar(&x), BT_TYPEDEF);
    EXPECT_EQ(ST_TypeQualifierCountFromVar(&x), 1);
    EXPECT_EQ(ST_UserTypeSymFromVar(&x), sym(d, iA));

    // Another descriptor takes y's type but keeps its own symbol and value.
    ST_Var z;
    ST_InitVarFromBtAndInt(&z, nullptr, BT_INT, 7);
    z.asym.sc = SC_REGISTER;
    // The destination comes before the source. Only the type moves: z becomes an A, while its
    // register class and the value 7 stay as set here.
    ASSERT_EQ(ST_SetVarTypeFromVarType(nullptr, &z, &y), 0);
    EXPECT_EQ(ST_IsArrayFromVar(&z), 1);
    EXPECT_EQ(z.asym.sc, SC_REGISTER);
    EXPECT_EQ(z.value[0], 7);
    STDbg_Free(d);
}
