// Serving a program symbol file again for an executable that was loaded
// before: attached or held detached, unchanged or not, with the same load
// offsets, other ones to move it by, or none that matter; and which file a
// debug file's source-file record belongs to.
#include <gtest/gtest.h>

#include <utime.h>

#include <string>
#include <vector>

#include "st_attachlog.h"
#include "st_dnmkit.h"
#include "st_testdir.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stsymtab.h"
#include "symtab/files/stdnm.h"
#include "symtab/files/stoffset.h"

namespace {

class ReuseTest : public StTempDirTest {
protected:
    void SetUp() override
    {
        StTempDirTest::SetUp();
        st_kit::Dnm desc;
        desc.sections = {{".text", 0x1000, 0x2000, 1}};
        desc.labels = {{"main", 0x1000}};
        st_kit::write_dnm(desc, file("prog.dnm"));
        ASSERT_TRUE(WriteFile("prog.elf", "an executable\n"));
        exec_ = file("prog.elf");
        ST_InitDefaultClient(&client_);
        client_.attachNotify = log_attach;
        t_ = ST_CreateSymTab(&client_, &log_, nullptr, nullptr);
        d_ = ST_LoadDnmFile(t_, exec_.c_str(), nullptr, 1, 0);
        ASSERT_NE(d_, nullptr);
        ASSERT_EQ(d_->iDnm, 1);
        log_.lines.clear();
    }
    void TearDown() override
    {
        ST_OffsetSetFree(&moved_);
        ST_FreeSymTab(t_);
        StTempDirTest::TearDown();
    }
    // Load offsets moving the text by 0x100.
    const ST_OffsetSet *moved()
    {
        const uint32_t c[4] = {0x100, ~0u, ~0u, ~0u};
        ST_OffsetSetInitFrom32(&moved_, c, 0, 0);
        return &moved_;
    }
    uint32_t main_address() const { return d_->linkLabels[0].address.lo; }

    STClient client_;
    NotifyLog log_;
    ST_SymTab *t_ = nullptr;
    STDnm *d_ = nullptr;
    std::string exec_;
    ST_OffsetSet moved_ = {};
};

}  // namespace

TEST_F(ReuseTest, AttachedFileWithTheSameOffsetsServesAsItIs)
{
    EXPECT_EQ(ST_ReuseDnmFile(t_, exec_.c_str(), nullptr, 0, 0), d_);
    EXPECT_TRUE(log_.lines.empty());
    EXPECT_EQ(ST_ReuseDnmFile(t_, file("other.elf").c_str(), nullptr, 1, 1), nullptr);
    EXPECT_EQ(ST_ReuseDnmFile(nullptr, exec_.c_str(), nullptr, 1, 1), nullptr);
    EXPECT_EQ(ST_ReuseDnmFile(t_, nullptr, nullptr, 1, 1), nullptr);
}

TEST_F(ReuseTest, OtherOffsetsMoveTheFileOnlyWhenAllowed)
{
    // Not allowed to move it, and none held detached: nothing serves.
    EXPECT_EQ(ST_ReuseDnmFile(t_, exec_.c_str(), moved(), 0, 0), nullptr);
    // Offsets that do not matter.
    EXPECT_EQ(ST_ReuseDnmFile(t_, exec_.c_str(), moved(), 0, 1), d_);
    EXPECT_EQ(main_address(), 0x1000u);
    EXPECT_TRUE(log_.lines.empty());

    // Moved in place: the clients see it leave and come back at its slot.
    EXPECT_EQ(ST_ReuseDnmFile(t_, exec_.c_str(), moved(), 1, 0), d_);
    EXPECT_EQ(main_address(), 0x1100u);
    EXPECT_EQ(d_->iDnm, 1);
    EXPECT_EQ(d_->symTab, t_);
    EXPECT_EQ(ST_DnmFromIDnm(t_, 1), d_);
    EXPECT_EQ(log_.lines, (std::vector<std::string>{"detach before 1", "detach after 1", "attach before 1",
                                                     "attach after 1"}));
    // Now the moved file is what those offsets ask for.
    log_.lines.clear();
    EXPECT_EQ(ST_ReuseDnmFile(t_, exec_.c_str(), moved(), 0, 0), d_);
    EXPECT_TRUE(log_.lines.empty());
}

TEST_F(ReuseTest, ChangedExecutableIsNotServed)
{
    struct utimbuf times = {1000000, 1000000};
    ASSERT_EQ(utime(exec_.c_str(), &times), 0);
    EXPECT_EQ(ST_ReuseDnmFile(t_, exec_.c_str(), nullptr, 1, 1), nullptr);
    // Detached, it is not served either, and stays held.
    ASSERT_EQ(ST_DetachDnmFile(t_, d_, 0), 0);
    EXPECT_EQ(ST_ReuseDnmFile(t_, exec_.c_str(), nullptr, 1, 1), nullptr);
    EXPECT_TRUE(ST_IsDetachedDnm(t_, d_));
}

TEST_F(ReuseTest, DetachedFileIsAttachedAgain)
{
    for (int32_t move : {0, 1}) {
        SCOPED_TRACE(move);
        ASSERT_EQ(ST_DetachDnmFile(t_, d_, 0), 0);
        ASSERT_TRUE(ST_IsDetachedDnm(t_, d_));
        if (move) {
            EXPECT_EQ(ST_ReuseDnmFile(t_, exec_.c_str(), moved(), 0, 0), nullptr);
        }
        EXPECT_TRUE(ST_IsDetachedDnm(t_, d_));
        EXPECT_EQ(ST_ReuseDnmFile(t_, exec_.c_str(), move ? moved() : nullptr, move, 0), d_);
        EXPECT_FALSE(ST_IsDetachedDnm(t_, d_));
        EXPECT_EQ(d_->symTab, t_);
        EXPECT_EQ(ST_DnmFromExecName(t_, exec_.c_str()), d_);
        EXPECT_EQ(main_address(), move ? 0x1100u : 0x1000u);
        for (int32_t i = 0; i < t_->detachedCount; ++i)
            EXPECT_NE(ST_DetachedDnmFromIDetachedDnm(t_, i), d_);
    }
}

TEST_F(ReuseTest, SourceFileRecordsBelongToTheirDebugFilesDnm)
{
    STDbg *dbg = STDbg_New();
    dbg->dnm = d_;
    ST_File file = {};
    file.dbg = dbg;
    EXPECT_EQ(ST_IsFileInDnm(d_, &file), 1);
    EXPECT_EQ(ST_IsFileInDnm(ST_SpecialDnmFromSymTab(t_), &file), 0);
    EXPECT_EQ(ST_IsFileInDnm(nullptr, &file), 0);
    EXPECT_EQ(ST_IsFileInDnm(d_, nullptr), 0);
    file.dbg = nullptr;
    EXPECT_EQ(ST_IsFileInDnm(d_, &file), 0);
    STDbg_Free(dbg);
}
