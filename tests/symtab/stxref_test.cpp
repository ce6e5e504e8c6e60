// Cross-reference lists ordered by the names of their source files across
// the program files of a symbol table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/genalloc.h"
#include "symtab/core/stsymtab.h"
#include "symtab/files/stbuild.h"
#include "symtab/files/stdnm.h"
#include "symtab/st_testdir.h"
#include "symtab/symbols/stxref.h"

namespace {

// A program file whose source files have the given relative names.
STDnm *program_with_sources(const std::vector<const char *> &names)
{
    STDnm *dnm = static_cast<STDnm *>(gen_calloc_hook(1, sizeof(STDnm)));
    STDnm_InitFields(dnm);
    dnm->allocated = 1;
    EXPECT_EQ(STDnm_StringTableInit(dnm, 64), 0);
    EXPECT_EQ(STDnm_TableSizeTo(dnm, STDNM_FILES, static_cast<int32_t>(names.size())), 0);
    for (size_t k = 0; k < names.size(); ++k) {
        dnm->sourceFiles[k].relName = STDnm_StringAdd(dnm, names[k]);
        dnm->sourceFiles[k].dnm = dnm;
    }
    return dnm;
}

}  // namespace

TEST(StCrossReferenceListOrder, KindThenSourceNameThenProgramFileLineAndColumn)
{
    StOption anyPath(ST_OPT_FIX_ANY_HOST_PATH, 1);
    STDnm *first = program_with_sources({"src/b.c", "src\\a.c"});
    STDnm *second = program_with_sources({"SRC/A.C", "src/c.c"});
    STDnm *dnms[] = {first, second};
    ST_SymTab t{};
    t.attachedCount = 2;
    t.attachedDnms = dnms;

    STList *list = STCrossReferenceList_Create(&t, 0);
    const ST_CrossReferenceElem elems[] = {
        {0, 0, 5, 1, 1, 0, 0},  // src/b.c
        {1, 1, 1, 1, 1, 0, 0},  // src/c.c
        {1, 0, 9, 1, 1, 0, 0},  // SRC/A.C in the second file
        {0, 1, 9, 2, 1, 0, 0},  // src\a.c, column 2
        {0, 1, 9, 1, 1, 0, 0},  // src\a.c, column 1
        {1, 1, 7, 1, 0, 0, 0},  // kind 0 before all
        {0, 1, 9, 1, 1, 0, 0},  // a duplicate
    };
    for (const ST_CrossReferenceElem &e : elems)
        STCrossReferenceList_Add(list, &e);
    ASSERT_EQ(STCrossReferenceList_SortUnique(list), 0);
    std::vector<std::string> got;
    for (int32_t k = 0; k < list->count; ++k) {
        const ST_CrossReferenceElem *e = static_cast<const ST_CrossReferenceElem *>(list->elements[k]);
        got.push_back(std::to_string(e->kind) + ":" + std::to_string(e->iDnm) + "/" + std::to_string(e->iSourceFile) +
                      ":" + std::to_string(e->iLine) + "." + std::to_string(e->iCol));
    }
    // "src\a.c" and "SRC/A.C" are one name: the program file decides.
    EXPECT_EQ(got, (std::vector<std::string>{"0:1/1:7.1", "1:0/1:9.1", "1:0/1:9.2", "1:1/0:9.1", "1:0/0:5.1",
                                             "1:1/1:1.1"}));
    STCrossReferenceList_Free(list);
    STDnm_Free(first);
    STDnm_Free(second);
}
