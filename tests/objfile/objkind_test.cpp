// Object-file kind detection over real ARM files built by the cross
// toolchain, the host's own executables and small crafted files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "objfile/arm_build.h"
#include "objfile/elf_builder.h"
#include "objfile/objkind.h"
#include "objfile/test_hooks.h"

namespace {

// A file with a chosen name in a fresh temporary directory.
struct NamedFile {
    std::string dir, path;
    // mkdtemp rewrites the X's of templ in place, so templ is the new directory's name on success.
    // A file that cannot be written is not reported here; it shows up when the test opens the
    // path.
    NamedFile(const std::string &name, const std::vector<uint8_t> &bytes)
    {
        char templ[] = "/tmp/ostrix_kind_XXXXXX";
        dir = mkdtemp(templ) ? templ : "/tmp";
        path = dir + "/" + name;
        FILE *f = std::fopen(path.c_str(), "wb");
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
    // The file goes first, because rmdir removes only an empty directory.
    ~NamedFile()
    {
        std::remove(path.c_str());
        rmdir(dir.c_str());
    }
};

// A bare 20-byte COFF file header with magic 0x014C, stored low byte first, and the flags at
// offset 18. All other fields are zero, so there are no sections and no symbols.
std::vector<uint8_t> Coff386(uint16_t flags)
{
    std::vector<uint8_t> b(20, 0);
    b[0] = 0x4C;
    b[1] = 0x01;
    b[18] = static_cast<uint8_t>(flags);
    b[19] = static_cast<uint8_t>(flags >> 8);
    return b;
}

// A DOS header whose offset field at 60 points to 0x80. Without the signature, the same bytes are
// a plain DOS program. The machine follows the 4 signature bytes at 0x84, and the characteristics
// are at 0x80 + 4 + 18, hence the 22 and 23 below.
std::vector<uint8_t> PeImage(bool signature, uint8_t m0, uint8_t m1, uint16_t flags)
{
    std::vector<uint8_t> b(0x100, 0);
    b[0] = 'M';
    b[1] = 'Z';
    b[60] = 0x80;
    if (signature)
        std::memcpy(&b[0x80], "PE\0\0", 4);
    b[0x84] = m0;
    b[0x85] = m1;
    b[0x80 + 22] = static_cast<uint8_t>(flags);
    b[0x80 + 23] = static_cast<uint8_t>(flags >> 8);
    return b;
}

TEST(ObjKind, RealArmFilesAndTheHost)
{
    const arm_build::Files &files = arm_build::Get();
    ASSERT_TRUE(files.ok);
    // The key is the library's own number for a machine and differs from the ELF one: ARM is key
    // 69 but e_machine 40. The be8.elf row has big-endian data with little-endian code, so the two
    // flags must be worked out separately. An archive row has no machine, type or width.
    struct Case {
        std::string path;
        uint32_t kind, key, object_type, bits;
        int data_big, code_big;
    } cases[] = {
        {files("obj.o"), 3, 69, 1, 32, 0, 0},
        {files("exe.elf"), 3, 69, 2, 32, 0, 0},
        {files("be8.elf"), 3, 69, 2, 32, 1, 0},
        {files("lib.a"), 8, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        FileKindRecord *r = IdentifyObjectFile(nullptr, c.path.c_str());
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->kind, c.kind);
        EXPECT_EQ(r->kind_name, c.key);
        EXPECT_EQ(r->object_type, c.object_type);
        EXPECT_EQ(r->bits, c.bits);
        EXPECT_EQ(r->data_big_endian, c.data_big);
        EXPECT_EQ(r->code_big_endian, c.code_big);
        // Kind 3 is ELF; the archive row has none of these fields to check.
        if (c.kind == 3) {
            EXPECT_EQ(r->machine, 40u);
            EXPECT_STREQ(objfile_kind_name(r->kind_name), "ARM");
            EXPECT_EQ(r->family, 7u);
            EXPECT_EQ(r->variant, -1);
        }
    }
    // An archive counts as an object file for this query, and this one is also recognised as
    // holding ELF members.
    EXPECT_TRUE(objfile_is_object(nullptr, files("lib.a").c_str()));
    EXPECT_TRUE(genelf_archive_is_elf(nullptr, files("lib.a").c_str()));
    EXPECT_FALSE(objfile_is_coff(files("obj.o").c_str()));
#if defined(__x86_64__)
    // The expected key and name hold only for an x86-64 host, hence the condition around this
    // block.
    FileKindRecord *host = IdentifyObjectFile(nullptr, "/bin/true");
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->kind, 3u);
    EXPECT_EQ(host->kind_name, 129u);
    EXPECT_STREQ(objfile_kind_name(host->kind_name), "AMD x86_64");
    EXPECT_EQ(host->bits, 64u);
#endif
}

TEST(ObjKind, CraftedFiles)
{
    // Nine bytes end inside the ELF identification, before the type at offset 16 and the machine
    // at 18. The file must still be found as kind 3, with key, machine and type left at 0.
    std::vector<uint8_t> elf_truncated = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0, 0};
    // The machine field is filled differently by kind: the DLL row gives 0x5A4D, the "MZ" bytes
    // read low byte first, and the a.out row the whole first word, 0x01030107. The three COFF rows
    // differ only in flags: 3 gives type 2, an executable, 1 gives type 0 and 0 gives type 1, an
    // object. In the DLL's 0x2102 the bit 0x2000 marks a DLL, type 3.
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        // False is expected just for the DOS program without a PE signature. The unknown bytes of
        // mystery.bin do return a record, of kind 18, so a non-null result does not mean a known
        // format.
        bool found;
        uint32_t kind, key, machine, object_type;
    } cases[] = {
        {"prog.dbp", {0x01, 0x00, 0x00, 0x00}, true, 9, 120, 0, 5},
        {"x.gpro", {0, 0, 0, 0}, true, 13, 123, 0, 0},
        {"x.pro", {0x55, 0x66, 0x77, 0x88}, true, 13, 122, 0, 0},
        {"stub.exe", PeImage(false, 0x4C, 0x01, 0), false, 0, 0, 0, 0},
        {"dll.dll", PeImage(true, 0x4C, 0x01, 0x2102), true, 6, 6, 0x5A4D, 3},
        {"mystery.bin", {0x12, 0x34, 0x56, 0x78}, true, 18, 0, 0x3412, 0},
        {"short.o", elf_truncated, true, 3, 0, 0, 0},
        {"exe.coff", Coff386(0x0003), true, 2, 6, 0x014C, 2},
        {"fixed.coff", Coff386(0x0001), true, 2, 6, 0x014C, 0},
        {"obj.coff", Coff386(0x0000), true, 2, 6, 0x014C, 1},
        {"sparc.out", {0x01, 0x03, 0x01, 0x07, 0, 0, 0, 0}, true, 1, 10, 0x01030107, 0},
        {"tool.dat", {0x7F, 'Q', 'V', 'X', 0, 0, 0, 0, 0, 0, 0, 4}, true, 9, 105, 4, 5},
        {"import.lib", {0, 0, 0xFF, 0xFF}, true, 11, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NamedFile file(c.name, c.bytes);
        FILE *f = std::fopen(file.path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::fseek(f, 0, SEEK_SET);
        FileKindRecord *r = IdentifyObjectFile(f, file.path.c_str());
        EXPECT_EQ(std::ftell(f), 0);  // the stream is put back
        std::fclose(f);
        // Asserted, not just expected, since a null record must not reach the checks below; a row
        // that rightly has none ends here.
        ASSERT_EQ(r != nullptr, c.found);
        if (!r)
            continue;
        EXPECT_EQ(r->kind, c.kind);
        EXPECT_EQ(r->kind_name, c.key);
        EXPECT_EQ(r->machine, c.machine);
        EXPECT_EQ(r->object_type, c.object_type);
        EXPECT_EQ(r->magic0, c.bytes[0]);
    }
}

TEST(ObjKind, ElfMachineRowsAndAFreshRecordEachCall)
{
    // For RISC-V, machine 243, the width picks the key, 140 or 141, and width and flags together
    // pick the variant: flag 0x10 gives 3 at 64 bits and 2 at 32, while no flags at 64 bits gives
    // 1. Machine 9999 is in no table and still yields a record, with key 0 and variant -1.
    struct Case {
        uint16_t machine;
        int bits;
        uint32_t flags;
        uint32_t key;
        const char *short_name;
        int variant;
    } cases[] = {
        {243, 64, 0x10, 141, "riscv", 3},
        {243, 32, 0x10, 140, "riscv", 2},
        {243, 64, 0x0, 141, "riscv", 1},
        {183, 64, 0, 137, "arm64", -1},
        {44, 32, 0x40000000, 86, "tri", 1},
        {9999, 32, 0, 0, nullptr, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.machine);
        ElfBuilder b;
        b.bits = c.bits;
        b.big = true;
        b.machine = c.machine;
        b.flags = c.flags;
        TempFile file(b.build());
        FileKindRecord *r = IdentifyObjectFile(nullptr, file.path.c_str());
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->kind_name, c.key);
        EXPECT_EQ(r->variant, c.variant);
        // Null is turned into an empty string on both sides, so a row without a short name accepts
        // either.
        EXPECT_STREQ(r->short_name ? r->short_name : "", c.short_name ? c.short_name : "");
        EXPECT_EQ(r->data_big_endian, 1);
        // Every file here is big-endian, but machines 183 and 44 must report little-endian code;
        // on AArch64, for one, instructions are little-endian whatever the data order.
        EXPECT_EQ(r->code_big_endian, c.machine == 183 || c.machine == 44 ? 0 : 1);
    }
    // After an ELF file, an archive probe leaves nothing of it behind.
    ASSERT_TRUE(arm_build::Get().ok);
    FileKindRecord *r = IdentifyObjectFile(nullptr, arm_build::Get()("lib.a").c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->short_name, nullptr);
    EXPECT_EQ(r->flags, 0u);
    // The last ELF file probed was a 32-bit one, so a record carried over from it would show 32
    // here.
    EXPECT_EQ(r->bits, 0u);
    EXPECT_EQ(r->variant, -1);
}

TEST(ObjKind, RenesasNoteBits)
{
    // Notes of 4-byte names and values: (type, value) -> bit.
    ElfBuilder b;
    b.machine = 36;
    std::vector<uint8_t> notes;
    // One note is three words (name size, value size, type), then the name and the value. The name
    // is copied as 4 bytes, so a three-letter name brings its NUL along.
    auto note = [&](uint32_t type, const char *name, uint32_t value) {
        b.put(notes, 4, 4);
        b.put(notes, 4, 4);
        b.put(notes, type, 4);
        notes.insert(notes.end(), name, name + 4);
        b.put(notes, value, 4);
    };
    note(3, "REL", 2);
    note(4, "rel", 2);
    note(11, "XYZ", 1);
    // A note of other sizes is stepped over by its sizes.
    b.put(notes, 2, 4);
    b.put(notes, 3, 4);
    b.put(notes, 11, 4);
    // The name takes 2 bytes and the value 3, with no padding, so the next note starts 5 bytes on.
    // Rounding each size up to 4 would step 8 bytes and misread the last note.
    notes.insert(notes.end(), {'a', 0, 1, 2, 3});
    note(11, "REL", 1);
    b.add(".note.renesas", 7, 0, 0, notes);
    TempFile file(b.build());
    FileKindRecord *r = IdentifyObjectFile(nullptr, file.path.c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind_name, 94u);
    // Three bits for three distinct pairs: (3, 2), (4, 2) and (11, 1). The last pair is written
    // under two names, XYZ and REL, and adds one bit.
    EXPECT_EQ(r->note_flags, 1u | 16u | 32u);
}

TEST(ObjKind, NamesAndMachineQuery)
{
    EXPECT_STREQ(objfile_kind_name(69), "ARM");
    EXPECT_STREQ(objfile_kind_name(1), "Intel 8086");
    EXPECT_STREQ(objfile_kind_name(141), "RISC-V 64-bit");
    EXPECT_STREQ(objfile_kind_name(9999), "unknown machine type");

    // A query with no name, no machine and zero in the other fields selects nothing and gives an
    // empty list, not the whole table.
    ObjMachineQuery none = {nullptr, 0xFFFFFFFFu, 0, 0};
    EXPECT_EQ(objfile_list_elf_machines(&none), nullptr);
    ObjMachineQuery riscv = {"riscv", 0xFFFFFFFFu, 0, 0};
    std::vector<int> variants;
    // The caller owns the nodes, so each is released through gen_free_hook, after its next pointer
    // has been read.
    for (ObjMachineNode *n = objfile_list_elf_machines(&riscv); n;) {
        variants.push_back(n->variant);
        EXPECT_EQ(n->e_machine, 243u);
        EXPECT_EQ(n->family2, 52u);
        ObjMachineNode *next = n->next;
        gen_free_hook(n);
        n = next;
    }
    // The order of the list is checked too, so reordering the machine rows behind it would fail
    // here.
    EXPECT_EQ(variants, (std::vector<int>{2, 0, 3, 1}));
    EXPECT_EQ(genelf_parse_decimal("123"), 123);
    EXPECT_EQ(genelf_parse_decimal("  -7 "), -7);
    {
        MessageCapture capture;
        gen_exit_fn saved = gen_exit_hook;
        gen_exit_hook = ThrowingExit;
        EXPECT_THROW(genelf_parse_decimal("x1"), FatalExit);
        // Twenty nines exceed 64 bits, so overflow is a fatal report just as a missing digit is.
        EXPECT_THROW(genelf_parse_decimal("99999999999999999999"), FatalExit);
        // The exit hook is put back before the ASSERT, which returns from the test when it fails
        // and would leave the throwing hook installed. The message hook is restored by the
        // capture's destructor.
        gen_exit_hook = saved;
        ASSERT_EQ(MessageCapture::all().size(), 2u);
        EXPECT_EQ(MessageCapture::texts()[0], "Invalid argument x1");
    }

    // With no name and no machine number, the last two fields alone select, here exactly one row.
    ObjMachineQuery fly3 = {nullptr, 0xFFFFFFFFu, 122, 3};
    ObjMachineNode *one = objfile_list_elf_machines(&fly3);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->variant, 1);
    EXPECT_EQ(one->next, nullptr);
    gen_free_hook(one);
}

}  // namespace
