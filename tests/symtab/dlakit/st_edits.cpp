// The test kit's reader of what a program's code does not show: the
// analyzer's requests (calls added and deleted, frame sizes, recursion
// bounds, interrupt levels) from a text file, into the description that
// WriteProgram writes (see st_dlakit.h).
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <sstream>

#include "base/genexcerpt.h"
#include "base/genviewpath.h"
#include "symtab/dlakit/st_dlakit.h"

namespace st_kit {

namespace {

std::string trimmed(const std::string &s)
{
    const size_t b = s.find_first_not_of(" \t\r");
    const size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The words of text cut at any of the separators, trimmed, empty words
// dropped.
std::vector<std::string> words_of(const std::string &text, const std::string &separators)
{
    std::vector<std::string> out;
    size_t begin = 0;
    for (size_t at = 0; at <= text.size(); ++at) {
        if (at < text.size() && separators.find(text[at]) == std::string::npos)
            continue;
        const std::string word = trimmed(text.substr(begin, at - begin));
        if (!word.empty())
            out.push_back(word);
        begin = at + 1;
    }
    return out;
}

struct Found {
    Module *module = nullptr;
    Proc *proc = nullptr;
};

// The one function of that name; false with the reason when there is none
// or several (file-local functions of different modules), or when it is a
// linker's veneer, which the validator takes as a stub without frame or
// calls of its own.
bool find_function(Program *p, const std::string &name, Found *found, std::string *why)
{
    int32_t n = 0;
    for (Module &m : p->modules)
        for (Proc &proc : m.procs)
            if (proc.name == name) {
                *found = {&m, &proc};
                ++n;
            }
    if (n == 1 && found->proc->veneer) {
        *why = Shown(name) + " is a linker's veneer: name the function it leads to";
        return false;
    }
    if (n == 1)
        return true;
    *why = n == 0 ? "no function " + Shown(name)
                 : Shown(name) + " names " + std::to_string(n) + " functions";
    return false;
}

// The largest frame size the symbol files take: a 32-bit target's stack
// holds no more.
constexpr uint64_t kLargestFrame = UINT32_MAX;

// A number as the analyzer reads one, in base 0 (decimal, 0x... or octal
// 0...), without a sign: false for any other text; *value saturates.
bool unsigned_number(const std::string &text, uint64_t *value)
{
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (*end != '\0')
        return false;
    *value = errno == ERANGE ? UINT64_MAX : v;
    return true;
}

bool max_instance(Program *p, const std::string &text, std::string *why)
{
    const std::vector<std::string> w = words_of(text, "=");
    if (w.size() != 2) {
        *why = "expected \"max instance FUNCTION=COUNT\"";
        return false;
    }
    Found f;
    if (!find_function(p, w[0], &f, why))
        return false;
    uint64_t count = 0;
    if (!unsigned_number(w[1], &count) || count < 1) {
        *why = "the bound of " + Shown(w[0]) + " is not a count of 1 or more: " + Shown(w[1]);
        return false;
    }
    // The symbol files and the validator hold a bound as a signed 32-bit
    // count.
    if (count > INT32_MAX) {
        *why = "the bound of " + Shown(w[0]) + " is above " + std::to_string(INT32_MAX) +
               ", the largest bound the validator holds: " + Shown(w[1]);
        return false;
    }
    f.proc->maxInstances = static_cast<int32_t>(count);
    return true;
}

// "maxstack F=N" (extra false): F's frame is N bytes, given by the user;
// "extra stack F=N": N bytes more than F's known frame (an inline
// assembler's pushes, an alloca the user bounds). Either way the frame is
// known whole.
bool stack_value(Program *p, const std::string &text, bool extra, std::string *why)
{
    const char *kind = extra ? "extra stack" : "maxstack";
    const std::vector<std::string> w = words_of(text, "=");
    if (w.size() != 2) {
        *why = std::string("expected \"") + kind + " FUNCTION=BYTES\"";
        return false;
    }
    Found f;
    if (!find_function(p, w[0], &f, why))
        return false;
    const std::string what = extra ? "the extra stack of " + Shown(w[0]) : "the frame size of " + Shown(w[0]);
    uint64_t bytes = 0;
    if (!unsigned_number(w[1], &bytes)) {
        *why = what + " is not a number of bytes: " + Shown(w[1]);
        return false;
    }
    if (extra && f.proc->frameSize < 0) {
        *why = "extra stack specified for " + Shown(w[0]) + ", whose frame size is unknown";
        return false;
    }
    const uint64_t base = extra ? uint64_t(f.proc->frameSize) : 0;
    if (bytes > kLargestFrame - base) {
        *why = what + (extra ? " makes its frame of " + std::to_string(base) + " bytes larger than " : " is above ") +
               std::to_string(kLargestFrame) + ", the largest frame the symbol files hold: " + Shown(w[1]);
        return false;
    }
    f.proc->frameSize = static_cast<int64_t>(base + bytes);
    f.proc->incompleteStack = false;
    if (!extra)
        f.proc->userStack = true;
    return true;
}

bool add_call(Program *p, const std::string &text, std::string *why)
{
    const std::vector<std::string> w = words_of(text, ":,");
    if (w.size() < 2 || text.find(':') == std::string::npos) {
        *why = "expected \"add call CALLER:CALLEE[,CALLEE]...\"";
        return false;
    }
    Found caller;
    if (!find_function(p, w[0], &caller, why))
        return false;
    // "CALLER:__leaf__" adds no call: the caller's calls are the user's.
    if (w.size() == 2 && w[1] == "__leaf__") {
        caller.proc->userCalls = true;
        return true;
    }
    std::vector<std::string> callees;
    for (size_t k = 1; k < w.size(); ++k) {
        Found callee;
        if (!find_function(p, w[k], &callee, why))
            return false;
        // The analyzer finds a callee among the caller's module's file-local
        // functions and the program's global ones.
        if (callee.proc->local && callee.module != caller.module) {
            *why = Shown(w[k]) + " is file-local to another module than " + Shown(w[0]);
            return false;
        }
        callees.push_back(w[k]);
    }
    for (const std::string &callee : callees)
        caller.proc->addCall(callee);
    caller.proc->userCalls = true;
    return true;
}

// "delete call CALLEE" removes every call into CALLEE, those through a
// pointer included (it leaves the functions whose address the program
// takes); "delete call CALLEE:CALLER[,CALLER]..." the calls of each
// CALLER, whose calls are then the user's.
bool delete_call(Program *p, const std::string &text, std::string *why)
{
    const std::vector<std::string> w = words_of(text, ":,");
    const bool named = text.find(':') != std::string::npos;
    if (w.empty() || (named && w.size() < 2) || (!named && w.size() != 1)) {
        *why = "expected \"delete call CALLEE[:CALLER[,CALLER]...]\"";
        return false;
    }
    Found callee;
    if (!find_function(p, w[0], &callee, why))
        return false;
    std::vector<Proc *> callers;
    for (size_t k = 1; k < w.size(); ++k) {
        Found caller;
        if (!find_function(p, w[k], &caller, why))
            return false;
        callers.push_back(caller.proc);
    }
    auto without = [&](std::vector<std::string> *names) {
        names->erase(std::remove(names->begin(), names->end(), w[0]), names->end());
    };
    if (!named) {
        for (Module &m : p->modules) {
            for (Proc &proc : m.procs)
                without(&proc.calls);
            without(&m.addressTaken);
        }
        return true;
    }
    for (Proc *caller : callers) {
        without(&caller->calls);
        caller->userCalls = true;
    }
    return true;
}

// "interrupt level F:LEVEL[,LEVEL]...", each LEVEL a number or a range
// LOW-HIGH: checked, and nothing in the symbol files holds it (the
// validation follows the nesting that the program's interrupts take).
bool interrupt_level(Program *p, const std::string &text, std::string *why)
{
    const std::vector<std::string> w = words_of(text, ":");
    if (w.size() != 2 || text.find(':') == std::string::npos) {
        *why = "expected \"interrupt level FUNCTION:LEVEL[,LEVEL]...\" (a level N or LOW-HIGH)";
        return false;
    }
    Found f;
    if (!find_function(p, w[0], &f, why))
        return false;
    const std::vector<std::string> levels = words_of(w[1], ",");
    if (levels.empty()) {
        *why = "no interrupt level for " + Shown(w[0]);
        return false;
    }
    for (const std::string &level : levels) {
        const size_t dash = level.find('-', 1);
        const std::string low = trimmed(level.substr(0, dash));
        const std::string high = dash == std::string::npos ? low : trimmed(level.substr(dash + 1));
        uint64_t lo = 0, hi = 0;
        if (!unsigned_number(low, &lo) || !unsigned_number(high, &hi) || lo > UINT32_MAX || hi > UINT32_MAX) {
            *why = "not an interrupt level of 0 to " + std::to_string(UINT32_MAX) + " or a range LOW-HIGH of them: " +
                   Shown(level);
            return false;
        }
        if (lo > hi) {
            *why = "the interrupt range " + Shown(level) + " runs from high to low";
            return false;
        }
    }
    return true;
}

}  // namespace

FILE *OpenRegular(const std::string &path, std::string *why)
{
    bool not_regular = false;
    FILE *f = gen_vp_fopen_regular(path.c_str(), "rb", &not_regular);
    if (!f)
        *why = not_regular ? Shown(path) + " is not a regular file" : "cannot open " + Shown(path);
    return f;
}

std::string Shown(const std::string &text)
{
    return gen_excerpt(std::string_view(text));
}

int32_t ApplyEdits(const std::string &path, Program *p, std::string *error)
{
    std::string ignored;
    std::string &why = error ? *error : ignored;
    FILE *f = OpenRegular(path, &why);
    if (!f)
        return -1;
    // A program's edits are a few lines: a file far larger is no edits
    // file, and is not read into memory whole.
    constexpr size_t kMaxEditsBytes = 16u << 20;
    std::string text;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) {
        if (text.size() + n > kMaxEditsBytes) {
            std::fclose(f);
            why = Shown(path) + " is larger than 16 MiB, more than an edits file holds";
            return -1;
        }
        text.append(chunk, n);
    }
    std::fclose(f);
    std::istringstream in(text);
    std::string line;
    for (int32_t number = 1; std::getline(in, line); ++number) {
        const std::string text = trimmed(line);
        if (text.empty() || text[0] == '#')
            continue;
        std::string reason;
        bool done = false;
        // The request's words, and what follows them.
        std::string rest;
        auto is = [&text, &rest](const std::string &request) {
            if (text.rfind(request, 0) != 0 ||
                (text.size() > request.size() && text[request.size()] != ' ' && text[request.size()] != '\t'))
                return false;
            rest = text.substr(request.size());
            return true;
        };
        if (is("max instance"))
            done = max_instance(p, rest, &reason);
        else if (is("add call"))
            done = add_call(p, rest, &reason);
        else if (is("delete call"))
            done = delete_call(p, rest, &reason);
        else if (is("maxstack"))
            done = stack_value(p, rest, false, &reason);
        else if (is("extra stack"))
            done = stack_value(p, rest, true, &reason);
        else if (is("interrupt level"))
            done = interrupt_level(p, rest, &reason);
        else
            reason = "expected a request \"add call\", \"delete call\", \"maxstack\", \"extra stack\", \"max "
                     "instance\" or \"interrupt level\"";
        if (!done) {
            why = Shown(path) + ":" + std::to_string(number) + ": " + reason;
            return -1;
        }
    }
    return 0;
}

}  // namespace st_kit
