// Line stabs, frames, #defines, attributes, calls and references of a
// debug file being built, and the pass that puts each procedure's line
// stabs into line order before the file is written.
#include <cstring>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stlist.h"
#include "symtab/files/stbuild.h"
#include "symtab/files/stbuildint.h"
#include "symtab/files/stdbo.h"
#include "symtab/symbols/stvocab.h"
#include "target/records/gadr.h"

namespace {

// The adders check the dbg and, where it matters, the browse setting, prepare strings and flag
// bits, and hand the result to the raw table appenders. Line stabs collect in record order for the
// current procedure, with addresses relative to its begin. STDbgBuild_LineStabsFinish later takes
// each closed procedure through a ProcLines object, which skips leading stabs, drops redundant
// ones, sorts the rest by line, links them by 16-bit distances and marks those whose addresses
// rise as well. The line table must not grow during that pass, because its base pointer is held.
enum : uint32_t {
    LS_OUT_OF_ORDER_SET = 1u << 2,  // left out of the line order
    LS_CLEAR_2_TO_4 = (1u << 2) | (1u << 3) | (1u << 4),
    LS_MERGED_BITS = ST_LS_PERCENT | ST_LS_HASH,
    PROC_LINES_OUT_OF_ORDER = 1u << 5,
    PROC_DUPLICATES_DROPPED = 1u << 10,
};

const char kAddressTaken[] = "<<address_taken>>";

STDbgBuildInfo *info(const STDbg *dbg)
{
    return dbg ? dbg->buildInfo : nullptr;
}

// Without browse information calls are still recorded unless the option forbids it; with browse
// information the option is not consulted.
bool no_static_calls(const STDbg *dbg)
{
    return !dbg || (!dbg->fBrowseInfo && STConfig_GetOption(ST_OPT_NO_STATIC_CALL_INFO_WITHOUT_SOURCE_INFO));
}

bool no_actual_calls(const STDbg *dbg)
{
    return !dbg || (!dbg->fBrowseInfo && STConfig_GetOption(ST_OPT_NO_ACTUAL_CALL_INFO_WITHOUT_SOURCE_INFO));
}

void set_link(ST_LineStab &s, int32_t next, int32_t prev)
{
    s.nextByILine = static_cast<int16_t>(next);
    s.prevByILine = static_cast<int16_t>(prev);
}

bool merged(const ST_LineStab &s)
{
    return (s.flags & LS_MERGED_BITS) != 0;
}

// Exempts a stab from the tests for duplicates, equal addresses and the end of the procedure.
// choose_kept() asks merged() first, so a stab with both properties is treated as merged.
bool kept_always(const ST_LineStab &s)
{
    return (s.flags & ST_LS_IGNORE) != 0;
}

bool left_out(const ST_LineStab &s)
{
    return (s.flags & LS_OUT_OF_ORDER_SET) != 0;
}

bool marked(const ST_LineStab &s)
{
    return (s.flags & ST_LS_IN_ILINE_AND_ADDRESS_ORDER) != 0;
}

struct ByLine {
    const ST_LineStab *lines;
};

// Sorts indexes, so the records are reached through the context. Stabs on one line come in address
// order, which mark() relies on when it passes over later addresses of the same line.
int32_t compare_by_line(void *context, const void *a, const void *b)
{
    const ST_LineStab *lines = static_cast<ByLine *>(context)->lines;
    const ST_LineStab &x = lines[*static_cast<const int32_t *>(a)];
    const ST_LineStab &y = lines[*static_cast<const int32_t *>(b)];
    if (x.iLine != y.iLine)
        return x.iLine < y.iLine ? -1 : 1;
    if (x.dadr != y.dadr)
        return x.dadr < y.dadr ? -1 : 1;
    return 0;
}

// Five records after `from` (in record order, up to `stop`) that are not
// left out, each beyond the previous one found in both line and address,
// starting from `from`; `accept` filters them further. The fifth, or -1.
template <class Accept>
int32_t five_advancing(const ST_LineStab *lines, int32_t from, int32_t stop, Accept accept)
{
    int32_t found = 0, last = from;
    for (int32_t r = from + 1; r < stop; ++r) {
        const ST_LineStab &s = lines[r];
        if (left_out(s) || !accept(s))
            continue;
        if (s.iLine > lines[last].iLine && s.dadr > lines[last].dadr) {
            last = r;
            if (++found == 5)
                return r;
        }
    }
    return -1;
}

// Handles one procedure's half-open range of stabs. It keeps a raw pointer into dbg->lines, so no
// line stab may be added while it lives, and its order vector belongs to the caller.
class ProcLines {
public:
    ProcLines(STDbg *dbg, ST_Proc &proc, std::vector<int32_t> &order)
        : dbg_(dbg), lines_(dbg->lines), proc_(proc), order_(order), b_(proc.iLineStab), e_(proc.iLineStabMax)
    {
        // A size of 0 means the extent is unknown and switches off the tests for stabs beyond the
        // end. Larger sizes are capped at INT32_MAX because they are compared with 32-bit relative
        // addresses.
        const uint64_t size = gadr_is_valid(proc.begin) && gadr_is_valid(proc.end) &&
                                      gadr_compare(proc.end, proc.begin) > 0
                                  ? gadr_difference_u64(proc.end, proc.begin)
                                  : 0;
        size_ = size > INT32_MAX ? INT32_MAX : static_cast<int64_t>(size);
    }

    void finish()
    {
        int32_t k = skip_leading();
        if (k >= e_)
            return;
        ST_LineStab &first = lines_[k];
        // choose_kept() keeps this stab without testing it and does not clear these bits for it,
        // so they are cleared here.
        first.flags &= ~LS_CLEAR_2_TO_4;
        // A single remaining stab at or past the end describes no code of the procedure: with size
        // 64, an address of 64 already qualifies. The procedure then gives up its line range
        // altogether.
        if (!STConfig_GetOption(ST_OPT_NO_TICKET_74814_FIX) && k == e_ - 1 && !kept_always(first) && size_ >= 1 &&
            first.dadr >= size_) {
            first.flags |= LS_OUT_OF_ORDER_SET;
            drop_stabs();
            return;
        }
        choose_kept(k);
        ByLine context{lines_};
        ST_Sort(&context, order_.data(), static_cast<int32_t>(order_.size()), sizeof(int32_t), compare_by_line,
                nullptr);
        // The vector cannot be empty, as choose_kept() begins by storing k. This field is an
        // absolute index, unlike the links, which are distances.
        proc_.iLineStabFirstByILine = order_[0];
        if (!link()) {
            ST_Warning("displacement between line stabs for \"%s\" overflows signed 16 bit limit",
                       STDbg_StringFromIss(dbg_, proc_.useName));
            drop_stabs();
            return;
        }
        // Merged stabs stay in the links but must not take part in marking. With the option set
        // they were already left out by choose_kept().
        if (!STConfig_GetOption(ST_OPT_SKIP_MERGED_LINESTABS)) {
            std::vector<int32_t> unmerged;
            for (int32_t i : order_)
                if (!merged(lines_[i]))
                    unmerged.push_back(i);
            order_.swap(unmerged);
        }
        mark();
    }

private:
    void leave_out(int32_t i, bool firstSkipped)
    {
        ST_LineStab &s = lines_[i];
        s.flags |= uint32_t(LS_OUT_OF_ORDER_SET) | uint32_t(ST_LS_IN_ILINE_AND_ADDRESS_ORDER);
        set_link(s, 1, firstSkipped ? 0 : -1);
    }

    int32_t skip_leading()
    {
        int32_t k = b_;
        bool first = true;
        auto skip = [&](int32_t i) {
            leave_out(i, first);
            first = false;
        };
        while (k < e_ && ST_LineStabIsNotText(&lines_[k]) == 1 && lines_[k].iLine <= proc_.iLine) {
            if (k + 1 < e_ && lines_[k + 1].iLine == lines_[k].iLine && lines_[k + 1].dadr > lines_[k].dadr) {
                skip(k);
                skip(k + 1);
                k += 2;
            } else {
                skip(k++);
            }
        }
        if (k < e_ && k + 1 < e_ && lines_[k].dadr == lines_[k + 1].dadr) {
            int32_t runEnd = k;
            while (runEnd + 1 < e_ && lines_[runEnd + 1].dadr == lines_[k].dadr)
                ++runEnd;
            // Of several stabs at the first address, the last unmerged one wins and those before
            // it are skipped. If the whole run is merged, its last member is used.
            int32_t stop = runEnd;
            for (int32_t r = runEnd; r >= k; --r)
                if (!merged(lines_[r])) {
                    stop = r;
                    break;
                }
            while (k < stop)
                skip(k++);
        }
        return k;
    }

    void drop_stabs()
    {
        proc_.iLineStab = proc_.iLineStabMax = proc_.iLineStabFirstByILine = -1;
    }

    // Walks in record order and compares each stab with the last one kept, so dropped stabs do not
    // become a reference for later ones.
    void choose_kept(int32_t k)
    {
        const bool skipMerged = STConfig_GetOption(ST_OPT_SKIP_MERGED_LINESTABS) != 0;
        order_.clear();
        order_.push_back(k);
        lines_[k].flags &= ~ST_LS_IN_ILINE_AND_ADDRESS_ORDER;
        int32_t lastKept = k;
        for (int32_t j = k + 1; j < e_; ++j) {
            ST_LineStab &s = lines_[j];
            const ST_LineStab *next = j + 1 < e_ ? &lines_[j + 1] : nullptr;
            bool out = false;
            // Only the option decides about a merged stab. When kept it becomes the last kept one,
            // so an ordinary stab of the same line after it is dropped.
            if (merged(s)) {
                out = skipMerged;
            } else if (!kept_always(s)) {
                if (ST_LineStabOnlyEntryFromPrev(&s) == 1 && ST_LineStabLck(&s) == 5 && next &&
                    next->iLine == s.iLine && ST_LineStabLck(next) == 6) {
                    out = true;
                } else if (s.iLine == lines_[lastKept].iLine) {
                    out = true;
                    proc_.flags |= PROC_DUPLICATES_DROPPED;
                } else if (ST_LineStabIsNotText(&s) == 1) {
                    out = true;
                    proc_.flags |= PROC_DUPLICATES_DROPPED;
                } else if (next && next->dadr == s.dadr) {
                    // Of neighbours sharing an address the later record is preferred; it is then
                    // judged in its own turn and may be dropped for another reason.
                    out = true;
                } else if (size_ >= 1 && s.dadr >= size_) {
                    out = true;
                }
            }
            s.flags &= ~ST_LS_IN_ILINE_AND_ADDRESS_ORDER;
            if (out) {
                s.flags |= LS_OUT_OF_ORDER_SET;
                set_link(s, 0, 0);
            } else {
                s.flags &= ~LS_CLEAR_2_TO_4;
                order_.push_back(j);
                lastKept = j;
            }
        }
    }

    static bool fits(int64_t d)
    {
        return d >= INT16_MIN && d <= INT16_MAX;
    }

    bool link()
    {
        const size_t n = order_.size();
        // All distances are checked before any is written, so a failure leaves links and flags
        // untouched.
        for (size_t q = 1; q < n; ++q)
            if (!fits(int64_t(order_[q]) - order_[q - 1]))
                return false;
        if (!fits(int64_t(e_) - order_[n - 1]))
            return false;
        // Zero ends the backward chain. With order 5, 9, 7 and the range ending at 12, the forward
        // distances become 4, -2 and 5, and the backward ones 0, -4 and 2.
        lines_[order_[0]].prevByILine = 0;
        for (size_t q = 1; q < n; ++q) {
            ST_LineStab &prev = lines_[order_[q - 1]];
            ST_LineStab &cur = lines_[order_[q]];
            const int32_t d = order_[q] - order_[q - 1];
            prev.nextByILine = static_cast<int16_t>(d);
            cur.prevByILine = static_cast<int16_t>(-d);
            if (prev.iLine == cur.iLine) {
                prev.flags |= ST_LS_SAME_ILINE_AS_NEXT;
                cur.flags |= ST_LS_SAME_ILINE_AS_PREV;
            }
        }
        // The last link leads to the end of the range, one record past the procedure's stabs, and
        // so marks the end of the forward chain.
        lines_[order_[n - 1]].nextByILine = static_cast<int16_t>(e_ - order_[n - 1]);
        return true;
    }

    // Walks in line order and accepts a stab when its address rises too. Here p is the last
    // accepted stab, m a same-line address passed over, and w the end of a competing run found by
    // the scan.
    void mark()
    {
        const bool scan = STConfig_GetOption(ST_OPT_OUT_OF_ORDER_LINE_SCAN) != 0;
        int32_t p = b_;
        lines_[p].flags |= ST_LS_IN_ILINE_AND_ADDRESS_ORDER;
        bool haveM = false;
        int32_t m = 0;
        int32_t w = -1;
        bool outOfOrder = false;
        const size_t n = order_.size();
        for (size_t q = 0; q < n; ++q) {
            const int32_t c = order_[q];
            if (c == b_)
                continue;
            ST_LineStab &C = lines_[c];
            ST_LineStab &P = lines_[p];
            if (haveM && C.dadr > m)
                haveM = false;
            if (C.iLine == P.iLine && C.dadr > P.dadr) {
                haveM = true;
                m = C.dadr;
                continue;
            }
            bool ooo = false;
            if (C.iLine <= P.iLine || C.dadr < P.dadr || (haveM && C.dadr == m)) {
                ooo = true;
                if (haveM && C.dadr == m)
                    C.flags |= LS_OUT_OF_ORDER_SET;
            }
            if (C.dadr == P.dadr && p != b_)
                P.flags |= LS_OUT_OF_ORDER_SET;
            const ST_LineStab *N1 = q + 1 < n ? &lines_[order_[q + 1]] : nullptr;
            const ST_LineStab *N2 = q + 2 < n ? &lines_[order_[q + 2]] : nullptr;
            if (N1 && N2 && P.dadr < N1->dadr && N1->dadr < N2->dadr && N2->dadr < C.dadr && P.iLine < C.iLine &&
                C.iLine < N1->iLine && N1->iLine < N2->iLine)
                ooo = true;
            // The same jump can show through the record just before the next line's stab. With
            // (10, 0) accepted, an unmarked (5, 10) in front of (12, 20), and (13, 100) following,
            // (11, 90) is refused.
            if (N1 && order_[q + 1] != b_ && order_[q + 1] - 1 >= b_) {
                const ST_LineStab &R = lines_[order_[q + 1] - 1];
                if (!marked(R) && P.dadr < R.dadr && R.dadr < N1->dadr && N1->dadr < C.dadr &&
                    (!N2 || C.dadr < N2->dadr) && R.iLine < P.iLine && P.iLine < C.iLine && C.iLine < N1->iLine &&
                    (!N2 || N1->iLine < N2->iLine))
                    ooo = true;
            }
            if (ooo) {
                outOfOrder = true;
                continue;
            }
            if (!scan) {
                C.flags |= ST_LS_IN_ILINE_AND_ADDRESS_ORDER;
                p = c;
                continue;
            }
            // Searches the records between p and the first one reaching C's address for five
            // advancing stabs with higher lines. Such a run suggests that C lies out of place.
            if (w < 0 && c > p) {
                int32_t stop = p + 1;
                while (stop < e_ && lines_[stop].dadr < C.dadr)
                    ++stop;
                const int32_t cl = C.iLine;
                w = five_advancing(lines_, p, stop, [cl](const ST_LineStab &s) { return s.iLine > cl; });
            }
            if (w < 0 || c <= w) {
                C.flags |= ST_LS_IN_ILINE_AND_ADDRESS_ORDER;
                w = -1;
                p = c;
                continue;
            }
            const ST_LineStab &W = lines_[w];
            // C is still accepted if a run of five starts from it that lies below W in line and
            // beyond it in address. Otherwise w is kept, so later stabs are measured against the
            // same run.
            if (five_advancing(lines_, c, e_,
                               [&W](const ST_LineStab &s) { return s.iLine < W.iLine && s.dadr > W.dadr; }) >= 0) {
                C.flags |= ST_LS_IN_ILINE_AND_ADDRESS_ORDER;
                w = -1;
                p = c;
            } else {
                outOfOrder = true;
            }
        }
        if (outOfOrder)
            proc_.flags |= PROC_LINES_OUT_OF_ORDER;
    }

    STDbg *dbg_;
    ST_LineStab *lines_;
    ST_Proc &proc_;
    std::vector<int32_t> &order_;
    int32_t b_;
    int32_t e_;
    int64_t size_ = 0;
};

}  // namespace

ST_LineStab *STDbgBuild_LineStabAdd(STDbg *dbg, int32_t iLine, const gadr *address, int32_t link)
{
    STDbgBuildInfo *bi = info(dbg);
    if (!bi || !dbg->fBrowseInfo || bi->iProcCurr < 0 || bi->iProcCurr >= dbg->procsCount)
        return nullptr;
    const int32_t p = bi->iProcCurr;
    if (dbg->procs[p].iLineStab == -1)
        dbg->procs[p].iLineStab = dbg->linesCount;
    if (dbg->procs[p].iLineStabMax != -1)
        ST_Warning("[STDbgBuild_LineStabAdd]: nesting error?");
    ST_LineStab *s = STDbg_LineStabAdd(dbg);
    if (!s)
        return nullptr;
    s->iLine = iLine;
    // Addresses are stored relative to the procedure, so 0x1040 in one beginning at 0x1000 becomes
    // 64. Without an address or a valid begin, the appender's value stays.
    if (address && gadr_is_valid(dbg->procs[p].begin))
        s->dadr = static_cast<int32_t>(static_cast<uint32_t>(gadr_difference_u64(*address, dbg->procs[p].begin)));
    // The packed form holds the next distance in the low half and the previous one in the high
    // half: 0xFFFF0001 gives 1 and -1. All ones is reserved for no link.
    if (link != -1) {
        set_link(*s, static_cast<int16_t>(static_cast<uint32_t>(link) & 0xFFFF),
                 static_cast<int16_t>(static_cast<uint32_t>(link) >> 16));
        dbg->tables[STDBG_LINES].tag_a |= 1;
    }
    return s;
}

int32_t STDbgBuild_LineStabsFinish(STDbg *dbg)
{
    if (!dbg || !dbg->lines)
        return 0;
    if (dbg->version < 17) {
        for (int32_t k = 0; k < dbg->linesCount; ++k) {
            ST_LineStab &s = dbg->lines[k];
            set_link(s, 1, -1);
            s.flags = (s.flags | ST_LS_IN_ILINE_AND_ADDRESS_ORDER) & ~LS_CLEAR_2_TO_4;
        }
        return 0;
    }
    size_t longest = 0;
    for (int32_t k = 0; k < dbg->procsCount; ++k) {
        const ST_Proc &p = dbg->procs[k];
        if (p.iLineStab >= 0 && p.iLineStabMax > p.iLineStab)
            longest = std::max<size_t>(longest, size_t(p.iLineStabMax - p.iLineStab));
    }
    std::vector<int32_t> order;
    order.reserve(longest + 1);
    for (int32_t k = 0; k < dbg->procsCount; ++k) {
        ST_Proc &p = dbg->procs[k];
        if (p.iLineStab < 0 || p.iLineStabMax <= p.iLineStab || p.iLineStabMax > dbg->linesCount)
            continue;
        ProcLines(dbg, p, order).finish();
    }
    return 0;
}

// ---- frames ----

int32_t STDbgBuild_SetFrameInfo(STDbg *dbg, ST_Proc *proc, int64_t a, int64_t b, uint32_t c, uint32_t d)
{
    if (!dbg)
        return 1;
    if (dbg->frameKind != 1 && dbg->frameKind != 2) {
        ST_Error("[STDbgBuild_SetFrameInfo]: frame type not set");
        return 1;
    }
    if (!proc)
        proc = STDbgBuild_CurrProc(dbg);
    if (!proc) {
        ST_Error("[STDbgBuild_SetFrameInfo]: no current proc");
        return 1;
    }
    int32_t f = proc->iFrameInfo;
    if (f != -1 && f >= 0 && f < dbg->framesCount) {
        ST_Warning("[STDbgBuild_SetFrameInfo]: frame info already set for \"%s\"",
                   STDbg_StringFromIss(dbg, proc->useName));
    } else {
        f = STDbg_FrameAdd(dbg);
        if (f < 0)
            return 1;
        proc->iFrameInfo = f;
    }
    ST_Frame &frame = dbg->frames[f];
    frame.a = a;
    frame.b = b;
    frame.value1 = c;
    frame.value2 = dbg->frameKind == 2 ? d : 0;
    return 0;
}

ST_StackFrameByAdr *STDbgBuild_StackFrameAdd(STDbg *dbg, int32_t iSym, const gadr *address, int64_t a, int64_t b,
                                             uint32_t c, uint32_t d, uint32_t reg)
{
    if (!dbg)
        return nullptr;
    const int32_t f = STDbg_FrameAdd(dbg);
    if (f < 0)
        return nullptr;
    dbg->frames[f].a = a;
    dbg->frames[f].b = b;
    dbg->frames[f].value1 = c;
    dbg->frames[f].value2 = dbg->frameKind == 2 ? d : 0;
    ST_StackFrameByAdr *s = STDbg_StackFrameAdd(dbg);
    if (!s)
        return nullptr;
    if (address)
        s->address = *address;
    s->iFrame = f;
    s->iSym = iSym;
    s->reg = reg;
    return s;
}

// ---- #defines and attributes ----

ST_DbgHashDefine *STDbgBuild_HashDefineAdd(STDbg *dbg, const char *name, const char *value, int32_t iFile,
                                           int32_t iLine, int32_t iCol)
{
    if (!dbg)
        return nullptr;
    if (!dbg->fBrowseInfo)
        iFile = iLine = iCol = -1;
    return STDbg_HashDefineAdd(dbg, name, value, iFile, iLine, iCol);
}

ST_DbgHashDefine *STDbgBuild_HashDefineAddNoPos(STDbg *dbg, const char *name, const char *value)
{
    return STDbgBuild_HashDefineAdd(dbg, name, value, -1, -1, -1);
}

ST_DbgHashDefine *STDbgBuild_MacroAdd(STDbg *dbg, const char *name, int32_t numParams, const char *const *params,
                                      const char *body, int32_t iFile, int32_t iLine, int32_t iCol)
{
    // With parameters a and b the list becomes a,b; a null parameter leaves an empty place between
    // the commas, and a null params array gives an empty list whatever numParams says.
    std::string value = "<MACRO>(";
    for (int32_t k = 0; params && k < numParams; ++k) {
        if (k > 0)
            value += ',';
        value += params[k] ? params[k] : "";
    }
    value += ")</MACRO> ";
    value += body ? body : "";
    return STDbgBuild_HashDefineAdd(dbg, name, value.c_str(), iFile, iLine, iCol);
}

ST_DbgHashDefine *STDbgBuild_MacroAddNoPos(STDbg *dbg, const char *name, int32_t numParams,
                                           const char *const *params, const char *body)
{
    return STDbgBuild_MacroAdd(dbg, name, numParams, params, body, -1, -1, -1);
}

ST_Attribute *STDbgBuild_AttributeAdd(STDbg *dbg, const char *name, const char *value)
{
    if (!dbg)
        return nullptr;
    const ST_Iss n = STDbg_StringAdd(dbg, name);
    const ST_Iss v = STDbg_StringAdd(dbg, value);
    return STDbg_AttributeAdd(dbg, n, v);
}

// ---- static calls ----

int32_t STDbgBuild_StaticCallAdd(STDbg *dbg, const char *name, int32_t)
{
    if (!no_static_calls(dbg))
        STDbg_StaticCallAdd(dbg, STDbg_StringAdd(dbg, name), -1, 0, 0, 0, 0, 0);
    return 0;
}

int32_t STDbgBuild_StaticCallAddNoName(STDbg *dbg, int32_t, int32_t)
{
    if (!no_static_calls(dbg))
        STDbg_StaticCallAdd(dbg, 0, -1, 0, 0, 0, 0, 0);
    return 0;
}

int32_t STDbgBuild_StaticCallAddFlagged(STDbg *dbg, const char *name, int32_t, int32_t f2, int32_t f3, int32_t f4)
{
    if (!no_static_calls(dbg))
        STDbg_StaticCallAdd(dbg, STDbg_StringAdd(dbg, name), -1, 1, 0, f2, f3, f4);
    return 0;
}

int32_t STDbgBuild_StaticCallAddressTaken(STDbg *dbg)
{
    return STDbgBuild_StaticCallAdd(dbg, kAddressTaken, 0);
}

int32_t STDbgBuild_StaticCallAddUnknown(STDbg *dbg)
{
    return STDbgBuild_StaticCallAddNoName(dbg, 0, 0);
}

// ---- actual calls ----

namespace {

int32_t actual_call(STDbg *dbg, uint32_t first, uint32_t second, int64_t target, ST_Iss name)
{
    ST_ActualCall *c = STDbg_ActualCallAdd(dbg);
    if (!c)
        return -1;
    c->flags = static_cast<uint16_t>((first & 0xFF) | ((second & 0x1F) << 8));
    c->value = target;
    c->callee = static_cast<int64_t>(name);
    return static_cast<int32_t>(c - dbg->actualCalls);
}

}  // namespace

int32_t STDbgBuild_ActualCallAdd(STDbg *dbg, const char *name, int32_t, int32_t indirect, int32_t f6, int32_t f7,
                                 int32_t f8, int32_t f9, int64_t target, int64_t secondTarget)
{
    if (no_actual_calls(dbg))
        return -1;
    const ST_Iss n = STDbg_StringAdd(dbg, name);
    const uint32_t first = (indirect ? 4u : 0u) | (f6 ? 64u : 0u) | (f7 ? 128u : 0u);
    const uint32_t second = (f8 ? 1u : 0u) | (f9 ? 2u : 0u) | 4u;
    const int32_t k = actual_call(dbg, first, second, target, n);
    // The second target gets a record of its own with no name and flags 0x0800, right behind the
    // first; the index returned is still the first one's.
    if (k >= 0 && secondTarget != -1)
        actual_call(dbg, 0, 8u, secondTarget, 0);
    return k;
}

int32_t STDbgBuild_ActualCallMark(STDbg *dbg)
{
    if (no_actual_calls(dbg))
        return -1;
    return actual_call(dbg, 0, 4u, -1, 0);
}

int32_t STDbgBuild_ActualCallAddNamed(STDbg *dbg, const char *name, int32_t, int32_t indirect, int32_t f3,
                                      int32_t f4, int32_t f5)
{
    if (no_actual_calls(dbg))
        return -1;
    const ST_Iss n = STDbg_StringAdd(dbg, name);
    // Bit 0 is set for every call recorded here, whereas STDbgBuild_ActualCallAdd never sets it.
    const uint32_t first = 1u | (indirect ? 4u : 0u) | (f3 ? 8u : 0u) | (f4 ? 16u : 0u) | (f5 ? 32u : 0u);
    return actual_call(dbg, first, 0, -1, n);
}

int32_t STDbgBuild_ActualCallAddressTaken(STDbg *dbg)
{
    if (no_actual_calls(dbg))
        return -1;
    return actual_call(dbg, 4u, 4u, 0, STDbg_StringAdd(dbg, kAddressTaken));
}

ST_ActualCall *STDbg_ActualCallFromICall(STDbg *dbg, int32_t iCall)
{
    if (iCall == -1 || !dbg)
        return nullptr;
    if (iCall < 0 || iCall >= dbg->actualCallsCount || !dbg->actualCalls) {
        ST_Error("bad iCall (%d)", iCall);
        return nullptr;
    }
    return &dbg->actualCalls[iCall];
}

// ---- references and lifetimes ----

ST_CrossReference *STDbgBuild_CrossReferenceAdd(STDbg *dbg, int32_t iSym, int32_t refType, int32_t iFile,
                                                int32_t iLine, int32_t iCol)
{
    if (!dbg || !dbg->fBrowseInfo)
        return nullptr;
    return STDbg_CrossReferenceAdd(dbg, iSym, refType, iFile, iLine, iCol);
}

int32_t STDbgBuild_IncludeReferenceAdd(STDbg *dbg, int32_t value)
{
    if (dbg && dbg->fBrowseInfo)
        STDbg_IncludeReferenceAdd(dbg, value);
    return 0;
}

int32_t STDbgBuild_IncludeReferenceAddNone(STDbg *dbg)
{
    return STDbgBuild_IncludeReferenceAdd(dbg, -1);
}

int32_t STDbgBuild_LifetimeRangeTableBegin(STDbg *dbg, int32_t iSym, int32_t value, int32_t a, int32_t b,
                                           int32_t c)
{
    if (!dbg || !dbg->fBrowseInfo)
        return 0;
    if (iSym < 0 || iSym >= dbg->symsCount || !dbg->syms) {
        ST_Error("[STDbgBuild_LifetimeRangeTableBegin]: bad iSym");
        return 1;
    }
    // Read before the append, this is the index of the first of the two new slots.
    const int32_t iAux = dbg->auxsCount;
    int32_t *pair = STDbg_AuxAddPair(dbg, ST_AT_LIFE_TIME, ST_AT_DN);
    if (!pair)
        return 1;
    // An a alone gives 4, b adds 8 with c or 16 without it, and neither gives 1. With a, b and c
    // all set the result is 12; c has no effect without b.
    int32_t flags = 0;
    if (a)
        flags |= 4;
    if (b)
        flags |= c ? 8 : 16;
    if (!a && !b)
        flags |= 1;
    pair[0] = flags;
    pair[1] = value;
    // Linked last, so a failed append leaves the symbol unchanged.
    dbg->syms[iSym].lifeTimeIAux = iAux;
    return 0;
}
