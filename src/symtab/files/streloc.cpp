// Run-time relocation of a program symbol file: labels without an address
// take it from the client, or from another label of the same file
// ("<LABOFF:" names).
#include <cerrno>
#include <cstring>

#include "base/gennumber.h"

#include "symtab/core/staccess.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stlookup.h"
#include "symtab/core/stsymtab.h"
#include "symtab/files/stoffset.h"
#include "target/records/gadr.h"

namespace {

const char kLabelOffsetPrefix[] = "<LABOFF:";

enum : uint8_t {
    LLC_DATA = 1,
    LLC_PROCEDURE = 2,
    LLC_LABEL = 5,
    SC_REGISTER = 4,
    SC_REG_PLUS_OFFSET = 19,
    SC_OPTIMIZED_AWAY = 20,
};

// A label qualifies only while its address is still invalid, so one that already has an address is
// never overwritten. All three tests must hold: storage in a register or optimized away rules a
// label out whatever its class.
bool relocatable(const ST_LinkLabel &l)
{
    bool llc = l.llc == LLC_DATA || l.llc == LLC_PROCEDURE || l.llc == LLC_LABEL;
    bool sc = l.sc != SC_OPTIMIZED_AWAY && l.sc != SC_REGISTER && l.sc != SC_REG_PLUS_OFFSET;
    return llc && sc && gadr_is_invalid(l.address);
}

}  // namespace

// On success the text pointer moves past the number. Without digits it stays where it was, while a
// number out of range still moves it; ST_ParseLabelOffsetName tells the two failures apart by that
// movement.
bool ST_ParsePrefixedNumber(const char **text, int64_t *value)
{
    char *end = nullptr;
    // The range test below reads errno, so a value left by an earlier call has to be cleared
    // first.
    errno = 0;
    int64_t v = gen_str_to_ll(*text, &end, 0);
    if (end == *text) {
        *value = 0;
        return false;
    }
    *text = end;
    *value = errno == ERANGE ? 0 : v;
    return errno != ERANGE;
}

// For "12:8" the index is 12, the colon is skipped and the offset is 8; "12" alone gives offset 0.
// On failure the outputs stay at -1 and 0, since they are assigned only after both ranges have
// been checked.
int32_t ST_ParseLabelOffsetName(const char *text, int32_t *index, int32_t *offset)
{
    *index = -1;
    *offset = 0;
    if (!text)
        return -1;
    int64_t i = 0, o = 0;
    if (!ST_ParsePrefixedNumber(&text, &i))
        return -1;
    // One separator of any kind; a name that ends here has offset 0.
    if (*text) {
        ++text;
        // No digits: offset 0; digits beyond 64 bits: no label.
        const char *start = text;
        if (!ST_ParsePrefixedNumber(&text, &o) && text != start)
            return -1;
    }
    if (i < 0 || i > INT32_MAX || o < INT32_MIN || o > INT32_MAX)
        return -1;
    *index = ST_CastInt64ToIndex(i);
    *offset = ST_CastInt64ToInt32(o);
    return 0;
}

int32_t ST_RunTimeRelocateDnmFile(STDnm *dnm)
{
    if (!dnm || !dnm->runTimeRelocation)
        return 0;
    if (dnm->offsetState[ST_DNM_RUN_TIME_RELOCATED]) {
        ST_Warning("[ST_RunTimeRelocateDnmFile]: already called for \"%s\"", dnm->execName ? dnm->execName : "");
        return 0;
    }
    // Set before any work, so a run that fails further down is not repeated by a later call
    // either.
    dnm->offsetState[ST_DNM_RUN_TIME_RELOCATED] = 1;
    if (!dnm->symTab)
        return -1;
    int32_t r = STClient_RunTimeRelocateBegin(dnm);
    if (r != 0)
        return r;
    const size_t prefix = sizeof kLabelOffsetPrefix - 1;
    // Labels are filled in index order. One that refers to another label sees the address which
    // that label has at this moment, including one given earlier in this loop.
    for (int32_t k = 0; k < dnm->linkLabelsCount; ++k) {
        ST_LinkLabel &l = dnm->linkLabels[k];
        if (!relocatable(l))
            continue;
        const char *link = ST_LinkNameFromLinkLabel(&l);
        if (strncmp(link, kLabelOffsetPrefix, prefix) != 0) {
            STClient_LabelOffsetAdr(&l.address, dnm, link);
            continue;
        }
        int32_t index = -1, offset = 0;
        const ST_LinkLabel *base = nullptr;
        // A successful parse already excludes a negative index, so only the upper bound is left to
        // check.
        if (ST_ParseLabelOffsetName(link + prefix, &index, &offset) == 0 && index < dnm->linkLabelsCount)
            base = &dnm->linkLabels[index];
        // A base without an address of its own gives none either.
        if (!base || gadr_is_invalid(base->address)) {
            ST_Error("[ST_RunTimeRelocateDnmFile]: error for \"%s\"", link);
            continue;
        }
        gadr moved;
        gadr_offset(moved, base->address, offset);
        l.address = moved;
    }
    r = STClient_RunTimeRelocateEnd(dnm);
    // Sorting by address has to wait until the loop has filled the addresses in. This and the walk
    // over the dlo files happen even when the end call returned an error, which is still the
    // result.
    STDnm_SortLinkLabelsByAdr(dnm);
    for (int32_t k = 0; k < dnm->dloFilesCount; ++k) {
        if (dnm->dloFiles[k].dbg)
            ST_RunTimeRelocateDloFile(dnm->dloFiles[k].dbg);
    }
    return r;
}
