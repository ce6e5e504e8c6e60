// ARM objects, executables and archives built once per test process with
// the cross toolchain, in a temporary directory removed at exit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace arm_build {

// Runs a shell command (no single quotes in it) with a time-out; true when
// it succeeded.
inline bool Run(const std::string &command)
{
    std::string line = "timeout 120 sh -c '" + command + "' >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
}

inline std::string Capture(const std::string &command)
{
    std::string out;
    FILE *p = popen(("timeout 120 sh -c '" + command + "' 2>&1").c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

inline std::vector<uint8_t> ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteText(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

// The directory holding the built files: obj.o (relocatable, with a
// cross-section reference), exe.elf, be8.elf (big-endian ARMv7, BE8),
// lib.a (obj.o and a_very_long_member_name.o) and rel32.o (a ".word sym - ."
// against a global in another section).
struct Files {
    std::string dir;
    bool ok = false;
    pid_t owner = getpid();
    Files()
    {
        char templ[] = "/tmp/ostrix_armobj_XXXXXX";
        if (!mkdtemp(templ))
            return;
        dir = templ;
        WriteText(dir + "/a.c",
                  "int g = 5;\nextern int sym;\nint f(void) { return g + sym; }\n"
                  "void _start(void) { f(); for (;;) ; }\nint sym = 1;\n");
        WriteText(dir + "/b.c", "int other(int x) { return x * 3; }\n");
        WriteText(dir + "/rel32.s",
                  "  .text\n  .word 0\n  .word 0\nhere:\n  .word sym - .\n"
                  "  .data\n  .word 1\n  .global sym\nsym:\n  .word 2\n");
        const std::string d = dir + "/";
        ok = Run("arm-none-eabi-gcc -c -o " + d + "obj.o " + d + "a.c") &&
             Run("arm-none-eabi-gcc -c -o " + d + "a_very_long_member_name.o " + d + "b.c") &&
             Run("arm-none-eabi-gcc -nostdlib -o " + d + "exe.elf " + d + "a.c") &&
             Run("arm-none-eabi-gcc -mbig-endian -march=armv7-a -nostdlib -Wl,--be8 -o " + d +
                 "be8.elf " + d + "a.c") &&
             Run("arm-none-eabi-as -o " + d + "rel32.o " + d + "rel32.s") &&
             Run("cd " + dir + " && arm-none-eabi-ar rc lib.a obj.o a_very_long_member_name.o");
    }
    // Only the process that built them removes them: a forked child (a
    // death test) that ends through exit must leave them alone.
    ~Files()
    {
        if (!dir.empty() && getpid() == owner)
            Run("rm -rf " + dir);
    }
    std::string operator()(const char *name) const { return dir + "/" + name; }
};

inline const Files &Get()
{
    static Files files;
    return files;
}

}  // namespace arm_build
