// The processor-to-core mapping.
#include "arm/cpumap.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/gendir.h"
#include "base/genexit.h"
#include "base/genfilekind.h"
#include "base/genhost.h"
#include "base/genpath.h"
#include "base/gensafefile.h"
#include "base/genstr.h"
#include "base/genviewpath.h"

namespace {

// Maps processor numbers and names to cores, and follows fallbacks to a core that is built in.
// Each architecture has a table that is filled on demand: the compiled rows at the first lookup,
// and the mapping files under the target directory when a lookup finds nothing in them. Both
// sources pass through AddEntry, which keeps processor and core numbers unique and ends the
// program on a clash. The tables are global state that owns its name strings, and CpuMapReset
// empties them so that loading can start again.
struct BuiltinRow {
    int32_t proc_num;
    const char *shortname;
    const char *longname;
    // 0 means that the processor defines no core of its own.
    int32_t core_num;
    // The core number to fall back on, 0 for none. For example, arm7tm names core 25, which is the
    // armv4t row.
    int32_t next_core;
    uint8_t is_core;
};

// The ARM processors: the first 107 rows are cores, the rest processors
// without a core of their own.
const BuiltinRow kArmRows[] = {
    {2, "arm7tm", "ARM 7tm", 1, 25, 1},
    {3, "arm8", "ARM 8", 2, 24, 1},
    {6, "arm9", "ARM 9", 3, 25, 1},
    {11, "arm9e", "ARM 9E", 4, 26, 1},
    {7, "arm10", "ARM 10", 5, 26, 1},
    {4, "strongarm", "StrongARM", 6, 24, 1},
    {9, "xscale", "XScale", 7, 0, 1},
    {10, "arm11", "ARM 11", 8, 0, 1},
    {31, "arm11t2", "ARM 11T2", 9, 0, 1},
    {49, "cortexm0", "Cortex-M0", 10, 22, 1},
    {67, "cortexm0plus", "Cortex-M0PLUS", 11, 0, 1},
    {50, "cortexm1", "Cortex-M1", 15, 0, 1},
    {37, "cortexm3", "Cortex-M3", 12, 0, 1},
    {54, "cortexm4", "Cortex-M4", 13, 0, 1},
    {68, "cortexm4f", "Cortex-M4F", 32, 13, 1},
    {76, "cortexm7", "Cortex-M7", 18, 0, 1},
    {89, "cortexm23", "Cortex-M23", 28, 0, 1},
    {90, "cortexm33", "Cortex-M33", 29, 0, 1},
    {94, "cortexm35p", "Cortex-M35P", 30, 0, 1},
    {149, "cortexm55", "Cortex-M55", 31, 0, 1},
    {150, "cortexm85", "Cortex-M85", 34, 0, 1},
    {45, "cortexr4", "Cortex-R4", 14, 27, 1},
    {69, "cortexr4f", "Cortex-R4F", 33, 27, 1},
    {64, "cortexr5", "Cortex-R5", 35, 0, 1},
    {75, "cortexr5f", "Cortex-R5F", 37, 0, 1},
    {65, "cortexr7", "Cortex-R7", 38, 0, 1},
    {128, "cortexr8", "Cortex-R8", 39, 0, 1},
    {130, "cortexr52", "Cortex-R52", 40, 0, 1},
    {55, "cortexa5", "Cortex-A5", 41, 0, 1},
    {66, "cortexa7", "Cortex-A7", 42, 0, 1},
    {44, "cortexa8", "Cortex-A8", 16, 23, 1},
    {48, "cortexa9", "Cortex-A9", 17, 23, 1},
    {70, "cortexa12", "Cortex-A12", 43, 0, 1},
    {56, "cortexa15", "Cortex-A15", 44, 0, 1},
    {71, "cortexa17", "Cortex-A17", 45, 0, 1},
    {131, "cortexa32", "Cortex-A32", 46, 0, 1},
    {132, "cortexa35", "Cortex-A35", 47, 0, 1},
    {73, "cortexa53", "Cortex-A53", 48, 0, 1},
    {91, "cortexa55", "Cortex-A55", 49, 0, 1},
    {74, "cortexa57", "Cortex-A57", 50, 0, 1},
    {81, "cortexa72", "Cortex-A72", 51, 0, 1},
    {82, "cortexa73", "Cortex-A73", 52, 0, 1},
    {92, "cortexa75", "Cortex-A75", 53, 0, 1},
    {93, "kryo", "Kryo ", 54, 0, 1},
    {41, "feroceon", "Feroceon", 19, 26, 1},
    {51, "pj4", "PJ4", 20, 0, 1},
    {52, "pj4v6", "PJ4v6", 21, 0, 1},
    {59, "armv4", "ARM v4", 24, 0, 1},
    {60, "armv4t", "ARM v4T", 25, 0, 1},
    {61, "armv5", "ARM v5", 26, 0, 1},
    {57, "armv6m", "ARMv6-M", 22, 0, 1},
    {58, "cortexa", "Cortex-A", 23, 0, 1},
    {72, "cortexav8", "Cortex-A v8", 36, 23, 1},
    {63, "cortexr", "Cortex-R", 27, 0, 1},
    {129, "cortexrv8", "Cortex-RV8", 55, 0, 1},
    {95, "cortexa76", "Cortex-A76", 56, 0, 1},
    {96, "cortexa76ae", "Cortex-A76AE", 57, 0, 1},
    {109, "cortexa77", "Cortex-A77", 58, 0, 1},
    {110, "cortexa78", "Cortex-A78", 59, 0, 1},
    {133, "cortexa78ae", "Cortex-A78AE", 60, 0, 1},
    {134, "cortexa78c", "Cortex-A78C", 61, 0, 1},
    {135, "cortexa710", "Cortex-A710", 62, 0, 1},
    {111, "cortexx1", "Cortex-X1", 63, 0, 1},
    {151, "cortexx1c", "Cortex-X1C", 64, 0, 1},
    {152, "cortexx3", "Cortex-X3", 65, 0, 1},
    {136, "neoversen1", "Neoverse-N1", 66, 0, 1},
    {137, "neoversen2", "Neoverse-N2", 67, 0, 1},
    {138, "neoversev1", "Neoverse-V1", 68, 0, 1},
    {153, "neoversev2", "Neoverse-V2", 69, 0, 1},
    {98, "kryo250g", "Kryo 250G", 70, 0, 1},
    {99, "kryo250s", "Kryo 250S", 71, 0, 1},
    {100, "kryo260g", "Kryo 260G", 72, 0, 1},
    {101, "kryo260s", "Kryo 260S", 73, 0, 1},
    {97, "kryo280g", "Kryo 280G", 74, 0, 1},
    {108, "kryo280s", "Kryo 280S", 75, 0, 1},
    {102, "kryo360g", "Kryo 360G", 76, 0, 1},
    {103, "kryo360s", "Kryo 360S", 77, 0, 1},
    {104, "kryo385g", "Kryo 385G", 78, 0, 1},
    {105, "kryo385s", "Kryo 385S", 79, 0, 1},
    {106, "kryo460g", "Kryo 460G", 80, 0, 1},
    {107, "kryo460s", "Kryo 460S", 81, 0, 1},
    {112, "kryo465g", "Kryo 465G", 82, 0, 1},
    {113, "kryo465s", "Kryo 465S", 83, 0, 1},
    {114, "kryo468g", "Kryo 468G", 84, 0, 1},
    {115, "kryo468s", "Kryo 468S", 85, 0, 1},
    {116, "kryo470g", "Kryo 470G", 86, 0, 1},
    {117, "kryo470s", "Kryo 470S", 87, 0, 1},
    {118, "kryo475g", "Kryo 475G", 88, 0, 1},
    {119, "kryo475s", "Kryo 475S", 89, 0, 1},
    {120, "kryo485g", "Kryo 485G", 90, 0, 1},
    {121, "kryo485s", "Kryo 485S", 91, 0, 1},
    {122, "kryo490g", "Kryo 490G", 92, 0, 1},
    {123, "kryo490s", "Kryo 490S", 93, 0, 1},
    {124, "kryo495g", "Kryo 495G", 94, 0, 1},
    {125, "kryo495s", "Kryo 495S", 95, 0, 1},
    {139, "kryo560g", "Kryo 560G", 96, 0, 1},
    {140, "kryo560s", "Kryo 560S", 97, 0, 1},
    {141, "kryo570g", "Kryo 570G", 98, 0, 1},
    {142, "kryo570s", "Kryo 570S", 99, 0, 1},
    {126, "kryo585g", "Kryo 585G", 100, 0, 1},
    {127, "kryo585s", "Kryo 585S", 101, 0, 1},
    {146, "kryo670p", "Kryo 670P", 102, 0, 1},
    {147, "kryo670g", "Kryo 670G", 103, 0, 1},
    {148, "kryo670s", "Kryo 670S", 104, 0, 1},
    {143, "kryo680p", "Kryo 680P", 105, 0, 1},
    {144, "kryo680g", "Kryo 680G", 106, 0, 1},
    {145, "kryo680s", "Kryo 680S", 107, 0, 1},
    {53, "arm11mp", "ARM 11mp", 0, 0, 0},
    {47, "arm1176jzs", "ARM 1176jzs", 0, 0, 0},
    {46, "arm1176jzfs", "ARM 1176jzfs", 0, 0, 0},
    {43, "armpxa255", "ARM pxa255", 0, 0, 0},
    {42, "arm7tdmi_s", "ARM 7tdmi_s", 0, 0, 0},
    {40, "armi80331", "ARM i80331", 0, 0, 0},
    {39, "armi80321", "ARM i80321", 0, 0, 0},
    {38, "armi80219", "ARM i80219", 0, 0, 0},
    {36, "armpxa270", "ARM pxa270", 0, 0, 0},
    {35, "armixp2800", "ARM ixp2800", 0, 0, 0},
    {34, "armixp2400", "ARM ixp2400", 0, 0, 0},
    {33, "armixp2350", "ARM ixp2350", 0, 0, 0},
    {32, "arm1136", "ARM 1136", 0, 0, 0},
    {30, "armstmp", "ARM stmp", 0, 0, 0},
    {29, "armmac7141", "ARM mac7141", 0, 0, 0},
    {28, "armmac7131", "ARM mac7131", 0, 0, 0},
    {27, "armmac7121", "ARM mac7121", 0, 0, 0},
    {26, "armmac7111", "ARM mac7111", 0, 0, 0},
    {25, "armmac7101", "ARM mac7101", 0, 0, 0},
    {24, "armixp425", "ARM ixp425", 0, 0, 0},
    {23, "armpxa250", "ARM pxa250", 0, 0, 0},
    {22, "armpxa210", "ARM pxa210", 0, 0, 0},
    {21, "armiop321", "ARM iop321", 0, 0, 0},
    {20, "armxs80200", "ARM xs80200", 0, 0, 0},
    {19, "arm1020", "ARM 1020", 0, 0, 0},
    {18, "arm966", "ARM 966", 0, 0, 0},
    {17, "arm946", "ARM 946", 0, 0, 0},
    {16, "arm940", "ARM 940", 0, 0, 0},
    {15, "arm926", "ARM 926", 0, 0, 0},
    {14, "arm925", "ARM 925", 0, 0, 0},
    {13, "arm920", "ARM 920", 0, 0, 0},
    {12, "arm720", "ARM 720", 0, 0, 0},
    {8, "armve", "ARM ve", 0, 0, 0},
    {5, "arm6", "ARM 6", 0, 0, 0},
    {1, "arm7m", "ARM 7m", 0, 0, 0},
    {0, "arm7", "ARM7", 0, 0, 0},
};

// Both vectors are indexed directly by number and have gaps, where cpus holds an entry with
// proc_num -1 and core_map holds -1. Code that walks them has to skip those gaps.
struct Architecture {
    int32_t id;
    const char *name;
    const BuiltinRow *rows;
    size_t row_count;
    std::vector<CpuMapEntry> cpus;  // by processor number
    std::vector<int32_t> core_map;  // core number -> defining processor
    // The two flags keep the loading order: compiled rows first, then files, each once until a
    // reset.
    bool did_init_from_precompiled;
    bool did_init_dynamic;
};

// Table order; the fifth row is architecture 5 and the sixth 4. Only the
// ARM rows are compiled in: the simulator asks for no other architecture.
// The table lives until the program ends and is never destroyed.
const size_t kArchitectureCount = 8;
// The other architectures have no rows, so loading them just sets the flag and their processors
// can come from mapping files alone.
Architecture *const architectures = new Architecture[kArchitectureCount]{
    {0, "ppc", nullptr, 0, {}, {}, false, false},
    {1, "arm", kArmRows, sizeof kArmRows / sizeof kArmRows[0], {}, {}, false, false},
    {2, "arm64", nullptr, 0, {}, {}, false, false},
    {3, "coldfire", nullptr, 0, {}, {}, false, false},
    {5, "86", nullptr, 0, {}, {}, false, false},
    {4, "mips", nullptr, 0, {}, {}, false, false},
    {6, "v800", nullptr, 0, {}, {}, false, false},
    {7, "riscv", nullptr, 0, {}, {}, false, false},
};

// Empty means the target directory beside the program. CpuMapReset leaves this value in place.
std::string target_dir_override;

const char *kSource = "src/arm/cpumap";

// The names are heap copies that belong to the entry. Clearing the pointers keeps a freed entry
// from referring to them.
void FreeEntry(CpuMapEntry *e)
{
    gen_free_hook(e->shortname);
    gen_free_hook(e->longname);
    e->shortname = nullptr;
    e->longname = nullptr;
}

// is_builtin is left out of the comparison on purpose: a file line that repeats a compiled row
// counts as a duplicate, and the entry stays built in.
bool SameDefinition(const CpuMapEntry &a, const CpuMapEntry &b)
{
    return a.proc_num == b.proc_num && gen_strcmp(a.shortname, b.shortname) == 0 &&
           gen_strcmp(a.longname, b.longname) == 0 && a.core_num == b.core_num &&
           a.next_core == b.next_core && a.is_core == b.is_core;
}

// Capacity 1 when empty, doubled until it exceeds the index.
template <typename T>
void GrowToCover(std::vector<T> *v, int32_t index, const T &empty, const char *too_large)
{
    if ((int64_t)index < (int64_t)v->size())
        return;
    // The vector's size itself serves as the capacity. For index 5 an empty vector goes through 1,
    // 2, 4 and 8 and gets 8 elements.
    int64_t capacity = v->empty() ? 1 : (int64_t)v->size();
    while (capacity <= index) {
        capacity *= 2;
        // The count is 64 bits wide, so doubling past INT32_MAX is seen here and does not wrap.
        if (capacity > INT32_MAX)
            gen_fatal(1, "%s", too_large);
    }
    // Growing may move the elements, so an entry pointer taken earlier is no longer valid. Names
    // stay where they are, since just their pointers move.
    v->resize((size_t)capacity, empty);
}

// Adds an entry; false for an identical duplicate (the caller frees its
// texts). Any other clash ends the program.
bool AddEntry(Architecture *a, const CpuMapEntry &e)
{
    if (e.proc_num < 0)
        gen_fatal(1, "Negative processor ID number is not allowed");
    if (e.core_num < 0)
        gen_fatal(1, "Negative core ID number is not allowed");
    // Core number 0 stands for no core throughout the table, so a core can't use it.
    if (e.is_core && e.core_num == 0)
        gen_fatal(1, "Core must have a valid core ID");
    if (e.next_core < 0)
        gen_fatal(1, "Negative core fallback ID is not allowed");
    // The entry that fills the gaps; proc_num -1 is what marks it as unused.
    CpuMapEntry empty = {-1, nullptr, nullptr, 0, 0, 0, 0};
    // Both vectors grow before the reference to the slot is taken, because growth could leave that
    // reference dangling.
    GrowToCover(&a->cpus, e.proc_num, empty, "Processor ID too large");
    if (e.is_core)
        GrowToCover(&a->core_map, e.core_num, (int32_t)-1, "Core ID too large");
    CpuMapEntry &slot = a->cpus[(size_t)e.proc_num];
    if (slot.proc_num == -1) {
        // The processor number is free, but another processor may already define this core. The
        // message names that earlier one.
        if (e.is_core && a->core_map[(size_t)e.core_num] != -1)
            gen_fatal(1, "CPU definition conflict for CPU %s",
                      a->cpus[(size_t)a->core_map[(size_t)e.core_num]].shortname);
        // The slot takes over the name strings here, so after true the caller must not free them.
        slot = e;
        if (e.is_core)
            a->core_map[(size_t)e.core_num] = e.proc_num;
        return true;
    }
    // The same processor number may come twice when all fields agree. The stored entry is kept,
    // and the strings of the new one still belong to the caller.
    if (SameDefinition(slot, e))
        return false;
    gen_fatal(1, "CPU definition conflict for CPU %s", slot.shortname);
    return false;
}

void LoadPrecompiled(Architecture *a)
{
    // The compiled rows must be the first to enter the table, so that a file line which repeats
    // one finds it there and does not replace it.
    ASSERT(!a->did_init_from_precompiled, "!data->did_init_from_precompiled", kSource, __LINE__, 0);
    ASSERT(!a->did_init_dynamic, "!data->did_init_dynamic", kSource, __LINE__, 0);
    a->did_init_from_precompiled = true;
    for (size_t i = 0; i < a->row_count; i++) {
        const BuiltinRow &r = a->rows[i];
        // The names are copied, although the rows are constants, so that FreeEntry can treat
        // entries from both sources alike. The last value marks the entry as built in.
        CpuMapEntry e = {r.proc_num, gen_strdup(r.shortname), gen_strdup(r.longname),
                         r.core_num, r.next_core, r.is_core, 1};
        if (!AddEntry(a, e))
            FreeEntry(&e);
    }
}

// --- Mapping-file lines ----------------------------------------------------

// Tokens: "(", ")" and "," alone; a double-quoted run (backslash escapes)
// unquoted; otherwise a run up to a blank, tab or one of those characters.
bool Tokenize(const char *line, std::vector<std::string> *tokens, std::vector<bool> *quoted)
{
    // The two output vectors grow in step, and quoted tells a quoted "(" or "," from real
    // punctuation.
    const char *p = line;
    while (*p && *p != '\r' && *p != '\n') {
        if (*p == ' ' || *p == '\t') {
            p++;
            continue;
        }
        // Punctuation is a token of its own, so blanks around it make no difference: "CPUENUM(5"
        // and "CPUENUM ( 5" give the same three tokens.
        if (*p == '(' || *p == ')' || *p == ',') {
            tokens->push_back(std::string(1, *p));
            quoted->push_back(false);
            p++;
            continue;
        }
        std::string token;
        if (*p == '"') {
            p++;
            while (*p && *p != '"') {
                // A backslash is dropped and the next character taken as it is, so \" puts a quote
                // into the name. The test of p[1] keeps a backslash at the very end from stepping
                // over the terminator.
                if (*p == '\\' && p[1])
                    p++;
                token.push_back(*p++);
            }
            // The text ended inside the quotes, so the whole line is rejected.
            if (*p != '"')
                return false;
            p++;
            tokens->push_back(token);
            quoted->push_back(true);
            continue;
        }
        // The first character is none of the stop characters here, as the cases above have taken
        // them, so the token has at least one character and the outer loop moves on.
        while (*p && *p != ' ' && *p != '\t' && *p != '(' && *p != ')' && *p != ',' &&
               *p != '"' && *p != '\r' && *p != '\n')
            token.push_back(*p++);
        tokens->push_back(token);
        quoted->push_back(false);
    }
    return true;
}

bool ParseNumber(const std::string &s, bool base_allowed, int32_t *out)
{
    // The word BASE stands for no further fallback and is stored as 0. It is accepted just where
    // the caller allows it.
    if (base_allowed && s == "BASE") {
        *out = 0;
        return true;
    }
    // Nine digits give at most 999999999, which fits in 32 bits, so the sum below needs no
    // overflow test.
    if (s.empty() || s.size() > 9)
        return false;
    int32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        // "42" gives 4 and then 4 * 10 + 2. A sign or a blank has already been refused.
        v = v * 10 + (c - '0');
    }
    *out = v;
    return true;
}

// Commas are refused among other characters, which lets CpuMapProcFromNameList split its list at
// them.
bool IsShortName(const std::string &s)
{
    if (s.empty())
        return false;
    for (char c : s) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_'))
            return false;
    }
    return true;
}

// Accepts CPUCORE(number, name, "long name", core, next) and CPUENUM(number, name, "long name",
// next). The keyword must be unquoted. On false, *e is not written and nothing has been allocated.
bool ParseLine(const char *line, CpuMapEntry *e)
{
    std::vector<std::string> t;
    std::vector<bool> q;
    // A blank line has no tokens and is refused like any other that doesn't match; ReadFile passes
    // over it.
    if (!Tokenize(line, &t, &q) || t.empty())
        return false;
    const bool core = t[0] == "CPUCORE" && !q[0];
    const bool proc = t[0] == "CPUENUM" && !q[0];
    if (!core && !proc)
        return false;
    // Keyword, two parentheses, the fields and the commas between them: five fields make 12
    // tokens, four make 10.
    const size_t want = core ? 12 : 10;
    if (t.size() != want)
        return false;
    // Odd positions hold the punctuation that both forms share. The fourth comma, at position 9,
    // exists in the longer form alone and is tested separately.
    for (size_t i : {(size_t)1, (size_t)3, (size_t)5, (size_t)7})
        if (t[i] != (i == 1 ? "(" : ",") || q[i])
            return false;
    if (core && (t[9] != "," || q[9]))
        return false;
    if (t[want - 1] != ")" || q[want - 1])
        return false;
    int32_t proc_num = 0;
    int32_t core_num = 0;
    int32_t next_core = 0;
    // The long name must be quoted and can thus hold blanks and commas.
    if (!ParseNumber(t[2], false, &proc_num) || !IsShortName(t[4]) || !q[6])
        return false;
    if (core) {
        // Position 8 is the core number here but the fallback in the shorter form, where core_num
        // stays 0.
        if (!ParseNumber(t[8], false, &core_num) || !ParseNumber(t[10], true, &next_core))
            return false;
    } else if (!ParseNumber(t[8], true, &next_core)) {
        return false;
    }
    *e = {proc_num, gen_strdup(t[4].c_str()), gen_strdup(t[6].c_str()), core_num, next_core,
          (uint8_t)(core ? 1 : 0), 0};
    return true;
}

// Returns the override if one is set, otherwise "target" under the program's directory, or under
// the current one if that directory is unknown.
std::string TargetDir(void)
{
    if (!target_dir_override.empty())
        return target_dir_override;
    const char *dir = gen_getprogdir();
    char *joined = gen_path_join(dir ? dir : ".", "target");
    std::string result = joined ? joined : "target";
    gen_free_hook(joined);
    return result;
}

void ReadFile(Architecture *a, const char *path)
{
    // A file that can't be opened is skipped without a message.
    FILE *f = gen_vp_fopen(path, "r");
    if (!f)
        return;
    char *buffer = nullptr;
    int32_t capacity = 0;
    // The buffer is reused from line to line. Entries stay valid because ParseLine copies the
    // names out of it.
    while (const char *line = gen_getline(f, &buffer, &capacity)) {
        CpuMapEntry e;
        // Freeing is for a parsed duplicate alone. When ParseLine fails, e is unset and must not
        // be touched.
        if (ParseLine(line, &e) && !AddEntry(a, e))
            FreeEntry(&e);
    }
    gen_free_hook(buffer);
    gen_fclose(f);
}

// Runs after all the files are read, so a line may name a core that a later line or another file
// defines.
void Validate(const Architecture &a)
{
    for (const CpuMapEntry &e : a.cpus) {
        if (e.proc_num == -1)
            continue;
        // The size test must come first, since a fallback number can lie beyond the end of
        // core_map.
        if (e.next_core != 0 &&
            ((size_t)e.next_core >= a.core_map.size() || a.core_map[(size_t)e.next_core] == -1))
            gen_fatal(1, "Processor \"%s\" maps to core %d, but no such core exists", e.shortname,
                      e.next_core);
        // An entry from a file needs a fallback because CpuMapLookupCore looks for a built-in core
        // along the chain. A line with BASE passes when it repeats a built-in row, as that entry
        // is still marked built in.
        if (!e.is_builtin && e.next_core == 0)
            gen_fatal(1, "Processor \"%s\" must map to a core", e.shortname);
    }
}

void LoadDynamic(Architecture *a)
{
    ASSERT(!a->did_init_dynamic, "!data->did_init_dynamic", kSource, __LINE__, 0);
    ASSERT(a->did_init_from_precompiled, "data->did_init_from_precompiled", kSource, __LINE__, 0);
    // Set before the search, so a missing directory is tried once and not again at each failed
    // lookup.
    a->did_init_dynamic = true;
    // For the ARM table this leads to target/arm/cpumapping, where files named cpus_*.txt are
    // read.
    char *arch_dir = gen_path_join(TargetDir().c_str(), a->name);
    char *dir = gen_path_join(arch_dir, "cpumapping");
    gen_free_hook(arch_dir);
    gen_dir_iter it;
    if (gen_dir_open(&it, dir)) {
        gen_dir_set_options(&it, 1, 1, 1);
        // The paths are collected first and the files read after the directory is closed. They are
        // copied into strings because they must outlast the iterator.
        std::vector<std::string> files;
        while (const char *name = gen_dir_next(&it)) {
            if (!it.is_dir && gen_strprefix(name, "cpus_") && gen_strsuffix(name, ".txt"))
                files.push_back(it.full_path ? it.full_path : name);
        }
        gen_dir_close(&it);
        for (const std::string &f : files)
            ReadFile(a, f.c_str());
    }
    gen_free_hook(dir);
    // This check runs without any mapping files too, and then covers the compiled rows.
    Validate(*a);
}

// Searches by id because ids don't follow the row order: the row at index 4 has id 5. An unknown
// id ends the program, so callers don't test for null.
Architecture *FindArchitecture(int32_t arch)
{
    for (size_t i = 0; i < kArchitectureCount; i++) {
        if (architectures[i].id == arch)
            return &architectures[i];
    }
    gen_fatal(1, "Could not find CPUs for the requested architecture.");
    return nullptr;
}

// Uses one key, in the order processor number, core number, name. The value -1, 0 or null marks a
// key as not given.
const CpuMapEntry *Search(const Architecture &a, int32_t proc_num, int32_t core_num,
                          const char *name)
{
    if (proc_num != -1) {
        // Both tests are needed: the number may lie past the end of the table or fall on a gap
        // inside it.
        if ((size_t)proc_num < a.cpus.size() && a.cpus[(size_t)proc_num].proc_num != -1)
            return &a.cpus[(size_t)proc_num];
        return nullptr;
    }
    if (core_num != 0) {
        // core_map gives the number of the defining processor, which then indexes cpus: core 12
        // leads to processor 37, cortexm3.
        if ((size_t)core_num < a.core_map.size() && a.core_map[(size_t)core_num] != -1)
            return &a.cpus[(size_t)a.core_map[(size_t)core_num]];
        return nullptr;
    }
    if (name) {
        // The walk goes by processor number, so if two entries share a short name, the lower
        // number is found. Letter case doesn't matter.
        for (const CpuMapEntry &e : a.cpus) {
            if (e.proc_num != -1 && gen_strcasecmp(e.shortname, name) == 0)
                return &e;
        }
        return nullptr;
    }
    gen_fatal(1, "Internal processor lookup error");
    return nullptr;
}

// The entry that defines a core, or null.
const CpuMapEntry *CoreEntry(int32_t arch, int32_t core_num)
{
    // Core 0 ends a fallback chain. Testing it here also keeps CpuMapLookup from being called
    // without a key.
    return core_num == 0 ? nullptr : CpuMapLookup(arch, -1, core_num, nullptr);
}

} // namespace

// Exactly one key may be given. The returned entry belongs to the table, and a later lookup that
// loads the mapping files can move it, so a caller should not keep the pointer.
const CpuMapEntry *CpuMapLookup(int32_t arch, int32_t proc_num, int32_t core_num,
                                const char *name)
{
    ASSERT(!(core_num != 0 && proc_num != -1), "!(core_num && proc_num != -1)", kSource, __LINE__,
           0);
    ASSERT(!(name && (core_num != 0 || proc_num != -1)), "!(name && other key)", kSource,
           __LINE__, 0);
    // No key, or a negative number, gives null before anything is loaded and before the
    // architecture id is looked at.
    if ((proc_num == -1 && core_num == 0 && !name) || proc_num < -1 || core_num < 0)
        return nullptr;
    Architecture *a = FindArchitecture(arch);
    if (!a->did_init_from_precompiled)
        LoadPrecompiled(a);
    const CpuMapEntry *e = Search(*a, proc_num, core_num, name);
    // The files are read on the first miss, so lookups that the compiled rows can answer never
    // touch the disk. The search is then repeated on the larger table; later misses return null
    // directly.
    if (!e && !a->did_init_dynamic) {
        LoadDynamic(a);
        e = Search(*a, proc_num, core_num, name);
    }
    return e;
}

// Returns a built-in core number, or 0 if the processor is unknown or its chain reaches none.
// Processor 37 gives 12 at once; processor 0 is no core and has no fallback, so it gives 0.
int32_t CpuMapLookupCore(int32_t arch, int32_t proc_num)
{
    const CpuMapEntry *e = CpuMapLookup(arch, proc_num, 0, nullptr);
    if (!e)
        return 0;
    // A processor without a core starts at the core it falls back on.
    if (!e->is_core)
        e = CoreEntry(arch, e->next_core);
    // Cores that the files define run on the first built-in core of their
    // fallback chain; a chain cannot be longer than the number of cores.
    for (int32_t guard = 0; e && guard < 100000; guard++) {
        if (e->is_builtin)
            return e->core_num;
        // If a file defined core 200 with fallback 12, the first pass would move from 200 to 12
        // and the second return 12. The guard also ends chains whose cores name each other in a
        // circle.
        e = CoreEntry(arch, e->next_core);
    }
    return 0;
}

// The text belongs to the table and lasts until CpuMapReset; null means an unknown processor.
const char *CpuMapLongName(int32_t arch, int32_t proc_num)
{
    const CpuMapEntry *e = CpuMapLookup(arch, proc_num, 0, nullptr);
    return e ? e->longname : nullptr;
}

const char *CpuMapShortName(int32_t arch, int32_t proc_num)
{
    const CpuMapEntry *e = CpuMapLookup(arch, proc_num, 0, nullptr);
    return e ? e->shortname : nullptr;
}

// Asking for an unknown number has a side effect: it can load the mapping files.
bool CpuMapIsDefined(int32_t arch, int32_t proc_num)
{
    return CpuMapLookup(arch, proc_num, 0, nullptr) != nullptr;
}

// Takes the names in order and returns the processor number, not the core number, of the first
// that leads to a usable built-in core. For "arm926,cortexm3" the first has no core to fall back
// on, so the result is 37. It is -1 if no name fits or the list is null.
int32_t CpuMapProcFromNameList(int32_t arch, const char *names)
{
    if (!names)
        return -1;
    const char *p = names;
    while (*p) {
        const char *end = std::strchr(p, ',');
        const std::string name(p, end ? (size_t)(end - p) : std::strlen(p));
        // Moves past the comma, or onto the terminator after the last name, which ends the loop.
        // An empty name, as between two commas, is skipped.
        p = end ? end + 1 : p + name.size();
        const CpuMapEntry *e = name.empty() ? nullptr : CpuMapLookup(arch, -1, 0, name.c_str());
        if (e && !e->is_core)
            e = CoreEntry(arch, e->next_core);
        for (int32_t guard = 0; e && guard < 100000; guard++) {
            // Entries from files, and built-in ones that is_invalid_cpu_builtin lists, are passed
            // over in favour of their fallback.
            if (e->is_builtin && !is_invalid_cpu_builtin(arch, e->proc_num))
                return e->proc_num;
            e = CoreEntry(arch, e->next_core);
        }
    }
    return -1;
}

// Visits in ascending processor number. It doesn't load the mapping files itself, so their entries
// appear just when an earlier lookup has read them. The callback must not make a lookup that could
// load them, since the table would then grow under this loop.
void CpuMapForEach(int32_t arch, void (*visit)(const CpuMapEntry *entry, void *context),
                   void *context)
{
    Architecture *a = FindArchitecture(arch);
    if (!a->did_init_from_precompiled)
        LoadPrecompiled(a);
    for (const CpuMapEntry &e : a->cpus) {
        if (e.proc_num != -1)
            visit(&e, context);
    }
}

bool is_invalid_cpu_builtin(int32_t arch, int32_t proc_num)
{
    // Accepts the ids 0 to 7 of the architectures table; a new architecture needs this bound
    // raised, here and in core_is_legacy_builtin_proc.
    if (arch < 0 || arch > 7)
        gen_fatal(1, "Invalid argument to is_invalid_cpu_builtin.");
    if (arch != CPUMAP_ARCH_ARM)
        return false;
    // Together with the range 12 to 30 below, these are the numbers of the kArmRows rows whose
    // is_core is 0. A change to those rows has to be matched here.
    switch (proc_num) {
    case 0: case 1: case 5: case 8: case 32: case 33: case 34: case 35: case 36: case 38:
    case 39: case 40: case 42: case 43: case 46: case 47: case 53:
        return true;
    default:
        return proc_num >= 12 && proc_num <= 30;
    }
}

bool core_is_legacy_builtin_proc(int32_t arch, int32_t core_num)
{
    if (arch < 0 || arch > 7)
        gen_fatal(1, "Invalid argument to core_is_legacy_builtin_proc.");
    // Goes by core number, not processor number: core 12 (cortexm3) is in the range, core 22
    // (armv6m) is not.
    return arch == CPUMAP_ARCH_ARM && core_num >= 1 && core_num <= 21;
}

// Null or an empty text brings back the default directory. The new value counts at the next load
// of the files; if they have been read already, CpuMapReset must come first.
void CpuMapSetTargetDir(const char *dir)
{
    target_dir_override = dir ? dir : "";
}

// Frees the names, so entries and name pointers handed out earlier become invalid.
void CpuMapReset(void)
{
    for (size_t i = 0; i < kArchitectureCount; i++) {
        Architecture &a = architectures[i];
        for (CpuMapEntry &e : a.cpus)
            FreeEntry(&e);
        a.cpus.clear();
        a.core_map.clear();
        // Both flags must be cleared together with the tables, as the assertions in the two load
        // functions depend on them. The next lookup then fills the table again.
        a.did_init_from_precompiled = false;
        a.did_init_dynamic = false;
    }
}
