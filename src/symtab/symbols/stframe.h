// Stack frames and link labels of debug records: the frame-table entries of
// procedures (four layouts), the stack-frame-by-address rows in force at an
// address, the procedures, names and lines of a debug file's source-file
// record, the link label of a procedure or debug symbol with the library's
// fall-back searches, the .dnm type record of a type symbol, and the compact
// references to symbols and debug files.
#ifndef OSTRIX_SYMTAB_STFRAME_H
#define OSTRIX_SYMTAB_STFRAME_H

#include <cstdint>

#include "symtab/core/stdnmrefs.h"
#include "symtab/files/strecords.h"
#include "target/records/gadr_record.h"

// Frame-table entry of layouts 4 and 5 (layouts 1 and 2 are ST_Frame).
struct ST_FrameWide {
    int64_t lead;
    int64_t size;
    int64_t offset;
    uint32_t mask;
    uint32_t mask2;  // layout 5 only
    int64_t trailing;
};
static_assert(sizeof(ST_FrameWide) == 40);

// Fields of entry iFrame; an unknown layout or entry gives -1 (0 for masks).
int64_t ST_FrameSizeFromDbgFrame(const STDbg *dbg, int32_t iFrame);
int64_t ST_FrameOffsetFromDbgFrame(const STDbg *dbg, int32_t iFrame);
uint32_t ST_FrameMaskFromDbgFrame(const STDbg *dbg, int32_t iFrame);
uint32_t ST_FrameMask2FromDbgFrame(const STDbg *dbg, int32_t iFrame);
int64_t ST_FrameSizeFromProc(const ST_Proc *proc);
int64_t ST_FrameOffsetFromProc(const ST_Proc *proc);
uint32_t ST_FrameMaskFromProc(const ST_Proc *proc);
uint32_t ST_FrameMask2FromProc(const ST_Proc *proc);
int64_t ST_FrameSizeFromStackFrame(const ST_Proc *proc, const ST_StackFrameByAdr *row);
int64_t ST_FrameSizeFromProcAndAdr(const ST_Proc *proc, const gadr &adr);
int64_t ST_FrameOffsetFromProcAndAdr(const ST_Proc *proc, const gadr &adr);
uint32_t ST_FrameMaskFromProcAndAdr(const ST_Proc *proc, const gadr &adr);
uint32_t ST_FrameMask2FromProcAndAdr(const ST_Proc *proc, const gadr &adr);

// Stack-frame-by-address rows (ordered by iSym).
ST_StackFrameByAdr *ST_StackFrameFromProc(const ST_Proc *proc);
ST_StackFrameByAdr *ST_FirstStackFrameFromProc(const ST_Proc *proc);
int32_t ST_StackFrameCountFromProc(const ST_Proc *proc);
ST_StackFrameByAdr *ST_StackFrameFromProcAndAdr(const ST_Proc *proc, const gadr &adr);
int32_t ST_CompareStackFramesByISym(void *context, const void *a, const void *b);

// Source-file records of a debug file.
ST_SourceFile *ST_SourceFileFromFile(const ST_File *file);
STDbg *ST_DbgFromFile(const ST_File *file);
int32_t ST_IDloFileFromFile(const ST_File *file);
const char *ST_BaseNameFromFile(const ST_File *file);
const char *ST_RelNameFromFile(const ST_File *file);
const char *ST_FullNameFromFile(const ST_File *file);
const char *ST_PreferredNameFromFile(const ST_File *file);
ST_Proc *ST_FirstProcFromFile(const ST_File *file);
ST_Proc *ST_LastProcFromFile(const ST_File *file);
ST_Proc *ST_NextProcFromFile(const ST_File *file, const ST_Proc *proc);
ST_Proc *ST_PrevProcFromFile(const ST_File *file, const ST_Proc *proc);
int32_t ST_FirstLineFromFile(const ST_File *file);
int32_t ST_LastLineFromFile(const ST_File *file);
int32_t ST_FileHasLineInfo(const ST_File *file);
int32_t ST_FileHasProcLineInfo(const ST_File *file);
int32_t ST_FileLacksLineInfo(const ST_File *file);
int32_t ST_SourceFileFieldFromFile(const ST_File *file);
int32_t ST_SetSourceFileFieldOfFile(const ST_File *file, int32_t value);
// The host's word in the file's source-file record (its third run-time
// slot, which this library carries but never reads); 0 for none.
uint64_t ST_SourceFileWordFromFile(const ST_File *file);
// The text STDnm_ReplaceText set on the .dnm of the file's source-file
// record; "" when unset.
const char *ST_ReplaceableTextFromFile(const ST_File *file);
int32_t ST_DloFileFlagFromFile(const ST_File *file);

// Link labels and type records of debug records.
ST_LinkLabel *ST_LinkLabelFromProc(const ST_Proc *proc);
ST_LinkLabel *ST_LinkLabelFromDbgSym(const _ST_Sym *sym);
ST_Type *ST_DnmTypeFromSym(const _ST_Sym *sym);

// References.
using ST_DbgRef = ST_DloRef;
void ST_CopySymRef(ST_SymRef *dst, const ST_SymRef *src);
int32_t ST_EqualSymRefs(const ST_SymRef *a, const ST_SymRef *b);
void ST_SymRefFromDbgAndISym(ST_SymRef *ref, const STDbg *dbg, int32_t iSym);
void ST_InitSymRef(ST_SymRef *ref);
int32_t ST_IsUnsetSymRef(const ST_SymRef *ref);
void ST_CopyDbgRef(ST_DbgRef *dst, const ST_DbgRef *src);
int32_t ST_EqualDbgRefs(const ST_DbgRef *a, const ST_DbgRef *b);
void ST_InitDbgRef(ST_DbgRef *ref);
int32_t ST_IsUnsetDbgRef(const ST_DbgRef *ref);

#endif  // OSTRIX_SYMTAB_STFRAME_H
