/*
 * Condenses the loadable contents of an ELF file into one checksum line. The reader opens the file
 * and supplies the section headers in index order; for each section that counts, its address and
 * size go into a running CRC-32, followed by its bytes in 64 KiB pieces. The CRC and byte total
 * carry across sections, so changing the order of these steps changes the text for every file.
 */
#include "objfile/elf_digest.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/gennumber.h"
#include "base/gensafefile.h"
#include "objfile/elf_reader.h"

namespace {

enum : uint32_t { SECTION_NOBITS = 8, SECTION_ALLOC = 2 };

// Feeds the number lowest byte first whatever the host's byte order, so 0x1234 goes in as 34 12
// and six zeros.
uint32_t crc_of_number(uint64_t value, uint32_t crc)
{
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    return gen_crc32_update(bytes, sizeof bytes, crc);
}

} // namespace

bool elf_contents_digest(const char *path, std::string *digest)
{
    digest->clear();
    int32_t error = 0;
    std::unique_ptr<elf_reader> reader(path ? elf_reader_open(path, &error) : nullptr);
    if (!reader)
        return false;
    const int64_t fileSize = gen_file_size(path);
    // CRC-32 starts from all ones and is inverted when printed, so a file with no counted section
    // gives crc32=00000000,bytes=0.
    uint32_t crc = 0xFFFFFFFFu;
    uint64_t total = 0;
    std::vector<uint8_t> chunk(65536);
    // Section 0 is ELF's reserved null entry.
    for (uint32_t i = 1; i < reader->section_count(); ++i) {
        const Elf64_Shdr *s = reader->section(static_cast<int32_t>(i));
        if (!(s->sh_flags & SECTION_ALLOC) || s->sh_type == SECTION_NOBITS || s->sh_size == 0)
            continue;
        crc = crc_of_number(s->sh_addr, crc);
        crc = crc_of_number(s->sh_size, crc);
        // A header that claims more than the file holds counts what is
        // there (nothing where it starts past the end, where a seek could
        // not go): the same file gives the same text.
        if (fileSize < 0 || s->sh_offset >= static_cast<uint64_t>(fileSize))
            continue;
        if (!reader->seek_to_position(static_cast<int32_t>(i), 0))
            return false;
        // The offset is below fileSize here, so the subtraction can't wrap. A section of 150000
        // bytes is read as 65536, 65536 and 18928.
        for (uint64_t left = std::min<uint64_t>(s->sh_size, static_cast<uint64_t>(fileSize) - s->sh_offset);
             left > 0;) {
            const uint64_t want = left < chunk.size() ? left : chunk.size();
            const uint64_t got = reader->read_bytes(want, chunk.data());
            crc = gen_crc32_update(chunk.data(), got, crc);
            total += got;
            if (got < want)
                break;
            left -= got;
        }
    }
    char text[48];
    std::snprintf(text, sizeof text, "crc32=%08" PRIx32 ",bytes=%" PRIu64, ~crc, total);
    *digest = text;
    return true;
}
