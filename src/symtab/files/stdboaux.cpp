// The type auxiliaries of a per-object debug file: AuxTypes (one kind byte
// per aux), Auxs (one word per aux) and IAux Indirects. Memory holds each
// word's fields from the least significant bit up; files from version 30 on
// hold the same fields from the most significant bit down.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "symtab/core/stconfig.h"
#include "symtab/files/stdbo.h"
#include "symtab/files/stencode.h"
#include "symtab/files/sttypeconv.h"

namespace {

// Kind bytes that select a word's field layout. Two more values appear below as bare numbers: 3,
// whose old words keep only four bits, and 0xFF, the filler for an aux that has no kind byte.
enum : uint8_t { AUX_TYPE = 0, AUX_MORE_TYPE = 1, AUX_MORE_TYPE2 = 13 };
enum : int32_t { OPT_WARN_FOR_TRUNCATED_TYPE_INFORMATION = 46 };

// Field widths in bits, listed from bit 0 up. Each row must add up to 32, because reorder finds a
// field's mirrored place from the running sum. In the second row the entry at index 5 is bit 17,
// the flag that a further word follows.
const uint8_t kTypeWidths[] = {1, 1, 1, 5, 7, 1, 4, 4, 4, 4};
const uint8_t kMoreTypeWidths[] = {4, 4, 4, 4, 1, 1, 2, 4, 4, 4};
const uint8_t kMoreType2Widths[] = {4, 4, 4, 4, 4, 4, 4, 4};

// Moves the fields of one word between the two bit orders. The mapping is
// its own inverse only for symmetric layouts, so the direction is explicit.
uint32_t reorder(uint32_t word, const uint8_t *widths, size_t n, bool toFile)
{
    // The running sum gives a field's place from the bottom, and 32 - low - w gives the same
    // field's place from the top. With kTypeWidths, word 2 has only bit 1 set: at k = 1, low is 1
    // and high is 30, so the file word is 0x40000000.
    uint32_t out = 0;
    uint32_t low = 0;
    for (size_t k = 0; k < n; ++k) {
        const uint32_t w = widths[k];
        // A width has to stay below 32, since shifting a 32-bit one by 32 is undefined.
        const uint32_t mask = (1u << w) - 1;
        const uint32_t high = 32 - low - w;  // the field's place from the top
        if (toFile)
            out |= ((word >> low) & mask) << high;
        else
            out |= ((word >> high) & mask) << low;
        low += w;
    }
    return out;
}

// Kinds without a layout of their own, 3 and 0xFF among them, pass unchanged in both directions.
// The sizeof expressions count entries only because the width arrays hold single bytes.
uint32_t convert_word(uint8_t kind, uint32_t word, bool toFile)
{
    switch (kind) {
    case AUX_TYPE: return reorder(word, kTypeWidths, sizeof kTypeWidths, toFile);
    case AUX_MORE_TYPE: return reorder(word, kMoreTypeWidths, sizeof kMoreTypeWidths, toFile);
    case AUX_MORE_TYPE2: return reorder(word, kMoreType2Widths, sizeof kMoreType2Widths, toFile);
    default: return word;
    }
}

// True when the Auxs table is already loaded and the configuration asks for loaded tables to be
// retained; STDbg_AuxTableIO then reads nothing.
bool kept(const STDbg *dbg)
{
    return STConfig_GetOption(ST_OPT_KEEP_LOADED_TABLE) && (dbg->tables[STDBG_AUXS].flags & ST_TABLE_DONE);
}

uint32_t *count_slot(STDbg *dbg, int32_t i)
{
    // The cast changes only signedness, and C++ allows an int32_t object to be accessed through
    // its unsigned counterpart.
    return reinterpret_cast<uint32_t *>(STDbg_TableCountSlot(dbg, i));
}

// Bit 0 of tag_a tells whether the file holds this table. Without it a read drops any earlier
// contents, so that no stale index map survives, and a write emits nothing; both count as success.
int32_t indirects_io(GFile *gf, STDbg *dbg, int32_t write)
{
    STTable &t = dbg->tables[STDBG_IAUX_INDIRECTS];
    if (!(t.tag_a & 1)) {
        if (!write)
            STTable_Free(&t, count_slot(dbg, STDBG_IAUX_INDIRECTS), STDbg_TablePointerSlot(dbg, STDBG_IAUX_INDIRECTS));
        return 0;
    }
    return STTable_U32ArrayIO(gf, &t, count_slot(dbg, STDBG_IAUX_INDIRECTS),
                              STDbg_TablePointerSlot(dbg, STDBG_IAUX_INDIRECTS), 0, write);
}

int32_t kinds_io(GFile *gf, STDbg *dbg, int32_t write)
{
    return STTable_ByteArrayIO(gf, &dbg->tables[STDBG_AUX_TYPES], count_slot(dbg, STDBG_AUX_TYPES),
                               STDbg_TablePointerSlot(dbg, STDBG_AUX_TYPES), 1, write);
}

}  // namespace

uint32_t STDbg_AuxWordToFile(uint8_t kind, uint32_t word)
{
    return convert_word(kind, word, true);
}

uint32_t STDbg_AuxWordFromFile(uint8_t kind, uint32_t word)
{
    return convert_word(kind, word, false);
}

// Reads or writes the three tables in the order indirects, kinds, words. Kinds must come before
// words on a read, because each word's bit layout is chosen by its kind byte. Returns 0 on success
// or when the table is skipped, 1 on a failure found here.
int32_t STDbg_AuxTableIO(GFile *gf, STDbg *dbg, int32_t write)
{
    STTable &auxs = dbg->tables[STDBG_AUXS];
    // This return comes before anything touches the stream, so indirects and kinds are left alone
    // together with the words.
    if (!write && ((auxs.flags & ST_TABLE_SKIPPED) || kept(dbg)))
        return 0;
    // IAux Indirects follows the Syms end marker: a read that did not just
    // read the Syms table starts where that table ended.
    if (!write && dbg->symsEndPosition > 0)
        gf_seek(gf, dbg->symsEndPosition);
    // The hand-over comes after the seek, so old files start from the same position as new ones.
    if (dbg->version < 30)
        return STDbg_OldAuxTableIO(gf, dbg, write);
    if (indirects_io(gf, dbg, write) != 0 || kinds_io(gf, dbg, write) != 0)
        return 1;
    if (STTable_SeekForIO(gf, &auxs, write) != 0)
        return 1;
    // A write trusts the directory's max, which STDbg_Write sets to the number of entries held
    // before the table steps run; a read uses the record's own count.
    const int32_t count = write ? auxs.max : dbg->auxsCount;
    if (count > 0 && !dbg->auxs)
        return 1;
    // A word whose kind is missing (a damaged kinds table) is carried as is.
    auto kind_of = [dbg](int32_t k) -> uint8_t {
        // The lambda looks through dbg at call time, so on a read it sees the kinds that kinds_io
        // has just loaded.
        return dbg->auxTypes && k < dbg->auxTypesCount ? dbg->auxTypes[k] : 0xFF;
    };
    for (int32_t k = 0; k < count; ++k) {
        if (write) {
            gf_write_u32(gf, convert_word(kind_of(k), static_cast<uint32_t>(dbg->auxs[k]), true));
        } else {
            // Read errors are not tested per word here; STDbg_Read checks gf_error after each
            // table step.
            dbg->auxs[k] = static_cast<int32_t>(convert_word(kind_of(k), gf_read_u32(gf), false));
        }
    }
    return STTable_EndIO(gf, &auxs, write);
}

// ---- files before version 30 ----

namespace {

const char *const kWho = "STDbg_AuxTableIO";

// Old words from the top bit down; the converter wants them from bit 0 up,
// with the continued flag (third from the top) in bit 1.
const uint8_t kOldTypeWidths[] = {1, 1, 1, 3, 7, 3, 1, 3, 3, 3, 3, 3};
// This layout puts its own flag-sized fields at bits 0 and 16, and needs no bit swap after
// reordering.
const uint8_t kOldMoreWidths[] = {1, 3, 3, 3, 3, 3, 1, 3, 3, 3, 3, 3};

// Exchanges bits 1 and 2 and keeps the rest: 2 becomes 4, 4 becomes 2, and 6 stays 6. Applying it
// twice gives the word back, so both directions share it.
uint32_t swap_bits_1_2(uint32_t w)
{
    return (w & ~6u) | ((w & 2u) << 1) | ((w & 4u) >> 1);
}

// The continued flag sits at file bit 29. For 0x20000000 reorder yields 4, and the swap turns that
// into 2, the bit old_read tests.
uint32_t old_type_from_file(uint32_t w)
{
    return swap_bits_1_2(reorder(w, kOldTypeWidths, sizeof kOldTypeWidths, false));
}

// Undoes old_type_from_file, so the steps run in the opposite order: 2 is swapped to 4, then
// reordered to 0x20000000.
uint32_t old_type_to_file(uint32_t w)
{
    return reorder(swap_bits_1_2(w), kOldTypeWidths, sizeof kOldTypeWidths, true);
}

const char *more_name(uint8_t kind)
{
    return kind == AUX_MORE_TYPE ? "atMoreType" : "atMoreType2";
}

// Replaces table i's storage by a copy of the rebuilt entries.
template <class T>
int32_t install(STDbg *dbg, int32_t i, const std::vector<T> &v)
{
    STTable &t = dbg->tables[i];
    STTable_Free(&t, count_slot(dbg, i), STDbg_TablePointerSlot(dbg, i));
    // The extra zeroed element keeps the request above zero bytes. For an empty vector calloc
    // could otherwise return null, which the next test would take for a failed allocation.
    void *block = calloc(v.size() + 1, sizeof(T));
    if (!block)
        return 1;
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (!v.empty())
        memcpy(block, v.data(), v.size() * sizeof(T));
    *STDbg_TablePointerSlot(dbg, i) = block;
    *STDbg_TableCountSlot(dbg, i) = static_cast<int32_t>(v.size());
    // The directory's max has to follow the rebuilt count, since STDbg_CheckSanity refuses a
    // loaded table whose count and max differ.
    t.max = static_cast<int32_t>(v.size());
    t.flags |= ST_TABLE_DONE;
    return 0;
}

// Loads the old words, translates them into new entries and replaces all three tables. One old
// type can become up to three new auxes, so indices shift; the indirects map an old index to its
// new one. Nothing is installed until every word has been translated.
int32_t old_read(GFile *gf, STDbg *dbg)
{
    // The map is built here instead of being read, and this bit makes indirects_io treat it as
    // present.
    dbg->tables[STDBG_IAUX_INDIRECTS].tag_a |= 1;
    if (kinds_io(gf, dbg, 0) != 0)
        return 1;
    STTable &auxs = dbg->tables[STDBG_AUXS];
    if (STTable_SeekForIO(gf, &auxs, 0) != 0)
        return 1;
    const int32_t n = dbg->auxsCount;
    // When the kinds table is shorter than the words, the rest keep 0xFF and are copied through
    // unchanged.
    std::vector<uint8_t> kinds(static_cast<size_t>(n), 0xFF);
    for (int32_t k = 0; k < n && k < dbg->auxTypesCount; ++k)
        kinds[static_cast<size_t>(k)] = dbg->auxTypes[k];
    // All words are taken into a separate vector first, because the translated list may be longer
    // than the original.
    std::vector<uint32_t> words(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k)
        words[static_cast<size_t>(k)] = gf_read_u32(gf);
    if (gf_error(gf) || STTable_EndIO(gf, &auxs, 0) != 0)
        return 1;
    std::vector<int32_t> out;
    std::vector<uint8_t> outKinds;
    std::vector<int32_t> indirects;
    // With record set, the entry's new position is noted under the next old index. If an old type
    // at 0 grows by one added word and a kind 3 aux follows, the new entries are 0, 1, 2 and the
    // indirects are 0, 2.
    auto append = [&](uint8_t kind, uint32_t word, bool record) {
        if (record)
            indirects.push_back(static_cast<int32_t>(out.size()));
        out.push_back(static_cast<int32_t>(word));
        outKinds.push_back(kind);
    };
    for (int32_t k = 0; k < n; ++k) {
        const uint8_t kind = kinds[static_cast<size_t>(k)];
        const uint32_t word = words[static_cast<size_t>(k)];
        if (kind == AUX_TYPE) {
            uint32_t o1 = old_type_from_file(word), o2 = 0;
            const bool continued = o1 & 2;
            if (continued) {
                if (k + 1 >= n) {
                    ST_Error("%s<read>: ran out of auxes looking for more info.\n", kWho);
                    return 1;
                }
                if (kinds[static_cast<size_t>(k + 1)] != AUX_MORE_TYPE) {
                    ST_Error("%s<read>: type continued, but not in aux table.\n", kWho);
                    return 1;
                }
                // The increment consumes the continuation, so the loop does not meet it again and
                // report it as a stray.
                o2 = reorder(words[static_cast<size_t>(++k)], kOldMoreWidths, sizeof kOldMoreWidths, false);
            }
            uint32_t n1 = 0, n2 = 0, n3 = 0;
            if (ST_ConvertTypes(&o1, continued ? &o2 : nullptr, &n1, &n2, &n3) != 0) {
                ST_Error("%s<read>: converting aux types.\n", kWho);
                return 1;
            }
            append(AUX_TYPE, n1, true);
            if (n1 & 2) {
                // The second word gets a map entry only if the old file had a continuation too;
                // one created by the conversion has no old index.
                append(AUX_MORE_TYPE, n2, continued);
                if (n2 & (1u << 17))
                    append(AUX_MORE_TYPE2, n3, false);
            }
        } else if (kind == 3) {
            // Only the low four bits are carried over: 0xF5 becomes 5.
            append(3, word & 15, true);
        } else if (kind == AUX_MORE_TYPE || kind == AUX_MORE_TYPE2) {
            ST_Error("%s<read>: got more type (%s) without type.\n", kWho, more_name(kind));
            return 1;
        } else {
            append(kind, word, true);
        }
    }
    if (install(dbg, STDBG_AUXS, out) != 0 || install(dbg, STDBG_AUX_TYPES, outKinds) != 0 ||
        install(dbg, STDBG_IAUX_INDIRECTS, indirects) != 0)
        return 1;
    return 0;
}

// Folds the new entries back into old words, then writes kinds and words. Here k walks the new
// auxes and out.size() is the old index being filled. Everything is built and checked before the
// first byte is written.
int32_t old_write(GFile *gf, STDbg *dbg)
{
    const int32_t n = dbg->auxsCount;
    auto kind_at = [dbg](int32_t k) -> uint8_t {
        return dbg->auxTypes && k < dbg->auxTypesCount ? dbg->auxTypes[k] : 0xFF;
    };
    // Zero means there is no index map, and the code then tries to keep each aux at its present
    // index.
    const int32_t m = dbg->iAuxIndirects ? dbg->iAuxIndirectsCount : 0;
    std::vector<uint32_t> out;
    std::vector<uint8_t> outKinds;
    int32_t k = 0;
    auto fail = [](const char *what, const char *arg) {
        ST_Error(what, kWho, arg);
        return 1;
    };
    while (k < n) {
        const uint8_t kind = kind_at(k);
        if (kind == AUX_TYPE) {
            const uint32_t n1 = static_cast<uint32_t>(dbg->auxs[k]);
            uint32_t n2 = 0, n3 = 0;
            int32_t used = 1;
            const bool has2 = n1 & 2;
            bool has3 = false;
            if (has2) {
                if (k + 1 >= n)
                    return fail("%s<write>: ran out of auxes looking for more info.\n", "");
                if (kind_at(k + 1) != AUX_MORE_TYPE)
                    return fail("%s<write>: type continued, but not in aux table.\n", "");
                n2 = static_cast<uint32_t>(dbg->auxs[k + 1]);
                // Counts the new auxes this type takes up, one to three, whatever number of old
                // words it folds into.
                used = 2;
                if (n2 & (1u << 17)) {
                    if (k + 2 >= n)
                        return fail("%s<write>: ran out of auxes looking for more info.\n", "");
                    if (kind_at(k + 2) != AUX_MORE_TYPE2)
                        return fail("%s<write>: type continued, but not in aux table.\n", "");
                    n3 = static_cast<uint32_t>(dbg->auxs[k + 2]);
                    used = 3;
                    has3 = true;
                }
            }
            uint32_t o1 = 0, o2 = 0;
            int32_t continued = 0;
            if (ST_UnconvertTypes(&n1, has2 ? &n2 : nullptr, has3 ? &n3 : nullptr, &o1, &o2, &continued) != 0)
                return fail("%s<write>: converting aux types failed.\n", "");
            const int32_t at = static_cast<int32_t>(out.size());
            // The reader's index mapping is kept: where the continuation
            // had an index of its own, it still gets a (now empty) place.
            bool emptyMore = false;
            // Say k is 4 and at is 3. If iAuxIndirects[4] is 5, the continuation had old index 4
            // and keeps a place there. If it is 6, the continuation was added on reading, so it is
            // dropped and the next aux takes index 4.
            if (has2 && !continued &&
                (m == 0 || (at + 1 < m && dbg->iAuxIndirects[at + 1] == k + 1))) {
                o1 |= 2;
                emptyMore = true;
            }
            out.push_back(old_type_to_file(o1));
            outKinds.push_back(AUX_TYPE);
            if (continued || emptyMore) {
                out.push_back(reorder(o2, kOldMoreWidths, sizeof kOldMoreWidths, true));
                outKinds.push_back(AUX_MORE_TYPE);
            }
            // The third word has no old form, so a zero word of kind 0xFF holds its index. Tables
            // built by old_read never record such a word, and there the place is simply dropped.
            if (has3 && (m == 0 || (at + 2 < m && dbg->iAuxIndirects[at + 2] == k + 2))) {
                if (STConfig_GetOption(OPT_WARN_FOR_TRUNCATED_TYPE_INFORMATION))
                    ST_Warning("%s<write>: type too complex to produce compatible output.\n", kWho);
                out.push_back(0);
                outKinds.push_back(0xFF);
            }
            k += used;
        } else if (kind == 3) {
            out.push_back(static_cast<uint32_t>(dbg->auxs[k]) & 15);
            outKinds.push_back(3);
            ++k;
        } else if (kind == AUX_MORE_TYPE || kind == AUX_MORE_TYPE2) {
            return fail("%s<write>: got more type (%s) without type.\n", more_name(kind));
        } else {
            out.push_back(static_cast<uint32_t>(dbg->auxs[k]));
            outKinds.push_back(kind);
            ++k;
        }
    }
    // Both loops below write exactly n entries, so a longer result would lose its tail; a
    // conversion that adds a continuation can cause that. A shorter one is padded with kind 0xFF
    // and word 0.
    if (k != n || static_cast<int32_t>(out.size()) > n)
        return fail("%s<write>: compatability array is a different size than the original array.\n", "");
    STTable &types = dbg->tables[STDBG_AUX_TYPES];
    if (STTable_SeekForIO(gf, &types, 1) != 0)
        return 1;
    for (int32_t j = 0; j < n; ++j)
        gf_write_u8(gf, j < static_cast<int32_t>(outKinds.size()) ? outKinds[static_cast<size_t>(j)] : 0xFF);
    if (STTable_EndIO(gf, &types, 1) != 0)
        return 1;
    STTable &auxs = dbg->tables[STDBG_AUXS];
    if (STTable_SeekForIO(gf, &auxs, 1) != 0)
        return 1;
    for (int32_t j = 0; j < n; ++j)
        gf_write_u32(gf, j < static_cast<int32_t>(out.size()) ? out[static_cast<size_t>(j)] : 0);
    return STTable_EndIO(gf, &auxs, 1);
}

}  // namespace

int32_t STDbg_OldAuxTableIO(GFile *gf, STDbg *dbg, int32_t write)
{
    return write ? old_write(gf, dbg) : old_read(gf, dbg);
}
