// One field of a symbol-file record at a time, in either direction: the
// reader and the writer of a table share one description of its layout.
#ifndef OSTRIX_SYMTAB_STFIELDIO_H
#define OSTRIX_SYMTAB_STFIELDIO_H

#include <cstdint>

#include "symtab/core/stconfig.h"
#include "symtab/core/sthandle.h"
#include "symtab/files/stencode.h"

// write fixes the direction of each call: true sends the argument to the stream, false overwrites
// it. The order of calls and the choice of method are the file format, so swapping u32 for vu32
// changes compressed files. version is just carried for layout code to consult; no method here
// reads it.
struct ST_FieldIO {
    GFile *gf;
    bool write;
    uint32_t version;

    void u8(uint8_t &x)
    {
        if (write)
            gf_write_u8(gf, x);
        else
            x = gf_read_u8(gf);
    }
    void u16(uint16_t &x)
    {
        if (write)
            gf_write_u16(gf, x);
        else
            x = gf_read_u16(gf);
    }
    void u32(uint32_t &x)
    {
        if (write)
            gf_write_u32(gf, x);
        else
            x = gf_read_u32(gf);
    }
    // A signed field kept as a fixed 32-bit word.
    void i32_fixed(int32_t &x)
    {
        // The detour through v works both ways: when writing, x simply gets its own value back.
        uint32_t v = static_cast<uint32_t>(x);
        u32(v);
        x = static_cast<int32_t>(v);
    }
    void u64(uint64_t &x)
    {
        if (write)
            gf_write_u64(gf, x);
        else
            x = gf_read_u64(gf);
    }
    void vu64(uint64_t &x)
    {
        if (write)
            gf_write_varint_u64(gf, x);
        else
            x = gf_read_varint_u64(gf);
    }
    void vu32(uint32_t &x)
    {
        if (write)
            gf_write_varint_u32(gf, x);
        else
            x = gf_read_varint_u32(gf);
    }
    // A signed field kept in an unsigned encoding.
    void vu32s(int32_t &x)
    {
        // Negative values are costly here: -1 becomes 0xFFFFFFFF, five bytes compressed, where
        // vi32 needs one. The two are not interchangeable on disk.
        uint32_t v = static_cast<uint32_t>(x);
        vu32(v);
        x = static_cast<int32_t>(v);
    }
    void vi32(int32_t &x)
    {
        if (write)
            gf_write_varint_i32(gf, x);
        else
            x = gf_read_varint_i32(gf);
    }
    void vi64(int64_t &x)
    {
        if (write)
            gf_write_varint_i64(gf, x);
        else
            x = gf_read_varint_i64(gf);
    }
    void idx(int32_t &x)
    {
        if (write)
            gf_write_index(gf, x);
        else
            x = static_cast<int32_t>(gf_read_index(gf));
    }
    void idx_pair(int32_t &a, int32_t &b)
    {
        if (write)
            gf_write_index_pair(gf, a, b);
        else
            gf_read_index_pair(gf, &a, &b);
    }
    void idx_triple(int32_t &a, int32_t &b, int32_t &c)
    {
        if (write)
            gf_write_index_triple(gf, a, b, c);
        else
            gf_read_index_triple(gf, &a, &b, &c);
    }
    // Goes through int64_t so that -1 is sign-extended before it becomes a handle.
    static ST_Iss widen(int32_t v) { return static_cast<ST_Iss>(static_cast<int64_t>(v)); }
    static int32_t narrow(ST_Iss h) { return ST_CastInt64ToInt(static_cast<int64_t>(h)); }
    void hdl(ST_Iss &h)
    {
        // When reading, the old handle is not looked at, so it may be unset; the 0 is replaced by
        // idx.
        int32_t v = write ? narrow(h) : 0;
        idx(v);
        if (!write)
            h = widen(v);
    }
    void pair(ST_Iss &a, ST_Iss &b)
    {
        // Both handles are narrowed first because the stored difference is taken on 32-bit values.
        int32_t x = write ? narrow(a) : 0, y = write ? narrow(b) : 0;
        idx_pair(x, y);
        if (!write) {
            a = widen(x);
            b = widen(y);
        }
    }
    void triple(ST_Iss &a, ST_Iss &b, ST_Iss &c)
    {
        // Argument order matters: y is stored relative to x, and z relative to y.
        int32_t x = write ? narrow(a) : 0, y = write ? narrow(b) : 0, z = write ? narrow(c) : 0;
        idx_triple(x, y, z);
        if (!write) {
            a = widen(x);
            b = widen(y);
            c = widen(z);
        }
    }
    // When reading, initialise a first, because narrow address modes fill in just part of it.
    void address(gadr &a)
    {
        if (write)
            gf_write_gadr(gf, a);
        else
            gf_read_gadr(gf, a);
    }
    // Not the same as two address calls: compressed ranges store differences, and segmented ones
    // group the segments.
    void range(gadr &a, gadr &b)
    {
        if (write)
            gf_write_gadr_range(gf, a, b);
        else
            gf_read_gadr_range(gf, a, b);
    }
};

#endif  // OSTRIX_SYMTAB_STFIELDIO_H
