// The variable descriptor: its initial state, qualifier slots, copies,
// initialisers, names and type references, storage-class predicates, value
// buffers and the host callbacks reached through it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "st_dnmkit.h"
#include "st_messages.h"
#include "st_scopekit.h"
#include "st_testdir.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stdnmrefs.h"
#include "symtab/core/stsymtab.h"
#include "symtab/symbols/stscopewalk.h"
#include "symtab/symbols/stvar.h"
#include "symtab/symbols/stvarcodes.h"

namespace {

using namespace st_scopekit;

using stv::SC_PANDO_LOCAL;
using stv::TQ_ARRAY;
using stv::TQ_POINTER;

// An option number. The initial state test runs with it on and off, as it decides which bits of
// flagsB are cleared.
enum : int32_t {
    OPT_FIX_PACKED_MEMBERS_IN_LAMBDA_CLASS = 140,
};

// The layout of the value bytes of basic type 59, copied in and out with memcpy. Its order and
// field types must agree with what the library's copy and free functions expect; count is the
// number of strings in texts.
struct MacroValue {
    uint32_t count;
    char **texts;
    char *first;
    char *second;
};

}  // namespace

TEST(StVar, InitialState)
{
    for (int32_t fix : {1, 0}) {
        StOption option(OPT_FIX_PACKED_MEMBERS_IN_LAMBDA_CLASS, fix);
        ST_Var v;
        // The descriptor starts full of nonzero bytes, so a field that initialisation forgets
        // shows up. flagsB gets all ones to reveal exactly which of its bits are cleared.
        memset(&v, 0xA5, sizeof v);
        v.flagsB = 0xFF;
        ST_InitVar(&v, nullptr);
        for (int32_t k = 0; k < ST_VAR_NUM_DIMS; ++k) {
            EXPECT_EQ(v.dim[k].bounds.iAux, -1) << k;
            EXPECT_EQ(v.dim[k].bounds.low, 0) << k;
            EXPECT_EQ(v.dim[k].bounds.high, 0) << k;
            EXPECT_EQ(v.dimFlags[k], 0u) << k;
        }
        EXPECT_FALSE(ST_IsSymRefSet(&v.userType));
        EXPECT_FALSE(ST_IsSymRefSet(&v.typedefType));
        EXPECT_EQ(v.userType.iDnm, -1);
        EXPECT_EQ(v.flagsA, ST_VAR_A_INITIAL);
        EXPECT_EQ(v.flagsA, 1u << 5);
        // The pack-selection flag is cleared only under the option.
        EXPECT_EQ((v.flagsB & ST_VAR_B_PACK_SELECTED) != 0, fix == 0);
        // The low three bits are cleared in both runs, the high four only with the option on: 0xFF
        // then leaves 0 there, otherwise 0xF0.
        EXPECT_EQ(v.flagsB & 7, 0);
        EXPECT_EQ(v.flagsB & 0xF0, fix ? 0 : 0xF0);
        EXPECT_TRUE(gadr_is_invalid(v.asym.value));
        // Indexes start at -1 because 0 is a valid index and would refer to a real entry.
        EXPECT_EQ(v.asym.iSym, -1);
        EXPECT_EQ(v.asym.index, -1);
        EXPECT_EQ(v.asym.lifeTimeIAux, -1);
        EXPECT_EQ(v.asym.dbg, nullptr);
        EXPECT_EQ(v.typeWord1 | v.typeWord2 | v.typeWord3, 0u);
        for (uint8_t b : v.value)
            ASSERT_EQ(b, 0);
        EXPECT_EQ(v.spare, 0u);
    }
    EXPECT_NE(ST_InitVar(nullptr, nullptr), 0);
}

TEST(StVar, QualifierSlotsAndContinuationFlags)
{
    ST_Var v;
    ST_InitVar(&v, nullptr);
    // All slots are filled before any is read, so a write that spills into a neighbour is noticed.
    // 1 + k % 11 runs from 1 to 11 and starts again at slot 11; it is not 0, the value of an empty
    // slot.
    for (int32_t k = 0; k < ST_VAR_NUM_TQ; ++k)
        ASSERT_EQ(ST_RawSetTypeQualifierOfVar(&v, k, 1 + k % 11), 0) << k;
    for (int32_t k = 0; k < ST_VAR_NUM_TQ; ++k)
        EXPECT_EQ(ST_RawTypeQualifierFromVar(&v, k), 1 + k % 11) << k;
    // Slot 19 does not exist, on any descriptor.
    EXPECT_EQ(ST_RawTypeQualifierFromVar(&v, 19), 0);
    EXPECT_EQ(ST_RawTypeQualifierFromVar(&v, 40), 0);
    // A slot out of range reads as 0, the same as an empty one, while writing to it is reported as
    // an error.
    EXPECT_NE(ST_RawSetTypeQualifierOfVar(&v, 19, 1), 0);
    EXPECT_TRUE(v.typeWord1 & ST_VAR_CONTINUED);
    EXPECT_TRUE(v.typeWord2 & ST_VAR_CONTINUED2);
    // Basic type, language and value flag share word 1 with qualifiers 0-3.
    ST_SetBtOfVar(&v, 0x7F);
    ST_SetLanguageOfVar(&v, 31);
    ST_SetHasValueOfVar(&v, 1);
    EXPECT_EQ(ST_BtFromVar(&v), 0x7F);
    EXPECT_EQ(ST_LanguageFromVar(&v), 31);
    EXPECT_EQ(ST_HasValueFromVar(&v), 1);
    for (int32_t k = 0; k < 4; ++k)
        EXPECT_EQ(ST_RawTypeQualifierFromVar(&v, k), 1 + k) << k;
    EXPECT_EQ(ST_LanguageFromVar(nullptr), 0);
}

TEST(StVar, DeepCopies)
{
    ST_Var v;
    ST_InitVar(&v, nullptr);
    v.asym.sc = SC_PANDO_LOCAL;
    // A nonzero second value, to show that the copy clears it instead of taking it over.
    gadr_from_u32(v.asym.value2, 77);
    ST_Var copy;
    ASSERT_EQ(ST_CopyVarDeep(&copy, &v), 0);
    // A debugger-local variable's copy holds its own address.
    EXPECT_EQ(gadr_to_u64(copy.asym.value) & 0xFFFFFFFFu, reinterpret_cast<uintptr_t>(&copy) & 0xFFFFFFFFu);
    EXPECT_TRUE(gadr_is_zero(copy.asym.value2));

    // Basic type 59 owns its strings; the deep copy owns its own.
    ST_Var *macro = ST_NewVar();
    ST_SetBtOfVar(macro, ST_BT_PANDO_MACRO);
    // The strings come from the library's own allocator because ST_FreeVarAndContents releases
    // them. Once the bytes are copied into the descriptor it owns them, and mv must not free them.
    MacroValue mv{2, static_cast<char **>(gen_calloc_hook(2, sizeof(char *))), gen_strdup("a"), gen_strdup("b")};
    mv.texts[0] = gen_strdup("x");
    mv.texts[1] = gen_strdup("y");
    memcpy(macro->value, &mv, sizeof mv);
    ST_Var *twin = ST_NewVar();
    ASSERT_EQ(ST_CopyVarDeep(twin, macro), 0);
    MacroValue tv;
    memcpy(&tv, twin->value, sizeof tv);
    // Shared pointers would be freed twice by the two calls below.
    EXPECT_NE(tv.texts, mv.texts);
    EXPECT_NE(tv.first, mv.first);
    EXPECT_STREQ(tv.texts[1], "y");
    EXPECT_STREQ(tv.second, "b");
    ST_FreeVarAndContents(macro);
    ST_FreeVarAndContents(twin);
    ST_FreeVarAndContents(nullptr);
}

TEST(StVar, InitialisersAndNames)
{
    ST_Var v;
    // The strings outlive both descriptors, so the test does not depend on how names are held.
    std::string use = "count", mangled = "count_m", link = "_count";
    ASSERT_EQ(ST_InitVarFromNames(&v, nullptr, use.c_str(), mangled.c_str()), 0);
    EXPECT_EQ(v.asym.st, ST_ST_VAR_NAMED);
    EXPECT_STREQ(ST_UseNameFromVar(&v), "count");
    EXPECT_STREQ(ST_MangledNameFromVar(&v), "count_m");
    EXPECT_EQ(ST_HasUseNameFromVar(&v), 1);
    ST_SetVarNames(&v, use.c_str(), mangled.c_str(), link.c_str());
    ST_Var named;
    ST_InitVarNamedAsVar(&named, &v);
    EXPECT_STREQ(ST_UseNameFromVar(&named), "count");
    // Kind 1 selects the mangled name.
    EXPECT_STREQ(ST_NameFromVarAndKind(&named, 1), "count_m");
    ST_ClearVarNames(&named);
    // A cleared name reads as an empty string, not as null; ST_HasUseNameFromVar tells whether
    // there is one.
    EXPECT_STREQ(ST_UseNameFromVar(&named), "");
    EXPECT_EQ(ST_HasUseNameFromVar(&named), 0);
    EXPECT_STREQ(ST_UseNameFromVar(nullptr), "");

    ST_InitVarFromInt64Constant(&v, nullptr, -5);
    int64_t value;
    memcpy(&value, v.value, sizeof value);
    EXPECT_EQ(value, -5);
    EXPECT_EQ(v.asym.st, ST_ST_VAR_INT_CONSTANT);
    EXPECT_EQ(ST_BtFromVar(&v), 6);
    EXPECT_EQ(ST_HasValueFromVar(&v), 1);

    // The descriptor still has a value from the constant before. The pointer's address goes into
    // the symbol copy instead, so the value flag must drop to 0 while value.lo becomes 0x4000.
    ST_InitVarPointerToBtAtU32Adr(&v, nullptr, 2, 0x4000);
    EXPECT_EQ(ST_RawTypeQualifierFromVar(&v, 0), TQ_POINTER);
    EXPECT_EQ(ST_HasValueFromVar(&v), 0);
    EXPECT_EQ(v.asym.value.lo, 0x4000u);
    ST_InitVarFromU32Adr(&v, nullptr, 0x8000);
    EXPECT_EQ(ST_BtFromVar(&v), 1);
    EXPECT_EQ(v.asym.value.lo, 0x8000u);

    // Reset keeps the symbol copy, the value and the language.
    ST_SetLanguageOfVar(&v, 3);
    // Gives the reset a qualifier to remove; language 3 and address 0x8000 are what must survive
    // it.
    ST_RawSetTypeQualifierOfVar(&v, 2, TQ_ARRAY);
    ST_ResetVarToBt(&v, 10, 0);
    EXPECT_EQ(ST_BtFromVar(&v), 10);
    EXPECT_EQ(ST_RawTypeQualifierFromVar(&v, 2), 0);
    EXPECT_EQ(ST_LanguageFromVar(&v), 3);
    EXPECT_EQ(v.asym.value.lo, 0x8000u);

    // Null pointer constants need a C++ program and one of two names.
    ST_SymTab *t = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
    std::string np = "nullptr";
    // The conditions are met one by one: the right name without the language gives 0, both
    // together give 1, and the language with another name gives 0 again.
    ST_InitVarPointerToBt(&v, t, 0, 0);
    ST_SetHasValueOfVar(&v, 1);
    ST_SetVarName(&v, np.c_str());
    EXPECT_EQ(ST_IsNullPointerConstantVar(&v), 0);
    t->programLanguage = 3;
    EXPECT_EQ(ST_IsNullPointerConstantVar(&v), 1);
    ST_SetVarName(&v, use.c_str());
    EXPECT_EQ(ST_IsNullPointerConstantVar(&v), 0);
    ST_FreeSymTab(t);
}

TEST(StVar, CodeTreeNames)
{
    // The address mode is global state, so the old one is kept and put back at the end for the
    // tests that follow.
    uint32_t mode = gadr_set_mode(GADR_MODE_32BIT);
    STDbg *d = build_two_procs();
    ST_CodeTree tree{};
    // Trees and references name a symbol by its index in the debug file's array, here found by
    // subtracting pointers.
    tree.iSym = static_cast<int32_t>(sym_named(d, "x") - d->syms);
    EXPECT_STREQ(ST_NameFromCodeTree(nullptr, d), "NO_TREE");
    EXPECT_STREQ(ST_NameFromCodeTree(&tree, d), "x");
    // iSym still points at x, so this shows that the type mark is looked at before the symbol.
    tree.byteValue = 1;
    EXPECT_STREQ(ST_NameFromCodeTree(&tree, d), "TREE_IS_TYPE");
    tree.byteValue = 0;
    tree.iSym = -1;
    EXPECT_STREQ(ST_NameFromCodeTree(&tree, d), "TREE_HAS_NO_SYM");
    STDbg_Free(d);
    gadr_set_mode(mode);
}

TEST(StVar, TypeReferencesWithoutASymbolTable)
{
    uint32_t mode = gadr_set_mode(GADR_MODE_32BIT);
    STDbg *d = build_two_procs();
    _ST_Sym *s = sym_named(d, "S");
    ST_Var v;
    ST_InitVar(&v, nullptr);
    // There is no table to search, so the debug file has to come from the symbol copy: copying a
    // symbol of d brings its dbg pointer along.
    v.asym = *sym_named(d, "a");
    ST_SetUserTypeOfVarFromDbg(&v, d, static_cast<int32_t>(s - d->syms));
    EXPECT_EQ(ST_UserTypeSymFromVar(&v), s);
    EXPECT_STREQ(ST_UserTypeNameFromVar(&v), "S");
    EXPECT_STREQ(ST_LocalUserTypeNameFromVar(&v), "S");
    // A function's type names no user type.
    ST_RawSetTypeQualifierOfVar(&v, 0, 2);
    EXPECT_EQ(ST_UserTypeSymFromVar(&v), nullptr);
    ST_ClearUserTypeOfVar(&v);
    EXPECT_STREQ(ST_LocalUserTypeNameFromVar(&v), "");
    EXPECT_EQ(ST_TypedefSymFromVar(&v), nullptr);
    ST_Var other;
    ST_InitVar(&other, nullptr);
    // Index 3 is merely carried over as a reference by the copy, not looked up.
    ST_SetTypedefOfVarFromDbg(&other, d, 3);
    ST_CopyTypedefOfVar(&v, &other);
    EXPECT_EQ(v.typedefType.iSym, 3);
    // The copied symbol does not yet say which one it is. Once iSym holds an index, the search
    // gives the symbol at that index, S, whatever was copied before.
    EXPECT_EQ(ST_SymFromVar(&v), nullptr);
    v.asym.iSym = static_cast<int32_t>(s - d->syms);
    EXPECT_EQ(ST_SymFromVar(&v), s);
    STDbg_Free(d);
    gadr_set_mode(mode);
}

TEST(StVar, StorageClassPredicates)
{
    // A register plus an offset is an address, so class 19 counts as in memory, and so does class
    // 10 despite its name. Classes 7 and 9 are neither in registers nor in memory. In each row the
    // two memory columns are opposites.
    const struct {
        uint8_t sc;
        int32_t reg, regPlusOffset, regOrRpo, notInMemory, inMemory, debuggerLocal;
    } rows[] = {
        {4, 1, 0, 1, 1, 0, 0},   // Register
        {31, 1, 0, 1, 1, 0, 0},  // Register-Bits
        {19, 0, 1, 1, 0, 1, 0},  // Reg-Plus-Offset
        {7, 0, 0, 0, 1, 0, 1},   // PANDO-Local
        {9, 0, 0, 0, 1, 0, 1},   // unnamed 9
        {10, 0, 0, 0, 0, 1, 0},  // Register-Image
        {2, 0, 0, 0, 0, 1, 0},   // Data
    };
    for (const auto &r : rows) {
        ST_Var v;
        ST_InitVar(&v, nullptr);
        v.asym.sc = r.sc;
        EXPECT_EQ(ST_IsRegisterVar(&v), r.reg) << int(r.sc);
        EXPECT_EQ(ST_IsRegisterVar2(&v), r.reg) << int(r.sc);
        EXPECT_EQ(ST_IsRegisterSc(r.sc), r.reg) << int(r.sc);
        EXPECT_EQ(ST_IsRegPlusOffsetVar(&v), r.regPlusOffset) << int(r.sc);
        EXPECT_EQ(ST_IsRegisterOrRegPlusOffsetVar(&v), r.regOrRpo) << int(r.sc);
        EXPECT_EQ(ST_IsNotInMemorySc(&v), r.notInMemory) << int(r.sc);
        EXPECT_EQ(ST_IsInMemoryVar(&v), r.inMemory) << int(r.sc);
        EXPECT_EQ(ST_IsDebuggerLocalVar(&v), r.debuggerLocal) << int(r.sc);
    }
    // For null both memory questions answer 0, so one must not be computed as the negation of the
    // other.
    EXPECT_EQ(ST_IsInMemoryVar(nullptr), 0);
    EXPECT_EQ(ST_IsNotInMemorySc(nullptr), 0);
    StMessages m;
    EXPECT_EQ(ST_HasMemoryStorageFromVar(nullptr), 0);
    EXPECT_EQ(m.last(), "<libst>: unimplemented: [ST_HasMemoryStorageFromVar]");
}

TEST(StVar, TruncatedValueBuffersKeepTheirFirstBytes)
{
    // The size is rounded up to 1, 2, 4 or 8 bytes, then to multiples of 4 up to 16; 9, for
    // example, keeps 12. Above 16 the whole buffer of 64 bytes is kept, and size 0 still keeps one
    // byte.
    const struct {
        int32_t size;
        int32_t kept;
    } rows[] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {5, 8}, {9, 12}, {13, 16}, {16, 16}, {17, 64}};
    for (const auto &r : rows) {
        uint8_t buffer[ST_VAR_VALUE_SIZE];
        // A nonzero filler, so that kept bytes can be told from cleared ones.
        memset(buffer, 0xEE, sizeof buffer);
        ST_TruncateValueBuffer(buffer, r.size);
        for (int32_t k = 0; k < ST_VAR_VALUE_SIZE; ++k)
            ASSERT_EQ(buffer[k], k < r.kept ? 0xEE : 0) << r.size << " " << k;
    }
}

TEST(StVar, HostCallbacksThroughADescriptor)
{
    StMessages m;
    ST_Var v;
    ST_InitVar(&v, nullptr);
    int64_t offset = 9;
    int32_t reg = 0;
    // Without a table there is no host to ask and the result is -1, but the offset is still set to
    // 0. The 9 put there beforehand makes this visible.
    EXPECT_EQ(STClient_RegisterOffset(&v, 3, &offset), -1);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(STClient_RegisterNumberAndOffset(&reg, &v, 5, &offset), -1);
    // The register number is handed through even though the call fails.
    EXPECT_EQ(reg, 5);
    EXPECT_EQ(STClient_FixupVar(&v), -1);
    EXPECT_EQ(STClient_VarValue(nullptr), -1);

    ST_SymTab *t = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
    ST_InitVar(&v, t);
    offset = 9;
    // With a table the same call succeeds and gives 3, equal to the register asked for.
    EXPECT_EQ(STClient_RegisterOffset(&v, 3, &offset), 3);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(STClient_FixupVar(&v), 0);
    ST_Var out;
    EXPECT_EQ(STClient_VariantTagVar(&out, &v, nullptr), 3);
    ST_FreeSymTab(t);
}

TEST(StVar, RegisterInformation)
{
    STDbg *dbg = STDbg_New();
    // The rows show an order of decisions. A user type in file 0 gives 1 whatever else is set;
    // otherwise a debug file gives 0, even for storage class 4; with neither, the storage class
    // decides. Class 31 gives 0 there, although ST_IsRegisterVar accepts it.
    struct Case {
        int32_t userTypeIDnm;
        bool withDbg;
        int32_t sc;
        int32_t want;
    } cases[] = {
        {0, true, 1, 1},   // a user type of the special file
        {0, false, 1, 1},
        {1, true, 4, 0},   // a debug file records none
        {-1, true, 4, 0},
        {-1, false, 4, 1},  // free-standing: by its storage class
        {-1, false, 1, 0},
        {2, false, 31, 0},
    };
    for (const Case &c : cases) {
        ST_Var var;
        ST_InitVar(&var, nullptr);
        var.userType.iDnm = c.userTypeIDnm;
        var.asym.dbg = c.withDbg ? dbg : nullptr;
        var.asym.sc = static_cast<uint8_t>(c.sc);
        EXPECT_EQ(ST_HasRegisterInfoFromVar(&var), c.want) << c.userTypeIDnm << " " << c.withDbg << " " << c.sc;
    }
    EXPECT_EQ(ST_HasRegisterInfoFromVar(nullptr), 0);
    STDbg_Free(dbg);
}

namespace {

class StVarFiles : public StTempDirTest {};

}  // namespace

TEST_F(StVarFiles, DebugFileOfAReference)
{
    st_kit::Dnm desc;
    desc.dloFiles = {{"a.o", 1}, {"b.o", 1}};
    st_kit::write_dnm(desc, file("r.dnm"));
    ST_SymTab *t = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
    STDnm *d = ST_LoadDnmFile(t, nullptr, file("r.dnm").c_str(), 1, 0);
    ASSERT_NE(d, nullptr);
    // Module 0's debug file is loaded (and freed with the .dnm); module 1's
    // is not.
    STDbg *dbg = STDbg_New();
    dbg->dnm = d;
    dbg->iDlo = 0;
    dbg->refCount = 1;
    _ST_Sym *sym = STDbg_SymAdd(dbg, 1, 1, 0);
    d->dloFiles[0].dbg = dbg;

    ST_SymRef ref;
    ASSERT_EQ(ST_SymRefFromSym(&ref, sym), d);
    EXPECT_EQ(ST_DbgFromSymRef(t, &ref), dbg);
    EXPECT_EQ(ST_SymFromSymRef(t, &ref), sym);
    ST_Var var;
    ST_InitVar(&var, t);
    var.userType = ref;
    EXPECT_EQ(ST_UserTypeDbgFromVar(&var), dbg);

    StMessages m;
    // The first number is iDnm and the second the module. A module that is not loaded and an unset
    // reference are ordinary cases and give null silently; a file number the table does not have,
    // 5, gives null with a message.
    const ST_SymRef unloaded = {1, 1, 0}, unset = {-1, -1, -1}, noFile = {5, 0, 0};
    EXPECT_EQ(ST_DbgFromSymRef(t, &unloaded), nullptr);
    EXPECT_EQ(ST_DbgFromSymRef(t, &unset), nullptr);
    EXPECT_EQ(m.size(), 0u);
    EXPECT_EQ(ST_DbgFromSymRef(t, &noFile), nullptr);
    EXPECT_EQ(m.last(), "<libst>: bad iDnm (5)");
    EXPECT_EQ(ST_DbgFromSymRef(t, nullptr), nullptr);
    EXPECT_EQ(ST_DbgFromSymRef(nullptr, &ref), nullptr);
    ST_FreeSymTab(t);
}
