// The header of a per-object debug file: version and marker, the fields
// each format version stores, the table directory, and its checks.
#include "base/genalloc.h"
#include "base/genout.h"
#include "symtab/core/stconfig.h"
#include "symtab/files/stdbo.h"
#include "symtab/files/stdnm.h"
#include "symtab/files/stencode.h"
#include "symtab/files/stfieldio.h"

namespace {

// Reads, writes and checks the header of a debug file, field by field. STDbg_CheckVersion takes
// the version and the marker string off the stream and must run before STDbg_ReadHeader, because
// the stored version decides which fields follow. One routine, header_fields, serves both
// directions, so reader and writer keep the same field order. STDbg_WriteHeader puts out the
// directory after the fields, and STDbg_WriteOffsets later returns to that position.
// STDbg_CheckHeadSanity tests the ranges of what was read.
const char *name_of(const STDbg *dbg)
{
    return dbg->name ? dbg->name : "";
}

using Field = ST_FieldIO;

// Fields 3 to 20: from the address encoding to the table count, both
// directions. The writer always claims 21 tables.
void header_fields(Field &io, STDbg *d)
{
    // The version must already be set, since each test below uses it to decide whether a field
    // takes part in the stream at all.
    const uint32_t v = d->version;
    const bool rd = !io.write;
    // The mode travels in encoded form. When reading, this first value is overwritten by the byte
    // from the file and then decoded; when writing, it is what goes out.
    uint8_t mode = ST_AddressModeByte(d->addressMode);
    io.u8(mode);
    if (rd)
        d->addressMode = ST_AddressModeFromByte(mode);
    io.u8(d->fIsDlOFile);
    // Versions below 15 do not store this field, so a reader derives it from fIsDlOFile, which
    // must therefore have been read just before.
    if (v >= 15)
        io.u8(d->hasAddresses);
    else if (rd)
        d->hasAddresses = d->fIsDlOFile;
    io.u8(d->fBrowseInfo);
    if (v >= 12) {
        io.u8(d->headerByte7);
        io.u8(d->producerType);
        io.u8(d->headerByte9);
        if (v >= 21) {
            io.u32(d->producerFlags);
        } else {
            // One byte: its bit 7 also stands for flag 8.
            uint8_t b = static_cast<uint8_t>(d->producerFlags);
            // Writing keeps the low eight bits of the flags. Reading 0x85 gives 0x85 | 0x100 =
            // 0x185, while 0x05 stays 0x05.
            io.u8(b);
            if (rd)
                d->producerFlags = b | ((b & 0x80u) << 1);
        }
    }
    if (v >= 14)
        io.u8(d->language);
    if (v >= 23) {
        io.u8(d->lcAbiStyle);
        io.u8(d->lcAbiVersion);
        io.u8(d->lcMangleStyle);
        io.u8(d->lcMangleVersion);
    }
    if (v >= 27) {
        io.u8(d->compilationHostType);
        io.u8(d->headerByte14);
        io.u8(d->fCodeCoverageAnalysis);
        // Two bits are kept in either direction; higher bits in the byte are dropped on reading
        // and never written.
        uint8_t bits = d->headerFlagBits & 3;
        io.u8(bits);
        if (rd)
            d->headerFlagBits = bits & 3;
        io.u8(d->headerByte17);
    }
    io.i32_fixed(d->iSymGlobal);
    // These two fields are in the stream only when fIsDlOFile is set. A wrong flag would shift all
    // that follows, including the table count.
    if (d->fIsDlOFile) {
        io.u32(d->dnmStringBase);
        io.u32(d->numDnmStrings);
    }
    // The count written is the constant, and d->numTables is left as it was. A reader stores the
    // count from the file, which then tells how many directory entries to consume.
    if (io.write) {
        uint8_t n = ST_DBG_NUM_TABLES;
        io.u8(n);
    } else {
        io.u8(d->numTables);
    }
}

bool bad_language(uint32_t lc)
{
    // Accepts 0 to 16, 30, 31 and 255, so 17 is bad. Versions below 14 store no language, and the
    // value already in the record is tested instead.
    return !(lc <= 16 || lc == 30 || lc == 31 || lc == 255);
}

}  // namespace

// Returns 0 when the file can be read and 1 when it is refused. The version is stored in the
// record even on refusal.
int32_t STDbg_CheckVersion(GFile *gf, STDbg *dbg)
{
    dbg->version = gf_read_u32(gf);
    const int32_t v = static_cast<int32_t>(dbg->version);
    if (dbg->version < STDBG_OLDEST_VERSION) {
        ST_Error("\"%s\" has version %d, which is no longer supported", name_of(dbg), v);
        return 1;
    }
    // The limit tested is the development version, while the message names the newest version. A
    // file with exactly the development version passes with a warning.
    if (dbg->version > STDBG_DEVELOPMENT_VERSION) {
        const char *prog = gen_getprogname();
        ST_Error("\"%s\" has version %d, %s only supports up to version %d", name_of(dbg), v,
                 prog ? prog : "this utility", static_cast<int32_t>(STDBG_NEWEST_VERSION));
        return 1;
    }
    if (dbg->version == STDBG_DEVELOPMENT_VERSION)
        ST_Warning("\"%s\" has version %d, which is the development version", name_of(dbg), v);
    // The record owns its marker string, so the old one is released before the next is read. A
    // null marker is warned about but does not fail the check.
    gen_free_hook(dbg->magic);
    dbg->magic = gf_read_string(gf);
    if (!dbg->magic)
        ST_Warning("\"%s\" has a NULL magic string\n", name_of(dbg));
    return 0;
}

int32_t STDbg_ReadHeader(GFile *gf, STDbg *dbg)
{
    Field io{gf, false, 0};
    // The fields come first because they deliver numTables, which the directory read needs.
    // Entries are read in the wide form from version 36 on.
    header_fields(io, dbg);
    // Entries beyond the tables this reader knows are read and dropped.
    STTable_ReadOffsets(gf, dbg->tables, ST_DBG_NUM_TABLES, dbg->numTables, dbg->version >= 36);
    // The frames entry of the directory also carries the frame kind and, in bit 0 of its second
    // tag, the frame flag. Both are copied out once the directory is in.
    dbg->frameKind = dbg->tables[STDBG_FRAMES].tag_a;
    dbg->frameFlag = dbg->tables[STDBG_FRAMES].tag_b & 1;
    // With the option set, the range checks are skipped and only a stream error can make the read
    // fail.
    if (!STConfig_GetOption(ST_OPT_NO_SANITY_CHECK) && STDbg_CheckHeadSanity(dbg) != 0) {
        ST_ReportCorruption(static_cast<ST_SymTab *>(dbg->symTab), 0,
                            "Corruption in symbol file is detected:\n%s", name_of(dbg));
        return 1;
    }
    return ST_CheckStreamError(gf, 0, "reading .dbg header") ? 1 : 0;
}

int32_t STDbg_WriteHeader(GFile *gf, STDbg *dbg, int64_t *directoryPosition)
{
    gf_write_u32(gf, dbg->version);
    gf_write_string(gf, dbg->magic);
    Field io{gf, true, 0};
    header_fields(io, dbg);
    const int32_t wide = dbg->version >= 36;
    if (STTable_WriteDirectory(gf, dbg->tables, ST_DBG_NUM_TABLES, directoryPosition, wide) != 0)
        return ST_CheckStreamError(gf, 1, "writing .dbg header") ? 1 : 0;
    return ST_CheckStreamError(gf, 0, "writing .dbg header") ? 1 : 0;
}

int32_t STDbg_WriteOffsets(GFile *gf, STDbg *dbg, int64_t directoryPosition)
{
    // Must be chosen by the same rule as in STDbg_WriteHeader, or the offsets would not fit the
    // entries already in the file.
    const int32_t wide = dbg->version >= 36;
    if (STTable_WriteOffsets(gf, dbg->tables, ST_DBG_NUM_TABLES, directoryPosition, wide) != 0)
        return ST_CheckStreamError(gf, 1, "fixing .dbg table offsets") ? 1 : 0;
    return ST_CheckStreamError(gf, 0, "fixing .dbg table offsets") ? 1 : 0;
}

int32_t STDbg_CheckHeadSanity(const STDbg *d)
{
    const char *what = nullptr;
    int64_t value = 0;
    auto fail = [&](const char *field, int64_t v) {
        what = field;
        value = v;
    };
    // Upper limit for iSymGlobal in the chain below. The value -1 is accepted, and so is one equal
    // to this maximum.
    const int32_t symsMax = d->tables[STDBG_SYMS].max;
    if (d->version < 5 || d->version > 92)
        fail("dbg version", d->version);
    else if (d->addressMode >= 11)
        fail("address mode", d->addressMode);
    else if (d->fIsDlOFile > 1)
        fail("fIsDlOFile flag", d->fIsDlOFile);
    else if (d->producerType > 32)
        fail("producerType", d->producerType);
    else if (d->producerFlags >> 16)
        fail("producerType", d->producerFlags);
    else if (bad_language(d->language))
        fail("language", d->language);
    else if (d->compilationHostType > 6)
        fail("compilationHostType", d->compilationHostType);
    else if (d->lcAbiStyle > 16)
        fail("lcAbiStyle", d->lcAbiStyle);
    else if (d->lcAbiVersion > 16)
        fail("lcAbiVersion", d->lcAbiVersion);
    else if (d->lcMangleStyle > 16)
        fail("lcMangleStyle", d->lcMangleStyle);
    else if (d->lcMangleVersion > 16)
        fail("lcMangleVersion", d->lcMangleVersion);
    else if (d->fCodeCoverageAnalysis > 2)
        fail("fCodeCoverageAnalysis", d->fCodeCoverageAnalysis);
    else if (d->iSymGlobal != -1 && (d->iSymGlobal < 0 || d->iSymGlobal > symsMax))
        fail("iSymGlobal", d->iSymGlobal);
    else if (static_cast<int32_t>(d->dnmStringBase) < 0)
        fail("dnmStringBase", static_cast<int32_t>(d->dnmStringBase));
    else if (static_cast<int32_t>(d->numDnmStrings) < 0)
        fail("numDnmStrings", static_cast<int32_t>(d->numDnmStrings));
    else if (d->numTables > 61)
        fail("numTables", d->numTables);
    // The chain stops at its first failing test, so one field is reported even when several are
    // bad.
    if (what) {
        ST_Error("[STDbg_CheckHeadSanity] Invalid %s (%d)", what, static_cast<int32_t>(value));
        return 1;
    }
    // A file may claim more tables than the record has room for: with a claim of 40, the 21 known
    // entries are checked.
    const int32_t n = d->numTables < ST_DBG_NUM_TABLES ? int32_t(d->numTables) : int32_t(ST_DBG_NUM_TABLES);
    for (int32_t i = 0; i < n; ++i) {
        const STTable &t = d->tables[i];
        // An offset with its top bit set turns negative here and is refused.
        if (static_cast<int64_t>(t.offset) < 0) {
            ST_Error("[STDbg_CheckHeadSanity] Invalid offset 0x%I64x for table with index %d",
                     static_cast<int64_t>(t.offset), i);
            return 1;
        }
        // One message serves both limits; it shows max when that is negative, otherwise the second
        // count.
        if (t.max < 0 || t.second_count > 20) {
            ST_Error("[STDbg_CheckHeadSanity] Invalid max %d for table with index %d",
                     t.max < 0 ? t.max : static_cast<int32_t>(t.second_count), i);
            return 1;
        }
    }
    return 0;
}
