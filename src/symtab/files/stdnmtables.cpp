// The tables of a .dnm: schema answers, storage steps and the record-table
// functions, each reading and writing its records by a direction flag.
#include <cstring>
#include <initializer_list>

#include "symtab/core/stconfig.h"
#include "symtab/files/stdnm.h"
#include "symtab/files/stencode.h"
#include "symtab/files/stfieldio.h"
#include "target/records/gadr.h"

namespace {

enum : int32_t {
    OPT_USE_FILE_MAPPING_FOR_DNM = 31,
};

// First version that stores each table.
const uint8_t kFirstVersion[ST_DNM_NUM_TABLES] = {
    10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 28, 10, 10, 17, 17,
    22, 22, 35, 22, 23, 23, 10, 10, 10, 10, 28, 30, 10, 36, 36, 255, 10, 42,
};

// Table indexes run from 0 up to but not including ST_DNM_NUM_TABLES. The functions below test
// this before they index the directory.
bool valid_table(int32_t i)
{
    return i >= 0 && i < ST_DNM_NUM_TABLES;
}

// The option is a negative one, so records are checked unless it has been set.
bool sanity_checks_on()
{
    return !STConfig_GetOption(ST_OPT_NO_SANITY_CHECK);
}

// The STTable functions take the count as unsigned while the dnm keeps it signed. This gives them
// the same storage under the other type, so a count they store lands directly in the dnm.
uint32_t *count_slot(STDnm *dnm, int32_t i)
{
    return reinterpret_cast<uint32_t *>(STDnm_TableCountSlot(dnm, i));
}

// One field at a time in either direction, with the one field whose
// encoding the program symbol file's version decides.
struct FieldIO : ST_FieldIO {
    // A 64-bit value stored as vu64 from version 40, else as a fixed u32.
    void wide_or_u32(uint64_t &x)
    {
        // The version is that of the dnm being read or written, so the width on disk follows the
        // file's own version in both directions.
        if (version >= 40) {
            vu64(x);
        } else {
            // The 32-bit local is needed because u32 works on a 32-bit variable. After a read the
            // value is zero-extended into x, so 0xFFFFFFFF becomes 4294967295 and not -1.
            uint32_t v = static_cast<uint32_t>(x);
            u32(v);
            x = v;
        }
    }
};

void report_corrupt_record(STDnm *dnm)
{
    // A dnm with no name still has to supply a string for the %s, hence the empty fallback.
    ST_ReportCorruption(static_cast<ST_SymTab *>(dnm->symTab), 1, "Corruption in symbol file is detected:\n%s",
                        dnm->name ? dnm->name : "");
}

// The shape every record-table function shares. fields() moves one record;
// check() is the record check; inlines() runs the inline index tables;
// endTable is the table whose end closes this one.
template <class R, class Fields, class Check, class Inlines>
int32_t record_table(GFile *gf, STDnm *dnm, int32_t table, int32_t write, Fields fields, Check check,
                     Inlines inlines, int32_t endTable)
{
    // With the keep option set, a table already marked done is not read a second time. The call
    // reports success and the records in memory stay as they are. Writes are not subject to this
    // shortcut.
    if (!write && STConfig_GetOption(ST_OPT_KEEP_LOADED_TABLE) && STDnm_TableIsDone(dnm, table))
        return 0;
    int32_t r = STDnm_TableBegin(gf, dnm, table, write);
    if (r != 0)
        return r;
    // The version travels with the stream, so each fields() function can choose the layout of this
    // particular file when reading as well as when writing.
    FieldIO io{{gf, write != 0, dnm->version}};
    // A writer stores as many records as the directory says (the table's
    // count, or none when the version does not store the table).
    int32_t count = write ? dnm->tables[table].max : *STDnm_TableCountSlot(dnm, table);
    // The directory may not promise more records than memory holds, or the loop would run past the
    // end of the array. With max 5 and 3 records loaded the write stops here with 1.
    if (write && count > *STDnm_TableCountSlot(dnm, table))
        return 1;
    R *records = static_cast<R *>(*STDnm_TablePointerSlot(dnm, table));
    // A missing array is an error only when there are records to move. An empty table goes on,
    // because its index tables and its end still have to be processed.
    if (count > 0 && records == nullptr)
        return 1;
    // Only freshly read records are checked, as a writer's records are already in memory.
    bool checking = !write && sanity_checks_on();
    for (int32_t k = 0; k < count; ++k) {
        fields(io, records[k]);
        // Each record is checked as soon as it is read, when the records after it are not yet
        // filled in. A check may therefore rely on this record and earlier ones, but not on later
        // ones of the same table. A failure leaves at once, without the inline tables or the table
        // end.
        if (checking && check(dnm, &records[k]) != 0) {
            report_corrupt_record(dnm);
            return 1;
        }
    }
    // The index tables lie in the stream between the last record and the table's end, so they have
    // to be moved before STDnm_TableEnd.
    inlines(gf, dnm, write);
    return STDnm_TableEnd(gf, dnm, endTable, write);
}

// An inline index has no end marker of its own, hence the 0. The end of the enclosing record table
// closes it.
void inline_index(GFile *gf, STDnm *dnm, int32_t i, int32_t write)
{
    STDnm_IndexTableIO(gf, dnm, i, 0, write);
}

// The lowest byte comes first: 0x01020304 with n of 4 gives 04, 03, 02, 01. The shift must stay
// below 32, so n may be at most 4.
void split_flags(uint32_t word, uint8_t *bytes, int32_t n)
{
    for (int32_t k = 0; k < n; ++k)
        bytes[k] = static_cast<uint8_t>(word >> (8 * k));
}

}  // namespace

// ---- schema ----

uint32_t STDnm_TableFirstVersion(int32_t i)
{
    // An unknown index answers 255, the same value the array holds for entry 33.
    return valid_table(i) ? kFirstVersion[i] : 255;
}

int32_t STDnm_TableMax(const STDnm *dnm, int32_t i)
{
    return dnm && valid_table(i) ? dnm->tables[i].max : 0;
}

uint64_t STDnm_TableOffset(const STDnm *dnm, int32_t i)
{
    // All bits set is the answer for a null dnm or a bad index, which keeps it apart from an
    // offset of 0.
    return dnm && valid_table(i) ? dnm->tables[i].offset : ~uint64_t(0);
}

int32_t STDnm_TableDirectoryByte(const STDnm *dnm, int32_t i, int32_t which)
{
    // A 0 can be a real tag, a null dnm, a bad index or a selector other than 0 and 1. Callers
    // can't tell these apart from the result.
    if (!dnm || !valid_table(i))
        return 0;
    if (which == 0)
        return dnm->tables[i].tag_a;
    if (which == 1)
        return dnm->tables[i].tag_b;
    return 0;
}

int32_t STDnm_TableNothing(const STDnm *, int32_t)
{
    return 0;
}

bool STDnm_TableIsMappable(const STDnm *dnm, int32_t i, const GFile *gf)
{
    // Only the listed tables qualify, and then only if there is a file and it can map storage of
    // this entry size. An index outside the table range falls to the default and gives false.
    switch (i) {
    case 0: case 4: case 5: case 6: case 8: case 9: case 10: case 11: case 13: case 16: case 17:
    case 18: case 19: case 21: case 22: case 23: case 25: case 26: case 28: case 29:
        return gf != nullptr && gf_can_map_hd_storage(gf, static_cast<uint32_t>(STDnm_TableEntrySize(dnm, i)));
    default:
        return false;
    }
}

// ---- storage and file steps ----

int32_t STDnm_AllocTable(STDnm *dnm, int32_t i)
{
    if (!dnm || !valid_table(i))
        return -1;
    // The storage kind has to agree with the way the table is later read. Tables with 4-byte
    // entries count as u32 arrays. The hash buckets also have 4-byte entries but stay plain,
    // because STDnm_HashDefineTableIO moves them one at a time as encoded indexes.
    int32_t kind = ST_TABLE_STORED_PLAIN;
    if (STDnm_TableEntrySize(dnm, i) == 4 && i != STDNM_HASH_DEFINE_HASHS)
        kind = ST_TABLE_STORED_U32;
    else if (i == STDNM_STRINGS && dnm->version >= 37 && dnm->encodingType == 0)
        kind = ST_TABLE_STORED_PACKED;
    // This table is allocated without passing on the dnm's stream or a storage kind.
    if (i == STDNM_CPP_TYPES_BY_REV_USE_NAME)
        return STTable_AllocForRead(&dnm->tables[i], count_slot(dnm, i), STDnm_TablePointerSlot(dnm, i),
                                    static_cast<uint32_t>(STDnm_TableEntrySize(dnm, i)));
    return STTable_AllocForRead(&dnm->tables[i], count_slot(dnm, i), STDnm_TablePointerSlot(dnm, i),
                                static_cast<uint32_t>(STDnm_TableEntrySize(dnm, i)), dnm->stream, kind);
}

// A null dnm or a bad index counts as not done.
bool STDnm_TableIsDone(const STDnm *dnm, int32_t i)
{
    return dnm && valid_table(i) && (dnm->tables[i].flags & ST_TABLE_DONE) != 0;
}

// Returns -1 for a null dnm or a bad index, otherwise the result of the seek. record_table treats
// any nonzero result as failure and passes it on unchanged.
int32_t STDnm_TableBegin(GFile *gf, STDnm *dnm, int32_t i, int32_t write)
{
    if (!dnm || !valid_table(i))
        return -1;
    return STTable_SeekForIO(gf, &dnm->tables[i], write);
}

int32_t STDnm_TableEnd(GFile *gf, STDnm *dnm, int32_t i, int32_t write)
{
    if (!dnm || !valid_table(i))
        return -1;
    return STTable_EndIO(gf, &dnm->tables[i], write);
}

int32_t STDnm_ByteTableIO(GFile *gf, STDnm *dnm, int32_t i, int32_t withEndMarker, int32_t write)
{
    if (!dnm || !valid_table(i))
        return -1;
    STTable *t = &dnm->tables[i];
    // The packed form needs all three conditions: version 37 or later, a table that is not mapped,
    // and encoding type 0. Otherwise the bytes are moved as a plain array. The version and
    // encoding tests match those in STDnm_AllocTable for the string table, so a change to one
    // needs the same change in the other.
    if (dnm->version >= 37 && !(t->flags & ST_TABLE_MAPPED) && dnm->encodingType == 0)
        return STTable_PackedIO(gf, t, count_slot(dnm, i), STDnm_TablePointerSlot(dnm, i), withEndMarker, write);
    return STTable_ByteArrayIO(gf, t, count_slot(dnm, i), STDnm_TablePointerSlot(dnm, i), withEndMarker, write);
}

int32_t STDnm_StringTableIO(GFile *gf, STDnm *dnm, int32_t write)
{
    // The string table stands alone in the file and so asks for its own end marker, unlike the
    // inline indexes.
    return STDnm_ByteTableIO(gf, dnm, STDNM_STRINGS, 1, write);
}

int32_t STDnm_IndexTableIO(GFile *gf, STDnm *dnm, int32_t i, int32_t withEndMarker, int32_t write)
{
    if (!dnm || !valid_table(i))
        return -1;
    return STTable_U32ArrayIO(gf, &dnm->tables[i], count_slot(dnm, i), STDnm_TablePointerSlot(dnm, i),
                              withEndMarker, write);
}

// ---- flag words ----

uint32_t STDnm_LinkLabelFlags(const ST_LinkLabel *l)
{
    // Packs 25 bits: flagsA in bits 0 to 7, flagsB in 8 to 15, flagsC in 16 to 23 and the low bit
    // of moreFlags in bit 24. The other bits of moreFlags are not stored.
    return l->flagsA | (uint32_t(l->flagsB) << 8) | (uint32_t(l->flagsC) << 16) |
           (uint32_t(l->moreFlags & 1) << 24);
}

// The inverse of STDnm_LinkLabelFlags. The word 0x01000203 gives flagsA 3, flagsB 2, flagsC 0 and
// sets the low bit of moreFlags.
void STDnm_SetLinkLabelFlags(ST_LinkLabel *l, uint32_t word)
{
    uint8_t b[4];
    split_flags(word, b, 4);
    l->flagsA = b[0];
    l->flagsB = b[1];
    l->flagsC = b[2];
    // The upper seven bits of moreFlags are not part of the word and must survive, so only bit 0
    // is replaced.
    l->moreFlags = static_cast<uint8_t>((l->moreFlags & ~1u) | (b[3] & 1));
}

// A 12-bit word: flags0 in the low byte and the low four bits of flags1 above it.
uint32_t STDnm_DloFileFlags(const ST_DloFile *d)
{
    return d->flags0 | (uint32_t(d->flags1 & 0x0F) << 8);
}

// Unlike the link label setter, this one clears the upper four bits of flags1. The word 0xA21
// gives flags0 0x21 and flags1 0x0A.
void STDnm_SetDloFileFlags(ST_DloFile *d, uint32_t word)
{
    d->flags0 = static_cast<uint8_t>(word);
    d->flags1 = static_cast<uint8_t>((word >> 8) & 0x0F);
}

// ---- record tables ----

int32_t STDnm_SectionTableIO(GFile *gf, STDnm *dnm, int32_t write)
{
    // The order of the io calls is the layout of the record on disk, so it can't be changed
    // without breaking existing files. The same holds for the other fields functions below.
    auto fields = [dnm](FieldIO &io, ST_Section &s) {
        uint32_t v = io.version;
        io.pair(s.name, s.name2);
        io.range(s.start, s.end);
        io.wide_or_u32(s.value1);
        io.vi32(s.svalue);
        io.u8(s.sc);
        if (v >= 24) {
            io.idx(s.iSection);
            io.idx(s.indexB);
        } else if (!io.write) {
            // Fields the version does not store get defaults on reading only. A writer must leave
            // the records in memory alone.
            s.iSection = -1;
            s.indexB = -1;
        }
        if (v >= 30)
            io.idx(s.indexC);
        else if (!io.write)
            s.indexC = -1;
        // The flag word goes through a local because its encoding varies: a vu32 from version 30
        // and a single byte before that. A file older than 30 therefore holds only bits 0 to 7.
        uint32_t word = s.flags;
        if (v >= 30) {
            io.vu32(word);
        } else {
            uint8_t b = static_cast<uint8_t>(word);
            io.u8(b);
            word = b;
        }
        if (v >= 34) {
            io.wide_or_u32(s.value2);
            io.u32(s.uvalue);
        } else if (!io.write) {
            s.value2 = 0;
            s.uvalue = 0;
        }
        if (!io.write) {
            // Only the ten low bits are kept from the file.
            uint16_t flags = static_cast<uint16_t>(word & 0x3FF);
            // Before version 23, bits 3 to 6 are not taken from the file but worked out from sc,
            // which was read above, and from bit 1. With sc 1 and flags 0x02, bits 3, 4 and 5 are
            // set and the result is 0x3A. With sc 5 and flags 0, bits 4 and 6 are set, giving
            // 0x50.
            if (v < 23) {
                bool f1 = (flags & 2) != 0;
                flags = static_cast<uint16_t>(flags & ~0x78u);
                if (s.sc == 1)
                    flags |= 1u << 3;
                // Bit 4 is clear for sc 16, repeats bit 1 for sc 1 and is set for other values.
                bool f4 = s.sc == 16 ? false : s.sc == 1 ? f1 : true;
                if (f4)
                    flags |= 1u << 4;
                if (s.sc != 3 && s.sc != 5)
                    flags |= 1u << 5;
                if (s.sc == 5)
                    flags |= 1u << 6;
            }
            s.flags = flags;
            s.dnm = dnm;
        }
    };
    auto inlines = [](GFile *g, STDnm *d, int32_t w) {
        if (d->version >= 30)
            inline_index(g, d, STDNM_SECTIONS_BY_ADR, w);
    };
    int32_t r = record_table<ST_Section>(gf, dnm, STDNM_SECTIONS, write, fields, STDnm_CheckSectionSanity,
                                         inlines, STDNM_SECTIONS);
    // This needs the complete array, so it runs after record_table has succeeded.
    if (r == 0 && !write && dnm->version < 25) {
        // Older files do not say whether sections overlap.
        for (int32_t k = 0; k + 1 < dnm->sectionsCount; ++k) {
            const ST_Section &a = dnm->sections[k];
            // A result of 0 is taken to mean that the next section starts inside this one. Only
            // neighbours are compared, and one hit settles the flag for the whole dnm. With fewer
            // than two sections the loop does not run.
            if (gadr_in_range(dnm->sections[k + 1].start, a.start, a.end) == 0) {
                dnm->sectionsOverlap = 1;
                break;
            }
        }
    }
    return r;
}

int32_t STDnm_DloFileTableIO(GFile *gf, STDnm *dnm, int32_t write)
{
    auto fields = [dnm](FieldIO &io, ST_DloFile &d) {
        uint32_t v = io.version;
        io.triple(d.name, d.baseName, d.path);
        io.pair(d.magic, d.replacedMagic);
        if (v >= 11) {
            io.idx(d.iTopLevelSourceFile);
            io.hdl(d.objectFileBaseName);
        } else if (!io.write) {
            // Here the default for a missing index is 0, while iLibrary below falls back to -1.
            d.iTopLevelSourceFile = 0;
            d.objectFileBaseName = 0;
        }
        // The signed time stamp is moved as an unsigned word. The casts keep its 32 bits unchanged
        // both ways.
        uint32_t stamp = static_cast<uint32_t>(d.timeStamp);
        io.vu32(stamp);
        d.timeStamp = static_cast<int32_t>(stamp);
        if (v >= 40) {
            io.vu64(d.dlaOffset);
        } else {
            // Before version 40 the offset is a 32-bit value. The write-back is limited to
            // reading, so writing an old file leaves the 64-bit offset in memory intact.
            uint32_t off = static_cast<uint32_t>(d.dlaOffset);
            io.vu32(off);
            if (!io.write)
                d.dlaOffset = off;
        }
        if (v >= 19)
            io.u8(d.language);
        else if (!io.write)
            d.language = 31;
        uint32_t word = STDnm_DloFileFlags(&d);
        if (v >= 13) {
            io.idx(d.iLibrary);
            io.vu32(word);
        } else if (!io.write) {
            d.iLibrary = -1;
            word = 0;
        }
        if (!io.write) {
            // The fix-ups for old files work on the 12 bits that the dlo file keeps.
            word &= 0xFFF;
            // Before version 17, bit 5 is set to the opposite of bit 0. A word of 0 becomes 0x20,
            // while 0x01 stays 0x01. Files older than 13 store no word at all, so they arrive here
            // with 0 and end up with 0x20.
            if (v < 17)
                word = (word & ~(1u << 5)) | ((~word & 1u) << 5);
            // Before version 43, bit 9 is a copy of bit 8, so 0x100 becomes 0x300.
            if (v < 43)
                word = (word & ~(1u << 9)) | (((word >> 8) & 1u) << 9);
            STDnm_SetDloFileFlags(&d, word);
            d.dnm = dnm;
        }
    };
    auto inlines = [](GFile *g, STDnm *d, int32_t w) {
        if (d->version >= 17)
            inline_index(g, d, STDNM_DLO_FILES_BY_OFFSET, w);
        // The indexes follow one another in the stream without markers between them, so their
        // order and version limits must be the same for reading and writing.
        if (d->version >= 22)
            inline_index(g, d, STDNM_DLO_FILE_UPDATE_LINKS, w);
    };
    return record_table<ST_DloFile>(gf, dnm, STDNM_DLO_FILES, write, fields, STDnm_CheckDloFileSanity, inlines,
                                    STDNM_DLO_FILES);
}

int32_t STDnm_SourceFileTableIO(GFile *gf, STDnm *dnm, int32_t write)
{
    auto fields = [dnm](FieldIO &io, ST_SourceFile &f) {
        uint32_t v = io.version;
        io.triple(f.baseName, f.relName, f.fullName);
        io.idx(f.index);
        io.vi32(f.value);
        if (v >= 15) {
            io.u8(f.language);
            io.u8(f.byte2);
        } else if (!io.write) {
            f.language = 255;
            f.byte2 = 0;
        }
        // For versions before 17 the local word is forced to 0, which a read then stores as
        // cleared flags. A write leaves f.flags untouched.
        uint32_t word = f.flags;
        if (v >= 17)
            io.vu32(word);
        else
            word = 0;
        io.idx(f.iDbg);
        io.idx(f.iFile);
        if (!io.write) {
            f.flags = static_cast<uint8_t>(word & 0x0F);
            f.dnm = dnm;
        }
    };
    auto inlines = [](GFile *g, STDnm *d, int32_t w) {
        inline_index(g, d, STDNM_FILES_BY_BASE_NAME, w);
        inline_index(g, d, STDNM_FILES_BY_REL_NAME, w);
        inline_index(g, d, STDNM_FILES_BY_FULL_NAME, w);
    };
    return record_table<ST_SourceFile>(gf, dnm, STDNM_FILES, write, fields, STDnm_CheckSourceFileSanity, inlines,
                                       STDNM_FILES);
}

int32_t STDnm_LinkLabelTableIO(GFile *gf, STDnm *dnm, int32_t write)
{
    auto fields = [dnm](FieldIO &io, ST_LinkLabel &l) {
        uint32_t v = io.version;
        io.triple(l.useName, l.mangledName, l.linkName);
        // The version alone does not decide this field. labelsCarrySection must already have its
        // final value before the labels are read, or every field after this one would be read from
        // the wrong position.
        if (v >= 25 && dnm->labelsCarrySection)
            io.idx(l.iSection);
        else if (!io.write)
            l.iSection = -1;
        io.address(l.address);
        if (v >= 40) {
            io.vi64(l.size);
        } else {
            // The 32-bit size of older files is signed, and a read sign-extends it to 64 bits.
            int32_t size = static_cast<int32_t>(l.size);
            io.vi32(size);
            if (!io.write)
                l.size = size;
        }
        io.idx(l.iDbg);
        io.idx(l.iSym);
        if (v >= 14)
            io.idx(l.iSourceFile);
        else if (!io.write)
            l.iSourceFile = -1;
        io.u8(l.sc);
        io.u8(l.llc);
        io.u8(l.byte3);
        // Versions before 16 store only the low byte, which is flagsA. Reading such a file clears
        // flagsB, flagsC and the low bit of moreFlags.
        uint32_t word = STDnm_LinkLabelFlags(&l);
        if (v >= 16) {
            io.vu32(word);
        } else {
            uint8_t b = static_cast<uint8_t>(word);
            io.u8(b);
            word = b;
        }
        if (!io.write) {
            STDnm_SetLinkLabelFlags(&l, word & 0x1FFFFFF);
            l.dnm = dnm;
        }
    };
    auto inlines = [](GFile *g, STDnm *d, int32_t w) {
        // These four indexes are present in each version, and the later ones were appended behind
        // them. A new index has to go after the last one with its own version test.
        for (int32_t i : {STDNM_LABELS_BY_ADR, STDNM_LABELS_BY_USE_NAME, STDNM_LABELS_BY_MANGLED_NAME,
                          STDNM_LABELS_BY_LINK_NAME})
            inline_index(g, d, i, w);
        if (d->version >= 17)
            inline_index(g, d, STDNM_STATIC_LABELS, w);
        if (d->version >= 22) {
            inline_index(g, d, STDNM_LABEL_UPDATE_LINKS, w);
            inline_index(g, d, STDNM_LABELS_BY_AGAINST_ADR, w);
        }
        if (d->version >= 23) {
            inline_index(g, d, STDNM_LABELS_BY_REG, w);
            inline_index(g, d, STDNM_LABELS_BY_REG_PLUS_OFFSET, w);
        }
    };
    return record_table<ST_LinkLabel>(gf, dnm, STDNM_LABELS, write, fields, STDnm_CheckLinkLabelSanity, inlines,
                                      STDNM_LABELS);
}

int32_t STDnm_TypeTableIO(GFile *gf, STDnm *dnm, int32_t write)
{
    auto fields = [dnm](FieldIO &io, ST_Type &t) {
        uint32_t v = io.version;
        io.pair(t.useName, t.mangledName);
        io.idx(t.iDbg);
        io.idx(t.iSym);
        // The size has three forms: 64-bit from version 40, 32-bit from 33 to 39, and none before
        // 33, where a read sets it to 0.
        if (v >= 40) {
            io.vi64(t.size);
        } else if (v >= 33) {
            int32_t size = static_cast<int32_t>(t.size);
            io.vi32(size);
            if (!io.write)
                t.size = size;
        } else if (!io.write) {
            t.size = 0;
        }
        io.u8(t.stm);
        uint32_t word = t.flags;
        if (v >= 18)
            io.vu32(word);
        else
            word = 0;
        // Only the low four flag bits are kept. Versions before 18 store none and read as 0.
        if (!io.write) {
            t.flags = static_cast<uint8_t>(word & 0x0F);
            t.dnm = dnm;
        }
    };
    auto inlines = [](GFile *g, STDnm *d, int32_t w) {
        if (d->version >= 28) {
            inline_index(g, d, STDNM_TYPES_BY_USE_NAME, w);
            inline_index(g, d, STDNM_TYPES_BY_MANGLED_NAME, w);
        }
    };
    return record_table<ST_Type>(gf, dnm, STDNM_TYPES, write, fields, STDnm_CheckTypeSanity, inlines, STDNM_TYPES);
}

namespace {

// For record tables that have no index tables between their records and their end.
auto no_inlines = [](GFile *, STDnm *, int32_t) {};

}  // namespace

int32_t STDnm_UnqualifiedMemberTableIO(GFile *gf, STDnm *dnm, int32_t write)
{
    auto fields = [dnm](FieldIO &io, ST_UnqualifiedMember &m) {
        io.hdl(m.useName);
        io.idx(m.iUserType);
        // The member index has 16 bits in memory but is moved as a 32-bit value, so it passes
        // through a wider local and is narrowed after a read.
        int32_t member = m.iSymMember;
        io.vi32(member);
        if (!io.write) {
            m.iSymMember = static_cast<int16_t>(member);
            m.dnm = dnm;
        }
    };
    return record_table<ST_UnqualifiedMember>(gf, dnm, STDNM_UNQUALIFIED_MEMBERS, write, fields,
                                              STDnm_CheckUnqualifiedMemberSanity, no_inlines,
                                              STDNM_UNQUALIFIED_MEMBERS);
}

int32_t STDnm_LibraryTableIO(GFile *gf, STDnm *dnm, int32_t write)
{
    auto fields = [dnm](FieldIO &io, ST_Library &l) {
        io.pair(l.name, l.baseName);
        if (!io.write)
            l.dnm = dnm;
    };
    return record_table<ST_Library>(gf, dnm, STDNM_LIBRARIES, write, fields, STDnm_CheckLibrarySanity, no_inlines,
                                    STDNM_LIBRARIES);
}

int32_t STDnm_UpdateTableIO(GFile *gf, STDnm *dnm, int32_t write)
{
    auto fields = [dnm](FieldIO &io, ST_UpdateInfo &u) {
        io.hdl(u.baseName);
        // Before version 21 only two of the three magics are stored. A read then uses updateMagic
        // for the original one as well.
        if (io.version >= 21) {
            io.triple(u.magic, u.updateMagic, u.updateOrigMagic);
        } else {
            io.pair(u.magic, u.updateMagic);
            if (!io.write)
                u.updateOrigMagic = u.updateMagic;
        }
        io.i32_fixed(u.modificationTime);
        io.idx(u.iDloFileBase);
        io.idx(u.iLinkLabelBase);
        io.idx(u.iLibraryBase);
        if (!io.write)
            u.dnm = dnm;
    };
    return record_table<ST_UpdateInfo>(gf, dnm, STDNM_UPDATES, write, fields, STDnm_CheckUpdateInfoSanity,
                                       no_inlines, STDNM_UPDATES);
}

int32_t STDnm_LinkAgainstTableIO(GFile *gf, STDnm *dnm, int32_t write)
{
    // Before version 35 there is nothing to move, so this succeeds without touching the stream.
    // The end of this table is then handled by STDnm_LinkageStubTableIO.
    if (dnm->version < 35)
        return 0;
    auto fields = [dnm](FieldIO &io, ST_LinkAgainst &a) {
        io.hdl(a.execBaseName);
        io.hdl(a.execRelName);
        io.hdl(a.execFullName);
        io.hdl(a.magic);
        // Each record ends in two fixed 32-bit words that are written as 0. A read takes them into
        // the scratch variable and drops them, which keeps the next record at the right position.
        uint32_t zero = 0;
        io.u32(zero);
        zero = 0;
        io.u32(zero);
        if (!io.write) {
            a.dnm = dnm;
            // This pointer has no counterpart in the file, so a read has to give it a defined
            // value.
            a.spare = nullptr;
        }
    };
    return record_table<ST_LinkAgainst>(gf, dnm, STDNM_LINKED_AGAINSTS, write, fields,
                                        STDnm_CheckLinkAgainstSanity, no_inlines, STDNM_LINKED_AGAINSTS);
}

int32_t STDnm_LinkageStubTableIO(GFile *gf, STDnm *dnm, int32_t write)
{
    auto fields = [dnm](FieldIO &io, ST_LinkageStub &s) {
        io.hdl(s.linkName);
        io.idx(s.iSection);
        io.address(s.address);
        io.vi32(s.size);
        if (!io.write)
            s.dnm = dnm;
    };
    auto inlines = [](GFile *g, STDnm *d, int32_t w) {
        inline_index(g, d, STDNM_STUBS_BY_ADR, w);
        inline_index(g, d, STDNM_STUBS_BY_LINK_NAME, w);
    };
    // Files before version 35 carry no end marker after the stubs; the
    // empty Linked Againsts table closes them.
    int32_t end = dnm->version < 35 ? STDNM_LINKED_AGAINSTS : STDNM_STUBS;
    return record_table<ST_LinkageStub>(gf, dnm, STDNM_STUBS, write, fields, STDnm_CheckLinkageStubSanity, inlines,
                                        end);
}

int32_t STDnm_AttributeTableIO(GFile *gf, STDnm *dnm, int32_t write)
{
    // Attributes keep no pointer back to the dnm, so nothing is captured or set after a read.
    auto fields = [](FieldIO &io, ST_Attribute &a) {
        io.hdl(a.name);
        io.hdl(a.value);
    };
    return record_table<ST_Attribute>(gf, dnm, STDNM_ATTRIBUTES, write, fields, STDnm_CheckAttribuateSanity,
                                      no_inlines, STDNM_ATTRIBUTES);
}

int32_t STDnm_HashDefineTableIO(GFile *gf, STDnm *dnm, int32_t write)
{
    if (dnm->version < 36)
        return 0;
    // The buckets: indexes one by one, in a table of their own.
    auto buckets = [](FieldIO &io, int32_t &i) { io.idx(i); };
    auto no_check = [](const STDnm *, const int32_t *) { return 0; };
    // The buckets come first and are a complete table with their own begin and end. If they fail,
    // the defines are not attempted.
    int32_t r = record_table<int32_t>(gf, dnm, STDNM_HASH_DEFINE_HASHS, write, buckets, no_check, no_inlines,
                                      STDNM_HASH_DEFINE_HASHS);
    if (r != 0)
        return r;
    auto fields = [dnm](FieldIO &io, ST_HashDefine &h) {
        io.pair(h.name, h.value);
        if (io.version >= 38) {
            io.idx(h.iPrev);
        } else {
            // Before version 38 the index is an unsigned 16-bit value in which 0xFFFF stands for
            // -1. Writing -1 yields 0xFFFF through the cast, and reading turns it back. Other
            // values are taken as they are, so 0xFFFE reads as 65534.
            uint16_t prev = static_cast<uint16_t>(h.iPrev);
            io.u16(prev);
            if (!io.write)
                h.iPrev = prev == 0xFFFF ? -1 : prev;
        }
        for (int32_t *f : {&h.iFile, &h.iLine, &h.iCol}) {
            // The three signed fields are moved as unsigned words, and the casts bring a -1 back
            // as -1.
            uint32_t x = static_cast<uint32_t>(*f);
            io.vu32(x);
            *f = static_cast<int32_t>(x);
        }
        if (!io.write) {
            h.dnm = dnm;
            // Marks the record as loaded from a dnm, and is set only on reading.
            h.fromDnm = 1;
        }
    };
    return record_table<ST_HashDefine>(gf, dnm, STDNM_HASH_DEFINES, write, fields, STDnm_CheckHashDefineSanity,
                                       no_inlines, STDNM_HASH_DEFINES);
}

int32_t STDnm_TraceRegionTableIO(GFile *gf, STDnm *dnm, int32_t write)
{
    auto fields = [](FieldIO &io, ST_TraceRegion &t) {
        io.address(t.address);
        io.vi32(t.size);
        // The one-byte kind is stored as a signed 32-bit value, so it needs a local of that type.
        int32_t kind = t.kind;
        io.vi32(kind);
        t.kind = static_cast<uint8_t>(kind);
    };
    return record_table<ST_TraceRegion>(gf, dnm, STDNM_TRACE_REGIONS, write, fields, STDnm_CheckTraceRegionSanity,
                                        no_inlines, STDNM_TRACE_REGIONS);
}

int32_t STDnm_HeaderSymbolTableIO(GFile *gf, STDnm *dnm, int32_t write)
{
    auto fields = [](FieldIO &io, ST_HeaderSymbol &h) {
        // For a version below 42 no field is moved and the record stays as it was. The warning
        // appears once for each record in the count.
        if (io.version < 42) {
            ST_Warning("[STDnm_HeaderSymbolTableIO: unsupported format\n");
            return;
        }
        io.idx(h.iSourceFile);
        io.idx(h.iLine);
        io.idx(h.iDbg);
    };
    // Records that fields() skipped hold nothing from the file, so they pass unchecked. Otherwise
    // an unsupported version could be reported as a corrupt file.
    auto check = [](const STDnm *d, const ST_HeaderSymbol *h) {
        return d->version < 42 ? 0 : STDnm_CheckHeaderSymbolSanity(d, h);
    };
    return record_table<ST_HeaderSymbol>(gf, dnm, STDNM_HEADER_SYMBOLS, write, fields, check, no_inlines,
                                         STDNM_HEADER_SYMBOLS);
}
