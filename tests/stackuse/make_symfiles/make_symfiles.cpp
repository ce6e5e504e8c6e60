// make_symfiles: writes the program symbol file (PROG.dnm) and the archive
// of its debug files (PROG.dla) for an ARM ELF executable, with the call
// tables taken from gcc's -fcallgraph-info=su output. A fixture generator
// of the stack-usage tests; it is never installed.
//
//   make_symfiles [--frame F=N]... [--max-instances F=N]... [--drop-call A:B]...
//                 [--no-call-info] [--machine NAME] PROG.elf [FILE.ci]...
//
// One object module per .ci file holds the functions that file defines
// (the nodes with a frame line); one more module holds the functions no
// .ci defines (assembly), with frame 0 and the BL/BLX targets of their code
// as calls. Exit status 0, or 1 with the reason on standard error.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "symtab/dlakit/st_dlakit.h"

namespace {

const char USAGE[] =
    "usage: make_symfiles [--frame F=N]... [--max-instances F=N]... [--drop-call A:B]...\n"
    "                     [--no-call-info] [--machine NAME] PROG.elf [FILE.ci]...\n";
// The callee name written for a call through a pointer. An edge to "__indirect_call" in a .ci file
// becomes this text in a function's calls, so --drop-call can name it as B too.
const char UNKNOWN_POINTER[] = "<<unknown func ptr>>";

// One "node:" block. A node whose label has no frame line is a function the source file only
// refers to, and hasFrame stays false for it.
struct CiNode {
    std::string title;
    bool hasFrame = false;
    int64_t frame = 0;
    // True for the kind "dynamic" alone: the frame then has a part whose size gcc could not bound,
    // and frame counts only the rest.
    bool incomplete = false;  // "dynamic" without "bounded"
};

// What one .ci file says. An edge is a pair of node titles, caller first, spelled as in the file;
// function_of turns them into ELF functions later.
struct CiGraph {
    std::string title;  // the source file
    std::vector<CiNode> nodes;
    std::vector<std::pair<std::string, std::string>> edges;
};

// A reader of the VCG text gcc writes: "key: value" pairs, values are
// quoted strings or bare words, and "node:", "edge:" and "graph:" open a
// braced block.
class CiReader {
public:
    // Keeps references to both strings, so they must outlive the reader; main uses it as a
    // temporary while both are in scope.
    CiReader(const std::string &text, const std::string &path) : text_(text), path_(path) {}

    // Reads from the opening "graph: {" to its matching brace and stops there; text after it is
    // not looked at. Nodes and edges are added to *g in file order, and other entries of the graph
    // are parsed and dropped, except the title. On failure *g may hold what was read so far.
    bool read(CiGraph *g, std::string *error)
    {
        skip_space();
        if (word() != "graph" || !expect(':') || !expect('{'))
            return fail(error, "no graph");
        for (;;) {
            skip_space();
            if (pos_ >= text_.size())
                return fail(error, "unterminated graph");
            if (text_[pos_] == '}') {
                ++pos_;
                return true;
            }
            std::string key = word();
            if (key.empty() || !expect(':'))
                return fail(error, "malformed entry");
            skip_space();
            // The two block entries go through block(); whatever else stands in the graph must be
            // a plain "key: value", read by scalar() below.
            if (key == "node" || key == "edge") {
                std::map<std::string, std::string> attributes;
                if (!block(&attributes))
                    return fail(error, "malformed " + key);
                if (key == "node")
                    g->nodes.push_back(node_of(attributes));
                else
                    g->edges.emplace_back(attributes["sourcename"], attributes["targetname"]);
                continue;
            }
            std::string value;
            if (!scalar(&value))
                return fail(error, "malformed value of " + key);
            if (key == "title")
                g->title = value;
        }
    }

private:
    // Counts the newlines before pos_, so the message gives the line where reading stopped. The
    // result is false in all cases, which lets a caller return it directly.
    bool fail(std::string *error, const std::string &what)
    {
        size_t line = 1;
        for (size_t k = 0; k < pos_ && k < text_.size(); ++k)
            line += text_[k] == '\n';
        *error = path_ + ":" + std::to_string(line) + ": " + what;
        return false;
    }
    void skip_space()
    {
        while (pos_ < text_.size() && isspace(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
    }
    // Consumes c only when it is the next character after white space. On a mismatch the character
    // stays unread, which lets block() probe for the closing brace before it reads a key.
    bool expect(char c)
    {
        skip_space();
        if (pos_ >= text_.size() || text_[pos_] != c)
            return false;
        ++pos_;
        return true;
    }
    // Empty when the next character cannot belong to a word, such as a quote, a brace or the end
    // of the text; callers take that as malformed input.
    std::string word()
    {
        skip_space();
        size_t begin = pos_;
        while (pos_ < text_.size() &&
               (isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_' || text_[pos_] == '.'))
            ++pos_;
        return text_.substr(begin, pos_ - begin);
    }
    // Appends to *out in the quoted case, so callers pass an empty string. A quoted value may be
    // empty, a bare word may not, and a quote left open is a failure.
    bool scalar(std::string *out)
    {
        skip_space();
        if (pos_ < text_.size() && text_[pos_] == '"') {
            for (++pos_; pos_ < text_.size(); ++pos_) {
                char c = text_[pos_];
                if (c == '"') {
                    ++pos_;
                    return true;
                }
                // A backslash followed by n becomes a newline, which node_of needs to split a
                // label into lines; any other escaped character stands for itself, so an escaped
                // quote does not end the string.
                if (c == '\\' && pos_ + 1 < text_.size()) {
                    c = text_[++pos_];
                    out->push_back(c == 'n' ? '\n' : c);
                } else {
                    out->push_back(c);
                }
            }
            return false;
        }
        *out = word();
        return !out->empty();
    }
    // Reads "{ key: value ... }" into the map. Where a key comes twice, the later value stands.
    bool block(std::map<std::string, std::string> *attributes)
    {
        if (!expect('{'))
            return false;
        for (;;) {
            if (expect('}'))
                return true;
            std::string key = word(), value;
            if (key.empty() || !expect(':') || !scalar(&value))
                return false;
            (*attributes)[key] = value;
        }
    }
    // Takes the map by non-const reference because operator[] adds an empty string for a missing
    // title or label; such a node simply gets no frame.
    static CiNode node_of(std::map<std::string, std::string> &attributes)
    {
        CiNode n;
        n.title = attributes["title"];
        std::istringstream label(attributes["label"]);
        std::string line;
        while (std::getline(label, line)) {
            long long bytes = 0;
            char kind[32] = "";
            char close = 0;
            // The label line "24 bytes (dynamic)" gives bytes 24, kind "dynamic" and close ')', so
            // the frame is 24 and incomplete. With "(dynamic,bounded)" the kind includes the comma
            // and the second word, and the frame counts as complete. All three conversions must
            // succeed, which keeps other label lines out. The width 31 leaves room for the
            // terminator in kind.
            if (sscanf(line.c_str(), "%lld bytes (%31[a-z,]%c", &bytes, kind, &close) == 3 && close == ')') {
                n.hasFrame = true;
                n.frame = bytes;
                n.incomplete = strcmp(kind, "dynamic") == 0;
            }
        }
        return n;
    }

    const std::string &text_;
    const std::string &path_;
    size_t pos_ = 0;
};

std::string base_name(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only the last suffix is replaced: "src/walk.c" gives "walk.o" and "a.b.c" gives "a.b.o". The
// result always ends in ".o", which module_named relies on.
std::string object_name(const std::string &source)
{
    std::string base = base_name(source);
    size_t dot = base.find_last_of('.');
    return (dot == std::string::npos ? base : base.substr(0, dot)) + ".o";
}

bool read_file(const std::string &path, std::string *out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    *out = s.str();
    return !in.bad();
}

// "F=N" with N a non-negative decimal number.
bool name_value(const char *arg, std::string *name, int64_t *value)
{
    // Splits at the last '='. The digit test rejects a sign or space, which strtoll would accept.
    const char *eq = strrchr(arg, '=');
    if (!eq || eq == arg || !isdigit(static_cast<unsigned char>(eq[1])))
        return false;
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(eq + 1, &end, 10);
    // Rejects trailing text, as in "8k" or "0x10", and anything above 2147483647, so the value
    // also fits the int32_t that maxInstances is cast to.
    if (errno || *end || v > INT32_MAX)
        return false;
    *name = std::string(arg, eq);
    *value = v;
    return true;
}

// The maps keep the last value given for a function, and the set merges a --drop-call given twice,
// which would otherwise fail on its second turn because the call is already gone.
struct Options {
    std::map<std::string, int64_t> frames;
    std::map<std::string, int64_t> maxInstances;
    std::set<std::pair<std::string, std::string>> dropped;
    bool noCallInfo = false;
    std::string machine = "ARM";
    std::string elf;
    std::vector<std::string> ciFiles;
};

// Returns the exit status, so that main can end with "return usage(...)"; error() below does the
// same without the usage text.
int usage(const std::string &why)
{
    fprintf(stderr, "make_symfiles: %s\n%s", why.c_str(), USAGE);
    return 1;
}

int error(const std::string &why)
{
    fprintf(stderr, "make_symfiles: %s\n", why.c_str());
    return 1;
}

// The ELF function a .ci title names: "file.c:name" is the local function
// that follows the FILE symbol of that source file, else the global one.
int32_t function_of(const std::vector<st_kit::Proc> &all, const std::string &graphTitle, const std::string &title)
{
    // With graph title "src/walk.c", the title "src/walk.c:fill" asks for a local function fill
    // whose file has the base name walk.c. Directories are ignored, as the two sides may spell the
    // path differently. The result is an index into all, or -1.
    const std::string prefix = graphTitle + ":";
    if (!graphTitle.empty() && title.compare(0, prefix.size(), prefix) == 0) {
        const std::string name = title.substr(prefix.size());
        for (size_t k = 0; k < all.size(); ++k)
            if (all[k].local && all[k].name == name && base_name(all[k].file) == base_name(graphTitle))
                return static_cast<int32_t>(k);
        return -1;
    }
    for (size_t k = 0; k < all.size(); ++k)
        if (!all[k].local && all[k].name == title)
            return static_cast<int32_t>(k);
    return -1;
}

}  // namespace

int main(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool takesValue = a == "--frame" || a == "--max-instances" || a == "--drop-call" || a == "--machine";
        // Checked once here, so that each argv[++i] below stays inside the arguments.
        if (takesValue && i + 1 >= argc)
            return usage(a + " needs a value");
        std::string name;
        int64_t value = 0;
        if (a == "--frame" || a == "--max-instances") {
            if (!name_value(argv[++i], &name, &value))
                return usage(a + " takes F=N, not \"" + argv[i] + "\"");
            (a == "--frame" ? o.frames : o.maxInstances)[name] = value;
        } else if (a == "--drop-call") {
            const std::string v = argv[++i];
            size_t colon = v.find(':');
            if (colon == std::string::npos || colon == 0 || colon + 1 == v.size())
                return usage("--drop-call takes A:B, not \"" + v + "\"");
            o.dropped.emplace(v.substr(0, colon), v.substr(colon + 1));
        } else if (a == "--machine") {
            o.machine = argv[++i];
        } else if (a == "--no-call-info") {
            o.noCallInfo = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return usage("unknown option " + a);
        } else if (o.elf.empty()) {
            o.elf = a;
        } else {
            o.ciFiles.push_back(a);
        }
    }
    if (o.elf.empty())
        return usage("no ELF file");

    st_kit::Program elfProgram;
    std::string why;
    if (st_kit::ProgramFromElf(o.elf, &elfProgram, &why) != 0)
        return error(why);
    // The functions of all ELF modules in one list. Its indices identify a function from here on,
    // in function_of and in placed, so the list must not change afterwards.
    std::vector<st_kit::Proc> all;
    for (const st_kit::Module &m : elfProgram.modules)
        all.insert(all.end(), m.procs.begin(), m.procs.end());
    std::vector<bool> placed(all.size(), false);

    st_kit::Program program;
    program.sections = elfProgram.sections;
    program.data = elfProgram.data;
    program.attributes.push_back({"machine", o.machine});
    std::set<std::string> moduleNames;
    // Starts an empty module with an object name not used before. A second walk.c becomes
    // "walk-2.o" and a third "walk-3.o": the number goes in before the two characters ".o", each
    // time into the fresh name.
    auto module_named = [&](const std::string &source) {
        st_kit::Module m;
        m.source = source;
        m.name = object_name(source);
        for (int n = 2; moduleNames.count(m.name); ++n)
            m.name = object_name(source).insert(object_name(source).size() - 2, "-" + std::to_string(n));
        moduleNames.insert(m.name);
        return m;
    };

    for (const std::string &path : o.ciFiles) {
        std::string text;
        if (!read_file(path, &text))
            return error("cannot read " + path);
        CiGraph g;
        if (!CiReader(text, path).read(&g, &why))
            return error(why);
        st_kit::Module m = module_named(g.title.empty() ? path : g.title);
        for (const CiNode &n : g.nodes) {
            if (!n.hasFrame)
                continue;
            const int32_t k = function_of(all, g.title, n.title);
            if (k < 0 || placed[static_cast<size_t>(k)])
                continue;  // removed by the linker, or defined twice
            placed[static_cast<size_t>(k)] = true;
            // Starts from the ELF's entry and replaces only the frame, its completeness and the
            // calls; the calls found in the machine code give way to the edges of the .ci file.
            st_kit::Proc p = all[static_cast<size_t>(k)];
            p.frameSize = n.frame;
            p.incompleteStack = n.incomplete;
            p.calls.clear();
            for (const auto &e : g.edges) {
                // Edge titles are resolved just as node titles are, so a local caller matches only
                // within its own source file.
                if (function_of(all, g.title, e.first) != k)
                    continue;
                std::string callee;
                if (e.second == "__indirect_call") {
                    callee = UNKNOWN_POINTER;
                } else {
                    const int32_t c = function_of(all, g.title, e.second);
                    // The callee is not in the ELF file under that title, so there is no function
                    // to name and the edge is left out.
                    if (c < 0)
                        continue;
                    // The ELF name, not the title: a call to "walk.c:fill" is entered as "fill".
                    // Several calls to one callee leave a single entry.
                    callee = all[static_cast<size_t>(c)].name;
                }
                if (std::find(p.calls.begin(), p.calls.end(), callee) == p.calls.end())
                    p.calls.push_back(callee);
            }
            m.procs.push_back(p);
        }
        program.modules.push_back(m);
    }
    // Must follow the .ci files, since it takes what they left unplaced. These functions keep the
    // calls that ProgramFromElf gave them.
    st_kit::Module rest = module_named("noci.s");
    for (size_t k = 0; k < all.size(); ++k) {
        if (placed[k])
            continue;
        st_kit::Proc p = all[k];
        p.frameSize = 0;
        p.incompleteStack = false;
        rest.procs.push_back(p);
    }
    if (!rest.procs.empty())
        program.modules.push_back(rest);

    // The options name functions by their ELF symbol name.
    auto apply = [&](const std::string &name, auto change) {
        // Changes every function of that name, so local functions that share a name in several
        // modules are all changed. The result tells whether there was one.
        bool found = false;
        for (st_kit::Module &m : program.modules)
            for (st_kit::Proc &p : m.procs)
                if (p.name == name) {
                    change(p);
                    found = true;
                }
        return found;
    };
    // Applied after the modules are complete, so a given frame wins over the one from the .ci file
    // and also reaches assembly functions. A frame given by the user counts as known whole.
    for (const auto &f : o.frames)
        if (!apply(f.first, [&](st_kit::Proc &p) {
                p.frameSize = f.second;
                p.incompleteStack = false;
            }))
            return error("--frame: no function " + f.first);
    for (const auto &f : o.maxInstances)
        if (!apply(f.first, [&](st_kit::Proc &p) { p.maxInstances = static_cast<int32_t>(f.second); }))
            return error("--max-instances: no function " + f.first);
    for (const auto &d : o.dropped) {
        // Set only when a call was really removed, so an unknown caller and a caller without that
        // call end in the same error.
        bool dropped = false;
        apply(d.first, [&](st_kit::Proc &p) {
            auto it = std::find(p.calls.begin(), p.calls.end(), d.second);
            if (it != p.calls.end()) {
                p.calls.erase(it);
                dropped = true;
            }
        });
        if (!dropped)
            return error("--drop-call: " + d.first + " does not call " + d.second);
    }
    for (st_kit::Module &m : program.modules)
        m.noCallInfo = o.noCallInfo;

    // "out/walk.elf" gives the base "out/walk", so the files land beside the program; a name
    // without that suffix is used whole.
    std::string base = o.elf;
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".elf") == 0)
        base.resize(base.size() - 4);
    if (st_kit::WriteProgram(program, base, &why) != 0)
        return error(why);
    return 0;
}
