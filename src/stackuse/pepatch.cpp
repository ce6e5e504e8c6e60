/*
 * Reads a patch table out of an ELF section and answers address lookups on it. PatchTableRead
 * copies the section's bytes into memory and hands them to PatchTableParse, which turns each
 * record into one PatchEntry. The caller then searches with PatchTableFind, steps on with
 * PatchTableNext and ends with PatchTableFree. The entry pointers handed out point into the
 * table's vector, so they hold only until the table is parsed again or freed.
 */
#include "stackuse/pepatch.h"

#include <vector>

#include "base/genout.h"
#include "objfile/elf_reader.h"

namespace {

// Takes the most significant byte first, so only the index order differs: little-endian bytes 34
// 12 are read as p[1], then p[0], giving 0x1234. With n above 8 the leading bytes would be shifted
// out.
uint64_t Field(const uint8_t *p, int32_t n, bool big_endian)
{
    uint64_t v = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t k = big_endian ? i : n - 1 - i;
        v = v << 8 | p[k];
    }
    return v;
}

uint64_t RoundUp(uint64_t v, uint64_t n)
{
    return (v + n - 1) / n * n;
}

enum : uint16_t { PATCH_FLAG_COUNTED_DATA = 8 };
enum : uint8_t { PATCH_KIND_NO_DATA = 5, PATCH_KIND_NO_EXTENT = 10, PATCH_KIND_EIGHT_BYTES = 11 };

} // namespace

bool PatchTableParse(PatchTable *table, const uint8_t *data, uint64_t size, int32_t word,
                     bool big_endian)
{
    table->entries.clear();
    if (size < static_cast<uint64_t>(word))
        return true;
    const int64_t version = static_cast<int64_t>(Field(data, word, big_endian));
    if (version < 1 || version > 3) {
        gen_error("unhandled .qvpepatch version number %I64d", version);
        return false;
    }
    // Each record: address word, u16 flags, u8 kind, u8 length, data. A
    // record that does not fit in the section ends the table.
    uint64_t at = RoundUp(static_cast<uint64_t>(word), static_cast<uint64_t>(word));
    // Testing at < size first keeps size - at from wrapping, since rounding can carry at past
    // size.
    while (at < size && size - at >= static_cast<uint64_t>(word) + 4) {
        const uint8_t *r = data + at;
        const uint64_t address = Field(r, word, big_endian);
        const uint16_t flags = static_cast<uint16_t>(Field(r + word, 2, big_endian));
        const uint8_t kind = r[word + 2];
        const uint8_t length = r[word + 3];
        uint64_t data_size = 0;
        uint64_t head = static_cast<uint64_t>(word) + 4;
        if (kind == PATCH_KIND_EIGHT_BYTES) {
            data_size = 8;
        } else if (kind == PATCH_KIND_NO_DATA) {
            data_size = 0;
        } else if (flags & PATCH_FLAG_COUNTED_DATA) {
            // The count must fit before it is read: with 8-byte words head is 12, so 16 bytes must
            // remain.
            if (size - at < head + 4)
                break;
            data_size = 4 + Field(r + head, 4, big_endian);
        } else {
            data_size = static_cast<uint64_t>(length) * 2;
        }
        PatchEntry e;
        e.start = address;
        // A kind 10 record gets end equal to start, so PatchTableFind can't match it, though
        // PatchTableNext still visits it.
        e.end = kind == PATCH_KIND_NO_EXTENT ? address : address + length;
        e.kind = kind;
        table->entries.push_back(e);
        // The entry is already stored here, so a record whose data runs past the section is kept
        // and only what follows is dropped.
        if (data_size > size - at - head)
            break;
        // With 8-byte words, a record at 8 with 10 data bytes ends at 8 + 12 + 10 = 30, and the
        // next starts at 32.
        at = RoundUp(at + head + data_size, static_cast<uint64_t>(word));
    }
    return true;
}

PatchTable *PatchTableRead(const char *path)
{
    PatchTable *table = new PatchTable;
    if (!path)
        return table;
    int32_t error = 0;
    elf_reader *reader = elf_reader_open(path, &error);
    if (!reader) {
        gen_error("Can't open .qvpepatch section ELF");
        return table;
    }
    int32_t index = -1;
    const Elf64_Shdr *section = reader->find_section(".qvpepatch", &index);
    if (section && section->sh_type != 8 && reader->seek_to_position(index, 0)) {
        // A damaged header may claim more than the file holds: read what is
        // there and parse only that.
        std::vector<uint8_t> bytes;
        const uint64_t chunk = 65536;
        uint64_t left = section->sh_size;
        while (left > 0) {
            const uint64_t n = left < chunk ? left : chunk;
            const size_t had = bytes.size();
            // Growing chunk by chunk keeps a huge sh_size from being allocated up front.
            bytes.resize(had + n);
            const uint64_t got = reader->read_bytes(n, bytes.data() + had);
            bytes.resize(had + got);
            if (got < n)
                break;
            left -= n;
        }
        PatchTableParse(table, bytes.data(), bytes.size(), reader->elf_class == 64 ? 8 : 4,
                        reader->big_endian);
    }
    delete reader;
    return table;
}

void PatchTableFree(PatchTable *table)
{
    delete table;
}

const PatchEntry *PatchTableFind(const PatchTable *table, uint64_t address)
{
    if (!table)
        return nullptr;
    for (const PatchEntry &e : table->entries)
        if (e.start <= address && address < e.end)
            return &e;
    return nullptr;
}

const PatchEntry *PatchTableNext(const PatchTable *table, const PatchEntry *entry)
{
    if (!table || !entry || table->entries.empty())
        return nullptr;
    // entry must point into this same table, as the comparison and the step rely on the vector's
    // contiguous storage.
    const PatchEntry *last = &table->entries.back();
    return entry < last ? entry + 1 : nullptr;
}
