// Symbol archives: a program and its symbol files delivered as one archive
// of an external archiver. The members are extracted into one directory
// with the archiver (run through the client's command callback) and removed
// again when the .dnm that uses them is freed.
//
// Member names come from the archiver's listing and end up on its command
// line and as paths that are later removed: only plain base names made of
// letters, digits, '.', '_', '-' and '+' are accepted; an archive with any
// other name is refused.
#ifndef OSTRIX_SYMTAB_STARCHIVE_H
#define OSTRIX_SYMTAB_STARCHIVE_H

#include <cstdint>

struct ST_SymTab;

// 0 with the member count and a null-terminated list of extracted paths;
// 1 with count -1 and a null list (nothing is left behind).
int32_t ST_ExtractArchive(ST_SymTab *symTab, const char *archiver, const char *archive, int32_t *count,
                          char ***list);
// 0 when the archive holds an executable, a .dnm and a .dla (iQfl -1 when
// there is no .qfl); 1 otherwise, with the three indexes -1 and the
// extracted files removed.
int32_t ST_ExtractSymbolArchive(ST_SymTab *symTab, const char *archiver, const char *archive, char ***list,
                                int32_t *iExec, int32_t *iDnm, int32_t *iQfl);
// Removes the listed files and their directory, frees the list and clears
// the pointer; 0.
int32_t ST_RemoveExtractedFiles(ST_SymTab *symTab, char ***list);
// Whether a listed member name may be extracted.
bool ST_IsPlainMemberName(const char *name);

#endif  // OSTRIX_SYMTAB_STARCHIVE_H
