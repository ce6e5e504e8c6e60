// Array dimensions of a variable descriptor and its element cursor.
#include "symtab/symbols/stelement.h"

#include <cstring>

#include "symtab/core/staddr.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stsymtab.h"
#include "symtab/symbols/stscopewalk.h"
#include "symtab/symbols/stvarcodes.h"
#include "symtab/symbols/stvarfromsym.h"
#include "symtab/symbols/stvartype.h"
#include "symtab/symbols/stvarvalue.h"
#include "target/records/gadr.h"

using namespace stv;

namespace {

// The KIND_ values go into the cursor's kind; 0 means no cursor is set up, so a cursor cleared
// with memset is refused by the stepping functions. The PACK_ values are bits of the packing flags
// byte, not further kinds.
enum : uint32_t {
    KIND_NONE = 0,
    KIND_ARRAY = 1,
    KIND_PACKED = 2,
    KIND_FORTRAN = 3,
    PACK_DESCENDING = 1,
    PACK_TOP_FIRST = 2,
};

// A packed array takes two dimension slots, its bounds and then its packing record; other array
// qualifiers take one and the remaining qualifiers none. Slot numbering in the functions below
// rests on these counts.
int32_t slots_of(int32_t tq, int32_t lc)
{
    if (ST_IsPackedArrayTq(tq, lc))
        return 2;
    return ST_IsArrayTq(tq) ? 1 : 0;
}

// The descriptor with typedefs at the top of its type expanded.
const ST_Var *expanded_top(const ST_Var *var, ST_Var *tmp)
{
    const ST_Var *v = var;
    for (int32_t depth = 0; depth < kMaxTypedefDepth && ST_BtFromVar(v) == BT_TYPEDEF && ST_IsPlainTypeFromVar(v);
         ++depth) {
        // Expanded into a separate variable because from the second round on v already points at
        // tmp, which would otherwise be source and target at once.
        ST_Var next;
        if (ST_ExpandTypedefOfVar(v, &next, 1) != 0)
            break;
        *tmp = next;
        v = tmp;
    }
    return v;
}

// Slot index of the outermost array qualifier's bounds, or -1.
int32_t outer_slot(const ST_Var *var, const char *fn)
{
    int32_t pos = -1;
    int32_t tq = ST_NextStructuralTqFromVar(var, &pos);
    if (!ST_IsArrayTq(tq))
        return -1;
    int32_t after = ST_DimensionSlotFromTypePosition(var, pos);
    if (after >= ST_VAR_NUM_DIMS) {
        ST_Warning("[%s]: too many array dimensions", fn);
        return -2;
    }
    return after;
}

bool in_register(const ST_Var *var)
{
    return var->asym.sc == SC_REGISTER || var->asym.sc == SC_REGISTER_BITS;
}

// Falls back to 1 when the architecture is unknown or gives no size, so callers can divide by the
// result.
uint32_t addr_unit(const ST_Var *var)
{
    const ST_ArchitectureInfo *a = ST_ArchitectureInfoFromVar(var);
    return a && a->addrUnitSize ? a->addrUnitSize : 1;
}

// Adds to whichever field holds the location. An invalid address is left as it is, without a
// message.
void move_address(ST_Var *var, int64_t units)
{
    if (var->asym.sc == SC_REG_PLUS_OFFSET) {
        // The offset of a Reg-Plus-Offset location is its second value.
        uint64_t off = gadr_to_u64(var->asym.value2) + static_cast<uint64_t>(units);
        gadr_from_u64(var->asym.value2, off);
        return;
    }
    if (gadr_is_valid(var->asym.value))
        gadr_from_u64(var->asym.value, gadr_to_u64(var->asym.value) + static_cast<uint64_t>(units));
}

// Moves the location from the cursor's current index to newIndex by the difference, so steps may
// skip elements or go backwards: from index 5 to 2 the difference is -3. The index is updated last
// because the packed case still needs the old one.
void step_to(ST_Var *var, uint64_t newIndex)
{
    ST_VarElementCursor &c = var->layoutCache;
    int64_t diff = static_cast<int64_t>(newIndex - static_cast<uint64_t>(c.index));
    if (ST_VarIsHostString2(var)) {
        gadr_from_u64(var->asym.value, gadr_to_u64(var->asym.value) + static_cast<uint64_t>(diff));
    } else if (c.kind == KIND_ARRAY || c.kind == KIND_FORTRAN) {
        ST_IncrementVarLocationByNBytes(var, (c.strideBits / 8) * diff);
    } else {
        // Unpacks what ST_IndexArrayDimensionAwayFromVar stored: elements per 32-bit word in the
        // low byte, packing flags in the next.
        uint32_t perWord = c.packing & 0xFF;
        bool scalar = ST_IsPlainTypeFromVar(var);
        bool descending = ((c.packing >> 8) & PACK_DESCENDING) != 0;
        if (scalar && descending) {
            ST_IncrementVarLocationByNBits(var, c.strideBits * diff, 1);
        } else {
            int64_t bits = c.strideBits * diff;
            // Adds the unused bits at the end of each 32-bit word crossed. With 5 elements of 6
            // bits per word, going from index 4 to 5 crosses one word and adds 6 + (32 - 30) = 8
            // bits, from bit 24 to bit 32. A perWord of 0 means there is no such padding.
            if (perWord != 0) {
                int64_t crossed = static_cast<int64_t>(newIndex / perWord) - c.index / static_cast<int64_t>(perWord);
                bits += crossed * (32 - static_cast<int64_t>(perWord) * c.strideBits);
            }
            ST_IncrementVarLocationByNBits(var, bits, 0);
        }
    }
    c.index = static_cast<int64_t>(newIndex);
}

}  // namespace

// The result may point into var, and is then writable although var is const, or at one of two
// static records that a later call overwrites. Copy it before calling again if both answers are
// needed.
ST_VarDim *ST_ArrayDimensionFromVar(const ST_Var *var)
{
    if (!var)
        return nullptr;
    int32_t count = 0;
    // A pack of two or more members is presented as an array from 0: 4 members give bounds 0 to 3.
    if (ST_PackFromVar(var, &count) && count >= 2) {
        static ST_VarDim packDim;
        packDim.bounds.iAux = 0;
        packDim.bounds.low = 0;
        packDim.bounds.high = count - 1;
        return &packDim;
    }
    ST_Var tmp;
    const ST_Var *v = expanded_top(var, &tmp);
    int32_t slot = outer_slot(v, "ST_ArrayDimensionFromVar");
    if (slot < 0)
        return nullptr;
    if (v != var) {
        // The expansion is a temporary: answer a copy of its slot.
        static ST_VarDim expandedDim;
        expandedDim = v->dim[slot];
        return &expandedDim;
    }
    return const_cast<ST_VarDim *>(&var->dim[slot]);
}

// Bounds are inclusive, so 3 to 7 gives 5 elements. Array bounds are tried first and a pack only
// after them, the reverse of ST_ArrayDimensionFromVar. Returns 0 when neither applies.
int64_t ST_ArrayElementCountFromVar(const ST_Var *var)
{
    if (!var)
        return 0;
    ST_Var tmp;
    const ST_Var *v = expanded_top(var, &tmp);
    int32_t slot = outer_slot(v, "ST_ArrayDimensionFromVar");
    if (slot < 0) {
        const ST_VarDim *d = ST_ArrayDimensionFromVar(var);
        return d ? d->bounds.high - d->bounds.low + 1 : 0;
    }
    return v->dim[slot].bounds.high - v->dim[slot].bounds.low + 1;
}

// Searches from the outermost qualifier inwards and answers the packing record of the first packed
// array met, not its bounds. Typedefs are not expanded, and the result points into var.
ST_VarDim *ST_PackedArrayInfoFromVar(const ST_Var *var)
{
    if (!var)
        return nullptr;
    const int32_t lc = ST_LanguageFromVar(var);
    int32_t pos = -1;
    while (int32_t tq = ST_NextStructuralTqFromVar(var, &pos)) {
        if (!ST_IsPackedArrayTq(tq, lc))
            continue;
        // The packing record sits one slot above the bounds of the same array.
        int32_t slot = ST_DimensionSlotFromTypePosition(var, pos) + 1;
        if (slot >= ST_VAR_NUM_DIMS) {
            ST_Warning("[ST_PackedArrayInfoFromVar]: too many array dimensions");
            return nullptr;
        }
        return const_cast<ST_VarDim *>(&var->dim[slot]);
    }
    return nullptr;
}

// Slots are numbered from the innermost array outwards, so the slot of a qualifier is the sum of
// the slots used by the qualifiers after it. For an array of packed arrays, position 1 gives slot
// 0 (packing in slot 1) and position 0 gives slot 2. Position -1 counts all slots in use. The
// first zero qualifier ends the type.
int32_t ST_DimensionSlotFromTypePosition(const ST_Var *var, int32_t position)
{
    if (!var)
        return 0;
    const int32_t lc = ST_LanguageFromVar(var);
    int32_t n = 0;
    for (int32_t i = position + 1; i < ST_VAR_NUM_TQ; ++i) {
        int32_t tq = ST_RawTypeQualifierFromVar(var, i);
        if (tq == 0)
            break;
        n += slots_of(tq, lc);
    }
    return n;
}

int32_t ST_DimensionSlotCountFromVar(const ST_Var *var)
{
    return ST_DimensionSlotFromTypePosition(var, -1);
}

// Goes by slot contents, not by type qualifiers: the first slot whose bounds are both 0 ends the
// count.
int32_t ST_DimensionCountFromVar(const ST_Var *var)
{
    if (!var)
        return 0;
    int32_t n = 0;
    while (n < ST_VAR_NUM_DIMS && (var->dim[n].bounds.low != 0 || var->dim[n].bounds.high != 0))
        ++n;
    return n;
}

// Here count is the slot about to be used, so it must be below ST_VAR_NUM_DIMS; equal to it
// already fails. Returns 1 for acceptable, unlike the functions around it, where 1 means failure.
int32_t ST_CheckDimIdx(const char *, int32_t count, const char *name)
{
    if (count < ST_VAR_NUM_DIMS)
        return 1;
    ST_Warning("[%s]: too many dimensions in array (only %d are supported).", name ? name : "ST_CheckDimIdx",
               ST_VAR_NUM_DIMS);
    return 0;
}

// Adds the new dimension as the innermost one: its qualifier goes to the end of the type and its
// bounds into slot 0. ST_InsertArrayDimensionFromVar adds an outermost one instead.
int32_t ST_AddArrayDimensionFromVar(ST_Var *var, int64_t low, int64_t high)
{
    if (!var)
        return 1;
    int32_t used = ST_DimensionSlotCountFromVar(var);
    if (used >= ST_VAR_NUM_DIMS) {
        ST_Warning("[ST_AddArrayDimensionFromVar]: too many array dimensions");
        return 1;
    }
    if (ST_AppendTypeQualifierToVar(var, TQ_ARRAY) != 0)
        return 1;
    // Shifts from the top down so that no slot is overwritten before it has been copied. The
    // earlier check that used is below the limit keeps the topmost write inside the table.
    for (int32_t s = used; s > 0; --s) {
        var->dim[s] = var->dim[s - 1];
        var->dimFlags[s] = var->dimFlags[s - 1];
    }
    var->dim[0].bounds.iAux = -1;
    var->dim[0].bounds.low = low;
    var->dim[0].bounds.high = high;
    var->dimFlags[0] = 0;
    return 0;
}

namespace {

// The new outermost dimension takes the slots after the used ones, which
// keeps slot 0 with the innermost array.
int32_t insert_outer(ST_Var *var, int32_t tq, int64_t low, int64_t high, int32_t iAux, const ST_VarDim *packing,
                     const char *fn)
{
    if (!var)
        return 1;
    // Counted before the qualifier is prepended, since afterwards the new dimension would be
    // included. Both limits are also checked before anything changes, so a refused insertion
    // leaves var as it was.
    int32_t used = ST_DimensionSlotCountFromVar(var);
    int32_t need = packing ? 2 : 1;
    if (used + need > ST_VAR_NUM_DIMS) {
        ST_Warning("[%s]: too many array dimensions", fn);
        return 1;
    }
    if (ST_TypeQualifierCountFromVar(var) >= ST_VAR_NUM_TQ) {
        ST_Error("Type of %s is too complex!", ST_UseNameFromVar(var));
        return 1;
    }
    ST_PrependTypeQualifierToVar(var, tq);
    var->dim[used].bounds.iAux = iAux;
    var->dim[used].bounds.low = low;
    var->dim[used].bounds.high = high;
    var->dimFlags[used] = 0;
    if (packing) {
        var->dim[used + 1] = *packing;
        var->dimFlags[used + 1] = 0;
    }
    return 0;
}

}  // namespace

int32_t ST_InsertArrayDimensionFromVar(ST_Var *var, int64_t low, int64_t high)
{
    return insert_outer(var, TQ_ARRAY, low, high, -1, nullptr, "ST_InsertArrayDimensionFromVar");
}

// The iAux value -2 marks the dimension as reversed; ST_IndexArrayDimensionAwayFromVar then starts
// at the far end and steps with a negative stride.
int32_t ST_InsertReversedArrayDimensionFromVar(ST_Var *var, int64_t low, int64_t high)
{
    return insert_outer(var, TQ_ARRAY, low, high, -2, nullptr, "ST_InsertArrayDimensionFromVar");
}

int32_t ST_InsertPackedArrayDimensionFromVar(ST_Var *var, int64_t low, int64_t high, const ST_VarDim *packing)
{
    // A packed array needs its second slot even without packing data, and insert_outer reserves it
    // only for a non-null record, so a zeroed one is passed.
    ST_VarDim none;
    memset(&none, 0, sizeof none);
    return insert_outer(var, TQ_PACKED, low, high, -1, packing ? packing : &none, "ST_InsertArrayDimensionFromVar");
}

// Builds the packing record from the current type's size and stride, then inserts the new
// dimension as the outermost. It must therefore run while var still describes the element.
int32_t ST_AddPackedArrayDimensionFromVar(ST_Var *var, int64_t low, int64_t high, int32_t descending,
                                          int32_t vectorFix)
{
    if (!var)
        return 1;
    ST_VarDim packing;
    memset(&packing, 0, sizeof packing);
    packing.packing.elementBits = 8 * ST_SkipTopLevelArrayByteSizeFromVar(var, 0);
    packing.packing.strideBits = 8 * ST_SkipTopLevelArrayByteSizeFromVar(var, 1);
    packing.packing.flags = static_cast<uint8_t>(PACK_DESCENDING | PACK_TOP_FIRST | (descending ? 4 : 0));
    // Places the vector within its register by setting the bit offset just past its top. Four
    // 32-bit elements make a total of 128; if the client reports no smaller size, bitOffset
    // becomes 128. PACK_TOP_FIRST is cleared because the top is already included, so indexing only
    // subtracts the element: element 0 lands at bit 96, element 1 at 64.
    if (STConfig_GetOption(OPT_FIX_VECTOR_VALUE) && vectorFix && in_register(var)) {
        int64_t element = packing.packing.elementBits;
        int64_t total = element * (high - low + 1);
        var->bitSize = static_cast<uint32_t>(element);
        int64_t offset = (element > 32 && element % 32 == 0) ? element : 32;
        int64_t reported = total;
        if (STClient_RegisterOffset(var, static_cast<int32_t>(var->asym.value.lo), &reported) != 0)
            reported = total;
        int64_t limit = reported < total ? reported : total;
        var->bitOffset = static_cast<uint64_t>(offset > limit ? offset : limit);
        packing.packing.flags &= static_cast<uint8_t>(~PACK_TOP_FIRST);
    }
    return ST_InsertPackedArrayDimensionFromVar(var, low, high, &packing);
}

int64_t ST_FortranElementStrideFromVar(const ST_Var *var)
{
    if (!var)
        return 0;
    // Strips array qualifiers from a copy, leaving the caller's descriptor whole, until the type
    // is no longer an array; the size of what remains is the base of the stride.
    ST_Var element = *var;
    while (ST_IsArrayFromVar(&element) && ST_TypeQualifierCountFromVar(&element) > 0)
        ST_StripFirstStructuralTqOfVar(&element);
    int64_t stride = ST_ByteSizeFromVarAndTq(&element, 0, 0);
    int32_t used = ST_DimensionSlotCountFromVar(var);
    int32_t left = 0;
    int32_t pos = -1;
    while (ST_NextStructuralTqFromVar(var, &pos))
        ++left;
    int32_t removed = used - left - 1;
    for (int32_t k = 0; k < removed && used - 1 - k >= 0; ++k) {
        const ST_VarDim &d = var->dim[used - 1 - k];
        stride *= d.bounds.high - d.bounds.low + 1;
    }
    return stride;
}

// Turns var in place from an array into its first element and fills layoutCache with the stride
// and kind that step_to needs, so it must run before ST_NextArrayElementFromVar or
// ST_NthArrayElementFromVar. A type that is not an array returns 0 but leaves the kind at
// KIND_NONE, and those two then report an error. On failure var may already have had typedefs
// expanded.
int32_t ST_IndexArrayDimensionAwayFromVar(ST_Var *var)
{
    if (!var)
        return 1;
    // The leading bytes of the value buffer become the address, which step_to then advances by one
    // per element.
    if (ST_VarIsHostString(var)) {
        memcpy(&var->asym.value, var->value, sizeof var->asym.value);
        var->asym.sc = SC_NIL;
    }
    bool fromTypedef = false;
    for (int32_t depth = 0; ST_BtFromVar(var) == BT_TYPEDEF && ST_IsPlainTypeFromVar(var); ++depth) {
        ST_Var next;
        if (depth >= kMaxTypedefDepth || ST_ExpandTypedefOfVar(var, &next, 1) != 0)
            return 1;
        *var = next;
        fromTypedef = true;
    }
    int32_t used = ST_DimensionSlotCountFromVar(var);
    if (used > ST_VAR_NUM_DIMS) {
        ST_Warning("[ST_IndexArrayDimensionAwayFromVar]: too many array dimensions");
        return 1;
    }
    const int32_t lc = ST_LanguageFromVar(var);
    int32_t tq = ST_StructuralTqFromVar(var, 0);
    ST_VarElementCursor &c = var->layoutCache;
    if (!ST_IsArrayTq(tq)) {
        c.kind = KIND_NONE;
        return 0;
    }
    // Read before the array qualifier is stripped and put back on the element afterwards, so an
    // element keeps the array's volatile or const when the options ask for it.
    bool keepVolatile = STConfig_GetOption(OPT_KEEP_VOLATILE) && ST_IsVolatileFromVar(var);
    bool keepConst = STConfig_GetOption(OPT_KEEP_CONST) && ST_IsConstFromVar(var);
    int32_t pos = -1;
    ST_NextStructuralTqFromVar(var, &pos);
    // The bounds and packing are copied out while the array qualifier is still in the type,
    // because slot numbers are worked out from the qualifiers.
    int32_t boundsSlot = ST_DimensionSlotFromTypePosition(var, pos);
    bool packed = ST_IsPackedArrayTq(tq, lc) != 0;
    ST_VarDim bounds = boundsSlot < ST_VAR_NUM_DIMS ? var->dim[boundsSlot] : ST_VarDim{};
    ST_VarDim packing{};
    if (packed && boundsSlot + 1 < ST_VAR_NUM_DIMS)
        packing = var->dim[boundsSlot + 1];
    // The Fortran stride is computed from the complete type, which the next statement takes apart.
    ST_Var whole = *var;
    ST_StripFirstStructuralTqOfVar(var);
    if (keepVolatile)
        ST_PrependTypeQualifierToVar(var, TQ_VOLATILE);
    if (keepConst)
        ST_PrependTypeQualifierToVar(var, TQ_CONST);
    memset(&c, 0, sizeof c);
    c.removedDim = bounds;
    if (ST_IsFArrayTq(tq, lc)) {
        c.kind = KIND_FORTRAN;
        c.strideBits = 8 * ST_FortranElementStrideFromVar(&whole);
        c.elementBits = 8 * ST_ByteSizeFromVar(var, 0);
    } else if (packed) {
        c.kind = KIND_PACKED;
        c.elementBits = packing.packing.elementBits;
        c.strideBits = packing.packing.strideBits;
        c.packing = packing.packing.perWord | (static_cast<uint32_t>(packing.packing.flags) << 8);
        // Only a scalar element becomes a bit field here. With 8-bit elements, both flags set and
        // bitOffset 0, the offset goes to 0 + 32 - 8 = 24, the top byte, and later steps descend
        // to 16, 8 and 0. A 64-bit element uses its own width instead of 32 and stays at 0.
        if (ST_IsPlainTypeFromVar(var)) {
            var->bitSize = static_cast<uint32_t>(c.elementBits);
            if (packing.packing.flags & PACK_DESCENDING) {
                if (packing.packing.flags & PACK_TOP_FIRST)
                    var->bitOffset += (var->bitSize <= 32 || var->bitSize % 32 != 0) ? 32 : var->bitSize;
                var->bitOffset -= var->bitSize;
            }
        }
    } else {
        c.kind = KIND_ARRAY;
        c.elementBits = 8 * ST_SkipTopLevelArrayByteSizeFromVar(var, 0);
        c.strideBits = 8 * ST_SkipTopLevelArrayByteSizeFromVar(var, 1);
        // A reversed dimension starts at its last place. For bounds 0 to 9 with a 32-bit stride
        // the location moves 9 * 32 / 8 = 36 bytes and the stride becomes -32, so the next element
        // is at byte 32. Resetting iAux to -1 records that the reversal has been dealt with.
        if (bounds.bounds.iAux == -2) {
            ST_IncrementVarLocationByNBytes(var, ((bounds.bounds.high - bounds.bounds.low) * c.strideBits) / 8);
            c.removedDim.bounds.iAux = -1;
            c.strideBits = -c.strideBits;
        }
    }
    c.index = 0;
    int32_t sc = var->asym.sc;
    // An element of at most 64 bits is described as a bit range of the register, so that stepping
    // can move its bit offset; a wider one keeps its storage class.
    if ((sc == SC_REGISTER || (sc == SC_REGISTER_BITS && STConfig_GetOption(OPT_UNNAMED_138))) &&
        c.elementBits <= 64) {
        var->asym.sc = SC_REGISTER_BITS;
        var->bitSize = static_cast<uint32_t>(c.elementBits);
    } else if (sc == SC_REGISTER_IMAGE) {
        var->asym.sc = SC_DATA;
    }
    // A value held so far belonged to the whole array, not to the element now described.
    if (!ST_IsFunctionOrArrayFromVar(var))
        ST_SetHasValueOfVar(var, 0);
    if (!fromTypedef)
        ST_ClearTypedefOfVar(var);
    return 0;
}

// Here n counts from the first element, not from the declared lower bound: for bounds 3 to 7, n =
// 2 selects the element with index 5.
int32_t ST_SelectArrayElementFromVar(ST_Var *var, int64_t n)
{
    if (ST_IndexArrayDimensionAwayFromVar(var) != 0)
        return 1;
    return ST_NthArrayElementFromVar(var, n);
}

int32_t ST_NextArrayElementFromVar(ST_Var *var)
{
    if (!var || var->layoutCache.kind == KIND_NONE) {
        ST_Error("[ST_NextArrayElementFromVar]: array info is not set up");
        return 1;
    }
    uint64_t index = static_cast<uint64_t>(var->layoutCache.index);
    // Index -1 appears here as UINT64_MAX; one more would wrap to 0, so the step is refused.
    if (index == UINT64_MAX) {
        ST_Error("[ST_NextArrayElementFromVar]: overflowed array index.\n");
        return 1;
    }
    step_to(var, index + 1);
    return 0;
}

// Moves relative to the current index, so elements can be visited in any order after one set-up.
// The index is not compared with removedDim; staying within the bounds is up to the caller.
int32_t ST_NthArrayElementFromVar(ST_Var *var, int64_t n)
{
    if (!var || var->layoutCache.kind == KIND_NONE) {
        ST_Error("[ST_NthArrayElementFromVar]: array info is not set up");
        return 1;
    }
    step_to(var, static_cast<uint64_t>(n));
    return 0;
}

int32_t ST_IncrementVarLocationByNBytes(ST_Var *var, int64_t n)
{
    if (!var)
        return 1;
    // A register-relative offset is moved in bytes, a plain address in address units: with 2-byte
    // units, 8 bytes move it by 4.
    if (!in_register(var)) {
        if (var->asym.sc == SC_REG_PLUS_OFFSET)
            move_address(var, n);
        else
            move_address(var, n / static_cast<int64_t>(addr_unit(var)));
        return 0;
    }
    var->bitOffset += static_cast<uint64_t>(8 * n);
    int32_t reg = static_cast<int32_t>(var->asym.value.lo);
    int32_t newReg = reg;
    int64_t offset = static_cast<int64_t>(var->bitOffset);
    // The client may map the enlarged offset to another register and a new offset within it. Any
    // result but 0 leaves the register as it was, with the whole distance in bitOffset.
    if (STClient_RegisterNumberAndOffset(&newReg, var, reg, &offset) == 0) {
        if (newReg != reg && var->asym.sc != SC_REGISTER_BITS)
            ST_Error("[ST_IncrementVarLocationByNBytes]: scRBits is not set for \"%s\"", ST_UseNameFromVar(var));
        var->asym.value.lo = static_cast<uint32_t>(newReg);
        var->bitOffset = static_cast<uint64_t>(offset);
    }
    // A plain register has no room for an offset, so the class changes once the offset is not 0.
    // The bit size is taken from the cursor only if it lies between 1 and 64.
    if (var->asym.sc == SC_REGISTER && var->bitOffset != 0) {
        var->asym.sc = SC_REGISTER_BITS;
        int64_t bits = var->layoutCache.elementBits;
        if (bits >= 1 && bits <= 64)
            var->bitSize = static_cast<uint32_t>(bits);
    }
    return 0;
}

// For ascending steps whole address units go into the address and the rest stays in bitOffset:
// offset 24 plus 16 bits is 40, which with 8-bit units moves the address by 5 and leaves 0. In a
// register the full sum stays in bitOffset.
int32_t ST_IncrementVarLocationByNBits(ST_Var *var, int64_t n, int32_t descending)
{
    if (!var)
        return 1;
    const uint32_t unitBits = 8 * addr_unit(var);
    int64_t offset = static_cast<int64_t>(var->bitOffset);
    if (!descending) {
        offset += n;
        if (!in_register(var)) {
            move_address(var, offset / unitBits);
            offset %= unitBits;
        }
        var->bitOffset = static_cast<uint64_t>(offset);
        return 0;
    }
    offset -= n;
    const ST_ArchitectureInfo *a = ST_ArchitectureInfoFromVar(var);
    int64_t firstUnit = a && a->unitSizes[0] ? a->unitSizes[0] : 4;
    // Descending fields run from the top of a unit to its bottom, then continue at the top of the
    // next. With 4-byte units and offset 24, moving 32 bits gives -8; the address advances by 4
    // bytes and the offset becomes 24 again. The guard limits the loop to 65536 rounds, and a
    // register has no address to advance.
    for (int32_t guard = 0; offset < 0 && guard < 1 << 16; ++guard) {
        if (in_register(var))
            break;
        move_address(var, firstUnit / addr_unit(var));
        offset += 8 * firstUnit;
    }
    var->bitOffset = static_cast<uint64_t>(offset);
    return 0;
}
