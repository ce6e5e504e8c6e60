// The type part of a variable descriptor: qualifier chain, predicates,
// sizes, enumerations and type-symbol tests.
#include "symtab/symbols/stvartype.h"

#include <cstring>

#include "base/genstr.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stsymaccess.h"
#include "symtab/symbols/stelement.h"
#include "symtab/symbols/stscopewalk.h"
#include "symtab/symbols/stvarcodes.h"
#include "symtab/symbols/stvarfromsym.h"
#include "symtab/symbols/stvarvalue.h"
#include "target/records/gadr.h"

using namespace stv;

namespace {

// Answers questions about, and edits, the type held in a descriptor: one basic type plus a chain
// of small qualifier codes at positions 0 to 18, outermost first, ended by the first zero.
// Structural codes such as pointer, array or function shape the type, and the cv codes just before
// one apply to it. Most predicates read the first one or two structural codes and the basic type,
// some after expanding a top-level typedef into a caller's temporary. Sizes combine the chain with
// the dimension slots and the layout cache. The later functions work on debug symbols, walking
// enumerations and auxiliary type words.
int32_t tq_at(const ST_Var *var, int32_t i)
{
    return ST_RawTypeQualifierFromVar(var, i);
}

void set_tq(ST_Var *var, int32_t i, int32_t tq)
{
    ST_RawSetTypeQualifierOfVar(var, i, tq);
}

// The flag tells that positions 4 and up are in use. Append and prepend set it once position 4 is
// filled, and pop and clear take it away again, so the flag and the chain must change together.
bool continued(const ST_Var *var)
{
    return (var->typeWord1 & ST_VAR_CONTINUED) != 0;
}

// The same rule for the second continuation, which starts at position 11.
bool continued2(const ST_Var *var)
{
    return (var->typeWord2 & ST_VAR_CONTINUED2) != 0;
}

// The layout cache describes the element reached through the old chain. Kind 0 marks it as not
// filled in, so that ST_ByteSizeFromVar does not size the new type with the old element bits. Pop,
// append, prepend and clear end with this call.
void chain_changed(ST_Var *var)
{
    var->layoutCache.kind = 0;
}

bool is_cv(int32_t tq)
{
    return tq >= TQ_CONST && tq <= 11;
}

const char *var_name(const ST_Var *var)
{
    return ST_UseNameFromVar(var);
}

// The descriptor with a typedef at the top of a plain type expanded; var
// itself when there is nothing to expand or the expansion fails.
const ST_Var *through_typedefs(const ST_Var *var, ST_Var *tmp)
{
    const ST_Var *cur = var;
    for (int32_t depth = 0; cur && depth < kMaxTypedefDepth; ++depth) {
        if (ST_BtFromVar(cur) != BT_TYPEDEF || !ST_IsPlainTypeFromVar(cur))
            return cur;
        // The expansion goes into a separate descriptor because cur may already be tmp, and a
        // failed expansion must leave the last good result untouched.
        ST_Var next;
        if (ST_ExpandTypedefOfVar(cur, &next, 0) != 0 || ST_BtFromVar(&next) == BT_TYPEDEF)
            return cur;
        *tmp = next;
        cur = tmp;
    }
    return cur;
}

int32_t first_structural(const ST_Var *var)
{
    return ST_StructuralTqFromVar(var, 0);
}

int32_t first_structural_through(const ST_Var *var)
{
    ST_Var tmp;
    return first_structural(through_typedefs(var, &tmp));
}

bool no_second(const ST_Var *var)
{
    return ST_StructuralTqFromVar(var, 1) == 0;
}

bool is_aggregate_bt_through(const ST_Var *var)
{
    ST_Var tmp;
    const ST_Var *v = var;
    if (ST_BtFromVar(var) == BT_TYPEDEF && ST_ExpandTypedefOfVar(var, &tmp, 1) == 0)
        v = &tmp;
    return ST_IsAggregateBt(ST_BtFromVar(v)) != 0;
}

// Bt after expanding typedefs at the top of the type (structural
// qualifiers of the expansion are not looked at).
int32_t base_bt_through(const ST_Var *var)
{
    ST_Var tmp;
    const ST_Var *v = var;
    for (int32_t depth = 0; depth < kMaxTypedefDepth && ST_BtFromVar(v) == BT_TYPEDEF; ++depth) {
        ST_Var next;
        if (ST_ExpandTypedefOfVar(v, &next, 0) != 0 || ST_BtFromVar(&next) == BT_TYPEDEF)
            break;
        tmp = next;
        v = &tmp;
    }
    return ST_BtFromVar(v);
}

// Returns -1 when the chain has no structural qualifier. The last hit is kept in its own variable
// because the walk moves pos to ST_VAR_NUM_TQ when it runs out.
int32_t last_structural_pos(const ST_Var *var)
{
    int32_t pos = -1, last = -1;
    while (ST_NextStructuralTqFromVar(var, &pos) != 0)
        last = pos;
    return last;
}

// Searches the half-open range from..to and gives up at the first zero, since nothing after the
// end of the chain belongs to the type.
bool cv_in_range(const ST_Var *var, int32_t cv, int32_t from, int32_t to)
{
    for (int32_t i = from; i < to && i < ST_VAR_NUM_TQ; ++i) {
        int32_t tq = tq_at(var, i);
        if (tq == 0)
            return false;
        if (tq == cv)
            return true;
    }
    return false;
}

// With fSigned, plain char counts as signed, while wchar_t counts only if the symbol table says it
// is signed. Without fSigned every character type listed in the switch is accepted, whatever its
// sign.
bool is_char_bt(ST_SymTab *t, int32_t bt, int32_t fSigned)
{
    if (fSigned)
        return bt == BT_CHAR || bt == BT_SCHAR || (bt == BT_WCHAR && ST_GetWchartSigned(t));
    switch (bt) {
    case BT_CHAR: case BT_SCHAR: case BT_UCHAR: case BT_CHAR16: case BT_CHAR32: case BT_CHAR8: case BT_WCHAR:
        return true;
    default:
        return false;
    }
}

bool is_enum_begin(const _ST_Sym *sym)
{
    return sym && sym->st == ST_BLOCK && sym->stm == STM_ENUM;
}

bool is_enumerator(const _ST_Sym *sym)
{
    return sym && sym->st == ST_MEMBER && sym->stm == STM_ENUMVAL;
}

}  // namespace

// ---- qualifier chain ----

int32_t ST_TypeQualifierFromVar(const ST_Var *var, int32_t iTq)
{
    if (iTq == ST_VAR_NUM_TQ)
        return 0;
    if (iTq < 0 || iTq > ST_VAR_NUM_TQ) {
        ST_Error("[ST_TypeQualifierFromVar]: bad iTq(%d).", iTq);
        return 0;
    }
    return tq_at(var, iTq);
}

int32_t ST_SetTypeQualifierOfVar(ST_Var *var, int32_t tq, int32_t iTq)
{
    if (iTq < 0 || iTq >= ST_VAR_NUM_TQ) {
        ST_Error("[ST_SetTypeQualifierOfVar]: bad iTq(%d).", iTq);
        return 1;
    }
    if (!var)
        return 1;
    // A qualifier occupies four bits, so higher bits of tq are dropped here.
    set_tq(var, iTq, tq & 0xF);
    return 0;
}

// Removes position 0 and moves the rest down one place. The chain is stored in three stretches, 0
// to 3, 4 to 10 and 11 to 18, and each stretch pulls in the first entry of the next only if the
// matching continuation flag is set.
int32_t ST_PopTypeQualifierOfVar(ST_Var *var)
{
    if (!var)
        return 1;
    for (int32_t i = 0; i < 3; ++i)
        set_tq(var, i, tq_at(var, i + 1));
    set_tq(var, 3, 0);
    if (continued(var)) {
        // Position 3 was just cleared and now takes the first entry of the second stretch, before
        // the loop below overwrites that entry. With five qualifiers, the fifth moves from 4 to 3,
        // position 4 becomes zero, and the flag is dropped.
        set_tq(var, 3, tq_at(var, 4));
        for (int32_t i = 4; i < 10; ++i)
            set_tq(var, i, tq_at(var, i + 1));
        set_tq(var, 10, 0);
        if (tq_at(var, 4) == 0) {
            var->typeWord1 &= ~uint32_t(ST_VAR_CONTINUED);
        } else if (continued2(var)) {
            // Position 10 takes over the first entry of the third stretch for the same reason. The
            // second flag goes away only when that stretch has become empty.
            set_tq(var, 10, tq_at(var, 11));
            for (int32_t i = 11; i < 18; ++i)
                set_tq(var, i, tq_at(var, i + 1));
            set_tq(var, 18, 0);
            if (tq_at(var, 11) == 0)
                var->typeWord2 &= ~uint32_t(ST_VAR_CONTINUED2);
        }
    }
    chain_changed(var);
    return 0;
}

// Fills the first empty position, which makes tq the innermost qualifier. Positions 4 and 11 are
// the first of their stretches, so filling one of them also raises the flag that announces the
// stretch. A full chain is reported and left unchanged.
int32_t ST_AppendTypeQualifierToVar(ST_Var *var, int32_t tq)
{
    if (!var)
        return 1;
    for (int32_t i = 0; i < ST_VAR_NUM_TQ; ++i) {
        if (tq_at(var, i) != 0)
            continue;
        set_tq(var, i, tq);
        if (i == 4)
            var->typeWord1 |= ST_VAR_CONTINUED;
        if (i == 11)
            var->typeWord2 |= ST_VAR_CONTINUED2;
        chain_changed(var);
        return 0;
    }
    ST_Error("Type of %s is too complex.", var_name(var));
    return 1;
}

// Makes tq the outermost qualifier by moving the whole chain up one place. The flags are worked
// out from the result: after a prepend to a chain of four, position 4 is no longer zero and
// ST_VAR_CONTINUED is set.
int32_t ST_PrependTypeQualifierToVar(ST_Var *var, int32_t tq)
{
    if (!var)
        return 1;
    if (tq_at(var, 18) != 0)
        ST_Error("Type of %s is too complex!", var_name(var));
    // Runs from the top down so that each entry is copied before it is overwritten.
    for (int32_t i = ST_VAR_NUM_TQ - 1; i > 0; --i)
        set_tq(var, i, tq_at(var, i - 1));
    set_tq(var, 0, tq);
    if (tq_at(var, 4) != 0)
        var->typeWord1 |= ST_VAR_CONTINUED;
    if (tq_at(var, 11) != 0)
        var->typeWord2 |= ST_VAR_CONTINUED2;
    chain_changed(var);
    return 0;
}

int32_t ST_TypeQualifierCountFromVar(const ST_Var *var)
{
    if (!var)
        return 0;
    int32_t n = 0;
    while (n < ST_VAR_NUM_TQ && tq_at(var, n) != 0)
        ++n;
    return n;
}

// Puts the cursor before position 0, since ST_NextStructuralTqFromVar starts looking at the
// position after it.
void ST_InitTqPosition(int32_t *pos)
{
    if (pos)
        *pos = -1;
}

// Steps to the next structural qualifier after *pos and skips cv codes. For the chain pointer,
// const, array the calls stop at 0 and then 2, and the next one returns 0 with *pos at
// ST_VAR_NUM_TQ. From there the loop has nothing to visit, so further calls keep returning 0.
int32_t ST_NextStructuralTqFromVar(const ST_Var *var, int32_t *pos)
{
    if (!pos)
        return 0;
    if (!var) {
        *pos = ST_VAR_NUM_TQ;
        return 0;
    }
    for (int32_t i = *pos + 1; i < ST_VAR_NUM_TQ; ++i) {
        int32_t tq = tq_at(var, i);
        if (tq == 0)
            break;
        if (ST_IsStructuralTq(tq)) {
            *pos = i;
            return tq;
        }
    }
    *pos = ST_VAR_NUM_TQ;
    return 0;
}

// n counts from zero and counts structural qualifiers only, so in const, pointer, array the entry
// for n = 1 is the array at position 2. If there are too few, the result is 0 and the position is
// ST_VAR_NUM_TQ, which no real entry can have.
int32_t ST_NthStructuralTqFromVar(const ST_Var *var, int32_t n, int32_t *outPos)
{
    int32_t pos = -1;
    int32_t tq = 0;
    for (int32_t k = 0; k <= n; ++k) {
        tq = ST_NextStructuralTqFromVar(var, &pos);
        if (tq == 0)
            break;
    }
    if (outPos)
        *outPos = tq ? pos : ST_VAR_NUM_TQ;
    return tq;
}

int32_t ST_StructuralTqFromVar(const ST_Var *var, int32_t n)
{
    return ST_NthStructuralTqFromVar(var, n, nullptr);
}

// Works on a raw type word, without a descriptor, and so sees just the four qualifiers stored
// there from bit 16 upward. For 0x00310000 and n = 1, the first code is 1 and uses up the count,
// and the second, 3, is returned.
int32_t ST_StructuralTqFromTypeWord(uint32_t word, int32_t n)
{
    for (int32_t i = 0; i < 4; ++i) {
        int32_t tq = static_cast<int32_t>((word >> (16 + 4 * i)) & 0xF);
        if (tq == 0)
            return 0;
        // The order of the tests matters: n goes down only for a structural code, so cv codes do
        // not use up the count.
        if (ST_IsStructuralTq(tq) && n-- == 0)
            return tq;
    }
    return 0;
}

int32_t ST_StripFirstStructuralTqOfVar(ST_Var *var)
{
    if (!var)
        return 1;
    // Qualifiers in front of the first structural one belong to it and must go with it. The chain
    // const, pointer, const therefore becomes a single const, which is the type pointed to. The
    // check for a remaining structural qualifier keeps a plain type's own cv codes from being
    // eaten by the loop.
    while (tq_at(var, 0) != 0 && !ST_IsStructuralTq(tq_at(var, 0)) && first_structural(var) != 0)
        ST_PopTypeQualifierOfVar(var);
    return ST_PopTypeQualifierOfVar(var);
}

// The cv codes in front of the old qualifier are removed along with it, so the new one starts out
// unqualified. Returns the code that was replaced, or 0 if there was none.
int32_t ST_ReplaceFirstStructuralTqOfVar(ST_Var *var, int32_t tq)
{
    if (!var)
        return 0;
    int32_t removed = first_structural(var);
    ST_StripFirstStructuralTqOfVar(var);
    ST_PrependTypeQualifierToVar(var, tq);
    return removed;
}

int32_t ST_ClearTypeQualifiersOfVar(ST_Var *var)
{
    if (!var)
        return 1;
    for (int32_t i = 0; i < ST_VAR_NUM_TQ; ++i)
        set_tq(var, i, 0);
    // The flags have to go with the entries, or the descriptor would announce continuation
    // stretches that are empty.
    var->typeWord1 &= ~uint32_t(ST_VAR_CONTINUED);
    var->typeWord2 &= ~uint32_t(ST_VAR_CONTINUED2);
    chain_changed(var);
    return 0;
}

int32_t ST_SetNthStructuralTqOfVar(ST_Var *var, int32_t tq, int32_t n)
{
    int32_t pos;
    if (!var || ST_NthStructuralTqFromVar(var, n, &pos) == 0)
        return 1;
    set_tq(var, pos, tq);
    return 0;
}

int32_t ST_HasTypeQualifierFromVar(const ST_Var *var, int32_t tq)
{
    if (!var)
        return 0;
    for (int32_t i = 0; i < ST_VAR_NUM_TQ && tq_at(var, i) != 0; ++i)
        if (tq_at(var, i) == tq)
            return 1;
    return 0;
}

// Looks backward from a structural qualifier over the cv codes right before it. In const, pointer,
// volatile, pointer, a question about position 3 finds volatile and then stops at the pointer at
// 1, so the outer const is not credited to the inner pointer.
int32_t ST_IsTqQualifiedAt(const ST_Var *var, int32_t iTq, int32_t cv)
{
    if (!var || iTq < 0 || iTq >= ST_VAR_NUM_TQ || !ST_IsStructuralTq(tq_at(var, iTq)))
        return 0;
    for (int32_t i = iTq - 1; i >= 0; --i) {
        int32_t tq = tq_at(var, i);
        if (tq == cv)
            return 1;
        if (!is_cv(tq))
            return 0;
    }
    return 0;
}

// ---- type predicates ----

int32_t ST_IsPlainTypeFromVar(const ST_Var *var)
{
    return var && first_structural(var) == 0 ? 1 : 0;
}

// A parameter pack counts as an array whatever its chain says. Otherwise a top-level typedef is
// expanded first, which the Fortran and packed variants below do not do.
int32_t ST_IsArrayFromVar(const ST_Var *var)
{
    if (!var)
        return 0;
    if (ST_IsPackVar(var, 0))
        return 1;
    return ST_IsArrayTq(first_structural_through(var));
}

int32_t ST_IsFArrayFromVar(const ST_Var *var)
{
    return var && ST_IsFArrayTq(first_structural(var), ST_LanguageFromVar(var)) ? 1 : 0;
}

int32_t ST_IsPackedArrayFromVar(const ST_Var *var)
{
    return var && ST_IsPackedArrayTq(first_structural(var), ST_LanguageFromVar(var)) ? 1 : 0;
}

int32_t ST_IsPointerFromVar(const ST_Var *var)
{
    return var && first_structural_through(var) == TQ_POINTER ? 1 : 0;
}

int32_t ST_IsReferenceFromVar(const ST_Var *var)
{
    return var && first_structural_through(var) == TQ_REFERENCE ? 1 : 0;
}

int32_t ST_IsFakeReferenceFromVar(const ST_Var *var)
{
    return var && first_structural(var) == TQ_FAKE_REFERENCE ? 1 : 0;
}

int32_t ST_IsPrototypeFromVar(const ST_Var *var)
{
    return var && first_structural(var) == TQ_PROTOTYPE ? 1 : 0;
}

int32_t ST_IsFunctionFromVar(const ST_Var *var)
{
    return var && first_structural(var) == TQ_FUNCTION ? 1 : 0;
}

int32_t ST_IsAnyReferenceFromVar(const ST_Var *var)
{
    return ST_IsReferenceFromVar(var) || ST_IsFakeReferenceFromVar(var) ? 1 : 0;
}

int32_t ST_IsFunctionOrPrototypeFromVar(const ST_Var *var)
{
    return ST_IsFunctionFromVar(var) || ST_IsPrototypeFromVar(var) ? 1 : 0;
}

int32_t ST_IsPointerOrReferenceFromVar(const ST_Var *var)
{
    return ST_IsPointerFromVar(var) || ST_IsAnyReferenceFromVar(var) ? 1 : 0;
}

int32_t ST_IsFunctionOrArrayFromVar(const ST_Var *var)
{
    return ST_IsFunctionOrPrototypeFromVar(var) || ST_IsArrayFromVar(var) ? 1 : 0;
}

int32_t ST_IsPointerOrArrayFromVar(const ST_Var *var)
{
    return ST_IsPointerFromVar(var) || ST_IsArrayFromVar(var) ? 1 : 0;
}

int32_t ST_HasSecondStructuralTqFromVar(const ST_Var *var)
{
    return var && !no_second(var) ? 1 : 0;
}

// With no second structural qualifier, a basic type of BT_CODE stands for the function, since code
// can be described by the basic type alone.
int32_t ST_IsSecondTqFunctionFromVar(const ST_Var *var)
{
    if (!var)
        return 0;
    int32_t second = ST_StructuralTqFromVar(var, 1);
    if (second == 0)
        return ST_BtFromVar(var) == BT_CODE ? 1 : 0;
    return ST_IsFunctionTq(second);
}

int32_t ST_IsFunctionPointerFromVar(const ST_Var *var)
{
    return ST_IsPointerFromVar(var) && ST_IsFunctionTq(ST_StructuralTqFromVar(var, 1)) ? 1 : 0;
}

int32_t ST_IsFunctionPointerOrReferenceFromVar(const ST_Var *var)
{
    return ST_IsPointerOrReferenceFromVar(var) && ST_IsFunctionTq(ST_StructuralTqFromVar(var, 1)) ? 1 : 0;
}

int32_t ST_IsCodePointerFromVar(const ST_Var *var)
{
    if (ST_IsFunctionPointerFromVar(var))
        return 1;
    int32_t bt = ST_BtFromVar(var);
    // A bare pointer to BT_CODE or BT_NIL is accepted as a code pointer even though no function
    // qualifier follows it.
    return ST_IsPointerFromVar(var) && no_second(var) && (bt == BT_CODE || bt == BT_NIL) ? 1 : 0;
}

int32_t ST_IsCodePointerOrReferenceFromVar(const ST_Var *var)
{
    if (ST_IsFunctionPointerOrReferenceFromVar(var))
        return 1;
    int32_t bt = ST_BtFromVar(var);
    return ST_IsPointerFromVar(var) && no_second(var) && (bt == BT_CODE || bt == BT_NIL) ? 1 : 0;
}

int32_t ST_IsFunctionReturningAggregateFromVar(const ST_Var *var)
{
    if (!var)
        return 0;
    ST_Var tmp;
    const ST_Var *v = through_typedefs(var, &tmp);
    // Exactly one structural qualifier is allowed. A function returning a pointer to a struct has
    // a second one and is refused, although its basic type is a struct.
    return ST_IsFunctionTq(first_structural(v)) && no_second(v) && ST_IsAggregateBt(base_bt_through(v)) ? 1 : 0;
}

int32_t ST_IsAggregateFromVar(const ST_Var *var)
{
    return ST_IsPlainTypeFromVar(var) && is_aggregate_bt_through(var) ? 1 : 0;
}

int32_t ST_IsStructFromVar(const ST_Var *var)
{
    if (!ST_IsPlainTypeFromVar(var))
        return 0;
    ST_Var tmp;
    const ST_Var *v = var;
    if (ST_BtFromVar(var) == BT_TYPEDEF && ST_ExpandTypedefOfVar(var, &tmp, 1) == 0)
        v = &tmp;
    return ST_BtFromVar(v) == BT_STRUCT ? 1 : 0;
}

int32_t ST_IsUnionFromVar(const ST_Var *var)
{
    if (!ST_IsPlainTypeFromVar(var))
        return 0;
    ST_Var tmp;
    const ST_Var *v = var;
    if (ST_BtFromVar(var) == BT_TYPEDEF && ST_ExpandTypedefOfVar(var, &tmp, 1) == 0)
        v = &tmp;
    return ST_BtFromVar(v) == BT_UNION ? 1 : 0;
}

int32_t ST_IsEnumFromVar(const ST_Var *var)
{
    if (!ST_IsPlainTypeFromVar(var))
        return 0;
    ST_Var tmp;
    const ST_Var *v = through_typedefs(var, &tmp);
    int32_t bt = ST_BtFromVar(v);
    // A subrange takes its nature from the type it restricts, so a subrange of an enumeration is
    // answered as an enumeration.
    if (bt == BT_SUBRANGE)
        bt = static_cast<int32_t>(v->rangeInfo.range.baseBt);
    return ST_IsEnumBt(bt);
}

int32_t ST_IsComplexFromVar(const ST_Var *var)
{
    if (!var)
        return 0;
    ST_Var tmp;
    const ST_Var *v = through_typedefs(var, &tmp);
    return ST_IsPlainTypeFromVar(v) && ST_IsComplexBt(ST_BtFromVar(v)) ? 1 : 0;
}

namespace {

// Asks for exactly one structural qualifier that passes test, over a struct or union. A pointer to
// a struct passes with tq_is_pointer, but a pointer to a pointer to a struct fails in no_second.
bool first_and_aggregate(const ST_Var *var, bool (*test)(int32_t, int32_t))
{
    if (!var)
        return false;
    ST_Var tmp;
    const ST_Var *v = through_typedefs(var, &tmp);
    return test(first_structural(v), ST_LanguageFromVar(v)) && no_second(v) && ST_IsAggregateBt(base_bt_through(v));
}

// Only the first two structural qualifiers decide, so whatever the array holds is irrelevant. An
// outer typedef is expanded before both are read, so they come from the same chain.
bool first_then_array(const ST_Var *var, bool (*test)(int32_t, int32_t))
{
    if (!var)
        return false;
    ST_Var tmp;
    const ST_Var *v = through_typedefs(var, &tmp);
    return test(first_structural(v), ST_LanguageFromVar(v)) && ST_IsArrayTq(ST_StructuralTqFromVar(v, 1));
}

bool tq_is_array(int32_t tq, int32_t)
{
    return ST_IsArrayTq(tq) != 0;
}
bool tq_is_pointer(int32_t tq, int32_t)
{
    return tq == TQ_POINTER;
}
bool tq_is_reference(int32_t tq, int32_t)
{
    return tq == TQ_REFERENCE;
}
bool tq_is_pointer_or_reference(int32_t tq, int32_t)
{
    return tq == TQ_POINTER || ST_IsAnyReferenceTq(tq);
}

bool bt_among(int32_t bt, int32_t b1, int32_t b2, int32_t b3, int32_t b4)
{
    return bt == b1 || bt == b2 || bt == b3 || bt == b4;
}

}  // namespace

int32_t ST_IsArrayOfAggregateFromVar(const ST_Var *var)
{
    return first_and_aggregate(var, tq_is_array) ? 1 : 0;
}

int32_t ST_IsPointerToAggregateFromVar(const ST_Var *var)
{
    return first_and_aggregate(var, tq_is_pointer) ? 1 : 0;
}

int32_t ST_IsReferenceToAggregateFromVar(const ST_Var *var)
{
    return first_and_aggregate(var, tq_is_reference) ? 1 : 0;
}

int32_t ST_IsPointerOrReferenceToAggregateFromVar(const ST_Var *var)
{
    return first_and_aggregate(var, tq_is_pointer_or_reference) ? 1 : 0;
}

int32_t ST_IsPointerToArrayFromVar(const ST_Var *var)
{
    return first_then_array(var, tq_is_pointer) ? 1 : 0;
}

int32_t ST_IsReferenceToArrayFromVar(const ST_Var *var)
{
    return first_then_array(var, tq_is_reference) ? 1 : 0;
}

int32_t ST_IsPointerOrReferenceToArrayFromVar(const ST_Var *var)
{
    return first_then_array(var, tq_is_pointer_or_reference) ? 1 : 0;
}

int32_t ST_IsVoidPointerFromVar(const ST_Var *var)
{
    return ST_IsPointerFromVar(var) && no_second(var) && ST_BtFromVar(var) == BT_VOID ? 1 : 0;
}

int32_t ST_IsPointerToBtFromVar(const ST_Var *var, int32_t b1, int32_t b2, int32_t b3, int32_t b4)
{
    return ST_IsPointerFromVar(var) && no_second(var) && bt_among(ST_BtFromVar(var), b1, b2, b3, b4) ? 1 : 0;
}

int32_t ST_IsArrayOfBtFromVar(const ST_Var *var, int32_t b1, int32_t b2, int32_t b3, int32_t b4)
{
    return ST_IsArrayFromVar(var) && no_second(var) && bt_among(ST_BtFromVar(var), b1, b2, b3, b4) ? 1 : 0;
}

int32_t ST_IsBtFromVar(const ST_Var *var, int32_t b1, int32_t b2, int32_t b3, int32_t b4)
{
    return ST_IsPlainTypeFromVar(var) && bt_among(ST_BtFromVar(var), b1, b2, b3, b4) ? 1 : 0;
}

int32_t ST_IsPointerToCharFromVar(const ST_Var *var, int32_t fSigned)
{
    return ST_IsPointerFromVar(var) && no_second(var) && is_char_bt(var->symTab, ST_BtFromVar(var), fSigned) ? 1 : 0;
}

int32_t ST_IsArrayOfCharFromVar(const ST_Var *var, int32_t fSigned)
{
    return ST_IsArrayFromVar(var) && no_second(var) && is_char_bt(var->symTab, ST_BtFromVar(var), fSigned) ? 1 : 0;
}

int32_t ST_IsCharFromVar(const ST_Var *var, int32_t fSigned)
{
    return ST_IsPlainTypeFromVar(var) && is_char_bt(var->symTab, ST_BtFromVar(var), fSigned) ? 1 : 0;
}

int32_t ST_IsAnyCharFromVar(const ST_Var *var, int32_t fSigned)
{
    return ST_IsCharFromVar(var, fSigned) || ST_IsPointerToCharFromVar(var, fSigned) ||
                   ST_IsArrayOfCharFromVar(var, fSigned)
               ? 1
               : 0;
}

// Splits the chain at its last structural qualifier: fBase asks about the part behind it,
// otherwise the part in front. A const pointer to char is const, pointer, so the answer is 1 with
// fBase 0 and 0 with fBase 1. A type without structural qualifiers has one part, and fBase makes
// no difference.
int32_t ST_IsBaseCvFromVar(const ST_Var *var, int32_t cv, int32_t fBase)
{
    if (!var)
        return 0;
    ST_Var tmp;
    // Const is looked up on the descriptor as given, while the other qualifiers are also looked
    // for behind a top-level typedef.
    const ST_Var *v = cv == TQ_CONST ? var : through_typedefs(var, &tmp);
    int32_t last = last_structural_pos(v);
    if (last < 0)
        return cv_in_range(v, cv, 0, ST_VAR_NUM_TQ) ? 1 : 0;
    return (fBase ? cv_in_range(v, cv, last + 1, ST_VAR_NUM_TQ) : cv_in_range(v, cv, 0, last)) ? 1 : 0;
}

int32_t ST_IsBaseConstFromVar(const ST_Var *var)
{
    return ST_IsBaseCvFromVar(var, TQ_CONST, 1);
}

int32_t ST_IsBaseVolatileFromVar(const ST_Var *var)
{
    return ST_IsBaseCvFromVar(var, TQ_VOLATILE, 1);
}

int32_t ST_IsBaseByteReversedFromVar(const ST_Var *var)
{
    return ST_IsBaseCvFromVar(var, TQ_BYTE_REVERSED, 1);
}

int32_t ST_IsConstPointerFromVar(const ST_Var *var)
{
    return ST_IsPointerFromVar(var) && ST_IsBaseCvFromVar(var, TQ_CONST, 0) ? 1 : 0;
}

int32_t ST_IsVolatilePointerFromVar(const ST_Var *var)
{
    return ST_IsPointerFromVar(var) && ST_IsBaseCvFromVar(var, TQ_VOLATILE, 0) ? 1 : 0;
}

int32_t ST_IsByteReversedPointerFromVar(const ST_Var *var)
{
    return ST_IsPointerFromVar(var) && ST_IsBaseCvFromVar(var, TQ_BYTE_REVERSED, 0) ? 1 : 0;
}

namespace {

// Asks about the object itself: the cv codes directly before its outermost structural qualifier,
// or the base type's codes when it has none. A pointer to const char is therefore not const.
int32_t object_cv(const ST_Var *var, int32_t cv)
{
    if (!var)
        return 0;
    int32_t pos;
    if (ST_NthStructuralTqFromVar(var, 0, &pos) == 0)
        return ST_IsBaseCvFromVar(var, cv, 1);
    return ST_IsTqQualifiedAt(var, pos, cv);
}

// The same question one level further in. If no second structural qualifier exists, the thing
// pointed to or contained is the base type, and its cv codes decide.
int32_t pointee_cv(const ST_Var *var, int32_t cv)
{
    int32_t pos;
    if (ST_NthStructuralTqFromVar(var, 1, &pos) == 0)
        return ST_IsBaseCvFromVar(var, cv, 1);
    return ST_IsTqQualifiedAt(var, pos, cv);
}

}  // namespace

int32_t ST_IsConstFromVar(const ST_Var *var)
{
    return object_cv(var, TQ_CONST);
}

int32_t ST_IsVolatileFromVar(const ST_Var *var)
{
    return object_cv(var, TQ_VOLATILE);
}

int32_t ST_IsPointerToVolatileFromVar(const ST_Var *var)
{
    return ST_IsPointerFromVar(var) && pointee_cv(var, TQ_VOLATILE) ? 1 : 0;
}

int32_t ST_IsArrayOfVolatileFromVar(const ST_Var *var)
{
    return ST_IsArrayFromVar(var) && pointee_cv(var, TQ_VOLATILE) ? 1 : 0;
}

// Recognizes descriptors that name something without storage of its own. They all carry storage
// class SC_INFO, and that is checked first.
int32_t ST_IsNonObjectVar(const ST_Var *var)
{
    if (!var || var->asym.sc != SC_INFO)
        return 0;
    int32_t st = var->asym.st;
    if (ST_IsTypeVar(var))
        return 1;
    // Enumerators share the ST_MEMBER type with data members, but they have a value of their own
    // and so are not counted here.
    if (ST_IsDataMemberSt(st) && !(st == ST_MEMBER && var->asym.stm == STM_ENUMVAL))
        return 1;
    return st == ST_NAMESPACE || st == ST_TEMPLATE_TYPE || st == ST_63 ? 1 : 0;
}

int32_t ST_IsDataMemberSt(int32_t st)
{
    return st == ST_MEMBER || st == ST_VARIANT_TAG || st == ST_STATIC_FIELD || st == ST_VFT ||
                   st == ST_MEMBER_FUNCTION
               ? 1
               : 0;
}

int32_t ST_IsDataMemberVar(const ST_Var *var)
{
    return var ? ST_IsDataMemberSt(var->asym.st) : 0;
}

int32_t ST_IsOptimizedAwayVar(const ST_Var *var)
{
    return var && ((var->flagsA & 4) || var->asym.sc == SC_OPTIMIZED_AWAY) ? 1 : 0;
}

int32_t ST_IsUnnamedBitFieldSubrangeVar(const ST_Var *var)
{
    if (!var)
        return 0;
    return ST_BtFromVar(var) == BT_SUBRANGE && tq_at(var, 0) == 0 &&
                   (var->asym.sc == SC_BITFIELD || var->asym.sc == SC_REGISTER_BITS) && !ST_HasUseNameFromVar(var)
               ? 1
               : 0;
}

// Turns the type of a called function into the type of the call. var is expected to hold the
// callee's type already, so removing the outermost function qualifier leaves the return type:
// function, pointer over char becomes pointer over char.
int32_t ST_ResultTypeOfCallVar(ST_Var *var, const ST_Var *callee)
{
    if (!var || !callee)
        return 1;
    int32_t bt = ST_BtFromVar(callee);
    // These two macro kinds have no function type to unwrap, and their result is taken to be an
    // int.
    if (bt == BT_PANDO_MACRO || bt == BT_DOT_MACRO) {
        ST_ResetVarToBt(var, BT_INT, 1);
        return 0;
    }
    // If the callee is not an ST_PROC, or the outermost entry is not a function, var is left as it
    // is and the call still returns 0.
    if (callee->asym.st == ST_PROC && ST_IsFunctionTq(tq_at(var, 0)))
        ST_PopTypeQualifierOfVar(var);
    return 0;
}

int32_t ST_IsRegisterCharArrayVar(const ST_Var *var)
{
    if (!var || (var->asym.sc != SC_REGISTER && var->asym.sc != SC_REGISTER_BITS))
        return 0;
    return tq_at(var, 0) == TQ_ARRAY && ST_IsCharacterBasicType(var->symTab, ST_BtFromVar(var), 0) ? 1 : 0;
}

// ---- changing a type ----

int32_t ST_SetVarTypeFromVarType(ST_SymTab *defSymTab, ST_Var *var, const ST_Var *from)
{
    if (!var || !from)
        return 1;
    // Working on a copy lets the source be adjusted without changing from, and keeps it intact if
    // var and from are the same descriptor.
    ST_Var src = *from;
    if (src.symTab && defSymTab && src.symTab != defSymTab) {
        // A type that is not bound to its table can simply drop it and adopt the target's. A bound
        // one cannot, so the mismatch is reported.
        if (ST_IsVarBound(&src))
            ST_Error("[ST_SetVarTypeFromVarType]: defSymTab, from->symTab mismatch");
        else
            src.symTab = nullptr;
    }
    if (var->symTab && src.symTab && var->symTab != src.symTab) {
        if (!ST_IsVarBound(&src))
            src.symTab = nullptr;
        else if (var->asym.sc == SC_PANDO_LOCAL)
            var->symTab = nullptr;
        else
            ST_Error("[ST_SetVarTypeFromVarType]: var->symTab mismatch");
    }
    // Must come after the mismatch handling above, which may have cleared the table. From here on
    // everything saved is about to be overwritten by the assignment of src.
    ST_SymTab *savedTab = var->symTab;
    _ST_Sym savedSym = var->asym;
    uint8_t savedValue[ST_VAR_VALUE_SIZE];
    memcpy(savedValue, var->value, sizeof savedValue);
    uint32_t lcBits = var->typeWord1 & (0x1Fu << ST_VAR_LC_SHIFT);
    int32_t fValue = ST_HasValueFromVar(var);
    uint8_t flags56 = var->flagsA & 0x60;
    uint32_t bitSize = var->bitSize;
    uint64_t bitOffset = var->bitOffset;

    ST_Var expanded;
    // The typedef is resolved only if var has no debug symbol of its own; otherwise the typedef is
    // kept as the type.
    if (!var->asym.dbg && ST_BtFromVar(&src) == BT_TYPEDEF && ST_ExpandTypedefOfVar(&src, &expanded, 0) == 0)
        src = expanded;
    *var = src;

    // Preference goes to the table that came with the type, then to the one var had, then to the
    // caller's default.
    var->symTab = var->symTab ? var->symTab : (savedTab ? savedTab : defSymTab);
    var->asym = savedSym;
    memcpy(var->value, savedValue, sizeof savedValue);
    var->typeWord1 = (var->typeWord1 & ~(0x1Fu << ST_VAR_LC_SHIFT)) | lcBits;
    ST_SetHasValueOfVar(var, fValue);
    var->flagsA = static_cast<uint8_t>((var->flagsA & ~0x60) | flags56);
    // For a value in register bits, size and offset tell where the value lies, which belongs to
    // the variable. For other storage classes they are taken from the new type.
    if (savedSym.sc == SC_REGISTER_BITS) {
        var->bitSize = bitSize;
        var->bitOffset = bitOffset;
    }
    return 0;
}

// ---- sizes and architecture ----

int64_t ST_ByteSizeFromVar(const ST_Var *var, int32_t fStride)
{
    if (!var || ST_BtFromVar(var) == BT_NIL)
        return 0;
    if (ST_BtFromVar(var) == BT_NAMESPACE && !ST_IsPointerFromVar(var))
        return 0;
    if (ST_BtFromVar(var) == BT_TYPEDEF) {
        ST_Var tmp;
        const ST_Var *v = through_typedefs(var, &tmp);
        // Recursing only when the expansion gave a different descriptor is what ends the recursion
        // for a typedef that cannot be resolved.
        if (v != var)
            return ST_ByteSizeFromVar(v, fStride);
    }
    const ST_VarElementCursor &c = var->layoutCache;
    // A stride can be negative for an array that runs backward, so its magnitude is used. Kind 3
    // has no use for the stride and takes the element bits even when fStride is set.
    int64_t bits = (fStride && c.kind != 3) ? (c.strideBits < 0 ? -c.strideBits : c.strideBits) : c.elementBits;
    if (c.kind == 1 || c.kind == 3)
        return bits / 8;
    // Elements of this kind may be narrower than a byte: 16 bits give 2, while 12 bits give -1. If
    // the low packing bit is set, the element must also start on a byte boundary.
    if (c.kind == 2) {
        if (bits % 8 != 0)
            return -1;
        if ((c.packing & 1) && var->bitOffset % 8 != 0)
            return -1;
        return bits / 8;
    }
    // Ada can give an object a bit size that differs from that of its type, so a recorded size on
    // a plain type wins over the size computed from the type.
    if (c.kind == 0 && ST_LanguageFromVar(var) == LC_ADA && ST_IsPlainTypeFromVar(var) && var->bitSize != 0) {
        if (var->bitSize % 8 != 0)
            return -1;
        return var->bitSize / 8;
    }
    return ST_SkipTopLevelArrayByteSizeFromVar(var, fStride);
}

// Sizes a type from its chain: each leading array multiplies by its element count until the chain
// ends or something else follows. With 4-byte elements and bounds 0..2 and 0..3 the factor becomes
// 3 * 4 = 12 and the result 48.
int64_t ST_SkipTopLevelArrayByteSizeFromVar(const ST_Var *var, int32_t fStride)
{
    if (!var)
        return 0;
    // The option decides whether a reference counts as the size of a pointer here or is sized like
    // the type it refers to.
    bool pointerLike = STConfig_GetOption(OPT_FIX_SIZEOF_REF) ? ST_IsPointerFromVar(var) != 0
                                                              : ST_IsPointerOrReferenceFromVar(var) != 0;
    int64_t pointerSize = ST_PointerByteSizeFromVar(var, fStride);
    int64_t element = (pointerLike || ST_IsFunctionOrPrototypeFromVar(var)) ? pointerSize
                                                                            : ST_ByteSizeFromVarAndTq(var, 1, fStride);
    if (!ST_IsArrayFromVar(var))
        return element;
    int32_t n = ST_DimensionSlotCountFromVar(var);
    if (n >= ST_VAR_NUM_DIMS) {
        ST_Warning("[ST_SkipTopLevelArrayByteSizeFromVar]: too many array dimensions");
        return 0;
    }
    const int32_t lc = ST_LanguageFromVar(var);
    int64_t factor = 1;
    int32_t pos = -1;
    for (;;) {
        int32_t tq = ST_NextStructuralTqFromVar(var, &pos);
        if (pos >= ST_VAR_NUM_TQ && tq == 0) {
            // The chain ended: either at an empty position or at position 19.
            if (ST_TypeQualifierCountFromVar(var) >= ST_VAR_NUM_TQ && last_structural_pos(var) == ST_VAR_NUM_TQ - 1) {
                ST_Error("[ST_SkipTopLevelArrayByteSizeFromVar]: end of function");
                return 0;
            }
            return factor * element;
        }
        // An array followed by a pointer, or by another code that is not an array, holds
        // pointer-sized elements, so nothing further in affects the size.
        if (!ST_IsArrayTq(tq))
            return factor * pointerSize;
        // A packed array uses two dimension slots, the bounds and after them the packing, and both
        // are read from the end of the used slots. It also ends the walk, because its storage is
        // counted in 4-byte words.
        if (ST_IsPackedArrayTq(tq, lc)) {
            if (n < 2)
                return 0;
            const ST_VarDim &bounds = var->dim[n - 2];
            const ST_VarDim &packing = var->dim[n - 1];
            int64_t count = bounds.bounds.high - bounds.bounds.low + 1;
            int64_t k = packing.packing.perWord;
            // With no count per word, elements are laid end to end and the total is rounded up to
            // whole words: 10 elements of 5 bits are 50 bits, (50 + 31) / 32 = 2 words, 8 bytes.
            if (k == 0) {
                int64_t bits = fStride ? (packing.packing.strideBits < 0 ? -packing.packing.strideBits
                                                                         : packing.packing.strideBits)
                                       : packing.packing.elementBits;
                return factor * ((count * bits + 31) / 32) * 4;
            }
            // Here elements do not cross a word: 10 elements at 4 per word need (10 + 3) / 4 = 3
            // words, 12 bytes.
            return factor * ((count + k - 1) / k) * 4;
        }
        if (n < 1)
            return 0;
        // Slots are used from the last one backward, one for each array qualifier, so the
        // outermost array matches the highest used slot.
        const ST_VarDim &d = var->dim[--n];
        int64_t count = d.bounds.high - d.bounds.low + 1;
        // Bounds such as 0..-1 give a count of zero, as for an array of unknown bound, and the
        // size is then that of a pointer.
        if (count == 0)
            return pointerSize;
        factor *= count;
    }
}

// Converts the byte size to units of the target's char, as sizeof counts them. A result of -1 from
// ST_ByteSizeFromVar is passed on before the division. If the size is not a multiple, a warning is
// given and the quotient is cut off.
int64_t ST_CSizeOfFromVar(const ST_Var *var)
{
    int64_t size = ST_ByteSizeFromVar(var, 1);
    if (size == -1)
        return -1;
    const ST_ArchitectureInfo *arch = ST_ArchitectureInfoFromVar(var);
    // A missing architecture or a zero entry falls back to 1, which also keeps the remainder and
    // the division below from dividing by zero.
    int64_t charSize = arch && arch->sizesA[2] ? arch->sizesA[2] : 1;
    if (size % charSize != 0)
        ST_Warning("[ST_CSizeOfFromVar]: byteSize is not multiple of byteSizeForChar (%lld, %lld)",
                   static_cast<long long>(size % charSize), static_cast<long long>(charSize));
    return size / charSize;
}

// Tries the sources in a fixed order: the 64-bit default for plain debugger-side values, the
// option that forces the default, the descriptor's own table, the table behind its debug symbol,
// and finally the default.
const ST_ArchitectureInfo *ST_ArchitectureInfoFromVar(const ST_Var *var)
{
    int32_t sc = var ? var->asym.sc : 0;
    // Addresses are left out of this case because their size depends on the target and not on the
    // 64-bit default.
    if (var && ST_IsPlainTypeFromVar(var) && (sc == SC_PANDO_LOCAL || sc == SC_UNNAMED_9) &&
        ST_BtFromVar(var) != BT_ADR)
        return ST_Default64BitArchitectureInfo();
    if (STConfig_GetOption(OPT_UNNAMED_57))
        return ST_DefaultArchitectureInfo();
    if (var && var->symTab)
        return ST_ArchitectureInfoFromSymTab(var->symTab);
    STDbg *dbg = var ? var->asym.dbg : nullptr;
    ST_SymTab *dbgTab = dbg && dbg->dnm ? static_cast<ST_SymTab *>(dbg->dnm->symTab) : nullptr;
    if (dbgTab) {
        ST_Warning("[ST_ArchitectureInfoFromVar] symTab not set, but asym.dbg is set");
        return ST_ArchitectureInfoFromSymTab(dbgTab);
    }
    // Storage classes that can do without a symbol table reach the default silently. For the
    // others the missing table is reported, and the default is still returned.
    if (sc != SC_PANDO_LOCAL && sc != SC_UNNAMED_9 && !(sc == SC_NIL && STConfig_GetOption(OPT_UNNAMED_35)))
        ST_Error("[ST_ArchitectureInfoFromVar]: symTab not set");
    return ST_DefaultArchitectureInfo();
}

// Picks the first of unsigned int, unsigned long and unsigned long long that can hold a pointer.
// The larger of the first two size entries is the pointer size: with 8 there, 4 in entry 4 and 8
// in entry 5, the answer is BT_ULONG; with 4 in entry 5 it is BT_ULONGLONG.
int32_t ST_AdrUIntBtFromSymTab(ST_SymTab *symTab)
{
    const ST_ArchitectureInfo *a = symTab ? ST_ArchitectureInfoFromSymTab(symTab) : nullptr;
    if (!a)
        return BT_UINT;
    int32_t ptr = a->sizesA[0] > a->sizesA[1] ? a->sizesA[0] : a->sizesA[1];
    if (a->sizesA[4] >= ptr)
        return BT_UINT;
    if (a->sizesA[5] < ptr)
        return BT_ULONGLONG;
    return BT_ULONG;
}

// ---- enumerations ----

int64_t ST_EnumValFromSym(const _ST_Sym *sym)
{
    return sym ? static_cast<int64_t>(gadr_to_u64(sym->value)) : 0;
}

// Returns 0 when the search is ready, 1 for a null symbol and -1 for a bad one. The cursor is
// cleared first, so ST_NextEnumSym on a search that failed to start just returns null.
int32_t ST_StartEnumSearchFromSym(ST_EnumSearch *search, const _ST_Sym *sym)
{
    if (!search)
        return -1;
    search->current = search->end = nullptr;
    if (!sym)
        return 1;
    if (!is_enum_begin(sym)) {
        ST_Error("[ST_StartEnumSearchFromSym]: bad sym");
        return -1;
    }
    _ST_Sym *end = ST_ScopeEndSymChecked(sym->dbg, sym);
    if (!end || end < sym)
        return -1;
    // The cursor begins on the enumeration's opening symbol, because ST_NextEnumSym advances
    // before it returns anything.
    search->current = const_cast<_ST_Sym *>(sym);
    search->end = end;
    return 0;
}

// Returns each symbol between the opening and the end symbol, whether or not it is an enumerator;
// callers filter. Clearing the cursor at the end makes further calls return null as well.
_ST_Sym *ST_NextEnumSym(ST_EnumSearch *search)
{
    if (!search || !search->current)
        return nullptr;
    _ST_Sym *next = search->current + 1;
    if (next >= search->end) {
        search->current = nullptr;
        return nullptr;
    }
    search->current = next;
    return next;
}

_ST_Sym *ST_EnumSymFromEnumValSym(const _ST_Sym *sym)
{
    if (!sym)
        return nullptr;
    if (!is_enumerator(sym) || !sym->dbg || !sym->dbg->syms) {
        ST_Error("[ST_EnumSymFromEnumValSym]: bad sym");
        return nullptr;
    }
    const _ST_Sym *first = sym->dbg->syms;
    // The backward walk relies on sym lying in this table, so a symbol that is a copy stored
    // elsewhere is refused.
    if (sym < first || sym >= first + sym->dbg->symsCount)
        return nullptr;
    // Enumerators follow their opening symbol, so the nearest one before sym is the owner. A file
    // symbol ends the walk, since an enumeration does not reach across files.
    for (const _ST_Sym *s = sym - 1; s >= first; --s) {
        if (s->st == ST_FILE)
            return nullptr;
        if (is_enum_begin(s))
            return const_cast<_ST_Sym *>(s);
    }
    return nullptr;
}

// Finds the first enumerator with the value, so of two with equal values the earlier one wins. The
// ordinal counts from 1, and on a miss it is the number of enumerators: for values 0, 5, 9,
// looking up 5 gives ordinal 2, and looking up 7 gives null with ordinal 3.
_ST_Sym *ST_EnumValSymFromEnumSymAndIntVal(const _ST_Sym *enumSym, int64_t value, int32_t *outOrdinal)
{
    if (outOrdinal)
        *outOrdinal = 0;
    if (!enumSym)
        return nullptr;
    if (!is_enum_begin(enumSym)) {
        ST_Error("[ST_EnumValSymFromEnumSymAndIntVal]: bad sym");
        return nullptr;
    }
    ST_EnumSearch search;
    if (ST_StartEnumSearchFromSym(&search, enumSym) != 0)
        return nullptr;
    int32_t ordinal = 0;
    while (_ST_Sym *s = ST_NextEnumSym(&search)) {
        if (!is_enumerator(s))
            continue;
        ++ordinal;
        if (ST_EnumValFromSym(s) == value) {
            if (outOrdinal)
                *outOrdinal = ordinal;
            return s;
        }
    }
    if (outOrdinal)
        *outOrdinal = ordinal;
    return nullptr;
}

// An exact match beats one that differs in case, even if it comes later. With Red and then RED,
// the name "RED" finds the second, while "red" finds Red, the first that matches without regard to
// case.
_ST_Sym *ST_EnumValSymFromEnumSymAndName(const _ST_Sym *enumSym, const char *name)
{
    if (!enumSym || !name)
        return nullptr;
    if (!is_enum_begin(enumSym)) {
        ST_Error("[ST_EnumValSymFromEnumSymAndName]: bad sym");
        return nullptr;
    }
    ST_EnumSearch search;
    if (ST_StartEnumSearchFromSym(&search, enumSym) != 0)
        return nullptr;
    _ST_Sym *folded = nullptr;
    while (_ST_Sym *s = ST_NextEnumSym(&search)) {
        if (!is_enumerator(s))
            continue;
        const char *use = ST_UseNameFromSym(s);
        if (strcmp(use, name) == 0)
            return s;
        if (!folded && gen_strcasecmp(use, name) == 0)
            folded = s;
    }
    return folded;
}

// Returns -1 for a null enumeration and 1 when no enumerator is found. In both cases *outValue is
// not written, so callers must check the result before using it.
int32_t ST_IntValFromEnumSymAndName(const _ST_Sym *enumSym, const char *name, int64_t *outValue)
{
    if (!enumSym)
        return -1;
    _ST_Sym *s = ST_EnumValSymFromEnumSymAndName(enumSym, name);
    if (!s)
        return 1;
    if (outValue)
        *outValue = ST_EnumValFromSym(s);
    return 0;
}

// Compares values only, so enumerators of two different enumerations with the same value are also
// reported as the same.
int32_t ST_IsSameEnumVal(const _ST_Sym *a, const _ST_Sym *b)
{
    return is_enumerator(a) && is_enumerator(b) && ST_EnumValFromSym(a) == ST_EnumValFromSym(b) ? 1 : 0;
}

int32_t ST_EnumValIndexFromEnumValSym(const _ST_Sym *sym)
{
    _ST_Sym *e = sym ? ST_EnumSymFromEnumValSym(sym) : nullptr;
    // The index counts from 0, unlike the ordinal from ST_EnumValSymFromEnumSymAndIntVal. It is
    // the distance in the symbol table from the opening symbol, so the first symbol after it has
    // index 0.
    return e ? static_cast<int32_t>(sym - e - 1) : -1;
}

// The debug symbol is judged by its contents: one negative enumerator is enough to make the
// enumeration signed, and one without negative values is reported as unsigned.
int32_t ST_IsEnumSignedFromValue(const _ST_Sym *enumSym)
{
    if (!enumSym)
        return 0;
    if (!is_enum_begin(enumSym)) {
        ST_Error("[ST_IsEnumSignedFromValue]: bad sym");
        return 0;
    }
    ST_EnumSearch search;
    if (ST_StartEnumSearchFromSym(&search, enumSym) != 0)
        return 0;
    while (_ST_Sym *s = ST_NextEnumSym(&search))
        if (is_enumerator(s) && ST_EnumValFromSym(s) < 0)
            return 1;
    return 0;
}

// ---- type symbols and typedefs ----

int32_t ST_IsAggregateStm(int32_t stm)
{
    return stm == STM_STRUCT || stm == STM_CLASS || stm == STM_UNION || stm == STM_LAMBDA ? 1 : 0;
}

int32_t ST_IsAggregateOrEnumStm(int32_t stm)
{
    return ST_IsAggregateStm(stm) || stm == STM_ENUM ? 1 : 0;
}

int32_t ST_IsTypeSym(const _ST_Sym *sym)
{
    if (!sym)
        return 0;
    if (sym->st == ST_TYPEDEF || sym->st == ST_TEMPLATE_TYPE)
        return 1;
    return sym->st == ST_BLOCK && sym->sc == SC_INFO && ST_IsAggregateOrEnumStm(sym->stm) ? 1 : 0;
}

// Template type parameters are left out here although ST_IsTypeSym accepts them, so callers that
// want them, such as ST_IsNonObjectVar, test for them separately.
int32_t ST_IsTypeVar(const ST_Var *var)
{
    return var && var->asym.st != ST_TEMPLATE_TYPE && ST_IsTypeSym(&var->asym) ? 1 : 0;
}

// Beyond typedefs, accepts the C and C++ tag types whose name might appear without its keyword.
// Class and lambda symbols count only in C++; in other languages only typedefs do.
int32_t ST_IsTypedefOrPotentiallyUnqualifiedTypeFromVar(const ST_Var *var)
{
    if (!var)
        return 0;
    const _ST_Sym &s = var->asym;
    if (s.st == ST_TYPEDEF)
        return 1;
    int32_t lc = ST_LanguageFromVar(var);
    if (s.st != ST_BLOCK || (lc != LC_C && lc != LC_CPP))
        return 0;
    if (s.stm == STM_STRUCT || s.stm == STM_UNION || s.stm == STM_ENUM)
        return 1;
    return lc == LC_CPP && (s.stm == STM_CLASS || s.stm == STM_LAMBDA) ? 1 : 0;
}

int32_t ST_IsTypedefOrPotentiallyUnqualifiedTypeFromUserType(const ST_Type *type)
{
    if (!type)
        return 0;
    if (type->stm == 10)
        return 1;
    ST_Unimplemented("[ST_IsTypedefOrPotentiallyUnqualifiedTypeFromUserType]");
    return 0;
}

int32_t ST_IsSymLocalToProc(const ST_Proc *proc, const _ST_Sym *sym)
{
    if (!proc || !sym)
        return 0;
    // Parameters and locals are taken to belong to the procedure without a further check, so the
    // caller must pick sym from the right scope.
    if (sym->st == ST_PARAM || sym->st == ST_LOCAL)
        return 1;
    if (!ST_IsTypedefOrPotentiallyUnqualifiedTypeFromSym(sym))
        return 0;
    const char *procName = ST_UseNameFromProc(proc);
    const char *name = ST_UseNameFromSym(sym);
    size_t n = strlen(procName);
    // A type is local when its name begins with the procedure's name followed by "::". For the
    // procedure main, main::T matches and mainly::T does not. The test for n > 0 keeps an empty
    // procedure name from matching a name that starts with "::".
    return n > 0 && strncmp(name, procName, n) == 0 && strncmp(name + n, "::", 2) == 0 ? 1 : 0;
}

int32_t ST_IsConstantSym(const _ST_Sym *sym)
{
    return sym && (sym->st == ST_CONSTANT || sym->st == ST_DOUBLE_CONSTANT || sym->st == ST_TEMPLATE_VALUE) ? 1 : 0;
}

// For the symbol types listed here the index does not lead to type information, so it must not be
// used to look up a type. An index of 0 means no type for any symbol.
int32_t ST_HasTypeIndexFromSym(const _ST_Sym *sym)
{
    if (!sym || sym->index == 0)
        return 0;
    switch (sym->st) {
    case ST_BLOCK: case ST_FILE: case ST_NAMESPACE: case ST_COMMON: case ST_VARIANT_BEGIN: case ST_END:
    case ST_VARIANT_END: case ST_NAMESPACE_END: case ST_FRIEND: case ST_USING_ALIAS: case ST_USING:
    case ST_USING_ID:
        return 0;
    default:
        return 1;
    }
}

int32_t ST_IsCompleteTypeSym(const _ST_Sym *sym)
{
    if (!sym)
        return 0;
    // An enumeration is complete if something other than its end symbol follows the opening one.
    // The bound is checked first because sym[1] would otherwise be read past the end of the table.
    if (is_enum_begin(sym)) {
        const _ST_Sym *first = sym->dbg ? sym->dbg->syms : nullptr;
        if (!first || sym + 1 >= first + sym->dbg->symsCount)
            return 0;
        return sym[1].st != ST_END ? 1 : 0;
    }
    // For the other type symbols a nonzero value marks the complete definition.
    return ST_IsTypeSym(sym) && gadr_to_u64(sym->value) != 0 ? 1 : 0;
}

namespace {

const char *dbg_name(const STDbg *dbg)
{
    return dbg ? ST_NameFromDbg(dbg) : "";
}

int32_t parse_failed(const _ST_Sym *sym, const char *name)
{
    ST_Error("[ST_HasIncompleteTypeDefinitionFromSym]: failed to parse type definition for \"%s\" in \"%s\"",
             name ? name : ST_MangledNameFromSym(sym), dbg_name(sym->dbg));
    return 1;
}

}  // namespace

// Reports whether the type is only declared and whether its array bound is unknown. Returns 0 when
// the question was answered, 1 when the type information could not be read and -1 for a null
// symbol. Both results start at 0, so they are set on early returns too.
int32_t ST_HasIncompleteTypeDefinitionFromSym(const _ST_Sym *sym, const char *name, int32_t *outIncomplete,
                                              int32_t *outUnknownBound)
{
    int32_t scratch1, scratch2;
    int32_t *inc = outIncomplete ? outIncomplete : &scratch1;
    int32_t *unk = outUnknownBound ? outUnknownBound : &scratch2;
    *inc = *unk = 0;
    if (!sym)
        return -1;
    if (sym->st == ST_PROC || sym->st == ST_STATIC)
        return 0;
    if (sym->st == ST_BLOCK && ST_IsAggregateOrEnumStm(sym->stm)) {
        *inc = ST_IsCompleteTypeSym(sym) ? 0 : 1;
        return 0;
    }
    if (sym->st != ST_TYPEDEF && sym->st != ST_EXTERN && sym->st != ST_STATIC_FIELD)
        return 0;
    STDbg *dbg = sym->dbg;
    int32_t *ti = STDbg_AuxFromIAux(dbg, sym->index, AT_TYPE_INFO);
    if (!ti)
        return parse_failed(sym, name);
    uint32_t word = static_cast<uint32_t>(*ti);
    int32_t bt = static_cast<int32_t>((word >> ST_VAR_BT_SHIFT) & 0x7F);
    if (bt == BT_STRUCT || bt == BT_UNION) {
        const int32_t *p = ti;
        // The auxiliary entries are laid out in order: type word, up to two continuation words,
        // then the reference to the struct or union symbol. The continuation words must be stepped
        // over, or a qualifier word would be read as a symbol index.
        if (word & ST_VAR_CONTINUED) {
            p = STDbg_AuxFromNext(dbg, p, AT_MORE_TYPE_INFO);
            if (p && (static_cast<uint32_t>(*p) & ST_VAR_CONTINUED2))
                p = STDbg_AuxFromNext(dbg, p, AT_MORE_TYPE_INFO2);
        }
        int32_t *isym = p ? STDbg_AuxFromNext(dbg, p, AT_ISYM) : nullptr;
        _ST_Sym *typeSym = isym ? STDbg_SymFromISym(dbg, *isym) : nullptr;
        if (!typeSym)
            return parse_failed(sym, name);
        *inc = ST_IsCompleteTypeSym(typeSym) ? 0 : 1;
    }
    if (ST_StructuralTqFromTypeWord(word, 0) != TQ_ARRAY)
        return 0;
    int32_t lc = ST_LanguageFromSym(sym);
    if ((lc != LC_C && lc != LC_CPP) || STConfig_GetOption(OPT_NO_UNKNOWN_BOUND_CHECK))
        return 0;
    ST_Var v;
    if (ST_VarFromSym(&v, nullptr, sym, 0, 0) != 0)
        return parse_failed(sym, name);
    ST_VarDim *d = ST_ArrayDimensionFromVar(&v);
    if (!d)
        return parse_failed(sym, name);
    // Bounds of 0..-1, a count of zero, are how an array declared without a size appears. Only C
    // and C++ get this far, and only if the option has not turned the check off.
    if (d->bounds.low == 0 && d->bounds.high == -1)
        *unk = 1;
    return 0;
}

// Returns the basic type from the symbol's first type word, or BT_ADR when structural qualifiers
// make the value an address. With fRaw the basic type is returned regardless: for a char pointer
// the result is BT_ADR, or BT_CHAR with fRaw. 0 means there is no type.
int32_t ST_BtFromSym(const _ST_Sym *sym, int32_t fRaw)
{
    if (!sym || sym->index == -1)
        return 0;
    STDbg *dbg = sym->dbg;
    const int32_t *entry = nullptr;
    bool function = false;
    switch (sym->st) {
    case ST_MEMBER:
        // An enumerator with index 0 has no type entry to read, so it is answered before the
        // lookup.
        if (sym->stm == STM_ENUMVAL && sym->index == 0)
            return BT_ENUM;
        [[fallthrough]];
    case ST_EXTERN: case ST_STATIC: case ST_PARAM: case ST_LOCAL: case ST_TYPEDEF: case ST_VARIANT_TAG:
    case ST_PARENT_CLASS: case ST_STATIC_FIELD: case ST_VFT: case ST_MEMBER_FUNCTION: case ST_TEMPLATE_VALUE:
    case ST_TEMPLATE_TYPE: case ST_FIELD_OFFSET: case ST_CONSTANT: case ST_DOUBLE_CONSTANT:
        entry = STDbg_AuxFromIAux(dbg, sym->index, AT_TYPE_INFO);
        break;
    case ST_PROC: {
        // A procedure's auxiliary entry starts with a symbol reference and the type word comes
        // after it, whereas ST_PROC_DECL below points straight at the type word.
        int32_t *isym = STDbg_AuxFromIAux(dbg, sym->index, AT_ISYM);
        entry = isym ? STDbg_AuxFromNext(dbg, isym, AT_TYPE_INFO) : nullptr;
        function = true;
        break;
    }
    case ST_PROC_DECL:
        entry = STDbg_AuxFromIAux(dbg, sym->index, AT_TYPE_INFO);
        function = true;
        break;
    case ST_BLOCK:
        if (sym->stm == STM_STRUCT || sym->stm == STM_CLASS || sym->stm == STM_LAMBDA)
            return BT_STRUCT;
        if (sym->stm == STM_UNION)
            return BT_UNION;
        if (sym->stm == STM_ENUM)
            return BT_ENUM;
        return 0;
    default:
        return 0;
    }
    if (!entry)
        return 0;
    uint32_t word = static_cast<uint32_t>(*entry);
    int32_t bt = static_cast<int32_t>((word >> ST_VAR_BT_SHIFT) & 0x7F);
    // For functions the first structural qualifier is the function itself, so the second one
    // decides and the answer describes the return value. A function returning int gives BT_INT,
    // and one returning a char pointer gives BT_ADR.
    if (fRaw || ST_StructuralTqFromTypeWord(word, function ? 1 : 0) == 0)
        return bt;
    return BT_ADR;
}

// A procedure whose type cannot be determined gives 0 from ST_BtFromSym and is treated like void,
// as having no return value.
int32_t ST_HasReturnValueFromProc(const ST_Proc *proc)
{
    int32_t bt = ST_BtFromSym(ST_SymFromProc(proc), 0);
    return bt != 0 && bt != BT_VOID ? 1 : 0;
}

int32_t ST_IsUnnamedBitFieldSym(const _ST_Sym *sym)
{
    return sym && sym->st == ST_MEMBER && (sym->sc == SC_BITFIELD || sym->sc == SC_REGISTER_BITS) &&
                   ST_UseNameFromSym(sym)[0] == '\0'
               ? 1
               : 0;
}

// ---- code classes ----

int32_t ST_IsEnumBt(int32_t bt)
{
    switch (bt) {
    case 14: case 33: case 34: case 36: case 42: case 43: case 44: case 67:
        return 1;
    default:
        return 0;
    }
}

int32_t ST_IsAggregateBt(int32_t bt)
{
    return bt == BT_STRUCT || bt == BT_UNION ? 1 : 0;
}

int32_t ST_IsUnionBt(int32_t bt)
{
    return bt == BT_UNION ? 1 : 0;
}

int32_t ST_IsStructBt(int32_t bt)
{
    return bt == BT_STRUCT ? 1 : 0;
}

int32_t ST_IsComplexBt(int32_t bt)
{
    return bt == 20 || bt == 24 || bt == 38 ? 1 : 0;
}

int32_t ST_IsFloatBt(int32_t bt)
{
    return bt == 10 || bt == 11 || bt == 30 || bt == 63 ? 1 : 0;
}

int32_t ST_IsUserTypeBt(int32_t bt)
{
    return (bt >= 12 && bt <= 15) || bt == 33 || bt == 34 || bt == 36 || (bt >= 42 && bt <= 44) ||
                   (bt >= 64 && bt <= 66)
               ? 1
               : 0;
}

int32_t ST_IsArrayTq(int32_t tq)
{
    return tq == TQ_ARRAY || tq == TQ_PACKED ? 1 : 0;
}

// The code TQ_PACKED has two meanings, and only the language tells them apart: a Fortran array
// here, a packed array in ST_IsPackedArrayTq. The two never hold together, and ST_IsArrayTq
// accepts both.
int32_t ST_IsFArrayTq(int32_t tq, int32_t lc)
{
    return tq == TQ_PACKED && lc == LC_FORTRAN ? 1 : 0;
}

int32_t ST_IsPackedArrayTq(int32_t tq, int32_t lc)
{
    return tq == TQ_PACKED && lc != LC_FORTRAN ? 1 : 0;
}

int32_t ST_IsFunctionTq(int32_t tq)
{
    return tq == TQ_FUNCTION || tq == TQ_PROTOTYPE ? 1 : 0;
}

int32_t ST_IsFakeReferenceTq(int32_t tq)
{
    return tq == TQ_FAKE_REFERENCE ? 1 : 0;
}

int32_t ST_IsReferenceTq(int32_t tq)
{
    return tq == TQ_REFERENCE ? 1 : 0;
}

int32_t ST_IsAnyReferenceTq(int32_t tq)
{
    return tq == TQ_REFERENCE || tq == TQ_FAKE_REFERENCE ? 1 : 0;
}

// Zero lies outside the range, so the end of a chain never counts as structural.
int32_t ST_IsStructuralTq(int32_t tq)
{
    return tq >= 1 && tq <= 7 ? 1 : 0;
}
