// Filling a variable descriptor from a debug symbol: one forward pass over
// the symbol's auxiliary entries, then typedef merge, resolution and
// address translation.
//
// Every auxiliary index and count comes from the file; entries are read
// through the bounds-checked accessors, and a typedef chain that names
// itself stops after kMaxTypedefDepth levels with a failed decoding.
#include "symtab/symbols/stvarfromsym.h"

#include <cstring>

#include "symtab/core/staccess.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stdnmtypes.h"
#include "symtab/core/stlookup.h"
#include "symtab/core/stsearch.h"
#include "symtab/core/stsymaccess.h"
#include "symtab/core/stsymtab.h"
#include "symtab/symbols/stdloload.h"
#include "symtab/symbols/stelement.h"
#include "symtab/symbols/stframe.h"
#include "symtab/symbols/stscopewalk.h"
#include "symtab/symbols/stvarcodes.h"
#include "symtab/symbols/stvartype.h"
#include "symtab/symbols/stvarvalue.h"
#include "target/records/gadr.h"

using namespace stv;

namespace {

enum : int32_t {
    LLC_LABEL = 5,
    LLC_PROC_END = 3,
    LLC_SECTION_BEGIN = 8,
    LLC_SECTION_END = 9,
    LLC_UNDEFINED = 11,
    // A bit number handed to ST_DbgHasFlag, not a mask.
    DBG_FLAG_USING_ID_INDEX = 8,
    DBG_FLAG_POTENTIALLY_UNQUALIFIED = 5,
};

// How a decoding was asked for: its typedef depth and whether typedefs are
// merged one level only.
struct Ctx {
    // Starts at 0 in the public entry points and grows by one with each nested decoding. Code that
    // recurses tests depth + 1 against kMaxTypedefDepth first, which is what ends a chain that
    // loops back on itself.
    int32_t depth;
    // When set, a nested typedef is recorded in typedefType but left as BT_TYPEDEF, so
    // merge_typedef peels off a single layer. Decoded::forceMerge overrides it.
    bool oneLevel;
};

// Declared early because range bases, typedef merges and unknown bounds all recurse into it.
// Callers must tell the results apart: 0 is a finished decoding, while merge_typedef gives up on
// negative results and still merges after a positive one.
int32_t var_from_sym(ST_Var *var, const ST_Scope *scope, const _ST_Sym *sym, int32_t fExpand, int32_t fResolve,
                     Ctx ctx);

// A forward reader over the auxiliary table; a read past the end fails and
// leaves the reader failed.
struct AuxReader {
    STDbg *dbg;
    // The reader starts on an entry the caller has already looked at, so reads increment first and
    // then fetch.
    int32_t pos;  // real index of the last entry read
    // Once false it stays false and later reads return 0, so a caller may read a group of entries
    // and test this once at the end.
    bool ok;

    bool has_next() const
    {
        return ok && dbg && dbg->auxs && pos + 1 < dbg->auxsCount;
    }
    int32_t kind_at(int32_t i) const
    {
        // The kind table may be shorter than the entry table. An entry without a kind gives -1,
        // which matches no AT_ code, so optional entries are then taken as absent.
        return (dbg->auxTypes && i < dbg->auxTypesCount) ? dbg->auxTypes[i] : -1;
    }
    int32_t next_word()
    {
        if (!has_next()) {
            ok = false;
            return 0;
        }
        return dbg->auxs[++pos];
    }
    // A value entry, widened by a following high-word entry.
    int64_t next_value(bool signExtend)
    {
        // With low word 5 and a high-word entry of 1 the result is 0x100000005. Without a high
        // word, 0xFFFFFFFF becomes -1 when sign-extended and 4294967295 otherwise; signExtend has
        // no effect on a widened value.
        int32_t w = next_word();
        if (!ok)
            return 0;
        if (pos + 1 < dbg->auxsCount && kind_at(pos + 1) == AT_DN_HIGH32) {
            uint32_t hi = static_cast<uint32_t>(dbg->auxs[++pos]);
            // The low word goes through uint32_t first; a negative int32_t would otherwise spread
            // its sign bits over the high half.
            return static_cast<int64_t>((static_cast<uint64_t>(hi) << 32) | static_cast<uint32_t>(w));
        }
        return signExtend ? static_cast<int64_t>(w) : static_cast<int64_t>(static_cast<uint32_t>(w));
    }
};

int32_t word_bt(uint32_t w)
{
    // Takes bits 8 to 14. The mask leaves out bit 15, the value flag: 0x8C00 shifted by 8 is 0x8C,
    // and masked it is 0x0C, or 12.
    return static_cast<int32_t>((w >> ST_VAR_BT_SHIFT) & 0x7F);
}

// Builds the three-index reference from a debug file and a symbol index. Without a debug file all
// three stay -1; iSym itself is stored unchecked.
ST_SymRef ref_in(STDbg *dbg, int32_t iSym)
{
    ST_SymRef r{-1, -1, -1};
    if (!dbg)
        return r;
    r.iDnm = dbg->dnm ? dbg->dnm->iDnm : -1;
    r.iDloFile = dbg->iDlo;
    r.iSym = iSym;
    return r;
}

_ST_Sym *user_sym(const ST_Var *var)
{
    return ST_UserTypeSymFromVar(var);
}

// Both qualifiers own dimension slots. Whether an array is really packed, and so takes a second
// slot, depends on the language as well and is asked of ST_IsPackedArrayTq.
bool is_array_tq(int32_t tq)
{
    return tq == TQ_ARRAY || tq == TQ_PACKED;
}

ST_SymTab *dbg_symtab(const STDbg *dbg)
{
    // A null result ends up in var->symTab, and var_from_sym then finishes without translating
    // addresses.
    return dbg && dbg->dnm ? static_cast<ST_SymTab *>(dbg->dnm->symTab) : nullptr;
}

int32_t dbg_version(const STDbg *dbg)
{
    // No debug file counts as version 0, so the enum cases below treat it as older than 34.
    return dbg ? static_cast<int32_t>(dbg->version) : 0;
}

// ---- type decoding ----

struct Decoded {
    // Set when decode_type turns another basic type into BT_TYPEDEF. Such a type has to be merged
    // even in one-level mode.
    bool forceMerge = false;
    // Dimension slots in use, packing slots included. merge_typedef needs it to know how many
    // slots to move when it inserts the typedef's own.
    int32_t nDims = 0;
    int32_t unknownOuter = -1;  // slot of an outermost [0, -1] bound
};

// Follows a Subrange base chain from the Type-Info at iAux to its final
// basic type, decoding a final typedef.
void resolve_range_base(ST_Var *var, const ST_Scope *scope, STDbg *dbg, int32_t iAux, Ctx ctx)
{
    int32_t *ti = STDbg_AuxFromIAux(dbg, iAux, AT_TYPE_INFO);
    // The level limit also ends a chain of bases that points back to itself. In that case ti still
    // rests on a Subrange, and BT_SUBRANGE is what gets stored as the base.
    for (int32_t k = 0; ti && k < kMaxTypedefDepth && word_bt(static_cast<uint32_t>(*ti)) == BT_SUBRANGE; ++k) {
        int32_t *next = STDbg_AuxFromNext(dbg, ti, AT_IAUX);
        ti = next ? STDbg_AuxFromIAux(dbg, *next, AT_TYPE_INFO) : nullptr;
    }
    if (!ti)
        return;
    int32_t base = word_bt(static_cast<uint32_t>(*ti));
    // STDbg_AuxFromIAux returns a pointer into dbg->auxs, so the difference is the real table
    // index needed to look at the neighbouring entry.
    int32_t real = static_cast<int32_t>(ti - dbg->auxs);
    // Both tables must reach the next entry before its kind can be trusted to say that a symbol
    // index follows.
    bool isymFollows = real + 1 < dbg->auxsCount && dbg->auxTypes && real + 1 < dbg->auxTypesCount &&
                       dbg->auxTypes[real + 1] == AT_ISYM;
    if (base == BT_TYPEDEF) {
        if (!isymFollows) {
            ST_Error("[ST_VarFromSym]: expect atIsym after btTypedef in auxTable");
            return;
        }
        int32_t iSym = dbg->auxs[real + 1];
        _ST_Sym *tdsym = STDbg_SymFromISym(dbg, iSym);
        ST_Var tmp;
        ST_Scope own;
        const ST_Scope *s = scope;
        if (!s) {
            // Without a caller's scope one is built from the debug file. It lives in this frame,
            // which is long enough for the nested decoding.
            ST_InitScopeFromDbg(&own, dbg_symtab(dbg), dbg);
            s = &own;
        }
        // On any failure the function returns with baseBt as it was, so a broken base typedef does
        // not fail the whole range type.
        if (!tdsym || ctx.depth + 1 >= kMaxTypedefDepth ||
            var_from_sym(&tmp, s, tdsym, 1, 1, Ctx{ctx.depth + 1, false}) != 0)
            return;
        var->rangeInfo.range.baseBt = static_cast<uint32_t>(ST_BtFromVar(&tmp));
        // resolve_forward_refs looks at baseBt for a Subrange and then at userType, so an enum
        // base must bring its type reference along.
        if (ST_IsEnumBt(ST_BtFromVar(&tmp)))
            var->userType = tmp.userType;
        var->typedefType = ref_in(dbg, iSym);
        return;
    }
    var->rangeInfo.range.baseBt = static_cast<uint32_t>(base);
    if (ST_IsEnumBt(base) && isymFollows)
        var->userType = ref_in(dbg, dbg->auxs[real + 1]);
}

void read_dimensions(ST_Var *var, AuxReader &r, Decoded &d)
{
    // The index of the last qualifier the type words can hold: four in word 1, seven more in word
    // 2 (28 bits beside its flag group) and eight in word 3, giving 3, 10 or 18.
    int32_t last = 3;
    if (var->typeWord1 & ST_VAR_CONTINUED)
        last = (var->typeWord2 & ST_VAR_CONTINUED2) ? 18 : 10;
    const int32_t lc = ST_LanguageFromVar(var);
    int32_t slot = 0;
    bool full = false, overflow = false;
    // At the last slot it sets full instead of moving on, so slot stays a valid index into dim and
    // dimFlags however many array qualifiers there are.
    auto advance = [&]() {
        if (slot < ST_VAR_NUM_DIMS - 1)
            ++slot;
        else
            full = true;
    };
    // The file stores dimensions from the highest qualifier down, so slot 0 belongs to the
    // highest-numbered array qualifier. For array, pointer, array, dim[0] describes qualifier 2
    // and dim[1] describes qualifier 0.
    for (int32_t i = last; i >= 0; --i) {
        int32_t tq = ST_RawTypeQualifierFromVar(var, i);
        if (!is_array_tq(tq))
            continue;
        // Dimensions past the ninth are still read, reusing the last slot, because bit-field data
        // may follow them and the reader must arrive there at the right entry.
        if (full)
            overflow = true;
        ST_VarDim &dim = var->dim[slot];
        dim.bounds.iAux = r.next_word();
        dim.bounds.low = r.next_value(true);
        dim.bounds.high = r.next_value(true);
        // The slot being filled is not counted in nDims, since advance is skipped.
        if (!r.ok)
            break;
        // Bounds 0 and -1 on qualifier 0 mark an array declared without a size. The slot is noted
        // so that the definition can be searched for its bounds later.
        if (i == 0 && dim.bounds.low == 0 && dim.bounds.high == -1)
            d.unknownOuter = slot;
        if (ST_IsPackedArrayTq(tq, lc)) {
            // The packing data takes the next slot out; with none left it is
            // read past and dropped.
            bool room = !full && slot < ST_VAR_NUM_DIMS - 1;
            // A packed array needs slot for its bounds and slot + 1 for its packing data, so at
            // slot 8 there is no room even though the bounds fit.
            ST_VarDim packing;
            memset(&packing, 0, sizeof packing);
            // A bit array has no packing entries in the file; its element size is known to be 1.
            // Other element types store size and elements per word, which must be consumed even if
            // they are then dropped.
            if (ST_BtFromVar(var) == BT_BIT) {
                packing.packing.elementBits = packing.packing.strideBits = 1;
                var->bitSize = 1;
            } else {
                int64_t size = r.next_value(false);
                int64_t perWord = r.next_value(false);
                packing.packing.elementBits = packing.packing.strideBits = size;
                packing.packing.perWord = static_cast<uint8_t>(perWord);
            }
            if (room) {
                ++slot;
                var->dim[slot] = packing;
                // Slot 1 holds packing data only when the array in slot 0 is the packed one; its
                // element size then becomes the bit size of the descriptor.
                if (slot == 1)
                    var->bitSize = static_cast<uint32_t>(packing.packing.elementBits);
            } else {
                overflow = true;
            }
        } else if (dim.bounds.low == 1 && dim.bounds.high == 0) {
            // An adjustable dimension: its flags and bounds sit at the slot's
            // auxiliary index.
            int32_t *flags = STDbg_AuxFromIAux(r.dbg, dim.bounds.iAux, AT_MORE_RANGE);
            if (flags) {
                // A second reader is used because these entries lie elsewhere in the table; r must
                // keep its place for the next dimension.
                AuxReader sub{r.dbg, static_cast<int32_t>(flags - r.dbg->auxs), true};
                uint32_t f = static_cast<uint32_t>(*flags);
                var->dimFlags[slot] = f;
                int32_t iAux = sub.next_word();
                // Bits 1 and 4 describe the low bound, 2 and 8 the high one. With f = 2 the low
                // bound is an ordinary value and the high bound a single word; with f = 8 the high
                // bound becomes -1 and no entry is read for it.
                int64_t low = (f & 1) ? sub.next_word() : (f & 4) ? -1 : sub.next_value(true);
                int64_t high = (f & 2) ? sub.next_word() : (f & 8) ? -1 : sub.next_value(true);
                // The three fields are replaced together or not at all, so a table that ends early
                // leaves the 1..0 bounds in place.
                if (sub.ok) {
                    dim.bounds.iAux = iAux;
                    dim.bounds.low = low;
                    dim.bounds.high = high;
                }
            }
        }
        advance();
    }
    // Exactly nine slots leave slot at 8 with full set, hence the separate case. That alone is no
    // overflow and gives no warning.
    d.nDims = full ? ST_VAR_NUM_DIMS : slot;
    if (overflow)
        ST_Warning("[ST_VarFromSym]: too many dimensions in array (only %d are supported).", ST_VAR_NUM_DIMS);
}

// Decodes the Type-Info entry at real index `real` and what follows it.
int32_t decode_type(ST_Var *var, const ST_Scope *scope, STDbg *dbg, int32_t *ti, Decoded &d, Ctx ctx)
{
    // The reader stands on the Type-Info entry itself. From here the reads must follow the file's
    // order: continuation words, type symbol, range data, dimensions, then bit-field data.
    AuxReader r{dbg, static_cast<int32_t>(ti - dbg->auxs), true};
    uint32_t lcBits = var->typeWord1 & (0x1Fu << ST_VAR_LC_SHIFT);
    // A language already set on the descriptor wins over the one in the file; zero bits count as
    // not set.
    bool keepLc = lcBits != 0;
    uint32_t w1 = static_cast<uint32_t>(*ti), w2 = 0, w3 = 0;
    if (w1 & ST_VAR_CONTINUED) {
        w2 = static_cast<uint32_t>(r.next_word());
        if (w2 & ST_VAR_CONTINUED2)
            w3 = static_cast<uint32_t>(r.next_word());
    }
    // The value flag is dropped because decoding a type puts nothing in the value field. The steps
    // that do store a value set the flag themselves.
    var->typeWord1 = w1 & ~uint32_t(ST_VAR_FVALUE);
    if (keepLc)
        var->typeWord1 = (var->typeWord1 & ~(0x1Fu << ST_VAR_LC_SHIFT)) | lcBits;
    var->typeWord2 = w2;
    var->typeWord3 = w3;
    int32_t b = word_bt(w1);
    // These three are handled as typedefs: the symbol that follows them is decoded and merged in
    // their place.
    if (b == BT_ARRAY || b == BT_SUBRANGE2 || b == BT_ACCESS) {
        b = BT_TYPEDEF;
        ST_SetBtOfVar(var, b);
        d.forceMerge = true;
    }
    if (b == BT_STRUCT || b == BT_UNION || ST_IsEnumBt(b) || b == BT_TYPEDEF || b == BT_BIT) {
        // The symbol index is optional. Without it userType stays unset, and var_from_sym later
        // replaces an aggregate or enum type by BT_UCHAR.
        if (r.has_next() && r.kind_at(r.pos + 1) == AT_ISYM)
            var->userType = ref_in(dbg, r.next_word());
    }
    int32_t baseIAux = -1;
    // A set starts with the Type-Info of its element. Only a Subrange element is followed by an
    // index to a base chain; for others the basic type is in the word itself.
    if (b == BT_SET) {
        uint32_t elem = static_cast<uint32_t>(r.next_word());
        if (word_bt(elem) == BT_SUBRANGE)
            baseIAux = r.next_word();
        else
            var->rangeInfo.range.baseBt = static_cast<uint32_t>(word_bt(elem));
    } else if (b == BT_SUBRANGE || b == BT_SCALED) {
        baseIAux = r.next_word();
    }
    if (b == BT_SUBRANGE || b == BT_SCALED || b == BT_RANGE || b == BT_SET) {
        var->rangeInfo.range.low = r.next_value(true);
        var->rangeInfo.range.high = r.next_value(true);
        if (b == BT_SCALED)
            var->rangeInfo.range.scale = static_cast<uint32_t>(r.next_word());
        // Run after the range entries have been read, and only if all of them were there. It
        // reaches the base by index and does not move r.
        if (r.ok && baseIAux != -1)
            resolve_range_base(var, scope, dbg, baseIAux, ctx);
    } else if (b == BT_FIXED) {
        var->rangeInfo.fixedPoint.word1 = static_cast<uint32_t>(r.next_value(false));
        var->rangeInfo.fixedPoint.word2 = static_cast<uint32_t>(r.next_value(false));
        float scale = 1.0f;
        // The top byte says how often to halve 1.0: a word of 0x04000000 gives four halvings and a
        // scale of 0.0625.
        uint32_t halvings = var->rangeInfo.fixedPoint.word1 >> 24;
        for (uint32_t k = 0; k < halvings && k < 1024; ++k)
            scale /= 2;
        var->rangeInfo.fixedPoint.scale = scale;
    } else if (b == BT_VECTOR) {
        var->rangeInfo.vector.low = r.next_value(true);
        var->rangeInfo.vector.high = r.next_value(true);
        var->rangeInfo.vector.elementBt = static_cast<uint8_t>(r.next_word() & 0xFF);
    }
    if (!r.ok)
        return 0;  // what was read stays; the type simply ends here
    read_dimensions(var, r, d);
    if (var->typeWord1 & ST_VAR_BITFIELD) {
        var->bitOffset = static_cast<uint64_t>(static_cast<uint32_t>(r.next_word()));
        var->bitSize = static_cast<uint32_t>(r.next_word());
    }
    // Turning the storage class into a bit-field here makes the next test true, so that the width
    // entry gets read.
    if (ST_BtFromVar(var) == BT_BIT && var->asym.sc == SC_INFO)
        var->asym.sc = SC_BITFIELD;
    if (var->asym.sc == SC_BITFIELD || var->asym.sc == SC_REGISTER_BITS) {
        int32_t width = r.next_word();
        if (r.ok) {
            var->bitSize = static_cast<uint32_t>(width);
            // For these storage classes the symbol's value is a bit offset, not an address. It
            // moves to bitOffset and the value is cleared so that the number is not also kept as a
            // location. This replaces any offset and size read just above.
            var->bitOffset = gadr_to_u64(var->asym.value);
            gadr_clear(var->asym.value);
        }
    }
    return 0;
}

// ---- typedef merge ----

int32_t merge_typedef(ST_Var *var, const ST_Scope *scope, int32_t fExpand, int32_t fResolve, int32_t nDims, Ctx ctx)
{
    // On entry userType must refer to the typedef. It is saved before the first failure return, so
    // the typedef's name survives a failed merge.
    var->typedefType = var->userType;
    if (ctx.depth + 1 >= kMaxTypedefDepth)
        return -1;
    // Only the symbol index of the reference is used, so the typedef must lie in the debug file of
    // var->asym. var_from_sym keeps to this by taking asym.dbg from the definition whose type it
    // decodes.
    _ST_Sym *tdsym = STDbg_SymFromISym(var->asym.dbg, var->userType.iSym);
    if (!tdsym)
        return -1;
    ST_Var t;
    int32_t r = var_from_sym(&t, scope, tdsym, fExpand, fResolve, Ctx{ctx.depth + 1, ctx.oneLevel});
    if (r < 0)
        return r;
    // typedefType is not taken from t, so after several layers the descriptor still names the
    // outermost typedef while userType gives the type underneath.
    var->userType = t.userType;
    int32_t bt = ST_BtFromVar(&t);
    ST_SetBtOfVar(var, bt);
    if (bt == BT_RANGE || bt == BT_SUBRANGE || bt == BT_SET || bt == BT_SCALED || bt == BT_FIXED || bt == BT_VECTOR)
        var->rangeInfo = t.rangeInfo;
    const int32_t lc = ST_LanguageFromVar(&t);
    int32_t k = 0;
    // The typedef's qualifiers go behind the variable's own. A pointer to T, where T is an array
    // of int, becomes pointer, array with basic type int.
    for (int32_t i = 0; i < ST_VAR_NUM_TQ; ++i) {
        int32_t tq = ST_RawTypeQualifierFromVar(&t, i);
        if (tq == 0)
            break;
        if (ST_AppendTypeQualifierToVar(var, tq) != 0)
            return 1;
        if (!is_array_tq(tq))
            continue;
        bool packed = ST_IsPackedArrayTq(tq, lc) != 0;
        // A packed array moves two slots: its bounds on the first pass and its packing data on the
        // second.
        for (int32_t slots = packed ? 2 : 1; slots > 0; --slots) {
            if (k >= ST_VAR_NUM_DIMS) {
                ST_Warning("[ST_VarFromSym]: iDimType overflow");
                return -1;
            }
            if (nDims >= ST_VAR_NUM_DIMS) {
                ST_Error("[ST_VarFromSym]: iDim overflow");
                // With all nine slots taken the last one is given up. The shift below then starts
                // at index 8, the highest that exists.
                nDims = ST_VAR_NUM_DIMS - 1;
            }
            // Moves from the end so that no slot is overwritten before it is copied. With nDims =
            // 1 and k = 0, dim[0] goes to dim[1] and the typedef's first dimension takes dim[0].
            // Typedef dimensions go in front because they belong to the higher-numbered
            // qualifiers.
            for (int32_t s = nDims; s > k; --s) {
                var->dim[s] = var->dim[s - 1];
                var->dimFlags[s] = var->dimFlags[s - 1];
            }
            var->dim[k] = t.dim[k];
            var->dimFlags[k] = t.dimFlags[k];
            if (packed && slots == 1 && k == 1)
                var->bitSize = t.bitSize;
            ++k;
            ++nDims;
        }
    }
    return 0;
}

// ---- resolution ----

bool is_type_block(const _ST_Sym *s)
{
    return s && s->st == ST_BLOCK && ST_IsAggregateOrEnumStm(s->stm);
}

void resolve_forward_refs(ST_Var *var, const ST_Scope *scope)
{
    int32_t lc = ST_LanguageFromVar(var);
    if (lc != LC_C && lc != LC_CPP)
        return;
    int32_t bt = ST_BtFromVar(var);
    // A Subrange has no type symbol of its own; what can be a forward reference is its enum base.
    if (bt == BT_SUBRANGE)
        bt = static_cast<int32_t>(var->rangeInfo.range.baseBt);
    if (!ST_IsAggregateBt(bt) && !ST_IsEnumBt(bt))
        return;
    _ST_Sym *type = user_sym(var);
    if (!type)
        return;
    if (!is_type_block(type)) {
        ST_Warning("[ST_VarFromSym_ResolveForwardRefs]: bad sym");
        return;
    }
    STDbg *dbg = type->dbg;
    if (ST_IsCompleteTypeSym(type)) {
        // For an unnamed C type, the symbol after its scope may be the typedef that names it, as
        // in typedef struct { ... } X. It is used only if it refers back to this very type, since
        // an unrelated typedef can stand there too.
        if (dbg && ST_LanguageFromDbg(dbg) == LC_C && ST_UseNameFromSym(type)[0] == '\0') {
            _ST_Sym *after = ST_SymAfterScopeChecked(dbg, type);
            if (after && after->st == ST_TYPEDEF && ST_TaggedTypeSymFromTypedefSym(after) == type)
                var->typedefType = ref_in(dbg, STDbg_ISymFromSym(dbg, after));
        }
        return;
    }
    const char *mangled = ST_MangledNameFromSym(type);
    if (mangled && *mangled) {
        int32_t ci = scope ? scope->caseInsensitive : 0;
        STDnm *dnm = dbg ? dbg->dnm : nullptr;
        // The type's own .dnm is searched first. The wider search through the symbol table follows
        // if nothing is found there or if the match is itself incomplete.
        ST_Type *found = dnm ? STDnm_TypeFromMangledNameAndKind(dnm, mangled, ci, type->stm) : nullptr;
        _ST_Sym *def = found ? ST_SymFromType(found) : nullptr;
        if (!def || !ST_IsCompleteTypeSym(def)) {
            ST_SymTab *t = dbg_symtab(dbg);
            found = t ? ST_TypeFromMangledName(t, scope, mangled, type->stm) : nullptr;
            def = found ? ST_SymFromType(found) : nullptr;
        }
        if (def && ST_IsCompleteTypeSym(def) && def->dbg) {
            var->userType = ref_in(def->dbg, STDbg_ISymFromSym(def->dbg, def));
            // The new reference may lead into another symbol table, so the descriptor has to move
            // with it.
            if (dbg_symtab(def->dbg))
                var->symTab = dbg_symtab(def->dbg);
        }
        return;
    }
    if (!dbg || !dbg->syms)
        return;
    int32_t i = STDbg_ISymFromSym(dbg, type);
    // An incomplete type without a name cannot be searched for. The symbol two places on is tried
    // instead: if it is a typedef of an aggregate or enum, its target index replaces this one,
    // within the same debug file.
    _ST_Sym *two = i >= 0 ? STDbg_SymFromISym(dbg, i + 2) : nullptr;
    if (two && two->st == ST_TYPEDEF) {
        int32_t *ti = STDbg_AuxFromIAux(dbg, two->index, AT_TYPE_INFO);
        int32_t tb = ti ? word_bt(static_cast<uint32_t>(*ti)) : 0;
        int32_t *isym = ti ? STDbg_AuxFromNext(dbg, ti, AT_ISYM) : nullptr;
        if (isym && (ST_IsAggregateBt(tb) || ST_IsEnumBt(tb)))
            var->userType.iSym = *isym;
    }
}

void resolve_unknown_bound(ST_Var *var, const _ST_Sym *sym, Ctx ctx)
{
    int32_t lc = ST_LanguageFromVar(var);
    // Limited to C and C++ declarations that can leave the size to a definition elsewhere, such as
    // extern int a[].
    if ((lc != LC_C && lc != LC_CPP) || !ST_IsArrayFromVar(var) || !sym ||
        (sym->st != ST_EXTERN && sym->st != ST_STATIC_FIELD) || STConfig_GetOption(OPT_NO_UNKNOWN_BOUND_CHECK))
        return;
    ST_VarDim *outer = ST_ArrayDimensionFromVar(var);
    if (!outer || outer->bounds.low != 0 || outer->bounds.high != -1)
        return;
    ST_LinkLabel *label = ST_LinkLabelFromDbgSym(sym);
    if (!label || (label->flagsA & 1))
        return;
    _ST_Sym *def = ST_SymFromLinkLabel(label);
    if (!def || def == sym || ctx.depth + 1 >= kMaxTypedefDepth)
        return;
    ST_Var tmp;
    // The definition is decoded without typedef expansion or resolution, so this nested call does
    // not search for definitions again.
    if (var_from_sym(&tmp, nullptr, def, 0, 0, Ctx{ctx.depth + 1, false}) != 0)
        return;
    ST_VarDim *theirs = ST_ArrayDimensionFromVar(&tmp);
    if (!theirs)
        return;
    // For int a[10] elsewhere, 0 and -1 become 0 and 9. The index type of the declaration is left
    // alone.
    outer->bounds.low = theirs->bounds.low;
    outer->bounds.high = theirs->bounds.high;
}

// The definition of an Extern or Static-Field declaration in another
// module, or null.
const _ST_Sym *definition_of(const ST_Var *var, const ST_Scope *scope, const _ST_Sym *sym)
{
    ST_DnmIter it;
    if (ST_DnmIterInit(&it, var->symTab, scope) != 0)
        return nullptr;
    const _ST_Sym *found = nullptr;
    const char *name = ST_MangledNameFromSym(sym);
    // The loop ends through its condition or a break, not a return, so that ST_DnmIterFinish runs
    // for a started iterator on every path.
    while (!found) {
        STDnm *dnm = ST_DnmIterNext(&it);
        if (!dnm)
            break;
        ST_LinkLabel *label = STDnm_LinkLabelFromMangledName(dnm, name, 0, LLC_UNDEFINED);
        // The label must come from a module whose language flag bit 0 is clear; otherwise the
        // search goes on to the next .dnm.
        if (!label || !ST_IsLinkLabelInUnflaggedModule(label))
            continue;
        _ST_Sym *def = ST_SymFromLinkLabel(label);
        if (def && def != sym)
            found = def;
    }
    ST_DnmIterFinish(&it);
    return found;
}

int32_t enum_bt_for(const ST_Var *var, int32_t bt)
{
    _ST_Sym *type = user_sym(var);
    // The value of a type's symbol is its size in bytes. With no symbol or a size of 0 there is
    // nothing to choose by, and the basic type stays.
    int64_t size = type ? static_cast<int64_t>(gadr_to_u64(type->value)) : 0;
    if (!type || size == 0)
        return bt;
    // An enum counts as signed if its basic type already says so or if its enumerators show it,
    // since the file may record an unsigned basic type for both.
    bool isSigned = bt == BT_SENUM1 || bt == BT_SENUM2 || bt == BT_SENUM || bt == BT_SENUM8 ||
                    (is_type_block(type) && type->stm == STM_ENUM && ST_IsEnumSignedFromValue(type));
    return ST_EnumBasicTypeFromSize(size, isSigned);
}

void store_constants(ST_Var *var)
{
    const _ST_Sym &s = var->asym;
    uint64_t word = gadr_to_u64(s.value);
    if (s.st == ST_MEMBER && s.stm == STM_ENUMVAL) {
        int32_t bt = ST_BtFromVar(var);
        // The width follows the basic type, so enum_bt_for must have run first. An enumerator of
        // 300 with BT_ENUM2 stores two bytes, 0x2C and 0x01 on a little-endian host, with the rest
        // of the field zero.
        size_t n = (bt == BT_SENUM1 || bt == BT_ENUM1)   ? 1
                   : (bt == BT_SENUM2 || bt == BT_ENUM2) ? 2
                   : (bt == BT_SENUM || bt == BT_ENUM)   ? 4
                                                         : 8;
        memset(var->value, 0, sizeof var->value);
        memcpy(var->value, &word, n);
        ST_SetHasValueOfVar(var, 1);
    } else if (s.stm == STM_DOUBLEVAL || s.st == ST_TEMPLATE_VALUE || s.st == ST_CONSTANT) {
        // Here the full 64-bit word is kept whatever the type; for STM_DOUBLEVAL it holds the bits
        // of the number.
        memcpy(var->value, &word, sizeof word);
        ST_SetHasValueOfVar(var, 1);
    }
}

int32_t translate_addresses(ST_Var *var, const _ST_Sym *sym)
{
    _ST_Sym &s = var->asym;
    int32_t sc = s.sc;
    // Tested first because the symbol type alone does not tell: a static or extern symbol may also
    // have one of these storage classes.
    if (sc == SC_REGISTER || sc == SC_REG_PLUS_OFFSET || sc == SC_OPTIMIZED_AWAY) {
        // located by register: nothing to translate
    } else if (s.st == ST_LABEL || s.st == ST_PROC) {
        // The host call gets a copy as input because its output is written to the same field.
        gadr v = s.value;
        STClient_RunTimeAdrFromAdr(var->symTab, &s.value, &v, 1, 1);
    } else if (sc == SC_ABSOLUTE && (s.st == ST_LOCAL || s.st == ST_PARAM)) {
        // An absolute local or parameter has no address to translate; the low word of its value
        // goes into the value field as 32 bits.
        uint32_t reg = s.value.lo;
        memcpy(var->value, &reg, sizeof reg);
    } else if (sc == SC_ABSOLUTE) {
        gadr v = s.value;
        STClient_RunTimeAdrFromAdr(var->symTab, &s.value, &v, SC_ABSOLUTE, 1);
    } else if (s.st == ST_EXTERN || s.st == ST_STATIC_FIELD || s.st == ST_STATIC || s.st == ST_COMMON) {
        gadr adr;
        // If the translation fails, the address from the file stays in place and decoding goes on.
        if (ST_RunTimeAdrOfStaticVar(var, sym, &adr) == 0)
            s.value = adr;
    }
    ST_HoldValueOfVar(var, 1);
    // The host's answer becomes the result of the whole decoding, so it is -1 when there is no
    // callback table.
    return STClient_FixupVar(var);
}

int32_t decode_at_index(ST_Var *var, const ST_Scope *scope, const _ST_Sym &w, Decoded &d, Ctx ctx)
{
    int32_t *ti = STDbg_AuxFromIAux(w.dbg, w.index, AT_TYPE_INFO);
    // A symbol without Type-Info is not an error; the type stays as ST_InitVar left it.
    if (!ti)
        return 0;
    return decode_type(var, scope, w.dbg, ti, d, ctx);
}

int32_t var_from_sym(ST_Var *var, const ST_Scope *scope, const _ST_Sym *sym, int32_t fExpand, int32_t fResolve,
                     Ctx ctx)
{
    if (!sym) {
        ST_Error("[ST_VarFromSym]: got NULL sym");
        if (var)
            ST_InitVar(var, nullptr);
        return -1;
    }
    if (!var) {
        ST_Error("[ST_VarFromSym]: got NULL var");
        return -1;
    }
    if (ctx.depth >= kMaxTypedefDepth)
        return -1;
    ST_InitVar(var, dbg_symtab(sym->dbg));
    var->asym = *sym;
    // Type decoding uses the index and debug file of this copy, while var->asym says what kind of
    // symbol the caller asked about. They differ once a definition is found in another module.
    _ST_Sym working = *sym;
    if (fResolve && var->symTab && (sym->st == ST_EXTERN || sym->st == ST_STATIC_FIELD) &&
        !ST_IsSymInUnflaggedModule(sym)) {
        if (const _ST_Sym *def = definition_of(var, scope, sym)) {
            working = *def;
            _ST_Sym decl = var->asym;
            // Names, index and debug file come from the definition; storage class, symbol type and
            // value stay those of the declaration, so the switch below and the address translation
            // still treat it as declared.
            var->asym = *def;
            var->asym.sc = decl.sc;
            var->asym.st = decl.st;
            var->asym.stm = decl.stm;
            var->asym.attributes = decl.attributes;
            var->asym.value = decl.value;
            var->asym.value2 = decl.value2;
        }
    }
    if (var->asym.sc == SC_OPTIMIZED_AWAY && !ST_IsPackVar(var, 0))
        var->flagsA |= 4;
    else
        var->flagsA &= ~4;

    Decoded d;
    STDbg *dbg = working.dbg;
    const int32_t st = var->asym.st;
    // Set for symbols whose index leads to a Type-Info entry; they share the decoding and merge
    // step after the switch. The other cases fill in the type themselves.
    bool typed = false;
    switch (st) {
    case ST_EXTERN: case ST_STATIC: case ST_PARAM: case ST_LOCAL: case ST_VARIANT_TAG: case ST_PARENT_CLASS:
    case ST_STATIC_FIELD: case ST_VFT: case ST_MEMBER_FUNCTION: case ST_TEMPLATE_VALUE: case ST_TEMPLATE_TYPE:
    case ST_FIELD_OFFSET: case ST_CONSTANT: case ST_DOUBLE_CONSTANT: case ST_THREAD_LOCAL:
        typed = true;
        break;
    case ST_MEMBER:
        if (var->asym.stm == STM_ENUMVAL && working.index == 0) {
            ST_SetHasValueOfVar(var, 1);
            int64_t value = static_cast<int64_t>(gadr_to_u64(working.value));
            bool fits = value >= INT32_MIN && value <= INT32_MAX;
            // An enumerator without a type entry gets its width from its value: 5000000000 needs
            // BT_ENUM8 from version 34 on, while older files use BT_ENUM regardless. The size of
            // the enum itself may still change this in enum_bt_for.
            ST_SetBtOfVar(var, dbg_version(dbg) < 34 || fits ? BT_ENUM : BT_ENUM8);
            if (_ST_Sym *e = ST_EnumSymFromEnumValSym(sym))
                var->userType = ref_in(e->dbg, STDbg_ISymFromSym(e->dbg, e));
        } else {
            typed = true;
        }
        break;
    case ST_TYPEDEF:
        // A typedef refers to itself here. If its own type is again a typedef that gets expanded,
        // the reference moves to that one.
        var->typedefType = ref_in(dbg, STDbg_ISymFromSym(dbg, sym));
        typed = true;
        break;
    case ST_LABEL:
        ST_SetBtOfVar(var, BT_ADR);
        ST_SetHasValueOfVar(var, 1);
        break;
    case ST_PROC: {
        // A procedure's index leads to a symbol-index entry first, and its Type-Info comes after
        // that.
        int32_t *isym = STDbg_AuxFromIAux(dbg, working.index, AT_ISYM);
        int32_t *ti = isym ? STDbg_AuxFromNext(dbg, isym, AT_TYPE_INFO) : nullptr;
        if (ti)
            decode_type(var, scope, dbg, ti, d, ctx);
        break;
    }
    case ST_BLOCK: {
        // A block in the text section is code, so it is described by its address; other blocks may
        // be type definitions.
        if (var->asym.sc == SC_TEXT) {
            ST_SetBtOfVar(var, BT_ADR);
            ST_SetHasValueOfVar(var, 1);
            break;
        }
        int32_t stm = var->asym.stm;
        int32_t bt = 0;
        if (stm == STM_CLASS || stm == STM_LAMBDA || stm == STM_STRUCT)
            bt = BT_STRUCT;
        else if (stm == STM_UNION)
            bt = BT_UNION;
        else if (stm == STM_ENUM) {
            int64_t size = static_cast<int64_t>(gadr_to_u64(working.value));
            // Signedness is not considered yet; enum_bt_for chooses again later with the
            // enumerators in view. A size of 0 falls back on the file version.
            bt = size != 0 ? ST_EnumBasicTypeFromSize(size, 0) : dbg_version(dbg) < 34 ? BT_ENUM : BT_ENUM8;
        }
        if (bt != 0) {
            ST_SetBtOfVar(var, bt);
            ST_SetLanguageOfVar(var, ST_LanguageFromDbg(dbg));
            var->userType = ref_in(dbg, STDbg_ISymFromSym(dbg, sym));
        }
        break;
    }
    case ST_COMMON:
        var->userType = ref_in(dbg, STDbg_ISymFromSym(dbg, sym));
        ST_SetBtOfVar(var, BT_VOID);
        break;
    case ST_UPLEVEL:
        ST_SetBtOfVar(var, BT_ADR);
        ST_ReplaceFirstStructuralTqOfVar(var, TQ_POINTER);
        break;
    case ST_NAMESPACE:
        ST_SetLanguageOfVar(var, var->asym.stm == STM_NAMESPACE ? LC_CPP : LC_ADA);
        ST_SetBtOfVar(var, BT_NAMESPACE);
        var->userType = ref_in(dbg, STDbg_ISymFromSym(dbg, sym));
        break;
    case ST_USING: case ST_USING_ALIAS: {
        // The index is a symbol index here, not an auxiliary one. Decoding starts over on the
        // target and initialises var again, so the result describes the target and nothing of the
        // using symbol remains.
        _ST_Sym *target = STDbg_SymFromISym(dbg, working.index);
        if (!target || ctx.depth + 1 >= kMaxTypedefDepth)
            return -1;
        return var_from_sym(var, scope, target, fExpand, fResolve, Ctx{ctx.depth + 1, ctx.oneLevel});
    }
    case ST_USING_ID: {
        if (!ST_DbgHasFlag(dbg, DBG_FLAG_USING_ID_INDEX)) {
            ST_Error("[ST_VarFromSym]: stNamespaceUsingId does not have index set");
            return 1;
        }
        _ST_Sym *target = STDbg_SymFromISym(dbg, working.index);
        // A procedure declaration is turned down here with 1 and no message, before the recursion
        // could report it as an error.
        if (!target || target->st == ST_PROC_DECL || ctx.depth + 1 >= kMaxTypedefDepth)
            return 1;
        return var_from_sym(var, scope, target, fExpand, fResolve, Ctx{ctx.depth + 1, ctx.oneLevel});
    }
    case ST_PROC_DECL: {
        ST_LinkLabel *label = ST_LinkLabelFromDbgSym(sym);
        if (label && ST_IsWeakUndefinedLinkLabel(label)) {
            ST_Report("%s is a nonexistent weak procedure.", ST_UseNameFromSym(sym));
            return 1;
        }
        ST_Error("[ST_VarFromSym]: stProcDeclaration without linklabel cannot be a var");
        return -1;
    }
    case ST_TEMPLATE_TEMPLATE:
        break;
    case ST_FROM_BT: {
        int32_t *ti = STDbg_AuxFromIAux(dbg, working.index, AT_TYPE_INFO);
        // Of the types this kind of symbol may have, a typedef is the one that can be decoded from
        // here; the rest are errors.
        if (ti && word_bt(static_cast<uint32_t>(*ti)) == BT_TYPEDEF) {
            typed = true;
            break;
        }
        ST_Error("[ST_VarFromSym]: bad st (%d)", st);
        return -1;
    }
    default:
        ST_Error("[ST_VarFromSym]: bad st (%d)", st);
        return -1;
    }

    if (typed) {
        decode_at_index(var, scope, working, d, ctx);
        // A typedef is also expanded without fExpand when the symbol has no use name.
        if (ST_BtFromVar(var) == BT_TYPEDEF && (fExpand || !ST_HasUseNameFromVar(var)) &&
            ST_IsSymRefSet(&var->userType)) {
            var->typedefType = var->userType;
            if (!ctx.oneLevel || d.forceMerge) {
                int32_t r = merge_typedef(var, scope, fExpand, fResolve, d.nDims, ctx);
                // A failed merge leaves before resolution, constants and address translation, so
                // var is then only partly filled.
                if (r != 0)
                    return r;
            }
        }
    }

    // Must follow the merge, since the type to resolve is the one under the typedefs.
    if (fResolve) {
        resolve_forward_refs(var, scope);
        if (d.unknownOuter >= 0)
            resolve_unknown_bound(var, &working, ctx);
    }

    // Read again because the merge may have changed it. An aggregate or enum with no symbol behind
    // it is useless to later code, so it becomes a plain byte.
    int32_t bt = ST_BtFromVar(var);
    if ((ST_IsAggregateBt(bt) || ST_IsEnumBt(bt)) && !ST_IsSymRefSet(&var->userType)) {
        ST_Warning("[ST_VarFromSym] unset type set to btUChar");
        ST_SetBtOfVar(var, BT_UCHAR);
    } else if (ST_IsEnumBt(bt)) {
        ST_SetBtOfVar(var, enum_bt_for(var, bt));
    }
    // Must come before the address translation, which may overwrite the symbol value that the
    // constants are taken from.
    store_constants(var);
    if (!var->symTab)
        return 0;
    return translate_addresses(var, &working);
}

}  // namespace

int32_t ST_VarFromSym(ST_Var *var, const ST_Scope *scope, const _ST_Sym *sym, int32_t fExpandTypedef,
                      int32_t fResolve)
{
    return var_from_sym(var, scope, sym, fExpandTypedef, fResolve, Ctx{0, false});
}

int32_t ST_VarFromLinkLabel(ST_Var *var, const ST_Scope *scope, const ST_LinkLabel *label, int32_t fExpandTypedef,
                            int32_t fResolve)
{
    if (!var || !label)
        return -1;
    // A label with a debug symbol takes the normal route; what follows builds a descriptor from
    // the label alone.
    _ST_Sym *sym = ST_SymFromLinkLabel(label);
    if (sym)
        return ST_VarFromSym(var, scope, sym, fExpandTypedef, fResolve);
    bool labelLike = label->llc == LLC_LABEL || label->llc == LLC_PROC_END || label->llc == LLC_SECTION_BEGIN ||
                     label->llc == LLC_SECTION_END || (label->llc == LLC_UNDEFINED && (label->flagsA & 4));
    // Both indexes must be -1. A label that claims a symbol which cannot be found is a failure,
    // not a plain address.
    if (label->iDbg != -1 || label->iSym != -1 || !labelLike)
        return -1;
    ST_SymTab *t = label->dnm ? static_cast<ST_SymTab *>(label->dnm->symTab) : nullptr;
    ST_InitVar(var, t);
    // The names are handles to the label's own texts, so the label's strings must outlive the
    // descriptor.
    var->asym.useName = ST_IssFromMemoryString(ST_UseNameFromLinkLabel(label));
    var->asym.mangledName = ST_IssFromMemoryString(ST_MangledNameFromLinkLabel(label));
    var->asym.linkName = ST_IssFromMemoryString(ST_LinkNameFromLinkLabel(label));
    var->asym.st = ST_LABEL;
    var->asym.sc = label->sc;
    var->asym.value = label->address;
    ST_SetBtOfVar(var, BT_ADR);
    ST_SetHasValueOfVar(var, 1);
    gadr in = label->address;
    int32_t r = STClient_RunTimeAdrFromAdr(t, &var->asym.value, &in, label->sc, 1);
    if (r != 0)
        return r;
    // Copied after the translation, so the value field holds the run-time address and not the one
    // from the file.
    memcpy(var->value, &var->asym.value, sizeof var->asym.value);
    return STClient_FixupVar(var);
}

namespace {

// Works in place when out and var are the same. For a type that is not a typedef the plain copy is
// the full result, and 0 is returned.
int32_t expand(const ST_Var *var, ST_Var *out, int32_t fOneLevel)
{
    if (!var || !out)
        return -1;
    if (out != var)
        *out = *var;
    if (ST_BtFromVar(var) != BT_TYPEDEF)
        return 0;
    // The typedef is looked up through this debug file; without one nothing can be expanded and
    // out stays a copy.
    if (!out->asym.dbg)
        return 1;
    ST_Scope scope;
    ST_InitScopeFromDbg(&scope, out->symTab, out->asym.dbg);
    int32_t count = 0;
    for (int32_t i = 0; i < ST_VAR_NUM_TQ; ++i)
        if (is_array_tq(ST_RawTypeQualifierFromVar(out, i)))
            ++count;
    return merge_typedef(out, &scope, 1, 1, count, Ctx{0, fOneLevel != 0});
}

}  // namespace

int32_t ST_ExpandTypedefOfVar(const ST_Var *var, ST_Var *out, int32_t fOneLevel)
{
    return expand(var, out, fOneLevel);
}

// The reverse of the expansion: finds the typedef's qualifiers within the variable's chain, cuts
// them out and puts BT_TYPEDEF in their place. A result of 1 means it could not be done.
int32_t ST_CollapseTypedefOfVar(ST_Var *var, const ST_Var *typedefVar)
{
    if (!var || !typedefVar || typedefVar->asym.st != ST_TYPEDEF || ST_BtFromVar(var) == BT_TYPEDEF)
        return 1;
    // The typedef's own record when the descriptor names it, else its copy.
    const _ST_Sym *tdsym = ST_TypedefSymFromVar(typedefVar);
    if (!tdsym)
        tdsym = &typedefVar->asym;
    ST_Var td;
    if (ST_VarFromSym(&td, nullptr, tdsym, 1, 1) != 0)
        return 1;
    int32_t n = ST_TypeQualifierCountFromVar(&td), total = ST_TypeQualifierCountFromVar(var);
    int32_t at = -1;
    // Takes the first place where all n qualifiers agree. For pointer, array and a typedef of one
    // array, p = 0 fails and p = 1 matches, which leaves the pointer. A typedef without qualifiers
    // matches at 0.
    for (int32_t p = 0; p + n <= total && at < 0; ++p) {
        bool match = true;
        for (int32_t i = 0; i < n && match; ++i)
            match = ST_RawTypeQualifierFromVar(var, p + i) == ST_RawTypeQualifierFromVar(&td, i);
        if (match)
            at = p;
    }
    if (at < 0)
        return 1;
    int32_t chain[ST_VAR_NUM_TQ] = {0};
    int32_t k = 0;
    for (int32_t i = 0; i < total; ++i)
        if (i < at || i >= at + n)
            chain[k++] = ST_RawTypeQualifierFromVar(var, i);
    // The chain is cleared and rebuilt because the qualifiers that remain must sit without gaps;
    // readers stop at the first zero.
    ST_ClearTypeQualifiersOfVar(var);
    for (int32_t i = 0; i < k; ++i)
        if (ST_AppendTypeQualifierToVar(var, chain[i]) != 0)
            return 1;
    var->typeWord1 &= ~uint32_t(ST_VAR_BITFIELD);
    ST_SetBtOfVar(var, BT_TYPEDEF);
    // For BT_TYPEDEF the reference to the typedef sits in userType, which is where merge_typedef
    // looks for it.
    var->userType = ST_IsSymRefSet(&typedefVar->typedefType) ? typedefVar->typedefType : td.typedefType;
    // A later expansion finds the typedef through asym.dbg, so a descriptor without a debug file
    // borrows the typedef's.
    if (!var->asym.dbg)
        var->asym.dbg = typedefVar->asym.dbg;
    return 0;
}

// ---- symbol-level tests ----

int32_t ST_IsSymInUnflaggedModule(const _ST_Sym *sym)
{
    ST_DloFile *dlo = sym ? ST_DloFileFromSym(sym) : nullptr;
    // A symbol whose module cannot be found gives 0, the same as a flagged one; var_from_sym then
    // searches for a definition elsewhere.
    return dlo && !(ST_LanguageFlagFromDloFile(dlo) & 1) ? 1 : 0;
}

int32_t ST_IsLinkLabelInUnflaggedModule(const ST_LinkLabel *label)
{
    ST_DloFile *dlo = label ? ST_DloFileFromLinkLabel(label) : nullptr;
    return dlo && !(ST_LanguageFlagFromDloFile(dlo) & 1) ? 1 : 0;
}

_ST_Sym *ST_TaggedTypeSymFromTypedefSym(const _ST_Sym *sym)
{
    if (!sym || sym->st != ST_TYPEDEF || !sym->dbg)
        return nullptr;
    STDbg *dbg = sym->dbg;
    int32_t real = STDbg_RealIAuxFromIAux(dbg, sym->index);
    // Two adjacent entries are needed, the Type-Info and the symbol index after it, and both must
    // have a recorded kind.
    if (real < 0 || real + 1 >= dbg->auxsCount || !dbg->auxTypes || real + 1 >= dbg->auxTypesCount)
        return nullptr;
    if (dbg->auxTypes[real] != AT_TYPE_INFO || dbg->auxTypes[real + 1] != AT_ISYM)
        return nullptr;
    if (!ST_IsUserTypeBt(word_bt(static_cast<uint32_t>(dbg->auxs[real]))))
        return nullptr;
    return STDbg_SymFromISym(dbg, dbg->auxs[real + 1]);
}

// Judged by symbol type: members have no address, an extern has one if its value is valid, and
// other symbols count as having one.
int32_t ST_HasAdrFromSym(const _ST_Sym *sym)
{
    if (!sym || sym->st == ST_MEMBER)
        return 0;
    if (sym->st != ST_EXTERN)
        return 1;
    return gadr_is_valid(sym->value) ? 1 : 0;
}

int32_t ST_IsWeakUndefinedLinkLabel(const ST_LinkLabel *label)
{
    return label && label->llc == LLC_UNDEFINED && (label->flagsA & 8) && label->dnm &&
                   label->dnm->objectModuleFormat == 3
               ? 1
               : 0;
}

int32_t ST_IsWeakUndefinedVar(const ST_Var *var, const ST_LinkLabel *label, const _ST_Sym *sym)
{
    if (!var)
        return 0;
    // The label is taken from the first source that has one: the argument, then sym, then the
    // descriptor's own symbol.
    const ST_LinkLabel *l = label;
    if (!l && sym)
        l = ST_LinkLabelFromDbgSym(sym);
    if (!l && var->asym.dbg)
        l = ST_LinkLabelFromDbgSym(&var->asym);
    if (!ST_IsWeakUndefinedLinkLabel(l))
        return 0;
    if (sym && sym->st != ST_EXTERN)
        return 0;
    // An invalid and a zero address both mean that no definition was linked in.
    if (gadr_is_invalid(var->asym.value))
        return 1;
    return gadr_is_zero(var->asym.value) ? 1 : 0;
}

// Returns 0 when var was changed and 1 when it was left alone. A label must be given, although
// ST_IsWeakUndefinedVar could find one itself.
int32_t ST_ClearWeakUndefinedAdrOfVar(ST_Var *var, const ST_LinkLabel *label, const _ST_Sym *sym)
{
    if (!label || ST_IsWeakUndefinedVar(var, label, sym) != 1)
        return 1;
    if (gadr_is_invalid(var->asym.value))
        gadr_clear(var->asym.value);
    // Without a symbol the descriptor was built from the label alone, as an address with a value;
    // it becomes an extern without a value instead.
    if (!sym) {
        ST_SetHasValueOfVar(var, 0);
        var->asym.st = ST_EXTERN;
    }
    return 0;
}

int32_t ST_RunTimeAdrOfStaticVar(ST_Var *var, const _ST_Sym *sym, gadr *adr)
{
    if (!var || !adr)
        return 1;
    *adr = var->asym.value;
    // By now *adr holds the untranslated address, so a caller that gets a failure still has a
    // defined value there.
    int32_t sc = var->asym.sc;
    if (var->asym.st == ST_EXTERN) {
        const _ST_Sym *s = sym ? sym : &var->asym;
        ST_LinkLabel *label = s->dbg ? ST_LinkLabelFromDbgSym(s) : nullptr;
        if (!label)
            return 1;
        // A weak symbol without a definition has no usable location: an invalid address becomes
        // zero, and a storage class outside the data sections is passed on as SC_DATA.
        if (ST_IsWeakUndefinedLinkLabel(label)) {
            if (gadr_is_invalid(*adr))
                gadr_clear(*adr);
            if (sc != SC_BSS && sc != SC_DATA && sc != SC_DATA_IN_TEXT)
                sc = SC_DATA;
        }
    }
    // An undefined weak variable keeps its address untranslated; translating zero could turn it
    // into something that looks like a real location.
    if (ST_IsWeakUndefinedVar(var, nullptr, nullptr) == 1)
        return 0;
    gadr in = *adr;
    return STClient_RunTimeAdrFromAdr(var->symTab, adr, &in, sc, 1);
}
