// Type words of old debug files (before format version 30: two words with
// 3-bit qualifiers) and of current ones (three words with 4-bit qualifiers),
// converted both ways. Only structural qualifiers (codes 1 to 7) survive the
// way back to the old form.
#ifndef OSTRIX_SYMTAB_STTYPECONV_H
#define OSTRIX_SYMTAB_STTYPECONV_H

#include <cstdint>

// Qualifier slot k (0..18) of the three new words.
uint32_t ST_TypeQualifierSlot(uint32_t w1, uint32_t w2, uint32_t w3, int32_t k);

// Old to new: 0, or 1 when an output the description needs is missing.
int32_t ST_ConvertTypes(const uint32_t *old1, const uint32_t *old2, uint32_t *new1, uint32_t *new2,
                        uint32_t *new3);
// New to old: 0 (qualifiers beyond sixteen dropped silently), 1 when an
// output or input is missing, or with warnForTruncatedTypeInformation on
// when qualifiers were dropped.
int32_t ST_UnconvertTypes(const uint32_t *new1, const uint32_t *new2, const uint32_t *new3, uint32_t *old1,
                          uint32_t *old2, int32_t *continued);

#endif  // OSTRIX_SYMTAB_STTYPECONV_H
