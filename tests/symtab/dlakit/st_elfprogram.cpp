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

#include "objfile/elf_digest.h"
#include "symtab/dlakit/st_dlakit.h"

namespace st_kit {

namespace {

enum : uint32_t {
    SHT_NOBITS_ = 8,
    SHT_SYMTAB_ = 2,
    SHT_ARM_EXIDX_ = 0x70000001,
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
    FILE *f = OpenRegular(path, error);
    if (!f)
        return false;
    int c;
    while ((c = fgetc(f)) != EOF)
        elf->data.push_back(static_cast<uint8_t>(c));
    fclose(f);
    const std::vector<uint8_t> &d = elf->data;
    if (d.size() < 52 || memcmp(d.data(), "\x7F" "ELF", 4) != 0 || d[4] != 1 || d[5] != 1) {
        *error = Shown(path) + " is not a 32-bit little-endian ELF file";
        return false;
    }
    Bytes h{d, 0x20, d.size()};
    uint32_t shoff = h.u32();
    h.pos = 0x2E;
    uint16_t shentsize = h.u16(), shnum = h.u16(), shstrndx = h.u16();
    if (shentsize < 40 || shoff > d.size() || uint64_t(shnum) * shentsize > d.size() - shoff) {
        *error = Shown(path) + ": section headers outside the file";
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
    // A label without a type inside code that is no function of its own
    // (a branch target of the code around it): it neither starts a
    // function nor ends the one before it.
    bool inner = false;
    // A label without a type that starts a function (newlib's _start, an
    // assembler start-up's exit code).
    bool untyped = false;
};

// 'a', 't' or 'd' for a mapping symbol ("$a", "$t", "$d" and their
// suffixed forms "$d.1", "$t.42"), else 0.
char mapping_kind(const std::string &name)
{
    if (name.size() < 2 || name[0] != '$' || (name.size() > 2 && name[2] != '.'))
        return 0;
    return name[1] == 'a' || name[1] == 't' || name[1] == 'd' ? name[1] : 0;
}

// Whether section k is code: allocated and executable.
bool holds_code(const std::vector<SectionHeader> &sections, size_t k)
{
    return k < sections.size() && (sections[k].flags & (SHF_ALLOC_ | SHF_EXECINSTR_)) == (SHF_ALLOC_ | SHF_EXECINSTR_);
}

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
        // A nameless function is a stub the linker placed (the veneers that
        // --fix-cortex-a8 puts after a Thumb-2 program's code, which a
        // branch of another function goes through): no function of the
        // program's.
        if (s.type == STT_FUNC_ && s.name.empty())
            continue;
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
    // The FDE's own instructions set a rule. An FDE without any (a naked C
    // function around hand-written code, such as newlib's strcpy) says
    // nothing of what the code pushes.
    bool ruled = false;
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
            f->ruled = true;
            b.uleb();
            if (low < 32)
                f->mask |= 1u << low;
            continue;
        case 3: continue;  // restore
        default: break;
        }
        if (op > 0x04)  // past nop, set_loc and advance_loc1/2/4
            f->ruled = true;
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
        if (run_cfa(cie->second.instructions, cie->second.dataAlign, &f, &cfa, &stack)) {
            f.ruled = false;
            run_cfa(e, cie->second.dataAlign, &f, &cfa, &stack);
        }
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

// The exception vectors: eight ARM words at address 0.
constexpr uint32_t kVectorsEnd = 0x20;

// What the kit takes from a function's code.
struct CodeFacts {
    std::vector<uint32_t> targets;   // of BL/BLX with an immediate target
    std::vector<uint32_t> branches;  // of B with an immediate target (tail calls when at a function)
    bool pointerCalls = false;       // BLX to a register, "mov lr, pc", a branch through a pointer
    int64_t spDecrements = 0;        // pushes, stores writing SP back, immediate subtractions from SP
    bool spByRegister = false;       // SP lowered by a register amount
    std::vector<uint32_t> built;     // values built by MOVW/MOVT pairs
    // Targets of BLs that hold "bx rN" or "mov pc, rN": where ARMv4T code
    // has no BLX to a register, gcc calls through a pointer so, by a BL to
    // a BX placed after the function or as its last instruction.
    std::set<uint32_t> pointerStubs = {};
};

// The register n of "bx rN" (bxOnly) or also of "mov pc, rN", ARM or
// Thumb, when n is below SP; ~0u for any other instruction.
uint32_t arm_branch_register(uint32_t w, bool bxOnly)
{
    const bool bx = (w & 0x0FFFFFF0) == 0x012FFF10, movPc = !bxOnly && (w & 0x0FFFFFF0) == 0x01A0F000;
    return (bx || movPc) && (w & 0xF) < ARM_SP ? (w & 0xF) : ~0u;
}

uint32_t thumb_branch_register(uint32_t h, bool bxOnly)
{
    const bool bx = (h & 0xFF87) == 0x4700, movPc = !bxOnly && (h & 0xFF87) == 0x4687;
    return (bx || movPc) && ((h >> 3) & 0xF) < ARM_SP ? ((h >> 3) & 0xF) : ~0u;
}

// Where a register's value came from, as far as a straight-line scan of a
// function follows it: the stack (a pop, a load based on SP), the link
// register, the PC (an address of the code itself), or anything else (an
// argument, a load through a pointer, arithmetic).
enum class Origin : uint8_t { Other, Stack, Link, Pc };

// The bytes of the code section that holds an address range.
struct CodeView {
    const SectionHeader *section = nullptr;
    Bytes bytes;

    bool holds(uint32_t address, uint32_t n) const
    {
        return section && address >= section->addr && n <= section->size &&
               address - section->addr <= section->size - n;
    }
    // The n bytes at address (0 outside the section or the file).
    uint32_t at(uint32_t address, uint32_t n) const
    {
        if (!holds(address, n))
            return 0;
        Bytes b{bytes.data, bytes.pos + (address - section->addr), bytes.end};
        return static_cast<uint32_t>(b.le(n));
    }
};

CodeView code_view(const Elf &elf, uint32_t begin, uint32_t end)
{
    for (const SectionHeader &s : elf.sections)
        if ((s.flags & SHF_EXECINSTR_) && s.type != SHT_NOBITS_ && begin >= s.addr && end >= begin &&
            end - s.addr <= s.size)
            return CodeView{&s, elf.over(&s)};
    return CodeView{nullptr, Bytes{elf.data, 0, 0}};
}

// What a scan of Thumb code knows of a register's value: a constant (an
// immediate, a literal-pool load), or the stack pointer's value when it was
// read plus an offset, lowered by a register amount when byRegister.
struct RegValue {
    enum Kind : uint8_t { Unknown, Const, Sp } kind = Unknown;
    bool byRegister = false;
    int64_t value = 0;  // the constant, or the offset from SP
};

struct Registers {
    uint32_t movw[16];  // the low half a MOVW put in each register, ~0u none
    RegValue r[16];
    Origin origin[16];

    Registers()
    {
        std::fill(movw, movw + 16, ~0u);
        std::fill(origin, origin + 16, Origin::Other);
        origin[14] = Origin::Link;
    }
    static RegValue constant(int64_t v) { return {RegValue::Const, false, v}; }
    static RegValue sp(int64_t offset, bool byRegister = false) { return {RegValue::Sp, byRegister, offset}; }
    // A call leaves the argument registers, ip and lr unknown.
    void call()
    {
        for (uint32_t k : {0u, 1u, 2u, 3u, 12u, 14u}) {
            r[k] = {};
            origin[k] = Origin::Other;
        }
    }
    // A "bx rN" whose register holds no return address (none popped from
    // the stack or copied from LR) nor an address of this code (a change
    // of state, as newlib's start-up makes): a tail call through a pointer,
    // as gcc makes "return f(x)". A "mov pc, rN" is left out: gcc's Thumb
    // switch tables and libgcc's division jump into their own code so.
    bool tailCallThrough(uint32_t n) const { return n < ARM_SP && origin[n] == Origin::Other; }
};

// What an ARM instruction writes to the registers, for Registers::origin
// (a call is regs->call()). Registers it may write in ways not followed
// here become Other.
void arm_origins(uint32_t w, Registers *regs)
{
    Origin *o = regs->origin;
    auto set = [o](uint32_t k, Origin v) {
        if (k < 15 && k != ARM_SP)
            o[k] = v;
    };
    const uint32_t rd = (w >> 12) & 0xF, rn = (w >> 16) & 0xF, rm = w & 0xF, op = (w >> 25) & 7;
    const Origin loaded = rn == ARM_SP ? Origin::Stack : Origin::Other;
    const bool writeback = !(w & (1u << 24)) || (w & (1u << 21));
    if ((w >> 28) == 0xF) {  // BLX to Thumb; the other unconditional forms write no core register
        if ((w >> 25) == 0x7D)
            regs->call();
        return;
    }
    switch (op) {
    case 5:  // B, BL
        if (w & (1u << 24))
            regs->call();
        return;
    case 4:  // LDM, STM
        if (w & (1u << 20))
            for (uint32_t k = 0; k < 16; ++k)
                if (w & (1u << k))
                    set(k, loaded);
        if (w & (1u << 21))
            set(rn, Origin::Other);
        return;
    case 2:
    case 3:  // LDR, STR and the media instructions
        if (op == 3 && (w & 0x10)) {
            set(rd, Origin::Other);
            set(rn, Origin::Other);
            return;
        }
        if (w & (1u << 20))
            set(rd, loaded);
        if (writeback)
            set(rn, Origin::Other);
        return;
    case 6:  // coprocessor transfers
        if ((w & 0x0FF00000) == 0x0C500000) {  // MRRC
            set(rd, Origin::Other);
            set(rn, Origin::Other);
        } else if (writeback) {
            set(rn, Origin::Other);
        }
        return;
    case 7:  // MRC
        if ((w & 0x01100010) == 0x00100010)
            set(rd, Origin::Other);
        return;
    default:
        break;
    }
    if (op == 0 && (w & 0x90) == 0x90) {
        if ((w & 0x60) == 0) {
            if (w & (1u << 24)) {  // SWP, the exclusive loads and stores
                set(rd, Origin::Other);
            } else {  // multiplies: the 16-19 field, and the 12-15 one of a long one
                set(rn, Origin::Other);
                if (w & (1u << 23))
                    set(rd, Origin::Other);
            }
            return;
        }
        if (w & (1u << 20)) {  // LDRH, LDRSB, LDRSH
            set(rd, loaded);
        } else if ((w & 0x60) == 0x40) {  // LDRD
            set(rd, loaded);
            set(rd + 1, loaded);
        }
        if (writeback)
            set(rn, Origin::Other);
        return;
    }
    const uint32_t opcode = (w >> 21) & 0xF;
    if (opcode >= 8 && opcode <= 11) {
        if (w & (1u << 20))  // TST, TEQ, CMP, CMN
            return;
        if ((w & 0x0FFFFFD0) == 0x012FFF10) {  // BX, BLX
            if (w & 0x20)
                regs->call();
            return;
        }
        set(rd, Origin::Other);  // MRS, CLZ, MOVW, MOVT...; MSR names no register
        return;
    }
    if (opcode == 0xD && op == 0 && (w & 0xFF0) == 0)  // MOV Rd, Rm
        set(rd, rm == 14 ? Origin::Link : rm == 15 ? Origin::Pc : rm == ARM_SP ? Origin::Other : o[rm]);
    else if ((opcode == 2 || opcode == 4) && rn == 15)  // ADR
        set(rd, Origin::Pc);
    else if ((opcode == 4 || opcode == 0xC) && op == 1 && rn != 15 && o[rn] == Origin::Pc)
        set(rd, Origin::Pc);  // ADD, ORR of an immediate to an address of the code: its state bit
    else
        set(rd, Origin::Other);
}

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

// The register a 16-bit Thumb instruction writes as its destination (the
// field of its format), or 16 for none the scan needs to forget. A store
// writes none: gcc keeps the stack address of a variable-length array in a
// register that it also stores to the frame.
uint32_t thumb16_destination(uint32_t h)
{
    const bool registerOffsetStore = h >= 0x5000 && h < 0x5600;  // STR, STRH, STRB
    const bool immediateStore = h >= 0x6000 && h < 0xA000 && !(h & 0x800);  // also STR Rt, [SP, #n]
    if (registerOffsetStore || immediateStore)
        return 16;
    if (h < 0x2000 || (h >= 0x4000 && h < 0x4400) || (h >= 0x5000 && h < 0x9000) || (h & 0xFF00) == 0xB200 ||
        (h & 0xFF00) == 0xBA00)
        return h & 7;
    if (h < 0x4000 || (h >= 0x4800 && h < 0x5000) || (h >= 0x9000 && h < 0xB000))
        return (h >> 8) & 7;
    if (h >= 0x4400 && h < 0x4700)
        return (h & 7) | ((h >> 4) & 8);
    return 16;
}

// The stack-pointer arithmetic of a 16-bit Thumb instruction that takes a
// register: ARMv4T and ARMv5TE code has no SUB SP, SP, Rm, so gcc lowers
// the stack for alloca and variable-length arrays with "mov r2, sp; subs
// r3, r2, r3; mov sp, r3", and for a frame too large for an immediate
// with "ldr r4, =-N; add sp, r4". The scan follows what registers hold on
// the way (straight-line, forgetting what an instruction overwrites);
// "mov sp, r7" back from a frame pointer lowers nothing.
void thumb16_stack_arithmetic(uint32_t pc, uint32_t h, CodeFacts *c, Registers *regs, const CodeView &code)
{
    RegValue *r = regs->r;
    const uint32_t rd = h & 7, rn = (h >> 3) & 7, rm = (h >> 6) & 7;
    const RegValue n = r[rn], m = r[rm];
    auto offset = [](const RegValue &from, int64_t by) {
        if (from.kind == RegValue::Sp)
            return Registers::sp(from.value + by, from.byRegister);
        if (from.kind == RegValue::Const)
            return Registers::constant(from.value + by);
        return RegValue{};
    };
    if ((h & 0xFF87) == 0x4685) {  // MOV SP, Rm
        const RegValue v = r[(h >> 3) & 0xF];
        if (v.kind == RegValue::Sp && v.byRegister)
            c->spByRegister = true;
        else if (v.kind == RegValue::Sp && v.value < 0)
            c->spDecrements += -v.value;
    } else if ((h & 0xFF87) == 0x4485) {  // ADD SP, Rm
        const RegValue v = r[(h >> 3) & 0xF];
        if (v.kind == RegValue::Const && static_cast<int32_t>(v.value) < 0)
            c->spDecrements += -int64_t(static_cast<int32_t>(v.value));
    } else if ((h & 0xFF00) == 0x4600) {  // MOV Rd, Rm (SP: the stack pointer now)
        const uint32_t from = (h >> 3) & 0xF, to = (h & 7) | ((h >> 4) & 8);
        r[to] = from == ARM_SP ? Registers::sp(0) : from == 15 ? RegValue{} : r[from];
    } else if ((h & 0xF800) == 0xA800) {  // ADD Rd, SP, #n
        r[(h >> 8) & 7] = Registers::sp(4 * (h & 0xFF));
    } else if ((h & 0xF800) == 0x4800) {  // LDR Rd, [PC, #n]
        const uint32_t at = ((pc + 4) & ~3u) + 4 * (h & 0xFF);
        r[(h >> 8) & 7] = code.holds(at, 4) ? Registers::constant(code.at(at, 4)) : RegValue{};
    } else if ((h & 0xF800) == 0x2000) {  // MOVS Rd, #n
        r[(h >> 8) & 7] = Registers::constant(h & 0xFF);
    } else if ((h & 0xF000) == 0x3000) {  // ADDS/SUBS Rdn, #n
        const uint32_t d = (h >> 8) & 7;
        r[d] = offset(r[d], (h & 0x800) ? -int64_t(h & 0xFF) : int64_t(h & 0xFF));
    } else if ((h & 0xFC00) == 0x1C00) {  // ADDS/SUBS Rd, Rn, #n
        r[rd] = offset(n, (h & 0x200) ? -int64_t(rm) : int64_t(rm));
    } else if ((h & 0xFC00) == 0x1800) {  // ADDS/SUBS Rd, Rn, Rm
        const bool sub = h & 0x200;
        if (n.kind == RegValue::Sp && m.kind == RegValue::Const)
            r[rd] = offset(n, sub ? -m.value : m.value);
        else if (n.kind == RegValue::Sp && sub)
            r[rd] = Registers::sp(n.value, true);
        else if (n.kind == RegValue::Const && m.kind == RegValue::Const)
            r[rd] = Registers::constant(sub ? n.value - m.value : n.value + m.value);
        else
            r[rd] = {};
    } else if ((h & 0xF800) == 0x0000) {  // LSLS Rd, Rm, #n (MOVS Rd, Rm when 0)
        const uint32_t shift = (h >> 6) & 0x1F;
        r[rd] = shift == 0 ? n : n.kind == RegValue::Const ? Registers::constant(n.value << shift) : RegValue{};
    } else if ((h & 0xFFC0) == 0x4240) {  // NEGS Rd, Rn
        r[rd] = n.kind == RegValue::Const ? Registers::constant(-n.value) : RegValue{};
    } else if ((h & 0xFFC0) == 0x4380) {  // BICS Rdn, Rm: aligning lowers by at most the mask
        const RegValue d = r[rd];
        r[rd] = d.kind == RegValue::Sp && n.kind == RegValue::Const ? offset(d, -(n.value & 0xFF)) : RegValue{};
    } else if ((h & 0xFE00) == 0xBC00 || (h & 0xF800) == 0xC800) {  // POP, LDMIA
        for (uint32_t k = 0; k < 8; ++k)
            if (h & (1u << k))
                r[k] = {};
        if ((h & 0xF800) == 0xC800)
            r[(h >> 8) & 7] = {};
    } else if ((h & 0xFF07) == 0x4700 && (h & 0x80)) {  // BLX Rm
        regs->call();
    } else if (thumb16_destination(h) < 16) {
        r[thumb16_destination(h)] = {};
    }
}

// One Thumb instruction (h2 is its second halfword when it is 32 bits).
void thumb_instruction(uint32_t pc, uint32_t h1, uint32_t h2, bool wide, CodeFacts *c, Registers *regs,
                       const CodeView &code)
{
    uint32_t *movw = regs->movw;
    if (!wide) {
        if ((h1 & 0xFE00) == 0xB400)  // PUSH
            c->spDecrements += 4 * (popcount(h1 & 0xFF) + ((h1 >> 8) & 1));
        else if ((h1 & 0xFF80) == 0xB080)  // SUB SP, #n
            c->spDecrements += 4 * (h1 & 0x7F);
        else if ((h1 & 0xFF87) == 0x4780)  // BLX Rm
            c->pointerCalls = true;
        else if ((h1 & 0xF800) == 0xE000)  // B
            c->branches.push_back(pc + 4 + static_cast<uint32_t>(sign_extend(h1 & 0x7FF, 11) * 2));
        thumb16_stack_arithmetic(pc, h1, c, regs, code);
        return;
    }
    // A 32-bit instruction: a call clobbers the argument registers; others
    // may write the register of either destination field.
    if ((h1 >> 11) == 0x1E && (h2 & 0xC000) == 0xC000) {
        regs->call();
    } else {
        regs->r[(h2 >> 8) & 0xF] = {};
        regs->r[(h2 >> 12) & 0xF] = {};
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

// What a Thumb instruction writes to the registers, for Registers::origin
// (h2 is its second halfword when it is 32 bits; thumb_instruction has
// made the calls).
void thumb_origins(uint32_t h1, uint32_t h2, bool wide, Registers *regs)
{
    Origin *o = regs->origin;
    auto set = [o](uint32_t k, Origin v) {
        if (k < 15 && k != ARM_SP)
            o[k] = v;
    };
    if (wide) {
        if ((h1 >> 11) == 0x1E && (h2 & 0xC000) == 0xC000) {  // BL, BLX
        } else if (h1 == 0xE8BD) {  // POP.W, LDMIA SP!
            for (uint32_t k = 0; k < 15; ++k)
                if (h2 & (1u << k))
                    set(k, Origin::Stack);
        } else if (h1 == 0xF85D || h1 == 0xF8DD) {  // LDR.W Rt, [SP...]
            set(h2 >> 12, Origin::Stack);
        } else if ((h1 & 0xFE5F) == 0xE85D) {  // LDRD Rt, Rt2, [SP...]
            set(h2 >> 12, Origin::Stack);
            set((h2 >> 8) & 0xF, Origin::Stack);
        } else if ((h1 & 0xFBFF) == 0xF20F || (h1 & 0xFBFF) == 0xF2AF) {  // ADR.W
            set((h2 >> 8) & 0xF, Origin::Pc);
        } else if (((h1 & 0xFBE0) == 0xF100 || (h1 & 0xFBE0) == 0xF040 || (h1 & 0xFBF0) == 0xF200) &&
                   !(h2 & 0x8000) && (h1 & 0xF) != 15 && o[h1 & 0xF] == Origin::Pc) {
            set((h2 >> 8) & 0xF, Origin::Pc);  // ADD.W, ORR.W, ADDW of an immediate to an address of the code
        } else {
            set((h2 >> 8) & 0xF, Origin::Other);
            set(h2 >> 12, Origin::Other);
        }
        return;
    }
    const uint32_t h = h1;
    if ((h & 0xFE00) == 0xBC00) {  // POP
        for (uint32_t k = 0; k < 8; ++k)
            if (h & (1u << k))
                set(k, Origin::Stack);
    } else if ((h & 0xF800) == 0x9800) {  // LDR Rt, [SP, #n]
        set((h >> 8) & 7, Origin::Stack);
    } else if ((h & 0xF800) == 0xA000) {  // ADR
        set((h >> 8) & 7, Origin::Pc);
    } else if ((h & 0xFE00) == 0x1C00) {  // ADDS Rd, Rn, #imm3: of an address of the code, its state bit
        set(h & 7, o[(h >> 3) & 7] == Origin::Pc ? Origin::Pc : Origin::Other);
    } else if ((h & 0xF800) == 0x3000) {  // ADDS Rdn, #imm8
        set((h >> 8) & 7, o[(h >> 8) & 7] == Origin::Pc ? Origin::Pc : Origin::Other);
    } else if ((h & 0xFF00) == 0x4600) {  // MOV Rd, Rm
        const uint32_t m = (h >> 3) & 0xF;
        set((h & 7) | ((h >> 4) & 8), m == 14 ? Origin::Link : m == 15 ? Origin::Pc : m == ARM_SP ? Origin::Other : o[m]);
    } else if ((h & 0xF800) == 0xC800) {  // LDMIA
        for (uint32_t k = 0; k < 8; ++k)
            if (h & (1u << k))
                set(k, Origin::Other);
        set((h >> 8) & 7, Origin::Other);
    } else if ((h & 0xFF80) != 0x4780 && thumb16_destination(h) < 16) {
        set(thumb16_destination(h), Origin::Other);
    }
}

// The facts of the code in [begin, end), ARM or Thumb by the mapping
// symbols; literal pools are skipped.
CodeFacts code_facts(const Elf &elf, const Mapping &mapping, uint32_t begin, uint32_t end, Mode entry)
{
    CodeFacts out;
    const CodeView code = code_view(elf, begin, end);
    if (!code.section)
        return out;
    auto fetch = [&](uint32_t address, uint32_t n) { return code.at(address, n); };
    Registers regs;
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
            const uint32_t w = fetch(pc, 4);
            const size_t calls = out.targets.size(), branches = out.branches.size();
            if (regs.tailCallThrough(arm_branch_register(w, true)))
                out.pointerCalls = true;
            arm_instruction(pc, w, &out, regs.movw);
            // An exception vector's branch leads the processor to the
            // handler: no tail call of the function that holds the table.
            if (pc < kVectorsEnd)
                out.branches.resize(branches);
            arm_origins(w, &regs);
            // A BL (not a BLX, which changes state) whose target is a branch
            // through a register.
            if (out.targets.size() > calls && (w >> 28) != 0xF) {
                const uint32_t target = out.targets.back();
                if (code.holds(target, 4) && arm_branch_register(fetch(target, 4), false) != ~0u &&
                    (fetch(target, 4) >> 28) == 0xE)
                    out.pointerStubs.insert(target);
            }
            pc += 4;
            continue;
        }
        if (pc + 2 > end)
            break;
        uint32_t h1 = fetch(pc, 2);
        bool wide = (h1 >> 11) >= 0x1D && pc + 4 <= end;
        const uint32_t h2 = wide ? fetch(pc + 2, 2) : 0;
        const size_t calls = out.targets.size();
        if (!wide && regs.tailCallThrough(thumb_branch_register(h1, true)))
            out.pointerCalls = true;
        thumb_instruction(pc, h1, h2, wide, &out, &regs, code);
        thumb_origins(h1, h2, wide, &regs);
        // A BL (not a BLX, which changes state) whose target is a branch
        // through a register.
        if (out.targets.size() > calls && wide && (h2 & 0x1000)) {
            const uint32_t target = out.targets.back();
            if (code.holds(target, 2) && thumb_branch_register(fetch(target, 2), false) != ~0u)
                out.pointerStubs.insert(target);
        }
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
        Bytes b = elf.over(&s);
        if (!(s.flags & SHF_ALLOC_) || s.type == SHT_NOBITS_ || b.end - b.pos != s.size)
            continue;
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

// The personality routines that the exception tables name, which the
// unwinder calls through a pointer: each entry of an index section
// (.ARM.exidx) that is neither inline nor EXIDX_CANTUNWIND points, by a
// 31-bit offset from its second word, to its table entry (.ARM.extab),
// whose first word without its top bit is the offset of the routine.
std::set<uint32_t> personality_routines(const Elf &elf)
{
    std::set<uint32_t> out;
    auto prel31 = [](uint32_t at, uint32_t w) { return at + static_cast<uint32_t>(sign_extend(w & 0x7FFFFFFF, 31)); };
    auto word_at = [&](uint32_t address, uint32_t *w) {
        for (const SectionHeader &s : elf.sections) {
            if (!(s.flags & SHF_ALLOC_) || s.type == SHT_NOBITS_ || address < s.addr || s.size < 4 ||
                address - s.addr > s.size - 4)
                continue;
            Bytes b = elf.over(&s);
            if (b.left() != s.size)
                return false;
            b.pos += address - s.addr;
            *w = b.u32();
            return true;
        }
        return false;
    };
    for (const SectionHeader &s : elf.sections) {
        if (s.type != SHT_ARM_EXIDX_)
            continue;
        Bytes b = elf.over(&s);
        for (uint32_t at = s.addr; b.left() >= 8; at += 8) {
            b.u32();
            const uint32_t second = b.u32();
            if (second == 1 || (second & 0x80000000))
                continue;
            const uint32_t entry = prel31(at + 4, second);
            uint32_t first = 0;
            if (word_at(entry, &first) && !(first & 0x80000000)) {
                // A Thumb routine's symbol value carries its state bit, which
                // the offset may leave out.
                out.insert(prel31(entry, first));
                out.insert(prel31(entry, first) | 1);
            }
        }
    }
    return out;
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

// A symbol's size may claim more than its function holds: newlib's
// strcmp.o puts strcmp 8 bytes into its section and gives it the section's
// size, which runs into the next function of the link. No function reaches
// past its section's end, nor into a function that goes on past its own
// end. A function that holds others whole keeps them: libgcc's
// __aeabi_dsub flips a sign and goes on into __aeabi_dadd, which ends
// where it does.
void clip_functions(const Elf &elf, std::vector<Symbol> *symbols)
{
    // By section: each start address and the farthest end of a function
    // there.
    std::map<uint16_t, std::map<uint32_t, uint64_t>> ends;
    for (const Symbol &s : *symbols)
        if (s.type == STT_FUNC_ && s.size > 0 && s.shndx < elf.sections.size()) {
            uint64_t &end = ends[s.shndx][s.value & ~1u];
            end = std::max(end, uint64_t(s.value & ~1u) + s.size);
        }
    for (Symbol &s : *symbols) {
        if (s.type != STT_FUNC_ || s.size == 0 || s.shndx >= elf.sections.size())
            continue;
        const SectionHeader &section = elf.sections[s.shndx];
        const uint32_t begin = s.value & ~1u;
        uint64_t end = std::min(uint64_t(begin) + s.size, uint64_t(section.addr) + section.size);
        const std::map<uint32_t, uint64_t> &starts = ends[s.shndx];
        for (auto next = starts.upper_bound(begin); next != starts.end() && next->first < end; ++next)
            if (next->second > end) {
                end = next->first;
                break;
            }
        s.size = end > begin ? static_cast<uint32_t>(end - begin) : 0;
    }
}

// Whether the code of [begin, end) ends by going on at end through a change
// of state: "bx rN" after an instruction that set rN to end from the PC
// (ARM "add r3, pc, #1" or "mov r3, pc"; Thumb "mov r3, pc" or "adr r3,
// ..."), or Thumb "bx pc; nop". newlib's start-up goes from its ARM code
// into Thumb code (__change_mode) so, and back (change_back).
bool goes_on_at_end(const CodeView &code, const Mapping &mapping, uint32_t begin, uint32_t end, Mode entry)
{
    if (end - begin < 4)
        return false;
    if (mode_at(mapping, end - 1, entry) == Mode::Thumb) {
        const uint32_t last = code.at(end - 2, 2), before = code.at(end - 4, 2);
        if (last == 0x46C0 && before == 0x4778)  // bx pc; nop: to the word after the nop
            return (end & 3) == 0;
        if ((last & 0xFF87) != 0x4700)
            return false;
        const uint32_t n = (last >> 3) & 0xF;
        if ((before & 0xFF78) == 0x4678 && ((before & 7) | ((before >> 4) & 8)) == n)  // mov rN, pc: end
            return true;
        if ((before & 0xF800) == 0xA000 && ((before >> 8) & 7) == n)  // adr rN, label
            return (((end - 4 + 4) & ~3u) + 4 * (before & 0xFF)) == end;
        return false;
    }
    if (end - begin < 8 || mode_at(mapping, end - 4, entry) != Mode::Arm)
        return false;
    const uint32_t last = code.at(end - 4, 4), before = code.at(end - 8, 4);
    if ((last & 0xFFFFFFF0) != 0xE12FFF10)  // bx rN
        return false;
    const uint32_t n = last & 0xF;
    if (before == (0xE1A0000F | n << 12))  // mov rN, pc
        return true;
    if ((before & 0xFFFFF000) == (0xE28F0000 | n << 12))  // add rN, pc, #imm
        return ((end + ror(before & 0xFF, 2 * ((before >> 8) & 0xF))) & ~1u) == end;
    return false;
}

// The linker's interworking and long-branch veneers: "__NAME_from_thumb",
// "__NAME_from_arm", "__NAME_veneer", file-local.
bool veneer_name(const Symbol &s)
{
    auto ends = [&](const char *suffix) {
        const size_t n = std::strlen(suffix);
        return s.name.size() > n + 2 && s.name.compare(s.name.size() - n, n, suffix) == 0;
    };
    return s.bind == STB_LOCAL_ && s.name.compare(0, 2, "__") == 0 &&
           (ends("_from_thumb") || ends("_from_arm") || ends("_veneer"));
}

// The one function a veneer reaches: by a branch, or by a word of its own
// literal pool or a MOVW/MOVT pair that holds the function's address; ~0u
// when its code does not show exactly one.
template <typename Functions>
uint32_t veneer_target(const CodeView &code, const CodeFacts &facts, const Mapping &mapping, uint32_t begin,
                       uint32_t end, const Functions &functions)
{
    std::set<uint32_t> reached;
    auto reach = [&](uint32_t address) {
        auto f = functions.find(address & ~1u);
        if (f != functions.end() && f->first != begin)
            reached.insert(f->first);
    };
    for (uint32_t t : facts.branches)
        reach(t);
    for (uint32_t v : facts.built)
        reach(v);
    for (uint32_t at = (begin + 3) & ~3u; at + 4 <= end; at += 4)
        if (mode_at(mapping, at, Mode::Arm) == Mode::Data)
            reach(code.at(at, 4));
    return reached.size() == 1 ? *reached.begin() : ~0u;
}

std::string object_name(const std::string &source)
{
    size_t slash = source.find_last_of('/');
    std::string base = slash == std::string::npos ? source : source.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    return (dot == std::string::npos ? base : base.substr(0, dot)) + ".o";
}

// The addresses that something other than the code around them leads to:
// the targets of BL and BLX, of the exception vectors' branches, and the
// values of data words, literal pools and MOVW/MOVT pairs (Thumb bit
// cleared).
std::set<uint32_t> reached_addresses(const Elf &elf, const Mapping &mapping, const std::set<uint32_t> &words)
{
    std::set<uint32_t> out;
    for (uint32_t w : words)
        out.insert(w & ~1u);
    for (size_t k = 0; k < elf.sections.size(); ++k) {
        const SectionHeader &s = elf.sections[k];
        // A section whose bytes lie outside the file (a damaged header) has
        // no code to read.
        const Bytes b = elf.over(&s);
        if (!holds_code(elf.sections, k) || s.type == SHT_NOBITS_ || b.end - b.pos != s.size)
            continue;
        const CodeFacts facts = code_facts(elf, mapping, s.addr, s.addr + s.size, Mode::Arm);
        for (uint32_t t : facts.targets)
            out.insert(t & ~1u);
        for (uint32_t b : facts.built)
            out.insert(b & ~1u);
    }
    for (uint32_t pc = 0; pc < kVectorsEnd; pc += 4) {
        const CodeView vectors = code_view(elf, pc, pc + 4);
        const uint32_t w = vectors.at(pc, 4);
        if (vectors.section && mode_at(mapping, pc, Mode::Arm) == Mode::Arm && (w >> 28) != 0xF &&
            (w & 0x0F000000) == 0x0A000000)
            out.insert(pc + 8 + static_cast<uint32_t>(sign_extend(w & 0xFFFFFF, 24) * 4));
    }
    return out;
}

// Labels without a type or a size in code, as assembly code has them. One
// that a function with a size holds is no function of its own. Else a
// global one starts a function (newlib's _start), and so does a local one
// that something other than the code around it leads to (see
// reached_addresses: a handler that the vectors reach, a routine that BL
// calls); any other local one in code is a label of the code around it
// (a handler's "exit_without_switch:"), and a local one in data (a message
// in the code section) ends the function before it.
void classify_untyped_labels(const Elf &elf, const Mapping &mapping, std::vector<Symbol> *symbols)
{
    std::map<uint16_t, std::vector<std::pair<uint32_t, uint64_t>>> sized;
    for (const Symbol &s : *symbols)
        if (s.type == STT_FUNC_ && s.size > 0)
            sized[s.shndx].push_back({s.value & ~1u, uint64_t(s.value & ~1u) + s.size});
    std::set<uint32_t> reached;
    bool reachedKnown = false;
    for (Symbol &s : *symbols) {
        if (s.type != STT_NOTYPE_ || s.size > 0 || !holds_code(elf.sections, s.shndx) || mapping_kind(s.name) ||
            s.name.compare(0, 2, ".L") == 0)
            continue;
        const uint32_t at = s.value & ~1u;
        bool held = false;
        for (const auto &range : sized[s.shndx])
            held = held || (at >= range.first && at < range.second);
        if (held) {
            s.inner = true;
        } else if (s.bind != STB_LOCAL_) {
            s.type = STT_FUNC_;
            s.untyped = true;
        } else if (mode_at(mapping, at, Mode::Arm) != Mode::Data) {
            if (!reachedKnown) {
                reached = reached_addresses(elf, mapping, data_words(elf, mapping));
                reachedKnown = true;
            }
            if (reached.count(at)) {
                s.type = STT_FUNC_;
                s.untyped = true;
            } else {
                s.inner = true;
            }
        }
    }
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
    // Mapping symbols of code only: those of other sections (libgcc's
    // division routines carry a "$d" in .debug_frame) have values that are
    // no addresses of code, though they may fall inside it.
    Mapping mapping;
    for (const Symbol &s : symbols) {
        const char k = mapping_kind(s.name);
        if (k && holds_code(elf.sections, s.shndx))
            mapping[s.value & ~1u] = k == 'a' ? Mode::Arm : k == 't' ? Mode::Thumb : Mode::Data;
    }
    std::vector<LineUnit> units = read_line_units(elf);
    std::map<uint32_t, Frame> frames = read_frames(elf);
    out->attributes.push_back({"machine", "ARM"});
    // What the executable loads, so that a validation can tell a rebuilt
    // program from the one these files describe; and who wrote them, so
    // that its messages can name the edits file as the remedy.
    std::string contents;
    if (elf_contents_digest(path.c_str(), &contents))
        out->attributes.push_back({"program.contents", contents});
    out->attributes.push_back({"producer", "st_mkdla"});

    // Functions, one per begin address (the first name found). Start-up
    // code written in assembly often gives its symbols no size, or no type
    // (newlib's _start is a global label of its code): such a function
    // reaches up to the next symbol of its section.
    classify_untyped_labels(elf, mapping, &symbols);
    for (Symbol &s : symbols) {
        if (s.size > 0 || s.shndx >= elf.sections.size() || s.type != STT_FUNC_)
            continue;
        const SectionHeader &section = elf.sections[s.shndx];
        const uint32_t begin = s.value & ~1u;
        uint32_t next = section.addr + section.size;
        for (const Symbol &o : symbols)
            if (o.shndx == s.shndx && (o.value & ~1u) > begin && (o.value & ~1u) < next &&
                (o.type == STT_FUNC_ || o.type == STT_OBJECT_ || o.type == STT_NOTYPE_) && !o.inner &&
                !mapping_kind(o.name) && o.name.compare(0, 2, ".L") != 0)
                next = o.value & ~1u;
        if (begin >= section.addr && begin < next)
            s.size = next - begin;
        s.sized = false;
    }
    clip_functions(elf, &symbols);
    // A symbol with a size of its own wins over an unsized one at its
    // address (__divsi3 over its alias __aeabi_idiv).
    std::map<uint32_t, Symbol *> functions;
    for (Symbol &s : symbols) {
        if (s.type == STT_FUNC_ && s.size > 0 && s.sized)
            functions.emplace(s.value & ~1u, &s);
        else if (s.type == STT_OBJECT_ && s.size > 0)
            out->data.push_back({s.name, s.value, s.size, s.bind == STB_LOCAL_});
    }
    for (Symbol &s : symbols)
        if (s.type == STT_FUNC_ && s.size > 0 && !s.sized)
            functions.emplace(s.value & ~1u, &s);
    // Code that goes on into an unsized label of its own by a change of
    // state holds that label's code too: one function, not a call.
    for (auto f = functions.begin(); f != functions.end(); ++f) {
        for (;;) {
            Symbol &s = *f->second;
            const uint32_t end = f->first + s.size;
            auto next = functions.find(end);
            if (next == functions.end() || next->second->sized ||
                !goes_on_at_end(code_view(elf, f->first, end), mapping, f->first, end,
                                (s.value & 1) ? Mode::Thumb : Mode::Arm))
                break;
            s.size += next->second->size;
            functions.erase(next);
        }
    }
    // A veneer is no function of its own: calls to it are calls of the
    // function it reaches.
    std::map<uint32_t, uint32_t> veneers;
    for (const auto &f : functions) {
        const Symbol &s = *f.second;
        if (!veneer_name(s))
            continue;
        const uint32_t end = f.first + s.size;
        const CodeFacts facts = code_facts(elf, mapping, f.first, end, (s.value & 1) ? Mode::Thumb : Mode::Arm);
        const uint32_t target = veneer_target(code_view(elf, f.first, end), facts, mapping, f.first, end, functions);
        if (target != ~0u)
            veneers[f.first] = target;
    }
    auto function_at = [&](uint32_t address) {
        auto f = functions.find(address & ~1u);
        auto v = f == functions.end() ? veneers.end() : veneers.find(f->first);
        return v == veneers.end() ? f : functions.find(v->second);
    };
    // The innermost function whose code holds an address (one that holds
    // others whole holds them too).
    auto function_holding = [&](uint32_t address) {
        for (auto f = functions.upper_bound(address); f != functions.begin();) {
            --f;
            if (address - f->first < f->second->size)
                return f;
        }
        return functions.end();
    };
    // Where a program takes a function's address: data words, literal
    // pools and MOVW/MOVT pairs holding its symbol's value.
    std::set<uint32_t> addresses = data_words(elf, mapping);
    const std::set<uint32_t> personalities = personality_routines(elf);
    addresses.insert(personalities.begin(), personalities.end());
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
    // Where each function's procedure is (module, index), and the functions
    // whose code each goes on into by a branch.
    std::map<uint32_t, std::pair<size_t, size_t>> procAt;
    std::map<uint32_t, std::set<uint32_t>> goesOnInto;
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
        p.untyped = s.untyped;
        if (p.local)
            p.file = s.file;
        static const std::vector<Row> none;
        p.stabs = stabs_of(u < units.size() ? units[u].rows : none, mapping, begin, end, entryMode);
        const CodeFacts code = code_facts(elf, mapping, begin, end, entryMode);
        addresses.insert(code.built.begin(), code.built.end());
        if (veneers.count(begin)) {
            p.frameSize = 0;
            p.veneer = true;
            out->modules[static_cast<size_t>(moduleOfUnit[u])].procs.push_back(p);
            continue;
        }
        auto frame = frames.find(begin);
        if (frame != frames.end() && frame->second.refused.empty() && !frame->second.ruled)
            frame = frames.end();
        if (frame != frames.end()) {
            const Frame &f = frame->second;
            if (!f.refused.empty()) {
                char at[16];
                std::snprintf(at, sizeof at, "0x%x", begin);
                out->unfollowedFrames.push_back(Shown(s.name) + " at " + at + ": " + f.refused);
            } else {
                // With the CFA in a frame pointer, the call-frame information
                // no longer shows what the function takes from the stack: its
                // code does, up to what it takes by a register amount.
                p.frameSize = f.viaRegister ? std::max(f.size, code.spDecrements) : f.size;
                p.incompleteStack = f.viaRegister && code.spByRegister;
            }
            p.saveMask = f.mask;
        } else {
            // Code without call-frame information (start-up files, assembly,
            // or an FDE that sets no rule): what its stack-pointer
            // adjustments take.
            p.frameSize = code.spDecrements;
            p.incompleteStack = code.spByRegister;
        }
        bool pointerCalls = code.pointerCalls;
        for (uint32_t target : code.targets) {
            auto callee = function_at(target);
            if (callee == functions.end() && !code.pointerStubs.count(target) && target - begin >= s.size)
                callee = function_holding(target);  // libgcc's __aeabi_idivmod calls past __divsi3's test of 0
            if (callee != functions.end())
                p.addCall(callee->second->name);
            else if (code.pointerStubs.count(target))
                pointerCalls = true;
        }
        // A branch to the start of another function is a tail call; one into
        // another function's code goes on there as this function's own code:
        // libgcc's __aeabi_i2d pushes what __adddf3 pushes and goes on into
        // its body, which returns for both.
        for (uint32_t target : code.branches) {
            auto callee = function_at(target);
            if (callee != functions.end() && callee->first != begin)
                p.addCall(callee->second->name);
            else if (callee == functions.end() && target - begin >= s.size &&
                     (callee = function_holding(target)) != functions.end())
                goesOnInto[begin].insert(callee->first);
        }
        if (pointerCalls)
            p.addCall("<<unknown func ptr>>");
        std::vector<Proc> &procs = out->modules[static_cast<size_t>(moduleOfUnit[u])].procs;
        procAt[begin] = {static_cast<size_t>(moduleOfUnit[u]), procs.size()};
        procs.push_back(p);
    }
    // A function that goes on in other functions' code has their calls and
    // takes their frames (they lay the stack out alike), and theirs in turn.
    for (const auto &from : goesOnInto) {
        std::set<uint32_t> reached = from.second;
        std::vector<uint32_t> work(reached.begin(), reached.end());
        while (!work.empty()) {
            auto more = goesOnInto.find(work.back());
            work.pop_back();
            if (more != goesOnInto.end())
                for (uint32_t g : more->second)
                    if (reached.insert(g).second)
                        work.push_back(g);
        }
        const auto at = procAt.at(from.first);
        for (uint32_t into : reached) {
            const auto other = procAt.find(into);
            if (into == from.first || other == procAt.end())
                continue;
            const Proc &g = out->modules[other->second.first].procs[other->second.second];
            Proc &p = out->modules[at.first].procs[at.second];
            for (const std::string &c : g.calls)
                p.addCall(c);
            if (p.frameSize >= 0)
                p.frameSize = g.frameSize < 0 ? -1 : std::max(p.frameSize, g.frameSize);
            p.incompleteStack = p.incompleteStack || g.incompleteStack;
        }
    }
    for (Module &m : out->modules)
        for (const Proc &p : m.procs)
            if (addresses.count(functions.at(p.begin)->value))
                m.addressTaken.push_back(p.name);
    if (out->modules.empty()) {
        why = Shown(path) + " has no functions";
        return -1;
    }
    return 0;
}

}  // namespace st_kit
