// Test kit of the symbol-table library: writes a program symbol file
// (.dnm) and the archive of its per-object debug files (.dla) from a
// compact description, through the library's own writers, and derives that
// description from an ARM ELF executable.
//
// Library ostrix_st_dlakit (link it with DEPS st_dlakit in a test suite);
// the command "st_mkdla prog.elf outbase [edits]" writes outbase.dnm and
// outbase.dla for a program (see st_mkdla.cpp).
//
//     st_kit::Program p;
//     std::string error;
//     if (st_kit::ProgramFromElf("hello.elf", &p, &error) != 0) ...
//     st_kit::WriteProgram(p, dir + "/hello", &error);   // hello.dnm, hello.dla
//
// What the ELF front takes from the executable:
// - modules: one per line-number program of ".debug_line" (one per
//   compilation unit), named after its primary source file ("hello.c" gives
//   "hello.o"); functions outside every module's line ranges go to one
//   module "nolineinfo.o";
// - procedures: the FUNC symbols (begin = value without the Thumb bit, end =
//   begin + size, but never past the section's end nor into a function that
//   goes on past that end; local symbols as file-local labels; a function
//   symbol of size 0, or a label without a type in code that no function
//   with a size holds and that is global (newlib's _start) or that
//   something other than the code around it reaches (a BL or BLX, a branch
//   of the exception vectors, a word or a MOVW/MOVT pair holding its
//   address: a handler whose label is local), reaches up to the next
//   symbol of its section or the section's end; any other local label
//   without a type in code belongs to the code around it (a handler's
//   "exit_without_switch:"), neither a function nor its end. Code that
//   goes on into such a function by a change of state, as newlib's
//   start-up into __change_mode, holds its code too; the linker's veneers,
//   "__NAME_from_thumb", "__NAME_from_arm" and "__NAME_veneer", get the
//   veneer flag, no frame and no calls, and calls to them are calls of the
//   function they reach), each with its line
//   stabs: a text stab at each address where the line changes, a data stab
//   (kind 16, not text) at each "$d" mapping symbol inside the function and
//   a text stab where code resumes ("$a"/"$t"); a function without line
//   rows still gets one text stab at offset 0. Mapping symbols ("$a", "$t",
//   "$d", also suffixed: "$d.1") count only in code sections (allocated
//   and executable): in others, such as libgcc's ".debug_frame", their
//   values are offsets in that section, not addresses of code;
// - frames: from ".debug_frame", the largest CFA offset from the stack
//   pointer in the function's FDE as frame size and the registers it saves
//   as mask; where the CFA moves to another register (frame-pointer code),
//   the stack-pointer adjustments of the function's code count as well
//   (pushes and every other store that writes a lower address back to SP,
//   immediate subtractions from SP; the frame is at least their sum). A
//   frame it cannot follow (an unknown call-frame instruction, a CFA
//   expression) is unknown stack, listed in Program::unfollowedFrames
//   (st_mkdla refuses such a program). No FDE, or one without a rule: the
//   sum of the code's stack-pointer adjustments (in Thumb code also "add
//   sp, rN" and "mov sp, rN" with rN holding a known amount below SP). Code
//   that lowers SP by a register amount (alloca: SUB SP, SP, Rm, or in
//   Thumb code "mov sp, rN" with rN SP less a register) makes a frame
//   known only in part (Proc::incompleteStack);
// - actual calls: every BL/BLX with an immediate target in the function's
//   code (ARM and Thumb), to the function at that target, and every B to
//   the start of another function (a tail call) but in the exception
//   vectors (the eight ARM words at address 0: the processor branches so
//   to an exception's handler, which nothing calls); a BLX to a
//   register, "mov lr, pc", or a Thumb BL to a "bx rN" that starts no
//   function (ARMv4T's call through a pointer) is a call through a pointer
//   ("<<unknown func ptr>>");
// - address-taken functions: those whose address (with the Thumb bit) is a
//   word of a data section or of a literal pool, or is built by a MOVW/MOVT
//   pair: pointer calls may land on them (see Module::addressTaken);
// - labels: functions (Procedure) and OBJECT symbols (Data), sections from
//   the allocated section headers; the attribute "machine" is "ARM",
//   "producer" is "st_mkdla" and "program.contents" what the executable
//   loads (elf_contents_digest), which the validators compare with the
//   program they run.
// The .dnm is written at version 43, the debug files at version 41; each
// module's marker (ST_EncodeXof) is the same in its object-module record and
// its debug file, and the record holds the member's offset in the .dla.
#ifndef OSTRIX_TESTS_SYMTAB_DLAKIT_ST_DLAKIT_H
#define OSTRIX_TESTS_SYMTAB_DLAKIT_ST_DLAKIT_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "symtab/files/strecords.h"
#include "target/records/gadr.h"

namespace st_kit {

// ---- program symbol file ----

struct Section {
    std::string name;
    uint32_t start;
    uint32_t end;
    uint8_t sc = 1;
};

struct Label {
    std::string name;
    uint32_t address;
    int64_t size = 4;
    uint8_t sc = 1;
    uint8_t llc = 2;
    uint8_t flagsA = 0;  // value 1: file-local
    uint8_t flagsB = 0;
    int32_t iDbg = -1;
    int32_t iSym = -1;
    std::string linkName = {};  // empty: the name
    uint8_t flagsC = 0;
};

struct Stub {
    std::string name;
    uint32_t address;
    int32_t size = 8;
};

struct HashDefine {
    std::string name;
    std::string value;
};

struct Attribute {
    std::string name;
    std::string value;
};

struct DloFile {
    std::string name;
    uint8_t language = 1;
    uint8_t flags0 = 0;
    uint8_t flags1 = 0;
    uint8_t status = 0;
    uint64_t dlaOffset = ~0ull;
    std::string magic = {};
    int32_t timeStamp = 0;
    int32_t iTopLevelSourceFile = -1;
    std::string replacedMagic = {};  // the module an update's module replaces
};

struct Type {
    std::string name;
    uint8_t stm = 1;
    uint8_t flags = 0;
};

struct SourceFile {
    std::string baseName;
    std::string relName;
    std::string fullName;
    uint8_t language = 1;
    int32_t iDbg = -1;
    int32_t iFile = -1;
};

struct Dnm {
    uint32_t version = 43;
    uint8_t addressMode = GADR_MODE_32BIT;
    uint8_t searchFirst = 0;
    uint8_t sectionsOverlap = 0;
    std::vector<Section> sections = {};
    std::vector<Label> labels = {};
    std::vector<DloFile> dloFiles = {};
    std::vector<Attribute> attributes = {};
    std::vector<Stub> stubs = {};
    std::vector<HashDefine> hashDefines = {};
    int32_t hashBuckets = 4;
    std::vector<Type> types = {};
    std::vector<SourceFile> sourceFiles = {};
    // Writes "Dlo Files / Offset" (modules by archive offset).
    bool dloFilesByOffset = false;
    uint32_t execTimeStamp = 0;
    // Identity and update header fields.
    std::string magic = {};
    std::string updateMagic = {};
    uint8_t updateFlag = 0;
    uint8_t selfUpdate = 0;
    // Relocation header fields.
    uint8_t runTimeRelocation = 0;
    uint8_t objectModuleFormat = 0;
    uint8_t objectModuleType = 0;
};

// Writes a .dnm through STDnm_Write with every index sorted by the
// library's comparators.
class Writer {
public:
    explicit Writer(const Dnm &desc);
    // 0 on success.
    int32_t write(const std::string &path);

private:
    void intern(const std::string &s);
    void sort_offsets(STDnm *d) const;

    Dnm desc_;
    std::vector<char> strings_;
    std::map<std::string, ST_Iss> offsets_;
};

// ---- per-object debug files ----

enum : uint8_t {
    LINE_KIND_TEXT = 0,
    LINE_KIND_DATA = 16,
};

struct LineStab {
    int32_t line;
    uint32_t offset;  // from the procedure's begin
    uint8_t kind = LINE_KIND_TEXT;
    bool notText = false;
};

struct Proc {
    std::string name;
    uint32_t begin;
    uint32_t end;
    std::vector<LineStab> stabs = {};
    bool local = false;
    // Stack frame: -1 unknown; the registers saved (bit r).
    int64_t frameSize = -1;
    uint32_t saveMask = 0;
    // Callees by link name, in call order (repeats kept once); the name
    // "<<unknown func ptr>>" is a call through a pointer.
    std::vector<std::string> calls = {};
    // Adds a callee to calls unless it is there.
    void addCall(const std::string &callee)
    {
        if (std::find(calls.begin(), calls.end(), callee) == calls.end())
            calls.push_back(callee);
    }
    // Frame size known only in part (written with the incomplete-stack flag).
    bool incompleteStack = false;
    // The frame size is the user's ("maxstack"), and so are the calls
    // ("add call", "delete call" naming the caller): the head of its
    // Actual Calls record carries the user-stack and user-calls flags.
    bool userStack = false;
    bool userCalls = false;
    // Annotated most instances on the stack at once; 0: none.
    int32_t maxInstances = 0;
    // The source file of the FILE symbol that precedes a local function.
    std::string file = {};
    // A linker's veneer: its label carries the veneer flag (bit 0 of the
    // third flag byte), which makes it a linker stub to the analyzer.
    bool veneer = false;
    // Its symbol has no type (an assembler label that starts a function):
    // its label carries value 8 of the third flag byte, and code running
    // on into it is no call of it.
    bool untyped = false;
};

struct Module {
    std::string name;    // object file, "hello.o"
    std::string source;  // primary source file, "hello.c"
    uint8_t language = 1;
    std::vector<Proc> procs = {};
    // Off: the debug file is written without its marker (a damaged file).
    bool markerInDbg = true;
    // On: no Actual Calls table, and the module's record does not claim one.
    bool noCallInfo = false;
    // On: the debug file marks itself a library module.
    bool library = false;
    // Functions of this module whose address the program takes: written as
    // the callees of the by-name record "<<address_taken>>", where calls
    // through pointers ("<<unknown func ptr>>") lead.
    std::vector<std::string> addressTaken = {};
};

struct DataObject {
    std::string name;
    uint32_t address;
    uint32_t size;
    bool local = false;
};

struct Program {
    uint32_t dnmVersion = 43;
    uint32_t dbgVersion = 41;
    std::vector<Section> sections = {};
    std::vector<Module> modules = {};
    std::vector<DataObject> data = {};
    int32_t timeStamp = 1600000000;  // the modules' marker time
    // Writes "Dlo Files / Offset".
    bool dloFilesByOffset = true;
    // Members in module order, or in the opposite order.
    bool reverseMembers = false;
    // Attributes of the .dnm ("machine", ...).
    std::vector<Attribute> attributes = {};
    // The frames the ELF front could not follow, "NAME at 0xADDR: reason";
    // their procedures have unknown stack.
    std::vector<std::string> unfollowedFrames = {};
};

// The marker of a module as its record and its debug file carry it.
std::string ModuleMarker(const Module &m, int32_t timeStamp);
// The debug file of a module (a .dlo record): procedures with a
// Procedure-Begin and a Block-End symbol each, line stabs, frames and the
// Actual Calls records; iSourceFile is its .dnm source file. The caller
// frees it (STDbg_Free).
STDbg *BuildDbg(const Module &m, const std::string &marker, uint32_t version, int32_t iSourceFile);
// The .dnm description that WriteProgram writes (member offsets given).
Dnm DnmOfProgram(const Program &p, const std::vector<uint64_t> &memberOffsets);
// Writes base + ".dla" (one member per module, "!<arch>\n") and then
// base + ".dnm"; 0, or -1 with the reason in *error.
int32_t WriteProgram(const Program &p, const std::string &base, std::string *error = nullptr);

// The description of an ARM ELF executable (see the top of this file);
// 0, or -1 with the reason in *error.
int32_t ProgramFromElf(const std::string &path, Program *out, std::string *error = nullptr);

// Adds what the code does not show from a text file, one request a line
// (blank lines and lines starting with "#" are skipped), in the forms of
// the analyzer's own requests:
//     add call CALLER:CALLEE[,CALLEE]...  calls the code does not show; the
//                                         caller's calls are the user's
//                                         ("CALLER:__leaf__" adds none)
//     delete call CALLEE                  removes every call into CALLEE,
//                                         through pointers too
//     delete call CALLEE:CALLER[,CALLER]... removes the calls of each CALLER
//     maxstack FUNCTION=BYTES             the frame size, the user's (its
//                                         head carries the user-stack flag)
//     extra stack FUNCTION=BYTES          BYTES more than the known frame
//     max instance FUNCTION=COUNT         at most COUNT instances of the
//                                         recursive FUNCTION at once
//     interrupt level FUNCTION:LEVEL[,LEVEL]... (LEVEL: N or LOW-HIGH)
//                                         checked only: the files hold no
//                                         interrupt levels
// Numbers are read in base 0 (decimal, 0x..., 0...), without a sign; a
// frame is at most 4294967295 bytes, a COUNT at most 2147483647, a level
// at most 4294967295; "maxstack" and "extra stack" make the frame known
// whole. Each name must name one function of the program, no linker's
// veneer; a file-local callee must be in the caller's module. 0, or -1
// with "PATH:LINE: reason" in *error (the program may then be changed in
// part).
int32_t ApplyEdits(const std::string &path, Program *p, std::string *error = nullptr);

// path opened for reading when it names a regular file (a directory reads
// as empty, a named pipe would hold the kit up, a device such as /dev/zero
// never ends); otherwise null and *why "PATH is not a regular file" or
// "cannot open PATH". The caller closes the stream.
FILE *OpenRegular(const std::string &path, std::string *why);
// What the kit's messages show of a text it was given (a path, a name or
// a number from a file): cut short and escaped (base/genexcerpt.h).
std::string Shown(const std::string &text);

}  // namespace st_kit

#endif  // OSTRIX_TESTS_SYMTAB_DLAKIT_ST_DLAKIT_H
