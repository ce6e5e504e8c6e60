// Object-file kind detection and its tables.
#include "objfile/objkind.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "base/genfilekind.h"
#include "base/genpath.h"
#include "base/gensafefile.h"
#include "base/genstr.h"
#include "objfile/coff.h"
#include "objfile/genelf.h"

namespace {

// Works out what kind of object file, archive or tool data file a stream holds from its leading
// bytes, and describes it in a single shared FileKindRecord. IdentifyObjectFile clears that
// record, asks for an archive kind first, then tries the four-byte magics, the two-byte COFF table
// and finally a.out words, file name suffixes and other marks; the helper it picks fills the
// fields from a table row and the header. Callers get a pointer to the shared record, so the next
// identification overwrites the result. Separate entry points list ELF table rows, parse decimal
// numbers and look at an archive's first ordinary member.
FileKindRecord record;

// ---------------------------------------------------------------------------
// Tables. Each row names what the first bytes of a file say about it.

struct CoffRow {
    // The bytes in file order, compared one by one, so the lookup does not depend on the host's
    // byte order.
    uint8_t b0, b1;
    // The two bytes joined in the row's own byte order. That is why 0x0162 stands in two rows: 62
    // 01 is the little-endian form and 01 62 the big-endian one, each with its own kind_name.
    uint32_t machine;
    // Key into kKindNames. Zero ends the table for FindCoffRow, so a real row needs a non-zero key
    // or it would cut off itself and the rows after it.
    uint32_t kind_name;
    // The data order also decides how IdentifyCoff reads the header fields behind the magic, so a
    // wrong value here spoils the flags and the object type too.
    uint8_t code_big_endian, data_big_endian, table_flag1, table_flag2;
    uint32_t family;
    uint32_t kind;
    uint32_t symbol_entry_size;
};

// Families: 1 x86, 2 Motorola 68k, 3 MIPS, 4 Alpha, 5 PowerPC, 6 SH,
// 7 ARM, 8 i960, 9 NEC V8xx, 10 VAX, 12 TI, 13 M88000, 14 PA-RISC, 15 RS6000.
constexpr CoffRow kCoffRows[] = {
    {0x44, 0x01, 0x0144, 1, 0, 0, 0, 1, 1, OBJ_KIND_COFF, 18},
    {0x45, 0x01, 0x0145, 2, 0, 0, 0, 1, 1, OBJ_KIND_COFF, 18},
    {0x46, 0x01, 0x0146, 3, 0, 0, 0, 1, 1, OBJ_KIND_COFF, 18},
    {0x47, 0x01, 0x0147, 4, 0, 0, 0, 1, 1, OBJ_KIND_COFF, 18},
    {0x4A, 0x01, 0x014A, 5, 0, 0, 0, 1, 1, OBJ_KIND_COFF, 18},
    {0x4C, 0x01, 0x014C, 6, 0, 0, 0, 1, 1, OBJ_KIND_COFF, 18},
    {0x64, 0x86, 0x8664, 138, 0, 0, 0, 0, 1, OBJ_KIND_COFF, 18},
    {0x4D, 0x5A, 0x5A4D, 6, 0, 0, 0, 1, 1, OBJ_KIND_PE, 18},
    {0x11, 0x33, 0x1133, 9, 1, 1, 0, 0, 29, OBJ_KIND_COFF, 18},
    {0xC2, 0x70, 0x70C2, 11, 0, 0, 0, 0, 9, OBJ_KIND_COFF, 18},
    {0xC3, 0x70, 0x70C3, 12, 0, 0, 0, 0, 9, OBJ_KIND_COFF, 18},
    {0xC4, 0x70, 0x70C4, 13, 0, 0, 0, 0, 9, OBJ_KIND_COFF, 18},
    {0x05, 0x00, 0x0500, 16, 1, 1, 0, 0, 6, OBJ_KIND_COFF, 18},
    {0x71, 0xC2, 0x71C2, 14, 1, 1, 0, 0, 6, OBJ_KIND_COFF, 18},
    {0xC3, 0x71, 0x71C3, 15, 0, 0, 0, 0, 6, OBJ_KIND_COFF, 18},
    {0x01, 0x65, 0x0165, 17, 1, 1, 0, 0, 3, OBJ_KIND_COFF, 18},
    {0x66, 0x01, 0x0166, 18, 0, 0, 0, 0, 3, OBJ_KIND_COFF, 18},
    {0x62, 0x01, 0x0162, 26, 0, 0, 0, 0, 3, OBJ_KIND_COFF, 18},
    {0x01, 0x62, 0x0162, 27, 1, 1, 0, 0, 3, OBJ_KIND_COFF, 18},
    {0x83, 0x01, 0x0183, 28, 0, 0, 0, 0, 4, OBJ_KIND_COFF, 18},
    {0x02, 0x60, 0x0260, 29, 1, 1, 0, 0, 8, OBJ_KIND_COFF, 18},
    {0x60, 0x01, 0x0160, 30, 0, 0, 0, 0, 8, OBJ_KIND_COFF, 24},
    {0x01, 0x60, 0x0160, 31, 1, 1, 0, 0, 8, OBJ_KIND_COFF, 24},
    {0x01, 0xC3, 0x01C3, 32, 1, 1, 0, 0, 5, OBJ_KIND_COFF, 18},
    {0x01, 0xC4, 0x01C4, 32, 1, 1, 0, 0, 5, OBJ_KIND_COFF, 18},
    {0x01, 0x50, 0x0150, 34, 1, 1, 0, 0, 2, OBJ_KIND_COFF, 18},
    {0x01, 0x51, 0x0151, 35, 1, 1, 0, 0, 2, OBJ_KIND_COFF, 18},
    {0x01, 0x52, 0x0152, 36, 1, 1, 0, 0, 2, OBJ_KIND_COFF, 18},
    {0x00, 0x88, 0x0088, 37, 1, 1, 0, 0, 2, OBJ_KIND_COFF, 18},
    {0x00, 0x89, 0x0089, 38, 1, 1, 0, 0, 2, OBJ_KIND_COFF, 18},
    {0x02, 0x0B, 0x020B, 39, 1, 1, 0, 0, 14, OBJ_KIND_SOM10, 18},
    {0x01, 0xDF, 0x01DF, 33, 1, 1, 0, 0, 5, OBJ_KIND_XCOFF, 18},
    {0x01, 0xDF, 0x01DF, 41, 1, 1, 0, 0, 15, OBJ_KIND_COFF, 18},
    {0x0B, 0x01, 0x010B, 53, 0, 0, 0, 0, 10, OBJ_KIND_AOUT, 18},
    {0x00, 0x0A, 0x0A00, 102, 0, 0, 0, 0, 7, OBJ_KIND_COFF, 18},
    {0x0D, 0x01, 0x010D, 30, 0, 0, 0, 0, 8, OBJ_KIND_COFF, 24},
    {0x84, 0x01, 0x0184, 28, 0, 0, 0, 0, 4, OBJ_KIND_COFF, 18},
    {0x01, 0xC0, 0x01C0, 102, 1, 1, 0, 0, 7, OBJ_KIND_COFF, 18},
    {0x84, 0x02, 0x0284, 28, 0, 0, 0, 0, 4, OBJ_KIND_COFF, 18},
    {0x02, 0x68, 0x0268, 34, 1, 1, 0, 0, 2, OBJ_KIND_COFF, 18},
    {0x02, 0x66, 0x0266, 17, 1, 1, 0, 0, 3, OBJ_KIND_COFF, 18},
    {0x03, 0x66, 0x0366, 17, 1, 1, 0, 0, 3, OBJ_KIND_COFF, 18},
    {0x04, 0x66, 0x0466, 22, 1, 1, 0, 0, 3, OBJ_KIND_COFF, 18},
    {0x01, 0xC2, 0x01C2, 102, 1, 1, 0, 0, 7, OBJ_KIND_COFF, 18},
    {0xC2, 0x00, 0x00C2, 131, 0, 0, 0, 0, 12, OBJ_KIND_COFF, 18},
    {0x00, 0xC2, 0x00C2, 131, 1, 1, 0, 0, 12, OBJ_KIND_COFF, 18},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

// Rows are matched by their bytes and not by the machine word, because the word alone is
// ambiguous: 07 01 00 00 read little-endian and 00 00 01 07 read big-endian both give 0x00000107,
// yet they name different machines.
struct AoutRow {
    uint8_t bytes[4];
    uint32_t machine;  // the first word in the row's byte order
    uint32_t kind_name;
    uint8_t big_endian;
    uint8_t table_flag2;
    uint32_t family;
};

// IdentifyOther searches this table only after FindCoffRow has failed on the first two bytes, so a
// new row whose first two bytes equal a COFF row's would not be reached.
constexpr AoutRow kAoutRows[] = {
    {{0x07, 0x01, 0x00, 0x00}, 0x00000107, 44, 0, 0, 1},
    {{0x07, 0x01, 0x64, 0x00}, 0x00640107, 43, 0, 0, 1},
    {{0x01, 0x02, 0x01, 0x07}, 0x01020107, 45, 1, 0, 2},
    {{0x01, 0x02, 0x01, 0x08}, 0x01020108, 45, 1, 0, 2},
    {{0x01, 0x02, 0x01, 0x0B}, 0x0102010B, 45, 1, 0, 2},
    {{0x80, 0x02, 0x01, 0x07}, 0x80020107, 46, 1, 0, 2},
    {{0x00, 0x02, 0x01, 0x07}, 0x00020107, 47, 1, 0, 2},
    {{0x01, 0x03, 0x01, 0x07}, 0x01030107, 10, 1, 0, 29},
    {{0x01, 0x03, 0x01, 0x0B}, 0x0103010B, 10, 1, 0, 29},
    {{0x81, 0x03, 0x01, 0x07}, 0x81030107, 42, 1, 0, 29},
    {{0x81, 0x03, 0x01, 0x0B}, 0x8103010B, 42, 1, 0, 29},
    {{0x00, 0x00, 0x01, 0x07}, 0x00000107, 48, 1, 0, 2},
    {{0x01, 0x00, 0x01, 0x07}, 0x01000107, 49, 1, 0, 2},
    {{0x01, 0x01, 0x01, 0x07}, 0x01010107, 50, 1, 0, 2},
    {{0x00, 0x01, 0x01, 0x07}, 0x00010107, 51, 1, 0, 2},
    {{0, 0, 0, 0}, 0, 0, 0, 0, 0},
};

constexpr uint8_t kSomMagic[4] = {0x02, 0x10, 0x01, 0x08};

struct ElfRow {
    uint32_t e_machine;
    // Zero accepts any flags for this e_machine. Otherwise the masked e_flags must equal value:
    // for machine 42, flags 0x10000002 masked with 0xFF800000 give 0x10000000, which is the row
    // with key 73.
    uint32_t mask;
    uint32_t value;
    uint32_t kind_name;
    uint8_t table_flag1, table_flag2;
    uint32_t family;
    // Used for lookup by objfile_list_elf_machines; a row with a null name is left out of any
    // query by name.
    const char *short_name;
    uint32_t family2;
    // -1 means no variant, since 0 is a real one in several rows.
    int32_t variant;
};

// Families beyond the COFF ones: 11 FireFly, 16 FR, 17 V850, 18 TriCore,
// 19 ST-100, 20 StarCore, 21 ZSP, 22 PDSP, 23 MAX, 24 Blackfin, 25 MeP,
// 26 M32R, 27 RHFPP, 28 C6000, 30 IA-64, 31 SPU, 32 eTPU, 33 PIC30, 34 Nano,
// 35 ARM64, 36 MCS, 37 RISC-V.
constexpr ElfRow kElfRows[] = {
    {3, 0, 0, 54, 0, 0, 1, nullptr, 0, -1},
    {6, 0, 0, 55, 0, 0, 1, nullptr, 0, -1},
    {2, 0, 0, 56, 1, 0, 29, nullptr, 0, -1},
    {18, 0, 0, 57, 1, 0, 29, nullptr, 0, -1},
    {10, 0, 0, 59, 1, 0, 3, nullptr, 0, -1},
    {38, 0, 0, 60, 1, 0, 0, nullptr, 0, -1},
    {54, 0, 0, 61, 1, 0, 0, nullptr, 0, -1},
    {8, 0, 0, 62, 1, 0, 3, nullptr, 0, -1},
    {78, 0, 0, 111, 0, 0, 11, "fp", 0, -1},
    {37, 0, 0, 63, 1, 0, 16, "fr", 0, -1},
    {20, 0, 0, 64, 1, 0, 5, "ppc", 0, -1},
    {36, 0, 0, 94, 0, 0, 17, "v850", 0, -1},
    {40, 0, 0, 69, 1, 0, 7, nullptr, 0, -1},
    {42, 0xFF800000, 0x0, 70, 1, 0, 6, nullptr, 0, -1},
    {42, 0xFF800000, 0x80000000, 76, 1, 0, 6, nullptr, 0, -1},
    {42, 0xFF800000, 0x40000000, 71, 1, 0, 6, nullptr, 0, -1},
    {42, 0xFF800000, 0x20000000, 72, 1, 0, 6, nullptr, 0, -1},
    {42, 0xFF800000, 0x1000000, 78, 1, 0, 6, nullptr, 0, -1},
    {42, 0xFF800000, 0x10000000, 73, 1, 0, 6, nullptr, 0, -1},
    {42, 0xFF800000, 0x8000000, 74, 1, 0, 6, nullptr, 0, -1},
    {42, 0xFF800000, 0x4000000, 75, 1, 0, 6, nullptr, 0, -1},
    {42, 0xFF800000, 0x800000, 79, 1, 0, 6, nullptr, 0, -1},
    {42, 0xFF800000, 0x2000000, 77, 1, 0, 6, nullptr, 0, -1},
    {43, 0, 0, 56, 1, 0, 29, nullptr, 0, -1},
    {1, 0, 0, 80, 1, 0, 0, nullptr, 0, -1},
    {4, 0, 0, 82, 1, 0, 2, nullptr, 0, -1},
    {52, 0, 0, 82, 1, 0, 2, nullptr, 0, -1},
    {19, 0, 0, 83, 0, 0, 8, nullptr, 0, -1},
    {44, 0xF0F80000, 0x0, 84, 0, 0, 18, "tri", 25, -1},
    {44, 0xF0F80000, 0x80000000, 85, 0, 0, 18, "tri", 25, 0},
    {44, 0xF0F80000, 0x40000000, 86, 0, 0, 18, "tri", 25, 1},
    {44, 0xF0F80000, 0x20000000, 87, 0, 0, 18, "tri", 25, 3},
    {44, 0xF0F80000, 0x800000, 88, 0, 0, 18, "tri", 25, 6},
    {44, 0xF0F80000, 0x400000, 89, 0, 0, 18, "tri", 25, 7},
    {44, 0xF0F80000, 0x200000, 90, 0, 0, 18, "tri", 25, 11},
    {44, 0xF0F80000, 0x100000, 91, 0, 0, 18, "tri", 25, 14},
    {44, 0xF0F80000, 0x80000, 92, 0, 0, 18, "tri", 25, 16},
    {44, 0xF0F80000, 0x1000000, 97, 0, 0, 18, nullptr, 25, -1},
    {45, 0, 0, 116, 0, 0, 0, nullptr, 0, -1},
    {77, 0, 0, 109, 0, 0, 0, nullptr, 0, -1},
    {51, 0, 0, 93, 1, 0, 0, nullptr, 0, -1},
    {39, 0, 0, 98, 1, 0, 0, nullptr, 0, -1},
    {60, 0, 0, 104, 0, 0, 19, "st100", 0, -1},
    {57, 0, 0, 103, 0, 0, 0, nullptr, 0, -1},
    {58, 0, 0, 108, 0, 0, 20, "sc", 0, -1},
    {79, 0, 0, 110, 0, 0, 21, "zsp", 0, -1},
    {63, 0, 0, 112, 0, 0, 22, "pdsp", 0, -1},
    {102, 0, 0, 114, 0, 0, 23, "max", 0, -1},
    {106, 0, 0, 124, 0, 0, 24, "bf", 0, -1},
    {31, 0, 0, 124, 0, 0, 24, "bf", 0, -1},
    {34, 0, 0, 124, 0, 0, 24, "bf", 0, -1},
    {61453, 0, 0, 127, 0, 0, 25, "mep", 0, -1},
    {87, 0, 0, 94, 0, 0, 17, "v850", 0, -1},
    {88, 0, 0, 115, 1, 0, 26, "m32r", 0, -1},
    {93, 0, 0, 117, 0, 0, 0, nullptr, 0, -1},
    {121, 0, 0, 118, 0, 0, 27, "rhfpp", 0, -1},
    {62, 0, 0, 129, 0, 0, 1, nullptr, 0, -1},
    {21, 0, 0, 65, 1, 0, 5, "ppc", 0, -1},
    {61454, 0, 0, 131, 0, 0, 28, "c6000", 0, -1},
    {50, 0, 0, 119, 0, 0, 30, "ia64", 0, -1},
    {122, 0xFF, 1, 130, 0, 0, 11, "fly", 46, 2},
    {122, 0xFF, 2, 130, 0, 0, 11, "fly", 46, 0},
    {122, 0xFF, 3, 130, 0, 0, 11, "fly", 46, 1},
    {122, 0xFF, 4, 130, 0, 0, 11, "fly", 46, 4},
    {23, 0, 0, 132, 1, 0, 31, "spu", 0, -1},
    {11, 0, 0, 133, 0, 0, 32, "etpu", 0, -1},
    {118, 0, 0, 134, 0, 0, 33, "pic30", 0, -1},
    {61452, 0, 0, 135, 0, 0, 34, "nano", 0, -1},
    {183, 0, 0, 137, 1, 0, 35, "arm64", 50, -1},
    {61455, 0, 0, 139, 0, 0, 36, "mcs", 0, -1},
    {243, 0x80000010, 0x10, 140, 0, 0, 37, "riscv", 52, 2},
    {243, 0x80000000, 0x0, 140, 0, 0, 37, "riscv", 52, 0},
    {243, 0x80000010, 0x80000010, 141, 0, 0, 37, "riscv", 52, 3},
    {243, 0x80000000, 0x80000000, 141, 0, 0, 37, "riscv", 52, 1},
    {0, 0, 0, 0, 0, 0, 0, nullptr, 0, -1},
};

// Searched linearly by objfile_kind_name, so rows may stand in any order, but the row with key 0
// must stay last: it ends the search and supplies the fallback text.
struct KindName {
    uint32_t key;
    const char *text;
};

constexpr KindName kKindNames[] = {
    {1, "Intel 8086"}, {2, "Intel 8086"}, {3, "Intel 80186"}, {4, "Intel 80186"},
    {5, "Intel 80286"}, {6, "Intel x86"}, {138, "x86_64"}, {7, "32000 Avalon"},
    {8, "Sun3 M68020"}, {9, "SPARClite"}, {10, "SPARC"}, {11, "NEC V810"},
    {12, "NEC V850"}, {13, "NEC V830"}, {14, "SH"}, {16, "SH (GNU COFF)"}, {15, "SH"},
    {17, "QVX MIPS"}, {18, "QVX MIPS"}, {19, "AP/30"}, {20, "M88000"}, {21, "Gmicro"},
    {22, "M16"}, {23, "VPU"}, {24, "i860"}, {25, "29000"}, {26, "MIPS"},
    {27, "MIPS (big endian machine)"}, {28, "Alpha AXP"}, {29, "QVX i960"},
    {30, "80960"}, {31, "80960"}, {32, "QVX PowerPC"}, {33, "PowerPC"},
    {34, "MC68000"}, {35, "MC68000"}, {36, "MC68000"}, {37, "MC68000 (old)"},
    {38, "MC68000 (old)"}, {39, "HP/PA"}, {40, "DEC MIPS"}, {41, "RS6000"},
    {42, "SPARC"}, {43, "vxWorks x86"}, {44, "vxWorks x86"}, {45, "MC68000"},
    {46, "MC68000"}, {47, "MC68000"}, {48, "MC68000"}, {49, "MC68000"},
    {50, "MC68010"}, {51, "MC68010"}, {52, "M88000"}, {53, "VAX"}, {54, "Intel x86"},
    {55, "Intel 486"}, {56, "SPARC"}, {57, "SPARC32PLUS"}, {58, "M88000"},
    {59, "MIPS R4000"}, {60, "TRW RH-32"}, {61, "Fujitsu MMA"}, {62, "MIPS R2000/R3000"},
    {130, "FireFly"}, {111, "FirePath"}, {63, "Fujitsu Risc"}, {109, "Javelin"},
    {64, "Power PC"}, {66, "NEC V810"}, {67, "NEC V830"}, {68, "NEC V850"},
    {94, "Renesas V850 or RH850"}, {95, "NEC V830R"}, {96, "NEC V850F"}, {69, "ARM"},
    {70, "SH"}, {71, "SH-1"}, {72, "SH-2"}, {78, "SH-2A"}, {73, "SH-3"}, {74, "SH-3E"},
    {75, "SH-4"}, {79, "SH-4A"}, {76, "SH2-DSP"}, {77, "SH3-DSP"}, {80, "M32"},
    {81, "i860"}, {82, "MC68000"}, {83, "80960"}, {84, "Tricore"},
    {85, "Tricore Rider A"}, {86, "Tricore TC1v1.2"}, {87, "Tricore TC1v1.3"},
    {88, "Tricore TC1v1.3.1"}, {89, "Tricore TC1v1.6"}, {90, "Tricore TC1v1.6P"},
    {91, "Tricore TC1v1.6.2"}, {92, "Tricore TC1v1.8"}, {93, "MIPS-X"}, {97, "PCP"},
    {98, "MCORE"}, {99, "Debug Info"}, {100, "Debug Info"}, {101, "Debug Info"},
    {102, "ARM"}, {104, "ST-100"}, {103, "NDR1"}, {105, "PANDO Lumisk Event Stream"},
    {106, "PANDO Lumisk Event Stream Index"}, {107, "PANDO Version Information File"},
    {108, "Star*Core"}, {110, "ZSP"}, {112, "PDSP"}, {113, "PA-RISC 1.1"}, {114, "MAX"},
    {120, "PANDO Lumisk Post-Mortem Mode Data File"},
    {121, "PANDO Lumisk Live Mode Data File"}, {122, "PANDO Profile Data File"},
    {124, "Blackfin"}, {125, "Microsoft Windows Resource File"},
    {126, "PANDO Lumisk Raw Event Stream File"}, {127, "Media Procesor"}, {115, "M32R"},
    {116, "ARC A4"}, {117, "ARC A5"}, {118, "RHFPP"}, {129, "AMD x86_64"},
    {136, "16-bit Intel x86"}, {65, "Power PC 64"}, {119, "IA-64"},
    {131, "Texas Instruments"}, {132, "Synergistic Processor Unit"},
    {134, "PIC24 / dsPIC30"}, {128, "elfdiff patch"}, {135, "Nano"}, {137, "ARM64"},
    {139, "Bosch GTM/MCS"}, {140, "RISC-V 32-bit"}, {141, "RISC-V 64-bit"},
    {142, "PANDO Raw Log Data File"}, {0, "unknown machine type"},
};

// The first matching row wins, so order matters when two rows share both bytes. The end is
// recognised by kind_name and not by the bytes, and the bytes 0, 0 therefore give a null pointer
// like any other unlisted pair.
const CoffRow *FindCoffRow(uint8_t b0, uint8_t b1)
{
    for (const CoffRow *r = kCoffRows; r->kind_name != 0; ++r) {
        if (r->b0 == b0 && r->b1 == b1)
            return r;
    }
    return nullptr;
}

// The first match wins, which the rows for machine 243 rely on: the narrower mask 0x80000010 comes
// before 0x80000000. Flags 0x10 stop at the first of them with variant 2, while flags 0 fail there
// and reach the next with variant 0.
const ElfRow *FindElfRow(uint32_t e_machine, uint32_t flags)
{
    const ElfRow *r = kElfRows;
    for (; r->kind_name != 0; ++r) {
        if (r->e_machine == e_machine && (r->mask == 0 || (flags & r->mask) == r->value))
            break;
    }
    // Unlike FindCoffRow this never gives null, so callers can copy the fields unchecked; the
    // terminating row carries kind_name 0, family 0 and variant -1.
    return r;  // the terminating row when nothing matched
}

bool Seek(FILE *f, int64_t at)
{
    return gen_fseek64(f, at, SEEK_SET) == 0;
}

// Leaves machine, kind and symbol_entry_size alone. IdentifyCoff depends on that for PE files,
// where it runs a second time with the inner machine's row while those three keep describing the
// outer file.
void TakeCoffAttributes(const CoffRow *row)
{
    record.kind_name = row->kind_name;
    record.code_big_endian = row->code_big_endian;
    record.data_big_endian = row->data_big_endian;
    record.table_flag1 = row->table_flag1;
    record.table_flag2 = row->table_flag2;
    record.family = row->family;
    // Key 138 is the x86_64 row, the one COFF machine treated as 64-bit here.
    record.bits = row->kind_name == 138 ? 64 : 32;
}

// ELF: the machine row and the byte orders from the header. Errors of an
// unreadable header go into a local status cell: the file is still ELF,
// of an unknown machine.
void IdentifyElf(FILE *f, int64_t start)
{
    // The previous cell must be put back before returning, as the pointer to this local would
    // otherwise outlive the function.
    int32_t cell = 0;
    int32_t *saved = genelf_get_error_status();
    genelf_set_error_status(&cell);
    ElfXHeader x;
    // Zeroed because the fields below are read even when the header could not be: e_flags, e_type
    // and e_ident must hold something defined.
    std::memset(&x, 0, sizeof x);
    int32_t elf_class = GetElfClass(f, start, nullptr);
    Seek(f, start);
    bool ok = genelf_readXheader(f, start, &x, elf_class) != nullptr && cell == 0;
    genelf_set_error_status(saved);
    uint32_t e_machine = ok ? x.e_machine : 0;
    uint32_t flags = x.e_flags;
    // The table tells 32-bit from 64-bit RISC-V by bit 31, which is overwritten here with the
    // file's class. A 64-bit file with e_flags 5 becomes 0x80000005 and ends at the row with key
    // 141 and variant 1. The altered value is also what record.flags keeps.
    if (e_machine == 243)
        flags = (flags & 0x7FFFFFFFu) | (x.e_ident[EI_CLASS] == ELFCLASS64 ? 0x80000000u : 0);
    const ElfRow *row = FindElfRow(e_machine, flags);
    record.machine = e_machine;
    record.kind_name = row->kind_name;
    record.table_flag1 = row->table_flag1;
    record.table_flag2 = row->table_flag2;
    record.family = row->family;
    record.short_name = row->short_name;
    record.family2 = row->family2;
    record.variant = row->variant;
    record.data_big_endian = x.e_ident[EI_DATA] != ELFDATA2LSB;
    // Instruction order can differ from data order. Machines 44 and 183 get little-endian code
    // whatever the data is, and ARM (40) with the BE8 flag 0x00800000 has code in the opposite
    // order to its data.
    if (e_machine == 44 || e_machine == 183)
        record.code_big_endian = 0;
    else if (e_machine == 40 && (flags & 0x00800000u))
        record.code_big_endian = !record.data_big_endian;
    else
        record.code_big_endian = record.data_big_endian;
    // A class byte that is neither of the two known values gives 0 bits, which marks the width as
    // unknown.
    record.bits = x.e_ident[EI_CLASS] == ELFCLASS32 ? 32 : x.e_ident[EI_CLASS] == ELFCLASS64 ? 64 : 0;
    record.kind = OBJ_KIND_ELF;
    record.symbol_entry_size = 0;
    record.flags = flags;
    // The ELF types 1 to 4 (relocatable, executable, shared, core) are kept as they are;
    // processor-specific and other values collapse to 0.
    record.object_type = (x.e_type >= 1 && x.e_type <= 4) ? x.e_type : 0;
}

// The Renesas note bits of a V850/RH850 file. A section table that cannot
// be read leaves them clear: detection reports nothing by itself.
void ScanRenesasNote(FILE *f, int64_t start)
{
    Seek(f, start);
    int32_t cell = 0;
    int32_t *saved_cell = genelf_get_error_status();
    genelf_set_error_status(&cell);
    Elf64_Shdr *s = genelf_find_section_header(f, ".note.renesas");
    genelf_set_error_status(saved_cell);
    if (!s)
        return;
    int64_t saved = gen_ftell64(f);
    uint32_t bits = 0;
    if (Seek(f, static_cast<int64_t>(s->sh_offset))) {
        uint64_t left = s->sh_size;
        // Each note starts with three 32-bit words, 12 bytes in all, so a shorter rest cannot hold
        // another one and ends the scan. The words are read in the byte order set by the last ELF
        // header read.
        while (left >= 12) {
            uint32_t namesz = genelf_read_u32(f);
            uint32_t descsz = genelf_read_u32(f);
            uint32_t type = genelf_read_u32(f);
            left -= 12;
            // Only notes with a four-byte name and a four-byte value are decoded. For example
            // sizes 4 and 4, type 3, name REL and value 2 set bit 1 and use up 20 bytes. If fewer
            // than 8 bytes are left, the other branch finds 8 to skip and stops.
            if (namesz == 4 && descsz == 4 && left >= 8) {
                char name[5] = {};
                for (int i = 0; i < 4; ++i)
                    name[i] = static_cast<char>(getc(f));
                uint32_t value = genelf_read_u32(f);
                left -= 8;
                if (gen_strequal(name, "REL")) {
                    if (type == 3 && value >= 1 && value <= 3)
                        bits |= 1;
                    else if (type == 4 && value == 1)
                        bits |= 2;
                    else if (type == 4 && value == 2)
                        bits |= 16;
                    else if (type == 11 && value == 1)
                        bits |= 32;
                }
            } else {
                // Skipped without alignment padding, as the notes are laid.
                uint64_t skip = uint64_t(namesz) + descsz;
                // The sum is formed in 64 bits so that two large sizes cannot wrap, and checking
                // it first keeps the unsigned left from running below zero.
                if (skip > left)
                    break;
                gen_fseek64(f, static_cast<int64_t>(skip), SEEK_CUR);
                left -= skip;
            }
            // A section size larger than the real file would otherwise keep the loop going on
            // end-of-file bytes until left ran out.
            if (feof(f))
                break;
        }
    }
    record.note_flags |= bits;
    // Reading up to the end may have set the stream's end-of-file flag, which must not leak into
    // the caller's later checks.
    clearerr(f);
    Seek(f, saved);
    // The section header record belongs to this function once found, so it is released here; the
    // early return above has nothing to free.
    gen_free_hook(s);
}

// COFF and PE from their table row; false for a PE stub without a PE image.
bool IdentifyCoff(FILE *f, int64_t start, const CoffRow *row)
{
    record.machine = row->machine;
    TakeCoffAttributes(row);
    record.kind = row->kind;
    record.symbol_entry_size = row->symbol_entry_size;
    // The flags word sits 18 bytes into a COFF file header, after the machine, section count, time
    // stamp, symbol table position, symbol count and optional header size.
    int64_t flags_at = start + 18;
    // An MZ file says little by itself: the 32-bit word at offset 60 gives the position of the PE
    // signature, counted from the start of the image and not of the stream.
    if (row->kind == OBJ_KIND_PE) {
        if (!Seek(f, start + 60))
            return false;
        uint32_t lfanew = objfile_read_u32(f, row->data_big_endian);
        int64_t pe = start + static_cast<int64_t>(lfanew);
        uint8_t sig[6] = {};
        // Four bytes are enough to accept the signature. If the machine number behind it is cut
        // off, the zeros in sig match no COFF row and the attributes of the MZ row stay.
        if (!Seek(f, pe) || std::fread(sig, 1, 6, f) < 4 ||
            std::memcmp(sig, "PE\0\0", 4) != 0)
            return false;
        // The two bytes after the signature name the real machine: 64 86 finds key 138 and turns
        // the result into 64-bit. An unlisted machine keeps the x86 values of the MZ row.
        if (const CoffRow *inner = FindCoffRow(sig[4], sig[5]))
            TakeCoffAttributes(inner);
        // The same 18 bytes into the COFF header, plus the four bytes of the signature before it.
        flags_at = pe + 22;
    }
    Seek(f, flags_at);
    uint16_t flags = objfile_read_u16(f, record.data_big_endian);
    // Sign-extended from 16 bits, so 0x8102 is stored as 0xFFFF8102. Code that compares
    // record.flags must expect the upper half to be set; the tests below use the plain 16-bit
    // value.
    record.flags = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(flags)));
    // The results follow the ELF numbering: 3 shared, 2 executable, 1 relocatable. The DLL bit has
    // to be tested first because a DLL normally carries the executable bit as well: 0x2102 must
    // give 3 and not 2.
    if (row->kind == OBJ_KIND_PE && (flags & 0x2000))
        record.object_type = 3;
    else if (flags & 0x0002)
        record.object_type = 2;
    else if (flags & 0x0001)
        record.object_type = 0;
    else
        record.object_type = 1;
    return true;
}

// Neither COFF nor ELF: a.out by its first word, else the file name and
// the leading bytes of the debugger tools' files and of SOM.
void IdentifyOther(const uint8_t *b, const char *name)
{
    // This has to come before the test of the leading bytes further down: the row 00 02 01 07
    // would otherwise be taken there for a tool data file, as its first two bytes combine to 2.
    for (const AoutRow *r = kAoutRows; r->kind_name != 0; ++r) {
        if (std::memcmp(r->bytes, b, 4) != 0)
            continue;
        record.kind = OBJ_KIND_AOUT;
        record.symbol_entry_size = 12;
        record.machine = r->machine;
        record.kind_name = r->kind_name;
        record.family = r->family;
        record.code_big_endian = record.data_big_endian = r->big_endian;
        record.table_flag1 = 1;
        record.table_flag2 = r->table_flag2;
        record.bits = 32;
        record.flags = 0;
        record.object_type = 0;
        return;
    }
    record.machine = 0;
    record.kind_name = 0;
    record.symbol_entry_size = 0;
    record.flags = 0;
    record.object_type = 0;
    record.bits = 32;
    // The suffix gives only a provisional answer. The checks of the leading bytes below still run
    // and replace kind and kind_name when one of them matches.
    if (gen_has_suffix(name, ".pro") || gen_has_suffix(name, ".dbp")) {
        record.kind = OBJ_KIND_PROFILE;
        record.kind_name = 122;
    } else if (gen_has_suffix(name, ".gpro")) {
        record.kind = OBJ_KIND_PROFILE;
        record.kind_name = 123;
    } else {
        record.kind = OBJ_KIND_UNKNOWN;
    }
    // Object type 5 lies outside the ELF types 1 to 4, so tool data cannot be mistaken for a real
    // object type.
    auto data_file = [](uint32_t key) {
        record.kind = OBJ_KIND_TOOL_DATA;
        record.object_type = 5;
        record.kind_name = key;
    };
    // Combining the two bytes makes the test independent of byte order: 00 01 and 01 00 both give
    // 1. Mixed pairs count too, as 01 02 gives 3.
    const uint8_t lead = b[0] | b[1];
    if (lead == 1 || lead == 2 || lead == 4)
        data_file(120);
    else if (lead == 3)
        data_file(121);
    else if (std::memcmp(b, "INT\0", 4) == 0)
        data_file(126);
    else if (std::memcmp(b, "VLG\0", 4) == 0)
        data_file(142);
    else if (std::memcmp(b, kSomMagic, 4) == 0) {
        record.kind = OBJ_KIND_SOM11;
        record.machine = 264;
        record.kind_name = 113;
        record.family = 14;
        record.object_type = 2;
        record.code_big_endian = record.data_big_endian = 1;
        record.bits = 32;
        record.table_flag1 = record.table_flag2 = 0;
        record.symbol_entry_size = 0;
        record.flags = 0;
    }
}

}  // namespace

// Builds the word byte by byte, so the host's order plays no part: 44 01 00 00 gives 0x44010000
// big-endian and 0x00000144 little-endian. End of file is not reported; each missing byte counts
// as 0xFF, because EOF is cut down to eight bits.
uint32_t objfile_read_u32(FILE *f, int32_t big_endian)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        uint32_t byte = static_cast<uint8_t>(getc(f));
        if (big_endian)
            value = (value << 8) | byte;
        else
            value |= byte << (8 * i);
    }
    return value;
}

uint16_t objfile_read_u16(FILE *f, int32_t big_endian)
{
    // Two separate statements fix the reading order; with both getc calls in one expression the
    // compiler could run either first.
    uint32_t first = static_cast<uint8_t>(getc(f));
    uint32_t second = static_cast<uint8_t>(getc(f));
    return static_cast<uint16_t>(big_endian ? (first << 8) | second : (second << 8) | first);
}

// Never returns null: key 0 and unlisted keys both end at the last row and give "unknown machine
// type". The text is static and must not be freed.
const char *objfile_kind_name(uint32_t key)
{
    const KindName *k = kKindNames;
    for (; k->key != 0; ++k) {
        if (k->key == key)
            break;
    }
    return k->text;
}

// With a null stream the file is opened by name and closed again here; a given stream stays open
// and is put back where it stood. Returns null if the file cannot be opened or an MZ file has no
// PE image; an unrecognised file still yields a record, with OBJ_KIND_UNKNOWN.
FileKindRecord *IdentifyObjectFile(FILE *f, const char *name)
{
    FILE *own = nullptr;
    if (!f) {
        own = gen_fopen(name, "rb");
        if (!own)
            return nullptr;
        f = own;
    }
    // May be non-zero when the caller's stream stands at an object inside a larger file, so the
    // header offsets are counted from here.
    const int64_t start = gen_ftell64(f);
    // Every call starts from a clear record: no field of an earlier file
    // may survive into this one's result.
    std::memset(&record, 0, sizeof record);
    // Zero would name a real variant, so "none" has to be set after the clearing.
    record.variant = -1;

    const int32_t archive = gen_archive_kind(f, name);
    // Zero-filled, so bytes missing from a short file compare as zero. The read follows
    // gen_archive_kind without a seek and so counts on the stream being back at the start.
    uint8_t b[4] = {};
    size_t got = std::fread(b, 1, 4, f);
    (void)got;
    clearerr(f);
    bool identified = true;

    switch (archive) {
    case GEN_ARCHIVE_AR:
        record.kind = OBJ_KIND_ARCHIVE;
        break;
    case GEN_ARCHIVE_BIG:
        record.kind = OBJ_KIND_BIG_ARCHIVE;
        break;
    case GEN_ARCHIVE_ELF:
        record.kind = OBJ_KIND_ELF_ARCHIVE;
        break;
    case GEN_ARCHIVE_AR64:
        record.kind = OBJ_KIND_ARCHIVE64;
        break;
    case GEN_ARCHIVE_DAMAGED:
        record.kind = OBJ_KIND_UNKNOWN;
        break;
    default:
        // The four-byte magics are tested before the COFF table, which looks at two bytes only.
        // The ELF literal below is split in two because E is a hex digit and would otherwise be
        // swallowed by the \x7F escape; Q is not, so this one can stay whole.
        if (std::memcmp(b, "\x7FQVX", 4) == 0) {
            // Skips the second word; the third one holds the number that selects the kind.
            objfile_read_u32(f, 1);
            record.machine = objfile_read_u32(f, 1);
            // Indexed directly by the number from the file, so the range check below must match
            // the table's length. Number 7, for example, gives key 128; entry 0 only fills the
            // slot.
            static const uint32_t kKeys[] = {0, 99, 100, 101, 105, 106, 107, 128};
            if (record.machine >= 1 && record.machine <= 7) {
                record.kind = OBJ_KIND_TOOL_DATA;
                record.object_type = 5;
                record.kind_name = kKeys[record.machine];
            } else {
                record.kind = OBJ_KIND_UNKNOWN;
            }
        } else if (std::memcmp(b, "\0\0\2X", 4) == 0) {
            record.kind = OBJ_KIND_02X;
        } else if (std::memcmp(b, "\0\0\xFF\xFF", 4) == 0) {
            record.kind = OBJ_KIND_IMPORT;
        } else if (std::memcmp(b, "\x7F" "ELF", 4) == 0) {
            IdentifyElf(f, start);
        } else {
            bool resource = false;
            // Four zero bytes are too weak a mark, so the whole 32-byte empty entry that opens a
            // Windows resource file is compared. In an empty file the words read as 0xFFFFFFFF,
            // the test fails, and the file ends up as unknown.
            if (std::memcmp(b, "\0\0\0\0", 4) == 0) {
                Seek(f, start);
                uint32_t w[8];
                for (uint32_t &word : w)
                    word = objfile_read_u32(f, 0);
                resource = w[1] == 32 && w[2] == 0xFFFF && w[3] == 0xFFFF && w[4] == 0 &&
                           w[5] == 0 && w[6] == 0 && w[7] == 0;
            }
            if (resource) {
                record.kind = OBJ_KIND_RESOURCE;
                record.kind_name = 125;
            } else if (const CoffRow *row = FindCoffRow(b[0], b[1])) {
                identified = IdentifyCoff(f, start, row);
            } else {
                IdentifyOther(b, name);
            }
        }
        break;
    }

    if (identified) {
        record.magic0 = b[0];
        record.magic1 = b[1];
        // Without a machine name the first two bytes are reported instead, low byte first: 12 34
        // gives 0x3412. ELF is left out so that an unlisted e_machine stays visible instead of
        // being replaced by the magic.
        if (record.kind_name == 0 && record.kind != OBJ_KIND_ELF &&
            record.kind != OBJ_KIND_TOOL_DATA)
            record.machine = uint32_t(b[1]) << 8 | b[0];
        // Must run after IdentifyElf, which has set both the key tested here and the byte order in
        // which the notes are read.
        if (record.kind_name == 94 && record.kind == OBJ_KIND_ELF)
            ScanRenesasNote(f, start);
        // The flag lives outside the record, so the clearing at the start of a call does not reset
        // it.
        if (record.kind_name == 131 && record.kind == OBJ_KIND_COFF)
            coff_target_id_flag = true;
    }
    clearerr(f);
    if (own)
        gen_fclose(own);
    else
        Seek(f, start);
    return identified ? &record : nullptr;
}

// Decided by kind and not by the table used: rows of kCoffRows with the SOM or a.out kind give
// false. The call replaces the shared record, so a pointer kept from an earlier identification now
// describes this file.
bool objfile_is_coff(const char *name)
{
    FileKindRecord *r = IdentifyObjectFile(nullptr, name);
    return r && (r->kind == OBJ_KIND_COFF || r->kind == OBJ_KIND_I960_COFF ||
                 r->kind == OBJ_KIND_XCOFF || r->kind == OBJ_KIND_PE);
}

bool objfile_is_object(FILE *f, const char *name)
{
    FileKindRecord *r = IdentifyObjectFile(f, name);
    if (!r)
        return false;
    // The cases are OBJ_KIND_ values written as plain numbers, so a change to that numbering has
    // to be carried over here by hand.
    switch (r->kind) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 8: case 12: case 16: case 17:
        return true;
    default:
        return false;
    }
}

// Builds a list of the ELF rows that pass every given criterion, in table order; the name "bf"
// alone gives the nodes for machines 106, 31 and 34. The caller owns the nodes, while their
// short_name points into the static table.
ObjMachineNode *objfile_list_elf_machines(const ObjMachineQuery *q)
{
    // A name or a machine number is required; flags or a variant alone do not make a query.
    if (!q || (!q->short_name && q->e_machine == 0))
        return nullptr;
    ObjMachineNode *head = nullptr;
    ObjMachineNode **tail = &head;
    for (const ElfRow *r = kElfRows; r->kind_name != 0; ++r) {
        if (q->short_name && (!r->short_name || std::strcmp(q->short_name, r->short_name) != 0))
            continue;
        if (q->e_machine != 0 && r->e_machine != q->e_machine)
            continue;
        // Flags of 0 mean no filter, and rows without a mask pass whatever the flags are.
        if (q->flags != 0 && r->mask != 0 && (q->flags & r->mask) != r->value)
            continue;
        // 0xFFFFFFFF asks for any variant. Rows with variant -1 turn into the same number when
        // cast, so a query for a specific variant such as 0 leaves them out.
        if (q->variant != 0xFFFFFFFFu && static_cast<uint32_t>(r->variant) != q->variant)
            continue;
        auto *node = static_cast<ObjMachineNode *>(gen_calloc_hook(1, sizeof(ObjMachineNode)));
        // When memory runs out the nodes linked so far are returned, a shorter but properly ended
        // list.
        if (!node)
            break;
        *node = {r->short_name, r->e_machine, r->family2, r->variant, nullptr};
        *tail = node;
        tail = &node->next;
    }
    return head;
}

// Reads a leading decimal number and ignores what follows it, so "12abc" gives 12. Null, empty or
// non-numeric text and values beyond 64 bits go to gen_fatal, and 0 is the result should that
// return.
int64_t genelf_parse_decimal(const char *text)
{
    const char *p = text ? text : "";
    while (*p == ' ' || *p == '\t')
        ++p;
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good number look too large.
    errno = 0;
    long long value = std::strtoll(p, &end, 10);
    if (end == p || errno == ERANGE) {
        errno = 0;
        gen_fatal(1, "Invalid argument %s", text ? text : "");
        return 0;
    }
    return value;
}

bool genelf_archive_is_elf(FILE *f, const char *name)
{
    FILE *own = nullptr;
    if (!f) {
        own = gen_safe_fopen(name, "library", "rb");
        f = own;
    }
    const int64_t start = gen_ftell64(f);
    char magic[10] = {};
    size_t header = 0;
    // Eight bytes settle the common format and leave the stream at the first member header. The
    // longer magic needs two more, which are read only when the first comparison fails. Any other
    // start leaves header at 0, so the loop is skipped and the answer is false.
    if (std::fread(magic, 1, 8, f) == 8) {
        if (std::memcmp(magic, "!<arch>\n", 8) == 0)
            header = 60;
        else if (std::fread(magic + 8, 1, 2, f) == 2 && std::memcmp(magic, "!<arch64>\n", 10) == 0)
            header = 78;
    }
    bool elf = false;
    while (header != 0) {
        char h[78];
        // A member header must be complete and end in a backquote and a newline. This also ends
        // the walk at the end of the file, so an archive holding nothing but tables gives false.
        if (std::fread(h, 1, header, f) != header || h[header - 2] != '`' || h[header - 1] != '\n')
            break;
        // A slash followed by a digit is an ordinary member whose long name is kept in the name
        // table, so it must not be skipped; "/" and "//" are the tables themselves.
        if (h[0] == '/' && !(h[1] >= '0' && h[1] <= '9')) {
            // The symbol and name tables: skipped by their size field.
            char size[21] = {};
            if (header == 60)
                std::memcpy(size, h + 48, 10);
            else
                std::memcpy(size, h + 56, 20);
            char *end = nullptr;
            long long n = std::strtoll(size, &end, 10);
            // A size that is no number or would move backwards ends the
            // walk: it cannot lead to a member.
            if (end == size || n < 0 || gen_fseek64(f, n, SEEK_CUR) != 0)
                break;
            continue;
        }
        // The stream now stands at the member's first byte. Only this first ordinary member is
        // examined, and its format decides for the whole archive.
        elf = genelf_is_elf(f, name);
        break;
    }
    clearerr(f);
    if (own)
        gen_fclose(own);
    else
        gen_fseek64(f, start, SEEK_SET);
    return elf;
}
