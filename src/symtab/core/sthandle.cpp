/*
 * Turns text addresses into handles and back by flipping a mask bit, with a check bit for
 * addresses that already carry the mask. Marking and unmarking read the same two process-wide
 * globals, so a handle can be undone only under the pair it was made with. Initialisation picks
 * that pair by trying candidates on sample addresses. The text functions sit on top and turn a
 * refusal into a report plus 0 or a placeholder text.
 */
#include "symtab/core/sthandle.h"

#include "base/genalloc.h"
#include "symtab/core/stconfig.h"

uint64_t memoryResidentStringBits = 0x8000000000000000ull;
uint64_t memoryResidentCheckBits = 0;

namespace {

// An address with neither bit gets the mask flipped in; one with both is its own handle. With bits
// 63 and 62, 0x1000 becomes 0x8000000000001000 while 0xC000000000001000 stays. Anything between is
// refused, as its handle would be read back as another address.
bool mark_with(uint64_t address, uint64_t mask, uint64_t check, uint64_t *handle)
{
    if ((address & mask) == 0 && (address & check) == 0) {
        *handle = address ^ mask;
        return true;
    }
    if ((address & mask) != 0 && (address & check) != 0) {
        *handle = address;
        return true;
    }
    return false;
}

// Objects whose addresses stand for the static data of the process.
int g_sample_a = 0;
int g_sample_b = 0;
const char kSampleText[] = "sample";

bool pair_passes(uint64_t mask, uint64_t check)
{
    int local = 0;
    void *heap = gen_calloc_hook(1, 1);
    ++g_sample_a;
    ++g_sample_b;
    const void *samples[] = {&local, heap, &g_sample_a, &g_sample_b, kSampleText};
    bool ok = true;
    for (const void *p : samples) {
        uint64_t h;
        if (!mark_with(reinterpret_cast<uintptr_t>(p), mask, check, &h))
            ok = false;
    }
    gen_free_hook(heap);
    return ok;
}

bool g_bits_initialised = false;

}  // namespace

int32_t ST_InitMemoryResidentStringBits(void)
{
    static int32_t result = 0;
    if (g_bits_initialised)
        return result;
    g_bits_initialised = true;
    const uint64_t bit63 = 0x8000000000000000ull, bit62 = 0x4000000000000000ull;
    const uint64_t pairs[4][2] = {
        {bit63, 0},
        {memoryResidentStringBits, memoryResidentCheckBits},
        {0, 0},
        {bit63, bit62},
    };
    // The first passing pair wins, so the current globals are tried only after plain bit 63. If
    // none passes, they stay as they were and later calls repeat the -1.
    for (const auto &pair : pairs) {
        if (pair_passes(pair[0], pair[1])) {
            memoryResidentStringBits = pair[0];
            memoryResidentCheckBits = pair[1];
            return result = 0;
        }
    }
    return result = -1;
}

int32_t ST_SetMemoryResidentStringBits(uint64_t mask, uint64_t check)
{
    ST_InitDebugFlagNames();
    // Has to run before the assignments: afterwards a later initialisation returns early and
    // cannot overwrite the caller's pair.
    ST_InitMemoryResidentStringBits();
    memoryResidentStringBits = mask;
    memoryResidentCheckBits = check;
    return 0;
}

void ST_ReportStringCollision(uint64_t value)
{
    ST_Error("memory string collides with memoryResidentStringBits (%p,%p,%p)!",
             reinterpret_cast<void *>(value),
             reinterpret_cast<void *>(memoryResidentStringBits),
             reinterpret_cast<void *>(memoryResidentCheckBits));
}

bool ST_MarkMemoryAddress(uint64_t address, uint64_t *handle)
{
    ST_InitDebugFlagNames();
    return mark_with(address, memoryResidentStringBits, memoryResidentCheckBits, handle);
}

bool ST_UnmarkMemoryHandle(uint64_t handle, uint64_t *address)
{
    ST_InitDebugFlagNames();
    uint64_t mask = memoryResidentStringBits, check = memoryResidentCheckBits;
    // With a zero mask, marking changed nothing, so the handle is already the address.
    if (mask == 0) {
        *address = handle;
        return true;
    }
    if ((handle & mask) == 0)
        return false;
    *address = (handle & check) ? handle : (handle ^ mask);
    return true;
}

ST_Iss ST_IssFromMemoryString(const char *text)
{
    // Null and empty text share handle 0, which reads back as an empty string.
    if (!text || !*text)
        return 0;
    uint64_t handle;
    if (!ST_MarkMemoryAddress(reinterpret_cast<uintptr_t>(text), &handle)) {
        ST_ReportStringCollision(reinterpret_cast<uintptr_t>(text));
        return 0;
    }
    return handle;
}

const char *ST_StringFromMemoryIss(ST_Iss handle)
{
    if (handle == 0)
        return "";
    uint64_t address;
    if (!ST_UnmarkMemoryHandle(handle, &address)) {
        ST_ReportStringCollision(handle);
        return "<BAD_ISS>";
    }
    return reinterpret_cast<const char *>(static_cast<uintptr_t>(address));
}
