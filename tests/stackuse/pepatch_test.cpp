// The prologue/epilogue patch table read from ".qvpepatch" sections of
// either class and byte order.
#include <gtest/gtest.h>

#include <memory>

#include "objfile/elf_builder.h"
#include "objfile/test_hooks.h"
#include "stackuse/pepatch.h"

namespace {

// Section bytes built field by field in the image's byte order.
struct PatchBytes {
    ElfBuilder &b;
    std::vector<uint8_t> data;
    // The version word goes in at construction, so the builder's bits and big must be set before
    // this object is made.
    explicit PatchBytes(ElfBuilder &builder, uint64_t version) : b(builder) { b.word(data, version); }
    // A record: address word, flags, kind, length, then its data; padded
    // to the word size.
    PatchBytes &record(uint64_t address, uint16_t flags, uint8_t kind, uint8_t length, size_t data_bytes,
                       int64_t counted = -1)
    {
        b.word(data, address);
        b.put(data, flags, 2);
        data.push_back(kind);
        data.push_back(length);
        // Any count from zero up is written as four bytes ahead of the data; the default -1 writes
        // none. The count does not set a flag: the caller passes flags 8 with it, as the tests
        // below do.
        if (counted >= 0)
            b.put(data, static_cast<uint64_t>(counted), 4);
        data.insert(data.end(), data_bytes, 0xEE);
        // Counted from the start of the section, which the version word keeps aligned. With 32
        // bits, the counted record below takes 8 + 4 + 5 = 17 bytes and is padded to 20; with 64
        // bits, 12 + 4 + 5 = 21 becomes 24.
        while (data.size() % (b.bits / 8))
            data.push_back(0);
        return *this;
    }
};

std::unique_ptr<PatchTable, void (*)(PatchTable *)> ReadTable(ElfBuilder &b, const std::vector<uint8_t> &section)
{
    b.add(".qvpepatch", 1, 2, 0, section);
    TempFile file(b.build(), "ostrix_pepatch");
    // The file object dies on return, so the table has to be read in full here and stand without
    // the file.
    return {PatchTableRead(file.path.c_str()), PatchTableFree};
}

TEST(PatchTable, RecordsOfEveryDataForm)
{
    for (int bits : {32, 64}) {
        for (bool big : {false, true}) {
            SCOPED_TRACE(bits * 10 + big);
            ElfBuilder b;
            b.bits = bits;
            b.big = big;
            PatchBytes p(b, 3);
            p.record(0x1000, 0, 1, 6, 12)       // length x 2 bytes of data
                .record(0x1010, 8, 2, 4, 5, 5)  // counted data
                .record(0x1020, 0, 11, 3, 8)    // always 8 bytes
                .record(0x1030, 0, 5, 9, 0)     // never any data
                .record(0x1040, 0, 10, 2, 4);   // no extent
            auto t = ReadTable(b, p.data);
            // Fatal on a mismatch, since the lines below index up to entry 4.
            ASSERT_EQ(t->entries.size(), 5u);
            EXPECT_EQ(t->entries[0].start, 0x1000u);
            // The end is start plus length, whatever the data size: 0x1000 + 6, although 12 data
            // bytes follow.
            EXPECT_EQ(t->entries[0].end, 0x1006u);
            EXPECT_EQ(t->entries[1].kind, 2u);
            EXPECT_EQ(t->entries[1].end, 0x1014u);
            EXPECT_EQ(t->entries[3].end, 0x1039u);
            // Kind 10 ignores its length of 2 and ends where it starts, so the lookup of 0x1040
            // below finds nothing.
            EXPECT_EQ(t->entries[4].end, 0x1040u);
            // Ranges are half-open: 0x1005 is the last address of the first entry and 0x1006 is
            // already outside.
            EXPECT_EQ(PatchTableFind(t.get(), 0x1005), &t->entries[0]);
            EXPECT_EQ(PatchTableFind(t.get(), 0x1006), nullptr);
            EXPECT_EQ(PatchTableFind(t.get(), 0x1040), nullptr);
            EXPECT_EQ(PatchTableNext(t.get(), &t->entries[0]), &t->entries[1]);
            EXPECT_EQ(PatchTableNext(t.get(), &t->entries[4]), nullptr);
        }
    }
}

TEST(PatchTable, UnhandledVersionsMissingSectionsAndDamage)
{
    for (uint64_t version : {0, 4}) {
        ElfBuilder b;
        PatchBytes p(b, version);
        // A well-formed record, so the table can be empty only because of the version.
        p.record(0x1000, 0, 1, 2, 4);
        MessageCapture capture;
        auto t = ReadTable(b, p.data);
        EXPECT_TRUE(t->entries.empty());
        ASSERT_EQ(capture.all().size(), 1u);
        EXPECT_EQ(capture.all()[0].second, "unhandled .qvpepatch version number " + std::to_string(version));
    }
    {
        ElfBuilder b;
        b.add(".text", 1, 6, 0x1000, {0, 0, 0, 0});
        TempFile file(b.build(), "ostrix_pepatch");
        std::unique_ptr<PatchTable, void (*)(PatchTable *)> t(PatchTableRead(file.path.c_str()), PatchTableFree);
        EXPECT_TRUE(t->entries.empty());
    }
    {
        MessageCapture capture;
        std::unique_ptr<PatchTable, void (*)(PatchTable *)> t(PatchTableRead("/nonexistent/prog"), PatchTableFree);
        EXPECT_TRUE(t->entries.empty());
        EXPECT_EQ(capture.texts().back(), "Can't open .qvpepatch section ELF");
        // A null path still yields a table object, empty but safe to dereference.
        std::unique_ptr<PatchTable, void (*)(PatchTable *)> none(PatchTableRead(nullptr), PatchTableFree);
        EXPECT_TRUE(none->entries.empty());
    }
    {
        // A counted record claiming more data than the section holds ends
        // the table after it.
        ElfBuilder b;
        PatchBytes p(b, 1);
        // The count is written with no data behind it. The second record is sound, so its absence
        // shows that reading stopped.
        p.record(0x1000, 8, 1, 2, 0, 0x7FFFFFFF).record(0x2000, 0, 1, 2, 4);
        auto t = ReadTable(b, p.data);
        ASSERT_EQ(t->entries.size(), 1u);
        EXPECT_EQ(t->entries[0].start, 0x1000u);
    }
}

} // namespace
