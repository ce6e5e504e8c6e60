// A 32-bit address as the library's generic address, for the tests' tables
// and queries.
#ifndef OSTRIX_TESTS_SYMTAB_ST_GADR_H
#define OSTRIX_TESTS_SYMTAB_ST_GADR_H

#include <cstdint>

#include "target/records/gadr.h"

inline gadr adr(uint32_t v)
{
    gadr a{};
    gadr_from_u32(a, v);
    return a;
}

#endif  // OSTRIX_TESTS_SYMTAB_ST_GADR_H
