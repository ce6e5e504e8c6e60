/*
 * Compares the contents digest recorded in the symbol files with that of the program as it is now
 * and, on a mismatch, builds the message with the command that remakes them.
 */
#include "stackuse/symfilecheck.h"

#include <cstring>

#include "base/genalloc.h"
#include "base/genexcerpt.h"
#include "base/genpath.h"
#include "objfile/elf_digest.h"
#include "symtab/core/stsymtab.h"
#include "symtab/files/strecords.h"

std::string StaleSymbolFiles(STDnm *dnm, const char *programPath)
{
    const char *recorded = dnm ? STDnm_AttributeFromName(dnm, "program.contents") : nullptr;
    if (!recorded || !programPath)
        return "";
    std::string now;
    // A digest that cannot be computed counts as a mismatch and also leads to the message.
    if (elf_contents_digest(programPath, &now) && now == recorded)
        return "";
    char *base = gen_replace_suffix(dnm->path, nullptr);
    // Derived from the .dnm path only when no .dla name is recorded; otherwise null, hence the
    // test before freeing.
    char *dla = dnm->dlaName ? nullptr : gen_replace_suffix(dnm->path, ".dla");
    const char *edits = STDnm_AttributeFromName(dnm, "st_mkdla.edits");
    const std::string shownBase = gen_excerpt(base), shownProgram = gen_excerpt(programPath);
    std::string text = gen_excerpt(dnm->path) + " and " + gen_excerpt(dnm->dlaName ? dnm->dlaName : dla) +
                       " were made from another build of " + shownProgram + ": remake them with st_mkdla " +
                       shownProgram + " " + shownBase;
    if (edits && *edits)
        text += " " + gen_excerpt(edits);
    gen_free_hook(base);
    if (dla)
        gen_free_hook(dla);
    return text;
}
