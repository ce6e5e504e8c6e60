// Shared pieces of the analyzer tests: a message handler that keeps what
// the analyzer sends (flags and formatted text), and in-memory link labels.
#ifndef OSTRIX_TESTS_STACKUSE_CGA_TESTKIT_H
#define OSTRIX_TESTS_STACKUSE_CGA_TESTKIT_H

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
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

// Runs write(&file) with the analyzer's messages going through a report
// file on a temporary stream; what was written.
template <class Write>
std::string CgaReportText(CallGraphAnalyzer &a, Write write)
{
    FILE *f = tmpfile();
    if (!f)
        return "<no temporary file>";
    AnalyzerMessageFn saved = a.messageHandler;
    a.messageHandler = CgaReportFile::Handler;
    {
        CgaReportFile file(f);
        write(&f);
    }
    a.messageHandler = saved;
    rewind(f);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);
    return text;
}

// Frames of the functions a .ci defines ("N bytes (static)" lines), by the
// node's title.
inline std::map<std::string, int64_t> CgaCiFrames(const std::string &path)
{
    std::ifstream in(path);
    std::map<std::string, int64_t> frames;
    const std::regex node(R"re(node: \{ title: "([^"]+)" label: "[^"]*\\n(\d+) bytes \((static|dynamic)\)")re");
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, node))
            frames[m[1]] = std::stoll(m[2]);
    }
    return frames;
}

#endif  // OSTRIX_TESTS_STACKUSE_CGA_TESTKIT_H
