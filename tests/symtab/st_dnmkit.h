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
#include "symtab/dlakit/st_dlakit.h"
#include "symtab/stdnm.h"
#include "symtab/stlist.h"
#include "symtab/stlookup.h"
#include "symtab/stname.h"
#include "target/gadr.h"

namespace st_kit {

inline void write_dnm(const Dnm &desc, const std::string &path)
{
    ASSERT_EQ(Writer(desc).write(path), 0);
}

}  // namespace st_kit

#endif  // OSTRIX_TESTS_SYMTAB_ST_DNMKIT_H
