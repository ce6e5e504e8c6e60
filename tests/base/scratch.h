// A private scratch directory per test, and small file helpers, for the
// tests of the file layer.
#ifndef OSTRIX_TESTS_BASE_SCRATCH_H
#define OSTRIX_TESTS_BASE_SCRATCH_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// Gives a test its own fresh directory in root_ and removes it afterwards. path, write and mkdir
// take names below root_, while read, exists and mode_of take full paths such as those that write
// returns.
class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place, so this must be a writable array.
        char tmpl[] = "/tmp/ostrix_scratch_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
    }

    void TearDown() override
    {
        // Give back write permission first: some tests make files or
        // directories read-only.
        std::error_code ec;
        // An entry gets its new mode before increment descends into it, so a locked directory
        // opens in time.
        for (auto it = std::filesystem::recursive_directory_iterator(
                 root_, std::filesystem::directory_options::none, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            // chmod follows links and could change a target outside root_.
            if (!it->is_symlink())
                chmod(it->path().c_str(), 0700);
        }
        std::filesystem::remove_all(root_, ec);
    }

    std::string path(const std::string &name) const
    {
        return root_ + "/" + name;
    }

    std::string write(const std::string &name, const std::string &content)
    {
        std::string p = path(name);
        // The name may hold slashes: "a/b.txt" first makes root_/a.
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

    std::string mkdir(const std::string &name)
    {
        std::string p = path(name);
        std::filesystem::create_directories(p);
        return p;
    }

    // A missing file reads as "", the same as an empty one; exists tells them apart.
    static std::string read(const std::string &p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    static bool exists(const std::string &p)
    {
        // lstat looks at a link itself, so a dangling link counts as existing.
        struct stat st;
        return lstat(p.c_str(), &st) == 0;
    }

    static unsigned mode_of(const std::string &p)
    {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0)
            return 0;
        return st.st_mode & 07777;
    }

    // A path as a regular expression of the death-test matcher.
    static std::string regex_quote(const std::string &text)
    {
        // Operators of the pattern syntax get a backslash: "a.b" becomes "a\.b".
        std::string out;
        for (char c : text) {
            if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
                out += '\\';
            out += c;
        }
        return out;
    }

    std::string root_;
};

#endif  // OSTRIX_TESTS_BASE_SCRATCH_H
