// Moving a program symbol file and its debug files to where the program is
// loaded, and applying update files.
//
// Offsets: a file is moved by load offsets (by section name, else by the
// section's class), its update objects (labels with flag 4, debug symbols
// with an update link) by attach offsets. Each call moves a file by the
// difference between the offsets asked for and those already applied, so
// applying the same offsets twice moves nothing. Programs relocated while
// they run take their label addresses from the client ("<LABOFF:" names are
// resolved here) and their debug symbols from those labels ("<LABEL:").
//
// Updates: an update .dnm attached beside its original is chained behind
// it (original, previous and next links, each holding a reference); the
// object modules and link labels it replaces are marked deprecated until it
// is detached.
#ifndef OSTRIX_SYMTAB_STOFFSET_H
#define OSTRIX_SYMTAB_STOFFSET_H

#include <cstdint>

#include "symtab/files/strecords.h"
#include "target/records/gadr_record.h"

struct ST_SymTab;
struct ST_Scope;

// STDnm::offsetSets and STDnm::offsetState.
enum : int32_t {
    ST_DNM_APPLIED_LOAD_OFFSETS = 0,
    ST_DNM_APPLIED_ATTACH_OFFSETS = 1,
    ST_DNM_BASE_OFFSETS = 2,

    ST_DNM_BASE_ESTABLISHED = 0,
    ST_DNM_OFFSET_BY_LOAD = 1,
    ST_DNM_OFFSET_BY_ATTACH = 2,
    ST_DNM_RUN_TIME_RELOCATED = 3,
};

// STDnm::updateLinks.
enum : int32_t {
    ST_DNM_UPDATE_ORIGINAL = 0,
    ST_DNM_UPDATE_PREVIOUS = 1,
    ST_DNM_UPDATE_NEXT = 2,
};

// ---- offset sets ----
// Sets start zeroed (or after ST_OffsetSetFree); the functions that fill a
// set free what it held.
int32_t ST_OffsetSetInit(ST_OffsetSet *set, const gadr classOffsets[4], int32_t kind, int32_t zeroMeansUnset);
// All ones: no offset for that class.
int32_t ST_OffsetSetInitFrom32(ST_OffsetSet *set, const uint32_t classOffsets[4], int32_t kind,
                               int32_t zeroMeansUnset);
int32_t ST_OffsetSetNormalise(ST_OffsetSet *set, int32_t kind, int32_t zeroMeansUnset);
// Appends a named section entry (used by the callers that offset by
// section); 0.
int32_t ST_OffsetSetAddEntry(ST_OffsetSet *set, const char *section, const gadr &offset);
int32_t ST_OffsetSetCopy(ST_OffsetSet *dst, const ST_OffsetSet *src);
void ST_OffsetSetFree(ST_OffsetSet *set);
int32_t ST_OffsetSetIsZero(const ST_OffsetSet *set);
int32_t ST_OffsetSetEqual(const ST_OffsetSet *a, const ST_OffsetSet *b);
// 0 and the offset for the section name (entries ignoring ASCII case, then
// with a .dnm the class of its section of that name); 1 when none.
int32_t ST_OffsetSetLookup(const ST_OffsetSet *set, const char *section, gadr *out, STDnm *dnm);
int32_t ST_OffsetSetDifference(ST_OffsetSet *out, const ST_OffsetSet *newer, const ST_OffsetSet *older, STDnm *dnm);
// What moving from the applied offsets to the given ones takes: false (and
// *difference empty) when nothing moves; else true, with the applied offsets
// now a copy of the given ones. The caller frees *difference.
bool ST_OffsetSetTakeDifference(ST_OffsetSet *difference, const ST_OffsetSet *given, ST_OffsetSet *applied,
                                STDnm *dnm);
// Whether two files were moved by the same load offsets.
int32_t ST_SameDnmOffsets(const STDnm *a, const STDnm *b);

// The class offset (0..3) a storage class selects, -1 for the others.
int32_t ST_OffsetClassFromSc(int32_t sc);

// ---- program symbol files ----
int32_t ST_OffsetDnm(STDnm *dnm, const ST_OffsetSet *load, const ST_OffsetSet *attach);
int32_t ST_OffsetDnmFile(STDnm *dnm, const ST_OffsetSet *load);
int32_t ST_ApplyAttachOffsets(STDnm *dnm, const ST_OffsetSet *attach);
gadr ST_OffsetAddressBySection(const ST_Section *section, const gadr &address);
// 0, all ones without a symbol table, or the client's answer.
int32_t ST_RunTimeRelocateDnmFile(STDnm *dnm);
// The "<LABOFF:" text after its prefix: label index and signed offset; 0,
// or -1 when the name gives no index or a number that does not fit.
int32_t ST_ParseLabelOffsetName(const char *text, int32_t *index, int32_t *offset);
// A signed number with its base by prefix (0x, 0, else decimal), read no
// further than its digits; advances *text past them. False when no digit
// follows (*text unchanged) or the value does not fit 64 bits.
bool ST_ParsePrefixedNumber(const char **text, int64_t *value);

// ---- debug files ----
int32_t STDbg_ApplyLoadOffsets(STDbg *dbg, const ST_OffsetSet *offsets);
int32_t STDbg_ApplyAttachOffsets(STDbg *dbg, const ST_OffsetSet *offsets);
int32_t STDbg_ApplyOffsets(STDbg *dbg, const ST_OffsetSet *load, const ST_OffsetSet *attach);
int32_t ST_RunTimeRelocateDloFile(STDbg *dbg);
ST_LinkLabel *ST_OldLinkLabelFromUpdateLinkLabel(const ST_Scope *scope, const ST_LinkLabel *label);

// ---- updates ----
int32_t ST_AttachDnmUpdate(ST_SymTab *t, STDnm *dnm, int32_t withLabels);
int32_t ST_DetachDnmUpdate(ST_SymTab *t, STDnm *dnm, int32_t withLabels);
int32_t ST_ComputeDeprecation(ST_SymTab *t, STDnm *update, int32_t withLabels, int32_t undo);
int32_t ST_DeprecateDloFiles(ST_SymTab *t, STDnm *original, STDnm *update, int32_t undo);
int32_t ST_DeprecateLinkLabels(ST_SymTab *t, STDnm *original, STDnm *update, int32_t undo);
int32_t ST_ClearLastUpdateDeprecation(STDnm *older, STDnm *newer);
// Object modules by marker text (exact comparison): over the attached files
// in slot order, or in one file by its own or its replaced marker.
ST_DloFile *ST_DloFileFromMagic(ST_SymTab *t, const char *text);
ST_DloFile *STDnm_DloFileFromMagic(STDnm *dnm, const char *text);
ST_DloFile *STDnm_DloFileFromReplacedMagic(STDnm *dnm, const char *text);

// Flag k of a link label's and of an object module's flag word.
int32_t ST_LinkLabelFlag(const ST_LinkLabel *label, int32_t k);
void ST_SetLinkLabelFlag(ST_LinkLabel *label, int32_t k, int32_t on);
int32_t ST_DloFileFlag(const ST_DloFile *dlo, int32_t k);
void ST_SetDloFileFlag(ST_DloFile *dlo, int32_t k, int32_t on);

#endif  // OSTRIX_SYMTAB_STOFFSET_H
