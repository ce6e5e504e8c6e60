// The record tables of a per-object debug file: one function per table that
// reads (write 0) or writes (write 1) its records in the layout of each
// format version, checking every record it reads.
#include <cstdlib>
#include <cstring>

#include "symtab/core/stconfig.h"
#include "symtab/files/stdbo.h"
#include "symtab/files/stdnm.h"
#include "symtab/files/stfieldio.h"
#include "target/records/gadr.h"

namespace {

// The option is a negative one: setting it turns the record checks off.
bool checks_on()
{
    return !STConfig_GetOption(ST_OPT_NO_SANITY_CHECK);
}

uint32_t *count_slot(STDbg *dbg, int32_t i)
{
    // The table helpers take an unsigned count, while the debug file keeps a signed one of the
    // same size.
    return reinterpret_cast<uint32_t *>(STDbg_TableCountSlot(dbg, i));
}

// Whether a read of table i has nothing to do: not wanted, or already read
// and kept.
bool read_skips(const STDbg *dbg, int32_t i)
{
    const STTable &t = dbg->tables[i];
    if (t.flags & ST_TABLE_SKIPPED)
        return true;
    // A finished table is read again unless the option to keep loaded tables is set.
    return (t.flags & ST_TABLE_DONE) && STConfig_GetOption(ST_OPT_KEEP_LOADED_TABLE);
}

// An int for versions before 36, a long from 36 on.
void int_or_long(ST_FieldIO &io, int64_t &x)
{
    if (io.version >= 36) {
        io.vi64(x);
    } else {
        int32_t v = static_cast<int32_t>(x);
        io.vi32(v);
        // Takes over the value just read, sign-extended to 64 bits; when writing, x is left cut to
        // 32 bits.
        x = v;
    }
}

// The records of table i between its positioning and its end marker. The
// writer stores the count the directory gives.
template <class R, class Fields, class Check>
int32_t record_table(GFile *gf, STDbg *dbg, int32_t i, int32_t write, Fields fields, Check check)
{
    // A skipped read counts as success and does not move the file position.
    if (!write && read_skips(dbg, i))
        return 0;
    if (STTable_SeekForIO(gf, &dbg->tables[i], write) != 0)
        return 1;
    ST_FieldIO io{gf, write != 0, dbg->version};
    // After allocation the reader relies on the count slot, not on the directory's maximum.
    const int32_t count = write ? dbg->tables[i].max : *STDbg_TableCountSlot(dbg, i);
    R *records = static_cast<R *>(*STDbg_TablePointerSlot(dbg, i));
    // Entries without storage are a failure; an empty table may have a null pointer and still goes
    // on to its end marker.
    if (count > 0 && !records)
        return 1;
    for (int32_t k = 0; k < count; ++k) {
        fields(io, records[k], k);
        // Only reads are checked. The first bad record ends the read, and the end marker is then
        // not consumed.
        if (!write && checks_on() && check(dbg, &records[k]) != 0) {
            STDbg_ReportCorruptRecord(dbg);
            return 1;
        }
        if (!write && gf_error(gf))
            return 1;
    }
    return STTable_EndIO(gf, &dbg->tables[i], write);
}

// For tables whose records have no check of their own. It takes a void pointer so that it fits any
// record type.
int32_t no_check(const STDbg *, const void *)
{
    return 0;
}

// Procedure flags of files from version 26: file bit k holds flag bit
// kProcFlagBits[k].
const uint8_t kProcFlagBits[17] = {0, 9, 1, 7, 8, 5, 6, 2, 3, 4, 11, 12, 13, 14, 15, 16, 17};

// From version 26, flag bit 9 (0x200) becomes file bit 1 (0x2), as kProcFlagBits[1] is 9. Flag bit
// 10 is not in that list and is not stored. Before version 26 only eight flags are kept, so the
// result fits one byte.
uint32_t proc_flags_to_file(const STDbg *dbg, uint32_t flags)
{
    uint32_t w = 0;
    if (dbg->version >= 26) {
        for (uint32_t k = 0; k < 17; ++k)
            w |= ((flags >> kProcFlagBits[k]) & 1u) << k;
        return w;
    }
    // In the older layout file bit 4 holds flag bit 9 or flag bit 10, depending on bit 0 of the
    // table's tag_a. The reader makes the same choice, so the tag must be the same in both
    // directions.
    const uint32_t bit4 = (dbg->tables[STDBG_PROCS].tag_a & 1) ? 9 : 10;
    const uint8_t bits[8] = {0, 5, 1, 2, static_cast<uint8_t>(bit4), 6, 7, 8};
    for (uint32_t k = 0; k < 8; ++k)
        w |= ((flags >> bits[k]) & 1u) << k;
    return w;
}

// The inverse of proc_flags_to_file; the bit lists of the two must stay identical. Flags that the
// version does not store come back as 0.
uint32_t proc_flags_from_file(const STDbg *dbg, uint32_t w)
{
    uint32_t flags = 0;
    if (dbg->version >= 26) {
        for (uint32_t k = 0; k < 17; ++k)
            flags |= ((w >> k) & 1u) << kProcFlagBits[k];
        return flags;
    }
    const uint32_t bit4 = (dbg->tables[STDBG_PROCS].tag_a & 1) ? 9 : 10;
    const uint8_t bits[8] = {0, 5, 1, 2, static_cast<uint8_t>(bit4), 6, 7, 8};
    for (uint32_t k = 0; k < 8; ++k)
        flags |= ((w >> k) & 1u) << bits[k];
    return flags;
}

// Line stab flags word of the file from the record's flags, and back.
enum : uint32_t { LS_FLAG_A = 25, LS_FLAG_B = 26, LS_FLAG_C = 27 };

// File bits 0 to 14 hold the 3-bit fields, 15 to 19 the five lowest flags from version 17, and the
// rest the additions of version 24. Bit 25 is the exception: it is written for every version.
uint32_t line_word_to_file(uint32_t version, uint32_t f)
{
    uint32_t w = (f >> ST_LS_IS_NOT_TEXT_SHIFT) & 0x7FFF;  // the five 3-bit fields
    if (version >= 17) {
        w |= ((f >> 1) & 1u) << 15;
        w |= ((f >> 2) & 1u) << 16;
        w |= ((f >> 3) & 1u) << 17;
        w |= ((f >> 4) & 1u) << 18;
        w |= (f & 1u) << 19;
    }
    if (version >= 24) {
        // This 5-bit field is split, because file bits 24 and 25 hold other flags: its low four
        // bits go to 20 to 23 and the fifth to 26. A value of 19 is stored as 3 << 20 and 1 << 26,
        // together 0x4300000.
        uint32_t lck = (f >> ST_LS_LCK_SHIFT) & 31;
        w |= (lck & 15) << 20;
        w |= (lck >> 4) << 26;
        w |= ((f >> LS_FLAG_A) & 1u) << 24;
        w |= ((f >> LS_FLAG_C) & 1u) << 27;
    }
    w |= ((f >> LS_FLAG_B) & 1u) << 25;
    return w;
}

// Must mirror line_word_to_file bit for bit. Before version 17 the five low flags are not in the
// file, so the first two are taken as set; before version 24 the split field is left at 0.
uint32_t line_word_from_file(uint32_t version, uint32_t w)
{
    uint32_t f = (w & 0x7FFF) << ST_LS_IS_NOT_TEXT_SHIFT;
    if (version >= 17) {
        f |= ((w >> 15) & 1u) << 1;
        f |= ((w >> 16) & 1u) << 2;
        f |= ((w >> 17) & 1u) << 3;
        f |= ((w >> 18) & 1u) << 4;
        f |= (w >> 19) & 1u;
    } else {
        f |= 3;  // bit 0 and in line-and-address order
    }
    if (version >= 24) {
        uint32_t lck = ((w >> 20) & 15) | (((w >> 26) & 1u) << 4);
        f |= lck << ST_LS_LCK_SHIFT;
        f |= ((w >> 24) & 1u) << LS_FLAG_A;
        f |= ((w >> 27) & 1u) << LS_FLAG_C;
    }
    f |= ((w >> 25) & 1u) << LS_FLAG_B;
    return f;
}

// The low half is the next link and the high half the previous one: 0x00020001 gives next 1 and
// previous 2, and -1 sets both to -1.
void set_link_word(ST_LineStab &s, int32_t word)
{
    s.nextByILine = static_cast<int16_t>(static_cast<uint32_t>(word) & 0xFFFF);
    s.prevByILine = static_cast<int16_t>(static_cast<uint32_t>(word) >> 16);
}

// The callee of a call record: a symbol index (flag bit 1) or a name, both
// kept in the one 64-bit field and stored as a handle.
void callee(ST_FieldIO &io, int64_t &c)
{
    ST_Iss h = static_cast<ST_Iss>(c);
    io.hdl(h);
    // Goes through a signed 32-bit number, so a handle of 0xFFFFFFFF becomes -1 in the wide field.
    if (!io.write)
        c = static_cast<int64_t>(static_cast<int32_t>(h));
}

}  // namespace

void STDbg_ReportCorruptRecord(STDbg *dbg)
{
    ST_ReportCorruption(static_cast<ST_SymTab *>(dbg->symTab), 0, "Corruption in symbol file is detected:\n%s",
                        dbg->name ? dbg->name : "");
}

// Returns -1 for a bad argument and 1 for a table whose entries cannot be sized. The count and
// pointer slots are passed on so that the allocation can fill them.
int32_t STDbg_AllocTable(GFile *gf, STDbg *dbg, int32_t i)
{
    if (!dbg || i < 0 || i >= ST_DBG_NUM_TABLES)
        return -1;
    const int32_t size = STDbg_TableEntrySize(dbg, i);
    // An unknown entry size matters only if the table has entries and is wanted; an empty or
    // skipped one passes.
    if (size < 0 && dbg->tables[i].max > 0 && !(dbg->tables[i].flags & ST_TABLE_SKIPPED))
        return 1;
    // These three tables are allocated as arrays of 32-bit words; the rest use the plain kind.
    const int32_t kind =
        (i == STDBG_SYM_COPY_FORWARD || i == STDBG_IAUX_INDIRECTS || i == STDBG_AUXS) ? ST_TABLE_STORED_U32
                                                                                      : ST_TABLE_STORED_PLAIN;
    // The size passed on is at least 1, which also covers empty or skipped tables of unknown entry
    // size.
    return STTable_AllocForRead(&dbg->tables[i], count_slot(dbg, i), STDbg_TablePointerSlot(dbg, i),
                                static_cast<uint32_t>(size < 1 ? 1 : size), gf, kind);
}

int32_t STDbg_StringTableIO(GFile *gf, STDbg *dbg, int32_t write)
{
    if (!write && read_skips(dbg, STDBG_STRINGS))
        return 0;
    // Strings are one block of bytes, so there are no records to decode and no check per entry.
    return STTable_ByteArrayIO(gf, &dbg->tables[STDBG_STRINGS], count_slot(dbg, STDBG_STRINGS),
                               STDbg_TablePointerSlot(dbg, STDBG_STRINGS), 1, write);
}

int32_t STDbg_FileTableIO(GFile *gf, STDbg *dbg, int32_t write)
{
    auto fields = [dbg](ST_FieldIO &io, ST_File &f, int32_t) {
        io.triple(f.baseName, f.relName, f.fullName);
        io.idx(f.iLineMax);
        io.vi32(f.value);
        // Only a dlo file stores this index; for other files the reader sets -1, so the field
        // never keeps stale memory.
        if (dbg->fIsDlOFile)
            io.idx(f.iSourceFile);
        else if (!io.write)
            f.iSourceFile = -1;
        // Files before version 8 hold two more indices here. The reader drops them and the writer
        // puts -1 in both, which keeps the following fields in place.
        if (io.version < 8) {
            int32_t a = -1, b = -1;
            io.idx_pair(a, b);
        }
        io.idx_pair(f.iProc, f.iProcMax);
        if (io.version >= 10)
            io.vu32s(f.iLineStabBaseForSourceLineLabels);
        else if (!io.write)
            f.iLineStabBaseForSourceLineLabels = 0;
        io.u8(f.language);
        io.u8(f.byte2);
        // The back pointer is not stored, and is set within the field step so that the sanity
        // check can already rely on it.
        if (!io.write)
            f.dbg = dbg;
    };
    int32_t r = record_table<ST_File>(gf, dbg, STDBG_FILES, write, fields, STDbg_CheckFileSanity);
    // Before version 14 the header has no language: the first file gives it.
    if (r == 0 && !write && dbg->version < 14 && dbg->filesCount > 0 && dbg->files)
        dbg->language = dbg->files[0].language;
    return r;
}

int32_t STDbg_ProcTableIO(GFile *gf, STDbg *dbg, int32_t write)
{
    auto fields = [dbg](ST_FieldIO &io, ST_Proc &p, int32_t) {
        io.pair(p.useName, p.mangledName);
        // Without addresses nothing is stored for the range, and the reader marks both ends
        // invalid instead of leaving them unset.
        if (dbg->hasAddresses) {
            io.range(p.begin, p.end);
        } else if (!io.write) {
            gadr_set_invalid(p.begin);
            gadr_set_invalid(p.end);
        }
        io.vi32(p.preData);
        if (io.version >= 9)
            io.vu32s(p.postData);
        else if (!io.write)
            p.postData = 0;
        io.idx_pair(p.iSym, p.iSymMax);
        // The first stab in line order is stored only from version 22; older files give -1 for it,
        // with the other two indices stored as a pair.
        if (io.version >= 22) {
            io.idx_triple(p.iLineStab, p.iLineStabFirstByILine, p.iLineStabMax);
        } else {
            io.idx_pair(p.iLineStab, p.iLineStabMax);
            if (!io.write)
                p.iLineStabFirstByILine = -1;
        }
        io.idx_triple(p.iLine, p.iLineFirstLbrac, p.iLineMax);
        io.idx(p.iFile);
        io.idx(p.iFrameInfo);
        if (io.version >= 6) {
            // Widened for the variable-length form and cut back to 8 bits after reading.
            uint32_t b = p.kind;
            io.vu32(b);
            p.kind = static_cast<uint8_t>(b);
        } else if (!io.write) {
            p.kind = 0;
        }
        if (io.version >= 7) {
            uint32_t w = io.write ? proc_flags_to_file(dbg, p.flags) : 0;
            if (io.version >= 26) {
                io.vu32(w);
            } else {
                // The older flags occupy eight bits, so one byte holds them all.
                uint8_t b = static_cast<uint8_t>(w);
                io.u8(b);
                w = b;
            }
            if (!io.write)
                p.flags = proc_flags_from_file(dbg, w);
        } else if (!io.write) {
            p.flags = 0;
        }
        // Fields that exist only in memory start afresh with each read; an index of -1 leaves the
        // cache naming no entry.
        if (!io.write) {
            p.dbg = dbg;
            p.cachedIndex = -1;
            p.cachedValue = 0;
        }
    };
    return record_table<ST_Proc>(gf, dbg, STDBG_PROCS, write, fields, STDbg_CheckProcSanity);
}

int32_t STDbg_LineTableIO(GFile *gf, STDbg *dbg, int32_t write)
{
    auto fields = [dbg](ST_FieldIO &io, ST_LineStab &s, int32_t k) {
        const uint32_t v = io.version;
        io.vu32s(s.iLine);
        io.vi32(s.dadr);
        // The links of a line stab have four forms, chosen by hasAddresses, the version and the
        // table's tag. The tests must be the same for reading and writing, since nothing in the
        // record tells which form was used.
        if (!dbg->hasAddresses && (dbg->tables[STDBG_LINES].tag_a & 1) && v > 12) {
            int32_t word = ST_LineStabMagic(&s);
            io.idx(word);
            if (!io.write)
                set_link_word(s, word);
        } else if (dbg->hasAddresses && v >= 9 && v <= 16) {
            // Versions 9 to 16 store the absolute index of the next stab, while memory keeps the
            // distance. Record 10 with distance 3 stores 13, and reading takes 10 off again. The
            // previous link is not stored and becomes 0.
            int32_t next = s.nextByILine + k;
            io.idx(next);
            if (!io.write) {
                s.nextByILine = static_cast<int16_t>(next - k);
                s.prevByILine = 0;
            }
        } else if (dbg->hasAddresses && v >= 17) {
            // From version 17 the distances themselves are stored. The previous one is present
            // only from version 19; in 17 and 18 the reader sets it to -1.
            int32_t next = s.nextByILine, prev = s.prevByILine;
            io.vi32(next);
            if (v >= 19)
                io.vi32(prev);
            else
                prev = -1;
            if (!io.write) {
                s.nextByILine = static_cast<int16_t>(next);
                s.prevByILine = static_cast<int16_t>(prev);
            }
        } else if (!io.write) {
            if (dbg->hasAddresses) {
                // With no links in the file, the stabs are taken to follow one another: the next
                // is one ahead and the previous one behind.
                s.nextByILine = 1;
                s.prevByILine = -1;
            } else {
                // Sets both links to -1.
                set_link_word(s, -1);
            }
        }
        if (v >= 7) {
            // Versions 7 to 18 have an extra word before the flags. It is written as 0 and ignored
            // when read, but must be consumed to reach the flags.
            if (v < 19) {
                uint32_t dropped = 0;
                io.vu32(dropped);
            }
            uint32_t w = io.write ? line_word_to_file(v, s.flags) : 0;
            io.vu32(w);
            if (!io.write)
                s.flags = line_word_from_file(v, w);
        } else if (!io.write) {
            // The same two flags that line_word_from_file assumes for files before version 17.
            s.flags = 3;
        }
    };
    return record_table<ST_LineStab>(gf, dbg, STDBG_LINES, write, fields, STDbg_CheckLineStabSanity);
}

int32_t STDbg_FrameTableIO(GFile *gf, STDbg *dbg, int32_t write)
{
    // Kind 0 has no records whatever count the directory gives.
    if (dbg->frameKind == 0) {
        // The count is forced to 0 and the table marked done, so it is treated as read although
        // nothing was taken from the file. A skipped table is left as it is.
        if (!write && !(dbg->tables[STDBG_FRAMES].flags & ST_TABLE_SKIPPED)) {
            dbg->framesCount = 0;
            dbg->tables[STDBG_FRAMES].flags |= ST_TABLE_DONE;
        }
        return 0;
    }
    // Only kinds 1 and 2 have a known record layout, so others fail before any byte is moved.
    if (dbg->frameKind > 2)
        return 1;
    auto fields = [dbg](ST_FieldIO &io, ST_Frame &f, int32_t) {
        int_or_long(io, f.a);
        int_or_long(io, f.b);
        io.u32(f.value1);
        // Kind 2 has one more word than kind 1; for kind 1 value2 is not touched.
        if (dbg->frameKind == 2)
            io.u32(f.value2);
    };
    return record_table<ST_Frame>(gf, dbg, STDBG_FRAMES, write, fields, no_check);
}

int32_t STDbg_TypedefTableIO(GFile *gf, STDbg *dbg, int32_t write)
{
    auto fields = [](ST_FieldIO &io, ST_Typedef &t, int32_t) {
        io.hdl(t.name);
        io.idx(t.iSym);
    };
    return record_table<ST_Typedef>(gf, dbg, STDBG_TYPEDEFS, write, fields, STDbg_CheckTypedefSanity);
}

int32_t STDbg_HashDefineHashTableIO(GFile *gf, STDbg *dbg, int32_t write)
{
    auto fields = [](ST_FieldIO &io, int32_t &x, int32_t) { io.idx(x); };
    return record_table<int32_t>(gf, dbg, STDBG_HASH_DEFINE_HASHS, write, fields, no_check);
}

int32_t STDbg_HashDefineTableIO(GFile *gf, STDbg *dbg, int32_t write)
{
    auto fields = [dbg](ST_FieldIO &io, ST_DbgHashDefine &h, int32_t) {
        const uint32_t v = io.version;
        // Before version 32 each record starts with an address. The writer puts a zeroed one there
        // and the reader discards it.
        if (v < 32) {
            gadr dropped{};
            io.address(dropped);
        }
        io.pair(h.name, h.value);
        if (v >= 34) {
            io.idx(h.iPrev);
        } else {
            // The older link has 16 bits, with 0xFFFF standing for -1: writing -1 yields 0xFFFF by
            // the cast, and reading turns it back. Other links must be below 0xFFFF to survive.
            uint16_t prev = static_cast<uint16_t>(h.iPrev);
            io.u16(prev);
            if (!io.write)
                h.iPrev = prev == 0xFFFF ? -1 : prev;
        }
        if (v >= 28) {
            io.vu32s(h.iFile);
            io.vu32s(h.iLine);
        } else if (!io.write) {
            // Positions that the version does not store are set to -1, not to 0, which could be a
            // real index.
            h.iFile = h.iLine = -1;
        }
        if (v >= 32)
            io.vu32s(h.iCol);
        else if (!io.write)
            h.iCol = -1;
        if (!io.write) {
            h.dbg = dbg;
            // Clears only bit 0; the flags are not in the file, so the other bits keep what the
            // storage held.
            h.flags &= static_cast<uint8_t>(~1u);
        }
    };
    return record_table<ST_DbgHashDefine>(gf, dbg, STDBG_HASH_DEFINES, write, fields,
                                          STDbg_CheckHashDefineSanity);
}

int32_t STDbg_StaticCallTableIO(GFile *gf, STDbg *dbg, int32_t write)
{
    auto fields = [dbg](ST_FieldIO &io, ST_StaticCall &c, int32_t k) {
        if (io.version >= 33) {
            // Only the low five bits are stored, and the same mask is applied to what is read.
            uint32_t f = c.flags & 0x1F;
            io.vu32(f);
            c.flags = static_cast<uint8_t>(f & 0x1F);
        } else if (!io.write) {
            // Before version 33 the flag is derived: bit 0 is set if the previous record has a
            // callee. Callees 0, 5, 8 give flags 0, 0, 1. This relies on the records being read in
            // order.
            c.flags = (k > 0 && dbg->staticCalls[k - 1].callee != 0) ? 1 : 0;
        }
        callee(io, c.callee);
    };
    return record_table<ST_StaticCall>(gf, dbg, STDBG_STATIC_CALLS, write, fields, STDbg_CheckStaticCallSanity);
}

int32_t STDbg_CrossReferenceTableIO(GFile *gf, STDbg *dbg, int32_t write)
{
    const int32_t i = STDBG_CROSS_REFERENCES;
    if (write || !gf->encoding) {
        auto fields = [](ST_FieldIO &io, ST_CrossReference &x, int32_t) {
            io.idx(x.iSym);
            io.idx(x.iFile);
            io.idx(x.iLine);
            io.idx(x.iCol);
            // refType goes through a byte, so only its low 8 bits are stored.
            uint8_t t = static_cast<uint8_t>(x.refType);
            io.u8(t);
            x.refType = t;
        };
        return record_table<ST_CrossReference>(gf, dbg, i, write, fields, STDbg_CheckCrossRefCallSanity);
    }
    // Compressed: the records are decoded from one block read. The block is
    // bounded by what the file still holds, so a damaged count cannot make
    // us allocate or read past it.
    if (read_skips(dbg, i))
        return 0;
    if (STTable_SeekForIO(gf, &dbg->tables[i], 0) != 0)
        return 1;
    const int32_t count = dbg->crossReferencesCount;
    if (count > 0 && !dbg->crossReferences)
        return 1;
    int64_t here = 0, size = gf_size(gf);
    gf_tell(gf, &here);
    int64_t left = size > here ? size - here : 0;
    int64_t want = (static_cast<int64_t>(count) + 1) * 17;
    int64_t block_size = want < left ? want : left;
    // The extra byte keeps the request above zero when nothing is left in the file.
    uint8_t *block = static_cast<uint8_t *>(malloc(static_cast<size_t>(block_size) + 1));
    if (!block)
        return 1;
    // Decoding is bounded by the bytes really delivered, so a short read ends as a failed decode
    // and not as a read of unset memory.
    int64_t got = static_cast<int64_t>(gf_read_bytes(gf, block, static_cast<uint64_t>(block_size)));
    int64_t at = 0;
    // Decodes one number from 7-bit groups, lowest first, where the high bit means that more
    // follow. The bytes 0x96 0x01 give 22 + (1 << 7) = 150. If the block ends inside a number, ok
    // becomes false and 0 is returned.
    auto group = [&](bool &ok) {
        uint32_t v = 0;
        unsigned shift = 0;
        for (;;) {
            if (at >= got) {
                ok = false;
                return 0u;
            }
            uint8_t c = block[at++];
            // Groups past bit 31 are consumed but ignored, since shifting a 32-bit value by 32 or
            // more is undefined.
            if (shift < 32)
                v |= static_cast<uint32_t>(c & 0x7F) << shift;
            if (!(c & 0x80))
                return v;
            shift += 7;
        }
    };
    int32_t decoded = 0;
    bool ok = true;
    for (; decoded < count && ok; ++decoded) {
        ST_CrossReference &x = dbg->crossReferences[decoded];
        // Indices are stored plus one, so a stored 0 gives -1 by unsigned wraparound and a stored
        // 1 gives 0. The order of the four calls is the order in the file.
        x.iSym = static_cast<int32_t>(group(ok) - 1u);
        x.iFile = static_cast<int32_t>(group(ok) - 1u);
        x.iLine = static_cast<int32_t>(group(ok) - 1u);
        x.iCol = static_cast<int32_t>(group(ok) - 1u);
        // Leaves before decoded is advanced, so a truncated record always leaves decoded below
        // count. The one test after the loop can then catch it, once the block has been freed.
        if (!ok || at >= got) {
            ok = false;
            break;
        }
        x.refType = block[at++];
        if (checks_on() && STDbg_CheckCrossRefCallSanity(dbg, &x) != 0) {
            // The block has to be freed on this path too, because it returns from inside the loop.
            free(block);
            STDbg_ReportCorruptRecord(dbg);
            return 1;
        }
    }
    free(block);
    if (decoded < count)
        return 1;
    // The block may reach beyond the last record, so the file is set back to the first byte not
    // decoded, where the end marker is expected.
    gf_seek(gf, here + at);
    return STTable_EndIO(gf, &dbg->tables[i], 0);
}

int32_t STDbg_AttributeTableIO(GFile *gf, STDbg *dbg, int32_t write)
{
    auto fields = [](ST_FieldIO &io, ST_Attribute &a, int32_t) {
        io.hdl(a.name);
        io.hdl(a.value);
    };
    return record_table<ST_Attribute>(gf, dbg, STDBG_ATTRIBUTES, write, fields, STDbg_CheckAttributeSanity);
}

int32_t STDbg_IncludeReferenceTableIO(GFile *gf, STDbg *dbg, int32_t write)
{
    // Worked out before the read, since the table's flags may have changed once it is over.
    const bool reading = !write && !read_skips(dbg, STDBG_INCLUDE_REFERENCES);
    auto fields = [](ST_FieldIO &io, int32_t &x, int32_t) { io.idx(x); };
    int32_t r = record_table<int32_t>(gf, dbg, STDBG_INCLUDE_REFERENCES, write, fields, no_check);
    // These entries are checked together after loading and not one by one, and only if this call
    // really read them.
    if (r == 0 && reading && checks_on() && STDbg_CheckIncludeReferenceSanity(dbg) != 0) {
        STDbg_ReportCorruptRecord(dbg);
        return 1;
    }
    return r;
}

int32_t STDbg_CodeTreeTableIO(GFile *gf, STDbg *dbg, int32_t write)
{
    // Older versions have no code trees, so nothing is read or written and the call succeeds.
    if (dbg->version < 32)
        return 0;
    auto fields = [](ST_FieldIO &io, ST_CodeTree &t, int32_t) {
        io.vi32(t.iSym);
        io.vu32(t.value);
        // The four fields are one byte each in the file and go through this array, so its order is
        // the file's order and must match the assignments below.
        uint8_t b[4] = {static_cast<uint8_t>(t.byteValue), static_cast<uint8_t>(t.statementKind),
                        static_cast<uint8_t>(t.exprKind), static_cast<uint8_t>(t.opKind)};
        for (uint8_t &x : b)
            io.u8(x);
        t.byteValue = b[0];
        t.statementKind = b[1];
        t.exprKind = b[2];
        t.opKind = b[3];
    };
    return record_table<ST_CodeTree>(gf, dbg, STDBG_CODE_TREES, write, fields, STDbg_CheckCodeTreeSanity);
}

int32_t STDbg_ActualCallTableIO(GFile *gf, STDbg *dbg, int32_t write)
{
    auto fields = [](ST_FieldIO &io, ST_ActualCall &c, int32_t) {
        // Thirteen bits of flags are stored; higher bits are dropped in both directions, and when
        // writing they are also cleared in memory.
        uint32_t f = c.flags & 0x1FFF;
        io.vu32(f);
        c.flags = static_cast<uint16_t>(f & 0x1FFF);
        int_or_long(io, c.value);
        // The handle form cuts the callee to the width of a handle, while the value before it can
        // take 64 bits from version 36.
        callee(io, c.callee);
    };
    return record_table<ST_ActualCall>(gf, dbg, STDBG_ACTUAL_CALLS, write, fields, STDbg_CheckActualCallSanity);
}

int32_t STDbg_StackFrameByAdrTableIO(GFile *gf, STDbg *dbg, int32_t write)
{
    auto fields = [](ST_FieldIO &io, ST_StackFrameByAdr &s, int32_t) {
        // No field here depends on the version, so all versions share one order of fields.
        io.address(s.address);
        io.vu32s(s.iFrame);
        io.vu32s(s.iSym);
        io.vu32(s.reg);
    };
    return record_table<ST_StackFrameByAdr>(gf, dbg, STDBG_STACK_FRAMES_BY_ADR, write, fields,
                                            STDbg_CheckStackFrameByAdrSanity);
}
