// The target's architecture record: sizes of addresses, address units and
// the basic C types, with the half derived from them.
#include <cstring>

#include "symtab/core/stconfig.h"
#include "symtab/core/stsymtab.h"
#include "target/records/gadr.h"

namespace {

// Builds the records that describe sizes on the target and computes their derived half. Two shared
// defaults, one following the address mode and one fixed at 64 bits, are filled on first use and
// then handed out as const. A symbol table holds its own copy, whose derived fields are computed
// again whenever a caller's record is installed.
ST_ArchitectureInfo host_default;
ST_ArchitectureInfo default64;
bool host_filled;
bool default64_filled;

void fill(ST_ArchitectureInfo *a, uint8_t addSize, uint8_t pointerSize)
{
    memset(a, 0, sizeof *a);
    a->id1 = -1;
    a->id2 = -1;
    a->addSize = addSize;
    a->addrUnitSize = 1;
    a->codeAddrUnitSize = 1;
    for (uint8_t &u : a->unitSizes)
        u = 4;
    // Both size tables start out equal, with the pointer size in the first two places. The derived
    // step compares those two with addSize, so they must be set before it runs.
    const uint8_t row[10] = {pointerSize, pointerSize, 1, 2, 4, 4, 8, 4, 8, 16};
    memcpy(a->sizesA, row, sizeof row);
    memcpy(a->sizesB, row, sizeof row);
    a->pointerFlags[0] = 1;
    a->pointerFlags[1] = 1;
    ST_ComputeDerivedArchitectureInfo(a);
}

uint8_t ratio(uint8_t a, uint8_t b)
{
    // A zero divisor gives 0 instead of a division fault, and the quotient is cut to a whole
    // number.
    return b ? static_cast<uint8_t>(a / b) : 0;
}

}  // namespace

int32_t ST_ComputeDerivedArchitectureInfo(ST_ArchitectureInfo *a)
{
    if (!a)
        return -1;
    const uint8_t sizes[6] = {a->addrUnitSize, a->codeAddrUnitSize, a->unitSizes[0],
                              a->unitSizes[1], a->unitSizes[2], a->unitSizes[3]};
    // Widths are in bits and kept in one byte: a unit of 4 gives 32, and 31 is the largest unit
    // size that fits.
    for (int32_t k = 0; k < 6; ++k)
        a->bitWidths[k] = static_cast<uint8_t>(8 * sizes[k]);
    a->ratios[0] = ratio(a->unitSizes[0], a->addrUnitSize);
    a->ratios[1] = ratio(a->unitSizes[1], a->codeAddrUnitSize);
    a->ratios[2] = ratio(a->unitSizes[2], a->addrUnitSize);
    a->ratios[3] = ratio(a->unitSizes[2], a->unitSizes[0]);
    // Set when the second pointer size is below the address size, such as 4 against 8. In both
    // defaults they are equal, so it is 0.
    a->narrowCodePointers = a->sizesA[1] < a->addSize ? 1 : 0;
    if (a->addSize < a->sizesB[0] || a->addSize < a->sizesB[1])
        ST_Warning("[ST_ComputeDerivedArchitectureInfo]: addSize/ptrSize mismatch");
    if (a->addrUnitSize > a->sizesA[2])
        ST_Warning("[ST_ComputeDerivedArchitectureInfo]: addrUnitSize/charSize mismatch");
    return 0;
}

int32_t ST_InitArchitectureInfo(ST_ArchitectureInfo *a)
{
    // Once the shared default is marked filled it is refused here, so its contents stay fixed.
    if (!a || (a == &host_default && host_filled))
        return -1;
    uint8_t size = gadr_get_mode() == GADR_MODE_32BIT ? 4 : 8;
    fill(a, size, size);
    return 0;
}

int32_t ST_InitArchitectureInfo64(ST_ArchitectureInfo *a)
{
    if (!a || (a == &default64 && default64_filled))
        return -1;
    fill(a, 8, 8);
    return 0;
}

const ST_ArchitectureInfo *ST_DefaultArchitectureInfo(void)
{
    if (!host_filled) {
        ST_InitArchitectureInfo(&host_default);
        // The flag must follow the fill, because the init call rejects a filled default. The
        // address mode in force at the first call is therefore the one that sticks.
        host_filled = true;
    }
    return &host_default;
}

const ST_ArchitectureInfo *ST_Default64BitArchitectureInfo(void)
{
    if (!default64_filled) {
        ST_InitArchitectureInfo64(&default64);
        default64_filled = true;
    }
    return &default64;
}

int32_t ST_SetArchitectureInfo(ST_SymTab *t, const ST_ArchitectureInfo *a)
{
    if (!t)
        return -1;
    if (!a) {
        t->archInfo = *ST_DefaultArchitectureInfo();
        return 0;
    }
    // The copy comes first so that the derived fields are computed in the table's record; those in
    // the caller's record are not relied on.
    t->archInfo = *a;
    ST_ComputeDerivedArchitectureInfo(&t->archInfo);
    return 0;
}

ST_ArchitectureInfo *ST_ArchitectureInfoOfSymTab(ST_SymTab *t)
{
    return t ? &t->archInfo : nullptr;
}

int32_t ST_HasNarrowCodePointer(const ST_ArchitectureInfo *a, int32_t basicType)
{
    return a && a->narrowCodePointers && gadr_get_mode() == GADR_MODE_64BIT && basicType < 5 ? 1 : 0;
}
