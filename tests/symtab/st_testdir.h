// Shared pieces of the symbol-table tests: a library option set for one
// scope, and a fixture with a private scratch directory (and a writer of
// files in it) that also keeps the process-wide address mode.
#ifndef OSTRIX_TESTS_SYMTAB_ST_TESTDIR_H
#define OSTRIX_TESTS_SYMTAB_ST_TESTDIR_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/gendir.h"
#include "base/gentemp.h"
#include "symtab/core/stconfig.h"
#include "target/records/gadr.h"
#include "testmain/scratch_at_exit.h"

class StOption {
public:
    StOption(int32_t n, int32_t v) : n_(n), old_(STConfig_GetOption(n)) { ST_SetDebugFlagFNumber(n, v); }
    ~StOption() { ST_SetDebugFlagFNumber(n_, old_); }
    StOption(const StOption &) = delete;
    StOption &operator=(const StOption &) = delete;

private:
    int32_t n_;
    int32_t old_;
};

class StTempDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char *d = gen_mktempdir(0700);
        ASSERT_NE(d, nullptr);
        dir_ = d;
        gen_free_hook(d);
        ostrix_test::RemoveScratchAtExit(dir_);
        mode_ = gadr_set_mode(GADR_MODE_32BIT);
    }
    void TearDown() override
    {
        gen_rmtree(dir_.c_str());
        ostrix_test::ForgetScratch(dir_);
        gadr_set_mode(mode_);
    }
    std::string file(const std::string &name) const { return dir_ + "/" + name; }
    // Writes the file name in the directory with these bytes (an image
    // built in the test, or text standing in for one).
    ::testing::AssertionResult WriteFile(const std::string &name, const void *bytes, size_t size) const
    {
        FILE *f = fopen(file(name).c_str(), "wb");
        if (!f)
            return ::testing::AssertionFailure() << "cannot create " << file(name);
        const bool written = fwrite(bytes, 1, size, f) == size;
        if (fclose(f) != 0 || !written)
            return ::testing::AssertionFailure() << "cannot write " << file(name);
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult WriteFile(const std::string &name, const std::vector<uint8_t> &bytes) const
    {
        return WriteFile(name, bytes.data(), bytes.size());
    }
    ::testing::AssertionResult WriteFile(const std::string &name, const std::string &text) const
    {
        return WriteFile(name, text.data(), text.size());
    }

    std::string dir_;
    uint32_t mode_ = 0;
};

#endif  // OSTRIX_TESTS_SYMTAB_ST_TESTDIR_H
