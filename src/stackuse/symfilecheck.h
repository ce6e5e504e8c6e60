// Whether a program's symbol files describe the program beside them as it
// is now. The test kit's converter st_mkdla keeps in the .dnm's attributes
// what the executable it read loads ("program.contents", the text of
// elf_contents_digest) and the edits file it took ("st_mkdla.edits");
// a program rebuilt since gives another text, whatever the files' times
// say, and a copy or checkout of a matching pair the same. Symbol files
// that keep no such record (another writer's, or the kit's before it kept
// one) are taken as they are.
//
// Callers: the stack-usage analyzer's program load and the coverage
// validator's. One thread.
#ifndef OSTRIX_STACKUSE_SYMFILECHECK_H
#define OSTRIX_STACKUSE_SYMFILECHECK_H

#include <string>

struct STDnm;

// Empty when the symbol files dnm (read for the executable programPath)
// describe it or keep no record of what they were made from; otherwise
// the text that says so and what to run: "prog.dnm and prog.dla were made
// from another build of prog.elf: remake them with st_mkdla prog.elf prog
// [EDITS]" (paths cut short and escaped), without a line end.
std::string StaleSymbolFiles(STDnm *dnm, const char *programPath);

#endif  // OSTRIX_STACKUSE_SYMFILECHECK_H
