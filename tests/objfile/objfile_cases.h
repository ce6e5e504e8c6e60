// The seed files and the readers of the object-file fuzzing, shared by the
// library's mutation test and the fuzz targets (tests/fuzz): ELF, COFF and
// PE, a.out and archive files built with the module's writers and the test
// builders, and one pass of every reader over such a file. A reader's
// fatal report goes through the exit hook the caller installed.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/genformat.h"
#include "objfile/aout_builder.h"
#include "objfile/ar_member.h"
#include "objfile/arm_build.h"
#include "objfile/bsd_aout.h"
#include "objfile/coff.h"
#include "objfile/coffdump.h"
#include "objfile/elf_builder.h"
#include "objfile/elf_digest.h"
#include "objfile/elf_reader.h"
#include "objfile/objkind.h"

namespace objfile_cases {

// The copy runs by length, not to a NUL, so the archive seeds keep zero bytes inside names and
// member contents.
inline std::vector<uint8_t> Bytes(const std::string &s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Appends the low n bytes of value, lowest first unless big is set, and drops higher bits. Put(f,
// 0x8664, 2) appends 64 86; with big it appends 86 64. Because value is a uint64_t, n must not
// exceed 8, or the shift count would reach 64.
inline void Put(std::vector<uint8_t> &out, uint64_t value, int n, bool big = false)
{
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<uint8_t>(value >> (big ? 8 * (n - 1 - i) : 8 * i)));
}

// ---------------------------------------------------------------------------
// Seeds.

// built: with the objects the cross toolchain builds (slow the first time).
inline std::vector<std::vector<uint8_t>> ElfSeeds(bool built = true)
{
    std::vector<std::vector<uint8_t>> seeds;
    // Each width gives two files of opposite byte order: the relocatable b is little-endian at 32
    // bits and big-endian at 64, and e is the reverse. Four files thus cover each pairing of width
    // and order.
    for (int bits : {32, 64}) {
        ElfBuilder b;
        b.bits = bits;
        b.big = bits == 64;
        b.type = 1;
        b.add(".text", 1, 6, 0, std::vector<uint8_t>(0x40, 0));
        std::vector<uint8_t> rela;
        // Three rela records of offset, info and addend, at offsets 0, 0x10 and 0x20, all naming
        // symbol 1 with type 3. ELF32 keeps the symbol number above bit 8 of the info word
        // (0x103), ELF64 above bit 32 (0x100000003), hence the two forms.
        for (uint32_t k = 0; k < 3; ++k) {
            b.word(rela, 0x10 * k);
            b.word(rela, bits == 32 ? (1u << 8 | 3) : (1ull << 32 | 3));
            b.word(rela, static_cast<uint64_t>(-4));
        }
        uint32_t rela_index = b.add(".rela.text", 4, 0, 0, rela);
        b.add_symbols({{"a", 0x10, 4, 0x12, 1}, {"b", 0x20, 4, 0x22, 1}});
        // Entry 0 of an ELF section table is the null section and is not in this vector, so
        // section n sits at sections[n - 1]. The info value 1 names .text, the section being
        // relocated. The link is worked out from the section count, so it has to stay after
        // add_symbols.
        b.sections[rela_index - 1].info = 1;
        b.sections[rela_index - 1].link = static_cast<uint32_t>(b.sections.size()) - 1;
        seeds.push_back(b.build());

        ElfBuilder e;
        e.bits = bits;
        e.big = bits == 32;
        e.add(".text", 1, 6, 0x8000, std::vector<uint8_t>(0x80, 0xE1));
        // This range, 0x8040 to 0x8080, lies inside .text, which covers 0x8000 to 0x8080, so an
        // address lookup there has two candidates. The symbols below use section numbers by order
        // of adding: 1 is .text and 3 is .data.
        e.add(".over", 1, 2, 0x8040, std::vector<uint8_t>(0x40, 1));
        e.add(".data", 1, 3, 0x9000, std::vector<uint8_t>(0x20, 2));
        e.add_symbols({{"main", 0x8000, 0x10, 0x12, 1}, {"d", 0x9000, 4, 0x11, 3}});
        seeds.push_back(e.build());
    }
    // Up to here nothing needs the cross toolchain, so a caller passing false gets the four
    // crafted files and never starts a build.
    if (!built)
        return seeds;
    const arm_build::Files &files = arm_build::Get();
    // A failed toolchain build is not reported here; the list just stays at the four crafted
    // files. A caller that needs the built ones has to test ok itself.
    if (files.ok) {
        for (const char *name : {"obj.o", "exe.elf", "rel32.o"})
            seeds.push_back(arm_build::ReadFile(files(name)));
    }
    return seeds;
}

// Lays out a COFF object in file order: file header, two section headers, three 18-byte symbols,
// string table. The target_id form has a 22-byte header and 48-byte section headers instead of 20
// and 40. Any field added or resized must be matched in these sizes, since symptr is computed from
// them: 20 + 2 * 40 = 100, or 22 + 2 * 48 = 118.
inline std::vector<uint8_t> CoffSeed(bool big, uint16_t magic, bool target_id)
{
    std::vector<uint8_t> f;
    const uint32_t nscns = 2, nsyms = 3;
    const uint32_t header = target_id ? 22 : 20;
    const uint32_t section = target_id ? 48 : 40;
    const uint32_t symptr = header + nscns * section;
    // The magic is written high byte first whatever big says, so the argument reads as the bytes
    // in the file: 0x4C01 gives 4C 01, which is 0x014C to a little-endian reader.
    Put(f, magic, 2, true);
    Put(f, nscns, 2, big);
    Put(f, 0x5F000000, 4, big);
    Put(f, symptr, 4, big);
    Put(f, nsyms, 4, big);
    Put(f, 0, 2, big);
    Put(f, 0x0104, 2, big);
    if (target_id)
        Put(f, 0x99, 2, big);
    for (uint32_t s = 0; s < nscns; ++s) {
        if (s == 0) {
            // The array has eight elements and the ones not listed are zero, which gives the
            // fixed-width, NUL-padded name field.
            const char name[8] = {'.', 't', 'e', 'x', 't'};
            f.insert(f.end(), name, name + 8);
        } else {
            // Four zero bytes mark a long name, and the next word is its offset in the string
            // table. Offsets count from the table's own length word, so the first string is at 4.
            // Symbol 1 below points at the same string.
            Put(f, 0, 4, big);
            Put(f, 4, 4, big);  // long name at string offset 4
        }
        // Six words from 0x10 to 0x60: two addresses, the size, then the file offsets of data,
        // relocations and line numbers. The offsets 0x40 to 0x60 are below symptr, so they point
        // at bytes the file has.
        for (int w = 0; w < 6; ++w)
            Put(f, 0x10 * (w + 1), 4, big);
        // The relocation and line number counts grow from 2 to 4 bytes each in the target_id form;
        // with the two extra halfwords after the flags that makes up the 8 bytes between 40 and
        // 48.
        Put(f, 1, target_id ? 4 : 2, big);
        Put(f, 1, target_id ? 4 : 2, big);
        Put(f, 0x20, 4, big);
        if (target_id) {
            Put(f, 0, 2, big);
            Put(f, 1, 2, big);
        }
    }
    for (uint32_t i = 0; i < nsyms; ++i) {
        if (i == 1) {
            Put(f, 0, 4, big);
            Put(f, 4, 4, big);
        } else {
            const char name[8] = {'s', 'y', 'm', static_cast<char>('0' + i)};
            f.insert(f.end(), name, name + 8);
        }
        Put(f, 0x100 * i, 4, big);
        Put(f, 1, 2, big);
        Put(f, 0x20, 2, big);
        // Storage class 2 is an external symbol, and the zero after it says that no auxiliary
        // records follow, so symbol i stays at symptr + 18 * i.
        f.push_back(2);
        f.push_back(0);
    }
    const std::string strings = "a_long_section_name";
    // The length word counts itself and the closing NUL: 4 + 19 + 1 = 24.
    Put(f, 4 + strings.size() + 1, 4, big);
    f.insert(f.end(), strings.begin(), strings.end());
    f.push_back(0);
    return f;
}

inline std::vector<uint8_t> PeSeed()
{
    // The DOS stub and the PE signature, built whole: gcc 12 warns of a bound it imagines on an
    // insert after the stub.
    std::vector<uint8_t> f(0x84, 0);
    f[0] = 'M';
    f[1] = 'Z';
    // Offset 60 holds the file offset of the PE signature. Only its low byte needs setting, as the
    // signature starts at 0x80.
    f[60] = 0x80;
    f[0x80] = 'P';
    f[0x81] = 'E';
    Put(f, 0x8664, 2);
    Put(f, 1, 2);
    Put(f, 0x5F000000, 4);
    Put(f, 0, 4);
    Put(f, 0, 4);
    // The optional header size has to agree with the size passed to pe_write_optional_header: 112
    // fixed bytes of PE32+ and 16 directories of 8 bytes make 240.
    Put(f, 240, 2);
    Put(f, 0x2022, 2);
    pe_optional_header o = {};
    o.Magic = 523;
    o.NumberOfRvaAndSizes = 16;
    o.Subsystem = 3;
    // Directory 6 is the debug directory, and 28 bytes is one entry of it. The address 0x3000 is
    // outside the only section, which covers 0x1000 to 0x1100.
    o.DataDirectory[6] = {0x3000, 28, nullptr};
    // The module's writers take a stream, so the headers go through a temporary file and are read
    // back as bytes. The position after the last write is the length, and the rewind is also what
    // C requires between writing and reading one stream.
    FILE *t = std::tmpfile();
    pe_write_optional_header(&o, 240, t);
    pe_section_header s = {{'.', 't', 'e', 'x', 't'}, 0x100, 0x1000, 0x200, 0x400, 0, 0, 0, 0,
                           0x60000020};
    pe_write_section_header(&s, t);
    std::vector<uint8_t> tail(static_cast<size_t>(std::ftell(t)));
    std::rewind(t);
    size_t got = std::fread(tail.data(), 1, tail.size(), t);
    tail.resize(got);
    std::fclose(t);
    f.insert(f.end(), tail.begin(), tail.end());
    // The section's data starts at 0x400 and is 0x200 long, so the file has to reach 0x600. The
    // headers end at 0x84 + 20 + 240 + 40 = 0x1B0, so this pads and cuts nothing.
    f.resize(0x600, 0);
    return f;
}

inline std::vector<std::vector<uint8_t>> CoffSeeds()
{
    return {CoffSeed(false, 0x4C01, false), CoffSeed(true, 0x0150, false),
            CoffSeed(false, 0xC200, true), CoffSeed(true, 0x1234, false), PeSeed()};
}

inline std::vector<std::vector<uint8_t>> AoutSeeds()
{
    // Each entry is name, type and value. Types 4, 6 and 8 are text, data and bss, and adding 1
    // makes the symbol external; 0x24 has bits of the stab mask 0xE0 set. Local, external and
    // debugging symbols are thus all present for the sorting and removal in ReadAout.
    std::vector<AoutSym> syms = {{"main", 5, 0x100}, {"..lin.1", 4, 0x104}, {"data", 7, 0x400},
                                 {"stab", 0x24, 0}, {"bss", 9, 0x480}};
    // The magics are octal, as a.out defines them: 0407 is 0x107, 0410 is 0x108 and 0413 is 0x10B.
    return {AoutFile(0x0000, 0407, 0x300, 0, syms), AoutFile(0x0103, 0413, 0x5000, 0x2020, syms),
            AoutFile(0x8103, 0413, 0x2000, 0x1000, syms), AoutFile(0x0102, 0410, 0x100, 0, syms)};
}

inline std::string ArHeader(const std::string &name, int64_t size)
{
    // The fields take 16 + 12 + 6 + 6 + 8 + 10 = 58 characters and the trailer two, so a header is
    // 60 bytes and the buffer has one more for the NUL. Widths pad but do not cut: a name over 16
    // characters would push the trailer out of the 60.
    char h[61];
    gen_snprintf(h, sizeof h, "%-16s%-12d%-6d%-6d%-8o%-10I64d`\n", name.c_str(), 0, 0, 0, 0644,
                 size);
    return std::string(h, 60);
}

// Decimal text, left-justified and blank-padded. The digits must fit the width, because the
// padding count is an unsigned subtraction that would wrap to a huge number.
inline std::string AixField(int64_t value, int width)
{
    std::string s = std::to_string(value);
    return s + std::string(static_cast<size_t>(width) - s.size(), ' ');
}

inline std::vector<std::vector<uint8_t>> ArchiveSeeds(const std::vector<uint8_t> &member,
                                                      bool built = true)
{
    const std::string obj(member.begin(), member.end());
    const std::string table = "a_very_long_member_name.o/\nanother_long_name.o/\n";
    // Name "/" is the symbol index, "//" the long name table, and "/n" a name at offset n in that
    // table. The first entry takes 27 bytes with its slash and newline, so "/27" is the second
    // one; editing the table means changing that number. Members start at even offsets, hence the
    // newline after odd contents.
    std::string common = "!<arch>\n" + ArHeader("/", 4) + "abcd" +
                         ArHeader("//", static_cast<int64_t>(table.size())) + table +
                         ArHeader("/0", static_cast<int64_t>(obj.size())) + obj +
                         (obj.size() & 1 ? "\n" : "") + ArHeader("/27", 3) + "xyz\n" +
                         ArHeader("short.o/", 2) + "ab";
    // Here the long name stands in the header itself, stretched to 28 characters, while the short
    // one keeps the 16-character field. substr(16) drops the dummy name "x" and reuses the other
    // 44 bytes of a normal header.
    std::string elfa = "!<elfa>\n" + std::string("a_very_long_member_nam.o/   ") +
                       ArHeader("x", 4).substr(16) + "abcd" + "short.o/" +
                       std::string(8, ' ') + ArHeader("x", 2).substr(16) + "zz";
    // The date and size fields are 20 wide in this form: 16 + 20 + 6 + 6 + 8 + 20 + 2 = 78 bytes,
    // plus the NUL.
    char h78[79];
    gen_snprintf(h78, sizeof h78, "%-16s%-20d%-6d%-6d%-8o%-20d`\n", "wide.o/", 0, 0, 0, 0644, 4);
    std::string wide = "!<arch64>\n" + std::string(h78, 78) + "wxyz";
    // AIX: two members chained forward.
    auto member_of = [](const std::string &name, const std::string &contents, int64_t next) {
        // Seven 12-character fields and a 4-character name length make 88 bytes, then the name,
        // padded to even length, the trailer and the contents. The second field is the file offset
        // of the next member, with 0 ending the chain.
        std::string h = AixField(static_cast<int64_t>(contents.size()), 12) + AixField(next, 12) +
                        AixField(0, 12) + AixField(0, 12) + AixField(0, 12) + AixField(0, 12) +
                        AixField(644, 12) + AixField(static_cast<int64_t>(name.size()), 4) + name;
        if (name.size() & 1)
            h += '\0';
        return h + "`\n" + contents;
    };
    std::string m1 = member_of("one.o", "1111", 0);
    // The next offset depends on the member's own length, so m1 is built twice; the field has a
    // fixed width, so the length does not change. The file header is 8 + 5 * 12 = 68 bytes and m1
    // is 88 + 6 + 2 + 4 = 100, which puts the second member at 168.
    const int64_t second = 68 + static_cast<int64_t>(m1.size());
    m1 = member_of("one.o", "1111", second);
    std::string aix = "<aiaff>\n" + AixField(0, 12) + AixField(0, 12) + AixField(68, 12) +
                      AixField(second, 12) + AixField(0, 12) + m1 + member_of("two.o", obj, 0);
    std::vector<std::vector<uint8_t>> seeds = {Bytes(common), Bytes(elfa), Bytes(wide),
                                               Bytes(aix)};
    if (!built)
        return seeds;
    const arm_build::Files &files = arm_build::Get();
    if (files.ok)
        seeds.push_back(arm_build::ReadFile(files("lib.a")));
    return seeds;
}

// ---------------------------------------------------------------------------
// Readers.

inline void ReadElf(const std::string &path)
{
    FileKindRecord *kind = IdentifyObjectFile(nullptr, path.c_str());
    (void)kind;
    FILE *in = std::fopen(path.c_str(), "rb");
    int32_t code = 0;
    elf_reader *r = elf_reader_open_stream(in, &code, path.c_str(), true);
    if (!r)
        return;
    // A damaged header can claim far more sections than the file holds, so the loop is capped to
    // keep one case short. Results are mostly dropped in these readers: what counts is that each
    // call returns or reports.
    const uint32_t n = r->section_count() < 32 ? r->section_count() : 32;
    for (uint32_t i = 0; i < n; ++i) {
        const Elf64_Shdr *s = r->section(static_cast<int32_t>(i));
        r->section_at_address(s->sh_addr);
        r->segment_at_offset(s->sh_offset);
        r->section_name(static_cast<int32_t>(i));
        if (r->seek_to_position(static_cast<int32_t>(i), 0)) {
            char buf[16];
            r->read_string(buf, sizeof buf);
        }
        elf_relocation_table rel(r);
        // Loading fails for a section that is no relocation table, and the section is then
        // skipped. The seek comes after the load so that the raw reads begin at the section's
        // start wherever the load left the stream.
        if (rel.load(static_cast<int32_t>(i)) && r->seek_to_position(static_cast<int32_t>(i), 0)) {
            elf_location l;
            for (int k = 0; k < 4; ++k)
                rel.read_word_location(&l);
            elf_position p;
            rel.read_address(&p, nullptr);
        }
    }
    // Both collections go into the same map and set, and must run before the loop below, whose
    // nearest-symbol lookups search that set.
    elf_name_map names;
    elf_symbol_set set;
    r->collect_global_symbols(&names, &set);
    r->collect_dynamic_symbols(&names, &set);
    const int32_t count = r->symbol_table->symbol_count < 64 ? r->symbol_table->symbol_count : 64;
    for (int32_t i = 0; i < count; ++i) {
        const ElfXSym *s = r->symbol_at(i);
        r->symbol_name(s);
        elf_position p;
        // The position is used only if the symbol gave one; otherwise p would be read unset.
        if (r->position_from_symbol(&p, s, 0))
            nearest_symbol(&set, r, p);
        // The symbol index doubles as a section number here, so with more symbols than sections
        // the calls also get numbers beyond the section table.
        r->resolve_location(&p, {i, 4}, -1);
        symbol_at_or_before_location(&set, r, {-1, s->st_value});
        int64_t diff;
        r->location_difference(&diff, {i, 0}, {0, 0});
    }
    if (r->seek_to_position(-1, 0))
        r->dump();
    r->switch_to_handle(1);
    r->switch_to_handle(0);
    // The reader is owned here and is deleted before the digest, which works from the path alone.
    delete r;
    // What symbol files keep of the executable they describe.
    std::string digest;
    elf_contents_digest(path.c_str(), &digest);
}

inline void ReadCoff(const std::string &path)
{
    IdentifyObjectFile(nullptr, path.c_str());
    FILE *f = std::fopen(path.c_str(), "rb");
    if (pe_check_signature(f) == 0) {
        std::fseek(f, 60, SEEK_SET);
        uint8_t w[4] = {};
        if (std::fread(w, 1, 4, f) == 4) {
            // The bytes are combined by hand, so the result does not depend on the host's byte
            // order. The top byte is widened first, since shifting it as an int could reach the
            // sign bit.
            uint32_t lfanew = w[0] | w[1] << 8 | w[2] << 16 | uint32_t(w[3]) << 24;
            // Adding 4 steps over the signature to the file header; in PeSeed that is 0x80 + 4 =
            // 0x84.
            std::fseek(f, static_cast<long>(lfanew) + 4, SEEK_SET);
            pe_file_header fh;
            if (pe_read_file_header(&fh, f) == 0) {
                pe_optional_header o;
                pe_read_optional_header(&o, fh.SizeOfOptionalHeader, f);
                pe_dump_optional_header(&o, fh.SizeOfOptionalHeader);
                pe_free_optional_header(&o);
                for (int i = 0; i < fh.NumberOfSections && i < 16; ++i) {
                    pe_section_header s;
                    if (pe_read_section_header(&s, f) != 0)
                        break;
                    pe_section_file_size(&s);
                    pe_dump_section_header(&s);
                }
            }
        }
        std::fclose(f);
        return;
    }
    std::rewind(f);
    coff_file_header h = {};
    uint32_t magic, nscns, timdat, symptr, nsyms, opthdr, flags, target;
    if (coff_read_file_header(f, true, &magic, &nscns, &timdat, &symptr, &nsyms, &opthdr, &flags,
                              &target) == 0) {
        // The reader returns 32-bit values while the record keeps several as 16 bits, hence the
        // casts. The target id has no place in the record and is not dumped.
        h = {static_cast<uint16_t>(magic), static_cast<uint16_t>(nscns), timdat, symptr, nsyms,
             static_cast<uint16_t>(opthdr), static_cast<uint16_t>(flags)};
        coff_dump_file_header(&h);
        // Section headers follow the optional header and are read one after another from the
        // current position, so this skip must come first. CoffSeed writes a size of 0; a mutated
        // file may not.
        std::fseek(f, static_cast<long>(opthdr), SEEK_CUR);
        for (uint32_t i = 0; i < nscns && i < 16; ++i) {
            coff_section_header s;
            if (coff_read_section_header(f, &s) != 0)
                break;
        }
        // Both operands are widened because a damaged symbol count times 18 overflows 32 bits. For
        // the 20-byte header seed the string table is at 100 + 3 * 18 = 154.
        const int64_t strings = int64_t(symptr) + int64_t(nsyms) * 18;
        for (uint32_t i = 0; i < nsyms && i < 16; ++i) {
            coff_symbol s;
            if (coff_read_symbol(f, symptr, i, &s) != 0)
                break;
            // An offset of 0 means that the name is stored in the record itself, so there is no
            // string to fetch.
            if (uint32_t off = coff_long_name_offset(s.name))
                coff_read_string(f, strings, off);
        }
    }
    std::fclose(f);
}

inline void ReadAout(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    bsd_exec r;
    // Everything below works on the record this call fills, so a rejected header ends the pass
    // with only the stream to close.
    if (bsd_read_header(f, &r, path.c_str(), nullptr, -1)) {
        bsd_compute_addresses(f, &r);
        bsd_load_symbols(f, &r);
        bsd_read_text(f, &r);
        bsd_read_data(f, &r);
        bsd_read_text_relocations(f, &r);
        bsd_read_data_relocations(f, &r);
        for (int32_t i = 0; i < r.symbol_count; ++i)
            bsd_symbol_name(&r, bsd_symbol_at(&r, i));
        bsd_sort_by_name(&r);
        bsd_sort_and_size(&r);
        // Removal comes last so that the name lookups and both sorts work on the full symbol
        // table, stabs included.
        bsd_remove_stabs_and_line_symbols(&r);
        bsd_free(&r);
    }
    std::fclose(f);
}

// Stands in for the object readers during the archive walk: it reports success and leaves the
// streams alone, so the walk itself is what gets exercised.
inline int32_t Accept(FILE *, FILE *, ObjWalkContext *)
{
    return 0;
}

inline void ReadArchive(const std::string &path)
{
    ar_set_exit_on_error(false);
    // These settings are global and are not put back, so later walks in the same process also use
    // Accept.
    objfile_set_reader(OBJ_SLOT_DEFAULT, Accept);
    objfile_set_reader(OBJ_SLOT_ELF, Accept);
    objfile_process_read(path.c_str());
    genelf_archive_is_elf(nullptr, path.c_str());
    // The member headers alone, without the walker's checks.
    FILE *f = std::fopen(path.c_str(), "rb");
    FileKindRecord *kind = IdentifyObjectFile(f, path.c_str());
    if (kind && (kind->kind == OBJ_KIND_ARCHIVE || kind->kind == OBJ_KIND_ELF_ARCHIVE ||
                 kind->kind == OBJ_KIND_ARCHIVE64)) {
        ar_reset();
        ar_set_forms(kind->kind == OBJ_KIND_ELF_ARCHIVE, kind->kind == OBJ_KIND_ARCHIVE64);
        // Skips the archive magic, which is 10 characters for "!<arch64>\n" and 8 for the other
        // two forms.
        std::fseek(f, kind->kind == OBJ_KIND_ARCHIVE64 ? 10 : 8, SEEK_SET);
        for (int i = 0; i < 64; ++i) {
            ar_member *m = ar_next_member(f, path.c_str());
            // Contents are padded to even length, so a size of 3 moves 4 bytes and a size of 4
            // also moves 4. A negative size is refused before the seek, which would otherwise go
            // backwards and could meet the same header again. The limit of 64 members bounds the
            // loop in any case.
            if (!m || m->size < 0 || std::fseek(f, (m->size + 1) & ~1, SEEK_CUR) != 0)
                break;
        }
        ar_reset();
    }
    std::fclose(f);
}

}  // namespace objfile_cases
