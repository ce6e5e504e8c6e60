// Live ranges of locals and parameters.
#include "symtab/symbols/stlive.h"

#include <sys/types.h>

#include <cstring>

#include "symtab/core/staccess.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stsymaccess.h"
#include "symtab/files/stlinestab.h"
#include "symtab/symbols/stlinetab.h"
#include "symtab/symbols/stscopewalk.h"
#include "symtab/symbols/stvarcodes.h"
#include "symtab/symbols/stvarfromsym.h"
#include "symtab/symbols/stxrefsearch.h"
#include "target/records/gadr.h"

using namespace stv;

namespace {

// Bits of the first word of a Life-Time entry. With neither LT_ABSOLUTE nor LT_RELATIVE set, the
// bounds are line positions, and LINE_MASK and LINE_END_MARK then take a bound apart.
enum : uint32_t {
    LT_HAS_RANGES = 1u << 0,
    LT_LOCATED = 1u << 2,
    LT_ABSOLUTE = 1u << 3,
    LT_RELATIVE = 1u << 4,
    LINE_MASK = 0x0FFFFFFFu,
    LINE_END_MARK = 0x80000000u,
};

// Reads the value entry at real index `real`; answers the last entry it
// consumed, or null.
const int32_t *read_dn(STDbg *dbg, int32_t real, bool wide, int64_t *out)
{
    // A narrow value is cut to 32 bits without sign, so a stored -1 comes out as 4294967295; a
    // wide one keeps its sign. On failure *out is not written.
    int64_t v = 0;
    int32_t *last = STDbg_AuxDnValFromRealIAux(dbg, real, &v, wide ? 1 : 0);
    if (!last)
        return nullptr;
    *out = wide ? v : static_cast<int64_t>(static_cast<uint32_t>(v));
    return last;
}

int32_t index_of(STDbg *dbg, const int32_t *entry)
{
    // Turns a pointer back into the real index that read_dn takes; entry must point into
    // dbg->auxs.
    return static_cast<int32_t>(entry - dbg->auxs);
}

const char *file_name(const STDbg *dbg)
{
    const char *n = ST_NameFromDbg(dbg);
    // An empty name counts as none, which lets the error messages choose their wording by one null
    // test.
    return n && *n ? n : nullptr;
}

// A line-position bound: -1 stays whole, the end mark is split off.
int64_t line_bound(int64_t raw, bool *endMark)
{
    uint32_t w = static_cast<uint32_t>(raw);
    if (endMark)
        *endMark = false;
    // This test must precede the masking: 0xFFFFFFFF would otherwise become 0x0FFFFFFF with the
    // end mark set. An ordinary marked bound such as 0x80000005 gives 5 and endMark true.
    if (w == 0xFFFFFFFFu)
        return -1;
    if (endMark)
        *endMark = (w & LINE_END_MARK) != 0;
    return w & LINE_MASK;
}

// The queried address in the unit of the range bounds, so that the two compare directly. The delta
// and prevLine fields are filled in line mode alone.
struct Position {
    bool ok = false;
    int64_t value = 0;
    int64_t delta = 0;
    int64_t prevLine = -2;  // -2: none remembered
};

// Chooses the unit from the flags, LT_ABSOLUTE winning if both address flags are set. The result
// has ok false when line mode finds no line stab for the address.
Position position_of(const ST_Proc *proc, const gadr &adr, uint32_t flags, bool lineEndMode, bool forLocation)
{
    Position p;
    if (flags & LT_ABSOLUTE) {
        p.value = static_cast<int64_t>(gadr_to_u64(adr));
        p.ok = true;
    } else if (flags & LT_RELATIVE) {
        // An address 0x1040 in a procedure beginning at 0x1000 gives 0x40; one before the
        // beginning turns negative through the cast.
        p.value = static_cast<int64_t>(gadr_to_u64(adr) - gadr_to_u64(proc->begin));
        p.ok = true;
    } else {
        uint32_t delta = 0;
        ST_LineStab *stab = ST_LineStabFromProcAndAdr(&delta, nullptr, proc, adr, 0, 0, 1);
        if (!stab)
            return p;
        p.value = stab->iLine;
        p.delta = delta;
        p.ok = true;
        // The previous line matters just at the first address of a stab, and not for line-end or
        // location queries. It lets the status query accept a range that covers the line before.
        if (!forLocation && !lineEndMode && delta == 0 &&
            ST_LineStabField(stab, ST_LS_ONLY_ENTRY_FROM_PREV_SHIFT, 3) == 1)
            p.prevLine = ST_PrevILineFromProcAndLineStab(proc, stab);
    }
    return p;
}

// One decoded range, half-open: low belongs to it, high does not. The end mark comes from the high
// bound.
struct Range {
    int64_t low = 0, high = 0;
    bool endMark = false;
    int32_t sc = 0;
};

}  // namespace

// An entry holds low and high, followed, with withLocation, by a storage class and the operands
// that class calls for. The caller must pass the same withLocation and wide that the Life-Time
// flags imply, or the returned pointer lands in the middle of a range.
const int32_t *ST_ReadLiveRange(STDbg *dbg, const int32_t *entry, int32_t withLocation, int32_t wide, int64_t *outLow,
                                int64_t *outHigh, int32_t *outSc, int32_t *outStm, uint64_t outLocation[2])
{
    if (outLow)
        *outLow = 0;
    if (outHigh)
        *outHigh = 0;
    if (outLocation)
        outLocation[0] = outLocation[1] = 0;
    // The pointer answered for the last range may be one past the table. This check turns it down
    // on the next call, so a count that is too large ends in null.
    if (!dbg || !entry || !dbg->auxs || entry < dbg->auxs || entry >= dbg->auxs + dbg->auxsCount)
        return nullptr;
    int64_t low, high;
    const int32_t *p = read_dn(dbg, index_of(dbg, entry), wide != 0, &low);
    // A value may take more than one entry, so the next read starts after the last entry consumed
    // and not at a fixed distance.
    p = p ? read_dn(dbg, index_of(dbg, p) + 1, wide != 0, &high) : nullptr;
    if (!p)
        return nullptr;
    // The bounds are delivered before the location is read, so they can be set even when the call
    // then answers null.
    if (outLow)
        *outLow = low;
    if (outHigh)
        *outHigh = high;
    if (!withLocation)
        return p + 1;
    int64_t sc;
    p = read_dn(dbg, index_of(dbg, p) + 1, false, &sc);
    if (!p)
        return nullptr;
    uint64_t loc[2] = {0, 0};
    int64_t a = 0, b = 0;
    switch (sc) {
    case SC_NIL:
        // No operands follow, and outSc and outStm keep what the caller put there; callers that
        // look at them must initialise them first.
        return p + 1;
    case SC_REGISTER:
        // A failed read leaves a at 0 and p null; the check after the switch then answers null
        // before any location is delivered.
        p = read_dn(dbg, index_of(dbg, p) + 1, false, &a);
        loc[0] = static_cast<uint64_t>(a);
        break;
    case SC_ABSOLUTE:
        p = read_dn(dbg, index_of(dbg, p) + 1, true, &a);
        loc[0] = static_cast<uint64_t>(a);
        break;
    case SC_INFO: {
        int32_t at = index_of(dbg, p) + 1;
        p = read_dn(dbg, at, true, &a);
        p = p ? read_dn(dbg, index_of(dbg, p) + 1, true, &b) : nullptr;
        if (!p)
            return nullptr;
        // An unknown stm is reported but does not stop the walk: both values have been consumed,
        // so the next range can still be found. Its location stays zero.
        if (a == STM_ENUMVAL || a == STM_DOUBLEVAL) {
            loc[0] = static_cast<uint64_t>(b);
        } else if (const char *name = file_name(dbg)) {
            ST_Error("Unsupported stm %d at iAux %zd in file %s", static_cast<int32_t>(a), static_cast<ssize_t>(at),
                     name);
        } else {
            ST_Error("Unsupported stm %d in aux table", static_cast<int32_t>(a));
        }
        if (outStm)
            *outStm = static_cast<int32_t>(a);
        break;
    }
    // The first operand goes to loc[0], the second to loc[1]. The second is read wide to keep the
    // sign of a negative offset.
    case SC_REG_PLUS_OFFSET: case SC_INITIAL_SP_PLUS_OFFSET:
        p = read_dn(dbg, index_of(dbg, p) + 1, false, &a);
        p = p ? read_dn(dbg, index_of(dbg, p) + 1, true, &b) : nullptr;
        loc[0] = static_cast<uint64_t>(a);
        loc[1] = static_cast<uint64_t>(b);
        break;
    case SC_OPTIMIZED_AWAY:
        break;
    // The number of operands of an unknown class cannot be told, so the start of the next range is
    // lost and the walk has to end.
    default:
        if (const char *name = file_name(dbg))
            ST_Error("Unsupported sc %d at iAux %zd in file %s", static_cast<int32_t>(sc),
                     static_cast<ssize_t>(index_of(dbg, p)), name);
        else
            ST_Error("Unsupported sc %d in aux table", static_cast<int32_t>(sc));
        return nullptr;
    }
    if (!p)
        return nullptr;
    if (outSc)
        *outSc = static_cast<int32_t>(sc);
    if (outLocation) {
        outLocation[0] = loc[0];
        outLocation[1] = loc[1];
    }
    return p + 1;
}

// Walks the ranges of one variable or symbol and tells by four flags how it stands at adr. The
// result is 0 when the query was answered, -1 for unusable arguments and 1 for an unreadable
// range. Where no usable range list or position exists, the flags stay clear, which reads as live.
int32_t ST_LiveRangeStatusFromProcAndAdr(int32_t *outNotLive, int32_t *outAtRangeStart, int32_t *outOptimizedAway,
                                         int32_t *outRangeOptimizedAway, const ST_Proc *proc, const gadr &adr,
                                         const ST_Var *var, const _ST_Sym *sym, int32_t lineEndMode)
{
    int32_t notLive = 0, atStart = 0, optimizedAway = 0, rangeOptimizedAway = 0;
    // Every return goes through here, so non-null outputs are written on failure too.
    auto finish = [&](int32_t result) {
        if (outNotLive)
            *outNotLive = notLive;
        if (outAtRangeStart)
            *outAtRangeStart = atStart;
        if (outOptimizedAway)
            *outOptimizedAway = optimizedAway;
        if (outRangeOptimizedAway)
            *outRangeOptimizedAway = rangeOptimizedAway;
        return result;
    };
    if (var && sym)
        return finish(-1);
    if (!var && !sym)
        return finish(0);
    const _ST_Sym *s = var ? &var->asym : sym;
    if (sym && !sym->dbg)
        return finish(-1);
    // Tested before the life-time entry is looked for, since a symbol that is gone altogether
    // needs no ranges.
    if (s->sc == SC_OPTIMIZED_AWAY) {
        optimizedAway = 1;
        return finish(0);
    }
    if ((s->st != ST_PARAM && s->st != ST_LOCAL) || s->lifeTimeIAux == -1 || !s->dbg)
        return finish(0);
    STDbg *dbg = s->dbg;
    const int32_t *lt = STDbg_AuxFromIAux(dbg, s->lifeTimeIAux, AT_LIFE_TIME);
    if (!lt || !proc)
        return finish(0);
    uint32_t flags = static_cast<uint32_t>(*lt);
    const bool absolute = flags & LT_ABSOLUTE, relative = flags & LT_RELATIVE, located = flags & LT_LOCATED;
    const bool wide = absolute || relative, lineMode = !wide;
    Position pos = position_of(proc, adr, flags, lineEndMode != 0, false);
    if (!pos.ok)
        return finish(0);
    if (!(flags & (LT_HAS_RANGES | LT_LOCATED | LT_ABSOLUTE | LT_RELATIVE)))
        return finish(0);
    int64_t count;
    // The number of ranges stands right after the flag word, and the first range right after that
    // number.
    const int32_t *p = read_dn(dbg, index_of(dbg, lt) + 1, false, &count);
    if (!p)
        return finish(0);
    ++p;
    bool found = false, touched = false;
    Range covering;
    int64_t coveringIndex = -1;
    for (int64_t i = 0; i < count; ++i) {
        Range r;
        int64_t low, high;
        p = ST_ReadLiveRange(dbg, p, located, wide, &low, &high, &r.sc, nullptr, nullptr);
        if (!p) {
            notLive = atStart = rangeOptimizedAway = 0;
            return finish(1);
        }
        r.low = lineMode ? line_bound(low, nullptr) : low;
        r.high = lineMode ? line_bound(high, &r.endMark) : high;
        // The covering range is known; the walk goes on just to learn whether another range ends
        // exactly at this position.
        if (found) {
            if (r.high == pos.value) {
                touched = true;
                if (covering.low == pos.value && pos.delta < 0)
                    rangeOptimizedAway = r.sc == SC_OPTIMIZED_AWAY;
                break;
            }
            continue;
        }
        if (r.high == pos.value)
            touched = true;
        // A range 10 to 14 covers 10, 11, 12 and 13.
        if (r.low <= pos.value && pos.value < r.high) {
            found = true;
            covering = r;
            coveringIndex = i;
            notLive = atStart = 0;
            // On the last position of a range, 13 in a range 10 to 14, the variable is already
            // dead for a line-end query, or when the range has the end mark and the address lies
            // beyond the start of its stab.
            if (pos.value + 1 == r.high && (lineEndMode || (r.endMark && pos.delta > 0)))
                notLive = 1;
            if (r.sc == SC_OPTIMIZED_AWAY)
                rangeOptimizedAway = 1;
            continue;
        }
        // The address opens a new stab, but control may come from the previous line. A range
        // covering that line keeps the variable live, unless its end mark says that it stops
        // there.
        if (pos.prevLine != -2 && !r.endMark && r.low <= pos.prevLine && pos.prevLine < r.high) {
            notLive = atStart = 0;
            return finish(0);
        }
    }
    if (!found) {
        notLive = 1;
        return finish(0);
    }
    // A parameter whose range starts with the procedure is exempt from the start-of-range rule
    // below.
    bool paramAtStart = s->st == ST_PARAM && (lineMode ? proc->iLineFirstLbrac == covering.low
                                                       : gadr_equal(proc->begin, adr));
    // With ranges 10 to 14 and 20 to 25, position 20 sets atStart because the last range covers
    // it, while position 10 gives notLive. With 10 to 20 and 20 to 25, position 20 is touched by
    // the first range and the local is plainly live.
    if (!touched && covering.low == pos.value && pos.delta <= 0 && !paramAtStart) {
        if (pos.delta < 0) {
            notLive = atStart = 1;
        } else if (coveringIndex == count - 1) {
            atStart = 1;
        } else {
            notLive = 1;
        }
    }
    return finish(0);
}

int32_t ST_SetLiveRangeFlagsOfVar(ST_Var *var, const ST_Proc *proc, const gadr &adr)
{
    if (!var)
        return 0;
    int32_t notLive, atStart, optimizedAway, rangeOptimizedAway;
    int32_t r = ST_LiveRangeStatusFromProcAndAdr(&notLive, &atStart, &optimizedAway, &rangeOptimizedAway, proc, adr,
                                                 var, nullptr, 0);
    // The low bits of flagsA are 1 for not live, 2 for range start, 4 for optimized away and 8 for
    // range optimized away. A pack variable keeps its old 4 and 8, since they stay out of the
    // mask.
    uint8_t mask = 3, bits = static_cast<uint8_t>((notLive ? 1 : 0) | (atStart ? 2 : 0));
    if (!ST_IsPackVar(var, 0)) {
        mask |= 12;
        bits |= static_cast<uint8_t>((optimizedAway ? 4 : 0) | (rangeOptimizedAway ? 8 : 0));
    }
    var->flagsA = static_cast<uint8_t>((var->flagsA & ~mask) | bits);
    return r;
}

int32_t ST_CopyLiveRangeFlags(ST_Var *dst, const ST_Var *src)
{
    if (!dst)
        return 0;
    if (!src)
        return -1;
    // Moves all four live-range bits and keeps the rest: dst 0xA5 with src 0x32 gives 0xA2.
    dst->flagsA = static_cast<uint8_t>((dst->flagsA & ~0x0F) | (src->flagsA & 0x0F));
    return 0;
}

int32_t ST_LiveRangeStatusFromSymAndAdr(int32_t *outNotLive, int32_t *outAtRangeStart, int32_t *outOptimizedAway,
                                        const _ST_Sym *sym, const ST_Proc *proc, const gadr &adr)
{
    return ST_LiveRangeStatusFromProcAndAdr(outNotLive, outAtRangeStart, outOptimizedAway, nullptr, proc, adr, nullptr,
                                            sym, 0);
}

int32_t ST_IsLiveFromSymAndAdr(int32_t *outLive, const _ST_Sym *sym, const ST_Proc *proc, const gadr &adr)
{
    int32_t notLive = 0;
    // Line-end mode makes the last position of a range count as not live. If the query fails, the
    // flag stays clear and *outLive becomes 1, so the result has to be checked first.
    int32_t r = ST_LiveRangeStatusFromProcAndAdr(&notLive, nullptr, nullptr, nullptr, proc, adr, nullptr, sym, 1);
    if (outLive)
        *outLive = notLive ? 0 : 1;
    return r;
}

// Answers 0 when a range covers the address and 1 otherwise. A covering range of class SC_NIL also
// gives 0 but leaves the outputs untouched.
int32_t ST_LocationFromSymAndAdr(const _ST_Sym *sym, const gadr &adr, const ST_Proc *proc, int32_t *outSc,
                                 int32_t *outStm, uint64_t outLocation[2])
{
    if (!sym || !proc || !sym->dbg || sym->lifeTimeIAux == -1)
        return 1;
    STDbg *dbg = sym->dbg;
    const int32_t *lt = STDbg_AuxFromIAux(dbg, sym->lifeTimeIAux, AT_LIFE_TIME);
    if (!lt)
        return 1;
    uint32_t flags = static_cast<uint32_t>(*lt);
    // Without this flag the ranges carry no storage class, and reading one would swallow the
    // bounds of the next range.
    if (!(flags & LT_LOCATED))
        return 1;
    const bool lineMode = !(flags & (LT_ABSOLUTE | LT_RELATIVE));
    Position pos = position_of(proc, adr, flags, false, true);
    if (!pos.ok)
        return 1;
    int64_t count;
    const int32_t *p = read_dn(dbg, index_of(dbg, lt) + 1, false, &count);
    if (!p)
        return 1;
    ++p;
    for (int64_t i = 0; i < count; ++i) {
        int64_t low, high;
        int32_t sc = 0, stm = 0;
        uint64_t loc[2];
        // Reading wide suits line positions too, because line_bound looks at the low 32 bits
        // alone.
        p = ST_ReadLiveRange(dbg, p, 1, 1, &low, &high, &sc, &stm, loc);
        if (!p)
            return 1;
        bool endMark = false;
        if (lineMode) {
            low = line_bound(low, nullptr);
            high = line_bound(high, &endMark);
            // At position 13 with a delta of 4, a range 10 to 14 with the end mark is already
            // over; a later range may hold the location.
            if (endMark && high == pos.value + 1 && pos.delta > 0)
                continue;
        }
        if (low <= pos.value && pos.value < high) {
            if (sc != SC_NIL) {
                if (outSc)
                    *outSc = sc;
                if (outStm)
                    *outStm = stm;
                if (outLocation) {
                    outLocation[0] = loc[0];
                    outLocation[1] = loc[1];
                }
            }
            return 0;
        }
    }
    return 1;
}

_ST_Sym *ST_VisibleSymAtLine(ST_Proc *proc, _ST_Sym *sym, int32_t line)
{
    if (!sym || sym->st != ST_LOCAL || line < 1)
        return sym;
    auto outer = [&]() { return ST_OuterScopeSymByName(proc, sym, ST_UseNameFromSym(sym)); };
    ST_SourceLocation loc;
    memset(&loc, 0, sizeof loc);
    loc.iLine = 0;
    if (ST_DefinitionLocationFromSym(&loc, sym) == 0)
        return loc.iLine <= line ? sym : outer();
    gadr adr;
    if (ST_AdrFromProcAndILine(&adr, nullptr, nullptr, nullptr, proc, line, 0, 0, 0) != 0 || gadr_is_invalid(adr))
        return outer();
    ST_Var v;
    // If liveness cannot be determined, the local itself is kept.
    if (ST_VarFromSym(&v, nullptr, sym, 0, 0) != 0 || ST_SetLiveRangeFlagsOfVar(&v, proc, adr) != 0)
        return sym;
    return (v.flagsA & 1) ? outer() : sym;
}
