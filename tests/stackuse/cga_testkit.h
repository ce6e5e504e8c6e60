// Shared pieces of the analyzer tests: a message handler that keeps what
// the analyzer sends (flags and formatted text), and in-memory link labels.
#ifndef OSTRIX_TESTS_STACKUSE_CGA_TESTKIT_H
#define OSTRIX_TESTS_STACKUSE_CGA_TESTKIT_H

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "base/genformat.h"
#include "stackuse/cganalyzer.h"
#include "symtab/sthandle.h"
#include "target/gadr.h"

struct CgaMessage {
    uint32_t flags;
    std::string text;  // "<null>" for a message without format
};

// One collector at a time; the handler returns, whatever the flags.
class CgaMessages {
public:
    CgaMessages() { current() = this; }
    ~CgaMessages() { current() = nullptr; }
    CgaMessages(const CgaMessages &) = delete;
    CgaMessages &operator=(const CgaMessages &) = delete;

    static void Handler(uint32_t flags, const char *format, va_list args)
    {
        std::string text = "<null>";
        if (format) {
            char buf[2048];
            va_list copy;
            va_copy(copy, args);
            gen_vsnprintf(buf, sizeof buf, format, copy);
            va_end(copy);
            text = buf;
        }
        if (current())
            current()->all.push_back({flags, text});
    }

    std::string last() const { return all.empty() ? std::string() : all.back().text; }
    uint32_t last_flags() const { return all.empty() ? 0xFFFFFFFFu : all.back().flags; }

    std::vector<CgaMessage> all;

private:
    static CgaMessages *&current()
    {
        static CgaMessages *instance = nullptr;
        return instance;
    }
};

// A procedure label (names kept in memory) at a 32-bit address.
inline ST_LinkLabel CgaLabel(const char *name, uint32_t address, int64_t size = 4)
{
    ST_LinkLabel l;
    memset(&l, 0, sizeof l);
    l.useName = l.mangledName = l.linkName = ST_IssFromMemoryString(name);
    l.iDbg = l.iSym = l.iSourceFile = l.iSection = -1;
    gadr_from_u32(l.address, address);
    l.size = size;
    l.llc = 2;
    return l;
}

#endif  // OSTRIX_TESTS_STACKUSE_CGA_TESTKIT_H
