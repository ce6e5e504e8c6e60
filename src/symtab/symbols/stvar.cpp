// The variable descriptor: initialisers, accessors, names, type references,
// storage-class predicates, value buffers and the host callbacks reached
// through a descriptor.
#include "symtab/symbols/stvar.h"

#include <cstring>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/sthandle.h"
#include "symtab/core/stsymaccess.h"
#include "symtab/core/stsymtab.h"
#include "symtab/symbols/stframe.h"
#include "target/records/gadr.h"

namespace {

enum : int32_t {
    OPT_FIX_PACKED_MEMBERS_IN_LAMBDA_CLASS = 140,
    // All ones in the five-bit language field; ST_LanguageFromVar then asks the debug file
    // instead.
    LC_OF_DBG = 31,
    LC_CPP = 3,
    BT_ADR = 1,
    BT_INT = 6,
    BT_VOID = 23,
    TQ_POINTER = 1,
    TQ_FUNCTION = 2,
    TQ_PROTOTYPE = 5,
    ST_PARAM = 3,
    SC_REGISTER = 4,
    SC_PANDO_LOCAL = 7,
    SC_UNNAMED_9 = 9,
    SC_REG_PLUS_OFFSET = 19,
    SC_REGISTER_BITS = 31,
};

// Where qualifier iTq lives: the word and the bit of its low end.
bool tq_place(ST_Var *var, int32_t iTq, uint32_t **word, uint32_t *shift)
{
    if (iTq < 0 || iTq >= ST_VAR_NUM_TQ)
        return false;
    // Qualifiers take four bits each: 0 to 3 fill the upper half of the first word, 4 to 7 the
    // lower half of the second, 8 to 10 its top twelve bits, and the rest the third word. Bits 16
    // to 19 of the second word are skipped. Qualifier 9, for example, sits in the second word at
    // shift 24.
    if (iTq < 4) {
        *word = &var->typeWord1;
        *shift = 16 + 4 * static_cast<uint32_t>(iTq);
    } else if (iTq < 8) {
        *word = &var->typeWord2;
        *shift = 4 * static_cast<uint32_t>(iTq - 4);
    } else if (iTq < 11) {
        *word = &var->typeWord2;
        *shift = 20 + 4 * static_cast<uint32_t>(iTq - 8);
    } else {
        *word = &var->typeWord3;
        *shift = 4 * static_cast<uint32_t>(iTq - 11);
    }
    return true;
}

// The memset must come first: the address and the three indexes use an invalid value or -1, not
// zero, to mean unset.
void clear_sym_copy(_ST_Sym *sym)
{
    memset(sym, 0, sizeof *sym);
    gadr_set_invalid(sym->value);
    sym->index = -1;
    sym->lifeTimeIAux = -1;
    sym->iSym = -1;
}

void set_names(ST_Var *var, const char *use, const char *mangled, const char *link)
{
    var->asym.useName = ST_IssFromMemoryString(use);
    var->asym.mangledName = ST_IssFromMemoryString(mangled);
    var->asym.linkName = ST_IssFromMemoryString(link);
}

// The -1 for a null descriptor matches none of the storage classes tested below, so those
// predicates answer no.
int32_t sym_sc(const ST_Var *var)
{
    return var ? var->asym.sc : -1;
}

// The strings a basic-type-59 value field owns: a count, an array of
// texts and two further texts.
struct MacroStrings {
    uint32_t count;
    char **texts;
    char *first;
    char *second;
};
// The strings record is copied in and out of the value bytes whole, so it has to fit there.
static_assert(sizeof(MacroStrings) <= ST_VAR_VALUE_SIZE);

// The value field is a plain byte buffer, so it is read by memcpy. The result still shares its
// pointers with the descriptor.
MacroStrings macro_strings(const ST_Var *var)
{
    MacroStrings m;
    memcpy(&m, var->value, sizeof m);
    return m;
}

// Without a symbol table only the symbol index of the reference is used, looked up in the
// descriptor's own debug file; with one, the full reference is resolved.
_ST_Sym *sym_of_ref(const ST_Var *var, const ST_SymRef &ref)
{
    if (!var || ref.iSym == -1)
        return nullptr;
    if (!var->symTab)
        return STDbg_SymFromISym(var->asym.dbg, ref.iSym);
    return ST_SymFromSymRef(var->symTab, &ref);
}

}  // namespace

// ---- type word fields ----

int32_t ST_BtFromVar(const ST_Var *var)
{
    return var ? static_cast<int32_t>((var->typeWord1 >> ST_VAR_BT_SHIFT) & 0x7F) : 0;
}

// Only seven bits are stored, so a bt of 130 would read back as 2. Like the other setters here, it
// returns 1 for a null descriptor and 0 otherwise.
int32_t ST_SetBtOfVar(ST_Var *var, int32_t bt)
{
    if (!var)
        return 1;
    var->typeWord1 = (var->typeWord1 & ~(0x7Fu << ST_VAR_BT_SHIFT)) |
                     ((static_cast<uint32_t>(bt) & 0x7F) << ST_VAR_BT_SHIFT);
    return 0;
}

int32_t ST_HasValueFromVar(const ST_Var *var)
{
    return var && (var->typeWord1 & ST_VAR_FVALUE) ? 1 : 0;
}

int32_t ST_SetHasValueOfVar(ST_Var *var, int32_t on)
{
    if (!var)
        return 1;
    var->typeWord1 = on ? var->typeWord1 | ST_VAR_FVALUE : var->typeWord1 & ~uint32_t(ST_VAR_FVALUE);
    return 0;
}

int32_t ST_SetLanguageOfVar(ST_Var *var, int32_t lc)
{
    if (!var)
        return 1;
    var->typeWord1 = (var->typeWord1 & ~(0x1Fu << ST_VAR_LC_SHIFT)) |
                     ((static_cast<uint32_t>(lc) & 0x1F) << ST_VAR_LC_SHIFT);
    return 0;
}

// A null descriptor or an index out of range reads as 0, just like an empty qualifier. The
// const_cast is there because tq_place hands out a writable word; nothing is written through it.
int32_t ST_RawTypeQualifierFromVar(const ST_Var *var, int32_t iTq)
{
    uint32_t *word;
    uint32_t shift;
    if (!var || !tq_place(const_cast<ST_Var *>(var), iTq, &word, &shift))
        return 0;
    return static_cast<int32_t>((*word >> shift) & 0xF);
}

int32_t ST_RawSetTypeQualifierOfVar(ST_Var *var, int32_t iTq, int32_t tq)
{
    uint32_t *word;
    uint32_t shift;
    if (!var || !tq_place(var, iTq, &word, &shift))
        return 1;
    *word = (*word & ~(0xFu << shift)) | ((static_cast<uint32_t>(tq) & 0xF) << shift);
    // The continuation bits record that a nonzero qualifier lies beyond the first or second word.
    // Qualifier 11 sets both, qualifier 5 only the first. Storing 0 later does not clear them.
    if (tq != 0 && iTq >= 4)
        var->typeWord1 |= ST_VAR_CONTINUED;
    if (tq != 0 && iTq >= 11)
        var->typeWord2 |= ST_VAR_CONTINUED2;
    return 0;
}

// With the defer value 31 but no debug file, 31 itself is returned.
int32_t ST_LanguageFromVar(const ST_Var *var)
{
    if (!var)
        return 0;
    int32_t lc = static_cast<int32_t>((var->typeWord1 >> ST_VAR_LC_SHIFT) & 0x1F);
    if (lc == LC_OF_DBG && var->asym.dbg)
        return ST_LanguageFromDbg(var->asym.dbg);
    return lc;
}

// ---- initialisers ----

int32_t ST_InitVar(ST_Var *var, ST_SymTab *symTab)
{
    if (!var)
        return 1;
    // With the option on, the whole descriptor is zeroed first. With it off, only the fields
    // assigned below are reset and the others keep their former contents.
    bool fix = STConfig_GetOption(OPT_FIX_PACKED_MEMBERS_IN_LAMBDA_CLASS) != 0;
    if (fix)
        memset(var, 0, sizeof *var);
    var->symTab = symTab;
    clear_sym_copy(&var->asym);
    var->typeWord1 = var->typeWord2 = var->typeWord3 = 0;
    ST_InitSymRef(&var->userType);
    ST_InitSymRef(&var->typedefType);
    ST_ClearValueBuffer(var->value);
    var->bitSize = 0;
    var->bitOffset = 0;
    memset(&var->rangeInfo, 0, sizeof var->rangeInfo);
    memset(&var->layoutCache, 0, sizeof var->layoutCache);
    for (int32_t k = 0; k < ST_VAR_NUM_DIMS; ++k) {
        memset(&var->dim[k], 0, sizeof var->dim[k]);
        var->dim[k].bounds.iAux = -1;
        var->dimFlags[k] = 0;
    }
    var->flagsA = ST_VAR_A_INITIAL;
    // Only the three low bits are cleared; the higher ones carry over from earlier use when the
    // option is off.
    var->flagsB &= static_cast<uint8_t>(~0x07u);
    if (fix)
        var->flagsB &= static_cast<uint8_t>(~ST_VAR_B_PACK_SELECTED);
    var->spare = 0;
    return 0;
}

// A null allocation would pass through ST_InitVar, which just returns 1, and reach the caller as
// null.
ST_Var *ST_NewVar(void)
{
    ST_Var *var = static_cast<ST_Var *>(gen_calloc_hook(1, sizeof(ST_Var)));
    ST_InitVar(var, nullptr);
    return var;
}

// Releases the descriptor alone. Strings held in a macro value stay allocated, which suits a copy
// made by ST_CopyVar that shares them.
void ST_FreeVar(ST_Var *var)
{
    gen_free_hook(var);
}

// Also releases the strings of a macro value. Descriptors that share them through ST_CopyVar must
// not both come here, or the strings would be freed twice.
void ST_FreeVarAndContents(ST_Var *var)
{
    if (!var)
        return;
    if (ST_BtFromVar(var) == ST_BT_PANDO_MACRO) {
        MacroStrings m = macro_strings(var);
        for (uint32_t k = 0; m.texts && k < m.count; ++k)
            gen_free_hook(m.texts[k]);
        gen_free_hook(m.texts);
        gen_free_hook(m.first);
        gen_free_hook(m.second);
    }
    gen_free_hook(var);
}

// A flat copy: pointers inside the value bytes end up shared. Copying onto itself skips the
// memcpy, whose behaviour is undefined for overlapping memory.
int32_t ST_CopyVar(ST_Var *dst, const ST_Var *src)
{
    if (!dst || !src)
        return 1;
    if (dst != src)
        memcpy(dst, src, sizeof *dst);
    return 0;
}

// Starts from the flat copy, then repairs the parts that must not be shared. Strings that dst held
// before are overwritten, not released.
int32_t ST_CopyVarDeep(ST_Var *dst, const ST_Var *src)
{
    if (ST_CopyVar(dst, src) != 0)
        return 1;
    if (dst->asym.sc == SC_PANDO_LOCAL) {
        // A debugger-local variable lives in its own descriptor: the copy
        // points at itself, not at the original.
        gadr_clear(dst->asym.value);
        gadr_clear(dst->asym.value2);
        gadr_from_u64(dst->asym.value, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(dst)));
    }
    if (ST_BtFromVar(dst) == ST_BT_PANDO_MACRO) {
        // At this point dst still points at the source's strings. Each is replaced by a duplicate,
        // so both descriptors can go through ST_FreeVarAndContents.
        MacroStrings m = macro_strings(dst);
        if (m.texts) {
            // A count of zero still allocates one slot, so the request is never for zero elements.
            char **texts = static_cast<char **>(gen_calloc_hook(m.count ? m.count : 1, sizeof(char *)));
            for (uint32_t k = 0; k < m.count; ++k)
                texts[k] = m.texts[k] ? gen_strdup(m.texts[k]) : nullptr;
            m.texts = texts;
        }
        m.first = m.first ? gen_strdup(m.first) : nullptr;
        m.second = m.second ? gen_strdup(m.second) : nullptr;
        memcpy(dst->value, &m, sizeof m);
    }
    return 0;
}

// The two descriptors must differ, because ST_InitVar wipes the names of var before those of other
// are read.
int32_t ST_InitVarNamedAsVar(ST_Var *var, const ST_Var *other)
{
    if (!var || !other)
        return 1;
    ST_InitVar(var, other->symTab);
    set_names(var, ST_UseNameFromVar(other), ST_MangledNameFromVar(other), ST_LinkNameFromSym(&other->asym));
    return 0;
}

int32_t ST_InitVarFromName(ST_Var *var, ST_SymTab *symTab, const char *name)
{
    return ST_InitVarFromNames(var, symTab, name, name);
}

// Sets the use and mangled names; the link name stays at the 0 left by ST_InitVar.
int32_t ST_InitVarFromNames(ST_Var *var, ST_SymTab *symTab, const char *useName, const char *mangledName)
{
    if (ST_InitVar(var, symTab) != 0)
        return 1;
    var->asym.st = ST_ST_VAR_NAMED;
    ST_SetVarUseAndMangledNames(var, useName, mangledName);
    return 0;
}

// The result has no symbol table, even when the symbol belongs to a debug file; only the names are
// taken over.
int32_t ST_InitVarFromSymNames(ST_Var *var, const _ST_Sym *sym)
{
    if (!sym)
        return ST_InitVarFromNames(var, nullptr, nullptr, nullptr);
    return ST_InitVarFromNames(var, nullptr, ST_UseNameFromSym(sym), ST_MangledNameFromSym(sym));
}

// fValue only sets the has-value flag. The value bytes are zero after ST_InitVar, and callers fill
// them in afterwards.
int32_t ST_InitVarFromBt(ST_Var *var, ST_SymTab *symTab, int32_t bt, int32_t fValue)
{
    if (ST_InitVar(var, symTab) != 0)
        return 1;
    var->asym.st = ST_ST_VAR_FROM_BT;
    ST_SetBtOfVar(var, bt);
    ST_SetHasValueOfVar(var, fValue);
    return 0;
}

int32_t ST_InitVarFromBtAndInt(ST_Var *var, ST_SymTab *symTab, int32_t bt, int32_t value)
{
    if (ST_InitVarFromBt(var, symTab, bt, 1) != 0)
        return 1;
    // Only the first four bytes are written; the rest stay zero with no sign extension, so a
    // reader must use the width of the basic type.
    memcpy(var->value, &value, sizeof value);
    return 0;
}

int32_t ST_InitVarFromBtAndInt64(ST_Var *var, ST_SymTab *symTab, int32_t bt, int64_t value)
{
    if (ST_InitVarFromBt(var, symTab, bt, 1) != 0)
        return 1;
    memcpy(var->value, &value, sizeof value);
    return 0;
}

int32_t ST_InitVarFromAdr(ST_Var *var, ST_SymTab *symTab, const gadr &address)
{
    if (ST_InitVarFromBt(var, symTab, BT_ADR, 1) != 0)
        return 1;
    // The address is kept twice, as the descriptor's value and as the symbol's address, so readers
    // of either one find it.
    memcpy(var->value, &address, sizeof address);
    var->asym.value = address;
    return 0;
}

int32_t ST_InitVarFromU32Adr(ST_Var *var, ST_SymTab *symTab, uint32_t address)
{
    gadr a;
    gadr_from_u32(a, address);
    return ST_InitVarFromAdr(var, symTab, a);
}

int32_t ST_InitVarFromInt64Constant(ST_Var *var, ST_SymTab *symTab, int64_t value)
{
    if (ST_InitVarFromBtAndInt64(var, symTab, BT_INT, value) != 0)
        return 1;
    // Must follow the initialiser, which sets st to ST_ST_VAR_FROM_BT.
    var->asym.st = ST_ST_VAR_INT_CONSTANT;
    return 0;
}

int32_t ST_InitVarPointerToBt(ST_Var *var, ST_SymTab *symTab, int32_t bt, int32_t fValue)
{
    (void)fValue;  // a pointer's own value is its target address, set apart
    if (ST_InitVarFromBt(var, symTab, bt, 0) != 0)
        return 1;
    // The pointer is expressed by qualifier 0 over the base type, so ST_BtFromVar still returns
    // the type pointed to.
    ST_RawSetTypeQualifierOfVar(var, 0, TQ_POINTER);
    return 0;
}

// Stores the address in the value bytes and the symbol copy like ST_InitVarFromAdr, but the
// has-value flag stays clear.
int32_t ST_InitVarPointerToBtAtAdr(ST_Var *var, ST_SymTab *symTab, int32_t bt, const gadr &address)
{
    if (ST_InitVarPointerToBt(var, symTab, bt, 0) != 0)
        return 1;
    memcpy(var->value, &address, sizeof address);
    var->asym.value = address;
    return 0;
}

int32_t ST_InitVarPointerToBtAtU32Adr(ST_Var *var, ST_SymTab *symTab, int32_t bt, uint32_t address)
{
    gadr a;
    gadr_from_u32(a, address);
    return ST_InitVarPointerToBtAtAdr(var, symTab, bt, a);
}

// Changes the basic type while keeping the symbol copy, value bytes, language and has-value flag.
// Qualifiers, type references, dimensions and bit position fall back to their initial state.
int32_t ST_ResetVarToBt(ST_Var *var, int32_t bt, int32_t fValue)
{
    if (!var)
        return 1;
    // Everything to be kept is saved before ST_InitVar, which would wipe it.
    _ST_Sym asym = var->asym;
    uint8_t value[ST_VAR_VALUE_SIZE];
    memcpy(value, var->value, sizeof value);
    uint32_t kept = var->typeWord1 & ((0x1Fu << ST_VAR_LC_SHIFT) | ST_VAR_FVALUE);
    ST_InitVar(var, var->symTab);
    var->asym = asym;
    memcpy(var->value, value, sizeof value);
    var->typeWord1 = kept;
    ST_SetBtOfVar(var, bt);
    // A zero fValue does not clear the flag: one that was set before the reset was carried over in
    // kept.
    if (fValue)
        ST_SetHasValueOfVar(var, 1);
    return 0;
}

int32_t ST_InitSymHandle(ST_SymHandle *handle, ST_SymTab *symTab)
{
    if (!handle)
        return 1;
    handle->symTab = symTab;
    clear_sym_copy(&handle->asym);
    return 0;
}

// ---- accessors ----

const char *ST_UseNameFromVar(const ST_Var *var)
{
    return var ? ST_UseNameFromSym(&var->asym) : "";
}

// The name accessors return an empty string for a null descriptor, so their result can go straight
// into strcmp.
const char *ST_MangledNameFromVar(const ST_Var *var)
{
    return var ? ST_MangledNameFromSym(&var->asym) : "";
}

const char *ST_NameFromVarAndKind(const ST_Var *var, int32_t mangled)
{
    return var ? ST_NameFromSym(&var->asym, mangled) : "";
}

int32_t ST_HasUseNameFromVar(const ST_Var *var)
{
    return var && *ST_UseNameFromVar(var) ? 1 : 0;
}

ST_SymTab *ST_SymTabFromVar(const ST_Var *var)
{
    return var ? var->symTab : nullptr;
}

STDbg *ST_DbgFromVar(const ST_Var *var)
{
    return var ? var->asym.dbg : nullptr;
}

STDnm *ST_DnmFromVar(const ST_Var *var)
{
    STDbg *dbg = ST_DbgFromVar(var);
    return dbg ? dbg->dnm : nullptr;
}

// Returns 0 when no dnm is reachable, which a caller cannot tell from a stored flag of 0.
int32_t ST_EndianFromVar(const ST_Var *var)
{
    STDnm *dnm = ST_DnmFromVar(var);
    return dnm ? dnm->endianFlag : 0;
}

int32_t ST_IsVarInSpecialDnm(const ST_Var *var)
{
    STDnm *dnm = ST_DnmFromVar(var);
    return dnm && dnm->iDnm == 0 ? 1 : 0;
}

// Either a debug file or a symbol table is enough to count as bound.
int32_t ST_IsVarBound(const ST_Var *var)
{
    return var && (var->asym.dbg || var->symTab) ? 1 : 0;
}

int32_t ST_IsDebuggerLocalVar(const ST_Var *var)
{
    int32_t sc = sym_sc(var);
    return sc == SC_PANDO_LOCAL || sc == SC_UNNAMED_9 ? 1 : 0;
}

// The name alone does not suffice: the descriptor must also be a parameter and its language C++,
// which may come from the debug file.
int32_t ST_IsThisParamVar(const ST_Var *var)
{
    return var && ST_LanguageFromVar(var) == LC_CPP && var->asym.st == ST_PARAM &&
                   strcmp(ST_UseNameFromVar(var), "this") == 0
               ? 1
               : 0;
}

int32_t ST_IsNullPointerConstantVar(const ST_Var *var)
{
    if (!var || !var->symTab)
        return 0;
    // The name is checked last, after the type has proved to be a valued pointer to void or to no
    // basic type. The language comes from the symbol table's program, not from the descriptor.
    int32_t bt = ST_BtFromVar(var);
    if ((bt != 0 && bt != BT_VOID) || !ST_HasValueFromVar(var) ||
        ST_RawTypeQualifierFromVar(var, 0) != TQ_POINTER || var->symTab->programLanguage != LC_CPP)
        return 0;
    const char *name = ST_UseNameFromVar(var);
    return strcmp(name, "nullptr") == 0 || strcmp(name, "__null") == 0 ? 1 : 0;
}

int32_t ST_HasRegisterInfoFromVar(const ST_Var *var)
{
    if (!var)
        return 0;
    // This test comes first, so a user type with iDnm 0 answers yes even for a descriptor that has
    // a debug file.
    if (var->userType.iDnm == 0)
        return 1;
    // The debug-file header holds no register-information words: a
    // descriptor made from a debug file has none to offer.
    if (var->asym.dbg)
        return 0;
    return var->asym.sc == SC_REGISTER ? 1 : 0;
}

// Bits outside 0 to 31 read as clear, which also keeps a negative shift from being evaluated.
int32_t ST_DbgHasFlag(const STDbg *dbg, int32_t bit)
{
    if (!dbg || bit < 0 || bit > 31)
        return 0;
    return (dbg->headerFlags >> bit) & 1;
}

int32_t ST_SymDbgHasFlag(const _ST_Sym *sym, int32_t bit)
{
    return sym ? ST_DbgHasFlag(sym->dbg, bit) : 0;
}

int32_t ST_VarDbgHasFlag(const ST_Var *var, int32_t bit)
{
    return var ? ST_DbgHasFlag(var->asym.dbg, bit) : 0;
}

// ---- names ----

int32_t ST_SetVarName(ST_Var *var, const char *name)
{
    return ST_SetVarUseAndMangledNames(var, name, name);
}

// Leaves the link name as it was; ST_SetVarNames replaces all three.
int32_t ST_SetVarUseAndMangledNames(ST_Var *var, const char *useName, const char *mangledName)
{
    if (!var)
        return 1;
    var->asym.useName = ST_IssFromMemoryString(useName);
    var->asym.mangledName = ST_IssFromMemoryString(mangledName);
    return 0;
}

int32_t ST_SetVarNames(ST_Var *var, const char *useName, const char *mangledName, const char *linkName)
{
    if (!var)
        return 1;
    set_names(var, useName, mangledName, linkName);
    return 0;
}

// All three names are read before the first is written, so var and from may be the same
// descriptor.
int32_t ST_SetVarNamesFromVar(ST_Var *var, const ST_Var *from)
{
    if (!var || !from)
        return 1;
    set_names(var, ST_UseNameFromVar(from), ST_MangledNameFromVar(from), ST_LinkNameFromSym(&from->asym));
    return 0;
}

int32_t ST_ClearVarNames(ST_Var *var)
{
    if (!var)
        return 1;
    // Zero is also what clear_sym_copy leaves, so the names look the same as after ST_InitVar.
    var->asym.useName = var->asym.mangledName = var->asym.linkName = 0;
    return 0;
}

// ---- type references ----

int32_t ST_IsSymRefSet(const ST_SymRef *ref)
{
    return ST_IsUnsetSymRef(ref) ? 0 : 1;
}

_ST_Sym *ST_UserTypeSymFromVar(const ST_Var *var)
{
    if (!var)
        return nullptr;
    // For a function or prototype as first qualifier the answer is null, even if a user type
    // reference is set.
    int32_t tq = ST_RawTypeQualifierFromVar(var, 0);
    if (tq == TQ_FUNCTION || tq == TQ_PROTOTYPE)
        return nullptr;
    return sym_of_ref(var, var->userType);
}

_ST_Sym *ST_TypedefSymFromVar(const ST_Var *var)
{
    return var ? sym_of_ref(var, var->typedefType) : nullptr;
}

// When no type is found, null goes on to ST_UseNameFromSym, which therefore has to accept it.
const char *ST_UserTypeNameFromVar(const ST_Var *var)
{
    return ST_UseNameFromSym(ST_UserTypeSymFromVar(var));
}

const char *ST_TypedefNameFromVar(const ST_Var *var)
{
    return ST_UseNameFromSym(ST_TypedefSymFromVar(var));
}

// Uses only the symbol index and looks it up in the descriptor's own debug file, so the name is
// meaningful only if the type lives in that file. The function qualifier is not considered here.
const char *ST_LocalUserTypeNameFromVar(const ST_Var *var)
{
    if (!var || var->userType.iSym == -1 || !var->asym.dbg)
        return "";
    return ST_UseNameFromSym(STDbg_SymFromISym(var->asym.dbg, var->userType.iSym));
}

STDbg *ST_UserTypeDbgFromVar(const ST_Var *var)
{
    if (!var || !var->symTab)
        return nullptr;
    return ST_DbgFromSymRef(var->symTab, &var->userType);
}

int32_t ST_SetUserTypeOfVarFromSym(ST_Var *var, const _ST_Sym *sym)
{
    if (!var)
        return 1;
    // A reference is resolved through the descriptor's symbol table, so the table has to follow
    // the symbol. Both type references share it: a typedef reference set earlier is from now on
    // resolved there too.
    if (sym && sym->dbg)
        var->symTab = static_cast<ST_SymTab *>(sym->dbg->symTab);
    ST_SymRefFromSym(&var->userType, sym);
    return 0;
}

int32_t ST_SetTypedefOfVarFromSym(ST_Var *var, const _ST_Sym *sym)
{
    if (!var)
        return 1;
    if (sym && sym->dbg)
        var->symTab = static_cast<ST_SymTab *>(sym->dbg->symTab);
    ST_SymRefFromSym(&var->typedefType, sym);
    return 0;
}

// Unlike the setter that takes a symbol, this leaves the symbol table alone, so it must already be
// the one that matches dbg.
int32_t ST_SetUserTypeOfVarFromDbg(ST_Var *var, STDbg *dbg, int32_t iSym)
{
    if (!var)
        return 1;
    ST_SymRefFromDbgAndISym(&var->userType, dbg, iSym);
    return 0;
}

int32_t ST_SetTypedefOfVarFromDbg(ST_Var *var, STDbg *dbg, int32_t iSym)
{
    if (!var)
        return 1;
    ST_SymRefFromDbgAndISym(&var->typedefType, dbg, iSym);
    return 0;
}

// The symbol table travels with the reference, since the reference means nothing in another table.
// The typedef reference of dst stays but is then resolved in the new table.
int32_t ST_CopyUserTypeOfVar(ST_Var *dst, const ST_Var *src)
{
    if (!dst || !src)
        return 1;
    dst->symTab = src->symTab;
    dst->userType = src->userType;
    return 0;
}

int32_t ST_CopyTypedefOfVar(ST_Var *dst, const ST_Var *src)
{
    if (!dst || !src)
        return 1;
    dst->symTab = src->symTab;
    dst->typedefType = src->typedefType;
    return 0;
}

// Only the reference is reset; the symbol table stays, as the typedef reference still needs it.
int32_t ST_ClearUserTypeOfVar(ST_Var *var)
{
    if (!var)
        return 1;
    ST_InitSymRef(&var->userType);
    return 0;
}

int32_t ST_ClearTypedefOfVar(ST_Var *var)
{
    if (!var)
        return 1;
    ST_InitSymRef(&var->typedefType);
    return 0;
}

// Cases without a symbol give fixed texts in place of a name. The type flag is tested before the
// index, so a type node gives TREE_IS_TYPE even when its index is -1. dbg must be the file that
// the index refers to.
const char *ST_NameFromCodeTree(const ST_CodeTree *tree, STDbg *dbg)
{
    if (!tree)
        return "NO_TREE";
    // The node's one-byte field is its type flag.
    if (tree->byteValue != 0)
        return "TREE_IS_TYPE";
    if (tree->iSym == -1)
        return "TREE_HAS_NO_SYM";
    return ST_UseNameFromSym(STDbg_SymFromISym(dbg, tree->iSym));
}

// ---- storage classes and value buffers ----

int32_t ST_IsRegisterSc(int32_t sc)
{
    return sc == SC_REGISTER || sc == SC_REGISTER_BITS ? 1 : 0;
}

int32_t ST_IsRegisterVar(const ST_Var *var)
{
    return var ? ST_IsRegisterSc(var->asym.sc) : 0;
}

// Gives the same answer as ST_IsRegisterVar through its own switch, so a new register class has to
// be added in both places, and in ST_IsNotInMemorySc.
int32_t ST_IsRegisterVar2(const ST_Var *var)
{
    if (!var)
        return 0;
    switch (var->asym.sc) {
    case SC_REGISTER:
    case SC_REGISTER_BITS:
        return 1;
    default:
        return 0;
    }
}

int32_t ST_IsRegPlusOffsetVar(const ST_Var *var)
{
    return sym_sc(var) == SC_REG_PLUS_OFFSET ? 1 : 0;
}

int32_t ST_IsRegisterOrRegPlusOffsetVar(const ST_Var *var)
{
    return ST_IsRegisterVar(var) || ST_IsRegPlusOffsetVar(var) ? 1 : 0;
}

// Register plus offset is not listed and so counts as in memory. A null descriptor gives 0 here,
// which is why ST_IsInMemoryVar tests for null itself.
int32_t ST_IsNotInMemorySc(const ST_Var *var)
{
    switch (sym_sc(var)) {
    case SC_REGISTER:
    case SC_PANDO_LOCAL:
    case SC_UNNAMED_9:
    case SC_REGISTER_BITS:
        return 1;
    default:
        return 0;
    }
}

int32_t ST_IsInMemoryVar(const ST_Var *var)
{
    return var && !ST_IsNotInMemorySc(var) ? 1 : 0;
}

int32_t ST_HasMemoryStorageFromVar(const ST_Var *)
{
    ST_Unimplemented("[ST_HasMemoryStorageFromVar]");
    return 0;
}

// The buffer must have room for ST_VAR_VALUE_SIZE bytes, not just for the current value.
void ST_ClearValueBuffer(uint8_t *buffer)
{
    if (buffer)
        memset(buffer, 0, ST_VAR_VALUE_SIZE);
}

void ST_TruncateValueBuffer(uint8_t *buffer, int32_t size)
{
    if (!buffer || size >= 17)
        return;
    // The size is rounded up to 1, 2, 4, 8, 12 or 16 bytes and everything after that is zeroed: 3
    // keeps 4 bytes, 10 keeps 12. Zero and negative sizes keep one byte, while 17 and above have
    // already returned with the buffer untouched.
    int32_t keep = size < 2 ? 1 : size < 3 ? 2 : size < 5 ? 4 : size < 9 ? 8 : size < 13 ? 12 : 16;
    memset(buffer + keep, 0, ST_VAR_VALUE_SIZE - keep);
}

// ---- host callbacks ----

int32_t STClient_VariantTagVar(ST_Var *outVar, ST_Var *structVar, const _ST_Sym *tagSym)
{
    // The host is found through structVar; outVar may still be without a symbol table.
    ST_SymTab *t = structVar ? structVar->symTab : nullptr;
    if (!t)
        return -1;
    // The callback gets the address of this local pointer. If it redirects the pointer, the caller
    // does not see it; only writes to the descriptor behind it come back.
    void *out = outVar;
    return t->client->variantTagVar(t->clientData, &out, structVar, const_cast<_ST_Sym *>(tagSym));
}

// Without a symbol table there is no host to ask, and the result is -1; otherwise the host's own
// result is passed on unchanged.
int32_t STClient_VarValue(ST_Var *var)
{
    ST_SymTab *t = var ? var->symTab : nullptr;
    if (!t)
        return -1;
    return t->client->valueFromVar(t->clientData, var);
}

int32_t STClient_FixupVar(ST_Var *var)
{
    ST_SymTab *t = var ? var->symTab : nullptr;
    if (!t)
        return -1;
    return t->client->fixupVar(t->clientData, var);
}

int32_t STClient_RegisterOffset(ST_Var *var, int32_t reg, int64_t *outOffset)
{
    // Cleared before the table is looked up, so the caller finds 0 even when the call fails with
    // -1.
    if (outOffset)
        *outOffset = 0;
    ST_SymTab *t = var ? var->symTab : nullptr;
    if (!t)
        return -1;
    // The null stands for the register output: only the offset is wanted here.
    return t->client->offsetRegisterNumber(t->clientData, nullptr, var, reg, outOffset);
}

int32_t STClient_RegisterNumberAndOffset(int32_t *outReg, ST_Var *var, int32_t reg, int64_t *outOffset)
{
    ST_SymTab *t = var ? var->symTab : nullptr;
    if (!t) {
        // Without a symbol table the register number is handed back unchanged. Unlike in
        // STClient_RegisterOffset, the offset is not cleared, so the caller should set it
        // beforehand.
        if (outReg)
            *outReg = reg;
        return -1;
    }
    return t->client->offsetRegisterNumber(t->clientData, outReg, var, reg, outOffset);
}
