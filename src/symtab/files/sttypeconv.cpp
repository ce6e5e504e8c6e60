// Type words of old debug files (two words, 3-bit qualifiers) and of the
// current ones (three words, 4-bit qualifiers), converted both ways.
#include "symtab/files/sttypeconv.h"

#include "symtab/core/stconfig.h"
#include "symtab/symbols/stvar.h"
#include "symtab/symbols/stvartype.h"

namespace {

enum : int32_t { OPT_WARN_FOR_TRUNCATED_TYPE_INFORMATION = 46 };

// The width must stay below 32, as the mask is built by shifting 1 by it. For example, bits 3 to 5
// of 0x38 give 7.
uint32_t bits(uint32_t w, uint32_t at, uint32_t width)
{
    return (w >> at) & ((1u << width) - 1);
}

// Bits of the value that exceed the field are cut off, so they cannot spill into the neighbouring
// fields.
void put(uint32_t &w, uint32_t at, uint32_t width, uint32_t v)
{
    const uint32_t mask = ((1u << width) - 1) << at;
    w = (w & ~mask) | ((v << at) & mask);
}

// Old qualifier k: 0-4 and 5 in word 1, 6-15 in word 2.
uint32_t old_qualifier(uint32_t w1, uint32_t w2, int k)
{
    // Qualifier 4 takes the top three bits, 29 to 31, so the next one is placed at bit 13, below
    // qualifier 0.
    if (k <= 4)
        return bits(w1, 17 + 3 * k, 3);
    if (k == 5)
        return bits(w1, 13, 3);
    if (k <= 10)
        return bits(w2, 1 + 3 * (k - 6), 3);
    return bits(w2, 17 + 3 * (k - 11), 3);
}

// Must use the same positions as old_qualifier, since the two conversions rely on one for reading
// and the other for writing.
void set_old_qualifier(uint32_t &w1, uint32_t &w2, int k, uint32_t v)
{
    if (k <= 4)
        put(w1, 17 + 3 * k, 3, v);
    else if (k == 5)
        put(w1, 13, 3, v);
    else if (k <= 10)
        put(w2, 1 + 3 * (k - 6), 3, v);
    else
        put(w2, 17 + 3 * (k - 11), 3, v);
}

// New qualifier k: 0-3 in word 1, 4-10 in word 2, 11-18 in word 3.
void set_new_qualifier(uint32_t &w1, uint32_t &w2, uint32_t &w3, int k, uint32_t v)
{
    if (k <= 3)
        put(w1, 16 + 4 * k, 4, v);
    else if (k <= 7)
        put(w2, 4 * (k - 4), 4, v);
    else if (k <= 10)
        put(w2, 20 + 4 * (k - 8), 4, v);
    else
        put(w3, 4 * (k - 11), 4, v);
}

}  // namespace

// Reads the layout that set_new_qualifier writes, so both have to change together. In word 2, slot
// 7 ends at bit 15 and slot 8 starts at bit 20; the flag bits 16 and 17 lie in that gap.
uint32_t ST_TypeQualifierSlot(uint32_t w1, uint32_t w2, uint32_t w3, int32_t k)
{
    if (k <= 3)
        return bits(w1, 16 + 4 * k, 4);
    if (k <= 7)
        return bits(w2, 4 * (k - 4), 4);
    if (k <= 10)
        return bits(w2, 20 + 4 * (k - 8), 4);
    return bits(w3, 4 * (k - 11), 4);
}

int32_t ST_ConvertTypes(const uint32_t *old1, const uint32_t *old2, uint32_t *new1, uint32_t *new2, uint32_t *new3)
{
    if (!old1)
        return 0;
    if (!new1)
        return 1;
    const uint32_t o1 = *old1;
    const bool continued = o1 & 2;
    // These checks find out which words the result needs before anything is stored, so a refusal
    // leaves the outputs untouched. Qualifier 4 moves to the second new word and qualifier 11 to
    // the third.
    if (old_qualifier(o1, 0, 4) != 0 && !new2)
        return 1;
    if (continued && (!old2 || !new2))
        return 1;
    if (continued && old_qualifier(0, *old2, 11) != 0 && !new3)
        return 1;
    uint32_t n1 = 0, n2 = 0, n3 = 0;
    n1 = o1 & 7;
    // The 3-bit field gets 5 bits in the new word, which moves the 7-bit field from bit 6 to bit
    // 8, while the single bit goes from 16 to 15.
    put(n1, 3, 5, bits(o1, 3, 3));
    put(n1, 8, 7, bits(o1, 6, 7));
    put(n1, 15, 1, bits(o1, 16, 1));
    for (int k = 0; k < 4; ++k)
        set_new_qualifier(n1, n2, n3, k, old_qualifier(o1, 0, k));
    const uint32_t o2 = continued ? *old2 : 0;
    // A zero qualifier ends the list, so later slots are copied only if this one is in use. Bit 1
    // then marks the second word as used, just as bit 17 of that word does for the third.
    if (old_qualifier(o1, 0, 4) != 0) {
        n1 |= 2;
        set_new_qualifier(n1, n2, n3, 4, old_qualifier(o1, 0, 4));
        set_new_qualifier(n1, n2, n3, 5, old_qualifier(o1, 0, 5));
        if (continued) {
            for (int k = 6; k <= 10; ++k)
                set_new_qualifier(n1, n2, n3, k, old_qualifier(0, o2, k));
            put(n2, 16, 1, bits(o2, 16, 1));
            if (old_qualifier(0, o2, 11) != 0) {
                n2 |= 1u << 17;
                for (int k = 11; k <= 15; ++k)
                    set_new_qualifier(n1, n2, n3, k, old_qualifier(0, o2, k));
            }
        }
    }
    *new1 = n1;
    if (new2)
        *new2 = n2;
    if (new3)
        *new3 = n3;
    return 0;
}

int32_t ST_UnconvertTypes(const uint32_t *new1, const uint32_t *new2, const uint32_t *new3, uint32_t *old1,
                          uint32_t *old2, int32_t *continued)
{
    if (!new1)
        return 0;
    if (!old1)
        return 1;
    // A needed but absent word is refused here, before the outputs are touched. Only slot 6 is
    // tested, so a further check follows once the qualifiers have been counted.
    if ((*new1 & 2) && new2) {
        if (ST_TypeQualifierSlot(0, *new2, 0, 6) != 0 && !old2)
            return 1;
        if ((*new2 & (1u << 17)) && !new3)
            return 1;
    }
    if (continued)
        *continued = 0;
    // The structural qualifiers in order, through a descriptor holding the
    // three words; const, volatile and the other modifiers are left out.
    ST_Var var;
    ST_InitVar(&var, nullptr);
    var.typeWord1 = *new1;
    var.typeWord2 = new2 ? *new2 : 0;
    var.typeWord3 = new3 ? *new3 : 0;
    int32_t pos;
    ST_InitTqPosition(&pos);
    // Every call advances the shared position, so the calls below must follow the order of the old
    // slots. The mask reduces a qualifier to the three bits an old slot has.
    auto next = [&var, &pos]() { return static_cast<uint32_t>(ST_NextStructuralTqFromVar(&var, &pos)) & 7; };

    uint32_t o1 = 0, o2 = 0;
    const uint32_t n1 = *new1;
    // Bit 1 is not copied: with modifiers left out the list may be shorter, so it is set again
    // only if a seventh qualifier turns up.
    o1 |= n1 & 1;
    o1 |= n1 & 4;
    put(o1, 3, 3, bits(n1, 3, 3));
    put(o1, 6, 7, bits(n1, 8, 7));
    put(o1, 16, 1, bits(n1, 15, 1));
    int32_t result = 0;
    for (int k = 0; k < 4; ++k)
        set_old_qualifier(o1, o2, k, next());
    uint32_t q = next();
    if (q != 0) {
        set_old_qualifier(o1, o2, 4, q);
        set_old_qualifier(o1, o2, 5, next());
        q = next();
        // Six qualifiers fit in the first old word. A seventh needs the second one, and without it
        // the function fails before storing either word.
        if (q != 0) {
            if (!old2)
                return 1;
            o1 |= 2;
            if (continued)
                *continued = 1;
            set_old_qualifier(o1, o2, 6, q);
            for (int k = 7; k <= 10; ++k)
                set_old_qualifier(o1, o2, k, next());
            if (new2)
                put(o2, 16, 1, bits(*new2, 16, 1));
            q = next();
            if (q != 0) {
                set_old_qualifier(o1, o2, 11, q);
                for (int k = 12; k <= 15; ++k)
                    set_old_qualifier(o1, o2, k, next());
                // The old form ends at 16 qualifiers. A seventeenth is reported and makes the
                // result 1 only when the option is on; the first 16 are stored in either case.
                if (next() != 0 && STConfig_GetOption(OPT_WARN_FOR_TRUNCATED_TYPE_INFORMATION)) {
                    ST_Error("ST_UnconvertTypes: new types too complex to convert to old format.\n");
                    result = 1;
                }
            }
        }
    }
    *old1 = o1;
    if (old2)
        *old2 = o2;
    return result;
}
