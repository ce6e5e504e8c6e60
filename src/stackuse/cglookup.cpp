// Where the analyzer meets functions from outside its graph: label and name
// nodes, lookups by label, address and name, address texts, the tokenizer of
// request texts, node names in reports and frame sizes from debug
// information.
#include <cctype>
#include <cerrno>
#include <cstring>

#include "base/gennumber.h"
#include "base/genstr.h"
#include "stackuse/cganalyzer.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stprocsearch.h"
#include "symtab/core/stsearch.h"
#include "symtab/core/stsymaccess.h"
#include "symtab/symbols/stdloload.h"
#include "symtab/symbols/stframe.h"
#include "symtab/symbols/stscopewalk.h"
#include "symtab/symbols/stvar.h"
#include "symtab/symbols/stvarfromsym.h"
#include "symtab/symbols/stvartype.h"
#include "target/records/gadr.h"
#include "utility/ut_stringlist.h"

namespace {

// Translates between the texts that users and reports use for functions and types and the nodes of
// the call graph, and reads frame sizes from debug information. LabelNode and NameNode make the
// nodes; LabelNode also fills addressMap and uniqueNames, which the lookups read, so a node has to
// be made before a text can lead to it. A text passes from FindNode to FindFunctionNode, which
// tries uniqueNames first and then the symbol table through FindLabel and NodeOfLabel. NodeName
// goes the other way and, when asked to check, runs its own texts back through those lookups.
enum : uint8_t {
    LLC_DATA = 1,
    LLC_PROCEDURE = 2,
    LLC_UNDEFINED = 11,
    LABEL_INLINED = 8,  // first flag byte, on an Undefined label
    ST_PARAM = 3,
};

// The CHECK_ numbers are handed to InternalCheck along with the condition; CHECK_UNIQUE_NAMES_KEPT
// serves two places, FindLabel and NodeName. The last three values are arguments of the
// debug-information load in FrameSizeFromDebugInfo.
enum : int32_t {
    CHECK_ADDRESS_TEXT_IS_NUMBER = 20210319,
    CHECK_UNIQUE_NAMES_KEPT = 20130130,
    CHECK_UNIQUE_NAME_IS_THE_NODE = 20130129,
    CHECK_ADDRESS_TEXT_OF_FUNCTION = 20131115,
    LOAD_PERMANENT = 1,
    LOAD_TEMPORARY = 2,
    TABLE_SET_FRAMES = 14,
};

// A leading digit is what separates an address text from a name, since a C or C++ identifier
// cannot begin with one. The cast matters because isdigit is undefined for negative char values.
bool starts_with_digit(const char *s)
{
    return s && isdigit(static_cast<unsigned char>(s[0]));
}

// ".f."/".F." (function) or ".t."/".T." (type) prefix: 'f', 't' or 0.
char kind_prefix(const char *name)
{
    // The order of the tests keeps the reads inside the string: for "." the test of name[1] stops
    // before name[2] is touched.
    if (!name || name[0] != '.' || !name[1] || name[2] != '.')
        return 0;
    char c = static_cast<char>(tolower(static_cast<unsigned char>(name[1])));
    return c == 'f' || c == 't' ? c : 0;
}

// The name without a ".f."/".t." prefix of the wanted kind; null when it
// carries the other kind's prefix.
const char *name_of_kind(const char *name, char kind)
{
    // For kind 'f', ".f.main" gives "main" and ".t.main" gives null, while plain "main" comes back
    // unchanged for either kind. A null name also comes back as null, so callers need only one
    // test.
    char k = kind_prefix(name);
    if (!k)
        return name;
    return k == kind ? name + 3 : nullptr;
}

bool non_empty(const char *s)
{
    return s && *s;
}

}  // namespace

const char *FixKindName(int32_t kind)
{
    // The position in the table is the kind, from 0 for "wrap" to 8 for "trivial jmp", so a new
    // name belongs at the index of its kind. The bound follows the table's size.
    static const char *const names[] = {"wrap",         "veneer caller", "extra",       "ctor",       "subst",
                                        "veneer callee", "deleted arc",   "added arc", "trivial jmp"};
    return kind >= 0 && kind < int32_t(sizeof names / sizeof names[0]) ? names[kind] : "unrecognized";
}

// ---- node making and finding ----

STX_CallNode *CallGraphAnalyzer::LabelNode(ST_LinkLabel *label)
{
    // With CGA_OPT_USE_ACTUAL_CALLS the address identifies the node, so labels at one address
    // share it; otherwise the label itself is the key.
    STX_CallNode *node = nullptr;
    if (Option(CGA_OPT_USE_ACTUAL_CALLS)) {
        node = addressMap[label->address];
        // Decides which label represents a shared address. A label outside a dummy module beats
        // one inside, whatever their sizes, unless the option turns that rule off. Otherwise a
        // sized label replaces an unsized one. Two different nonzero sizes, say 16 and then 24,
        // leave the first label in place and give a warning. An Undefined label does not compete
        // at all.
        if (node && label->llc != LLC_UNDEFINED) {
            ST_LinkLabel *current = node->value.label;
            bool currentDummy = LinkLabelInDummyModule(current);
            bool newDummy = LinkLabelInDummyModule(label);
            if (!Option(CGA_OPT_DONT_CHOOSE_LABEL_BASED_ON_DUMMY_DLO) && currentDummy != newDummy) {
                if (currentDummy)
                    node->value.label = label;
            } else if (current->size == 0) {
                if (label->size != 0)
                    node->value.label = label;
            } else if (label->size != 0 && label->size != current->size) {
                Warning("found two labels, %s (size %I64d) and %s (size %I64d), at the same address 0x%x\n",
                        ST_UseNameFromLinkLabel(current), current->size, ST_UseNameFromLinkLabel(label), label->size,
                        label->address.lo);
            }
        }
    }
    if (!node) {
        node = find_or_create_node(STX_CallData(label));
        SetInfo(node, NewFunctionStackInfo());
        if (Option(CGA_OPT_USE_ACTUAL_CALLS))
            addressMap[label->address] = node;
    }
    // Runs for a reused node too, so the names of a second label at the same address are
    // registered for the shared node.
    if (!Option(CGA_OPT_NO_UNIQUE_FUNC_NAME_MAP)) {
        const char *use = ST_UseNameFromLinkLabel(label);
        const char *link = ST_LinkNameFromLinkLabel(label);
        // The link name is dropped when it equals the use name; otherwise the second pass of the
        // loop would find the entry just made by the first and mark the node's own name as
        // ambiguous.
        const char *names[2] = {use, gen_strcmp(use, link) != 0 ? link : nullptr};
        for (const char *name : names) {
            if (!name)
                continue;
            UTString key(name);
            auto *e = uniqueNames.findOrNull(key);
            // A name met again keeps its entry with a null value, meaning ambiguous. Erasing the
            // entry instead would let a third function of that name look unique.
            if (e)
                e->value = nullptr;
            else
                uniqueNames.insert(key, node);
        }
    }
    return node;
}

// A node known by name has no label to take a size from, so its frame size and missing calls are
// set to 0 here. A new info record is passed to SetInfo on each call, even when the node already
// existed.
STX_CallNode *CallGraphAnalyzer::NameNode(const char *name)
{
    STX_CallNode *node = find_or_create_node(STX_CallData(name));
    FunctionStackInfo *info = NewFunctionStackInfo();
    info->frameSize = 0;
    info->missingCalls = 0;
    SetInfo(node, info);
    return node;
}

// Only looks up and makes nothing, unlike LabelNode. It must use the same key as LabelNode, the
// address or the label depending on the option, or it would miss existing nodes.
STX_CallNode *CallGraphAnalyzer::NodeOfLabel(ST_LinkLabel *label)
{
    if (!label)
        return nullptr;
    if (Option(CGA_OPT_USE_ACTUAL_CALLS)) {
        auto *e = addressMap.findOrNull(label->address);
        return e ? e->value : nullptr;
    }
    return find_node(STX_CallData(label));
}

ST_LinkLabel *CallGraphAnalyzer::LabelAtAddress(uint64_t address)
{
    gadr a;
    gadr_from_u64(a, address);
    return ST_LinkLabelFromAdr(symTab, &scope, a, 1);
}

STX_CallNode *CallGraphAnalyzer::NodeAtAddress(uint64_t address)
{
    if (Option(CGA_OPT_USE_ACTUAL_CALLS)) {
        gadr a;
        gadr_from_u64(a, address);
        // The map is asked with the exact address first. Failing that, the symbol table supplies a
        // label, and NodeOfLabel searches again with that label's own address.
        auto *e = addressMap.findOrNull(a);
        if (e && e->value)
            return e->value;
    }
    return NodeOfLabel(LabelAtAddress(address));
}

// Chooses one kind of lookup from the form of the name and the options: address, link name, use
// name or mangled name. Only if that finds nothing is a '#' in the name taken as a separator
// between file and function.
ST_LinkLabel *CallGraphAnalyzer::FindLabel(const char *name)
{
    if (!name)
        return nullptr;
    ST_LinkLabel *label = nullptr;
    if (starts_with_digit(name)) {
        uint64_t address = 0;
        if (ParseAddress(name, &address))
            label = LabelAtAddress(address);
    } else if (Option(CGA_OPT_PRINT_UNIQUE_FUNC_NAMES)) {
        InternalCheck(!Option(CGA_OPT_NO_UNIQUE_FUNC_NAME_MAP), CHECK_UNIQUE_NAMES_KEPT);
        label = ST_LinkLabelFromLinkName(symTab, &scope, name);
    } else if (!Option(CGA_OPT_MANGLED_NAMES) && !Option(CGA_OPT_NO_MANGLED_NAME_FIXES)) {
        label = ST_LinkLabelFromUseName(symTab, &scope, name, LLC_PROCEDURE);
    } else {
        label = ST_LinkLabelFromMangledName(symTab, &scope, name, LLC_PROCEDURE);
    }
    const char *hash = label ? nullptr : strchr(name, '#');
    if (hash) {
        UTString before(name, int32_t(hash - name));
        const char *after = hash + 1;
        // Both orders are accepted, file first: "a.c#foo" is tried as function foo in a.c, then as
        // function a.c in file foo.
        label = LabelInFile(after, before.c_str());
        if (!label)
            label = LabelInFile(before.c_str(), after);
    }
    return label;
}

ST_LinkLabel *CallGraphAnalyzer::LabelInFile(const char *function, const char *file)
{
    STDbg *dbg = nullptr;
    // A source file name takes precedence, and the text is tried as an object file only when no
    // source file matches. If the source file matches but gives no debug data, the object file is
    // not tried.
    if (ST_File *f = ST_FileFromName(symTab, &scope, file, 0))
        dbg = ST_DbgFromFile(f);
    else if (ST_DloFile *dlo = ST_DloFileFromName(symTab, &scope, file))
        dbg = ST_DbgFromDloFile(dlo);
    if (!dbg)
        return nullptr;
    ST_Proc *proc = !Option(CGA_OPT_MANGLED_NAMES) && !Option(CGA_OPT_NO_MANGLED_NAME_FIXES)
                        ? ST_ProcFromUseName(dbg, &scope, function)
                        : ST_ProcFromMangledName(dbg, &scope, function);
    return proc ? ST_LinkLabelFromProc(proc) : nullptr;
}

STX_CallNode *CallGraphAnalyzer::FindFunctionNode(const char *name, bool quiet)
{
    name = name_of_kind(name, 'f');
    if (!name)
        return nullptr;
    STX_CallNode *node = nullptr;
    if (!Option(CGA_OPT_NO_UNIQUE_FUNC_NAME_MAP)) {
        auto *e = uniqueNames.findOrNull(UTString(name));
        // A name missing from the map and one held as ambiguous both give null here, and both go
        // on to the symbol table below.
        node = e ? e->value : nullptr;
    }
    if (!node) {
        if (Option(CGA_OPT_USE_ACTUAL_CALLS) && starts_with_digit(name)) {
            uint64_t address = 0;
            if (ParseAddress(name, &address))
                node = NodeAtAddress(address);
        } else {
            node = NodeOfLabel(FindLabel(name));
        }
    }
    // Reports only the case where the symbol table knows a procedure of this use name but no node
    // was found for it. A wholly unknown name passes silently, and FindNode reports it if no type
    // matches either.
    if (!node && !quiet && !Option(CGA_OPT_NO_UNIQUE_FUNC_NAME_MAP) &&
        ST_LinkLabelFromUseName(symTab, &scope, name, LLC_PROCEDURE))
        Error(true, "could not locate specified function - \"%s\" - name might not be unique", name);
    return node;
}

STX_CallNode *CallGraphAnalyzer::FindTypeNode(const char *name)
{
    name = name_of_kind(name, 't');
    return name ? find_node(STX_CallData(name)) : nullptr;
}

// The function wins when a name fits both a function and a type, and the clash is reported unless
// quiet. A ".f." or ".t." prefix settles it beforehand, because the lookup of the other kind then
// returns null.
STX_CallNode *CallGraphAnalyzer::FindNode(const char *name, const char *kindText, bool quiet)
{
    STX_CallNode *f = FindFunctionNode(name, quiet);
    STX_CallNode *t = FindTypeNode(name);
    if (f) {
        if (!quiet && t)
            Error(false, "found both func and type nodes for specified %s \"%s\".", kindText, name);
        return f;
    }
    if (!t && !quiet)
        Error(false, "could not locate specified %s - \"%s\".", kindText, name);
    return t;
}

// Reads what AddressText writes, including the split form for addresses over 32 bits. Callers test
// for a leading digit first, and *out is left untouched when the result is false.
bool CallGraphAnalyzer::ParseAddress(const char *text, uint64_t *out)
{
    InternalCheck(starts_with_digit(text), CHECK_ADDRESS_TEXT_IS_NUMBER);
    char *end = nullptr;
    errno = 0;
    uint64_t value = gen_strtoull(text, &end, 0);
    if (errno == ERANGE || errno == EINVAL)
        Error(true, "unable to parse and store address (\"%s\"). Reason: %s. Aborting...\n", text, strerror(errno));
    // A zero followed by more text is refused, so "0abc" is no address, whereas plain "0" is.
    if (end == text || (value == 0 && *end))
        return false;
    // The part before '_' is the high half: "0x00000001_00000010" gives 1, then 0x10, and so (1 <<
    // 32) | 0x10 = 0x100000010. Without hex digits after the '_' the first value stands alone.
    if (text[0] == '0' && text[1] == 'x' && *end == '_') {
        char *lowEnd = nullptr;
        errno = 0;
        uint64_t low = gen_strtoull(end + 1, &lowEnd, 16);
        if (errno == 0 && lowEnd != end + 1)
            value = (value << 32) | low;
    }
    *out = value;
    return true;
}

// Splits at any delimiter character but carries "::" over whole, so C++ scopes survive a ':'
// delimiter: "a::b:c" gives "a::b" and "c". Empty pieces are dropped, and without delimiters the
// text is one piece.
void CallGraphAnalyzer::SplitKeepingScopes(const char *delimiters, const char *text, StringList *out)
{
    if (!text || !*text)
        return;
    if (!delimiters || !*delimiters) {
        out->pushBackCStr(text);
        return;
    }
    UTString piece("");
    for (const char *p = text; *p; ++p) {
        if (p[0] == ':' && p[1] == ':') {
            piece += "::";
            ++p;
        } else if (strchr(delimiters, *p)) {
            if (piece.length() > 0)
                out->pushBack(piece);
            piece = "";
        } else {
            piece += *p;
        }
    }
    if (piece.length() > 0)
        out->pushBack(piece);
}

// ---- names ----

UTString CallGraphAnalyzer::AddressText(STX_CallNode *node, bool preferLinkName)
{
    // Valid only for function nodes and with CGA_OPT_PRINT_UNIQUE_FUNC_NAMES on.
    InternalCheck(node && !node->value.isByName() && Option(CGA_OPT_PRINT_UNIQUE_FUNC_NAMES),
                  CHECK_ADDRESS_TEXT_OF_FUNCTION);
    const ST_LinkLabel *label = node->value.label;
    UTString text;
    const char *link = ST_LinkNameFromLinkLabel(label);
    if (preferLinkName && non_empty(link))
        text = link;
    else if (Option(CGA_OPT_VALIDATE))
        text = "0xaddress";
    else if (!label)
        text = "";
    else if (label->address.hi == 0)
        text.format("0x%08x", label->address.lo);
    else
        text.format("0x%08x_%08x", label->address.hi, label->address.lo);
    return text;
}

// Gives the text a report shows for a node; a null node gives an empty text. The check flag only
// adds error messages about lookups that fail to return to the node and leaves the text as it is.
UTString CallGraphAnalyzer::NodeName(STX_CallNode *node, bool check)
{
    UTString text;
    if (!node)
        return text;
    if (node->value.isByName()) {
        const char *n = node->value.name ? node->value.name : "";
        if (check && FindTypeNode(n) != node)
            Error(false, "lookup failed for typeName: %s\n", n);
        if (node == addressTakenNode)
            text = n;
        else
            text.format("(%s *)", n);
        return text;
    }
    if (Option(CGA_OPT_LINK_NAMES_ONLY))
        return AddressText(node, true);
    if (!Option(CGA_OPT_PRINT_UNIQUE_FUNC_NAMES))
        return UTString(STX_NodeDisplayName(node, Option(CGA_OPT_MANGLED_NAMES),
                                            Option(CGA_OPT_SKIP_MANGLED_IN_STATIC)));
    InternalCheck(!Option(CGA_OPT_NO_UNIQUE_FUNC_NAME_MAP), CHECK_UNIQUE_NAMES_KEPT);
    if (check) {
        UTString byAddress = AddressText(node, false);
        if (FindFunctionNode(byAddress.c_str(), true) != node)
            Error(false, "lookup failed for func adr: %s\n", byAddress.c_str());
        // A link name that two functions share (file-local ones of two
        // modules) names neither: the map holds it as ambiguous, and the
        // lookup cannot lead back to this node.
        UTString byLink = AddressText(node, true);
        auto *shared = uniqueNames.findOrNull(byLink);
        if (!(shared && !shared->value) && FindFunctionNode(byLink.c_str(), true) != node)
            Error(false, "lookup failed for func link name: %s\n", byLink.c_str());
    }
    UTString use(STX_NodeUseName(node));
    // A use name that belongs to one node is enough by itself. Shared names, or all names under
    // CGA_OPT_SHOW_DISAMB, get the address or link name in parentheses to tell them apart.
    if (!Option(CGA_OPT_SHOW_DISAMB)) {
        auto *e = uniqueNames.findOrNull(use);
        if (e && e->value) {
            InternalCheck(e->value == node, CHECK_UNIQUE_NAME_IS_THE_NODE);
            if (check && FindFunctionNode(use.c_str(), true) != node)
                Error(false, "lookup failed for useName: %s\n", use.c_str());
            return use;
        }
    }
    UTString address = AddressText(node, Option(CGA_OPT_USE_LINK_NAMES_FOR_DISAMB));
    text.format("%s (%s)", use.c_str(), address.c_str());
    return text;
}

// ---- frame sizes ----

namespace {

// The bytes the parameters of a procedure take on an x86 stack: each sized
// parameter rounded up to a 4-byte slot.
int64_t parameter_bytes(ST_Proc *proc, const ST_Scope *scope)
{
    ST_ProcSymSearch search;
    if (!proc || ST_StartProcSymSearch(&search, proc, 0, 1, 0) != 0)
        return 0;
    int64_t total = 0;
    while (_ST_Sym *sym = ST_NextProcSym(&search)) {
        if (sym->st != ST_PARAM)
            continue;
        ST_Var var;
        if (ST_VarFromSym(&var, scope, sym, 0, 0) != 0)
            continue;
        int64_t size = ST_ByteSizeFromVar(&var, 0);
        // Sizes of 1, 4 and 6 bytes take 4, 4 and 8, which makes 16. Parameters whose variable or
        // size cannot be had add nothing.
        if (size > 0)
            total += (size + 3) & ~int64_t(3);
    }
    return total;
}

}  // namespace

// Returns the stack bytes of a function, or -1 when the debug information does not tell. The early
// returns of 0 come before the canonical and per-machine steps, so those cases get no additions.
int64_t CallGraphAnalyzer::FrameSizeFromDebugInfo(ST_LinkLabel *label)
{
    // x86 stays with the temporary load; it is the one machine whose result also walks the
    // procedure's symbols, in parameter_bytes.
    ST_Proc *proc = Option(CGA_OPT_USE_PARTIAL_DBG_LOADS) && machine != CGA_MACHINE_X86
                        ? ST_ProcFromLinkLabelWithLoad(label, TABLE_SET_FRAMES, LOAD_PERMANENT)
                        : ST_ProcFromLinkLabelWithLoad(label, 0, LOAD_TEMPORARY);
    int64_t size = ST_FrameSizeFromProc(proc);
    if (size == -1 && ST_ProcFlag2FromProc(proc) == 1)
        return 0;
    if (label && (label->flagsA & LABEL_INLINED)) {
        if (gadr_is_null_or_invalid(label->address))
            return 0;
        if (size == -1 && label->size == 0) {
            // An inlined label without size or frame takes the answer of another label at its
            // address. The test against label itself keeps the call from repeating on the same
            // label.
            ST_LinkLabel *other = ST_LinkLabelFromAdr(symTab, &scope, label->address, 1);
            if (other && other != label)
                return FrameSizeFromDebugInfo(other);
        }
    }
    // Gives 1 for every function that gets this far, even one of unknown size.
    if (Option(CGA_OPT_CANONICAL_FRAMES))
        return 1;
    if (machine == CGA_MACHINE_MIPS && size == -1 && ST_HasFrameInfoAndNoFrameFlag(proc))
        size = 0;
    // Has to come before the MIPS sign change, which would turn the unknown -1 into a frame of 1
    // byte.
    if (size == -1)
        return -1;
    switch (machine) {
    case CGA_MACHINE_MIPS: {
        // The size may be negative here, so its magnitude is used. A negative frame offset adds
        // its own magnitude: size 32 with offset -8 gives 40. Only without one does the mask
        // count: bit 31 adds 4 bytes, or 8 on 64-bit, and bit 0 doubles that.
        size = size < 0 ? -size : size;
        int64_t r = ST_FrameOffsetFromProc(proc);
        uint32_t f = ST_FrameMaskFromProc(proc);
        if (r < 0)
            size += -r;
        else if (f & 0x80000000u)
            size += Option(CGA_OPT_IS_MIPS_64BIT) ? ((f & 1) ? 16 : 8) : ((f & 1) ? 8 : 4);
        return size;
    }
    case CGA_MACHINE_ARM:
        return size + 4;
    case CGA_MACHINE_X86:
        // A frame of 40 bytes with parameters of 1 and 6 bytes gives 40 + 4 + (4 + 8) = 56.
        return size + 4 + parameter_bytes(proc, &scope);
    default:
        return size;
    }
}
