/*
 * Answers queries about the stack frame, file and link label data of a loaded symbol table. Frame
 * getters go through one decoder that turns a frame index into a uniform record; those given an
 * address first pick a row by binary search on the procedure's iSym, then by code offset. File
 * functions walk a file's half-open procedure range and read its source file record. Label and
 * type lookups try name searches first and fall back to a linear scan by (iDlo, iSym). The tables
 * belong to STDbg and STDnm: the pointers returned here point into them, and the row search needs
 * rows sorted by iSym, then address.
 */
#include "symtab/symbols/stframe.h"

#include <cstring>

#include "symtab/core/staccess.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stdnmtypes.h"
#include "symtab/core/stlist.h"
#include "symtab/core/stlookup.h"
#include "symtab/core/stsymaccess.h"
#include "symtab/symbols/stdloload.h"
#include "symtab/symbols/stvocab.h"
#include "target/records/gadr.h"

namespace {

// The ST_ values are compared with a symbol's st, SC_OPTIMIZED_AWAY with its sc, and the LLC_
// values are the label class handed to the name lookups.
enum : int32_t {
    ST_EXTERN = 1,
    ST_STATIC_FIELD = 21,
    ST_PROC_DECL = 35,
    SC_OPTIMIZED_AWAY = 20,
    LLC_DATA = 1,
    LLC_PROCEDURE = 2,
    LLC_UNDEFINED = 11,
};

// The PROC_ bits are tested in the byte from ST_ProcFlagByte1, while DBG_STATIC_LABELS is a bit of
// STDbg's headerFlags, so the two groups must not be mixed.
enum : uint8_t {
    PROC_STATIC = 1,
    PROC_SHARED_INLINE_NAME = 2,
    PROC_UNDEFINED_LABEL = 4,
    PROC_ANY_LABEL = 64,
    DBG_STATIC_LABELS = 1u << 4,
};

// Common form of the frame layouts. The ok flag tells a missing entry from a stored one, since -1
// sizes and zero masks could also come from the table.
struct FrameFields {
    bool ok;
    int64_t size;
    int64_t offset;
    uint32_t mask;
    uint32_t mask2;
};

// A null table, an index outside 0..framesCount-1 or an unlisted frameKind yields the default
// record: ok false, size and offset -1, both masks 0.
FrameFields frame_fields(const STDbg *dbg, int32_t iFrame)
{
    FrameFields f{false, -1, -1, 0, 0};
    if (!dbg || !dbg->frames || iFrame < 0 || iFrame >= dbg->framesCount)
        return f;
    // Kinds 1 and 2 share the ST_Frame layout and kinds 4 and 5 the wide one. Only 2 and 5 have a
    // second mask; for 1 and 4 it reads as 0.
    switch (dbg->frameKind) {
    case 1:
    case 2: {
        const ST_Frame &e = dbg->frames[iFrame];
        f = {true, e.a, e.b, e.value1, dbg->frameKind == 2 ? e.value2 : 0u};
        break;
    }
    case 4:
    case 5: {
        // The table pointer is typed for the narrow entry, so it has to be cast before indexing;
        // otherwise the index would step by the wrong entry size.
        const ST_FrameWide &e = reinterpret_cast<const ST_FrameWide *>(dbg->frames)[iFrame];
        f = {true, e.size, e.offset, e.mask, dbg->frameKind == 5 ? e.mask2 : 0u};
        break;
    }
    default:
        break;
    }
    return f;
}

FrameFields proc_frame(const ST_Proc *proc)
{
    return proc ? frame_fields(proc->dbg, proc->iFrameInfo) : FrameFields{false, -1, -1, 0, 0};
}

// The entry of the row in force at the address, else the procedure's own.
FrameFields frame_at(const ST_Proc *proc, const gadr &adr)
{
    if (!proc)
        return FrameFields{false, -1, -1, 0, 0};
    // A row whose iFrame doesn't resolve is ignored, so the caller still gets the procedure's own
    // entry rather than the defaults.
    if (const ST_StackFrameByAdr *row = ST_StackFrameFromProcAndAdr(proc, adr)) {
        FrameFields f = frame_fields(proc->dbg, row->iFrame);
        if (f.ok)
            return f;
    }
    return proc_frame(proc);
}

// Gives 0 for a null dbg, a missing table or a negative count, so callers can use the result
// directly as a loop or search bound.
int32_t frame_row_count(const STDbg *dbg)
{
    return dbg && dbg->stackFramesByAdr && dbg->stackFramesByAdrCount > 0 ? dbg->stackFramesByAdrCount : 0;
}

// The label's iDbg field is matched against the iDlo number of an STDbg; callers in both label
// lookups pass dbg->iDlo here.
bool label_is_of(const ST_LinkLabel *label, int32_t iDbg, int32_t iSym)
{
    return label && label->iDbg == iDbg && label->iSym == iSym;
}

// Every label of the .dnm in order, for the first of (iDbg, iSym); only
// while the sequential scan is allowed.
ST_LinkLabel *scan_labels(STDnm *dnm, int32_t iDbg, int32_t iSym)
{
    if (!dnm || !dnm->linkLabels || STConfig_GetOption(ST_OPT_NO_LINK_LABEL_SEQUENTIAL_SCAN))
        return nullptr;
    for (int32_t i = 0; i < dnm->linkLabelsCount; ++i)
        if (label_is_of(&dnm->linkLabels[i], iDbg, iSym))
            return &dnm->linkLabels[i];
    return nullptr;
}

// A symbol inside the dbg's array gets its index from its position. A copy held elsewhere has no
// position there, so its stored iSym is used.
int32_t sym_index(const _ST_Sym *sym)
{
    const STDbg *dbg = sym->dbg;
    if (dbg && dbg->syms && sym >= dbg->syms && sym < dbg->syms + dbg->symsCount)
        return static_cast<int32_t>(sym - dbg->syms);
    return sym->iSym;
}

// Expects a non-null file; the callers check that first.
bool proc_in_range(const ST_File *file, int32_t i)
{
    const STDbg *dbg = file->dbg;
    return dbg && dbg->procs && i >= 0 && i < dbg->procsCount;
}

// The procedure at i when it belongs to the file (the iFile of the file's
// own record) and passes the trz3 rule.
ST_Proc *file_proc(const ST_File *file, int32_t i, int32_t iFile)
{
    if (!proc_in_range(file, i))
        return nullptr;
    ST_Proc *p = &file->dbg->procs[i];
    if (p->iFile != iFile)
        return nullptr;
    // With the trz3 option on, a procedure with an empty line range (iLineStab equal to
    // iLineStabMax) is skipped as if it weren't in the file.
    if (STConfig_GetOption(ST_OPT_TRZ3) && p->iLineStab == p->iLineStabMax)
        return nullptr;
    return p;
}

// The index comes from the record's address, so a copy of an ST_File outside dbg->files gives -1,
// and the first and last procedure searches then find nothing.
int32_t file_index(const ST_File *file)
{
    const STDbg *dbg = file ? file->dbg : nullptr;
    if (!dbg || !dbg->files || file < dbg->files || file >= dbg->files + dbg->filesCount)
        return -1;
    return static_cast<int32_t>(file - dbg->files);
}

}  // namespace

int64_t ST_FrameSizeFromDbgFrame(const STDbg *dbg, int32_t iFrame)
{
    return frame_fields(dbg, iFrame).size;
}

int64_t ST_FrameOffsetFromDbgFrame(const STDbg *dbg, int32_t iFrame)
{
    return frame_fields(dbg, iFrame).offset;
}

uint32_t ST_FrameMaskFromDbgFrame(const STDbg *dbg, int32_t iFrame)
{
    return frame_fields(dbg, iFrame).mask;
}

uint32_t ST_FrameMask2FromDbgFrame(const STDbg *dbg, int32_t iFrame)
{
    return frame_fields(dbg, iFrame).mask2;
}

int64_t ST_FrameSizeFromProc(const ST_Proc *proc)
{
    return proc_frame(proc).size;
}

// Gives -1 whenever the dbg's frameFlag is set, even if a frame entry exists; ST_FrameSizeFromProc
// doesn't look at that flag. The two mask getters below follow the same rule with 0.
int64_t ST_FrameOffsetFromProc(const ST_Proc *proc)
{
    if (!proc || !proc->dbg || proc->dbg->frameFlag)
        return -1;
    return proc_frame(proc).offset;
}

uint32_t ST_FrameMaskFromProc(const ST_Proc *proc)
{
    if (!proc || !proc->dbg || proc->dbg->frameFlag)
        return 0;
    return proc_frame(proc).mask;
}

uint32_t ST_FrameMask2FromProc(const ST_Proc *proc)
{
    if (!proc || !proc->dbg || proc->dbg->frameFlag)
        return 0;
    return proc_frame(proc).mask2;
}

int64_t ST_FrameSizeFromStackFrame(const ST_Proc *proc, const ST_StackFrameByAdr *row)
{
    if (!proc || !row)
        return -1;
    return frame_fields(proc->dbg, row->iFrame).size;
}

int64_t ST_FrameSizeFromProcAndAdr(const ST_Proc *proc, const gadr &adr)
{
    return frame_at(proc, adr).size;
}

int64_t ST_FrameOffsetFromProcAndAdr(const ST_Proc *proc, const gadr &adr)
{
    return frame_at(proc, adr).offset;
}

uint32_t ST_FrameMaskFromProcAndAdr(const ST_Proc *proc, const gadr &adr)
{
    return frame_at(proc, adr).mask;
}

uint32_t ST_FrameMask2FromProcAndAdr(const ST_Proc *proc, const gadr &adr)
{
    return frame_at(proc, adr).mask2;
}

// Orders by iSym alone, so all rows of one procedure compare equal and a binary search may land on
// any of them. The first parameter is unused.
int32_t ST_CompareStackFramesByISym(void *, const void *a, const void *b)
{
    return static_cast<const ST_StackFrameByAdr *>(a)->iSym - static_cast<const ST_StackFrameByAdr *>(b)->iSym;
}

// Returns some row of the procedure, not necessarily its first; the functions below move from that
// hit to the row they need. The key carries only iSym because the comparison reads nothing else.
ST_StackFrameByAdr *ST_StackFrameFromProc(const ST_Proc *proc)
{
    if (!proc)
        return nullptr;
    if (!proc->dbg) {
        ST_Error("[ST_StackFrameFromProc]: null dbg!");
        return nullptr;
    }
    int32_t n = frame_row_count(proc->dbg);
    if (n == 0)
        return nullptr;
    ST_StackFrameByAdr key{};
    key.iSym = proc->iSym;
    return static_cast<ST_StackFrameByAdr *>(ST_BSearch(nullptr, nullptr, &key, proc->dbg->stackFramesByAdr, n,
                                                        sizeof(ST_StackFrameByAdr), ST_CompareStackFramesByISym));
}

ST_StackFrameByAdr *ST_FirstStackFrameFromProc(const ST_Proc *proc)
{
    ST_StackFrameByAdr *hit = ST_StackFrameFromProc(proc);
    if (!hit)
        return nullptr;
    const ST_StackFrameByAdr *base = proc->dbg->stackFramesByAdr;
    // Equal iSym rows are adjacent, so stepping back to the first neighbour that differs, or to
    // the table start, finds the first row.
    while (hit > base && hit[-1].iSym == proc->iSym)
        --hit;
    return hit;
}

int32_t ST_StackFrameCountFromProc(const ST_Proc *proc)
{
    ST_StackFrameByAdr *first = ST_FirstStackFrameFromProc(proc);
    if (!first)
        return 0;
    const ST_StackFrameByAdr *end = proc->dbg->stackFramesByAdr + frame_row_count(proc->dbg);
    int32_t n = 0;
    for (const ST_StackFrameByAdr *r = first; r < end && r->iSym == proc->iSym; ++r)
        ++n;
    return n;
}

// Finds the last row of the procedure that starts at or before the address. Rows hold offsets from
// proc->begin, so the address is made relative first. With rows at 0, 16 and 40 and an offset of
// 20, a hit on 40 steps back to 16, and a hit on 0 steps forward to 16. An offset below the first
// row still returns that first row.
ST_StackFrameByAdr *ST_StackFrameFromProcAndAdr(const ST_Proc *proc, const gadr &adr)
{
    ST_StackFrameByAdr *r = ST_StackFrameFromProc(proc);
    if (!r)
        return nullptr;
    const ST_StackFrameByAdr *base = proc->dbg->stackFramesByAdr;
    const ST_StackFrameByAdr *end = base + frame_row_count(proc->dbg);
    uint64_t off = gadr_difference_u64(adr, proc->begin);
    // Going back first and forward second makes the result independent of where the search landed;
    // the iSym tests keep both walks within this procedure's rows.
    while (r > base && r[-1].iSym == proc->iSym && gadr_to_u64(r->address) > off)
        --r;
    while (r + 1 < end && r[1].iSym == proc->iSym && gadr_to_u64(r[1].address) <= off)
        ++r;
    return r;
}

ST_SourceFile *ST_SourceFileFromFile(const ST_File *file)
{
    if (!file || !file->dbg || !file->dbg->dnm)
        return nullptr;
    return ST_SourceFileFromISourceFile(file->dbg->dnm, file->iSourceFile);
}

STDbg *ST_DbgFromFile(const ST_File *file)
{
    return file ? file->dbg : nullptr;
}

int32_t ST_IDloFileFromFile(const ST_File *file)
{
    return file && file->dbg ? file->dbg->iDlo : -1;
}

const char *ST_BaseNameFromFile(const ST_File *file)
{
    return file ? STDbg_StringFromIss(file->dbg, file->baseName) : "";
}

const char *ST_RelNameFromFile(const ST_File *file)
{
    return file ? STDbg_StringFromIss(file->dbg, file->relName) : "";
}

const char *ST_FullNameFromFile(const ST_File *file)
{
    return file ? STDbg_StringFromIss(file->dbg, file->fullName) : "";
}

// The full name wins unless it is empty. A null file gives an empty string from both getters, so
// the result is empty too.
const char *ST_PreferredNameFromFile(const ST_File *file)
{
    const char *full = ST_FullNameFromFile(file);
    return *full ? full : ST_RelNameFromFile(file);
}

ST_Proc *ST_FirstProcFromFile(const ST_File *file)
{
    int32_t self = file_index(file);
    if (self < 0)
        return nullptr;
    // The iFile test in file_proc is needed as well as the range, because an index between iProc
    // and iProcMax may hold a procedure of another file.
    for (int32_t i = file->iProc; i < file->iProcMax && proc_in_range(file, i); ++i)
        if (ST_Proc *p = file_proc(file, i, self))
            return p;
    return nullptr;
}

ST_Proc *ST_LastProcFromFile(const ST_File *file)
{
    int32_t self = file_index(file);
    if (self < 0)
        return nullptr;
    // An index beyond the procedure table is passed over here rather than ending the loop, as
    // file_proc rejects it and the walk goes on downwards.
    for (int32_t i = file->iProcMax - 1; i >= file->iProc && i >= 0; --i)
        if (ST_Proc *p = file_proc(file, i, self))
            return p;
    return nullptr;
}

// Takes the owning file number from proc itself, so it works even when file is a copy outside
// dbg->files. The proc must be an element of dbg->procs, as its index comes from pointer
// subtraction.
ST_Proc *ST_NextProcFromFile(const ST_File *file, const ST_Proc *proc)
{
    if (!file || !proc || !file->dbg || !file->dbg->procs || proc < file->dbg->procs)
        return nullptr;
    for (int32_t i = static_cast<int32_t>(proc - file->dbg->procs) + 1; i < file->iProcMax && proc_in_range(file, i);
         ++i)
        if (ST_Proc *p = file_proc(file, i, proc->iFile))
            return p;
    return nullptr;
}

ST_Proc *ST_PrevProcFromFile(const ST_File *file, const ST_Proc *proc)
{
    if (!file || !proc || !file->dbg || !file->dbg->procs || proc < file->dbg->procs)
        return nullptr;
    for (int32_t i = static_cast<int32_t>(proc - file->dbg->procs) - 1; i >= file->iProc && i >= 0; --i)
        if (ST_Proc *p = file_proc(file, i, proc->iFile))
            return p;
    return nullptr;
}

int32_t ST_FirstLineFromFile(const ST_File *file)
{
    return file ? ST_ILineFromProc(ST_FirstProcFromFile(file)) : -1;
}

int32_t ST_LastLineFromFile(const ST_File *file)
{
    return file ? ST_ILineMaxFromProc(ST_LastProcFromFile(file)) : -1;
}

int32_t ST_FileHasLineInfo(const ST_File *file)
{
    return file && file->dbg && file->dbg->fBrowseInfo != 0;
}

// The range iProc..iProcMax is half-open, so equal bounds mean no procedures and the answer is 0.
int32_t ST_FileHasProcLineInfo(const ST_File *file)
{
    return ST_FileHasLineInfo(file) && file->iProc < file->iProcMax;
}

int32_t ST_FileLacksLineInfo(const ST_File *file)
{
    return !ST_FileHasLineInfo(file);
}

// The field is bits 2 to 4 of byte2: 0x14 gives 5. Without a source file record the answer is 2,
// which is also a value the field can hold.
int32_t ST_SourceFileFieldFromFile(const ST_File *file)
{
    const ST_SourceFile *s = ST_SourceFileFromFile(file);
    return s ? (s->byte2 >> 2) & 7 : 2;
}

// Returns 1 when there is no source file record and 0 on success. The change lands in the shared
// record, so each file with the same iSourceFile sees it.
int32_t ST_SetSourceFileFieldOfFile(const ST_File *file, int32_t value)
{
    ST_SourceFile *s = ST_SourceFileFromFile(file);
    if (!s)
        return 1;
    // Clears bits 2 to 4 and keeps the other bits. Only the low three bits of value survive: 9 is
    // stored as 1, turning 0xFF into 0xE7.
    s->byte2 = static_cast<uint8_t>((s->byte2 & ~0x1Cu) | ((static_cast<uint32_t>(value) & 7u) << 2));
    return 0;
}

// Reads a pointer slot as a plain integer, so 0 means either no source file record or an empty
// slot.
uint64_t ST_SourceFileWordFromFile(const ST_File *file)
{
    const ST_SourceFile *s = ST_SourceFileFromFile(file);
    return s ? reinterpret_cast<uintptr_t>(s->owned[ST_SOURCE_FILE_HOST_WORD]) : 0;
}

const char *ST_ReplaceableTextFromFile(const ST_File *file)
{
    return ST_ReplaceableTextFromSourceFile(ST_SourceFileFromFile(file));
}

int32_t ST_DloFileFlagFromFile(const ST_File *file)
{
    const ST_DloFile *dlo = file ? ST_DloFileFromDbg(file->dbg) : nullptr;
    return dlo ? (dlo->flags0 >> 4) & 1 : 0;
}

// Picks the lookup by the procedure's flags, then checks that the label found really is the one
// for (iDlo, iSym). When no label survives, the sequential scan has the last word.
ST_LinkLabel *ST_LinkLabelFromProc(const ST_Proc *proc)
{
    if (!proc || !proc->dbg)
        return nullptr;
    const STDbg *dbg = proc->dbg;
    STDnm *dnm = dbg->dnm;
    int32_t iSym = proc->iSym, iDlo = dbg->iDlo;
    uint8_t flags = ST_ProcFlagByte1(proc);
    bool fStatic = flags & PROC_STATIC;
    ST_LinkLabel *label = nullptr;
    // Older tables skip the name lookups and rely on the scan alone.
    if (dnm && dbg->version >= 7) {
        const char *mangled = ST_MangledNameFromProc(proc);
        int32_t position = -1;
        // The undefined-label flag is tested before the static one, so a static procedure carrying
        // it is still looked up by name under LLC_UNDEFINED.
        if ((flags & PROC_UNDEFINED_LABEL) || ((flags & PROC_SHARED_INLINE_NAME) && !fStatic)) {
            label = STDnm_LinkLabelFromMangledNameWithIndex(dnm, mangled, 0, LLC_UNDEFINED, &position, 0);
        } else if (!fStatic) {
            label = STDnm_LinkLabelFromMangledNameWithIndex(dnm, mangled, 0, LLC_PROCEDURE, &position, 0);
            if (!label && dnm->version >= 17 && (dbg->headerFlags & DBG_STATIC_LABELS)) {
                label = STDnm_StaticLinkLabelFromDbgSym(dnm, iDlo, iSym);
                // The position belongs to the name lookup, so it is reset for a label from the
                // static lookup; that keeps the same-name step below from replacing it.
                position = -1;
                if (label)
                    ST_Warning("[ST_LinkLabelFromProc]: fStatic linkLabel/proc mismatch for \"%s\" in \"%s\"",
                               ST_UseNameFromProc(proc), ST_NameFromDloFile(ST_DloFileFromLinkLabel(label)));
            }
        } else if (dnm->version >= 17) {
            label = STDnm_StaticLinkLabelFromDbgSym(dnm, iDlo, iSym);
        }
        // Several labels can share a mangled name. Starting from the position found, this asks for
        // the one recorded for this very symbol.
        if (label && position >= 0)
            label = STDnm_SameNameLinkLabelFromDbgSym(dnm, position, iDlo, iSym);
        if (label && !label_is_of(label, iDlo, iSym)) {
            // A label of another symbol is kept only for a non-static procedure, and then only if
            // it has PROC_ANY_LABEL, or has a shared inline name while the one-label option is on.
            // Otherwise it is dropped with a warning and the scan runs.
            bool accepted = !fStatic && (((flags & PROC_SHARED_INLINE_NAME) &&
                                          STConfig_GetOption(ST_OPT_USE_ONE_LINK_LABEL_FOR_INLINE_PROCS)) ||
                                         (flags & PROC_ANY_LABEL));
            if (!accepted) {
                ST_Warning("[ST_LinkLabelFromProc]: misguess for \"%s\"", mangled);
                label = nullptr;
            }
        }
    }
    return label ? label : scan_labels(dnm, iDlo, iSym);
}

// Tries the link name, the mangled name, the static labels and the scan, in that order, and
// returns the first acceptable label.
ST_LinkLabel *ST_LinkLabelFromDbgSym(const _ST_Sym *sym)
{
    if (!sym || !sym->dbg || !sym->dbg->dnm)
        return nullptr;
    STDnm *dnm = sym->dbg->dnm;
    int32_t iDbg = sym->dbg->iDlo, iSym = sym_index(sym);
    // For these two symbol kinds an equal address is accepted too, so a label recorded under
    // another symbol index can still match.
    bool byAddress = sym->st == ST_EXTERN || sym->st == ST_STATIC_FIELD;
    auto matches = [&](const ST_LinkLabel *l) {
        return l && (label_is_of(l, iDbg, iSym) || (byAddress && gadr_equal(l->address, sym->value)));
    };
    const char *link = ST_LinkNameFromSym(sym);
    if (*link) {
        ST_LinkLabel *l = STDnm_LinkLabelFromLinkName(dnm, link);
        if (matches(l))
            return l;
    }
    const char *mangled = ST_MangledNameFromSym(sym);
    bool proc = sym->st == ST_ST_PROC || sym->st == ST_PROC_DECL;
    int32_t position = -1;
    ST_LinkLabel *l;
    if (proc) {
        int32_t llc = sym->sc == SC_OPTIMIZED_AWAY ? LLC_UNDEFINED : LLC_PROCEDURE;
        l = STDnm_LinkLabelFromMangledNameWithIndex(dnm, mangled, 0, llc, &position, 0);
        // A declaration not found as a procedure gets a second try by its use name among the
        // undefined labels. The position is reset because it doesn't describe this result.
        if (!l && sym->st == ST_PROC_DECL) {
            l = STDnm_LinkLabelFromUseName(dnm, ST_UseNameFromSym(sym), 0, LLC_UNDEFINED);
            position = -1;
        }
    } else {
        l = STDnm_LinkLabelFromMangledNameWithIndex(dnm, mangled, 0, LLC_DATA, &position, 0);
    }
    if (l && position >= 0)
        l = STDnm_SameNameLinkLabelFromDbgSym(dnm, position, iDbg, iSym);
    // Declarations and optimized-away procedures accept the name hit without the identity test;
    // other symbols must pass it or go on to the static lookup.
    if (l && (matches(l) || sym->st == ST_PROC_DECL || (sym->st == ST_ST_PROC && sym->sc == SC_OPTIMIZED_AWAY)))
        return l;
    l = STDnm_StaticLinkLabelFromDbgSym(dnm, iDbg, iSym);
    if (matches(l))
        return l;
    return scan_labels(dnm, iDbg, iSym);
}

// Searches by mangled name and kind first, then walks the type table for the same (iDlo, iSym).
// Unlike the label scan, this walk isn't governed by an option.
ST_Type *ST_DnmTypeFromSym(const _ST_Sym *sym)
{
    if (!sym || !sym->dbg || !sym->dbg->dnm)
        return nullptr;
    STDnm *dnm = sym->dbg->dnm;
    if (ST_Type *t = STDnm_TypeFromMangledNameAndKind(dnm, ST_MangledNameFromSym(sym), 0, sym->stm))
        return t;
    int32_t iDbg = sym->dbg->iDlo, iSym = sym_index(sym);
    for (int32_t i = 0; dnm->types && i < dnm->typesCount; ++i)
        if (dnm->types[i].iDbg == iDbg && dnm->types[i].iSym == iSym)
            return &dnm->types[i];
    return nullptr;
}

void ST_CopySymRef(ST_SymRef *dst, const ST_SymRef *src)
{
    if (dst && src)
        *dst = *src;
}

// A null on either side compares unequal, even null with null, while two freshly initialised
// references compare equal.
int32_t ST_EqualSymRefs(const ST_SymRef *a, const ST_SymRef *b)
{
    return a && b && a->iDnm == b->iDnm && a->iDloFile == b->iDloFile && a->iSym == b->iSym;
}

// Parts that can't be derived become -1, but iSym is stored unchecked, so a reference made from a
// null dbg still counts as set if iSym isn't -1.
void ST_SymRefFromDbgAndISym(ST_SymRef *ref, const STDbg *dbg, int32_t iSym)
{
    if (!ref)
        return;
    ref->iDnm = dbg && dbg->dnm ? dbg->dnm->iDnm : -1;
    ref->iDloFile = dbg ? dbg->iDlo : -1;
    ref->iSym = iSym;
}

void ST_InitSymRef(ST_SymRef *ref)
{
    if (ref)
        ref->iDnm = ref->iDloFile = ref->iSym = -1;
}

// Only iSym decides; the other two fields may be -1 in a reference that counts as set.
int32_t ST_IsUnsetSymRef(const ST_SymRef *ref)
{
    return !ref || ref->iSym == -1;
}

void ST_CopyDbgRef(ST_DbgRef *dst, const ST_DbgRef *src)
{
    if (dst && src)
        *dst = *src;
}

int32_t ST_EqualDbgRefs(const ST_DbgRef *a, const ST_DbgRef *b)
{
    return a && b && a->iDnm == b->iDnm && a->iDloFile == b->iDloFile;
}

void ST_InitDbgRef(ST_DbgRef *ref)
{
    if (ref)
        ref->iDnm = ref->iDloFile = -1;
}

// Here iDloFile decides, as this reference has no iSym; the value of iDnm is ignored.
int32_t ST_IsUnsetDbgRef(const ST_DbgRef *ref)
{
    return !ref || ref->iDloFile == -1;
}
