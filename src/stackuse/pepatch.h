// The prologue/epilogue patch table of a program built for function entry
// and exit logging: the ".qvpepatch" section lists every patched place with
// its extent and kind. Stack-usage validation follows the logged entries and
// exits through it; coverage validation tolerates instruction size changes
// inside its ranges.
#pragma once

#include <cstdint>
#include <vector>

enum : uint32_t {
    PATCH_FUNCTION_ENTRY = 1,
    PATCH_FUNCTION_EXIT = 2,
};

struct PatchEntry {
    uint64_t start;  // patched address
    uint64_t end;    // start + the record's length byte
    uint32_t kind;   // PATCH_FUNCTION_ENTRY, PATCH_FUNCTION_EXIT or another kind
};

// The entries in file order.
struct PatchTable {
    std::vector<PatchEntry> entries;
};

// Reads the ".qvpepatch" section of the program file at path. Always gives a
// table (the caller frees it): empty when path is null, the file has no such
// section, cannot be opened ("Can't open .qvpepatch section ELF") or the
// section's version is not 1 to 3 ("unhandled .qvpepatch version number").
PatchTable *PatchTableRead(const char *path);
// Null is ignored.
void PatchTableFree(PatchTable *table);
// The first entry with start <= address < end, or null.
const PatchEntry *PatchTableFind(const PatchTable *table, uint64_t address);
// The entry after entry, or null at the end.
const PatchEntry *PatchTableNext(const PatchTable *table, const PatchEntry *entry);
// Parses a section's bytes (word: 4 or 8 bytes) into table; false for an
// unhandled version, the table then being left empty.
bool PatchTableParse(PatchTable *table, const uint8_t *data, uint64_t size, int32_t word,
                     bool big_endian);
