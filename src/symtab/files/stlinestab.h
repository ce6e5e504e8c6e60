// The line-table entry of a per-object debug file and its packed flag word.
#ifndef OSTRIX_SYMTAB_STLINESTAB_H
#define OSTRIX_SYMTAB_STLINESTAB_H

#include <cstdint>

struct ST_LineStab {
    int32_t iLine;
    int32_t dadr;
    // Line-order displacements (in records); the two read as one 32-bit word
    // form the stab's identifier.
    int16_t nextByILine;
    int16_t prevByILine;
    uint32_t flags;
};
static_assert(sizeof(ST_LineStab) == 16);

enum : uint32_t {
    ST_LS_IN_ILINE_AND_ADDRESS_ORDER = 1u << 1,
    ST_LS_MERGED = 1u << 2,
    ST_LS_SAME_ILINE_AS_PREV = 1u << 3,
    ST_LS_SAME_ILINE_AS_NEXT = 1u << 4,
    ST_LS_PERCENT = 1u << 25,
    ST_LS_HASH = 1u << 26,
    ST_LS_IGNORE = 1u << 28,
};

// Packed fields of the flag word: position and width.
enum : uint32_t {
    ST_LS_IS_NOT_TEXT_SHIFT = 5,
    ST_LS_BEGINS_LEXICAL_SCOPE_SHIFT = 8,
    ST_LS_BEGINS_BASIC_BLOCK_SHIFT = 11,
    ST_LS_BEGINS_SEQUENCE_SHIFT = 14,
    ST_LS_ONLY_ENTRY_FROM_PREV_SHIFT = 17,
    ST_LS_LCK_SHIFT = 20,
};

inline uint32_t ST_LineStabField(const ST_LineStab *s, uint32_t shift, uint32_t width)
{
    return (s->flags >> shift) & ((1u << width) - 1);
}
inline void ST_SetLineStabField(ST_LineStab *s, uint32_t shift, uint32_t width, uint32_t value)
{
    uint32_t mask = ((1u << width) - 1) << shift;
    s->flags = (s->flags & ~mask) | ((value << shift) & mask);
}
inline uint32_t ST_LineStabIsNotText(const ST_LineStab *s)
{
    return ST_LineStabField(s, ST_LS_IS_NOT_TEXT_SHIFT, 3);
}
inline uint32_t ST_LineStabOnlyEntryFromPrev(const ST_LineStab *s)
{
    return ST_LineStabField(s, ST_LS_ONLY_ENTRY_FROM_PREV_SHIFT, 3);
}
inline uint32_t ST_LineStabLck(const ST_LineStab *s)
{
    return ST_LineStabField(s, ST_LS_LCK_SHIFT, 5);
}
inline int32_t ST_LineStabMagic(const ST_LineStab *s)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(s->nextByILine)) |
                                (static_cast<uint32_t>(static_cast<uint16_t>(s->prevByILine)) << 16));
}

#endif  // OSTRIX_SYMTAB_STLINESTAB_H
