// The test kit's description of an ARM ELF executable: modules from the
// line-number programs, procedures from the function symbols, line stabs
// from the line rows and the mapping symbols, frames from the call-frame
// information, calls from the BL/BLX instructions (see st_dlakit.h).
//
// The executable is outside input even here: every read is checked against
// the file's size, and a malformed table ends with an error, not a crash.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "symtab/dlakit/st_dlakit.h"

namespace st_kit {

namespace {

enum : uint32_t {
    SHT_NOBITS_ = 8,
    SHT_SYMTAB_ = 2,
    SHF_WRITE_ = 1,
    SHF_ALLOC_ = 2,
    SHF_EXECINSTR_ = 4,
    STT_NOTYPE_ = 0,
    STT_OBJECT_ = 1,
    STT_FUNC_ = 2,
    STT_FILE_ = 4,
    STB_LOCAL_ = 0,
    ARM_SP = 13,
};

struct Bytes {
    const std::vector<uint8_t> &data;
    size_t pos;
    size_t end;
    bool bad = false;

    size_t left() const { return bad || pos > end ? 0 : end - pos; }
    bool has(size_t n)
    {
        if (bad || pos > end || end - pos < n)
            bad = true;
        return !bad;
    }
    uint64_t le(size_t n)
    {
        if (!has(n))
            return 0;
        uint64_t v = 0;
        for (size_t k = 0; k < n; ++k)
            v |= uint64_t(data[pos + k]) << (8 * k);
        pos += n;
        return v;
    }
    uint8_t u8() { return static_cast<uint8_t>(le(1)); }
    uint16_t u16() { return static_cast<uint16_t>(le(2)); }
    uint32_t u32() { return static_cast<uint32_t>(le(4)); }
    uint64_t uleb()
    {
        uint64_t v = 0;
        for (uint32_t shift = 0; has(1); shift += 7) {
            uint8_t b = data[pos++];
            if (shift < 64)
                v |= uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80))
                return v;
        }
        return 0;
    }
    int64_t sleb()
    {
        int64_t v = 0;
        uint32_t shift = 0;
        uint8_t b = 0;
        do {
            if (!has(1))
                return 0;
            b = data[pos++];
            if (shift < 64)
                v |= int64_t(b & 0x7F) << shift;
            shift += 7;
        } while (b & 0x80);
        if (shift < 64 && (b & 0x40))
            v |= -(int64_t(1) << shift);
        return v;
    }
    std::string cstr()
    {
        std::string s;
        while (has(1) && data[pos] != 0)
            s.push_back(static_cast<char>(data[pos++]));
        if (has(1))
            ++pos;
        return s;
    }
    void skip(uint64_t n)
    {
        if (has(n))
            pos += n;
    }
};

struct SectionHeader {
    std::string name;
    uint32_t type, flags, addr, offset, size, link;
};

struct Elf {
    std::vector<uint8_t> data;
    std::vector<SectionHeader> sections;

    const SectionHeader *find(const char *name) const
    {
        for (const SectionHeader &s : sections)
            if (s.name == name)
                return &s;
        return nullptr;
    }
    // A reader over a section's bytes (empty when it lies outside the file).
    Bytes over(const SectionHeader *s) const
    {
        bool inside = s && s->type != SHT_NOBITS_ && s->offset <= data.size() && s->size <= data.size() - s->offset;
        return inside ? Bytes{data, s->offset, size_t(s->offset) + s->size} : Bytes{data, 0, 0};
    }
    std::string string_at(const SectionHeader *s, uint64_t offset) const
    {
        Bytes b = over(s);
        if (offset >= b.end - b.pos)
            return {};
        b.pos += offset;
        return b.cstr();
    }
};

bool read_elf(const std::string &path, Elf *elf, std::string *error)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        *error = "cannot open " + path;
        return false;
    }
    int c;
    while ((c = fgetc(f)) != EOF)
        elf->data.push_back(static_cast<uint8_t>(c));
    fclose(f);
    const std::vector<uint8_t> &d = elf->data;
    if (d.size() < 52 || memcmp(d.data(), "\x7F" "ELF", 4) != 0 || d[4] != 1 || d[5] != 1) {
        *error = path + " is not a 32-bit little-endian ELF file";
        return false;
    }
    Bytes h{d, 0x20, d.size()};
    uint32_t shoff = h.u32();
    h.pos = 0x2E;
    uint16_t shentsize = h.u16(), shnum = h.u16(), shstrndx = h.u16();
    if (shentsize < 40 || shoff > d.size() || uint64_t(shnum) * shentsize > d.size() - shoff) {
        *error = path + ": section headers outside the file";
        return false;
    }
    for (uint32_t k = 0; k < shnum; ++k) {
        Bytes s{d, shoff + size_t(k) * shentsize, d.size()};
        SectionHeader x;
        uint32_t name = s.u32();
        x.type = s.u32();
        x.flags = s.u32();
        x.addr = s.u32();
        x.offset = s.u32();
        x.size = s.u32();
        x.link = s.u32();
        x.name = std::to_string(name);  // resolved below
        elf->sections.push_back(x);
    }
    const SectionHeader *names = shstrndx < elf->sections.size() ? &elf->sections[shstrndx] : nullptr;
    std::vector<std::string> resolved;
    for (const SectionHeader &s : elf->sections)
        resolved.push_back(elf->string_at(names, std::stoul(s.name)));
    for (size_t k = 0; k < resolved.size(); ++k)
        elf->sections[k].name = resolved[k];
    return true;
}

struct Symbol {
    std::string name;
    uint32_t value, size;
    uint8_t type, bind;
    uint16_t shndx = 0;
    bool sized = true;  // the size is the symbol's own
    std::string file = {};  // the FILE symbol before it
};

std::vector<Symbol> read_symbols(const Elf &elf)
{
    std::vector<Symbol> out;
    const SectionHeader *symtab = nullptr;
    for (const SectionHeader &s : elf.sections)
        if (s.type == SHT_SYMTAB_)
            symtab = &s;
    if (!symtab || symtab->link >= elf.sections.size())
        return out;
    const SectionHeader *strtab = &elf.sections[symtab->link];
    Bytes b = elf.over(symtab);
    std::string file;
    while (b.left() >= 16) {
        uint32_t name = b.u32();
        Symbol s;
        s.value = b.u32();
        s.size = b.u32();
        uint8_t info = b.u8();
        b.u8();
        uint16_t shndx = b.u16();
        s.type = info & 0xF;
        s.bind = info >> 4;
        s.shndx = shndx;
        if (shndx == 0)
            continue;
        s.name = elf.string_at(strtab, name);
        if (s.type == STT_FILE_)
            file = s.name;
        s.file = file;
        out.push_back(s);
    }
    return out;
}

// ---- line-number programs ----

struct Row {
    uint32_t address;
    int32_t line;
};

struct LineUnit {
    std::string source;
    std::vector<Row> rows;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;  // [begin, end) of each sequence
};

std::string path_join(const std::string &dir, const std::string &name)
{
    if (dir.empty() || name.empty() || name[0] == '/')
        return name;
    return dir + "/" + name;
}

// One attribute value of a version-5 directory or file entry.
std::string entry_form(Bytes &b, uint64_t form, const Elf &elf, uint64_t *number)
{
    switch (form) {
    case 0x08: return b.cstr();                                            // string
    case 0x1f: return elf.string_at(elf.find(".debug_line_str"), b.u32());  // line_strp
    case 0x0e: return elf.string_at(elf.find(".debug_str"), b.u32());       // strp
    case 0x0f: *number = b.uleb(); return {};                              // udata
    case 0x0b: *number = b.u8(); return {};
    case 0x05: *number = b.u16(); return {};
    case 0x06: *number = b.u32(); return {};
    case 0x07: *number = b.le(8); return {};
    case 0x1e: b.skip(16); return {};       // data16 (MD5)
    case 0x09: b.skip(b.uleb()); return {};  // block
    default: b.bad = true; return {};
    }
}

// Directory or file entries of a version-5 header: (path, directory index).
std::vector<std::pair<std::string, uint64_t>> v5_entries(Bytes &b, const Elf &elf)
{
    std::vector<std::pair<uint64_t, uint64_t>> formats(b.u8());
    for (auto &f : formats)
        f = {b.uleb(), b.uleb()};
    std::vector<std::pair<std::string, uint64_t>> out;
    uint64_t count = b.uleb();
    for (uint64_t k = 0; k < count && !b.bad; ++k) {
        std::pair<std::string, uint64_t> e{{}, 0};
        for (auto &f : formats) {
            uint64_t number = 0;
            std::string text = entry_form(b, f.second, elf, &number);
            if (f.first == 1)
                e.first = text;
            else if (f.first == 2)
                e.second = number;
        }
        out.push_back(e);
    }
    return out;
}

bool read_line_unit(const Elf &elf, Bytes &b, LineUnit *unit)
{
    uint32_t length = b.u32();
    if (length == 0xFFFFFFFF || !b.has(length))
        return false;
    Bytes u{b.data, b.pos, b.pos + length};
    b.pos += length;
    uint16_t version = u.u16();
    if (version < 2 || version > 5)
        return false;
    if (version >= 5)
        u.skip(2);  // address and segment selector sizes
    uint32_t headerLength = u.u32();
    const size_t program = u.pos + headerLength;
    uint8_t minLength = u.u8();
    if (version >= 4)
        u.u8();
    bool defaultIsStmt = u.u8() != 0;
    (void)defaultIsStmt;
    int8_t lineBase = static_cast<int8_t>(u.u8());
    uint8_t lineRange = u.u8();
    uint8_t opcodeBase = u.u8();
    std::vector<uint8_t> lengths;
    for (int k = 1; k < opcodeBase; ++k)
        lengths.push_back(u.u8());
    if (version >= 5) {
        auto dirs = v5_entries(u, elf);
        auto files = v5_entries(u, elf);
        if (!files.empty()) {
            std::string dir = files[0].second < dirs.size() ? dirs[files[0].second].first : "";
            unit->source = path_join(dir, files[0].first);
        }
    } else {
        std::vector<std::string> dirs;
        for (std::string s = u.cstr(); !s.empty() && !u.bad; s = u.cstr())
            dirs.push_back(s);
        for (std::string s = u.cstr(); !s.empty() && !u.bad; s = u.cstr()) {
            uint64_t dir = u.uleb();
            u.uleb();
            u.uleb();
            if (unit->source.empty())
                unit->source = dir >= 1 && dir <= dirs.size() ? path_join(dirs[dir - 1], s) : s;
        }
    }
    if (u.bad || lineRange == 0 || program > u.end)
        return false;
    u.pos = program;
    uint32_t address = 0, sequenceStart = 0;
    int32_t line = 1;
    bool inSequence = false;
    auto emit = [&]() {
        if (!inSequence)
            sequenceStart = address;
        inSequence = true;
        unit->rows.push_back({address, line});
    };
    while (u.left() > 0) {
        uint8_t op = u.u8();
        if (op >= opcodeBase) {
            uint32_t adjusted = op - opcodeBase;
            address += (adjusted / lineRange) * minLength;
            line += lineBase + static_cast<int32_t>(adjusted % lineRange);
            emit();
            continue;
        }
        switch (op) {
        case 0: {
            uint64_t n = u.uleb();
            if (n == 0 || !u.has(n))
                return false;
            size_t next = u.pos + n;
            uint8_t sub = u.u8();
            if (sub == 1) {
                if (inSequence)
                    unit->ranges.push_back({sequenceStart, address});
                inSequence = false;
                address = 0;
                line = 1;
            } else if (sub == 2 && n >= 5) {
                address = u.u32();
            }
            u.pos = next;
            break;
        }
        case 1: emit(); break;
        case 2: address += static_cast<uint32_t>(u.uleb()) * minLength; break;
        case 3: line += static_cast<int32_t>(u.sleb()); break;
        case 8: address += ((255 - opcodeBase) / lineRange) * minLength; break;
        case 9: address += u.u16(); break;
        default:
            for (uint8_t k = 0; k < lengths[op - 1]; ++k)
                u.uleb();
            break;
        }
    }
    return !u.bad;
}

std::vector<LineUnit> read_line_units(const Elf &elf)
{
    std::vector<LineUnit> units;
    Bytes b = elf.over(elf.find(".debug_line"));
    while (b.left() >= 4) {
        LineUnit unit;
        if (!read_line_unit(elf, b, &unit))
            break;
        units.push_back(std::move(unit));
    }
    return units;
}

// ---- call-frame information ----

struct Frame {
    int64_t size = 0;  // the largest CFA offset from the stack pointer
    uint32_t mask = 0;
    bool viaRegister = false;  // the CFA moved to another register
    std::string refused = {};  // why the frame cannot be followed, or empty
};

// The rule for the CFA: a register plus an offset.
struct Cfa {
    uint64_t reg = ARM_SP;
    int64_t offset = 0;
};

// Runs call-frame instructions: the largest CFA offset while the CFA is the
// stack pointer plus an offset, whether it moved to another register, and
// the registers saved. False, with the reason, for an instruction this
// reader cannot follow.
bool run_cfa(Bytes b, int64_t dataAlign, Frame *f, Cfa *cfa, std::vector<Cfa> *stack)
{
    char why[64];
    while (b.left() > 0) {
        uint8_t op = b.u8();
        uint8_t low = op & 0x3F;
        switch (op >> 6) {
        case 1: continue;  // advance_loc
        case 2:
            b.uleb();
            if (low < 32)
                f->mask |= 1u << low;
            continue;
        case 3: continue;  // restore
        default: break;
        }
        switch (op) {
        case 0x00: break;
        case 0x01: b.u32(); break;
        case 0x02: b.u8(); break;
        case 0x03: b.u16(); break;
        case 0x04: b.u32(); break;
        case 0x05: {
            uint64_t reg = b.uleb();
            b.uleb();
            if (reg < 32)
                f->mask |= 1u << reg;
            break;
        }
        case 0x06: case 0x07: case 0x08: case 0x2e: b.uleb(); break;
        case 0x09: b.uleb(); b.uleb(); break;
        case 0x0a: stack->push_back(*cfa); break;
        case 0x0b:
            if (!stack->empty()) {
                *cfa = stack->back();
                stack->pop_back();
            }
            break;
        case 0x0c: cfa->reg = b.uleb(); cfa->offset = static_cast<int64_t>(b.uleb()); break;
        case 0x0d: cfa->reg = b.uleb(); break;
        case 0x0e: cfa->offset = static_cast<int64_t>(b.uleb()); break;
        case 0x10: case 0x16: b.uleb(); b.skip(b.uleb()); break;
        case 0x11: case 0x14: case 0x15: b.uleb(); b.sleb(); break;
        case 0x12: cfa->reg = b.uleb(); cfa->offset = b.sleb() * dataAlign; break;
        case 0x13: cfa->offset = b.sleb() * dataAlign; break;
        case 0x0f:
            f->refused = "its CFA is an expression";
            return false;
        default:
            std::snprintf(why, sizeof why, "call-frame instruction 0x%02x", op);
            f->refused = why;
            return false;
        }
        if (cfa->reg == ARM_SP)
            f->size = std::max(f->size, cfa->offset);
        else
            f->viaRegister = true;
    }
    if (b.bad)
        f->refused = "its call-frame information is truncated";
    return !b.bad;
}

std::map<uint32_t, Frame> read_frames(const Elf &elf)
{
    std::map<uint32_t, Frame> frames;
    const SectionHeader *s = elf.find(".debug_frame");
    Bytes b = elf.over(s);
    const size_t base = b.pos;
    struct Cie {
        Bytes instructions;
        int64_t dataAlign;
    };
    std::map<size_t, Cie> cies;
    while (b.left() >= 8) {
        const size_t at = b.pos;
        uint32_t length = b.u32();
        if (length == 0xFFFFFFFF || !b.has(length))
            break;
        Bytes e{b.data, b.pos, b.pos + length};
        b.pos += length;
        uint32_t id = e.u32();
        if (id == 0xFFFFFFFF) {
            uint8_t version = e.u8();
            std::string augmentation = e.cstr();
            if (version >= 4)
                e.skip(2);
            e.uleb();
            const int64_t dataAlign = e.sleb();
            if (version == 1)
                e.u8();
            else
                e.uleb();
            if (!augmentation.empty() && augmentation[0] == 'z')
                e.skip(e.uleb());
            cies.emplace(at - base, Cie{e, dataAlign});
            continue;
        }
        auto cie = cies.find(id);
        uint32_t begin = e.u32() & ~1u;
        e.u32();
        if (cie == cies.end() || e.bad)
            continue;
        Frame f;
        Cfa cfa;
        std::vector<Cfa> stack;
        if (run_cfa(cie->second.instructions, cie->second.dataAlign, &f, &cfa, &stack))
            run_cfa(e, cie->second.dataAlign, &f, &cfa, &stack);
        frames[begin] = f;
    }
    return frames;
}

// ---- code ----

enum class Mode { Arm, Thumb, Data };

// The mapping-symbol state at each address where it changes.
using Mapping = std::map<uint32_t, Mode>;

Mode mode_at(const Mapping &m, uint32_t address, Mode fallback)
{
    auto it = m.upper_bound(address);
    return it == m.begin() ? fallback : std::prev(it)->second;
}

int32_t sign_extend(uint32_t v, int bits)
{
    uint32_t m = 1u << (bits - 1);
    return static_cast<int32_t>((v ^ m) - m);
}

uint32_t popcount(uint32_t v)
{
    uint32_t n = 0;
    for (; v; v &= v - 1)
        ++n;
    return n;
}

uint32_t ror(uint32_t v, uint32_t n)
{
    n &= 31;
    return n ? (v >> n) | (v << (32 - n)) : v;
}

// The value of a Thumb-2 modified immediate (i:imm3:imm8).
uint32_t thumb_expand(uint32_t imm12)
{
    const uint32_t x = imm12 & 0xFF;
    if ((imm12 >> 10) == 0) {
        switch ((imm12 >> 8) & 3) {
        case 0: return x;
        case 1: return x << 16 | x;
        case 2: return x << 24 | x << 8;
        default: return x << 24 | x << 16 | x << 8 | x;
        }
    }
    return ror(0x80 | (imm12 & 0x7F), imm12 >> 7);
}

// What the kit takes from a function's code.
struct CodeFacts {
    std::vector<uint32_t> targets;   // of BL/BLX with an immediate target
    std::vector<uint32_t> branches;  // of B with an immediate target (tail calls when at a function)
    bool pointerCalls = false;       // BLX to a register, "mov lr, pc"
    int64_t spDecrements = 0;        // pushes, stores writing SP back, immediate subtractions from SP
    bool spByRegister = false;       // SP lowered by a register amount
    std::vector<uint32_t> built;     // values built by MOVW/MOVT pairs
};

// A store that writes a lower address back to SP (ARM): STM decrementing
// (PUSH), STR/STRB, STRH/STRD, pre-indexed with writeback or post-indexed,
// with a negative offset. False for any other instruction.
bool arm_sp_store(uint32_t w, CodeFacts *c)
{
    const bool sp = ((w >> 16) & 0xF) == ARM_SP, store = !(w & (1u << 20)), down = !(w & (1u << 23));
    const bool writeback = !(w & (1u << 24)) || (w & (1u << 21));
    if (!sp || !store || !down)
        return false;
    if ((w & 0x0E000000) == 0x08000000) {  // STMDA/STMDB SP!
        if (!(w & (1u << 21)))
            return false;
        c->spDecrements += 4 * popcount(w & 0xFFFF);
    } else if ((w & 0x0C000000) == 0x04000000 && (w & 0x02000010) != 0x02000010 && writeback) {  // STR/STRB
        if (w & (1u << 25))
            c->spByRegister = true;
        else
            c->spDecrements += w & 0xFFF;
    } else if ((w & 0x0E000090) == 0x00000090 && (w & 0x20) && writeback) {  // STRH/STRD
        if (w & (1u << 22))
            c->spDecrements += ((w >> 4) & 0xF0) | (w & 0xF);
        else
            c->spByRegister = true;
    } else {
        return false;
    }
    return true;
}

void arm_instruction(uint32_t pc, uint32_t w, CodeFacts *c, uint32_t movw[16])
{
    if ((w >> 28) == 0xF) {
        if ((w >> 25) == 0x7D)  // BLX to Thumb
            c->targets.push_back(pc + 8 + static_cast<uint32_t>(sign_extend(w & 0xFFFFFF, 24) * 4) + ((w >> 23) & 2));
        return;
    }
    const uint32_t rd = (w >> 12) & 0xF;
    const uint32_t target = pc + 8 + static_cast<uint32_t>(sign_extend(w & 0xFFFFFF, 24) * 4);
    if (((w >> 24) & 0xF) == 0xB)
        c->targets.push_back(target);
    else if (((w >> 24) & 0xF) == 0xA)
        c->branches.push_back(target);
    else if ((w & 0x0FFFFFF0) == 0x012FFF30 || (w & 0x0FFFFFFF) == 0x01A0E00F)
        c->pointerCalls = true;
    else if (arm_sp_store(w, c))
        ;
    else if ((w & 0x0FFFF000) == 0x024DD000)  // SUB SP, SP, #n
        c->spDecrements += ror(w & 0xFF, 2 * ((w >> 8) & 0xF));
    else if ((w & 0x0FBF0E00) == 0x0D2D0A00)  // VPUSH
        c->spDecrements += 4 * (w & 0xFF);
    else if ((w & 0x0FFFF000) == 0x004DD000)  // SUB SP, SP, Rm
        c->spByRegister = true;
    else if ((w & 0x0FF00000) == 0x03000000)  // MOVW
        movw[rd] = ((w >> 4) & 0xF000) | (w & 0xFFF);
    else if ((w & 0x0FF00000) == 0x03400000 && movw[rd] != ~0u)  // MOVT
        c->built.push_back(((((w >> 4) & 0xF000) | (w & 0xFFF)) << 16) | movw[rd]);
}

// One Thumb instruction (h2 is its second halfword when it is 32 bits).
void thumb_instruction(uint32_t pc, uint32_t h1, uint32_t h2, bool wide, CodeFacts *c, uint32_t movw[16])
{
    if (!wide) {
        if ((h1 & 0xFE00) == 0xB400)  // PUSH
            c->spDecrements += 4 * (popcount(h1 & 0xFF) + ((h1 >> 8) & 1));
        else if ((h1 & 0xFF80) == 0xB080)  // SUB SP, #n
            c->spDecrements += 4 * (h1 & 0x7F);
        else if ((h1 & 0xFF87) == 0x4780)  // BLX Rm
            c->pointerCalls = true;
        else if ((h1 & 0xF800) == 0xE000)  // B
            c->branches.push_back(pc + 4 + static_cast<uint32_t>(sign_extend(h1 & 0x7FF, 11) * 2));
        return;
    }
    const uint32_t imm12 = ((h1 >> 10) & 1) << 11 | ((h2 >> 12) & 7) << 8 | (h2 & 0xFF);
    const uint32_t rd = (h2 >> 8) & 0xF;
    // BL, BLX and B.W share the 25-bit offset.
    const uint32_t s = (h1 >> 10) & 1, i1 = !(((h2 >> 13) & 1) ^ s), i2 = !(((h2 >> 11) & 1) ^ s);
    const uint32_t far = pc + 4 + static_cast<uint32_t>(sign_extend(
                                     (s << 24) | (i1 << 23) | (i2 << 22) | ((h1 & 0x3FF) << 12) | ((h2 & 0x7FF) << 1), 25));
    if ((h1 >> 11) == 0x1E && (h2 & 0xC000) == 0xC000) {
        c->targets.push_back((h2 & 0x1000) ? far : (far & ~3u));
    } else if ((h1 >> 11) == 0x1E && (h2 & 0xD000) == 0x9000) {  // B.W
        c->branches.push_back(far);
    } else if (h1 == 0xE92D) {  // PUSH.W / STMDB SP!
        c->spDecrements += 4 * popcount(h2 & 0x5FFF);
    } else if ((h1 & 0xFF9F) == 0xF80D && (h2 & 0x0B00) == 0x0900) {  // STR/STRB/STRH Rt, [SP, #-n]! or [SP], #-n
        c->spDecrements += h2 & 0xFF;
    } else if ((h1 & 0xFEFF) == 0xE86D) {  // STRD Rt, Rt2, [SP, #-n]! or [SP], #-n
        c->spDecrements += 4 * (h2 & 0xFF);
    } else if ((h1 & 0xFBEF) == 0xF1AD && (h2 & 0x8F00) == 0x0D00) {  // SUB SP, SP, #const
        c->spDecrements += thumb_expand(imm12);
    } else if ((h1 & 0xFBFF) == 0xF2AD && (h2 & 0x8F00) == 0x0D00) {  // SUBW SP, SP, #n
        c->spDecrements += imm12;
    } else if ((h1 & 0xFFBF) == 0xED2D && (h2 & 0x0E00) == 0x0A00) {  // VPUSH
        c->spDecrements += 4 * (h2 & 0xFF);
    } else if (h1 == 0xEBAD && (h2 & 0x8F00) == 0x0D00) {  // SUB SP, SP, Rm
        c->spByRegister = true;
    } else if ((h1 & 0xFBF0) == 0xF240 && !(h2 & 0x8000)) {  // MOVW
        movw[rd] = (h1 & 0xF) << 12 | imm12;
    } else if ((h1 & 0xFBF0) == 0xF2C0 && !(h2 & 0x8000) && movw[rd] != ~0u) {  // MOVT
        c->built.push_back(((h1 & 0xF) << 12 | imm12) << 16 | movw[rd]);
    }
}

// The facts of the code in [begin, end), ARM or Thumb by the mapping
// symbols; literal pools are skipped.
CodeFacts code_facts(const Elf &elf, const Mapping &mapping, uint32_t begin, uint32_t end, Mode entry)
{
    CodeFacts out;
    const SectionHeader *code = nullptr;
    for (const SectionHeader &s : elf.sections)
        if ((s.flags & SHF_EXECINSTR_) && s.type != SHT_NOBITS_ && begin >= s.addr && end <= s.addr + s.size)
            code = &s;
    if (!code)
        return out;
    Bytes b = elf.over(code);
    auto fetch = [&](uint32_t address, size_t n) -> uint32_t {
        Bytes at{b.data, b.pos + (address - code->addr), b.end};
        return static_cast<uint32_t>(at.le(n));
    };
    uint32_t movw[16];
    std::fill(movw, movw + 16, ~0u);
    for (uint32_t pc = begin; pc < end;) {
        Mode mode = mode_at(mapping, pc, entry);
        if (mode == Mode::Data) {
            auto next = mapping.upper_bound(pc);
            pc = next == mapping.end() ? end : next->first;
            continue;
        }
        if (mode == Mode::Arm) {
            pc = (pc + 3) & ~3u;
            if (pc + 4 > end)
                break;
            arm_instruction(pc, fetch(pc, 4), &out, movw);
            pc += 4;
            continue;
        }
        if (pc + 2 > end)
            break;
        uint32_t h1 = fetch(pc, 2);
        bool wide = (h1 >> 11) >= 0x1D && pc + 4 <= end;
        thumb_instruction(pc, h1, wide ? fetch(pc + 2, 2) : 0, wide, &out, movw);
        pc += wide ? 4 : 2;
    }
    return out;
}

// Words of the allocated data sections and of the literal pools in code
// (each 4-byte aligned word).
std::set<uint32_t> data_words(const Elf &elf, const Mapping &mapping)
{
    std::set<uint32_t> words;
    for (const SectionHeader &s : elf.sections) {
        if (!(s.flags & SHF_ALLOC_) || s.type == SHT_NOBITS_)
            continue;
        Bytes b = elf.over(&s);
        const bool code = s.flags & SHF_EXECINSTR_;
        for (uint32_t at = (s.addr + 3) & ~3u; at + 4 <= s.addr + s.size; at += 4) {
            if (code && mode_at(mapping, at, Mode::Arm) != Mode::Data)
                continue;
            Bytes w{b.data, b.pos + (at - s.addr), b.end};
            words.insert(static_cast<uint32_t>(w.le(4)));
        }
    }
    return words;
}

// The line stabs of a procedure: a text stab where the line changes or
// code resumes, a data stab where a literal pool begins.
std::vector<LineStab> stabs_of(const std::vector<Row> &rows, const Mapping &mapping, uint32_t begin, uint32_t end,
                               Mode entry)
{
    std::map<uint32_t, int32_t> lineAt;
    for (const Row &r : rows)
        if (r.address >= begin && r.address < end)
            lineAt[r.address - begin] = r.line;
    std::set<uint32_t> offsets{0};
    for (const auto &x : lineAt)
        offsets.insert(x.first);
    for (auto it = mapping.lower_bound(begin); it != mapping.end() && it->first < end; ++it)
        offsets.insert(it->first - begin);
    std::vector<LineStab> out;
    int32_t line = lineAt.empty() ? 0 : lineAt.begin()->second;
    bool data = false;
    for (uint32_t o : offsets) {
        auto l = lineAt.find(o);
        if (l != lineAt.end())
            line = l->second;
        bool isData = mode_at(mapping, begin + o, entry) == Mode::Data;
        if (!out.empty() && isData == data && (isData || out.back().line == line))
            continue;
        data = isData;
        out.push_back(isData ? LineStab{line, o, LINE_KIND_DATA, true} : LineStab{line, o});
    }
    return out;
}

std::string object_name(const std::string &source)
{
    size_t slash = source.find_last_of('/');
    std::string base = slash == std::string::npos ? source : source.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    return (dot == std::string::npos ? base : base.substr(0, dot)) + ".o";
}

}  // namespace

int32_t ProgramFromElf(const std::string &path, Program *out, std::string *error)
{
    std::string ignored;
    std::string &why = error ? *error : ignored;
    Elf elf;
    if (!read_elf(path, &elf, &why))
        return -1;
    *out = Program{};
    for (const SectionHeader &s : elf.sections) {
        if (!(s.flags & SHF_ALLOC_) || s.size == 0)
            continue;
        uint8_t sc = (s.flags & SHF_EXECINSTR_) ? 1 : s.type == SHT_NOBITS_ ? 3 : 2;
        out->sections.push_back({s.name, s.addr, s.addr + s.size, sc});
    }
    std::vector<Symbol> symbols = read_symbols(elf);
    Mapping mapping;
    for (const Symbol &s : symbols) {
        if (s.name.size() < 2 || s.name[0] != '$' || (s.name.size() > 2 && s.name[2] != '.'))
            continue;
        char k = s.name[1];
        if (k == 'a' || k == 't' || k == 'd')
            mapping[s.value & ~1u] = k == 'a' ? Mode::Arm : k == 't' ? Mode::Thumb : Mode::Data;
    }
    std::vector<LineUnit> units = read_line_units(elf);
    std::map<uint32_t, Frame> frames = read_frames(elf);
    out->attributes.push_back({"machine", "ARM"});

    // Functions, one per begin address (the first name found). Start-up
    // code written in assembly often gives its symbols no size, or no type
    // (newlib's _start is a global label of its code): such a function
    // reaches up to the next symbol of its section.
    for (Symbol &s : symbols) {
        if (s.size > 0 || s.shndx >= elf.sections.size())
            continue;
        const SectionHeader &section = elf.sections[s.shndx];
        if (s.type == STT_NOTYPE_ && s.bind != STB_LOCAL_ && (section.flags & SHF_EXECINSTR_))
            s.type = STT_FUNC_;
        if (s.type != STT_FUNC_)
            continue;
        const uint32_t begin = s.value & ~1u;
        uint32_t next = section.addr + section.size;
        for (const Symbol &o : symbols)
            if (o.shndx == s.shndx && (o.value & ~1u) > begin && (o.value & ~1u) < next &&
                (o.type == STT_FUNC_ || o.type == STT_OBJECT_ || o.type == STT_NOTYPE_) && o.name[0] != '$' &&
                o.name.compare(0, 2, ".L") != 0)
                next = o.value & ~1u;
        if (begin >= section.addr && begin < next)
            s.size = next - begin;
        s.sized = false;
    }
    // A symbol with a size of its own wins over an unsized one at its
    // address (__divsi3 over its alias __aeabi_idiv).
    std::map<uint32_t, const Symbol *> functions;
    for (const Symbol &s : symbols) {
        if (s.type == STT_FUNC_ && s.size > 0 && s.sized)
            functions.emplace(s.value & ~1u, &s);
        else if (s.type == STT_OBJECT_ && s.size > 0)
            out->data.push_back({s.name, s.value, s.size, s.bind == STB_LOCAL_});
    }
    for (const Symbol &s : symbols)
        if (s.type == STT_FUNC_ && s.size > 0 && !s.sized)
            functions.emplace(s.value & ~1u, &s);
    // Where a program takes a function's address: data words, literal
    // pools and MOVW/MOVT pairs holding its symbol's value.
    std::set<uint32_t> addresses = data_words(elf, mapping);
    // Modules: one per line unit that holds a function, then the rest.
    std::vector<int32_t> moduleOfUnit(units.size() + 1, -1);
    std::set<std::string> names;
    auto unit_of = [&](uint32_t address) {
        for (size_t u = 0; u < units.size(); ++u)
            for (const auto &r : units[u].ranges)
                if (address >= r.first && address < r.second)
                    return u;
        return units.size();
    };
    for (const auto &entry : functions) {
        const Symbol &s = *entry.second;
        const uint32_t begin = entry.first, end = begin + s.size;
        const size_t u = unit_of(begin);
        if (moduleOfUnit[u] < 0) {
            Module m;
            m.source = u < units.size() && !units[u].source.empty() ? units[u].source : "nolineinfo.c";
            std::string name = u < units.size() ? object_name(m.source) : "nolineinfo.o";
            for (int32_t n = 2; names.count(name); ++n)
                name = object_name(m.source).insert(object_name(m.source).size() - 2, "-" + std::to_string(n));
            names.insert(name);
            m.name = name;
            moduleOfUnit[u] = static_cast<int32_t>(out->modules.size());
            out->modules.push_back(m);
        }
        const Mode entryMode = (s.value & 1) ? Mode::Thumb : Mode::Arm;
        Proc p{s.name, begin, end};
        p.local = s.bind == STB_LOCAL_;
        if (p.local)
            p.file = s.file;
        static const std::vector<Row> none;
        p.stabs = stabs_of(u < units.size() ? units[u].rows : none, mapping, begin, end, entryMode);
        const CodeFacts code = code_facts(elf, mapping, begin, end, entryMode);
        addresses.insert(code.built.begin(), code.built.end());
        auto frame = frames.find(begin);
        if (frame != frames.end()) {
            const Frame &f = frame->second;
            if (!f.refused.empty()) {
                char at[16];
                std::snprintf(at, sizeof at, "0x%x", begin);
                out->unfollowedFrames.push_back(s.name + " at " + at + ": " + f.refused);
            } else {
                // With the CFA in a frame pointer, the call-frame information
                // no longer shows what the function takes from the stack: its
                // code does, up to what it takes by a register amount.
                p.frameSize = f.viaRegister ? std::max(f.size, code.spDecrements) : f.size;
                p.incompleteStack = f.viaRegister && code.spByRegister;
            }
            p.saveMask = f.mask;
        } else {
            // Code without call-frame information (start-up files, assembly):
            // what its stack-pointer adjustments take.
            p.frameSize = code.spDecrements;
            p.incompleteStack = code.spByRegister;
        }
        auto call = [&](const std::string &callee) {
            if (std::find(p.calls.begin(), p.calls.end(), callee) == p.calls.end())
                p.calls.push_back(callee);
        };
        for (uint32_t target : code.targets) {
            auto callee = functions.find(target & ~1u);
            if (callee != functions.end())
                call(callee->second->name);
        }
        // A branch to the start of another function is a tail call.
        for (uint32_t target : code.branches) {
            auto callee = functions.find(target & ~1u);
            if (callee != functions.end() && callee->first != begin)
                call(callee->second->name);
        }
        if (code.pointerCalls)
            call("<<unknown func ptr>>");
        out->modules[static_cast<size_t>(moduleOfUnit[u])].procs.push_back(p);
    }
    for (Module &m : out->modules)
        for (const Proc &p : m.procs)
            if (addresses.count(functions.at(p.begin)->value))
                m.addressTaken.push_back(p.name);
    if (out->modules.empty()) {
        why = path + " has no functions";
        return -1;
    }
    return 0;
}

}  // namespace st_kit
