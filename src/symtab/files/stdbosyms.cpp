// The Syms table of a per-object debug file in the layout of each format
// version, with Sym Copy Forward stored inline before its end marker, and the
// pack ordinals of C++ parameter packs.
#include "symtab/core/stconfig.h"
#include "symtab/files/stdbo.h"
#include "symtab/files/stfieldio.h"
#include "target/records/gadr.h"

namespace {

// Codes of three separate fields of a symbol: sc, st and stm. Numbers repeat between them, 20
// being both SC_OPTIMIZED_AWAY and ST_PARENT_CLASS, so each constant is meaningful only against
// its own field.
enum : uint8_t {
    SC_TEXT = 1,
    SC_DATA = 2,
    SC_BSS = 3,
    SC_ABSOLUTE = 5,
    SC_INFO = 11,
    SC_DATA_IN_TEXT = 16,
    SC_REG_PLUS_OFFSET = 19,
    SC_OPTIMIZED_AWAY = 20,
    ST_STATIC = 2,
    ST_PARAM = 3,
    ST_MEMBER = 9,
    ST_PARENT_CLASS = 20,
    ST_NAMESPACE_USING_ID = 28,
    ST_CONSTANT = 36,
    ST_DOUBLE_CONSTANT = 38,
    STM_ENUM_VAL = 9,
    STM_VARIANT_BLOCK = 11,
    STM_DOUBLE_VAL = 16,
};

enum : int32_t { OPT_LAZY_LOAD_XREF_TABLE_ON_BROWSE_REF = 58, OPT_HANDLE_PARAM_PACK_CAPTURES = 136 };

// These stm codes, together with STM_VARIANT_BLOCK, select the last branch of new_layout, where sc
// is stored and all three names are kept.
bool aggregate_or_enum(uint8_t stm)
{
    return stm == 5 || stm == 6 || stm == 7 || stm == 20 || stm == 8;
}

// Symbol types whose 32-bit value is signed.
bool signed_value_st(uint8_t st)
{
    switch (st) {
    case 22: case 15: case 34: case 23: case 19: case 18: case 31: return true;
    default: return false;
    }
}

// From version 25 on, plain_stm stores the value of these storage classes as an address instead of
// a number.
bool address_sc(uint8_t sc)
{
    return sc == SC_TEXT || sc == SC_DATA || sc == SC_BSS || sc == SC_DATA_IN_TEXT || sc == SC_ABSOLUTE;
}

uint64_t value_of(const _ST_Sym &s)
{
    // The high half is widened before the shift, so lo 5 and hi 1 give 0x100000005.
    return s.value.lo | (static_cast<uint64_t>(s.value.hi) << 32);
}

void set_value(_ST_Sym &s, uint64_t v)
{
    s.value.lo = static_cast<uint32_t>(v);
    s.value.hi = static_cast<uint32_t>(v >> 32);
}

int64_t offset_of(const _ST_Sym &s)
{
    return static_cast<int64_t>(s.value2.lo | (static_cast<uint64_t>(s.value2.hi) << 32));
}

// Both halves carry the sign: -1 is stored as 0xFFFFFFFF twice, and offset_of joins them back to
// -1.
void set_offset(_ST_Sym &s, int64_t v)
{
    s.value2.lo = static_cast<uint32_t>(v);
    s.value2.hi = static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32);
}

// Moves one symbol in either direction. The same calls serve reading and writing, so their order
// is the order of fields in the file, and changing it changes the format. Fields chosen by st, stm
// or sc must come after the field that chooses them.
struct SymIO {
    ST_FieldIO &io;
    _ST_Sym &s;

    // A field the layout does not store: the writer insists that it holds
    // what the reader will give back.
    void implied(int64_t actual, int64_t expected, int64_t &field)
    {
        if (io.write) {
            // The writer carries on after a mismatch; STDbg_SymTableIO looks at the error once all
            // records have gone through.
            if (actual != expected)
                gf_set_mismatch_error(io.gf);
        } else {
            field = expected;
        }
    }
    void implied_sc(uint8_t expected)
    {
        // implied takes an int64_t reference, so the narrow field goes through a copy. When
        // writing, the copy is unchanged and storing it back has no effect.
        int64_t x = s.sc;
        implied(s.sc, expected, x);
        s.sc = static_cast<uint8_t>(x);
    }
    void implied_link()
    {
        int64_t x = static_cast<int64_t>(s.linkName);
        implied(x, 0, x);
        s.linkName = static_cast<ST_Iss>(x);
    }
    void implied_second()
    {
        int64_t x = s.lifeTimeIAux;
        // The implied value here is -1, not 0 as for the link name, attributes and index.
        implied(x, -1, x);
        s.lifeTimeIAux = static_cast<int32_t>(x);
    }
    void implied_attr()
    {
        int64_t x = s.attributes;
        implied(x, 0, x);
        s.attributes = static_cast<uint8_t>(x);
    }
    void implied_index()
    {
        int64_t x = s.index;
        implied(x, 0, x);
        s.index = static_cast<int32_t>(x);
    }
    void implied_value0()
    {
        int64_t x = static_cast<int64_t>(value_of(s));
        implied(x, 0, x);
        set_value(s, static_cast<uint64_t>(x));
    }

    void int_or_long()
    {
        int64_t v = static_cast<int64_t>(value_of(s));
        if (io.version >= 36) {
            io.vi64(v);
        } else {
            int32_t x = static_cast<int32_t>(v);
            io.vi32(x);
            // Sign-extends to 64 bits, so a stored 0xFFFFFFFF is read as -1. A value that does not
            // fit 32 bits loses its high half in these versions.
            v = x;
        }
        if (!io.write)
            set_value(s, static_cast<uint64_t>(v));
    }
    // A u32 sign-extended before version 36, a long from 36.
    int64_t u32_or_long(int64_t v)
    {
        if (io.version >= 36) {
            io.vi64(v);
            return v;
        }
        uint32_t x = static_cast<uint32_t>(v);
        io.u32(x);
        return static_cast<int32_t>(x);
    }
    // Register 29 at offset -8 gives -2048 | 29 = -2019; reading takes 29 from the low 8 bits, and
    // the arithmetic shift by 8 gives -8 again. Before version 36 the word has 32 bits, which
    // leaves 24 signed bits for the offset. Multiplying avoids shifting a negative number left.
    void reg_plus_offset_word()
    {
        // The register in the low 8 bits, the offset above it.
        int64_t word = (offset_of(s) * 256) | (value_of(s) & 0xFF);
        word = u32_or_long(word);
        if (!io.write) {
            set_value(s, static_cast<uint64_t>(word) & 0xFF);
            set_offset(s, word >> 8);
        }
    }
    // Leaves the high half alone; for signed types plain_stm fills it afterwards when reading.
    void u32_low()
    {
        uint32_t x = s.value.lo;
        io.u32(x);
        s.value.lo = x;
    }
    void names_pair() { io.pair(s.useName, s.mangledName); }
    void names_triple() { io.triple(s.useName, s.mangledName, s.linkName); }
    void index_pair() { io.idx_pair(s.index, s.lifeTimeIAux); }

    // Layout before version 11. The value word comes before sc, so a reader cannot tell what the
    // word means until the whole record is in, and splits it into register and offset only at the
    // end.
    void old_layout()
    {
        names_triple();
        uint32_t word = s.value.lo;
        if (io.write && s.sc == SC_REG_PLUS_OFFSET)
            word = static_cast<uint32_t>((offset_of(s) * 256) | (value_of(s) & 0xFF));
        io.u32(word);
        index_pair();
        io.u8(s.sc);
        io.u8(s.st);
        io.u8(s.stm);
        io.u8(s.attributes);
        if (!io.write) {
            if (s.sc == SC_REG_PLUS_OFFSET) {
                set_value(s, word & 0xFF);
                set_offset(s, static_cast<int32_t>(word) >> 8);
            } else {
                set_value(s, word);
            }
        }
    }

    void new_layout()
    {
        const uint32_t v = io.version;
        // st and stm come first because they decide which fields follow and which are implied.
        io.u8(s.st);
        io.u8(s.stm);
        if (s.stm == STM_ENUM_VAL) {
            implied_sc(SC_INFO);
            // The value of an enumerator has three forms: a signed 32-bit number before version
            // 34, an unsigned 64-bit one in versions 34 and 35, and a signed long from 36.
            if (v < 34) {
                int_or_long();
            } else if (v < 36) {
                uint64_t x = value_of(s);
                io.u64(x);
                set_value(s, x);
            } else {
                int_or_long();
            }
            names_pair();
            implied_link();
            if (s.st == ST_CONSTANT)
                io.idx(s.index);
            else
                implied_index();
            implied_second();
            implied_attr();
        } else if (s.stm == STM_DOUBLE_VAL) {
            implied_sc(SC_INFO);
            // The halves are stored as two separate words, so no sign extension or narrowing can
            // alter the 64 bits.
            io.vu32(s.value.lo);
            io.vu32(s.value.hi);
            names_pair();
            implied_link();
            if (s.st == ST_DOUBLE_CONSTANT)
                io.idx(s.index);
            else
                implied_index();
            implied_second();
            implied_attr();
        } else if (!aggregate_or_enum(s.stm) && s.stm != STM_VARIANT_BLOCK) {
            plain_stm();
        } else {
            io.u8(s.sc);
            int64_t x = u32_or_long(static_cast<int64_t>(value_of(s)));
            if (!io.write)
                set_value(s, static_cast<uint64_t>(x));
            names_triple();
            index_pair();
            implied_attr();
        }
    }

    void plain_stm()
    {
        const uint32_t v = io.version;
        // The special symbol types are tested before the general case because their layouts omit
        // fields that it stores.
        if (s.st == ST_NAMESPACE_USING_ID) {
            implied_sc(SC_INFO);
            implied_value0();
            names_pair();
            implied_link();
            io.idx(s.index);
            implied_second();
            implied_attr();
            return;
        }
        if (s.st == ST_MEMBER) {
            io.u8(s.sc);
            int_or_long();
            names_pair();
            implied_link();
            io.idx(s.index);
            implied_second();
            implied_attr();
            return;
        }
        if (s.st == ST_PARENT_CLASS) {
            io.u8(s.sc);
            if (v < 30) {
                u32_low();
                names_triple();
                // Before version 30 the attributes travel as the second half of the index pair. A
                // stored 0 or -1 is read as attribute 1.
                int32_t attr = s.attributes;
                io.idx_pair(s.index, attr);
                if (!io.write)
                    s.attributes = static_cast<uint8_t>(attr == 0 || attr == -1 ? 1 : attr);
            } else {
                int_or_long();
                names_pair();
                implied_link();
                io.idx(s.index);
                uint32_t attr = s.attributes;
                io.vu32(attr);
                s.attributes = static_cast<uint8_t>(attr);
            }
            implied_second();
            return;
        }
        io.u8(s.sc);
        // This test has to come before the version test: a register and offset share one word in
        // every version, while the other classes are stored by low word alone before version 25.
        if (s.sc == SC_REG_PLUS_OFFSET) {
            reg_plus_offset_word();
        } else if (v < 25) {
            u32_low();
            // Only the low word was stored, so signed types are widened here: 0xFFFFFFFC becomes
            // -4. Other types keep the unsigned reading.
            if (!io.write && signed_value_st(s.st))
                set_value(s, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(s.value.lo))));
        } else if (address_sc(s.sc)) {
            io.address(s.value);
        } else if (signed_value_st(s.st)) {
            int64_t x = u32_or_long(static_cast<int64_t>(value_of(s)));
            if (!io.write)
                set_value(s, static_cast<uint64_t>(x));
        } else {
            u32_low();
        }
        names_triple();
        index_pair();
        implied_attr();
    }
};

// Ordinals of the members of C++ parameter packs: runs of parameters (and
// members, while captures are handled) of one mangled name.
void assign_pack_ordinals(STDbg *dbg)
{
    // For other languages packPosition keeps the 0 that the reading loop gave it.
    if (dbg->language != 3)
        return;
    const bool members = STConfig_GetOption(OPT_HANDLE_PARAM_PACK_CAPTURES) != 0;
    int16_t next = 0;
    for (int32_t k = 0; k < dbg->symsCount; ++k) {
        _ST_Sym &s = dbg->syms[k];
        // Any other kind of symbol ends the run, so the next parameter starts at 0 again.
        if (s.st != ST_PARAM && !(members && s.st == ST_MEMBER)) {
            s.packPosition = 0;
            next = 0;
            continue;
        }
        const _ST_Sym *prev = k > 0 ? &dbg->syms[k - 1] : nullptr;
        // Parameters with mangled names 7, 9, 9, 9 get positions 0, 0, 1, 2: the first of a run
        // stays 0. After a parameter without a mangled name, the next parameter continues the run
        // whatever its own name is.
        bool continues = prev && prev->st == s.st &&
                         ((prev->mangledName != 0 && prev->mangledName == s.mangledName) ||
                          (prev->mangledName == 0 && s.st == ST_PARAM));
        if (continues) {
            s.packPosition = ++next;
        } else {
            next = 0;
            s.packPosition = 0;
        }
    }
}

}  // namespace

// Returns 0 on success, also for a read that is skipped, and 1 on failure. The storage and
// symsCount must be in place before a read, and dbg->version must be set, since it selects the
// layout.
int32_t STDbg_SymTableIO(GFile *gf, STDbg *dbg, int32_t write)
{
    STTable &t = dbg->tables[STDBG_SYMS];
    if (!write) {
        if (t.flags & ST_TABLE_SKIPPED)
            return 0;
        if ((t.flags & ST_TABLE_DONE) && STConfig_GetOption(OPT_LAZY_LOAD_XREF_TABLE_ON_BROWSE_REF))
            return 0;
    }
    if (STTable_SeekForIO(gf, &t, write) != 0)
        return 1;
    ST_FieldIO io{gf, write != 0, dbg->version};
    // The writer goes by the directory's maximum, the reader by the count of the table, so the two
    // must agree before a write.
    const int32_t count = write ? t.max : dbg->symsCount;
    if (count > 0 && !dbg->syms)
        return 1;
    for (int32_t k = 0; k < count; ++k) {
        _ST_Sym &s = dbg->syms[k];
        // The replacement is made in the table in memory, so the symbol stays changed after the
        // write.
        if (write && dbg->version < 32 && (s.st == ST_DOUBLE_CONSTANT || s.stm == STM_DOUBLE_VAL)) {
            // Older versions cannot hold a double constant.
            s.st = ST_STATIC;
            s.stm = 0;
            s.sc = SC_OPTIMIZED_AWAY;
            gadr_set_invalid(s.value);
        }
        SymIO sio{io, s};
        if (dbg->version < 11)
            sio.old_layout();
        else
            sio.new_layout();
        if (write)
            continue;
        // These fields are not in the file. The back pointer and index are set before the sanity
        // check, which receives the symbol itself.
        s.dbg = dbg;
        s.iSym = k;
        s.packPosition = 0;
        s.extra16 = 0;
        // Tested before the sanity check, so a failed read is returned as such and not reported as
        // corruption.
        if (gf_error(gf))
            return 1;
        if (!STConfig_GetOption(ST_OPT_NO_SANITY_CHECK) && STDbg_CheckSymbolSanity(dbg, &s) != 0) {
            STDbg_ReportCorruptRecord(dbg);
            return 1;
        }
    }
    if (write && gf->mismatch_error)
        return 1;
    // From version 16 the Sym Copy Forward array lies between the last symbol and the end marker,
    // so a reader must consume or skip it before STTable_EndIO.
    if (dbg->version >= 16) {
        STTable &c = dbg->tables[STDBG_SYM_COPY_FORWARD];
        // Stored here whatever the directory says; its offset is still kept.
        if (write)
            c.offset = static_cast<uint64_t>(gf_tell(gf, nullptr));
        if (write || !(c.flags & (ST_TABLE_SKIPPED | ST_TABLE_DONE))) {
            if (STTable_U32ArrayIO(gf, &c, reinterpret_cast<uint32_t *>(&dbg->symCopyForwardCount),
                                   reinterpret_cast<void **>(&dbg->symCopyForward), 0, write) != 0)
                return 1;
        } else if (c.max > 0) {
            // Not wanted: stepped over so that the Syms end marker follows.
            gf_skip_u32_array(gf, static_cast<uint64_t>(c.max));
        }
    }
    // Runs after the loop, which sets each packPosition to 0 and would otherwise wipe the
    // ordinals.
    if (!write)
        assign_pack_ordinals(dbg);
    if (STTable_EndIO(gf, &t, write) != 0)
        return 1;
    // Keeps the position reached after the end marker.
    if (!write)
        gf_tell(gf, &dbg->symsEndPosition);
    return 0;
}
