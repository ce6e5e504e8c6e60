// Shared pieces of the analyzer tests: a message handler that keeps what
// the analyzer sends (flags and formatted text), and in-memory link labels.
#ifndef OSTRIX_TESTS_STACKUSE_CGA_TESTKIT_H
#define OSTRIX_TESTS_STACKUSE_CGA_TESTKIT_H

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <initializer_list>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/genformat.h"
#include "stackuse/cganalyzer.h"
#include "symtab/core/sthandle.h"
#include "target/records/gadr.h"
#include "utility/ut_stringlist.h"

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

// An analyzer over in-memory labels (0x100 apart from 0x1000) whose
// messages are kept; functions are made by name.
class CgaGraph {
public:
    explicit CgaGraph(std::initializer_list<int32_t> opts = {}) : labels(), messages(), a(CgaMessages::Handler, nullptr)
    {
        for (int32_t o : opts)
            a.options[o] = 1;
    }

    // A function as the analyzer's look-up makes it, its calls not known yet.
    STX_CallNode *Node(const char *name, int64_t frame = 16)
    {
        labels.emplace_back(CgaLabel(name, 0x1000 + 0x100 * uint32_t(labels.size()), 16));
        STX_CallNode *n = a.LabelNode(&labels.back());
        Info(n)->frameSize = frame;
        return n;
    }
    // A function with its frame and call information complete.
    STX_CallNode *Fn(const char *name, int64_t frame)
    {
        STX_CallNode *n = Node(name, frame);
        Info(n)->missingCalls = 0;
        return n;
    }
    static FunctionStackInfo *Info(STX_CallNode *n) { return CallGraphAnalyzer::Info(n); }
    static void Call(STX_CallNode *from, STX_CallNode *to) { STX_CallGraph::add_edge(from, to); }

    // A bare entry-point record hung on n, no request parsed; the analyzer
    // frees the records hung on its nodes.
    EntryPointInfo *Entry(STX_CallNode *n)
    {
        EntryPointInfo *e = new EntryPointInfo;
        Info(n)->entryPoint = e;
        a.entryPoints.insert(n);
        return e;
    }
    // n made an entry point by the request that names it.
    EntryPointInfo *NamedEntry(STX_CallNode *n)
    {
        StringList names;
        names.pushBackCStr(STX_NodeUseName(n));
        a.SetEntryPoints(&names, false);
        return Info(n)->entryPoint;
    }

    // Every message's text.
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> out;
        for (const auto &m : messages.all)
            out.push_back(m.text);
        return out;
    }
    // Everything printed since the last call.
    std::string Text()
    {
        std::string s;
        for (const auto &m : messages.all)
            s += m.text;
        messages.all.clear();
        return s;
    }

    // The labels outlive the analyzer, whose nodes point at them.
    std::deque<ST_LinkLabel> labels;
    CgaMessages messages;
    CallGraphAnalyzer a;
};

// Addresses are 32-bit while a test runs.
class CgaMode32Test : public ::testing::Test {
protected:
    void SetUp() override { mode_ = gadr_set_mode(GADR_MODE_32BIT); }
    void TearDown() override { gadr_set_mode(mode_); }
    uint32_t mode_ = 0;
};

// A test over one graph.
class CgaGraphTest : public CgaMode32Test, public CgaGraph {};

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
