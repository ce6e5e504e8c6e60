// End to end over a real ARM program: the kit writes hello.dnm and
// hello.dla for hello.elf, the library reads them back and loads every
// module's debug file from the archive; procedures, literal pools, frames
// and calls are checked against the ELF file as the object-file library
// reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "base/genalloc.h"
#include "objfile/elf_digest.h"
#include "objfile/genelf.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stscope.h"
#include "symtab/core/stsymtab.h"
#include "symtab/dlakit/st_dlakit.h"
#include "symtab/files/stdbo.h"
#include "symtab/files/stdnm.h"
#include "symtab/st_messages.h"
#include "symtab/st_testdir.h"

namespace {

struct ElfFunction {
    std::string name;
    uint32_t begin;
    uint32_t end;
};

// Function symbols and "$d" mapping symbols through the ELF library; in
// *unsized, the addresses of function symbols without a size and of global
// symbols without a type (newlib's _start), and in *symbols the addresses
// of every other symbol but the mapping symbols.
void read_elf_symbols(const std::string &path, std::map<uint32_t, ElfFunction> *functions,
                      std::vector<uint32_t> *dataMarks, std::set<uint32_t> *unsized = nullptr,
                      std::set<uint32_t> *others = nullptr)
{
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << path;
    Elf64_Sym *symbols = nullptr;
    char *strings = nullptr;
    int32_t status = 0;
    genelf_set_error_status(&status);
    uint64_t n = genelf_read_symtab_and_strtab(f, &symbols, &strings);
    genelf_set_error_status(nullptr);
    fclose(f);
    ASSERT_GT(n, 0u);
    for (uint64_t k = 0; k < n; ++k) {
        const Elf64_Sym &s = symbols[k];
        const std::string name = strings + s.st_name;
        const uint32_t value = static_cast<uint32_t>(s.st_value);
        const uint8_t type = s.st_info & 0xF, bind = s.st_info >> 4;
        if (type == 2 && s.st_size > 0 && s.st_shndx != 0)
            functions->emplace(value & ~1u, ElfFunction{name, value & ~1u, (value & ~1u) + uint32_t(s.st_size)});
        else if (name == "$d" || name.rfind("$d.", 0) == 0)
            dataMarks->push_back(value);
        else if (unsized && s.st_shndx != 0 && s.st_size == 0 && (type == 2 || (type == 0 && bind != 0)))
            unsized->insert(value & ~1u);
        if (others && s.st_shndx != 0 && !name.empty() && name[0] != '$')
            others->insert(value & ~1u);
    }
    gen_free_hook(symbols);
    gen_free_hook(strings);
}

// A symbol of an ELF file as the object-file library reads it, and
// whether its section is code (allocated and executable).
struct ElfSymbolInSection {
    std::string name;
    uint32_t value;
    bool inCode;
};

std::vector<ElfSymbolInSection> read_elf_symbols_in_sections(const std::string &path)
{
    std::vector<ElfSymbolInSection> out;
    FILE *f = fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr) << path;
    if (!f)
        return out;
    Elf64_Sym *symbols = nullptr;
    char *strings = nullptr, *names = nullptr;
    Elf64_Shdr *headers = nullptr;
    int32_t status = 0;
    genelf_set_error_status(&status);
    const uint64_t n = genelf_read_symtab_and_strtab(f, &symbols, &strings);
    fseek(f, 0, SEEK_SET);
    const uint32_t sections = genelf_read_shdrs_and_shstrtab(f, &headers, &names);
    genelf_set_error_status(nullptr);
    fclose(f);
    for (uint64_t k = 0; k < n; ++k) {
        const Elf64_Sym &s = symbols[k];
        const bool inCode = s.st_shndx > 0 && s.st_shndx < sections && (headers[s.st_shndx].sh_flags & 6) == 6;
        out.push_back({strings + s.st_name, static_cast<uint32_t>(s.st_value), inCode});
    }
    gen_free_hook(symbols);
    gen_free_hook(strings);
    gen_free_hook(headers);
    gen_free_hook(names);
    return out;
}

// The procedures of a program as the kit converts it, by name (the first
// of a name), and the functions whose address it takes.
void convert_procs(const std::string &program, std::map<std::string, st_kit::Proc> *procs,
                   std::set<std::string> *taken = nullptr)
{
    st_kit::Program p;
    std::string error;
    ASSERT_EQ(st_kit::ProgramFromElf(std::string(OSTRIX_ARM_PROGRAMS) + "/" + program, &p, &error), 0) << error;
    for (const st_kit::Module &m : p.modules) {
        if (taken)
            taken->insert(m.addressTaken.begin(), m.addressTaken.end());
        for (const st_kit::Proc &x : m.procs)
            procs->emplace(x.name, x);
    }
}

class ElfKitTest : public StTempDirTest {};

TEST_F(ElfKitTest, HelloLoadsFromItsArchive)
{
    const std::string elf = std::string(OSTRIX_ARM_PROGRAMS) + "/hello.elf";
    std::map<uint32_t, ElfFunction> functions;
    std::vector<uint32_t> dataMarks;
    std::set<uint32_t> unsized, others;
    read_elf_symbols(elf, &functions, &dataMarks, &unsized, &others);
    ASSERT_FALSE(functions.empty());

    st_kit::Program program;
    std::string error;
    ASSERT_EQ(st_kit::ProgramFromElf(elf, &program, &error), 0) << error;
    const std::string base = file("hello");
    ASSERT_EQ(st_kit::WriteProgram(program, base, &error), 0) << error;

    StMessages messages;
    ST_SymTab *t = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    STDnm *d = ST_LoadDnmFile(t, nullptr, (base + ".dnm").c_str(), 1, 0);
    ASSERT_NE(d, nullptr) << messages.last();
    ASSERT_EQ(d->dloFilesCount, static_cast<int32_t>(program.modules.size()));

    std::map<uint32_t, int32_t> seen;
    int32_t pools = 0, startUp = 0;
    const ST_Proc *mainProc = nullptr;
    ST_BeginDlaAccess(t);
    for (int32_t i = 0; i < d->dloFilesCount; ++i) {
        STDbg *dbg = ST_LoadDloFile(t, d, i, 15, 1);
        ASSERT_NE(dbg, nullptr) << i << ": " << messages.last();
        for (int32_t p = 0; p < dbg->procsCount; ++p) {
            const ST_Proc &proc = dbg->procs[p];
            const std::string name = STDbg_StringFromIss(dbg, proc.useName);
            auto it = functions.find(proc.begin.lo);
            if (it != functions.end()) {
                EXPECT_EQ(proc.end.lo, it->second.end) << name;
                ++seen[proc.begin.lo];
            } else {
                // The start-up's unsized symbols reach up to the next symbol.
                EXPECT_EQ(unsized.count(proc.begin.lo), 1u) << name;
                auto next = others.upper_bound(proc.begin.lo);
                ASSERT_NE(next, others.end()) << name;
                EXPECT_EQ(proc.end.lo, *next) << name;
                ++startUp;
            }
            ASSERT_LT(proc.iLineStab, proc.iLineStabMax) << name;
            // Each literal pool inside the procedure lies in data: the last
            // stab at or before it is a data stab (hand-written start-up
            // code has pools that follow one another).
            for (uint32_t mark : dataMarks) {
                if (mark <= proc.begin.lo || mark >= proc.end.lo)
                    continue;
                const ST_LineStab *last = nullptr;
                for (int32_t s = proc.iLineStab; s < proc.iLineStabMax; ++s)
                    if (static_cast<uint32_t>(dbg->lines[s].dadr) <= mark - proc.begin.lo)
                        last = &dbg->lines[s];
                EXPECT_TRUE(last && ST_LineStabLck(last) == 16 && ST_LineStabIsNotText(last) == 1)
                    << name << " pool at 0x" << std::hex << mark;
                ++pools;
            }
            if (name == "main") {
                mainProc = &proc;
                EXPECT_EQ(ST_NameFromDloFile(&d->dloFiles[i]), std::string("hello.o"));
            }
        }
    }
    EXPECT_EQ(seen.size(), functions.size());
    EXPECT_GT(startUp, 0);
    EXPECT_GT(pools, 0);
    ASSERT_NE(mainProc, nullptr);

    // main's frame (push {r4, r5, r6, lr}) and its calls, with the calls set.
    STDbg *hello = mainProc->dbg;
    ASSERT_GE(mainProc->iFrameInfo, 0);
    EXPECT_EQ(hello->frames[mainProc->iFrameInfo].a, 16);
    EXPECT_EQ(hello->frames[mainProc->iFrameInfo].value1, 0x4070u);
    hello = ST_LoadDloFileFromDloFileInfo(hello->dloFile, 16, 1);
    ASSERT_NE(hello, nullptr);
    std::vector<std::string> calls;
    bool inMain = false;
    for (int32_t k = 0; k < hello->actualCallsCount; ++k) {
        const ST_ActualCall &c = hello->actualCalls[k];
        const std::string name = c.callee ? STDbg_StringFromIss(hello, static_cast<ST_Iss>(c.callee)) : "";
        if (c.flags & (4 << 8)) {
            if (inMain && name.empty())
                break;
            inMain = name == "main";
            if (inMain) {
                EXPECT_EQ(c.value, 16);
            }
        } else if (inMain) {
            calls.push_back(name);
        }
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"puts", "fib", "printf"}));
    ST_EndDlaAccess(t);
    ST_FreeSymTab(t);
}

// A GNU-built program at -O0: frames below a frame pointer come from the
// code's stack adjustments (the CFA rules alone give 8 and 4), calls
// through pointers lead to the functions whose address the program takes,
// the start-up's _start (no size, no type) is a procedure, the attribute
// "machine" says ARM, "program.contents" what the executable loads and
// "producer" the converter. A frame lowered by a register amount (alloca)
// is known only in part.
TEST_F(ElfKitTest, GnuProgramFramesPointersAndStartUp)
{
    st_kit::Program program;
    std::string error;
    const std::string elf = std::string(OSTRIX_ARM_PROGRAMS) + "/su_newlib.elf";
    ASSERT_EQ(st_kit::ProgramFromElf(elf, &program, &error), 0) << error;
    EXPECT_TRUE(program.unfollowedFrames.empty());
    std::string contents;
    ASSERT_TRUE(elf_contents_digest(elf.c_str(), &contents));
    std::vector<std::pair<std::string, std::string>> attributes;
    for (const st_kit::Attribute &a : program.attributes)
        attributes.emplace_back(a.name, a.value);
    EXPECT_EQ(attributes, (std::vector<std::pair<std::string, std::string>>{
                              {"machine", "ARM"}, {"program.contents", contents}, {"producer", "st_mkdla"}}));
    std::vector<int64_t> twins;
    std::set<std::string> taken, mainCalls;
    bool startUp = false;
    for (const st_kit::Module &m : program.modules) {
        taken.insert(m.addressTaken.begin(), m.addressTaken.end());
        for (const st_kit::Proc &p : m.procs) {
            if (p.name == "twin")
                twins.push_back(p.frameSize);
            if (p.name == "main")
                mainCalls.insert(p.calls.begin(), p.calls.end());
            startUp = startUp || ((p.name == "_start" || p.name == "_mainCRTStartup") && p.end > p.begin + 0x40);
        }
    }
    ASSERT_EQ(twins.size(), 2u);
    std::sort(twins.begin(), twins.end());
    EXPECT_GE(twins[0], 40 + 4) << "volatile char pad[40] and the frame pointer";
    EXPECT_GE(twins[1], 64 + 8) << "char buffer[64], the frame pointer and the return address";
    EXPECT_TRUE(taken.count("twin") && taken.count("square") && taken.count("negate"));
    EXPECT_TRUE(mainCalls.count("<<unknown func ptr>>") && mainCalls.count("twin_other"));
    EXPECT_TRUE(startUp);

    ASSERT_EQ(st_kit::ProgramFromElf(std::string(OSTRIX_ARM_PROGRAMS) + "/su_alloca.elf", &program, &error), 0)
        << error;
    EXPECT_TRUE(program.unfollowedFrames.empty());
    int32_t partial = 0;
    for (const st_kit::Module &m : program.modules)
        for (const st_kit::Proc &p : m.procs)
            if (p.incompleteStack) {
                ++partial;
                EXPECT_EQ(p.name, "fill");
                EXPECT_GE(p.frameSize, 8) << "the frame pointer and the return address";
            }
    EXPECT_EQ(partial, 1);
}

// Code without call-frame information, or with an FDE without a rule:
// every store that writes the stack pointer back counts toward the frame,
// in ARM and Thumb-2, and so does the Thumb of ARMv4T lowering SP through a
// register that holds SP less an amount (the names end in the frame size);
// lowering it by a register amount makes the frame known only in part,
// also where the code stores the register on the way. A function that
// goes on in another's code takes its frame and calls; a call past a
// function's start is a call of that function.
TEST_F(ElfKitTest, StoresThatWriteTheStackPointerBackMakeTheFrame)
{
    st_kit::Program program;
    std::string error;
    ASSERT_EQ(st_kit::ProgramFromElf(std::string(OSTRIX_ARM_PROGRAMS) + "/bare_sp_stores.elf", &program, &error), 0)
        << error;
    std::map<std::string, st_kit::Proc> procs;
    for (const st_kit::Module &m : program.modules)
        for (const st_kit::Proc &p : m.procs)
            procs.emplace(p.name, p);
    const std::map<std::string, int64_t> expected = {
        {"a_strd_8", 8},    {"a_stmdb_16", 16}, {"a_str_pre_12", 12}, {"a_strh_pre_4", 4},  {"a_mixed_40", 40},
        {"t_strd_8", 8},    {"t_str_pre_16", 16}, {"t_push_w_24", 24}, {"t_mixed_36", 36}, {"a_sub_reg", 0},
        {"a_fde_norule_8", 8}, {"t_fde_norule_12", 12}, {"t_mov_sp_reg", 0}, {"t_add_sp_lit_1128", 1128},
        {"t_mov_sp_imm_20", 20}, {"t_mov_sp_fp_8", 8}, {"t_overwritten_0", 0}, {"t_stored_sp_reg", 8},
        {"a_shared_16", 16}, {"a_goes_on_16", 16}, {"a_calls_past_8", 8},
    };
    const std::set<std::string> incomplete = {"a_sub_reg", "t_mov_sp_reg", "t_stored_sp_reg"};
    for (const auto &e : expected) {
        ASSERT_TRUE(procs.count(e.first)) << e.first;
        EXPECT_EQ(procs[e.first].frameSize, e.second) << e.first;
        EXPECT_EQ(procs[e.first].incompleteStack, incomplete.count(e.first) == 1) << e.first;
    }
    EXPECT_EQ(procs["a_shared_16"].calls, std::vector<std::string>{"a_strd_8"});
    EXPECT_EQ(procs["a_goes_on_16"].calls, std::vector<std::string>{"a_strd_8"});
    EXPECT_EQ(procs["a_calls_past_8"].calls, std::vector<std::string>{"a_shared_16"});
}

// newlib's programs in ARM, Thumb-2 and the Thumb of ARMv5TE and ARMv4T,
// converted as they run: no procedure reaches past its section or into a
// procedure that goes on past its end (newlib's Thumb-2 strcmp symbol
// claims 8 bytes of strcpy); strcpy's FDE has no rule, its code pushes;
// the start-up's change of state into Thumb code (__change_mode) and back
// is the start-up's own code; a BL to "bx rN" after the function is a call
// through a pointer; the linker's veneers carry the veneer flag, no frame
// and no calls, and their callers call the function they reach; alloca and
// the variable-length arrays lower the stack by a register amount; libgcc's
// __aeabi_idivmod calls past the start of __divsi3.
TEST_F(ElfKitTest, NewlibBuildsConvertAsTheyRun)
{
    for (const char *isa : {"arm", "thumb", "v5te", "v4t"}) {
        const bool thumb1 = std::string(isa) == "v5te" || std::string(isa) == "v4t";
        for (const char *source : {"su_str_", "su_gnu_", "su_lgc_"}) {
            const std::string elf = std::string(OSTRIX_ARM_PROGRAMS) + "/" + source + isa + ".elf";
            SCOPED_TRACE(elf);
            st_kit::Program program;
            std::string error;
            ASSERT_EQ(st_kit::ProgramFromElf(elf, &program, &error), 0) << error;
            std::map<std::string, st_kit::Proc> procs;
            std::map<uint32_t, const st_kit::Proc *> byBegin;
            std::set<std::string> veneers;
            for (const st_kit::Module &m : program.modules)
                for (const st_kit::Proc &p : m.procs) {
                    procs.emplace(p.name, p);
                    if (p.veneer)
                        veneers.insert(p.name);
                }
            for (const auto &p : procs)
                byBegin[p.second.begin] = &p.second;
            for (const auto &p : procs) {
                const st_kit::Proc &x = p.second;
                bool inSection = false;
                for (const st_kit::Section &sec : program.sections)
                    inSection = inSection || (sec.sc == 1 && x.begin >= sec.start && x.end <= sec.end);
                EXPECT_TRUE(inSection) << x.name;
                for (auto n = byBegin.upper_bound(x.begin); n != byBegin.end() && n->first < x.end; ++n)
                    EXPECT_LE(n->second->end, x.end) << x.name << " runs into " << n->second->name;
                for (const std::string &callee : x.calls)
                    EXPECT_EQ(veneers.count(callee), 0u) << x.name << " calls " << callee;
            }
            EXPECT_EQ(veneers.empty(), !thumb1);
            for (const std::string &v : veneers) {
                EXPECT_TRUE(v.find("_from_thumb") != std::string::npos || v.find("_from_arm") != std::string::npos);
                EXPECT_EQ(procs[v].frameSize, 0) << v;
                EXPECT_TRUE(procs[v].calls.empty()) << v;
            }
            EXPECT_EQ(procs.count("__change_mode") + procs.count("change_back"), 0u);
            const st_kit::Proc &startUp = procs.count("_mainCRTStartup") ? procs["_mainCRTStartup"] : procs["_start"];
            EXPECT_EQ(std::count(startUp.calls.begin(), startUp.calls.end(), "main"), 1) << startUp.name;
            const std::vector<std::string> &init = procs["__libc_init_array"].calls;
            EXPECT_EQ(std::count(init.begin(), init.end(), "<<unknown func ptr>>"), 1);
            if (std::string(source) == "su_gnu_") {
                EXPECT_TRUE(procs["fill"].incompleteStack);
                continue;
            }
            if (std::string(source) == "su_lgc_") {
                EXPECT_TRUE(procs["spread"].incompleteStack);
                const std::vector<std::string> &divmod = procs["__aeabi_idivmod"].calls;
                EXPECT_EQ(std::count(divmod.begin(), divmod.end(), "__divsi3"), 1);
                continue;
            }
            EXPECT_TRUE(procs["order"].incompleteStack);
            EXPECT_EQ(std::count(procs["order"].calls.begin(), procs["order"].calls.end(), "strcmp"), 1);
            if (!thumb1) {  // the hand-written strcpy of ARM and Thumb-2
                EXPECT_GE(procs["strcpy"].frameSize, 4);
            }
        }
    }
    // The premise of the Thumb-2 build: strcmp's symbol runs into strcpy.
    std::map<uint32_t, ElfFunction> functions;
    std::vector<uint32_t> dataMarks;
    const std::string elf = std::string(OSTRIX_ARM_PROGRAMS) + "/su_str_thumb.elf";
    read_elf_symbols(elf, &functions, &dataMarks);
    uint32_t strcmpEnd = 0, strcpyBegin = 0;
    for (const auto &f : functions) {
        if (f.second.name == "strcmp")
            strcmpEnd = f.second.end;
        if (f.second.name == "strcpy")
            strcpyBegin = f.second.begin;
    }
    EXPECT_GT(strcmpEnd, strcpyBegin);
    EXPECT_LT(strcmpEnd - strcpyBegin, 0x40u);
}

// Branches through a register, as the code makes them, in every
// instruction set: a BL to a "bx r3" or "mov pc, r3" inside the caller or
// past it, and a "bx r3" whose register holds no return address (apply's
// tail call through a pointer at -O2), are calls through a pointer; a
// "bx rN" of a register popped from the stack is a return (the Thumb of
// ARMv4T returns so), nor is a change into the function's own Thumb code.
// The unwinder's personality routine, which only the
// exception tables name, is a function whose address the program takes;
// the unwinder's call of an exception's cleanup is a call through a
// pointer.
TEST_F(ElfKitTest, BranchesThroughARegisterConvertAsTheyRun)
{
    auto read = [](const std::string &name, std::map<std::string, st_kit::Proc> *procs, std::set<std::string> *taken) {
        st_kit::Program program;
        std::string error;
        ASSERT_EQ(st_kit::ProgramFromElf(std::string(OSTRIX_ARM_PROGRAMS) + "/" + name, &program, &error), 0)
            << error;
        for (const st_kit::Module &m : program.modules) {
            taken->insert(m.addressTaken.begin(), m.addressTaken.end());
            for (const st_kit::Proc &p : m.procs)
                procs->emplace(p.name, p);
        }
    };
    // How often procs[name] calls through a pointer; -1 when there is no
    // such procedure.
    auto pointerCalls = [](const std::map<std::string, st_kit::Proc> &procs, const std::string &name) {
        auto p = procs.find(name);
        if (p == procs.end())
            return std::ptrdiff_t(-1);
        return std::count(p->second.calls.begin(), p->second.calls.end(), "<<unknown func ptr>>");
    };
    for (const char *isa : {"arm", "thumb", "v4t"}) {
        const std::string elf = std::string("su_stub_") + isa + ".elf";
        SCOPED_TRACE(elf);
        std::map<std::string, st_kit::Proc> procs;
        std::set<std::string> taken;
        read(elf, &procs, &taken);
        for (const char *f : {"dispatch_inside", "dispatch_past", "dispatch_mov_pc", "dispatch_hidden"})
            EXPECT_EQ(pointerCalls(procs, f), 1) << f;
        EXPECT_EQ(pointerCalls(procs, "into_own_code"), 0);
        EXPECT_TRUE(taken.count("add_one") && taken.count("twice"));
        EXPECT_EQ(taken.count("hidden"), 0u);
    }
    for (const char *isa : {"arm", "thumb", "v5te", "v4t", "v4t_o2"}) {
        const std::string elf = std::string("su_gnu_") + isa + ".elf";
        SCOPED_TRACE(elf);
        std::map<std::string, st_kit::Proc> procs;
        std::set<std::string> taken;
        read(elf, &procs, &taken);
        EXPECT_EQ(pointerCalls(procs, "apply"), 1);
        for (const char *f : {"walk", "fill", "grow"})
            EXPECT_EQ(pointerCalls(procs, f), 0) << f;
    }
    for (const char *isa : {"arm", "thumb", "v5te", "v4t"}) {
        const std::string elf = std::string("su_cxx_throw_") + isa + ".elf";
        SCOPED_TRACE(elf);
        std::map<std::string, st_kit::Proc> procs;
        std::set<std::string> taken;
        read(elf, &procs, &taken);
        EXPECT_EQ(taken.count("__gxx_personality_v0"), 1u);
        EXPECT_EQ(pointerCalls(procs, "_Unwind_DeleteException"), 1);
        EXPECT_EQ(pointerCalls(procs, "__gnu_Unwind_RaiseException"), 1);
        EXPECT_EQ(pointerCalls(procs, "_Z5checki"), 0);
        // The unwinder's entries (which libgcc names twice: the converter
        // takes "___Unwind_...") that the ARM code of ARMv4T and ARMv5TE
        // enters change into their own Thumb code ("add ip, pc, #4; orr ip,
        // ip, #1; bx ip") and call on from there, through no pointer.
        for (const char *f : {"___Unwind_RaiseException", "___Unwind_Resume"})
            EXPECT_EQ(pointerCalls(procs, f), 0) << f;
    }
}

// Firmware's exception vectors at address 0, in every instruction set the
// handlers are built for: the vectors' branches ("b undef_entry", "b
// fiq_entry") lead the processor to the handlers and call nothing, and the
// loads of the PC make the handlers they load functions whose address the
// program takes; the handlers' own calls stay.
TEST_F(ElfKitTest, ExceptionVectorsCallNothing)
{
    for (const char *isa : {"arm", "thumb", "v4t"}) {
        const std::string elf = std::string(OSTRIX_ARM_PROGRAMS) + "/su_irq_" + isa + ".elf";
        SCOPED_TRACE(elf);
        st_kit::Program program;
        std::string error;
        ASSERT_EQ(st_kit::ProgramFromElf(elf, &program, &error), 0) << error;
        std::map<std::string, st_kit::Proc> procs;
        std::set<std::string> taken;
        for (const st_kit::Module &m : program.modules) {
            taken.insert(m.addressTaken.begin(), m.addressTaken.end());
            for (const st_kit::Proc &p : m.procs)
                procs.emplace(p.name, p);
        }
        ASSERT_EQ(procs.count("_vectors"), 1u);
        EXPECT_EQ(procs["_vectors"].begin, 0u);
        EXPECT_EQ(procs["_vectors"].calls, std::vector<std::string>{});
        for (const char *handler : {"irq_entry", "svc_entry"})
            EXPECT_EQ(taken.count(handler), 1u) << handler;
        EXPECT_EQ(procs["fiq_entry"].calls, std::vector<std::string>{"c_fiq"});
        EXPECT_EQ(procs["undef_entry"].calls, std::vector<std::string>{"c_undef"});
    }
}

// Mapping symbols of sections other than code say nothing of the code:
// libgcc's division routines carry a "$d" in .debug_frame, whose value in
// the task table linked low (tests/programs/su_map) falls inside the code
// of task_create or main; the function keeps its code and the calls that
// follow (as the data stabs of its own "$d", its literal pools, show).
TEST_F(ElfKitTest, MappingSymbolsCountInCodeOnly)
{
    const struct {
        const char *program;
        const char *function;
        std::vector<std::string> callees;
    } cases[] = {
        {"su_map_v4t.elf", "task_create", {"memset", "strncpy", "list_init_item", "list_insert_end"}},
        {"su_map_v4t_os.elf", "main", {"task_create", "run_round", "untouched_words", "printf"}},
        {"su_map_v5te.elf", "main", {"task_create", "run_round", "untouched_words", "printf"}},
        {"su_map_thumb.elf", "main", {"task_create", "run_round", "untouched_words", "printf"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program);
        std::map<std::string, st_kit::Proc> procs;
        convert_procs(c.program, &procs);
        ASSERT_EQ(procs.count(c.function), 1u);
        const st_kit::Proc &f = procs[c.function];
        std::set<uint32_t> codeMarks, debugMarks;
        for (const ElfSymbolInSection &s : read_elf_symbols_in_sections(std::string(OSTRIX_ARM_PROGRAMS) + "/" +
                                                                        c.program))
            if ((s.name == "$d" || s.name.rfind("$d.", 0) == 0) && s.value >= f.begin && s.value < f.end)
                (s.inCode ? codeMarks : debugMarks).insert(s.value - f.begin);
        // The premise: a debug section's "$d" inside the function.
        EXPECT_FALSE(debugMarks.empty());
        std::set<uint32_t> dataStabs;
        for (const st_kit::LineStab &stab : f.stabs)
            if (stab.kind == st_kit::LINE_KIND_DATA)
                dataStabs.insert(stab.offset);
        EXPECT_EQ(dataStabs, codeMarks);
        for (const std::string &callee : c.callees)
            EXPECT_EQ(std::count(f.calls.begin(), f.calls.end(), callee), 1) << callee;
    }
}

// Labels without a type in assembler code: a local one that only a branch
// of the code around it reaches (a handler's "exit_without_switch:", a
// start-up's "failed:") belongs to that code, which goes on past it; one
// that a BL calls ("syscall_entry") or that only a word of the vectors
// names (a handler's own local label) starts a function; a global one
// (_start) starts a function as before. A function so started is marked
// as one without a type; one of a function symbol is not.
TEST_F(ElfKitTest, LabelsWithoutATypeInCode)
{
    const struct {
        const char *program;
        const char *function;
        const char *inner;  // a label of its code past which it goes on
        std::vector<std::string> calls;
        int64_t frame;
        bool taken;
        bool untyped;
    } cases[] = {
        {"bare_syscall.elf", "_start", "failed", {"syscall_entry"}, 0, false, true},
        {"su_isr_arm.elf", "irq_handler", "exit_without_switch", {"c_irq", "switch_context"}, 24, true, false},
        {"su_isr_v4t.elf", "irq_handler", "exit_without_switch", {"c_irq", "switch_context"}, 24, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program);
        std::map<std::string, st_kit::Proc> procs;
        std::set<std::string> taken;
        convert_procs(c.program, &procs, &taken);
        ASSERT_EQ(procs.count(c.function), 1u);
        const st_kit::Proc &f = procs[c.function];
        EXPECT_EQ(procs.count(c.inner), 0u);
        uint32_t inner = 0;
        for (const ElfSymbolInSection &s : read_elf_symbols_in_sections(std::string(OSTRIX_ARM_PROGRAMS) + "/" +
                                                                        c.program))
            if (s.name == c.inner)
                inner = s.value;
        EXPECT_GT(inner, f.begin);
        EXPECT_GT(f.end, inner + 4);
        EXPECT_EQ(f.calls, c.calls);
        EXPECT_EQ(f.frameSize, c.frame);
        EXPECT_EQ(taken.count(c.function), c.taken ? 1u : 0u);
        EXPECT_EQ(f.untyped, c.untyped);
        for (const std::string &callee : c.calls)
            EXPECT_EQ(procs.count(callee), 1u) << callee;
    }
}

// A program of two modules for the edits: walk (frame 8), apply (16,
// calls twice and walk), a file-local twin in each module, the file-local
// quad, vla (a frame known in part), nowhere (a frame not known) and a
// veneer; walk and twice have their address taken.
st_kit::Program edits_program()
{
    st_kit::Program program;
    st_kit::Module a{"a.o", "a.c"}, b{"b.o", "b.c"};
    a.procs = {{"walk", 0x8000, 0x8010}, {"apply", 0x8010, 0x8020}, {"twin", 0x8020, 0x8030},
               {"vla", 0x8060, 0x8070}, {"nowhere", 0x8070, 0x8080}, {"__walk_from_thumb", 0x8080, 0x8088}};
    a.procs[0].frameSize = 8;
    a.procs[0].calls = {"walk"};
    a.procs[1].frameSize = 16;
    a.procs[1].calls = {"twice", "walk"};
    a.procs[2].local = true;
    a.procs[3].frameSize = 16;
    a.procs[3].incompleteStack = true;
    a.procs[5].frameSize = 0;
    a.procs[5].veneer = true;
    a.addressTaken = {"walk"};
    b.procs = {{"twice", 0x8030, 0x8040}, {"twin", 0x8040, 0x8050}, {"quad", 0x8050, 0x8060}};
    b.procs[0].calls = {"walk"};
    b.procs[1].local = b.procs[2].local = true;
    b.addressTaken = {"twice"};
    program.modules = {a, b};
    return program;
}

// What the edits change of a program: each procedure's frame, flags,
// calls and bound, and the functions whose address each module takes.
std::string edits_view(const st_kit::Program &program)
{
    std::string out;
    for (const st_kit::Module &m : program.modules) {
        out += m.name + " taken:";
        for (const std::string &t : m.addressTaken)
            out += " " + t;
        out += "\n";
        for (const st_kit::Proc &x : m.procs) {
            out += x.name + " frame " + std::to_string(x.frameSize) + (x.incompleteStack ? " IS" : "") +
                   (x.userStack ? " US" : "") + (x.userCalls ? " UC" : "") + " max " + std::to_string(x.maxInstances) +
                   " calls:";
            for (const std::string &c : x.calls)
                out += " " + c;
            out += "\n";
        }
    }
    return out;
}

// Every request the analyzer reads, from a text file, in its own forms:
// each good one changes the procedures as the request says (numbers in
// base 0), interrupt levels are checked and change nothing; a bad line
// names its file and line and why, with names and numbers from the file
// cut short and escaped.
TEST_F(ElfKitTest, EditsFromATextFile)
{
    const struct {
        std::string lines;
        std::string changes;  // the lines of edits_view that change, as they become
    } good[] = {
        {"# bounds\n\n  max instance walk = 30\n", "walk frame 8 max 30 calls: walk"},
        {"max instance walk=0x10", "walk frame 8 max 16 calls: walk"},
        {"max instance walk=2147483647", "walk frame 8 max 2147483647 calls: walk"},
        {"add call apply:vla, walk\nadd call apply:vla\n", "apply frame 16 UC max 0 calls: twice walk vla"},
        {"add call twice:__leaf__", "twice frame -1 UC max 0 calls: walk"},
        {"maxstack walk=0x20", "walk frame 32 US max 0 calls: walk"},
        {"maxstack walk=0", "walk frame 0 US max 0 calls: walk"},
        {"maxstack vla=010", "vla frame 8 US max 0 calls:"},
        {"maxstack nowhere=4294967295", "nowhere frame 4294967295 US max 0 calls:"},
        {"extra stack apply=16", "apply frame 32 max 0 calls: twice walk"},
        {"extra stack vla=0x100", "vla frame 272 max 0 calls:"},
        {"extra stack walk=4294967287", "walk frame 4294967295 max 0 calls: walk"},
        {"maxstack walk=64\nextra stack walk=4", "walk frame 68 US max 0 calls: walk"},
        {"delete call twice:apply", "apply frame 16 UC max 0 calls: walk"},
        {"delete call walk:apply,twice",
         "apply frame 16 UC max 0 calls: twice\ntwice frame -1 UC max 0 calls:"},
        {"delete call walk",
         "a.o taken:\nwalk frame 8 max 0 calls:\napply frame 16 max 0 calls: twice\ntwice frame -1 max 0 calls:"},
        {"interrupt level walk:1,4-7\ninterrupt level apply: 0x10 , 3 - 3,2\ninterrupt level twice:4294967295", ""},
    };
    const std::string before = edits_view(edits_program());
    for (const auto &c : good) {
        SCOPED_TRACE(c.lines);
        st_kit::Program program = edits_program();
        ASSERT_TRUE(WriteFile("good", c.lines + "\n"));
        std::string error;
        ASSERT_EQ(st_kit::ApplyEdits(file("good"), &program, &error), 0) << error;
        // The view expected: the lines before, each changed one (by its
        // first word) as given.
        std::string expected;
        std::istringstream lines(before);
        for (std::string line; std::getline(lines, line);) {
            const std::string first = line.substr(0, line.find(' ') + 1);
            std::istringstream changes(c.changes);
            for (std::string changed; std::getline(changes, changed);)
                if (changed.rfind(first, 0) == 0)
                    line = changed;
            expected += line + "\n";
        }
        EXPECT_EQ(edits_view(program), expected);
    }

    const std::string digits(300, '9');
    const std::string cut = std::string(100, '9') + "...(300 bytes)..." + std::string(100, '9');
    const std::string notAFrame = "the frame size of walk is not a number of bytes: ";
    const std::string notALevel = "not an interrupt level of 0 to 4294967295 or a range LOW-HIGH of them: ";
    const std::string frameAbove = "the frame size of walk is above 4294967295, the largest frame the symbol files "
                                   "hold: ";
    const struct {
        std::string line;
        std::string reason;
    } bad[] = {
        {"max instance walk", "expected \"max instance FUNCTION=COUNT\""},
        {"max instance walk=0", "the bound of walk is not a count of 1 or more: 0"},
        {"max instance walk=3x", "the bound of walk is not a count of 1 or more: 3x"},
        {"max instance walk=-3", "the bound of walk is not a count of 1 or more: -3"},
        {"max instance walk=2147483648",
         "the bound of walk is above 2147483647, the largest bound the validator holds: 2147483648"},
        {"max instance walk=99999999999999999999",
         "the bound of walk is above 2147483647, the largest bound the validator holds: 99999999999999999999"},
        {"max instance run=3", "no function run"},
        {"max instance twin=3", "twin names 2 functions"},
        {"max instance __walk_from_thumb=3", "__walk_from_thumb is a linker's veneer: name the function it leads to"},
        {"add call apply", "expected \"add call CALLER:CALLEE[,CALLEE]...\""},
        {"add call", "expected \"add call CALLER:CALLEE[,CALLEE]...\""},
        {"add call apply:twice,nothing", "no function nothing"},
        {"add call apply:quad", "quad is file-local to another module than apply"},
        {"add call apply:__leaf__,walk", "no function __leaf__"},
        {"add call __walk_from_thumb:walk", "__walk_from_thumb is a linker's veneer: name the function it leads to"},
        {"delete call", "expected \"delete call CALLEE[:CALLER[,CALLER]...]\""},
        {"delete call walk:", "expected \"delete call CALLEE[:CALLER[,CALLER]...]\""},
        {"delete call walk,apply", "expected \"delete call CALLEE[:CALLER[,CALLER]...]\""},
        {"delete call nothing", "no function nothing"},
        {"delete call walk:apply,nothing", "no function nothing"},
        {"maxstack walk", "expected \"maxstack FUNCTION=BYTES\""},
        {"maxstack walk=8=9", "expected \"maxstack FUNCTION=BYTES\""},
        {"maxstack walk=-8", notAFrame + "-8"},
        {"maxstack walk=+8", notAFrame + "+8"},
        {"maxstack walk=8k", notAFrame + "8k"},
        {"maxstack walk=0x", notAFrame + "0x"},
        {"maxstack walk=09", notAFrame + "09"},
        {"maxstack walk=4294967296", frameAbove + "4294967296"},
        {"maxstack walk=" + digits, frameAbove + cut},
        {"maxstack nothing=8", "no function nothing"},
        {"maxstack __walk_from_thumb=8", "__walk_from_thumb is a linker's veneer: name the function it leads to"},
        {"extra stack walk", "expected \"extra stack FUNCTION=BYTES\""},
        {"extra stack walk=x", "the extra stack of walk is not a number of bytes: x"},
        {"extra stack nowhere=8", "extra stack specified for nowhere, whose frame size is unknown"},
        {"extra stack walk=4294967288", "the extra stack of walk makes its frame of 8 bytes larger than 4294967295, "
                                        "the largest frame the symbol files hold: 4294967288"},
        {"interrupt level walk", "expected \"interrupt level FUNCTION:LEVEL[,LEVEL]...\" (a level N or LOW-HIGH)"},
        {"interrupt level walk:", "expected \"interrupt level FUNCTION:LEVEL[,LEVEL]...\" (a level N or LOW-HIGH)"},
        {"interrupt level walk:1:2", "expected \"interrupt level FUNCTION:LEVEL[,LEVEL]...\" (a level N or LOW-HIGH)"},
        {"interrupt level walk:,", "no interrupt level for walk"},
        {"interrupt level walk:7-5", "the interrupt range 7-5 runs from high to low"},
        {"interrupt level walk:1,x", notALevel + "x"},
        {"interrupt level walk:-1", notALevel + "-1"},
        {"interrupt level walk:1-", notALevel + "1-"},
        {"interrupt level walk:1-5a", notALevel + "1-5a"},
        {"interrupt level walk:4294967296", notALevel + "4294967296"},
        {"interrupt level nothing:1", "no function nothing"},
        {"stack walk=8", "expected a request \"add call\", \"delete call\", \"maxstack\", \"extra stack\", \"max "
                         "instance\" or \"interrupt level\""},
        {"maxstacks walk=8", "expected a request \"add call\", \"delete call\", \"maxstack\", \"extra stack\", \"max "
                             "instance\" or \"interrupt level\""},
        {"max instance w\x1b[2J\x07=3", "no function w\\x1b[2J\\x07"},
        {"max instance walk=" + digits,
         "the bound of walk is above 2147483647, the largest bound the validator holds: " + cut},
        {"max instance walk=3\xc3\xa9", "the bound of walk is not a count of 1 or more: 3\\xc3\\xa9"},
        {"add call apply:tw\x01ice", "no function tw\\x01ice"},
    };
    for (const auto &c : bad) {
        SCOPED_TRACE(c.line);
        st_kit::Program program = edits_program();
        ASSERT_TRUE(WriteFile("bad", "# line 1\n" + c.line + "\n"));
        std::string error;
        EXPECT_EQ(st_kit::ApplyEdits(file("bad"), &program, &error), -1);
        EXPECT_EQ(error, file("bad") + ":2: " + c.reason);
    }

    st_kit::Program program = edits_program();
    std::string error;
    EXPECT_EQ(st_kit::ApplyEdits(file("none"), &program, &error), -1);
    EXPECT_EQ(error, "cannot open " + file("none"));
}

// The head of each procedure's Actual Calls record in the files written
// for a program: its flags, its frame value, its callees and its bound.
struct CallsHead {
    uint16_t flags = 0;
    int64_t value = 0;
    std::vector<std::string> callees = {};
    int64_t bound = 0;
};

std::map<std::string, CallsHead> written_heads(const std::string &base)
{
    std::map<std::string, CallsHead> heads;
    StMessages messages;
    ST_SymTab *t = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
    STDnm *d = ST_LoadDnmFile(t, nullptr, (base + ".dnm").c_str(), 1, 0);
    EXPECT_NE(d, nullptr) << messages.last();
    ST_BeginDlaAccess(t);
    for (int32_t i = 0; d && i < d->dloFilesCount; ++i) {
        STDbg *dbg = ST_LoadDloFile(t, d, i, 16, 1);
        EXPECT_NE(dbg, nullptr) << messages.last();
        CallsHead *head = nullptr;
        for (int32_t k = 0; dbg && k < dbg->actualCallsCount; ++k) {
            const ST_ActualCall &c = dbg->actualCalls[k];
            const std::string name = c.callee ? STDbg_StringFromIss(dbg, static_cast<ST_Iss>(c.callee)) : "";
            if (c.flags & (4 << 8))
                head = name.empty() ? nullptr : &heads[name];
            if (!head)
                continue;
            if (c.flags & (4 << 8))
                *head = {static_cast<uint16_t>(c.flags), c.value};
            else if (c.flags & (8 << 8))
                head->bound = c.value;
            else
                head->callees.push_back(name);
        }
    }
    ST_EndDlaAccess(t);
    ST_FreeSymTab(t);
    return heads;
}

// What the edits change reaches the files: a frame the user gives
// ("maxstack") is the head's value with the user-stack flag (0x40), one
// with extra stack is known whole (no incomplete-stack flag, 0x80) and not
// the user's, the callers whose calls the user named carry the user-calls
// flag (0x100), and the bound is the record's annotation.
TEST_F(ElfKitTest, EditsReachTheFiles)
{
    const uint16_t userStack = 0x40, incomplete = 0x80, userCalls = 0x100;
    st_kit::Program program = edits_program();
    std::string error;
    ASSERT_EQ(st_kit::WriteProgram(program, file("plain"), &error), 0) << error;
    std::map<std::string, CallsHead> heads = written_heads(file("plain"));
    EXPECT_EQ(heads["vla"].flags & (userStack | incomplete | userCalls), incomplete);
    EXPECT_EQ(heads["walk"].flags & (userStack | incomplete | userCalls), 0);

    ASSERT_TRUE(WriteFile("edits", "maxstack walk=0x20\nmax instance walk=3\nextra stack vla=0x100\n"
                                   "add call twice:__leaf__\ndelete call walk:apply\n"));
    ASSERT_EQ(st_kit::ApplyEdits(file("edits"), &program, &error), 0) << error;
    ASSERT_EQ(st_kit::WriteProgram(program, file("edited"), &error), 0) << error;
    heads = written_heads(file("edited"));
    EXPECT_EQ(heads["walk"].flags & (userStack | incomplete | userCalls), userStack);
    EXPECT_EQ(heads["walk"].value, 32);
    EXPECT_EQ(heads["walk"].bound, 3);
    EXPECT_EQ(heads["vla"].flags & (userStack | incomplete | userCalls), 0);
    EXPECT_EQ(heads["vla"].value, 272);
    EXPECT_EQ(heads["twice"].flags & (userStack | userCalls), userCalls);
    EXPECT_EQ(heads["twice"].callees, std::vector<std::string>{"walk"});
    EXPECT_EQ(heads["apply"].flags & (userStack | incomplete | userCalls), userCalls);
    EXPECT_EQ(heads["apply"].callees, std::vector<std::string>{"twice"});
    EXPECT_EQ(heads["nowhere"].flags & (userStack | incomplete | userCalls), incomplete);
}

// The kit reads its executable and its edits only from regular files: a
// directory would read as an empty file, a named pipe would wait for a
// writer for ever and /dev/zero would never end, also behind a symbolic
// link; a symbolic link to a regular file is read. The alarm ends a test
// that waits.
TEST_F(ElfKitTest, OnlyRegularFilesAreRead)
{
    alarm(60);
    const std::string elf = std::string(OSTRIX_ARM_PROGRAMS) + "/hello.elf";
    ASSERT_TRUE(std::filesystem::create_directory(file("dir")));
    ASSERT_EQ(mkfifo(file("fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", file("zero"));
    std::filesystem::create_symlink(file("fifo"), file("to-fifo"));
    std::filesystem::create_symlink(elf, file("prog.elf"));
    ASSERT_TRUE(WriteFile("bounds", "max instance main=3\n"));
    std::filesystem::create_symlink(file("bounds"), file("to-bounds"));
    st_kit::Program program;
    std::string error;
    for (const std::string &path :
         {file("dir"), file("fifo"), file("zero"), file("to-fifo"), std::string("/dev/null")}) {
        EXPECT_EQ(st_kit::ProgramFromElf(path, &program, &error), -1) << path;
        EXPECT_EQ(error, path + " is not a regular file");
        EXPECT_EQ(st_kit::ApplyEdits(path, &program, &error), -1) << path;
        EXPECT_EQ(error, path + " is not a regular file");
    }
    ASSERT_EQ(st_kit::ProgramFromElf(file("prog.elf"), &program, &error), 0) << error;
    ASSERT_EQ(st_kit::ApplyEdits(file("to-bounds"), &program, &error), 0) << error;
    const auto named = [&](const char *name) -> const st_kit::Proc * {
        for (const st_kit::Module &m : program.modules)
            for (const st_kit::Proc &p : m.procs)
                if (p.name == name)
                    return &p;
        return nullptr;
    };
    ASSERT_NE(named("main"), nullptr);
    EXPECT_EQ(named("main")->maxInstances, 3);
    // A path given is repeated escaped.
    EXPECT_EQ(st_kit::ProgramFromElf(file("no\x1b[2J"), &program, &error), -1);
    EXPECT_EQ(error, "cannot open " + file("no") + "\\x1b[2J");
    alarm(0);
}

// A damaged executable gives an error or a description, never a crash.
TEST_F(ElfKitTest, DamagedExecutablesAreRefusedOrRead)
{
    const std::string elf = std::string(OSTRIX_ARM_PROGRAMS) + "/hello.elf";
    std::vector<uint8_t> good;
    FILE *f = fopen(elf.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    for (int c; (c = fgetc(f)) != EOF;)
        good.push_back(static_cast<uint8_t>(c));
    fclose(f);
    std::mt19937 rng(5252);
    int32_t read = 0;
    for (int32_t round = 0; round < 60; ++round) {
        std::vector<uint8_t> b = good;
        if (round % 10 == 9)
            b.resize(rng() % b.size());
        for (int32_t e = 0; e < 20; ++e)
            if (!b.empty())
                b[rng() % b.size()] = static_cast<uint8_t>(rng());
        const std::string path = file("bad.elf");
        FILE *o = fopen(path.c_str(), "wb");
        ASSERT_NE(o, nullptr);
        fwrite(b.data(), 1, b.size(), o);
        fclose(o);
        st_kit::Program program;
        std::string error;
        if (st_kit::ProgramFromElf(path, &program, &error) == 0)
            ++read;
        else
            EXPECT_FALSE(error.empty());
    }
    EXPECT_GT(read, 0);
}

// The kit's command writes the same pair of files.
TEST_F(ElfKitTest, CommandWritesTheFiles)
{
    const std::string command = std::string(OSTRIX_KIT_COMMAND) + " " + OSTRIX_ARM_PROGRAMS + "/hello.elf " +
                                file("cmd") + " > /dev/null";
    ASSERT_EQ(system(command.c_str()), 0);
    StMessages messages;
    ST_SymTab *t = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
    STDnm *d = ST_LoadDnmFile(t, nullptr, file("cmd.dnm").c_str(), 1, 0);
    ASSERT_NE(d, nullptr) << messages.last();
    int32_t procs = 0;
    ST_DnmIter it;
    ST_ProcIterInit(&it, t, nullptr, 15, 1);
    while (ST_ProcIterNext(&it))
        ++procs;
    ST_ProcIterFinish(&it);
    EXPECT_GT(procs, 100);
    ST_FreeSymTab(t);
    EXPECT_NE(system((std::string(OSTRIX_KIT_COMMAND) + " 2> /dev/null").c_str()), 0);
}

}  // namespace
