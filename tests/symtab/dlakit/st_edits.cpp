// The test kit's reader of what a program's code does not show: recursion
// bounds and calls the converter cannot see, from a text file, into the
// description that WriteProgram writes (see st_dlakit.h).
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
// or several (file-local functions of different modules).
bool find_function(Program *p, const std::string &name, Found *found, std::string *why)
{
    int32_t n = 0;
    for (Module &m : p->modules)
        for (Proc &proc : m.procs)
            if (proc.name == name) {
                *found = {&m, &proc};
                ++n;
            }
    if (n == 1)
        return true;
    *why = n == 0 ? "no function " + Shown(name)
                 : Shown(name) + " names " + std::to_string(n) + " functions";
    return false;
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
    errno = 0;
    char *end = nullptr;
    const long long count = std::strtoll(w[1].c_str(), &end, 10);
    if (*end != '\0' || count < 1) {
        *why = "the bound of " + Shown(w[0]) + " is not a count of 1 or more: " + Shown(w[1]);
        return false;
    }
    // The symbol files and the validator hold a bound as a signed 32-bit
    // count.
    if (errno == ERANGE || count > INT32_MAX) {
        *why = "the bound of " + Shown(w[0]) + " is above " + std::to_string(INT32_MAX) +
               ", the largest bound the validator holds: " + Shown(w[1]);
        return false;
    }
    f.proc->maxInstances = static_cast<int32_t>(count);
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
        caller.proc->addCall(w[k]);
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
    std::string text;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
        text.append(chunk, n);
    std::fclose(f);
    std::istringstream in(text);
    std::string line;
    for (int32_t number = 1; std::getline(in, line); ++number) {
        const std::string text = trimmed(line);
        if (text.empty() || text[0] == '#')
            continue;
        std::string reason;
        bool done = false;
        if (text.rfind("max instance ", 0) == 0)
            done = max_instance(p, text.substr(13), &reason);
        else if (text.rfind("add call ", 0) == 0)
            done = add_call(p, text.substr(9), &reason);
        else
            reason = "expected \"max instance FUNCTION=COUNT\" or \"add call CALLER:CALLEE[,CALLEE]...\"";
        if (!done) {
            why = Shown(path) + ":" + std::to_string(number) + ": " + reason;
            return -1;
        }
    }
    return 0;
}

}  // namespace st_kit
