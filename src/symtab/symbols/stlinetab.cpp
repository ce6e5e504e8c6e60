// Line tables of the per-object debug files.
#include "symtab/symbols/stlinetab.h"

#include <cstring>

#include "symtab/core/staccess.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stprocsearch.h"
#include "symtab/core/stscope.h"
#include "symtab/core/stsymaccess.h"
#include "symtab/symbols/stscopewalk.h"
#include "symtab/symbols/stsymname.h"
#include "symtab/symbols/stvocab.h"
#include "symtab/symbols/stxref.h"
#include "target/records/gadr.h"

namespace {

// The enum mixes values of unrelated domains: the OPT_ values are passed to STConfig_GetOption,
// while the others are compared with record fields such as version, language, st, stm and sc.
// Equal numbers such as LC_ADA, ST_LOCAL and STM_SCOPE (all 4) have nothing to do with each other.
enum : int32_t {
    OPT_TRZ = 0,
    OPT_IMPROVE_ADR_FROM_PROC_AND_ILINE = 92,
    OPT_MORE_FIX_FOR_LAST_EXEC_LINE = 124,
    OPT_FIX_CPP11 = 102,
    // Debug files below this version are walked record by record; their nextByILine is never read.
    FIRST_CHAINED_VERSION = 17,
    LCK_DATA = 16,
    LC_CPP = 3,
    LC_ADA = 4,
    LC_ASSEMBLY = 7,
    ST_LOCAL = 4,
    STM_SCOPE = 4,
    SC_TEXT = 1,
};

const char kNext[] = "[ST_NextLineStabFromProcAndMaxLineStab]: ";

// Gives the procedure's stabs as the half-open range [first, end) after checking the indexes
// against the table. An empty range still succeeds, so a caller that reads *first must compare it
// with end before.
bool stab_range(const ST_Proc *proc, ST_LineStab **first, ST_LineStab **end)
{
    const STDbg *dbg = proc ? proc->dbg : nullptr;
    if (!dbg || !dbg->lines || proc->iLineStab < 0 || proc->iLineStabMax < proc->iLineStab ||
        proc->iLineStabMax > dbg->linesCount)
        return false;
    *first = dbg->lines + proc->iLineStab;
    *end = dbg->lines + proc->iLineStabMax;
    return true;
}

bool is_special(const ST_LineStab *s)
{
    return (s->flags & (ST_LS_PERCENT | ST_LS_HASH)) != 0;
}

bool is_merged(const ST_LineStab *s)
{
    return (s->flags & ST_LS_MERGED) != 0;
}

bool in_order(const ST_LineStab *s)
{
    return (s->flags & ST_LS_IN_ILINE_AND_ADDRESS_ORDER) != 0;
}

// Either sign is enough: a stab that is not text, or one whose lck is LCK_DATA.
bool is_data(const ST_LineStab *s)
{
    return ST_LineStabIsNotText(s) != 0 || ST_LineStabLck(s) == LCK_DATA;
}

// A stab's dadr is an offset from the procedure's begin, not an address of its own.
gadr at(const ST_Proc *proc, int32_t dadr)
{
    gadr a = proc->begin;
    gadr_add_u32(a, dadr);
    return a;
}

// One walk over a procedure's stabs: every step (a record or a line-order
// displacement) spends one unit of a budget as large as the procedure's
// stab count, so a chain that circles ends like a broken one.
class StabWalk {
public:
    // The budget belongs to the object, not to a call of next(). A full pass over n stabs takes n
    // steps, the last one onto the end, and n + 1 are granted. Code that starts a second pass or
    // looks ahead from a stab makes a new StabWalk, so that it doesn't draw on the budget of the
    // first.
    StabWalk(const ST_Proc *proc, int32_t inILineAndAddressOrder, int32_t byILine)
        : proc_(proc), inOrder_(inILineAndAddressOrder), byLine_(byILine)
    {
        ok_ = stab_range(proc, &first_, &end_);
        budget_ = ok_ ? static_cast<int64_t>(end_ - first_) + 1 : 0;
    }
    bool ok() const { return ok_; }
    ST_LineStab *first() const { return first_; }
    ST_LineStab *end() const { return end_; }

    // Gives the next stab that is not merged, or null at the bound, on a bad displacement or when
    // the budget is spent. curr must lie within the procedure's own stabs; max can only narrow the
    // range, not widen it.
    ST_LineStab *next(const ST_LineStab *curr, const ST_LineStab *max = nullptr)
    {
        if (!ok_ || !curr || curr < first_ || curr >= end_)
            return nullptr;
        // A bound beyond the procedure's stabs would let a walk read past them.
        if (!max || max > end_)
            max = end_;
        const ST_LineStab *pos = curr;
        // Old files have no chains, so both order flags are ignored here and merged stabs are
        // returned like any others. The pointer only moves forward, so no budget is needed.
        if (proc_->dbg->version < FIRST_CHAINED_VERSION) {
            ++pos;
            return pos < max ? const_cast<ST_LineStab *>(pos) : nullptr;
        }
        // The ordered walk can only go on from a stab that is itself in that order; from any other
        // stab it ends at once.
        if (inOrder_ && !in_order(curr)) {
            ST_Warning("%sfInILineAndAddressOrder is not set on curr", kNext);
            return nullptr;
        }
        for (;;) {
            if (--budget_ < 0)
                return nullptr;
            // Line order and line-and-address order share one chain; the latter just passes over
            // stabs without the flag. Displacements count records from the current one and may be
            // negative: from index 4, a value of -3 leads to index 1.
            if (inOrder_ || byLine_) {
                const int32_t d = pos->nextByILine;
                if (d == 0) {
                    ST_Warning("%snextByILine is 0", kNext);
                    return nullptr;
                }
                if (pos + d < first_) {
                    ST_Warning("%snextByILine (%d) leads to a position before the first line stab of function %s",
                               kNext, d, ST_UseNameFromProc(proc_));
                    return nullptr;
                }
                pos += d;
            } else {
                ++pos;
            }
            // Landing exactly on the bound is the normal end and stays silent; only a jump beyond
            // it is reported.
            if (pos == max)
                return nullptr;
            if (pos > max) {
                ST_Warning("%send overrun", kNext);
                return nullptr;
            }
            // A skipped stab still supplies the next displacement, so the chain runs through
            // merged stabs rather than around them. Each one skipped costs a step of the budget.
            if (is_merged(pos) || (inOrder_ && !in_order(pos)))
                continue;
            return const_cast<ST_LineStab *>(pos);
        }
    }

private:
    const ST_Proc *proc_;
    int32_t inOrder_;
    int32_t byLine_;
    bool ok_;
    ST_LineStab *first_ = nullptr;
    ST_LineStab *end_ = nullptr;
    int64_t budget_;
};

// The invalid address in out, when there is an out.
gadr *invalid_unless(gadr *out)
{
    if (out)
        gadr_set_invalid(*out);
    return out;
}

// Stands in for the dadr of a following stab where there is none, so that the last stab's size
// reaches to the procedure's end.
uint32_t proc_span(const ST_Proc *proc)
{
    return static_cast<uint32_t>(gadr_difference_u64(proc->end, proc->begin));
}

// The procedure's file index and the last procedure of that file.
bool is_last_proc_of_file(const ST_Proc *proc)
{
    const ST_File *file = ST_FileFromProc(proc);
    STDbg *dbg = proc->dbg;
    if (!file || !dbg->procs)
        return false;
    int32_t hi = file->iProcMax < dbg->procsCount ? file->iProcMax : dbg->procsCount;
    // The file's procedure range may hold procedures of other files, so the scan goes backwards to
    // the last one with the same iFile. The result compares pointers, so proc must be the record
    // in dbg->procs and not a copy.
    for (int32_t k = hi - 1; k >= file->iProc && k >= 0; --k)
        if (dbg->procs[k].iFile == proc->iFile)
            return &dbg->procs[k] == proc;
    return false;
}

}  // namespace

// The walk lives for one call, so its budget covers a single move. The loops in this file that
// follow a whole chain keep one StabWalk instead.
ST_LineStab *ST_NextLineStabFromProcAndMaxLineStab(const ST_Proc *proc, const ST_LineStab *curr,
                                                   const ST_LineStab *max, int32_t inILineAndAddressOrder,
                                                   int32_t byILine)
{
    StabWalk walk(proc, inILineAndAddressOrder, byILine);
    return walk.next(curr, max);
}

ST_LineStab *ST_NextLineStabFromProc(const ST_Proc *proc, const ST_LineStab *curr, int32_t inILineAndAddressOrder,
                                     int32_t byILine)
{
    return ST_NextLineStabFromProcAndMaxLineStab(proc, curr, nullptr, inILineAndAddressOrder, byILine);
}

ST_LineStab *ST_LineStabFromProcAndAdr(uint32_t *outDelta, uint32_t *outSize, const ST_Proc *proc,
                                       const gadr &address, int32_t inILineAndAddressOrder, int32_t skipSpecial,
                                       int32_t followSameLine)
{
    if (outDelta)
        *outDelta = 0;
    if (outSize)
        *outSize = 0;
    StabWalk walk(proc, inILineAndAddressOrder, 0);
    if (!walk.ok() || walk.first() == walk.end())
        return nullptr;
    // The address must belong to the procedure, as nothing here checks it: one past the end would
    // land on the last stab of the walk.
    const int32_t off = static_cast<int32_t>(address.lo - proc->begin.lo);
    ST_LineStab *start = walk.first();
    // The first stab that is not merged is looked for in address order, whatever order was asked
    // for, because an ordered walk can't start from a stab outside its chain.
    if (is_merged(start)) {
        StabWalk byAddress(proc, 0, 0);
        start = byAddress.next(start);
        if (!start)
            return nullptr;
    }
    ST_LineStab *best = start;
    ST_LineStab *cur = start;
    for (;;) {
        ST_LineStab *next = walk.next(cur);
        // A special stab is passed before the address test, so it can't be the one returned; if no
        // stab follows it, there is no answer.
        if (skipSpecial && is_special(cur)) {
            cur = next;
            if (!cur)
                return nullptr;
            continue;
        }
        if (!next || next->dadr > off)
            break;
        // best moves only when the line changes, which keeps it on the first stab of a run while
        // cur goes on to the last.
        if (next->iLine != best->iLine)
            best = next;
        cur = next;
    }
    // Goes back over earlier stabs of the same line, which changes outDelta only; the returned
    // stab stays cur. prevByILine is checked for range, for standing still and for a change of
    // line, and the step count ends a circle.
    if (followSameLine) {
        int64_t steps = walk.end() - walk.first();
        while ((best->flags & ST_LS_SAME_ILINE_AS_PREV) && steps-- > 0) {
            const ST_LineStab *p = best + best->prevByILine;
            if (p < walk.first() || p >= walk.end() || p == best || p->iLine != best->iLine)
                break;
            best = const_cast<ST_LineStab *>(p);
        }
    }
    if (outDelta)
        *outDelta = static_cast<uint32_t>(off - best->dadr);
    if (outSize) {
        StabWalk after(proc, inILineAndAddressOrder, 0);
        const ST_LineStab *n = after.next(cur);
        const uint32_t stop = n ? static_cast<uint32_t>(n->dadr) : proc_span(proc);
        *outSize = stop - static_cast<uint32_t>(off);
    }
    return cur;
}

int32_t ST_ILineFromProcAndAdr(uint32_t *outDelta, uint32_t *outSize, const ST_Proc *proc, const gadr &address,
                               int32_t inILineAndAddressOrder, int32_t skipSpecial, int32_t followSameLine)
{
    const ST_LineStab *s = ST_LineStabFromProcAndAdr(outDelta, outSize, proc, address, inILineAndAddressOrder,
                                                     skipSpecial, followSameLine);
    return s ? s->iLine : -1;
}

// Looks at the stabs from this one up to the next stab of the walk, thus including those the walk
// skips, such as merged ones. The first that is data or not special decides; special stabs without
// data are passed over. outStab is written only when the answer is 1.
int32_t ST_LineHasDataFromLineStab(const ST_LineStab *stab, const ST_Proc *proc, int32_t skipFirst,
                                   int32_t inILineAndAddressOrder, const ST_LineStab **outStab)
{
    ST_LineStab *first, *end;
    if (!stab || !stab_range(proc, &first, &end) || stab < first || stab >= end)
        return 0;
    StabWalk walk(proc, inILineAndAddressOrder, 0);
    const ST_LineStab *stop = walk.next(stab);
    // The chain may lead to a lower record, or nowhere; the scan then runs to the procedure's last
    // stab.
    if (!stop || stop <= stab)
        stop = end;
    for (const ST_LineStab *s = skipFirst ? stab + 1 : stab; s < stop; ++s) {
        const bool data = is_data(s);
        if (data || !is_special(s)) {
            if (data && outStab)
                *outStab = s;
            return data ? 1 : 0;
        }
    }
    return 0;
}

int32_t ST_LineHasDataFromProcAndAdr(const ST_Proc *proc, const gadr &address, int32_t inILineAndAddressOrder)
{
    const ST_LineStab *s = ST_LineStabFromProcAndAdr(nullptr, nullptr, proc, address, inILineAndAddressOrder, 1, 0);
    return ST_LineHasDataFromLineStab(s, proc, 0, inILineAndAddressOrder, nullptr);
}

// Follows the line chain to the first stab whose line is not below iLine, then corrects that
// choice for ends of scopes and for ordered stabs. A line without code gets the address of a
// neighbouring line, and outSize then stays 0.
int32_t ST_AdrFromProcAndILine(gadr *outAdr, uint32_t *outSize, uint32_t *outLck, uint32_t *outIsData,
                               const ST_Proc *proc, int32_t iLine, int32_t inILineAndAddressOrder,
                               int32_t skipProcLine, int32_t preferOrderedExactLine)
{
    gadr dummy;
    if (!outAdr)
        outAdr = &dummy;
    gadr_set_invalid(*outAdr);
    if (outSize) {
        *outSize = 0;
        if (outLck)
            *outLck = 0;
    }
    if (outIsData)
        *outIsData = 0;
    ST_LineStab *first, *end;
    if (!proc || !stab_range(proc, &first, &end))
        return 1;
    // One of the two flags is thus set in each case, so in files with chains this search never
    // runs in plain address order.
    const int32_t byLine = inILineAndAddressOrder ? 0 : 1;
    StabWalk walk(proc, inILineAndAddressOrder, byLine);

    ST_LineStab *start = first;
    // iLineStabFirstByILine is an index into the debug file's whole line table, not relative to
    // the procedure; -1 leaves the start at the first record. Starting elsewhere in line order
    // would miss the lines chained before that stab.
    if (!inILineAndAddressOrder && proc->iLineStabFirstByILine != -1) {
        if (proc->iLineStabFirstByILine < proc->iLineStab || proc->iLineStabFirstByILine >= proc->iLineStabMax)
            return 1;
        start = proc->dbg->lines + proc->iLineStabFirstByILine;
    }
    while (start < end && is_merged(start))
        ++start;
    if (start >= end)
        return 1;

    const ST_LineStab *found = nullptr;
    gadr a = proc->begin;
    if (iLine < start->iLine) {
        if (iLine < proc->iLine)
            return 1;
        *outAdr = proc->begin;
        if (outSize)
            *outSize = iLine == start->iLine - 1 ? static_cast<uint32_t>(start->dadr) : 0;
        return 0;
    }
    // The procedure's own line answers with its begin, even if the first stab starts later, so the
    // size counts from begin too. With skipProcLine the line is searched for like any other.
    if (iLine == proc->iLine && !skipProcLine) {
        found = start;
        if (outSize) {
            StabWalk after(proc, inILineAndAddressOrder, byLine);
            const ST_LineStab *n = after.next(start);
            *outSize = n ? static_cast<uint32_t>(n->dadr) : proc_span(proc);
        }
    } else {
        gadr cur = proc->begin;
        const ST_LineStab *prev = nullptr;
        for (const ST_LineStab *s = start; s; prev = s, s = walk.next(s)) {
            cur = at(proc, s->dadr);
            if (s->iLine < iLine)
                continue;
            const ST_LineStab *answer = s;
            a = at(proc, s->dadr);
            if (s->iLine != iLine && prev && IsEndScopeAdrFromProcAndILine(proc, a) &&
                (!STConfig_GetOption(OPT_IMPROVE_ADR_FROM_PROC_AND_ILINE) ||
                 IsLocalScopeEndAdrFromProcAndILine(proc, iLine, a))) {
                answer = prev;
                a = at(proc, prev->dadr);
            } else if (preferOrderedExactLine && byLine && !in_order(s)) {
                // A line can have several stabs; the first one of the same line that is also in
                // line-and-address order replaces s. If there is none, s stays the answer.
                StabWalk chain(proc, 0, 1);
                for (const ST_LineStab *t = chain.next(s); t && t->iLine == iLine; t = chain.next(t)) {
                    if (in_order(t)) {
                        answer = t;
                        a = at(proc, t->dadr);
                        break;
                    }
                }
            }
            // Size and lck are given for an exact hit only; for a neighbouring line they would
            // describe other code.
            if (answer->iLine == iLine) {
                if (outSize) {
                    StabWalk after(proc, inILineAndAddressOrder, byLine);
                    const ST_LineStab *n = after.next(answer);
                    *outSize = n ? static_cast<uint32_t>(n->dadr - answer->dadr)
                                 : static_cast<uint32_t>(gadr_difference_u64(proc->end, a));
                }
                if (outLck)
                    *outLck = ST_LineStabIsNotText(answer) ? static_cast<uint32_t>(LCK_DATA) : ST_LineStabLck(answer);
            }
            found = answer;
            break;
        }
        // The chain ended, or broke off, before a stab at or after iLine. Lines up to iLineMax
        // still get an answer.
        if (!found) {
            if (iLine > proc->iLineMax)
                return 1;
            if (is_last_proc_of_file(proc)) {
                bool useLast = STConfig_GetOption(OPT_MORE_FIX_FOR_LAST_EXEC_LINE) != 0;
                if (!useLast) {
                    const ST_Proc *after = ST_ProcFromAdr(static_cast<ST_SymTab *>(proc->dbg->symTab), nullptr,
                                                          proc->end);
                    // The last line of a file falls back to the last stab walked, held in cur, if
                    // the option is set or if the procedure found at this one's end has a line of
                    // at least 1.
                    useLast = after && after->iLine >= 1;
                }
                if (useLast) {
                    *outAdr = cur;
                    return 0;
                }
            }
            // The result is 0 on both paths, so under this option a caller has to test the address
            // as well.
            if (STConfig_GetOption(OPT_TRZ))
                gadr_set_invalid(*outAdr);
            else
                *outAdr = proc->end;
            return 0;
        }
    }
    if (outIsData)
        *outIsData = static_cast<uint32_t>(ST_LineHasDataFromLineStab(found, proc, 0, inILineAndAddressOrder, nullptr));
    *outAdr = a;
    return 0;
}

// The scope only influences which procedure is chosen. When none holds the line, outLck and
// outIsData are left as they were.
int32_t ST_AdrFromFileAndILine(const ST_Scope *scope, gadr *outAdr, uint32_t *outSize, uint32_t *outLck,
                               uint32_t *outIsData, const ST_File *file, int32_t iLine,
                               int32_t inILineAndAddressOrder, int32_t skipProcLine,
                               int32_t preferOrderedExactLine)
{
    const ST_Proc *proc = ST_ProcFromFileAndILine(scope, file, iLine);
    if (!proc) {
        if (outSize)
            *outSize = 0;
        if (outAdr)
            gadr_set_invalid(*outAdr);
        return 1;
    }
    return ST_AdrFromProcAndILine(outAdr, outSize, outLck, outIsData, proc, iLine, inILineAndAddressOrder,
                                  skipProcLine, preferOrderedExactLine);
}

// A relative line past iLineMax becomes line -1, which is then looked up like any other line
// number.
int32_t ST_AdrFromProcAndRelativeLine(gadr *outAdr, uint32_t *outSize, uint32_t *outLck, uint32_t *outIsData,
                                      const ST_Proc *proc, int32_t relativeLine, int32_t inILineAndAddressOrder,
                                      int32_t skipProcLine, int32_t preferOrderedExactLine)
{
    return ST_AdrFromProcAndILine(outAdr, outSize, outLck, outIsData, proc,
                                  ST_ILineFromProcAndRelativeLine(proc, relativeLine), inILineAndAddressOrder,
                                  skipProcLine, preferOrderedExactLine);
}

// Finds the procedure of the file that holds the line. In C++ and Ada, where procedures nest, all
// candidates are compared to find the innermost; in other languages the first holder wins.
ST_Proc *ST_ProcFromFileAndILine(const ST_Scope *scope, const ST_File *file, int32_t iLine)
{
    STDbg *dbg = file ? file->dbg : nullptr;
    // The file's index comes from pointer subtraction, so file must point into dbg->files; a copy
    // of the record is refused.
    if (!dbg || !dbg->files || !dbg->procs || file < dbg->files || file >= dbg->files + dbg->filesCount)
        return nullptr;
    const int32_t iFile = static_cast<int32_t>(file - dbg->files);
    const int32_t lo = file->iProc < 0 ? 0 : file->iProc;
    const int32_t hi = file->iProcMax < dbg->procsCount ? file->iProcMax : dbg->procsCount;
    if (lo >= hi)
        return nullptr;
    // The search starts at the scope's procedure, if it is in this file, and wraps round. With lo
    // 10, hi 14 and startAt 12 it visits 12, 13, 10, 11.
    int32_t startAt = lo;
    if (scope && scope->proc && scope->proc->dbg == dbg && scope->proc->iFile == iFile) {
        const ST_Proc *from = scope->proc;
        // A lambda's lines belong to the procedure around it.
        if (STConfig_GetOption(OPT_FIX_CPP11) && ST_IsLambdaProc(from))
            if (const ST_Proc *outer = ST_EnclosingProcFromSym(ST_SymFromProc(from)))
                from = outer;
        const int32_t k = static_cast<int32_t>(from - dbg->procs);
        if (from->dbg == dbg && k >= lo && k < hi)
            startAt = k;
    }
    // Set by no operation of the library: names decide among nested holders.
    const bool byNames = file->language == LC_CPP && scope && scope->spare[1] != 0;
    auto hasStabOn = [&](const ST_Proc &p) { return ST_LineStabFromProcAndILine(&p, iLine) != nullptr; };
    auto holds = [&](const ST_Proc &p) { return p.iFile == iFile && p.iLine <= iLine && iLine < p.iLineMax; };
    const bool nested = file->language == LC_CPP || file->language == LC_ADA;
    ST_Proc *best = nullptr;
    for (int32_t n = 0; n < hi - lo; ++n) {
        const int32_t k = lo + (startAt - lo + n) % (hi - lo);
        ST_Proc &p = dbg->procs[k];
        const bool firstLeg = k >= startAt;
        if (!nested) {
            if (holds(p))
                return &p;
            // An assembly procedure with iLine equal to iLineMax is empty to holds(), so it is
            // matched on its exact line, but only before the search wraps round.
            if (firstLeg && file->language == LC_ASSEMBLY && iLine != -1 && p.iFile == iFile && p.iLine == iLine &&
                p.iLineMax == iLine)
                return &p;
            continue;
        }
        if (!holds(p))
            continue;
        // A holder without any stabs is only a stopgap, and the next holder replaces it whatever
        // its lines are.
        if (!best || best->iLineStab == best->iLineStabMax) {
            best = &p;
            continue;
        }
        // An empty address range can't displace a holder that has stabs.
        if (gadr_equal(p.begin, p.end))
            continue;
        if (byNames) {
            if (ST_NestedNameRelation(ST_UseNameFromProc(&p), ST_UseNameFromProc(best)) == 0)
                continue;
            // A stab on the line itself counts first; if both or neither have one, the procedure
            // that starts later wins.
            const bool holderOn = hasStabOn(p), bestOn = hasStabOn(*best);
            if ((holderOn && !bestOn) || (p.iLine > best->iLine && (holderOn || !bestOn)))
                best = &p;
            continue;
        }
        if (p.iLine > best->iLine)
            best = &p;
    }
    return best;
}

// Tells whether a text block of the procedure ends exactly at the address. With a block from 0x10
// to 0x40 that contains one from 0x20 to 0x30, address 0x30 goes into the outer block and matches
// the inner end.
int32_t IsEndScopeAdrFromProcAndILine(const ST_Proc *proc, const gadr &address)
{
    _ST_Sym *procSym = ST_SymFromProc(proc);
    if (!procSym)
        return 0;
    STDbg *dbg = proc->dbg;
    _ST_Sym *limit = ST_ScopeEndSymChecked(dbg, procSym);
    if (!limit)
        return 0;
    _ST_Sym *pos = procSym + 1;
    while (pos < limit) {
        // Anything but a text block is skipped together with its nested symbols. An end symbol at
        // this level closes the scope being searched, so no block is left to match.
        if (pos->st != ST_ST_BLOCK || pos->sc != SC_TEXT) {
            if (pos->st == ST_ST_END)
                return 0;
            _ST_Sym *after = ST_SymAfterScopeChecked(dbg, pos);
            if (!after)
                break;
            pos = after;
            continue;
        }
        _ST_Sym *blockEnd = ST_ScopeEndSymChecked(dbg, pos);
        if (!blockEnd) {
            ST_Error("[IsEndScopeAdrFromProcAndILine]: bad sym linkage in \"%s\"", ST_MangledNameFromProc(proc));
            return 0;
        }
        // Stopping here relies on sibling blocks being in ascending address order.
        if (gadr_less(address, pos->value))
            return 0;
        if (gadr_equal(address, blockEnd->value))
            return 1;
        if (gadr_less(blockEnd->value, address)) {
            pos = blockEnd + 1;
        } else {
            // The address is inside this block, so only its own symbols matter from here on; the
            // limit shrinks to the block's end symbol.
            limit = blockEnd + 1;
            pos = pos + 1;
        }
    }
    return 0;
}

// Takes the symbols cross-referenced on iLine and tells whether one of them is a local whose scope
// ends at the address. This ties the end-of-scope guess to the line asked for.
int32_t IsLocalScopeEndAdrFromProcAndILine(const ST_Proc *proc, int32_t iLine, const gadr &address)
{
    STDbg *dbg = proc ? proc->dbg : nullptr;
    if (!dbg || !dbg->syms)
        return 0;
    int32_t count = 0;
    const int32_t *entries = STDbg_CrossReferencesFind(dbg, proc->iFile, iLine, iLine + 1, &count);
    for (int32_t k = 0; entries && k < count; ++k) {
        const ST_CrossReference *ref = STDbg_CrossReferenceFromICrossReference(dbg, entries[k]);
        if (!ref || ref->iSym < 0 || ref->iSym >= dbg->symsCount)
            continue;
        const _ST_Sym *sym = &dbg->syms[ref->iSym];
        if (sym->st != ST_LOCAL)
            continue;
        const _ST_Sym *block = nullptr;
        // The scope is taken to be the nearest scope block or procedure symbol before the local in
        // the symbol table.
        for (const _ST_Sym *s = sym - 1; s >= dbg->syms; --s) {
            if ((s->st == ST_ST_BLOCK && s->stm == STM_SCOPE) || s->st == ST_ST_PROC) {
                block = s;
                break;
            }
        }
        if (!block)
            continue;
        const _ST_Sym *blockEnd = ST_ScopeEndSymChecked(dbg, block);
        if (blockEnd && gadr_equal(blockEnd->value, address))
            return 1;
    }
    return 0;
}

// Classes the line, not the single stab, by looking at the whole run of neighbouring records with
// the same line. A plain ordered text stab anywhere in the run gives 1 at once; otherwise the
// first stab with a class decides, so a "#" stab followed by a plain unordered one gives 4.
int32_t ST_LineClassFromProcAndLineStab(const ST_Proc *proc, const ST_LineStab *stab)
{
    ST_LineStab *first, *end;
    if (!stab || !stab_range(proc, &first, &end) || stab < first || stab >= end)
        return 0;
    const ST_LineStab *lo = stab;
    while (lo > first && (lo - 1)->iLine == stab->iLine)
        --lo;
    int32_t kind = 0;
    for (const ST_LineStab *s = lo; s < end && s->iLine == stab->iLine; ++s) {
        if (ST_LineStabIsNotText(s) == 1)
            continue;
        if (!is_special(s) && !is_merged(s) && in_order(s))
            return 1;
        // A merged stab without a special flag leaves the class open for the next stab of the run.
        if (kind == 0)
            kind = (s->flags & ST_LS_PERCENT) ? 3 : (s->flags & ST_LS_HASH) ? 4 : is_merged(s) ? 0 : 2;
    }
    return kind;
}

int32_t ST_IsHashLineFromProcAndLineStab(const ST_Proc *proc, const ST_LineStab *stab)
{
    return ST_LineClassFromProcAndLineStab(proc, stab) == 4 ? 1 : 0;
}

int32_t ST_IsPercentLineFromProcAndLineStab(const ST_Proc *proc, const ST_LineStab *stab)
{
    return ST_LineClassFromProcAndLineStab(proc, stab) == 3 ? 1 : 0;
}

// Searches in record order and does not skip merged stabs, so the result may be one that a walk
// would pass over.
ST_LineStab *ST_LineStabFromProcAndILine(const ST_Proc *proc, int32_t iLine)
{
    ST_LineStab *first, *end;
    if (iLine == -1 || !stab_range(proc, &first, &end))
        return nullptr;
    for (ST_LineStab *s = first; s < end; ++s)
        if (s->iLine == iLine)
            return s;
    return nullptr;
}

// Without a usable stab, the procedure's begin is the answer.
gadr *ST_FirstLineAdrFromProc(gadr *outAdr, const ST_Proc *proc)
{
    if (!outAdr || !proc)
        return invalid_unless(outAdr);
    *outAdr = proc->begin;
    ST_LineStab *first, *end;
    if (stab_range(proc, &first, &end))
        for (const ST_LineStab *s = first; s < end; ++s)
            if (!is_merged(s)) {
                *outAdr = at(proc, s->dadr);
                break;
            }
    return outAdr;
}

gadr *ST_LastLineAdrFromProc(gadr *outAdr, const ST_Proc *proc)
{
    if (!outAdr || !proc)
        return invalid_unless(outAdr);
    ST_LineStab *first, *end;
    if (!stab_range(proc, &first, &end) || first == end) {
        *outAdr = proc->end;
        return outAdr;
    }
    // If all stabs are merged, the scan stops at the first one and its address is used.
    const ST_LineStab *s = end - 1;
    while (s > first && is_merged(s))
        --s;
    *outAdr = at(proc, s->dadr);
    return outAdr;
}

int32_t ST_RelativeLineFromProcAndILine(const ST_Proc *proc, int32_t iLine)
{
    if (!proc || iLine < proc->iLineFirstLbrac)
        return -1;
    return iLine - proc->iLineFirstLbrac + 1;
}

int32_t ST_ILineFromProcAndRelativeLine(const ST_Proc *proc, int32_t relativeLine)
{
    if (!proc)
        return -1;
    // The inverse, 12 - 1 + 4 = 15, is computed in 64 bits so that a large relative line can't
    // overflow before the comparison with iLineMax.
    const int64_t line = static_cast<int64_t>(proc->iLineFirstLbrac) - 1 + relativeLine;
    return line > proc->iLineMax ? -1 : static_cast<int32_t>(line);
}

int32_t ST_RelativeLineFromFileAndILine(const ST_File *file, int32_t iLine)
{
    return ST_RelativeLineFromProcAndILine(ST_ProcFromFileAndILine(nullptr, file, iLine), iLine);
}

int32_t ST_ProcCountFromFile(const ST_File *file)
{
    STDbg *dbg = file ? file->dbg : nullptr;
    if (!dbg || !dbg->procs || !dbg->files || file < dbg->files || file >= dbg->files + dbg->filesCount)
        return 0;
    const int32_t iFile = static_cast<int32_t>(file - dbg->files);
    const int32_t hi = file->iProcMax < dbg->procsCount ? file->iProcMax : dbg->procsCount;
    int32_t n = 0;
    // The file's range can include procedures of other files, so each one's iFile is compared.
    for (int32_t k = file->iProc < 0 ? 0 : file->iProc; k < hi; ++k)
        n += dbg->procs[k].iFile == iFile;
    return n;
}

int32_t ST_FileContainsAdr(const ST_File *file, const gadr &address)
{
    STDbg *dbg = file ? file->dbg : nullptr;
    if (!dbg || !dbg->procs)
        return 0;
    const int32_t hi = file->iProcMax < dbg->procsCount ? file->iProcMax : dbg->procsCount;
    for (int32_t k = file->iProc < 0 ? 0 : file->iProc; k < hi; ++k) {
        const ST_Proc &p = dbg->procs[k];
        // Ending the scan early relies on the procedures being in ascending order of begin.
        if (gadr_less(address, p.begin))
            break;
        if (gadr_less(address, p.end))
            return 1;
    }
    return 0;
}

int32_t ST_SourceLocationFromProcAndAdr(ST_SourceLocation *outLoc, const ST_Proc *proc, const gadr &address)
{
    if (!outLoc)
        return 1;
    ST_InitSourceLocation(outLoc);
    // Uses the line-and-address order and skips special stabs, so "%" and "#" lines are not
    // reported as the location.
    const int32_t line = proc ? ST_ILineFromProcAndAdr(nullptr, nullptr, proc, address, 1, 1, 0) : -1;
    const ST_File *file = ST_FileFromProc(proc);
    if (line < 0 || !file) {
        outLoc->iSourceFile = outLoc->iLine = outLoc->iCol = -1;
        return 1;
    }
    // A debug file without a .dnm is marked by all bits set in iDnm; the location still counts as
    // found.
    outLoc->iDnm = proc->dbg->dnm ? static_cast<uint32_t>(proc->dbg->dnm->iDnm) : ~0u;
    outLoc->iSourceFile = file->iSourceFile;
    outLoc->iLine = line;
    outLoc->iCol = -1;
    outLoc->refType = 0;
    return 0;
}
