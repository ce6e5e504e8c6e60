// Test kit: writes a program symbol file from a compact description through
// the library's own writer (the kit library, symtab/dlakit/st_dlakit.h).
// Strings are interned into the string table; every other table starts
// empty.
#ifndef OSTRIX_TESTS_SYMTAB_ST_DNMKIT_H
#define OSTRIX_TESTS_SYMTAB_ST_DNMKIT_H

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stdbglookup.h"
#include "symtab/core/stlist.h"
#include "symtab/core/stlookup.h"
#include "symtab/core/stname.h"
#include "symtab/core/stscope.h"
#include "symtab/dlakit/st_dlakit.h"
#include "symtab/files/stdbo.h"
#include "symtab/files/stdnm.h"
#include "target/records/gadr.h"

namespace st_kit {

inline void write_dnm(const Dnm &desc, const std::string &path)
{
    ASSERT_EQ(Writer(desc).write(path), 0);
}

// Makes a debug file built in memory the permanently loaded debug file of
// object module iDlo of an attached .dnm, as the loader leaves one; the
// .dnm frees it.
inline void adopt_dbg(STDnm *dnm, int32_t iDlo, STDbg *dbg)
{
    ST_DloFile *dlo = &dnm->dloFiles[iDlo];
    dbg->dnm = dnm;
    dbg->symTab = dnm->symTab;
    dbg->iDlo = iDlo;
    dbg->dloFile = dlo;
    dbg->refCount = 1;
    dbg->loadedTableMask = STDBG_ALL_TABLES;
    dbg->nextUpdate = ST_NextUpdateDbgFromDbg;
    dbg->prevUpdate = ST_PrevUpdateDbgFromDbg;
    dbg->name = gen_strdup(ST_NameFromDloFile(dlo));
    dlo->dbg = dbg;
    dlo->loadType = ST_LOAD_PERMANENT;
}

}  // namespace st_kit

#endif  // OSTRIX_TESTS_SYMTAB_ST_DNMKIT_H
