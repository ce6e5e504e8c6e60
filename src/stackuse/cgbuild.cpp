// Loading a program's symbol files into the analyzer and building its call
// graph: from the per-object Actual Calls tables with the linker's fix
// records and linker-generated tables, or from the older Static Calls
// tables.
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/genalloc.h"
#include "base/genexcerpt.h"
#include "base/genpath.h"
#include "base/genstr.h"
#include "base/genviewpath.h"
#include "stackuse/cgfixsection.h"
#include "stackuse/symfilecheck.h"
#include "symtab/core/staccess.h"
#include "symtab/symbols/stcppname.h"
#include "symtab/core/stcppspecial.h"
#include "symtab/core/stdbglookup.h"
#include "symtab/core/stlist.h"
#include "symtab/symbols/stmember.h"
#include "symtab/core/stlookup.h"
#include "symtab/core/stscope.h"
#include "symtab/core/stsearch.h"
#include "symtab/core/stsymaccess.h"
#include "symtab/core/stsymtab.h"
#include "target/records/gadr.h"
#include "utility/ut_stringlist.h"

namespace {

// The CHECK_ values are the ids handed to InternalCheck, the OPT_ values are indexes for Option,
// and TABLE_SET_ACTUAL_CALLS picks which debug files ST_DbgIterInit walks. They are unscoped so
// that they convert to integers without casts.
enum : int32_t {
    CHECK_CALL_INFO_MODE = 201202161,
    CHECK_FUNCTION_NODE = 20120508,
    CHECK_FUNCTION_RECORD = 20111209,
    CHECK_USER_CALLEE = 20140729,
    OPT_IGNORE_WRAP_WARNINGS = 18,
    OPT_IGNORE_WRAP_WARNINGS_EXCEPT_IN_LIBS = 31,
    OPT_NO_LOWER_ANNOTATED_MAX_INSTANCES = 36,
    OPT_DO_LEGACY_VIRTUAL_CALLS = 46,
    OPT_NO_LINKER_GENERATED_TABLE_SUPPORT = 51,
    TABLE_SET_ACTUAL_CALLS = 16,
    LOAD_TEMPORARY = 2,
};

enum : uint8_t {
    ST_PROC_DECLARATION = 35,
    // Static Calls entry flag: the call is virtual.
    STATIC_CALL_VIRTUAL = 4,
    LLC_DATA = 1,
    LLC_PROCEDURE = 2,
    LLC_LABEL = 5,
    LLC_UNDEFINED = 11,
    LABEL_FILE_LOCAL = 1,
    LABEL_SKIPPED = 16,
    LABEL_GLOBAL_LOCAL = 128,
};

// Actual Calls flags: the first byte (F0) in bits 0-7, the second (F1) from
// bit 8.
enum : uint16_t {
    // Both flag bytes sit in one 16-bit value, so a single mask can test either. For example,
    // 0x404 is F1_HEAD with F0_BY_NAME: the head of a record whose function is found by name
    // instead of through a link label.
    F0_CALL = 0x1,
    // The entry holds a symbol index instead of a name handle; no writer
    // sets it, and it is not read as a name.
    F0_SYMBOL_INDEX = 0x2,
    F0_BY_NAME = 0x4,
    F0_USER_STACK = 0x40,
    F0_INCOMPLETE_STACK = 0x80,
    F1_USER_CALLS = 0x100,
    F1_INCOMPLETE_CALLS = 0x200,
    F1_HEAD = 0x400,
    F1_ANNOTATION = 0x800,
    F1_ALIAS = 0x1000,
};

const char ENTRY_PREFIX[] = "__qvxentry_";
const char TABLE_PREFIX[] = "__qvxlgtdt__qvxtable_";
// This prefix and the plain entry prefix do not overlap under StartsWith, because the text here
// begins with "__qvxlgtdt". A name therefore falls into one group or the other.
const char LGTDT_ENTRY_PREFIX[] = "__qvxlgtdt__qvxentry_";

// A null string matches no prefix, so callers may pass a name that could not be read.
bool StartsWith(const char *s, const char *prefix)
{
    return s && strncmp(s, prefix, strlen(prefix)) == 0;
}

// The link name wins when it is present and not empty; otherwise the mangled name serves. The
// label passes key their maps with this result, so names read from the call tables must match it
// exactly to be resolved.
const char *FunctionName(const ST_LinkLabel *label)
{
    const char *link = ST_LinkNameFromLinkLabel(label);
    return link && *link ? link : ST_MangledNameFromLinkLabel(label);
}

typedef std::map<std::string, STX_CallNode *> NameMap;
// (symbol file, object module) -> that module's file-local functions.
typedef std::map<std::pair<const STDnm *, int32_t>, NameMap> LocalMap;

// Working state of one BuildFromActualCalls run. The type is local to this file, so the member
// functions that share it take it as a void pointer and cast it back; anything else passed there
// would be undefined behaviour. Nodes are held as plain pointers into the graph, not owned here.
struct BuildMaps {
    NameMap globalFunctions;
    LocalMap localFunctions;
    std::map<const STDnm *, NameMap> entryFunctions;
    std::map<std::string, ST_LinkLabel *> codeLabels;
    // Nodes that have a name but no link label. The map spans the whole program, so the same name
    // used in two modules gives one node.
    NameMap byNameNodes;
    std::map<const STDnm *, STX_CallNodeSet> lgtdtEntryNodes;
    std::map<const STDnm *, STX_CallNodeSet> tableNodes;
    // Filled completely in the first label pass, then used in the second to drop undefined labels
    // that turn out to be data.
    SplaySet<gadr, CgaAdrLess> dataAddresses;
    CgaFixMaps fix;
    // Label nodes whose frame size a function head of this build gave.
    std::set<const STX_CallNode *> framed;
};

// Looks a name up without inserting it, unlike operator[]. A null map counts as empty, which lets
// callers pass the locals of a module that has none.
STX_CallNode *Find(const NameMap *map, const std::string &name)
{
    if (!map)
        return nullptr;
    auto it = map->find(name);
    return it == map->end() ? nullptr : it->second;
}

// A node without a label belongs to no module and fails the test. A label in the dummy module
// passes for whichever module is asked about, since its own module number says nothing about where
// the function came from.
bool InModule(const STX_CallNode *node, const STDnm *dnm, int32_t module)
{
    const ST_LinkLabel *label = node ? node->value.label : nullptr;
    return label && ((label->dnm == dnm && label->iDbg == module) || LinkLabelInDummyModule(label));
}

} // namespace

const char *CallGraphAnalyzer::KeepName(const char *name)
{
    // The returned pointer is good only while keptNames holds this string at the same place. Short
    // strings often keep their text inside the object, so a container that moves its elements when
    // it grows would leave earlier pointers dangling. Null is stored as an empty string.
    keptNames.emplace_back(name ? name : "");
    return keptNames.back().c_str();
}

// Returns 0 on success and 1 on failure. The new files go into a separate local table, and symTab
// and the graph are replaced only after all inputs have loaded, so a bad input file leaves both as
// they were.
int32_t CallGraphAnalyzer::LoadProgram(const StringList *inputs)
{
    if (!inputs || inputs->count() == 0) {
        UsageError("no input file specified.\n");
        return 1;
    }
    ST_SymTab *table = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
    if (!table) {
        Error(true, "failed to create symbol table.\n");
        return 1;
    }
    ST_SetAddressModeFromDnms(table, 1);
    for (StringListNode *n = inputs->head(); n; n = n->next) {
        const char *input = n->value.c_str();
        char *dnmPath = gen_replace_suffix(input, ".dnm");
        STDnm *dnm = nullptr;
        // An unreadable file leaves dnm null and so ends in the same failure exit as a load that
        // returns null.
        if (gen_access(dnmPath, 4) != 0)
            Error(false, "unable to open \"%s\"", gen_excerpt(dnmPath).c_str());
        else
            dnm = ST_LoadDnmFile(table, input, dnmPath, 0, 0);
        gen_free_hook(dnmPath);
        if (!dnm) {
            Error(true, "reading symbol table for %s failed, exiting...\n", gen_excerpt(input).c_str());
            ST_UnrefSymTab(table);
            return 1;
        }
        // Another build's graph would judge code that is not there: one
        // line, with the command that makes the files again, and no run.
        const std::string stale = StaleSymbolFiles(dnm, input);
        if (!stale.empty()) {
            Error(true, "%s\n", stale.c_str());
            ST_UnrefSymTab(table);
            return 1;
        }
    }
    ST_InitScope(&scope, table);
    ST_DnmIter it;
    ST_LinkAgainstIterInit(&it, table, &scope);
    // Adds the symbol files of the libraries the program was linked against. Unlike an input file,
    // a library that cannot be loaded is only reported, and the graph is built without it.
    while (ST_LinkAgainst *la = ST_LinkAgainstIterNext(&it)) {
        const char *base = ST_StringFromIss(la->dnm, la->execBaseName);
        const char *rel = ST_StringFromIss(la->dnm, la->execRelName);
        const char *full = ST_StringFromIss(la->dnm, la->execFullName);
        // The optional hook translates the recorded path to one on this machine. A null result
        // means no translation, and the recorded path is used. The hook's string is freed at the
        // end of the pass, so path must not be kept beyond it.
        char *mapped = execPathMap && full ? execPathMap(full) : nullptr;
        const char *path = mapped ? mapped : full;
        // Tests the base name, the relative name and the full path, because a library already in
        // the table may be known by any of them and must not be loaded a second time.
        const bool attached = (base && ST_DnmFromExecName(table, base)) || (rel && ST_DnmFromExecName(table, rel)) ||
                              (path && ST_DnmFromExecName(table, path));
        if (!attached && !ST_LoadDnmFile(table, path, nullptr, 0, 0))
            Error(false, "could not locate %s at \"%s\"", base ? base : "", path ? path : "");
        if (mapped)
            gen_free_hook(mapped);
    }
    ST_LinkAgainstIterFinish(&it);

    ST_UnrefSymTab(symTab);
    // The analyzer takes its own reference here. The local one is dropped separately on both exits
    // below, which leaves symTab valid after the function returns.
    symTab = ST_RefSymTab(table);
    clear();

    // Several spellings share a number: "X86", "I386" and "X86-64" all give 3. The comparison is
    // exact and case-sensitive, so a spelling that is not listed leaves the machine unknown.
    static const struct {
        const char *text;
        uint32_t machine;
    } machines[] = {
        {"ARM", 1},     {"MIPS", 2},      {"MIPS64", 2},   {"X86", 3},      {"I386", 3},
        {"X86-64", 3},  {"PowerPC", 4},   {"PowerPC64", 4}, {"68K", 5},     {"V850", 6},
        {"Blackfin", 7}, {"SH", 8},       {"FireFly", 9},  {"AARCH64", 10}, {"TriCore", 11},
        {"RISCV", 12},  {"RISCV64", 12},
    };
    machine = CGA_MACHINE_UNKNOWN;
    const char *machineText = ST_AttributeFromName(symTab, &scope, "machine");
    for (const auto &m : machines)
        if (machineText && strcmp(machineText, m.text) == 0)
            machine = m.machine;
    // The two listed x86 targets raise the same problem bit as an unknown machine. The bits in
    // problems are only added here, so earlier findings survive.
    if (machine == CGA_MACHINE_X86) {
        const char *target = ST_AttributeFromName(symTab, &scope, "scope.target");
        if (target && (strcmp(target, "linux86") == 0 || strcmp(target, "win32") == 0))
            problems |= 0x80;
    }
    if (machine == CGA_MACHINE_UNKNOWN)
        problems |= 0x80;

    // The option has to be read before the block below overwrites it; a set option forces mode 2.
    if (Option(CGA_OPT_USE_ACTUAL_CALLS))
        callInfoMode = 2;
    // Mode 0 lets the machine decide, 2 forces Actual Calls and 1 forces Static Calls. The numbers
    // in the machine table run from 1 to 12, so in mode 0 each recognised machine starts with
    // Actual Calls.
    if (callInfoMode == 0)
        options[CGA_OPT_USE_ACTUAL_CALLS] = machine >= 1 && machine <= 12;
    else if (callInfoMode == 2)
        options[CGA_OPT_USE_ACTUAL_CALLS] = 1;
    else if (callInfoMode == 1)
        options[CGA_OPT_USE_ACTUAL_CALLS] = 0;
    else
        InternalCheck(false, CHECK_CALL_INFO_MODE);

    // One debug file with an Actual Calls table is enough to stay in this mode. With none, even a
    // forced mode 2 falls back to Static Calls, since the graph would otherwise have no calls at
    // all.
    if (Option(CGA_OPT_USE_ACTUAL_CALLS)) {
        ST_DnmIter dbgs;
        ST_DbgIterInit(&dbgs, symTab, &scope, TABLE_SET_ACTUAL_CALLS, 1);
        const bool any = ST_DbgIterNext(&dbgs) != nullptr;
        ST_DbgIterFinish(&dbgs);
        if (!any) {
            Warning("no Actual Call information found.\n\treverting to legacy mode and using Static Call info "
                    "instead.\n");
            options[CGA_OPT_USE_ACTUAL_CALLS] = 0;
        }
    }
    const int32_t built = Option(CGA_OPT_USE_ACTUAL_CALLS) ? BuildFromActualCalls(inputs) : BuildFromStaticCalls();
    if (built != 0) {
        Error(true, "failed to initialize call graph.\n");
        ST_UnrefSymTab(table);
        return 1;
    }
    ST_UnrefSymTab(table);
    return 0;
}

// The order of the steps matters. Labels become nodes first, so that names in the call tables can
// be resolved; the fix data is read next, because resolving a call consults it; the modules
// follow; and the finishing step comes last, as it works on the completed edges.
int32_t CallGraphAnalyzer::BuildFromActualCalls(const StringList *inputs)
{
    addressMap.clear();
    uniqueNames.clear();
    BuildMaps maps;
    ST_Scope all;
    ST_InitScope(&all, symTab);

    // First pass: data addresses and functions.
    ST_DnmIter it;
    ST_LinkLabelIterInit(&it, symTab, &all);
    while (ST_LinkLabel *label = ST_LinkLabelIterNext(&it)) {
        if (label->llc == LLC_DATA) {
            maps.dataAddresses.insert(label->address);
            continue;
        }
        if (label->llc != LLC_PROCEDURE)
            continue;
        const std::string name = FunctionName(label);
        const char *link = ST_LinkNameFromLinkLabel(label);
        bool local = label->flagsA & LABEL_FILE_LOCAL;
        // A file-local label that has a link name is still filed as global when it sits in the
        // dummy module or carries the global-local flag. Filed as local, it would be invisible to
        // callers in other modules.
        if (local && link && *link && (LinkLabelInDummyModule(label) || (label->flagsC & LABEL_GLOBAL_LOCAL)))
            local = false;
        STX_CallNode *node = LabelNode(label);
        // A later definition with the same key replaces an earlier one in either map.
        if (local)
            maps.localFunctions[{label->dnm, label->iDbg}][name] = node;
        else
            maps.globalFunctions[name] = node;
        if (StartsWith(name.c_str(), ENTRY_PREFIX)) {
            NameMap &entries = maps.entryFunctions[label->dnm];
            STX_CallNode *before = Find(&entries, name);
            // Entry functions are grouped by symbol file, so equal names in different files do not
            // clash. Within one file the warning needs two different nodes, and the later one is
            // kept.
            if (before && before != node && !Option(OPT_NO_LINKER_GENERATED_TABLE_SUPPORT))
                Warning("found two __qvxentry_ funcs with same name: %s", name.c_str());
            entries[name] = node;
        }
    }
    ST_LinkLabelIterFinish(&it);

    // Second pass: code labels and undefined functions.
    ST_LinkLabelIterInit(&it, symTab, &all);
    while (ST_LinkLabel *label = ST_LinkLabelIterNext(&it)) {
        if (label->sc == 0 || label->sc == 20 || (label->flagsA & LABEL_SKIPPED))
            continue;
        const std::string name = FunctionName(label);
        if (label->llc == LLC_LABEL) {
            if (label->sc == 16)
                continue;
            // A label at the very start of its section is left out; one whose section is not known
            // is kept. The emplace keeps the first label of a given name.
            const ST_Section *section = ST_SectionFromLinkLabel(label);
            if (!section || !gadr_equal(section->start, label->address))
                maps.codeLabels.emplace(name, label);
        } else if (label->llc == LLC_UNDEFINED) {
            if (label->sc == 5 && maps.dataAddresses.findOrNull(label->address))
                continue;
            const bool global = !(label->flagsA & LABEL_FILE_LOCAL) || (label->flagsC & LABEL_GLOBAL_LOCAL);
            NameMap &target = global ? maps.globalFunctions : maps.localFunctions[{label->dnm, label->iDbg}];
            // Here the first entry wins, the reverse of the first pass, so an undefined reference
            // cannot displace a real function.
            if (!target.count(name))
                target[name] = LabelNode(label);
        }
    }
    ST_LinkLabelIterFinish(&it);

    // One shared node stands for the target of calls through unknown function pointers. It is also
    // filed under its name among the global functions, so a table entry that uses the name reaches
    // the same node.
    const ST_LinkLabel *taken = ST_AddressTakenLinkLabel(symTab);
    const char *takenName = KeepName(taken ? ST_MangledNameFromLinkLabel(taken) : "<<address_taken>>");
    addressTakenNode = NameNode(takenName);
    maps.globalFunctions[takenName] = addressTakenNode;

    // With the prologue option set no fix section is read, so wrapping, jump, veneer and
    // deleted-arc data stay empty and the later steps that use them do nothing.
    if (!Option(CGA_OPT_PROLOGUEVAL))
        for (StringListNode *n = inputs ? inputs->head() : nullptr; n; n = n->next)
            ReadFixSection(n->value.c_str(), maps.fix);

    ST_DnmIter dbgs;
    ST_DbgIterInit(&dbgs, symTab, &all, TABLE_SET_ACTUAL_CALLS, 1);
    while (STDbg *dbg = ST_DbgIterNext(&dbgs))
        ActualCallsOfModule(dbg, &maps);
    ST_DbgIterFinish(&dbgs);

    FinishActualCalls(&maps);
    return 0;
}

// A library module's calls to wrapped functions may go to the wrapper only,
// and its own call and stack annotations are not the user's.
static bool IsLibraryModule(const STDbg *dbg)
{
    return dbg && (dbg->headerByte14 & ST_DBG_LIBRARY_MODULE);
}

// Splits one module's flat table into records and turns them into node data and edges. A record is
// a head, its call, alias and annotation entries, and usually a terminator, which is a head
// without a name. With head A at 0, two calls, a terminator at 3 and head C at 4, end is 3 and
// next is 4.
void CallGraphAnalyzer::ActualCallsOfModule(STDbg *dbg, void *mapsArg)
{
    BuildMaps &maps = *static_cast<BuildMaps *>(mapsArg);
    const STDnm *dnm = dbg->dnm;
    const int32_t module = dbg->iDlo;
    auto localsIt = maps.localFunctions.find({dnm, module});
    const NameMap *locals = localsIt == maps.localFunctions.end() ? nullptr : &localsIt->second;
    const bool lib = IsLibraryModule(dbg);
    const int32_t count = dbg->actualCallsCount;
    if (count > 0 && lib && ST_LanguageFromDbg(dbg) == 3)
        cppLibrary = 1;
    // A zero handle means the entry has no name; for a head this is what marks the terminator.
    auto nameOf = [&](int32_t k) -> const char * {
        const int64_t h = dbg->actualCalls[k].callee;
        return h ? STDbg_StringFromIss(dbg, ST_Iss(h)) : nullptr;
    };
    int32_t i = 0;
    while (i < count) {
        const ST_ActualCall &head = dbg->actualCalls[i];
        const char *headName = nameOf(i);
        // Anything that cannot start a record is stepped over one entry at a time. A nameless head
        // on its own is just a terminator and raises no problem bit; a stray non-head entry or a
        // symbol-index head does.
        if (!(head.flags & F1_HEAD) || (head.flags & F0_SYMBOL_INDEX) || !headName) {
            if (!(head.flags & F1_HEAD) || (head.flags & F0_SYMBOL_INDEX))
                problems |= 0x01;
            ++i;
            continue;
        }
        // The record runs to its terminator (or the next head).
        int32_t end = i + 1;
        while (end < count && !(dbg->actualCalls[end].flags & F1_HEAD))
            ++end;
        // A terminator is consumed with its record, while a named head must be left in place
        // because it begins the next one.
        const int32_t next = end < count && !nameOf(end) ? end + 1 : end;
        std::string name = headName;
        STX_CallNode *f = nullptr;
        // A head with a label is looked up among the module's own locals first, then among
        // globals. The global must lie in this module, so when several modules carry a record for
        // the same function, only the one that holds the label supplies its data.
        if (!(head.flags & F0_BY_NAME)) {
            f = Find(locals, name);
            if (!f) {
                STX_CallNode *candidate = Find(&maps.globalFunctions, name);
                if (candidate && !candidate->value.isByName() && InModule(candidate, dnm, module)) {
                    f = candidate;
                } else {
                    // If the head's own name finds nothing here, an alias entry of the record may
                    // name the function. The alias then replaces the name for the warning and the
                    // "__sti__" test below.
                    for (int32_t k = i + 1; k < end && !f; ++k) {
                        if (!(dbg->actualCalls[k].flags & F1_ALIAS) || !nameOf(k))
                            continue;
                        STX_CallNode *alias = Find(&maps.globalFunctions, nameOf(k));
                        if (alias && !alias->value.isByName() && InModule(alias, dnm, module)) {
                            f = alias;
                            name = nameOf(k);
                        }
                    }
                }
            }
            // With no node the whole record is skipped, including its calls; advancing by one
            // entry would make its calls look like stray ones.
            if (!f) {
                i = next;
                continue;
            }
        } else {
            // A function known only by name is created on first use and then shared by all
            // modules.
            f = Find(&maps.byNameNodes, name);
            if (!f) {
                f = NameNode(KeepName(name.c_str()));
                maps.byNameNodes[name] = f;
                if (StartsWith(name.c_str(), LGTDT_ENTRY_PREFIX))
                    maps.lgtdtEntryNodes[dnm].insert(f);
            }
        }
        InternalCheck(f != nullptr, CHECK_FUNCTION_NODE);
        FunctionStackInfo *info = Info(f);
        InternalCheck(info != nullptr, CHECK_FUNCTION_RECORD);
        info->libraryCode = lib;
        // By-name nodes get no frame size or completeness flags from their heads. For labelled
        // ones the flags are only set, so one incomplete record is enough to mark the function.
        // User marks from library modules are ignored.
        if (!f->value.isByName()) {
            if (head.flags & F1_INCOMPLETE_CALLS)
                info->incompleteCalls = 1;
            if (head.flags & F0_INCOMPLETE_STACK)
                info->incompleteStack = 1;
            if (!lib) {
                if (head.flags & F1_USER_CALLS)
                    info->userCalls = 1;
                if (head.flags & F0_USER_STACK)
                    info->userStack = 1;
            }
            // Canonical frames take priority over a forced size, and a forced size over the
            // recorded one. A negative forcedFrameSize means that none was given.
            if (Option(CGA_OPT_CANONICAL_FRAMES)) {
                info->frameSize = 1;
            } else if (forcedFrameSize < 0) {
                // Two values only when an earlier head gave one: a fresh
                // node's frame size 0 is no value of its own.
                const int64_t v = head.value;
                // The insert must stay first in this condition: it records the head as seen even
                // when the remaining tests fail, and its second member is false only when an
                // earlier head was there.
                if (!maps.framed.insert(f).second && info->frameSize != -1 && info->frameSize != v &&
                    !Option(CGA_OPT_PROLOGUEVAL))
                    Warning("found two maxStack values, %I64d and %I64d, for %s\n", info->frameSize, v, name.c_str());
                // Extra stack already noted for the function is added on top: with 16 extra and a
                // recorded 48, the frame size becomes 64.
                info->frameSize = info->extraStack + v;
            } else {
                info->frameSize = forcedFrameSize;
            }
            info->missingCalls = 0;
        }
        // These functions are only collected here. FinishActualCalls gives them their caller once
        // the records of all modules have been read.
        if (StartsWith(name.c_str(), "__sti__"))
            maps.fix.ctors.insert(f);

        for (int32_t k = i + 1; k < end; ++k) {
            const ST_ActualCall &c = dbg->actualCalls[k];
            if (c.flags & F1_ANNOTATION) {
                // Only the low 32 bits count, read as a signed number, so a stored 0xFFFFFFFF
                // becomes -1.
                info->maxInstances = int32_t(uint32_t(uint64_t(c.value)));
                if (!lib)
                    info->userMaxInstances = 1;
                info->keepMaxInstances = Option(OPT_NO_LOWER_ANNOTATED_MAX_INSTANCES);
                continue;
            }
            // Aliases matter only for finding the head's node, which has been done above.
            if (c.flags & F1_ALIAS)
                continue;
            const char *calleeName = nameOf(k);
            if (!(c.flags & F0_CALL) || (c.flags & F0_SYMBOL_INDEX) || !calleeName) {
                problems |= 0x01;
                continue;
            }
            ActualCall(f, head.flags, c.flags, calleeName, lib, locals, &maps);
        }
        i = next;
    }
}

// Resolves one callee name and adds the edge from f. Plain lookup comes first, then wrapping may
// redirect or double the call, then trivial jumps add further edges. A name still unresolved gets
// a node only if the head is marked as having user calls; otherwise it adds no edge of its own.
void CallGraphAnalyzer::ActualCall(STX_CallNode *f, uint16_t headFlags, uint16_t flags, const char *k, bool lib,
                                   const void *localsArg, void *mapsArg)
{
    BuildMaps &maps = *static_cast<BuildMaps *>(mapsArg);
    const NameMap *locals = static_cast<const NameMap *>(localsArg);
    const std::string name = k;
    STX_CallNode *g = nullptr;
    if (!(flags & F0_BY_NAME)) {
        // Locals come before globals so that a module's static function hides a global one of the
        // same name. By-name nodes are tried only for user calls, and code labels last.
        g = Find(locals, name);
        if (!g)
            g = Find(&maps.globalFunctions, name);
        if (!g && (headFlags & F1_USER_CALLS))
            g = Find(&maps.byNameNodes, name);
        if (!g) {
            auto code = maps.codeLabels.find(name);
            if (code != maps.codeLabels.end()) {
                // A code label leads to the node that NodeOfLabel finds for it. If there is none,
                // the address is translated to where the section was linked, and the label there
                // is tried instead.
                g = NodeOfLabel(code->second);
                gadr linked;
                if (!g && ST_LinkedSectionAdrFromAdr(symTab, &scope, code->second->address, 1, &linked))
                    g = NodeOfLabel(ST_LinkLabelFromAdr(symTab, &scope, linked, 1));
            }
        }
        if (!g && gen_strcasecmp(k, "<<__builtin_set_return_address>>") == 0)
            problems |= 0x20;
    } else if (strcmp(k, "<<unknown func ptr>>") == 0) {
        g = addressTakenNode;
    } else {
        g = Find(&maps.byNameNodes, name);
        if (!g) {
            g = NameNode(KeepName(k));
            maps.byNameNodes[name] = g;
            // Table placeholders are grouped under the caller's symbol file, or under null when
            // the caller has no label. FinishActualCalls looks them up by the symbol file of the
            // entry functions.
            if (StartsWith(k, TABLE_PREFIX))
                maps.tableNodes[f->value.label ? f->value.label->dnm : nullptr].insert(g);
        }
    }

    auto wrapped = maps.fix.wrap.find(name);
    // The name has a wrapper that is not already the resolved callee. For instance, a library
    // module on ARM calling memcpy gets an edge to the wrapper only, while a user module making
    // the same call gets edges to both memcpy and the wrapper.
    if (wrapped != maps.fix.wrap.end() && wrapped->second != g) {
        STX_CallNode *t = wrapped->second;
        static const char *const armExceptions[] = {"memcpy", "memset", "__qv_memclr32", "__udiv32"};
        static const char *const x86Exceptions[] = {"memcpy", "memset", "memcmp"};
        static const char *const v850Exceptions[] = {"cosf", "sinf", "expf", "logf", "cos", "sin", "exp", "log"};
        bool exception = false;
        if (lib) {
            exception = strcmp(k, "__rnerr") == 0;
            if (machine == CGA_MACHINE_ARM)
                for (const char *e : armExceptions)
                    exception = exception || strcmp(k, e) == 0;
            if (machine == CGA_MACHINE_X86)
                for (const char *e : x86Exceptions)
                    exception = exception || strcmp(k, e) == 0;
            if (machine == 6)
                for (const char *e : v850Exceptions)
                    exception = exception || strcmp(k, e) == 0;
        }
        // Without a real callee the wrapper simply takes its place, and no warning bit is raised.
        if (!g) {
            g = t;
        } else if (!t || !lib || !exception) {
            // A wrapper whose link name has this prefix replaces the callee outright, for user and
            // library modules alike.
            if (t && StartsWith(STX_NodeLinkName(t), "__qvx_variant")) {
                g = t;
            } else {
                if (t)
                    add_edge(f, t);
                // The first option silences the wrap problem altogether; the second silences it
                // for user modules only. A wrapper that is the deleted-virtual handler raises no
                // problem either.
                if (!Option(OPT_IGNORE_WRAP_WARNINGS) && (!Option(OPT_IGNORE_WRAP_WARNINGS_EXCEPT_IN_LIBS) || lib) &&
                    !(t && strcmp(STX_NodeLinkName(t), "__deleted_virtual_called") == 0))
                    problems |= 0x02;
            }
        } else {
            g = t;
        }
    }
    // These edges are added beside the normal callee, and also when the name itself did not
    // resolve.
    auto jumps = maps.fix.trivialJumps.find(name);
    if (jumps != maps.fix.trivialJumps.end())
        for (auto *j = jumps->second.first(); j != jumps->second.end(); j = j->next)
            add_edge(f, j->key);
    if (!g && (headFlags & F1_USER_CALLS)) {
        // The lookup above already tried byNameNodes for user calls, so a hit here would mean that
        // the two steps disagree and a second node is about to replace the first.
        InternalCheck(!maps.byNameNodes.count(name), CHECK_USER_CALLEE);
        g = NameNode(KeepName(k));
        maps.byNameNodes[name] = g;
    }
    if (g)
        add_edge(f, g);
}

// Applies the changes that need the whole graph. Veneer stack is handed to callers by walking
// predecessors, so all calls must be in; the table placeholders go last, once the edges they stand
// for have been made.
void CallGraphAnalyzer::FinishActualCalls(void *mapsArg)
{
    BuildMaps &maps = *static_cast<BuildMaps *>(mapsArg);
    if (!maps.fix.ctors.empty()) {
        // The existing node is looked up but not created. Without it, the collected functions hang
        // from the address-taken node, so they still have a caller.
        STX_CallNode *c = find_node(STX_CallData("__CTOR_VFPT"));
        if (!c)
            c = addressTakenNode;
        for (auto *m = maps.fix.ctors.first(); m != maps.fix.ctors.end(); m = m->next)
            add_edge(c, m->key);
    }
    // Each caller keeps the largest veneer stack among its callees, not the sum: callees needing 8
    // and 12 leave it with 12.
    for (const auto &v : maps.fix.veneerCallees)
        for (auto *p = v.first->predecessors.first(); p != v.first->predecessors.end(); p = p->next)
            if (v.second > Info(p->key)->veneerStack)
                Info(p->key)->veneerStack = v.second;
    for (auto &d : maps.fix.deletedArcs)
        for (auto *e = d.second.first(); e != d.second.end(); e = e->next)
            if (d.first->hasSuccessor(e->key))
                remove_edge(d.first, e->key);
    if (Option(OPT_NO_LINKER_GENERATED_TABLE_SUPPORT))
        return;
    // A shared empty set lets the lookup return a reference for an unknown symbol file without
    // inserting a key or returning a dangling temporary.
    static const STX_CallNodeSet noTables;
    auto tablesOf = [&](const STDnm *dnm) -> const STX_CallNodeSet & {
        auto it = maps.tableNodes.find(dnm);
        return it == maps.tableNodes.end() ? noTables : it->second;
    };
    for (auto &entries : maps.lgtdtEntryNodes) {
        STX_CallNodeSet copy(entries.second);
        for (auto *e = copy.first(); e != copy.end(); e = e->next) {
            STX_CallNode *d = e->key;
            if (!d->predecessors.empty())
                Warning("expected node \"%s\" to have zero callers\n", d->value.name);
            LinkTableEdges(d->value.name, d, false, tablesOf(entries.first), LGTDT_ENTRY_PREFIX,
                           strlen(LGTDT_ENTRY_PREFIX), TABLE_PREFIX, strlen(TABLE_PREFIX));
            // The placeholder goes only after its edges were linked, since its name is needed for
            // that. The by-name map still holds the removed node, so no name may be looked up
            // there from this point on.
            remove_node(d->value);
        }
    }
    // These entries are real functions with labels, so unlike the placeholders above they stay in
    // the graph.
    for (auto &entries : maps.entryFunctions)
        for (auto &e : NameMap(entries.second))
            LinkTableEdges(e.first.c_str(), e.second, true, tablesOf(entries.first), ENTRY_PREFIX,
                           strlen(ENTRY_PREFIX), TABLE_PREFIX, strlen(TABLE_PREFIX));
    // Tables can be removed only now, because both loops above link through them. A table is
    // expected to have no callees of its own, hence the warning.
    for (auto &tables : maps.tableNodes) {
        STX_CallNodeSet copy(tables.second);
        for (auto *e = copy.first(); e != copy.end(); e = e->next) {
            if (!e->key->successors.empty())
                Warning("expected node \"%s\" to have zero callees\n", e->key->value.name);
            remove_node(e->key->value);
        }
    }
}

namespace {

// The class a virtually called function belongs to and its name, from the
// debug file that calls it: its procedure when the file defines it (and the
// symbol table takes it for a class member), else its declaration.
bool VirtualCallTarget(STDbg *dbg, ST_Iss callee, const _ST_Sym **cls, const char **name)
{
    *cls = nullptr;
    *name = nullptr;
    // A definition in the debug file decides the outcome: if it is not a member function the
    // answer is no, and declarations are not tried.
    const char *mangled = STDbg_StringFromIss(dbg, callee);
    if (ST_Proc *proc = STDbg_ProcFromMangledName(dbg, mangled, 0)) {
        if (!ST_IsMemberProc(proc))
            return false;
        *cls = ST_EnclosingClassSymFromProc(proc);
        *name = ST_UseNameFromProc(proc);
    } else {
        const _ST_Sym *decl = nullptr;
        // Names are compared by handle, not by text, which works because the callee and the
        // symbols come from the same debug file. The scan stops at the first match, and only then
        // is its kind checked.
        for (int32_t k = 0; k < dbg->symsCount && !decl; ++k)
            if (dbg->syms[k].mangledName == callee)
                decl = &dbg->syms[k];
        if (!decl || decl->st != ST_PROC_DECLARATION)
            return false;
        *cls = ST_EnclosingClassSymFromSym(decl);
        *name = ST_UseNameFromSym(decl);
    }
    return *cls != nullptr && *name != nullptr;
}

// A member's name without its class qualifiers ("f" of "N::B::f").
const char *UnqualifiedMemberName(const char *name)
{
    // "N::B::f" counts as 3 parts, so 2 are skipped and "f" remains. A name with one part is
    // returned unchanged.
    const int32_t parts = ST_CountNameQualifiers(nullptr, name, 0);
    const char *after = parts > 1 ? ST_NameAfterQualifiers(nullptr, name, parts - 1) : nullptr;
    return after ? after : name;
}

// The mangled names of the functions that may run for a virtual call: for
// every class derived (directly or not) from the called function's class,
// its first static field or member function of the called function's name.
// The called function itself is an ordinary callee.
std::vector<const char *> OverridersOfVirtualCall(STDbg *dbg, ST_Iss callee, STX_InheritanceGraph &classes)
{
    std::vector<const char *> result;
    // The partial load of the iteration may lack the symbols and types.
    ST_ReloadDloFileFromDbg(dbg, 0);
    const _ST_Sym *cls = nullptr;
    const char *calledName = nullptr;
    if (!VirtualCallTarget(dbg, callee, &cls, &calledName))
        return result;
    // Building the hierarchy covers all types of the symbol file, so it is done once and reused
    // for later virtual calls handled with the same graph.
    if (!classes.built) {
        STList *types = STList_Create(nullptr);
        for (int32_t k = 0; dbg->dnm && k < dbg->dnm->typesCount; ++k)
            STList_DataAdd(types, &dbg->dnm->types[k]);
        classes.Build(types);
        STList_Destroy(types);
    }
    STX_ClassNode *base = classes.FindClassNode(cls);
    if (!base)
        return result;
    // Marking starts at the called class, so its own mark is removed before the set is taken.
    // Marks are then cleared to keep this query out of the next one. The returned set belongs to
    // this function and is deleted at the end.
    classes.markReachable(base);
    STX_InheritanceGraph::resetMark(base);
    STX_InheritanceGraph::NodeSet *derived = classes.markedNodes();
    classes.clearNodeMarks();
    const std::string wanted = UnqualifiedMemberName(calledName);
    for (auto *e = derived->first(); e != derived->end(); e = e->next) {
        ST_StructSearch ss;
        if (ST_StartStructSearchFromSym(&ss, e->key->value) != 0)
            continue;
        while (const _ST_Sym *member = ST_NextStaticFieldOrProcSym(&ss)) {
            // Only names are compared, not parameters. A class without such a member contributes
            // nothing.
            if (wanted == UnqualifiedMemberName(ST_UseNameFromSym(member))) {
                result.push_back(ST_MangledNameFromSym(member));
                break;
            }
        }
    }
    delete derived;
    return result;
}

}  // namespace

// Places labels, reads each debug file's table, then fills in frame sizes. The resolved names
// depend on the maps being complete, so the label walks must come first.
int32_t CallGraphAnalyzer::BuildFromStaticCalls()
{
    NameMap globalFunctions;
    LocalMap localFunctions;
    std::map<std::string, ST_LinkLabel *> aliasLabels;
    ST_Scope all;
    ST_InitScope(&all, symTab);
    // Files a label under its name. With keep set, an existing entry stays, which stops undefined
    // labels from displacing procedures.
    auto place = [&](ST_LinkLabel *label, bool keep) {
        const std::string name = ST_MangledNameFromLinkLabel(label) ? ST_MangledNameFromLinkLabel(label) : "";
        // A flagged label of size zero that shares its address with a sized one gets no node; it
        // is remembered as an alias, so calls to it reach the sized function.
        if ((label->flagsB & 8) && label->size == 0 && !gadr_is_null_or_invalid(label->address)) {
            ST_LinkLabel *other = ST_LinkLabelFromAdr(symTab, &all, label->address, 1);
            if (other && other->size != 0) {
                aliasLabels[name] = other;
                return;
            }
        }
        NameMap &target = (label->flagsA & LABEL_FILE_LOCAL) ? localFunctions[{label->dnm, label->iDbg}]
                                                              : globalFunctions;
        if (!keep || !target.count(name))
            target[name] = LabelNode(label);
    };
    ST_DnmIter it;
    ST_LinkLabelIterInit(&it, symTab, &all);
    while (ST_LinkLabel *label = ST_ProcLinkLabelIterNext(&it))
        place(label, false);
    ST_LinkLabelIterFinish(&it);
    ST_LinkLabelIterInit(&it, symTab, &all);
    while (ST_LinkLabel *label = ST_UndefinedLinkLabelIterNext(&it))
        if (label->sc != 0 && label->sc != 20 && !(label->flagsA & LABEL_SKIPPED))
            place(label, true);
    ST_LinkLabelIterFinish(&it);

    const ST_LinkLabel *taken = ST_AddressTakenLinkLabel(symTab);
    const char *takenName = KeepName(taken ? ST_MangledNameFromLinkLabel(taken) : "<<address_taken>>");
    addressTakenNode = NameNode(takenName);
    globalFunctions[takenName] = addressTakenNode;

    const char *machineText = ST_AttributeFromName(symTab, &scope, "machine");
    // Only the exact text "X86" rules out partial loads; "X86-64" still allows them.
    const bool partial = Option(CGA_OPT_USE_PARTIAL_DBG_LOADS) && !(machineText && strcmp(machineText, "X86") == 0);
    ST_DnmIter dbgs;
    ST_DbgIterInit(&dbgs, symTab, &all, partial ? 14 : 0, partial ? 0 : 1);
    while (STDbg *dbg = ST_DbgIterNext(&dbgs)) {
        auto localsIt = localFunctions.find({dbg->dnm, dbg->iDlo});
        const NameMap *locals = localsIt == localFunctions.end() ? nullptr : &localsIt->second;
        // A wrap name is noted and flagged, but the lookup still goes ahead, with the module's
        // locals before the globals.
        auto resolve = [&](const char *k) {
            if (!Option(OPT_IGNORE_WRAP_WARNINGS) && IsWrapName(k)) {
                wrapEntries.insert(UTString(k));
                problems |= 0x02;
            }
            STX_CallNode *n = Find(locals, k);
            return n ? n : Find(&globalFunctions, k);
        };
        // The class hierarchy of the debug file's program, built when its
        // first virtual call is resolved.
        STX_InheritanceGraph classes;
        STX_CallNode *caller = nullptr;
        bool atCaller = true;
        // A nameless entry ends a group, and the next name is the caller of those that follow. The
        // sequence A, B, C, nameless, D, E gives the edges A to B, A to C and D to E.
        for (int32_t i = 0; i < dbg->staticCallsCount; ++i) {
            const ST_StaticCall &e = dbg->staticCalls[i];
            const char *k = e.callee ? STDbg_StringFromIss(dbg, ST_Iss(e.callee)) : nullptr;
            if (!k) {
                atCaller = true;
                continue;
            }
            if (atCaller) {
                // If the caller cannot be resolved it stays null, and its callees are read past
                // without adding edges until the next group begins.
                caller = resolve(k);
                if (caller)
                    Info(caller)->missingCalls = 0;
                atCaller = false;
                continue;
            }
            STX_CallNode *callee = resolve(k);
            if (!callee) {
                // Names set aside as aliases are in neither function map, so they are tried here
                // through the sized label they stand for.
                auto alias = aliasLabels.find(k);
                if (alias != aliasLabels.end())
                    callee = find_node(STX_CallData(alias->second));
            }
            if (caller && callee)
                add_edge(caller, callee);
            if (caller && (e.flags & STATIC_CALL_VIRTUAL) && Option(OPT_DO_LEGACY_VIRTUAL_CALLS)) {
                for (const char *overrider : OverridersOfVirtualCall(dbg, ST_Iss(e.callee), classes)) {
                    // Overriders are looked up directly instead of through resolve, so they add
                    // nothing to wrapEntries. One without a node is passed over.
                    STX_CallNode *n = Find(locals, overrider);
                    if (!n)
                        n = Find(&globalFunctions, overrider);
                    if (n)
                        add_edge(caller, n);
                }
            }
        }
    }
    ST_DbgIterFinish(&dbgs);
    // Static Calls entries carry no frame sizes, so once all nodes exist each labelled one takes
    // its size from the debug information, and by-name nodes get 0.
    for (auto *e = nodes.first(); e != nodes.end(); e = e->next) {
        STX_CallNode *n = e->value;
        Info(n)->frameSize = n->value.isByName() ? 0 : FrameSizeFromDebugInfo(n->value.label);
    }
    return 0;
}
