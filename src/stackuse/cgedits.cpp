// The user's corrections to the call graph, applied after loading and before
// the computation: added and deleted calls, frame sizes and extra stack,
// instance bounds, interrupt levels, entry points with their limits and
// nesting depths, the interrupt entry point, and the two start-up calls the
// tables never show. Bad requests are counted errors and skipped; an entry
// point that cannot be found ends the run, since nothing can be computed
// without it.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/genalloc.h"
#include "base/gennumber.h"
#include "base/genstr.h"
#include "stackuse/cganalyzer.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stsearch.h"
#include "symtab/symbols/stdloload.h"
#include "target/records/gadr.h"
#include "utility/ut_stringlist.h"

namespace {

constexpr int32_t CHECK_ENTRY_OPTIONS_TARGET = 201202272;
constexpr int32_t CHECK_STACK_LIMIT_TARGET = 20120227;
constexpr int32_t CHECK_LEVELS_TARGET = 20120229;

// A text counts as a number when it reads as non-zero or begins with '0'
// (so that "x" is not taken for 0).
bool read_unsigned(const char *text, uint64_t *out)
{
    if (!text)
        return false;
    char *end = nullptr;
    *out = gen_strtoull(text, &end, 0);
    // The output has already been written by now, even when the result is false, so callers may
    // use it only after a true return.
    return *out != 0 || text[0] == '0';
}

bool read_signed(const char *text, int32_t *out)
{
    if (!text)
        return false;
    char *end = nullptr;
    *out = gen_strtol(text, &end, 0);
    return *out != 0 || text[0] == '0';
}

// Counts from 0 and gives null past the last word. The pointer leads into the list's own string,
// so it is good only while the list lives and is unchanged.
const char *word_at(const StringList &words, int32_t i)
{
    StringListNode *n = words.head();
    while (n && i-- > 0)
        n = n->next;
    return n ? n->value.c_str() : nullptr;
}

}  // namespace

// The request parsers below all split through here, so one option switches them together between
// the two ways of splitting.
void CallGraphAnalyzer::SplitRequest(const char *separators, const char *text, StringList *out)
{
    if (Option(CGA_OPT_NO_TOOLS_39253_FIX)) {
        if (text)
            out->split(separators, text);
    } else {
        SplitKeepingScopes(separators, text, out);
    }
}

// The first word of a request is the caller and the rest are its callees: "f:g,h" adds f to g and
// f to h. A request that is badly formed or whose caller is not found is skipped, and the next one
// is still handled.
int32_t CallGraphAnalyzer::AddCalls(const StringList *requests, bool quiet)
{
    for (StringListNode *r = requests ? requests->head() : nullptr; r; r = r->next) {
        StringList words;
        SplitRequest(":,", r->value.c_str(), &words);
        if (words.count() < 2) {
            Error(false, "badly formed \"add call\" request - %s.", r->value.c_str());
            continue;
        }
        STX_CallNode *caller = FindNode(words.head()->value.c_str(), "caller", quiet);
        if (!caller)
            continue;
        // "f:__leaf__" states that f calls nothing, so no edge is added but the flags below are
        // still updated. The word is special only when it stands alone; in "f:g,__leaf__" it is
        // looked up like any other function name.
        const bool leaf = words.count() == 2 && strcmp(word_at(words, 1), "__leaf__") == 0;
        if (!leaf) {
            for (StringListNode *w = words.head()->next; w; w = w->next) {
                STX_CallNode *callee = FindNode(w->value.c_str(), "callee", quiet);
                if (callee)
                    add_edge(caller, callee);
            }
        }
        FunctionStackInfo *info = Info(caller);
        // The request counts as full call information for the caller. With these flags left set,
        // NodeMaxStack would go on returning -1 for it under CGA_OPT_NO_ASSUMPTIONS.
        info->missingCalls = 0;
        info->incompleteCalls = 0;
        info->userCalls = 1;
    }
    return 0;
}

// The order is the reverse of AddCalls: the callee comes first and its callers follow, so "g:f,h"
// removes the calls from f to g and from h to g.
int32_t CallGraphAnalyzer::DeleteCalls(const StringList *requests, bool quiet)
{
    for (StringListNode *r = requests ? requests->head() : nullptr; r; r = r->next) {
        StringList words;
        SplitRequest(":,", r->value.c_str(), &words);
        if (words.count() < 1) {
            Error(false, "badly formed \"delete call\" request - %s.", r->value.c_str());
            continue;
        }
        STX_CallNode *callee = FindNode(words.head()->value.c_str(), "callee", quiet);
        if (!callee)
            continue;
        // A callee on its own names no callers, so the request applies to its predecessors as a
        // whole and there is nothing more to look up.
        if (words.count() == 1) {
            detach_predecessors(callee);
            continue;
        }
        for (StringListNode *w = words.head()->next; w; w = w->next) {
            STX_CallNode *caller = FindNode(w->value.c_str(), "caller", quiet);
            if (!caller)
                continue;
            // Only an edge that exists is removed. A caller that had no such edge is still marked
            // as edited by the user.
            if (caller->hasSuccessor(callee))
                remove_edge(caller, callee);
            Info(caller)->userCalls = 1;
        }
    }
    return 0;
}

// Splits "name=value" and finds the function. On success *text points into words, so the caller
// must keep words alive as long as it uses the text. Null means that the request is to be skipped;
// with quiet set, this method prints no message of its own for a function that is not found.
STX_CallNode *CallGraphAnalyzer::NameValueRequest(const char *request, const char *kind, bool quiet,
                                                  StringList *words, const char **text)
{
    SplitRequest("=", request, words);
    if (words->count() != 2) {
        Error(false, "could not parse %s specification - \"%s\".", kind, request);
        return nullptr;
    }
    const char *name = word_at(*words, 0);
    *text = word_at(*words, 1);
    STX_CallNode *node = FindFunctionNode(name, quiet);
    if (!node && !quiet)
        Error(false, "could not locate specified function - \"%s\".", name);
    return node;
}

// Without extra the value replaces the frame size, and with it the value is added: for a frame of
// 96, "32" gives 32 in the first case and 128 in the second.
int32_t CallGraphAnalyzer::SetStackValues(const StringList *requests, bool extra, bool quiet)
{
    const char *kind = extra ? "extra stack" : "maxstack";
    for (StringListNode *r = requests ? requests->head() : nullptr; r; r = r->next) {
        StringList words;
        const char *text = nullptr;
        STX_CallNode *node = NameValueRequest(r->value.c_str(), kind, quiet, &words, &text);
        if (!node)
            continue;
        uint64_t value = 0;
        if (!read_unsigned(text, &value)) {
            Error(false, "could not parse specified %s value - \"%s\".", kind, text);
            continue;
        }
        // A value above INT64_MAX turns negative when stored as a frame size, where -1 already
        // means unknown.
        if (static_cast<int64_t>(value) < 0) {
            Error(false, "specified %s value \"%s\" is out of range.", kind, text);
            continue;
        }
        FunctionStackInfo *info = Info(node);
        const int64_t v = static_cast<int64_t>(value);
        if (!extra) {
            info->frameSize = v;
        } else if (info->frameSize == -1) {
            Error(false, "extra stack specified for node with unknown maxstack - \"%s\".", word_at(words, 0));
        } else if (info->frameSize > INT64_MAX - v) {
            Error(false, "overflow would result from extra stack specification - \"%s\".", r->value.c_str());
        } else {
            info->frameSize += v;
        }
        info->incompleteStack = 0;
        info->userStack = 1;
    }
    return 0;
}

// Zero is accepted as a bound. The value is read as signed so that "-3" reaches the test for
// negative values below and gets its own message.
int32_t CallGraphAnalyzer::SetMaxInstances(const StringList *requests, bool quiet)
{
    for (StringListNode *r = requests ? requests->head() : nullptr; r; r = r->next) {
        StringList words;
        const char *text = nullptr;
        STX_CallNode *node = NameValueRequest(r->value.c_str(), "max instance", quiet, &words, &text);
        if (!node)
            continue;
        int32_t value = 0;
        if (!read_signed(text, &value)) {
            Error(false, "could not parse specified max instance - \"%s\".", text);
            continue;
        }
        if (value < 0) {
            Error(false, "ignoring negative max instance value - \"%s\".", text);
            continue;
        }
        FunctionStackInfo *info = Info(node);
        info->maxInstances = value;
        info->userMaxInstances = 1;
        // The bound given by the user is held fixed unless the option allows it to be lowered.
        info->keepMaxInstances = Option(CGA_OPT_LOWER_COMMAND_LINE_MAX_INSTANCES) ? 0 : 1;
    }
    return 0;
}

// A request is split twice, first at the colon and then at the commas: "f:1,3-5" gives f the
// ranges 1-1 and 3-5. A level that cannot be parsed is reported and skipped while the others in
// the same request still count.
int32_t CallGraphAnalyzer::SetInterruptLevels(EntryPointInfo *entryInfo, const StringList *requests)
{
    InternalCheck(entryInfo != nullptr, CHECK_LEVELS_TARGET);
    for (StringListNode *r = requests ? requests->head() : nullptr; r; r = r->next) {
        StringList words;
        SplitRequest(":", r->value.c_str(), &words);
        if (words.count() != 2) {
            Error(false, "badly formed \"interrupt level\" specification - \"%s\".", r->value.c_str());
            continue;
        }
        const char *name = word_at(words, 0);
        STX_CallNode *node = FindFunctionNode(name, false);
        if (!node) {
            Error(false, "could not locate specified function - \"%s\" - in call graph.", name);
            continue;
        }
        StringList levels;
        SplitRequest(",", word_at(words, 1), &levels);
        for (StringListNode *l = levels.head(); l; l = l->next) {
            const char *text = l->value.c_str();
            char *end = nullptr;
            errno = 0;
            // Base 0 accepts decimal, octal and hexadecimal. The parse stops at the first
            // character that is not part of the number: at the end of the text for a single level,
            // or at the dash in "3-5", so that the upper bound starts one character later.
            const long low = strtol(text, &end, 0);
            uint32_t lo = static_cast<uint32_t>(low), hi = lo;
            if (end != text && *end == '\0') {
                // a single level
            } else if (end != text && *end == '-') {
                const char *second = end + 1;
                char *end2 = nullptr;
                const long high = strtol(second, &end2, 0);
                if (end2 == second) {
                    Error(false, "could not parse interrupt level - \"%s\".", text);
                    continue;
                }
                hi = static_cast<uint32_t>(high);
                // Both bounds belong to the range, so equal ones such as "4-4" are allowed and
                // stand for one level.
                if (lo > hi) {
                    Error(false, "interrupt range [%d-%d] does not range from [low-high].", static_cast<int32_t>(lo),
                          static_cast<int32_t>(hi));
                    continue;
                }
            } else {
                Error(false, "could not parse interrupt level - \"%s\".", text);
                continue;
            }
            auto *range = new InterruptLevelRange{lo, hi, nullptr};
            // Walking by the address of the link makes insertion at the head, in the middle and
            // into an empty list the same step. The list stays sorted by low: adding 3-4 to 1-1
            // and 5-7 puts it between them. Overlapping ranges are kept apart, and a new range
            // goes before an older one with the same low.
            InterruptLevelRange **at = &entryInfo->interruptLevels[node];
            while (*at && (*at)->low < lo)
                at = &(*at)->next;
            range->next = *at;
            *at = range;
        }
    }
    return 0;
}

// Naming a function twice replaces its record with a fresh one. Limits and depths set on the old
// record are lost, so entry point options have to be applied after this.
void CallGraphAnalyzer::MakeEntryPoint(STX_CallNode *node)
{
    FunctionStackInfo *info = Info(node);
    delete info->entryPoint;
    info->entryPoint = new EntryPointInfo;
    entryPoints.insert(node);
}

// Turns the named functions into entry points. A name that is not found is reported through Error
// with true as its first argument, unlike the skipped requests above.
int32_t CallGraphAnalyzer::SetEntryPoints(const StringList *names, bool alsoMain)
{
    for (StringListNode *n = names ? names->head() : nullptr; n; n = n->next) {
        STX_CallNode *node = FindFunctionNode(n->value.c_str(), false);
        if (!node) {
            Error(true, "could not locate specified entry point - \"%s\".", n->value.c_str());
            continue;
        }
        MakeEntryPoint(node);
        // When "_start" is named, main can be made an entry point as well. It is looked up
        // quietly, since its absence is no error here.
        if (alsoMain && !node->value.isByName() && gen_strequal(STX_NodeUseName(node), "_start")) {
            STX_CallNode *mainNode = FindFunctionNode("main", true);
            if (mainNode)
                MakeEntryPoint(mainNode);
        }
    }
    // The program's own entry is used only when there is no entry point at all. If that cannot be
    // found either, the set stays empty and no message is given here.
    if (entryPoints.empty()) {
        char *name = ProgramEntryName();
        STX_CallNode *node = name ? FindFunctionNode(name, true) : nullptr;
        if (node)
            MakeEntryPoint(node);
        gen_free_hook(name);
    }
    return 0;
}

// A label at either address is preferred to a bare address, and the first address to the second.
// The result is a copy that the caller must free, or null when there is no symbol table or neither
// address is valid.
char *CallGraphAnalyzer::ProgramEntryName()
{
    if (!symTab)
        return nullptr;
    const gadr a1 = ST_EntryAdrFromDnms(symTab, &scope);
    const gadr a2 = ST_StartAdr2FromDnms(symTab, &scope);
    ST_LinkLabel *label = nullptr;
    if (gadr_is_valid(a1)) {
        label = ST_LinkLabelFromAdr(symTab, &scope, a1, 1);
        gadr linked;
        if (!label && ST_LinkedSectionAdrFromAdr(symTab, &scope, a1, 1, &linked) == 0 && gadr_is_valid(linked))
            label = ST_LinkLabelFromAdr(symTab, &scope, linked, 1);
    }
    if (!label && gadr_is_valid(a2))
        label = ST_LinkLabelFromAdr(symTab, &scope, a2, 1);
    const char *text = nullptr;
    if (label)
        text = ST_MangledNameFromLinkLabel(label);
    else if (gadr_is_valid(a1))
        text = gadr_to_string(a1);
    else if (gadr_is_valid(a2))
        text = gadr_to_string(a2);
    // Copied with its terminator, so that the caller can free the result in the same way whether
    // it came from a label or from an address.
    return text ? static_cast<char *>(gen_memdup(text, strlen(text) + 1)) : nullptr;
}

void CallGraphAnalyzer::LinkStartupChain()
{
    STX_CallNode *start = FindFunctionNode("_start", true);
    STX_CallNode *crt0 = FindFunctionNode("__qvx_ind_crt0", true);
    STX_CallNode *crt1 = FindFunctionNode("__qvx_ind_crt1", true);
    STX_CallNode *mainNode = FindFunctionNode("main", true);
    // The middle call is added only when both of its neighbours, _start to crt0 and crt1 to main,
    // are already in the graph. If any of the four functions or either outer call is absent, the
    // graph is left as it is.
    if (start && crt0 && crt1 && mainNode && start->hasSuccessor(crt0) && crt1->hasSuccessor(mainNode) &&
        !crt0->hasSuccessor(crt1)) {
        add_edge(crt0, crt1);
        // The added call is what the tables lacked for this node; left set, the flag would still
        // have it counted among the nodes with missing information.
        Info(crt0)->missingCalls = 0;
    }
    if (!mainNode || !symTab)
        return;
    const char *machineText = ST_AttributeFromName(symTab, &scope, "machine");
    if (machineText && strcmp(machineText, "PIC30") == 0) {
        STX_CallNode *reset = FindFunctionNode("_resetPRI", true);
        // With the call already in the graph nothing is touched, missingCalls included.
        if (reset && !reset->hasSuccessor(mainNode)) {
            add_edge(reset, mainNode);
            Info(reset)->missingCalls = 0;
        }
    }
}

// argv[0] names the entry point and the options follow in pairs up to a closing null. For "f
// -stack_limit 512 -interrupt_depth 2" the index goes 1, 3, 5 and stops there. MakeEntryPoint must
// have run for the function, or the check below fails.
int32_t CallGraphAnalyzer::ApplyEntryOptions(const char *const *argv)
{
    STX_CallNode *node = argv && argv[0] ? FindFunctionNode(argv[0], true) : nullptr;
    InternalCheck(node && entryPoints.find(node) != entryPoints.end() && Info(node)->entryPoint,
                  CHECK_ENTRY_OPTIONS_TARGET);
    EntryPointInfo *info = Info(node)->entryPoint;
    for (int32_t i = 1; argv[i];) {
        const char *word = argv[i];
        // Reading one word ahead stays within the list, because argv[i] is not null and so the
        // closing null comes at i + 1 at the earliest.
        const char *value = argv[i + 1];
        if (gen_strequal(word, "-stack_limit")) {
            SetStackLimit(info, word, value);
        } else if (gen_strequal(word, "-interrupt_depth")) {
            SetInterruptDepth(info, word, value);
        } else if (gen_strequal(word, "-interrupt_level")) {
            // SetInterruptLevels takes a list of requests, so the single value is wrapped in one.
            StringList one;
            if (value)
                one.pushBackCStr(value);
            SetInterruptLevels(info, &one);
        } else {
            UsageError("%s option not allowed in entry point options list.\n", word);
            // Whether an unknown option takes a value cannot be told, so only the word itself is
            // skipped.
            ++i;
            continue;
        }
        // The option consumed its value; a missing one ends the list.
        if (!value)
            break;
        i += 2;
    }
    return 0;
}

void CallGraphAnalyzer::SetStackLimit(EntryPointInfo *info, const char *optionName, const char *text)
{
    InternalCheck(info != nullptr, CHECK_STACK_LIMIT_TARGET);
    uint64_t value = 0;
    if (read_unsigned(text, &value)) {
        // Zero is a valid limit, since "0" reads as a number, so hasStackLimit is what tells a
        // limit of 0 from no limit.
        info->stackLimit = value;
        info->hasStackLimit = 1;
    } else if (!text) {
        UsageError("%s option requires numeric argument.\n", optionName);
    } else {
        UsageError("%s %s option requires numeric argument.\n", optionName, text);
    }
}

// "max" and "none" both lift the limit on nesting. The last option given wins, as a number clears
// depthUnlimited again, and text that is not a number leaves the record unchanged. interruptDepth
// keeps its old value when the depth is unlimited, so depthUnlimited has to be looked at first.
void CallGraphAnalyzer::SetInterruptDepth(EntryPointInfo *info, const char *optionName, const char *text)
{
    int32_t value = 0;
    if (text && (gen_strequal(text, "max") || gen_strequal(text, "none"))) {
        info->depthUnlimited = 1;
        info->depthGiven = 1;
    } else if (read_signed(text, &value)) {
        info->interruptDepth = value;
        info->depthUnlimited = 0;
        info->depthGiven = 1;
    } else {
        UsageError("%s option requires numeric argument.\n", optionName);
    }
}

// Of several names the first is used, after an error about the rest. If it cannot be found,
// interruptEntry keeps the value it had.
void CallGraphAnalyzer::SetInterruptEntry(const StringList *names)
{
    if (!names || names->count() == 0)
        return;
    if (names->count() > 1)
        Error(false, "multiple interrupt entry points not supported");
    const char *name = names->head()->value.c_str();
    STX_CallNode *node = FindFunctionNode(name, false);
    if (!node) {
        Error(false, "could not locate specified function - \"%s\".", name);
        return;
    }
    interruptEntry = node;
}
