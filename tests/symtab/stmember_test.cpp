// Member searches over debug files built in memory: enumerations, typedefs
// and namespaces as starts, class hierarchies with nested types under the
// header flag, Ada-style variant records and the C++ variant encoding, and
// walks over damaged symbol tables; C++ name helpers and lambda classes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "st_messages.h"
#include "st_testdir.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stcppspecial.h"
#include "symtab/core/stsymaccess.h"
#include "symtab/files/stbuild.h"
#include "symtab/symbols/stmember.h"
#include "symtab/symbols/stvarcodes.h"
#include "target/records/gadr.h"

namespace {

using stv::BT_INT;
using stv::BT_UNION;
using stv::LC_ADA;
using stv::LC_C;
using stv::LC_CPP;
using stv::SC_INFO;
using stv::ST_MEMBER;
using stv::ST_PARENT_CLASS;
using stv::ST_VARIANT_BEGIN;
using stv::ST_VARIANT_TAG;

// The first two are option numbers handed to StOption. The last is a bit mask for headerFlags, so
// it is combined with | or ^ and not used as a number.
enum : int32_t {
    OPT_NO_TAG_VARIANT_WARNING = 39,
    OPT_FIX_CLASS_NAME_SEARCH = 126,
    NESTED_MEMBERS_FLAG = 1u << 4,
};

// Builds one debug file; symbols are kept by index, since adding a symbol
// may move the table.
class Kit {
public:
    // A source file is pushed at once so that the symbols the tests add belong to it; finish()
    // pops it again.
    explicit Kit(uint32_t language, uint32_t version = 41)
        : d_(STDbg_BuildInit(nullptr, version, 0, 0, 1, GADR_MODE_32BIT, nullptr, -1)), lc_(language)
    {
        STDbgBuild_SetLanguage(d_, language);
        STDbgBuild_FilePush(d_, "a.c", "a.c", "/src/a.c");
    }
    ~Kit() { STDbg_Free(d_); }
    // The destructor frees the debug file, so a copy would free it twice. The fixtures that hold a
    // Kit cannot be copied either.
    Kit(const Kit &) = delete;
    Kit &operator=(const Kit &) = delete;

    int32_t last() const { return STDbg_LastISym(d_); }
    // Returns the index of the Begin symbol, which is the last one only until a member is added.
    // The first thing added inside therefore sits at this index + 1, and several tests count on
    // that.
    int32_t aggregate(int32_t stm, const char *name)
    {
        STDbgBuild_AggregatePush(d_, stm, 4, name, name);
        return last();
    }
    void pop() { STDbgBuild_AggregatePop(d_); }
    int32_t member(const char *name)
    {
        STDbgBuild_MemberAdd(d_, 0, name, name);
        return last();
    }
    // A member (or tag) whose type words name a type symbol.
    int32_t typed(int32_t st, const char *name, int32_t bt, int32_t iTypeSym)
    {
        // s is used only until the names are set. After that the symbol is reached through its
        // index, which stays right if the table moves.
        _ST_Sym *s = STDbgBuild_SymAdd(d_, SC_INFO, st, 0);
        STDbgBuild_SymSetNames(d_, s, name, name);
        const int32_t i = last();
        // The count is taken before the pair is added, so it is the position of the pair's first
        // word. Adding the pair first would leave the symbol pointing past its own type.
        d_->syms[i].index = STDbg_AuxCount(d_);
        int32_t *pair = STDbg_AuxAddPair(d_, 0, 4);
        // The first word holds the language from bit 3 and the basic type from bit 8; bits 16 and
        // up stay clear for qualifiers, which the template test fills in. The second word is the
        // index of the type symbol, or -1 where there is none.
        pair[0] = static_cast<int32_t>((lc_ << 3) | (static_cast<uint32_t>(bt) << 8));
        pair[1] = iTypeSym;
        return i;
    }
    // Adds a symbol with no name and a bare value, for sequences that the regular builder calls
    // would not produce.
    int32_t plain(int32_t st, int64_t value = 0)
    {
        _ST_Sym *s = STDbgBuild_SymAdd(d_, SC_INFO, st, 0);
        gadr_from_u64(s->value, static_cast<uint64_t>(value));
        return last();
    }
    // Call once, after everything pushed has been popped. The extra flags are merged into the
    // finished header and do not replace what is there. The returned pointer still belongs to the
    // Kit.
    STDbg *finish(uint32_t headerFlags = 0)
    {
        STDbgBuild_FilePop(d_, 10);
        STDbg_BuildFinish(d_);
        d_->headerFlags |= headerFlags;
        return d_;
    }
    // The pointer is good only until the next symbol is added, so the tests ask for it after
    // finish().
    _ST_Sym *sym(int32_t i) const { return &d_->syms[i]; }
    STDbg *dbg() const { return d_; }

private:
    STDbg *d_;
    uint32_t lc_;
};

std::string name_of(const _ST_Sym *s)
{
    if (!s)
        return "<null>";
    const char *n = ST_UseNameFromSym(s);
    // An unnamed symbol shows its kind, such as "#17", so one that slips into a walk is visible in
    // the failed comparison instead of looking like an empty name.
    return n[0] ? n : "#" + std::to_string(s->st);
}

std::vector<std::string> walk(ST_StructSearch *ss)
{
    std::vector<std::string> out;
    // The limit of 100 names keeps a walk that does not end from hanging the test. Each call hands
    // out the next symbol and moves the cursor, so a search can be walked only once per start.
    for (_ST_Sym *m; (m = ST_NextMemberSym(ss)) != nullptr && out.size() < 100;)
        out.push_back(name_of(m));
    return out;
}

std::vector<std::string> walk_from(const _ST_Sym *sym, int32_t includeNested = 0, int32_t staticFields = 1)
{
    ST_StructSearch ss;
    // A refused start gives a marker entry, which keeps it apart from a start that succeeds and
    // finds no members. Both a 1 and a -1 from the start call end up here.
    if (ST_StartStructSearchFromSym(&ss, sym) != 0)
        return {"<no start>"};
    ST_SetStructSearchIncludeNested(&ss, includeNested, 1);
    ST_SetStructSearchIncludeStaticFields(&ss, staticFields);
    return walk(&ss);
}

using Names = std::vector<std::string>;

// ---- starts ----

struct Starts {
    // The Kit owns the table that d points into, so d and the indexes are of use only while the
    // fixture lives.
    Kit k{LC_C};
    int32_t iEnum, iStruct, iTypedef, iNamespace, iForward, iVariant;
    STDbg *d;
    Starts()
    {
        STDbgBuild_EnumPush(k.dbg(), 4, "E", "E");
        STDbgBuild_EnumValAdd(k.dbg(), 1, "RED");
        STDbgBuild_EnumValAdd(k.dbg(), 2, "BLUE");
        STDbgBuild_EnumPop(k.dbg());
        // The enumeration takes four symbols, Begin, two values and End, so its Begin lies four
        // below the count. This has to be read before the struct is added.
        iEnum = STDbg_SymCount(k.dbg()) - 4;
        iStruct = k.aggregate(5, "S");
        k.member("a");
        STDbgBuild_StaticMemberAdd(k.dbg(), "s", "s", 2, "S::s");
        k.member("b");
        k.pop();
        STDbgBuild_TypedefAdd(k.dbg(), "T", "T");
        iTypedef = k.last();
        STDbgBuild_NamespacePush(k.dbg(), "N", "N");
        iNamespace = k.last();
        k.member("inNamespace");
        STDbgBuild_NamespacePop(k.dbg());
        iForward = k.aggregate(5, "F");
        // Clearing the value turns the Begin into a declaration without a definition. The pointer
        // from sym() is used at once, before the pop can add a symbol.
        k.sym(iForward)->value = gadr{};
        k.pop();
        iVariant = k.aggregate(5, "V");
        STDbgBuild_VariantPush(k.dbg(), 0);
        k.member("inBlock");
        STDbgBuild_VariantPop(k.dbg());
        k.pop();
        // Moves from the Begin of V to the variant block right after it, because the test wants to
        // start on the block itself.
        iVariant += 1;
        d = k.finish();
    }
};

TEST(StMemberSearch, StartsByKindOfSymbol)
{
    Starts f;
    StMessages messages;
    ST_StructSearch ss;
    // A start that returns 1 refuses the symbol quietly, with no message, while -1 comes with a
    // report. Enumerations are refused here and accepted by the start below; variant blocks are
    // treated the other way round.
    EXPECT_EQ(ST_StartStructSearchFromSym(&ss, f.k.sym(f.iEnum)), 1);
    EXPECT_EQ(messages.size(), 0u);
    ASSERT_EQ(ST_StartStructOrEnumSearchFromSym(&ss, f.k.sym(f.iEnum)), 0);
    EXPECT_EQ(walk(&ss), (Names{"RED", "BLUE"}));
    EXPECT_EQ(ST_StartStructOrEnumSearchFromSym(&ss, f.k.sym(f.iVariant)), 1);
    ASSERT_EQ(ST_StartStructSearchFromSym(&ss, f.k.sym(f.iVariant)), 0);
    EXPECT_EQ(walk(&ss), (Names{"inBlock"}));

    EXPECT_EQ(walk_from(f.k.sym(f.iStruct)), (Names{"a", "s", "b"}));
    EXPECT_EQ(walk_from(f.k.sym(f.iStruct), 0, 0), (Names{"a", "b"}));
    // Typedefs and namespaces start and hand out nothing.
    EXPECT_EQ(walk_from(f.k.sym(f.iTypedef)), Names{});
    EXPECT_EQ(walk_from(f.k.sym(f.iNamespace)), Names{});
    // A declaration without a definition anywhere is walked as it is.
    EXPECT_EQ(walk_from(f.k.sym(f.iForward)), Names{});
    EXPECT_EQ(messages.size(), 0u);

    EXPECT_EQ(ST_StartStructSearchFromSym(&ss, nullptr), 1);
    // A refused start must still leave the search in a state that can be stepped, and stepping it
    // yields nothing.
    EXPECT_EQ(ST_NextMemberSym(&ss), nullptr);
    // The symbol after the struct's Begin is its member a, which cannot start a search.
    EXPECT_EQ(ST_StartStructSearchFromSym(&ss, f.k.sym(f.iStruct + 1)), -1);
    EXPECT_NE(messages.last().find("[ST_StartStructSearchFromSym_Doit]: bad sym"), std::string::npos);
}

// ---- classes ----

struct Classes {
    // Classes used as parents are built first, because a parent link is added with the index of
    // the class it names.
    Kit k{LC_CPP};
    int32_t iB, iI, iH, iD, iE, iP, iDerived;
    STDbg *d;
    explicit Classes(uint32_t flags)
    {
        iB = k.aggregate(6, "B");
        k.pop();
        iI = k.aggregate(6, "I");
        k.pop();
        iH = k.aggregate(6, "H");
        k.pop();
        iD = k.aggregate(6, "D");
        STDbgBuild_ParentClassAdd(k.dbg(), 0, iB, 0, 0, 1, 0, 0, 0);
        STDbgBuild_ParentClassAdd(k.dbg(), 4, iI, 0, 1, 0, 0, 0, 1);
        STDbgBuild_ParentClassAdd(k.dbg(), 8, iH, 0, 0, 1, 1, 0, 0);
        k.member("x");
        // Nested is opened and closed before D is popped, so its symbols lie between D's own
        // members and a walk has to step over them.
        k.aggregate(5, "Nested");
        k.member("n");
        k.pop();
        STDbgBuild_TypedefAdd(k.dbg(), "D::T", "D::T");
        k.pop();
        // E has one parent and a static field but no ordinary member, so it still counts as empty
        // in the sole-parent search.
        iE = k.aggregate(6, "E");
        STDbgBuild_ParentClassAdd(k.dbg(), 0, iB, 0, 0, 1, 0, 0, 0);
        STDbgBuild_StaticMemberAdd(k.dbg(), "count", "count", 2, "E::count");
        k.pop();
        // "val" is the start of two names here and "oth" of only one, which is what the prefix
        // cases need.
        iP = k.aggregate(6, "P");
        k.member("value1");
        k.member("value2");
        k.member("other");
        k.pop();
        iDerived = k.aggregate(6, "Two");
        STDbgBuild_ParentClassAdd(k.dbg(), 0, iB, 0, 0, 1, 0, 0, 0);
        STDbgBuild_ParentClassAdd(k.dbg(), 4, iI, 0, 0, 1, 0, 0, 0);
        k.pop();
        d = k.finish(flags);
    }
    _ST_Sym *sym(int32_t i) const { return k.sym(i); }
};

TEST(StMemberSearch, NestedTypesOnlyWhenListedAndAsked)
{
    Classes plain(0);
    // Asking for nested types is not enough: with the header flag clear they are left out even
    // when includeNested is 1.
    EXPECT_EQ(walk_from(plain.sym(plain.iD), 1), (Names{"x"}));
    Classes listed(NESTED_MEMBERS_FLAG);
    EXPECT_EQ(walk_from(listed.sym(listed.iD), 0), (Names{"x"}));
    // The nested struct's Begin comes out, its own members do not.
    EXPECT_EQ(walk_from(listed.sym(listed.iD), 1), (Names{"x", "Nested", "D::T"}));
}

TEST(StMemberSearch, ParentClassesByKind)
{
    Classes f(0);
    struct Case {
        int32_t skipIndirect, includeHidden;
        Names expected;
    } cases[] = {
        {1, 0, {"B"}},
        {0, 0, {"B", "I"}},
        {1, 1, {"B", "H"}},
        {0, 1, {"B", "I", "H"}},
    };
    for (const Case &c : cases) {
        ST_StructSearch ss;
        ASSERT_EQ(ST_StartStructSearchFromSym(&ss, f.sym(f.iD)), 0);
        Names got;
        while (_ST_Sym *p = ST_NextParentClassSym(&ss, c.skipIndirect, c.includeHidden))
            got.push_back(name_of(ST_ClassSymFromParentSymDefaultLoad(p, 1)));
        EXPECT_EQ(got, c.expected) << c.skipIndirect << c.includeHidden;
    }
    ST_StructSearch ss;
    ASSERT_EQ(ST_StartStructSearchFromSym(&ss, f.sym(f.iE)), 0);
    _ST_Sym *field = ST_NextStaticFieldSym(&ss);
    EXPECT_EQ(name_of(field), "count");
    EXPECT_EQ(ST_NextStaticFieldSym(&ss), nullptr);

    StMessages messages;
    // iD + 4 is member x, past the three parent links. A symbol of the wrong kind is reported, and
    // a null one just gives null.
    EXPECT_EQ(ST_ClassSymFromParentSym(f.sym(f.iD + 4), 0, 0, 1), nullptr);
    EXPECT_NE(messages.last().find("[ST_ClassSymFromParentSym] bad sym"), std::string::npos);
    EXPECT_EQ(ST_ClassSymFromParentSym(nullptr, 0, 0, 1), nullptr);
}

TEST(StMemberSearch, SoleParentOfEmptyStruct)
{
    Classes f(0);
    EXPECT_EQ(ST_SoleParentClassSymOfEmptyStruct(f.sym(f.iD)), nullptr);  // has x
    _ST_Sym *p = ST_SoleParentClassSymOfEmptyStruct(f.sym(f.iE));         // a static field only
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->st, ST_PARENT_CLASS);
    // What comes back is the parent link inside E, so B is reached only by resolving it. Comparing
    // pointers shows that the very symbol built for B is found.
    EXPECT_EQ(ST_ClassSymFromParentSymDefaultLoad(p, 0), f.sym(f.iB));
    EXPECT_EQ(ST_SoleParentClassSymOfEmptyStruct(f.sym(f.iDerived)), nullptr);  // two parents
    EXPECT_EQ(ST_SoleParentClassSymOfEmptyStruct(f.sym(f.iB)), nullptr);        // none
}

TEST(StMemberSearch, MemberByNameAndPrefix)
{
    Classes f(0);
    struct Case {
        // A prefix counts only if exactly one member has it, so "val" fails and "oth" finds other.
        // Prefixes work only while the option is on, case matters, and a null name takes the first
        // member.
        const char *name;
        int32_t allowPrefix, fix;
        const char *expected;
    } cases[] = {
        {"value2", 0, 1, "value2"}, {"val", 1, 1, "<null>"}, {"oth", 1, 1, "other"},
        {"oth", 0, 1, "<null>"},    {"oth", 1, 0, "<null>"}, {"Value1", 0, 1, "<null>"},
        {nullptr, 0, 1, "value1"},
    };
    EXPECT_EQ(name_of(ST_MemberSymFromStructAndName(f.sym(f.iP), "other")), "other");
    EXPECT_EQ(ST_MemberSymFromStructAndName(f.sym(f.iP), "oth"), nullptr);
    EXPECT_EQ(name_of(STDbg_MemberSymFromClassNameAndMemberName(f.d, "P", "value2")), "value2");
    EXPECT_EQ(STDbg_MemberSymFromClassNameAndMemberName(f.d, "P", "x"), nullptr);
    EXPECT_EQ(STDbg_MemberSymFromClassNameAndMemberName(f.d, "Q", "value2"), nullptr);
    for (const Case &c : cases) {
        StOption fix(OPT_FIX_CLASS_NAME_SEARCH, c.fix);
        // A lookup moves the cursor, so each case needs a new start; otherwise it would search
        // only what the previous one left.
        ST_StructSearch ss;
        ASSERT_EQ(ST_StartStructSearchFromSym(&ss, f.sym(f.iP)), 0);
        EXPECT_EQ(name_of(ST_MemberSymFromName(&ss, c.name, c.allowPrefix)), c.expected)
            << (c.name ? c.name : "null") << c.allowPrefix << c.fix;
    }
}

// ---- variants, Ada style ----

struct AdaRecord {
    Kit k{LC_ADA};
    int32_t iRec, iTag;
    STDbg *d;
    AdaRecord()
    {
        iRec = k.aggregate(5, "R");
        k.member("first");
        iTag = k.typed(ST_VARIANT_TAG, "kind", BT_INT, -1);
        // Each alternative is a row of value ranges followed by the block they select. Here 1
        // selects a, 2 to 5 or 7 selects b, and 9 selects c. No range covers 6. The ranges must
        // come directly before their block.
        STDbgBuild_VariantValueAdd(k.dbg(), 1, 1);
        STDbgBuild_VariantPush(k.dbg(), 0);
        k.member("a");
        STDbgBuild_VariantPop(k.dbg());
        STDbgBuild_VariantValueAdd(k.dbg(), 2, 5);
        STDbgBuild_VariantValueAdd(k.dbg(), 7, 7);
        STDbgBuild_VariantPush(k.dbg(), 0);
        k.member("b");
        STDbgBuild_VariantPop(k.dbg());
        STDbgBuild_VariantValueAdd(k.dbg(), 9, 9);
        STDbgBuild_VariantPush(k.dbg(), 0);
        k.member("c");
        STDbgBuild_VariantPop(k.dbg());
        k.member("after");
        k.pop();
        d = k.finish();
    }
};

// A walk along the alternative a known tag value selects.
Names walk_selected(const AdaRecord &f, int64_t tagValue)
{
    ST_StructSearch ss;
    EXPECT_EQ(ST_StartStructSearchFromSym(&ss, f.k.sym(f.iRec)), 0);
    // The cursor names the symbol last handed out, so the walk goes on behind the tag and "kind"
    // is not in the result. The fields set below stand for a tag that was already met and whose
    // value is known.
    ss.cursor = f.k.sym(f.iTag);
    ss.variantSeen = 1;
    ss.allVariants = 0;
    ss.tagState = 1;
    ss.tagValue = tagValue;
    return walk(&ss);
}

TEST(StMemberVariants, AdaRecordWholeAndSelected)
{
    AdaRecord f;
    StMessages messages;
    EXPECT_EQ(walk_from(f.k.sym(f.iRec)), (Names{"first", "kind", "a", "b", "c", "after"}));
    EXPECT_EQ(walk_selected(f, 1), (Names{"a", "after"}));
    EXPECT_EQ(walk_selected(f, 3), (Names{"b", "after"}));
    EXPECT_EQ(walk_selected(f, 7), (Names{"b", "after"}));
    EXPECT_EQ(walk_selected(f, 9), (Names{"c", "after"}));
    // 6 lies between the ranges 2..5 and 7..7, so all three blocks are skipped and only the member
    // behind the variant part is left.
    EXPECT_EQ(walk_selected(f, 6), (Names{"after"}));
    EXPECT_EQ(messages.size(), 0u);
}

TEST(StMemberVariants, UndeterminedTagWalksEveryAlternative)
{
    AdaRecord f;
    for (int32_t quiet : {1, 0}) {
        StOption option(OPT_NO_TAG_VARIANT_WARNING, quiet);
        StMessages messages;
        ST_StructSearch ss;
        ASSERT_EQ(ST_StartStructSearchFromSym(&ss, f.k.sym(f.iRec)), 0);
        // Asks for a single alternative, but nothing supplies a tag value. The walk then falls
        // back to all of them and leaves tagState at 2, while a known value is 1.
        ST_SetStructSearchAllVariants(&ss, 0);
        EXPECT_EQ(walk(&ss), (Names{"first", "kind", "a", "b", "c", "after"}));
        EXPECT_EQ(ss.tagState, 2);
        if (quiet) {
            EXPECT_EQ(messages.size(), 0u);
        } else {
            // One warning for the whole walk, although it passes three alternatives.
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_NE(messages.last().find("[ST_NextMemberSym]: Could not determine tag variant!"), std::string::npos);
        }
    }
}

TEST(StMemberVariants, RangesOfEachAlternative)
{
    AdaRecord f;
    StMessages messages;
    ST_StructSearch ss;
    ST_VariantRange r;
    ASSERT_EQ(ST_StartStructSearchFromSym(&ss, f.k.sym(f.iRec)), 0);
    // Directly after the start the cursor is still before the tag. The call fails with -1 and
    // marks the range as unusable by setting its kind to -1.
    EXPECT_EQ(ST_NextVariantRange(&ss, &r), -1);
    EXPECT_EQ(r.kind, -1);
    EXPECT_NE(messages.last().find("[ST_NextVariantRange]: variant tag was not already encountered"),
              std::string::npos);

    ASSERT_EQ(ST_StartStructSearchFromSym(&ss, f.k.sym(f.iRec)), 0);
    EXPECT_EQ(name_of(ST_NextMemberSym(&ss)), "first");
    // Stepping over the tag is what allows ranges to be read; without these two steps the calls
    // below would fail as above.
    EXPECT_EQ(name_of(ST_NextMemberSym(&ss)), "kind");
    ASSERT_EQ(ST_NextVariantRange(&ss, &r), 0);
    EXPECT_EQ(r.low, 1);
    EXPECT_EQ(r.high, 1);
    // 1 means that no more ranges belong to this alternative. The cursor then stands on its block,
    // which the next step relies on.
    EXPECT_EQ(ST_NextVariantRange(&ss, &r), 1);
    // The block of the first alternative, then the next selectors.
    _ST_Sym *block = ss.cursor;
    ST_StructSearch inner;
    // Takes the address of block because it also moves it, from the block's Begin to its End, the
    // symbol of kind 17 checked below.
    ASSERT_EQ(ST_StartVariantBlockSearch(&inner, &block), 0);
    EXPECT_EQ(walk(&inner), (Names{"a"}));
    EXPECT_EQ(block->st, 17);
    // Putting the outer cursor on the block's End skips the contents. The next call then reads the
    // first range of the second alternative, 2 to 5.
    ss.cursor = block;
    ASSERT_EQ(ST_NextVariantRange(&ss, &r), 0);
    EXPECT_EQ(r.low, 2);
    EXPECT_EQ(r.high, 5);
    ASSERT_EQ(ST_NextVariantRange(&ss, &r), 0);
    EXPECT_EQ(r.low, 7);
    EXPECT_EQ(ST_NextVariantRange(&ss, &r), 1);

    _ST_Sym *notBlock = f.k.sym(f.iRec);
    EXPECT_EQ(ST_StartVariantBlockSearch(&inner, &notBlock), 1);
    // The refused start clears the cursor, so what is left of the earlier inner search cannot be
    // walked by mistake.
    EXPECT_EQ(inner.cursor, nullptr);
}

TEST(StMemberVariants, RangeWithoutNumberEndsTheWalk)
{
    Kit k(LC_ADA);
    const int32_t iRec = k.aggregate(5, "R");
    k.typed(ST_VARIANT_TAG, "kind", BT_INT, -1);
    // A range symbol with low value 2 whose partner, the number giving the high end, is replaced
    // by a member. The walk cannot tell where the alternative begins, so it reports this and
    // stops, and even "after" is not reached.
    k.plain(19, 2);
    k.member("notANumber");
    k.member("after");
    k.pop();
    k.finish();
    StMessages messages;
    EXPECT_EQ(walk_from(k.sym(iRec)), (Names{"kind"}));
    EXPECT_NE(messages.last().find("[ST_NextMemberSym]: stVRange not followed by stVNumber"), std::string::npos);

    ST_StructSearch ss;
    ST_VariantRange r;
    ASSERT_EQ(ST_StartStructSearchFromSym(&ss, k.sym(iRec)), 0);
    // Steps onto the tag so that the range call gets as far as the malformed pair and does not
    // fail earlier for want of a tag.
    ST_NextMemberSym(&ss);
    EXPECT_EQ(ST_NextVariantRange(&ss, &r), -1);
    EXPECT_NE(messages.last().find("[ST_NextVariantRange]: stVRange not followed by stVNumber"), std::string::npos);
}

// ---- variants, C++ encoding ----

struct CppVariant {
    Kit k{LC_CPP};
    int32_t iStruct, iTag, iUnion, iBlock1, iBlock2;
    STDbg *d;
    CppVariant()
    {
        iStruct = k.aggregate(5, "S");
        iTag = k.typed(ST_VARIANT_TAG, "tag", BT_INT, -1);
        // The union does not exist yet, so its index goes in as 0 and is patched below. The member
        // has to come before the union, right behind the tag.
        const int32_t iU = k.typed(ST_MEMBER, "u", BT_UNION, 0);
        iUnion = k.aggregate(7, "U");
        // index names the first word of the member's type pair, so index + 1 is the word that
        // holds the type symbol.
        k.dbg()->auxs[k.sym(iU)->index + 1] = iUnion;
        STDbgBuild_VariantPush(k.dbg(), 0);
        iBlock1 = k.last();
        // In this encoding the values that select a block are listed in an unnamed enumeration
        // inside it: 1 and 2 for the first block.
        STDbgBuild_EnumPush(k.dbg(), 4, "", "");
        STDbgBuild_EnumValAdd(k.dbg(), 1, "V1");
        STDbgBuild_EnumValAdd(k.dbg(), 2, "V2");
        STDbgBuild_EnumPop(k.dbg());
        k.member("a");
        STDbgBuild_VariantPop(k.dbg());
        STDbgBuild_VariantPush(k.dbg(), 0);
        iBlock2 = k.last();
        // The member comes before the enumeration here, unlike in the first block, so a lookup
        // that checked only the block's first symbol would miss the value 3.
        k.member("b");
        STDbgBuild_EnumPush(k.dbg(), 4, "", "");
        STDbgBuild_EnumValAdd(k.dbg(), 3, "V3");
        STDbgBuild_EnumPop(k.dbg());
        STDbgBuild_VariantPop(k.dbg());
        k.pop();
        k.member("after");
        k.pop();
        d = k.finish();
    }
};

TEST(StMemberVariants, CppUnionOfAlternatives)
{
    CppVariant f;
    StMessages messages;
    // The alternatives' members take the place of u; neither the union nor the unnamed
    // enumerations show up.
    EXPECT_EQ(walk_from(f.k.sym(f.iStruct)), (Names{"tag", "a", "b", "after"}));
    const _ST_Sym *tag = f.k.sym(f.iTag);
    EXPECT_EQ(ST_VariantSymFromVMemberSym(tag, 2, 0), f.k.sym(f.iBlock1));
    EXPECT_EQ(ST_VariantSymFromVMemberSym(tag, 3, 0), f.k.sym(f.iBlock2));  // enumeration last
    EXPECT_EQ(ST_VariantSymFromVMemberSym(tag, 4, 0), nullptr);
    // No enumeration holds 0, but with the last argument set the value does not matter and the
    // first block is returned.
    EXPECT_EQ(ST_VariantSymFromVMemberSym(tag, 0, 1), f.k.sym(f.iBlock1));
    EXPECT_EQ(messages.size(), 0u);

    // A known tag value narrows the walk to its alternative.
    ST_StructSearch ss;
    ASSERT_EQ(ST_StartStructSearchFromSym(&ss, f.k.sym(f.iStruct)), 0);
    ss.cursor = f.k.sym(f.iTag);
    ss.allVariants = 0;
    ss.variantSeen = 1;
    ss.tagState = 1;
    ss.tagValue = 3;
    // The result ends with the chosen alternative and does not go on to "after", unlike the
    // selected walks over the Ada record.
    EXPECT_EQ(walk(&ss), (Names{"b"}));
}

// ---- damaged tables ----

// Every walk over a table whose skip indexes, kinds and auxiliary links are
// mutated at random ends, moving forward, without reading outside it.
TEST(StMemberFuzz, MutatedTablesEndEveryWalk)
{
    StMessages messages;  // reports are expected; they are not checked
    std::mt19937 rng(60);
    const uint8_t kinds[] = {0, 7, 8, 9, 14, 15, 16, 17, 18, 19, 20, 21, 25, 26};
    for (int round = 0; round < 300; ++round) {
        // Both tables are rebuilt in each round, so damage does not pile up and a round has at
        // most three changed places per table.
        CppVariant cpp;
        AdaRecord ada;
        for (STDbg *d : {cpp.d, ada.d}) {
            d->headerFlags ^= rng() & NESTED_MEMBERS_FLAG;
            for (int m = 0; m < 3; ++m) {
                _ST_Sym &s = d->syms[rng() % d->symsCount];
                switch (rng() % 4) {
                // Gives -2 up to symsCount + 1, so besides valid indexes there are two below the
                // table and two past its end.
                case 0: s.index = static_cast<int32_t>(rng() % (d->symsCount + 4)) - 2; break;
                case 1: s.st = kinds[rng() % sizeof kinds]; break;
                case 2: s.stm = static_cast<uint8_t>(rng() % 21); break;
                default:
                    // Without this check an empty table would mean a remainder by zero.
                    if (d->auxsCount > 0)
                        d->auxs[rng() % d->auxsCount] = static_cast<int32_t>(rng() % (d->symsCount + 4)) - 2;
                }
            }
            for (int32_t i = 0; i < d->symsCount; ++i) {
                for (int32_t all = 0; all < 2; ++all) {
                    ST_StructSearch ss;
                    // The first start takes enumerations but refuses variant blocks, so the plain
                    // start is tried as well. Symbols that neither accepts are passed over.
                    if (ST_StartStructOrEnumSearchFromSym(&ss, &d->syms[i]) != 0 &&
                        ST_StartStructSearchFromSym(&ss, &d->syms[i]) != 0)
                        continue;
                    ST_SetStructSearchIncludeNested(&ss, 1, 1);
                    // The first pass picks one alternative by a random known tag value, the second
                    // walks all of them with no tag state.
                    ss.allVariants = static_cast<uint8_t>(all);
                    ss.tagState = all ? 0 : 1;
                    ss.tagValue = rng() % 10;
                    ss.variantSeen = 1;
                    int32_t steps = 0;
                    const _ST_Sym *prev = nullptr;
                    while (_ST_Sym *m = ST_NextMemberSym(&ss)) {
                        ASSERT_TRUE(m >= d->syms && m < d->syms + d->symsCount);
                        // Each symbol must lie behind the one before. In a table of fixed size
                        // this alone forces an end, whatever the damaged skip indexes say.
                        ASSERT_TRUE(prev == nullptr || m > prev);
                        prev = m;
                        ASSERT_LT(++steps, d->symsCount);
                    }
                    ST_VariantRange r;
                    // The search is started again, since the member walk has used it up.
                    // variantSeen is then forced, or most starts would be turned away for not
                    // having met a tag.
                    ST_StartStructSearchFromSym_Doit(&ss, &d->syms[i], 1, 1);
                    ss.variantSeen = 1;
                    for (steps = 0; ss.cursor && ST_NextVariantRange(&ss, &r) == 0; ++steps)
                        ASSERT_LT(steps, d->symsCount);
                    // The results of these three calls are not compared with anything; they only
                    // have to return on any symbol, whatever its kind.
                    ST_VariantSymFromVMemberSym(&d->syms[i], rng() % 5, all);
                    ST_SoleParentClassSymOfEmptyStruct(&d->syms[i]);
                    ST_ClassSymFromParentSym(&d->syms[i], 1, 0, 1);
                }
            }
        }
    }
}

}  // namespace

namespace {

// ---- C++ names and lambdas ----

TEST(StCppSpecial, UnqualifiedAndBaseNames)
{
    // The cut comes after the last :: that is not inside brackets or parentheses, so E::F in an
    // argument list is ignored. An unclosed < as in "A::B<C" does not hide the :: before it.
    struct {
        const char *name;
        const char *unqualified;
    } cases[] = {
        {"A::B<C::D>::f(E::F)", "f(E::F)"},
        {"f", "f"},
        {"A::f", "f"},
        {"N::[lambda (int) (instance 1)]", "[lambda (int) (instance 1)]"},
        {"A::operator()(int)", "operator()(int)"},
        {"X<(a::b)>::y", "y"},
        {"::g", "g"},
        {"", ""},
        {"A::B<C", "B<C"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(ST_UnqualifiedNameFromName(c.name), c.unqualified) << c.name;
    EXPECT_EQ(ST_UnqualifiedNameFromName(nullptr), nullptr);

    // The argument list is found from the closing parenthesis at the end back to its partner, so
    // "(int (*)(char))" goes as a whole. With no partner, as in "k(int" or ")x", the name stays as
    // it is.
    struct {
        const char *name;
        int32_t unqualified;
        const char *base;
    } bases[] = {
        {"A::f(int (*)(char))", 0, "A::f"}, {"A::f(int (*)(char))", 1, "f"}, {"g", 0, "g"},
        {"A::g", 1, "g"},                   {"h()", 1, "h"},                 {"k(int", 0, "k(int"},
        {")x", 0, ")x"},
    };
    for (const auto &c : bases) {
        char *b = ST_ProcBaseNameFromName(c.name, c.unqualified);
        EXPECT_STREQ(b, c.base) << c.name << c.unqualified;
        gen_free_hook(b);
    }
    // A null name also gives an allocated string, so the caller frees the result in every case.
    char *empty = ST_ProcBaseNameFromName(nullptr, 0);
    EXPECT_STREQ(empty, "");
    gen_free_hook(empty);
}

TEST(StCppSpecial, OldFormatLambdaClassNames)
{
    // A name counts only if the lambda part follows a ::, ends the string and has balanced
    // parentheses. The last group needs only to begin with "instance", so "(instances)" passes and
    // "(count 1)" does not.
    struct {
        const char *name;
        int32_t lambda;
    } cases[] = {
        {"N::[lambda (int) (instance 1)]", 1},
        {"[lambda (int) (instance 1)]", 0},
        {"A<int>::f(int)::[lambda(char)(instance 2)]", 1},
        {"N::[lambda (int) (instance 1)] ", 0},
        {"N::[lambda (int) (instance 1)]x", 0},
        {"N::[lambda (int) (instances)]", 1},
        {"N::[lambda (int (instance 1)]", 0},
        {"N::[lambda (int)]", 0},
        {"N::[lambda (int) (count 1)]", 0},
        {"N)::[lambda (int) (instance 1)]", 0},
        {"N::[lambdax]", 0},
        {"", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ST_IsLambdaClassName(c.name), c.lambda) << c.name;
    EXPECT_EQ(ST_IsLambdaClassName(nullptr), 0);
}

TEST(StCppSpecial, LambdaClassesAndCapturedThis)
{
    // The two versions lie on either side of 40. Below it a lambda class is recognized by its
    // name; from 40 on the name is ignored and the class code 20 decides.
    for (uint32_t version : {39u, 41u}) {
        Kit k(LC_CPP, version);
        const int32_t iOld = k.aggregate(6, "N::[lambda (int) (instance 1)]");
        k.member("x");
        k.pop();
        const int32_t iBare = k.aggregate(6, "[lambda (int) (instance 1)]");
        k.pop();
        const int32_t iNew = k.aggregate(20, "L");
        // Type code 1 is accepted for a captured this, while the class below has a member "this"
        // of type BT_INT, which is turned down in spite of its name.
        k.typed(ST_MEMBER, "__qvx_captured_this", 1, -1);
        k.pop();
        const int32_t iIntThis = k.aggregate(20, "M");
        const int32_t iMember = k.typed(ST_MEMBER, "this", BT_INT, -1);
        k.pop();
        k.finish();
        const bool flagForm = version >= 40;
        EXPECT_EQ(ST_IsLambdaClassSym(k.sym(iOld)), flagForm ? 0 : 1);
        EXPECT_EQ(ST_IsLambdaClassSym(k.sym(iBare)), 0);
        EXPECT_EQ(ST_IsLambdaClassSym(k.sym(iNew)), flagForm ? 1 : 0);
        if (flagForm) {
            EXPECT_EQ(name_of(ST_CapturedThisFromLambdaClassSym(k.sym(iNew))), "__qvx_captured_this");
            EXPECT_EQ(ST_CapturedThisFromLambdaClassSym(k.sym(iIntThis)), nullptr);  // not a pointer
            EXPECT_EQ(ST_LambdaClassFromMemberSym(k.sym(iMember)), k.sym(iIntThis));
        } else {
            EXPECT_EQ(ST_CapturedThisFromLambdaClassSym(k.sym(iOld)), nullptr);
            // iOld + 1 is the member x, which leads back to the class around it.
            EXPECT_EQ(ST_LambdaClassFromMemberSym(k.sym(iOld + 1)), k.sym(iOld));
        }
    }
    EXPECT_EQ(ST_IsConstructorProcFromLine(nullptr, -1), 0);
}

TEST(StCppSpecial, TemplateTypedSymbols)
{
    Kit k(LC_CPP);
    k.aggregate(6, "C");
    const int32_t iPlain = k.typed(ST_MEMBER, "plain", BT_INT, -1);
    const int32_t iTemplate = k.typed(ST_MEMBER, "t", BT_INT, -1);
    const int32_t iAfterPointer = k.typed(ST_MEMBER, "p", BT_INT, -1);
    const int32_t iAfterEnd = k.typed(ST_MEMBER, "q", BT_INT, -1);
    k.pop();
    k.finish();
    STDbg *d = k.dbg();
    // Qualifiers are 4-bit fields from bit 16 up in the first type word, and 11 is the one looked
    // for. It is found in the first field, or in the second when the first holds another qualifier
    // such as 1. The type words are patched after finish(), where index still leads to them.
    d->auxs[k.sym(iTemplate)->index] |= 11 << 16;
    d->auxs[k.sym(iAfterPointer)->index] |= (1 << 16) | (11 << 20);
    d->auxs[k.sym(iAfterEnd)->index] |= 11 << 20;  // after the first empty qualifier
    EXPECT_EQ(ST_IsTemplateTypedSym(k.sym(iPlain)), 0);
    EXPECT_EQ(ST_IsTemplateTypedSym(k.sym(iTemplate)), 1);
    EXPECT_EQ(ST_IsTemplateTypedSym(k.sym(iAfterPointer)), 1);
    EXPECT_EQ(ST_IsTemplateTypedSym(k.sym(iAfterEnd)), 0);
    EXPECT_EQ(ST_IsTemplateTypedSym(nullptr), 0);
}

// Random names never make the name scanners read past their terminator.
TEST(StCppSpecial, RandomNamesStayInside)
{
    std::mt19937 rng(114);
    // Made of the separators and the letters of "lambda" and "instance", so that the scanners meet
    // many near misses. The - 1 in the pick below leaves out the string's own terminator.
    const char alphabet[] = "ab:<>()[] ,lambdainstance*&";
    for (int round = 0; round < 20000; ++round) {
        std::string s(rng() % 40, ' ');
        for (char &c : s)
            c = alphabet[rng() % (sizeof alphabet - 1)];
        // Random text would hardly ever form the whole lambda pattern, so a quarter of the names
        // get it wrapped around them.
        if (rng() % 4 == 0)
            s = "N::[lambda (" + s + ") (instance " + s + ")]";
        // Exact-size heap copy: reading past the end is caught.
        char *copy = gen_strdup(s.c_str());
        const char *u = ST_UnqualifiedNameFromName(copy);
        // The result points into the name itself and may equal its end, as for a name that
        // finishes with ::.
        ASSERT_TRUE(u >= copy && u <= copy + s.size());
        ST_IsLambdaClassName(copy);
        for (int32_t flag : {0, 1}) {
            char *b = ST_ProcBaseNameFromName(copy, flag);
            ASSERT_LE(strlen(b), s.size());
            gen_free_hook(b);
        }
        gen_free_hook(copy);
    }
}

}  // namespace
