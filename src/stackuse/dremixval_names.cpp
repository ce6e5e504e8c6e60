// The run-time stack-usage validation's tables of names: the run-time
// library's helpers and start-up functions that it follows in ways of
// their own, and the library's recursions that are known and bounded (see
// dremixval_names.h).
#include "stackuse/dremixval_names.h"

#include <cstring>
#include <initializer_list>

#include <strings.h>

#include "stackuse/cganalyzer.h"
#include "symtab/core/staccess.h"
#include "symtab/symbols/stdloload.h"

namespace {

const char *UseName(const ST_LinkLabel *label)
{
    const char *n = label ? ST_UseNameFromLinkLabel(label) : nullptr;
    return n ? n : "";
}

bool StartsWith(const char *s, const char *p)
{
    return std::strncmp(s, p, std::strlen(p)) == 0;
}

bool ArchHasIndirectHelpers(uint32_t machine)
{
    return machine == 1 || machine == 3 || machine == 6 || machine == 10 || machine == 11 || machine == 12;
}

// Two decimal digits NN in [lo, hi] (every step-th from lo); rest points
// after them.
bool NumberThen(const char *s, int lo, int hi, int step, const char **rest)
{
    if (s[0] < '0' || s[0] > '9' || s[1] < '0' || s[1] > '9')
        return false;
    const int n = (s[0] - '0') * 10 + (s[1] - '0');
    if (n < lo || n > hi || (n - lo) % step != 0)
        return false;
    *rest = s + 2;
    return true;
}

bool RestIsOneOf(const char *rest, std::initializer_list<const char *> options)
{
    for (const char *o : options)
        if (std::strcmp(rest, o) == 0)
            return true;
    return false;
}

}  // namespace

bool DremixValIsIndirectBranchHelper(uint32_t machine, const ST_LinkLabel *label)
{
    if (!label || !ArchHasIndirectHelpers(machine))
        return false;
    const char *name = UseName(label);
    return ST_IsRunTimeLibraryLinkLabel(label, label->llc) &&
           (std::strstr(name, "__qvx_indirect_retpoline") || std::strstr(name, "__qvx_ifc_check"));
}

bool DremixValIsIfccHelper(uint32_t machine, const char *name)
{
    return ArchHasIndirectHelpers(machine) && name && strcasecmp(name, "__qvx_ifc_check") == 0;
}

bool DremixValIsPicHelper(uint32_t machine, const char *name)
{
    return machine == 5 && name &&
           (!std::strcmp(name, "__sfp_dd") || !std::strcmp(name, "__sfp_ff") || !std::strcmp(name, "__sfp_f"));
}

// Register save and restore helpers of the architectures that call them.
bool DremixValIsSaveRestoreHelper(uint32_t machine, const char *name)
{
    const char *r = nullptr;
    if (!name)
        return false;
    switch (machine) {
    case 4: { // PowerPC
        const char *s;
        if (StartsWith(name, "_save"))
            s = name + 5;
        else if (StartsWith(name, "_rest"))
            s = name + 5;
        else
            return false;
        if (StartsWith(s, "v")) {
            const char *t = s + 1;
            if (StartsWith(t, "r_"))
                t += 2;
            return NumberThen(t, 20, 31, 1, &r) && !*r;
        }
        if (StartsWith(s, "small_"))
            return NumberThen(s + 6, 8, 48, 8, &r) && !*r;
        if (StartsWith(s, "64gpr_ctr_"))
            return NumberThen(s + 10, 14, 31, 1, &r) && !*r;
        if (StartsWith(s, "32gpr_") || StartsWith(s, "64gpr_"))
            return NumberThen(s + 6, 14, 31, 1, &r) && RestIsOneOf(r, {"", "_x", "_t"});
        if (StartsWith(s, "gpr0_") || StartsWith(s, "gpr1_"))
            return NumberThen(s + 5, 14, 31, 1, &r) && !*r;
        if (StartsWith(s, "gpr_"))
            return NumberThen(s + 4, 14, 31, 1, &r) && RestIsOneOf(r, {"", "_l"});
        if (StartsWith(s, "fpr_"))
            return NumberThen(s + 4, 14, 31, 1, &r) && RestIsOneOf(r, {"", "_l", "_lf"});
        return false;
    }
    case 2: { // MIPS
        const char *s;
        if (StartsWith(name, "__saveg"))
            s = name + 7;
        else if (StartsWith(name, "__restg"))
            s = name + 7;
        else
            return false;
        if (StartsWith(s, "pr")) {
            const char *t = s + 2;
            if (!(NumberThen(t, 17, 23, 1, &r) || (NumberThen(t, 30, 30, 1, &r))))
                return false;
            return RestIsOneOf(r, {"_0", "_4", "_8"});
        }
        if (!NumberThen(s, 16, 30, 2, &r))
            return false;
        const int n = (s[0] - '0') * 10 + (s[1] - '0');
        if (n > 22 && n != 30)
            return false;
        return RestIsOneOf(r, {"", "s"});
    }
    case 6: // V850
        return StartsWith(name, "__qvxload") || StartsWith(name, "__qvx_load") || StartsWith(name, "__qvx_save") ||
               StartsWith(name, "__qvxsv") || StartsWith(name, "__qvxld") || StartsWith(name, "__qvxsave");
    case 8: { // SH
        if (!StartsWith(name, "_save") && !StartsWith(name, "_rest"))
            return false;
        const char *s = name + 5;
        if (s[0] >= '4' && s[0] <= '9' && !s[1])
            return true;
        return std::strchr("98754", s[0]) && s[0] && !std::strcmp(s + 1, "fp");
    }
    case 9: // FireFly
        return !std::strcmp(name, "__epilog") || !std::strcmp(name, "__prolog0") || !std::strcmp(name, "__prolog1");
    case 12: // RISCV
        return StartsWith(name, "__riscv_save_") || StartsWith(name, "__riscv_restore_");
    default:
        return false;
    }
}

// newlib's start-up, the program's entry: it chooses the program's stack
// (the stack base that semihosting reports, above the arguments the loader
// left) and lays the command line on it, one word per argument, so that no
// frame size holds what it takes.
bool DremixValIsStartUp(uint32_t machine, const char *name)
{
    return machine == 1 && name && (!std::strcmp(name, "_mainCRTStartup") || !std::strcmp(name, "_start"));
}

// newlib's start-up function that gives each processor mode a stack of its
// own: on the way it runs on the other modes' stacks, and it returns with
// the caller's stack moved below them.
bool DremixValIsStackSetUp(uint32_t machine, const char *name)
{
    return machine == 1 && name && !std::strcmp(name, "_stack_init");
}

// Recursions of the C++ run-time library that are known and bounded.
bool DremixValIsKnownLibraryRecursion(const CallGraphAnalyzer *a, const STX_CallNode *node, const char *name)
{
    if (!a || !name)
        return false;
    // newlib's formatted output to an unbuffered stream (stdout after
    // setvbuf(stdout, NULL, _IONBF, 0), stderr) formats into a buffer of
    // its own: __sbprintf calls the formatter again, once.
    for (const char *f : {"_vfprintf_r", "_vfiprintf_r", "_vfwprintf_r", "_vfiwprintf_r"})
        if (std::strcmp(name, f) == 0)
            return true;
    // An output stream's flush makes a sentry, which flushes the stream
    // tied to it first (at the program's end std::cerr flushes std::cout).
    // GNU's library names them as linked, std::ostream's "_ZNSo..." and
    // any other basic_ostream's "_ZNSt13basic_ostreamI...": names of
    // namespace std, which no program's own function has.
    if (StartsWith(name, "_ZNSo") || StartsWith(name, "_ZNSt13basic_ostreamI")) {
        const size_t n = std::strlen(name);
        return (n > 8 && std::strcmp(name + n - 8, "5flushEv") == 0) || std::strstr(name, "6sentryC1E") ||
               std::strstr(name, "6sentryC2E");
    }
    // The C++ run-time's type matching (catching an exception, a cast)
    // walks a class's bases, and a pointer type's pointee, through their
    // type information's virtual functions: as deep as the types go.
    if (StartsWith(name, "_ZNK10__cxxabiv1")) {
        for (const char *f : {"11__do_upcastE", "12__do_dyncastE", "20__do_find_public_srcE", "10__do_catchE",
                              "15__pointer_catchE"})
            if (std::strstr(name, f))
                return true;
        return false;
    }
    if (!a->cppLibrary)
        return false;
    if (StartsWith(name, "std::basic_ostream<") &&
        (std::strstr(name, ">::flush(") || std::strstr(name, ">::sentry::sentry(")))
        return true;
    const FunctionStackInfo *info = CallGraphAnalyzer::Info(node);
    if (info && info->libraryCode) {
        const char *n = name;
        if (StartsWith(n, "[local to ")) {
            const char *e = std::strstr(n, "]::");
            if (e)
                n = e + 3;
        }
        for (const char *p : {"traverse_base_classes(", "find_base_class_at_addr(", "rethrow_full", "__cxa_RaiseException"})
            if (StartsWith(n, p))
                return true;
        for (const char *x : {"__derived_to_base_conversion", "__throw", "__rethrow", "__cxa_throw", "__cxa_rethrow",
                              "_Unwind_RaiseException", "__qvx_cpp_personality_routine",
                              "__qvx_decr_ref_count_on_exception_ptr"})
            if (!std::strcmp(n, x))
                return true;
        return false;
    }
    if (!StartsWith(name, "std"))
        return false;
    auto has = [name](std::initializer_list<const char *> parts) {
        for (const char *p : parts)
            if (std::strstr(name, p))
                return true;
        return false;
    };
    if (StartsWith(name, "std::_Tree<"))
        return has({">>::_Erase(", ">>::_Copy(", ">>::_Copy_nodes<"});
    if (StartsWith(name, "std::basic_string"))
        return has({">>::assign", ">>::_Grow"});
    if (StartsWith(name, "std::_Hash<"))
        return has({">::_Check_size(", ">::_Reinsert(", ">::_Insert<"});
    if (StartsWith(name, "std::list<") || StartsWith(name, "std::forward_list<"))
        return has({">::_Sort<"});
    if (StartsWith(name, "std::_Sort<"))
        return true;
    if (StartsWith(name, "std::_Parser<"))
        return has({">::_Disjunction", ">::_Alternative", ">::_Wrapped_disjunction"});
    if (StartsWith(name, "std::time_get<"))
        return has({">::do_get("});
    if (StartsWith(name, "std::basic_streambuf<"))
        return has({">::sputn", ">::xsputn"});
    return false;
}
