// COFF and PE header dumps.
#include "objfile/coffdump.h"

#include <cstdio>
#include <ctime>

#include "base/genout.h"

namespace {

// The index is the bit number, lowest bit first, and coff_flag_names looks names up that way. Bit
// 11 has no name here and prints as its own hex value.
constexpr const char *kFileFlagNames[16] = {
    "RELOCS_STRIPPED", "EXECUTABLE_IMAGE", "LINE_NUMS_STRIPPED", "LOCAL_SYMS_STRIPPED",
    "AGGRESSIVE_WS_TRIM", "LARGE_ADDRESS_AWARE", "16BIT_MACHINE", "LITTLE_ENDIAN",
    "32BIT_MACHINE", "DEBUG_STRIPPED", "FILE_REMOVABLE_RUN_FROM_SWAP", "0x0800",
    "SYSTEM", "DLL", "UP_SYSTEM_ONLY", "BIG_ENDIAN",
};

// One row of a value-to-name table. Lookups scan from the front, so rows need no particular order,
// but a value should appear only once.
struct Named {
    uint32_t value;
    const char *name;
};

constexpr Named kMachines[] = {
    {0, "ANY_MACHINE"}, {0x14C, "I386"},    {0x162, "R3000"},   {0x166, "R4000"},
    {0x168, "R10000"},  {0x184, "ALPHA"},   {0x1A2, "SH3"},     {0x1A6, "SH4"},
    {0x1C0, "ARM"},     {0x1C2, "THUMB"},   {0x1F0, "POWERPC"}, {0x200, "IA64"},
    {0x266, "MIPS16"},  {0x268, "M68K"},    {0x284, "ALPHA64"}, {0x366, "MIPSFPU"},
    {0x466, "MIPSFPU16"}, {0x8664, "x64"},
};

// The names carry their own parentheses because pe_subsystem_name prints them as they stand after
// the number. Values in the gaps, such as 4 to 6, have no row.
constexpr Named kSubsystems[] = {
    {0, "(UNKNOWN)"},         {1, "(NATIVE)"},          {2, "(WINDOWS_GUI)"},
    {3, "(WINDOWS_CUI)"},     {7, "(POSIX_CUI)"},       {9, "(WINDOWS_CE_GUI)"},
    {10, "(EFI_APPLICATION)"}, {11, "(EFI_BOOT_SERVICE_DRIVER)"}, {12, "(EFI_RUNTIME_DRIVER)"},
};

// The index is the type value itself, so a new name must go at the position of its number.
// Inserting one in the middle would shift each name after it.
constexpr const char *kDebugTypes[] = {"UNKNOWN", "COFF", "CODEVIEW", "FPO", "MISC",
                                       "EXCEPTION", "FIXUP", "OMAP_TO_SRC", "OMAP_FROM_SRC",
                                       "BORLAND"};

// The index is the bit number. Entries 20 to 23 are empty and not looked up:
// pe_section_characteristics_names decodes those four bits as one alignment number instead.
constexpr const char *kSectionFlagNames[32] = {
    "DSECT", "NOLOAD", "GROUP", "NOPAD", "COPY", "CODE", "DATA", "BSS",
    "OTHER", "INFO", "OVERLAY", "LNK_REMOVE", "LNK_COMDAT", "", "", "MEM_FARDATA",
    "", "MEM_PURGEABLE", "MEM_LOCKED", "MEM_PRELOAD", "", "", "", "",
    "RELOC_OVERFLOW", "MEM_DISCARDABLE", "NOT_CACHED", "NOT_PAGED", "MEM_SHARED", "MEM_EXECUTE",
    "READ_ACCESS", "WRITE_ACCESS",
};

// The index is the position in DataDirectory. The leading blanks are part of the printed text,
// since pe_data_directory_dump doesn't indent the name line.
constexpr const char *kDirectoryNames[16] = {
    "  Exports", "  Imports", "  Resources", "  Exceptions", "  Certificates",
    "  Base Relocations", "  Debug", "  Architecture", "  GlobalPtr",
    "  Thread Local Storage", "  Load Config", "  Bound Imports", "  Import Addresses",
    "  Delay Imports", "  COMx Header", "  Reserved",
};

// The C library's calendar text of a 32-bit time stamp (ending in a
// newline).
const char *Calendar(uint32_t stamp)
{
    // The stamp is unsigned, so with a 64-bit time_t values from 0x80000000 up stay dates after
    // 1970 rather than turning negative.
    time_t t = static_cast<time_t>(stamp);
    const char *text = std::ctime(&t);
    // The text lives in the C library's static buffer, so it must be printed before the next call.
    // The fallback is a bare newline because callers rely on this text to end their line.
    return text ? text : "\n";
}

// Items of a parenthesised, comma-separated list.
struct List {
    bool any = false;
    // The format must hold two %s: the first takes the separator, "(" for the first item and ","
    // after that, the second takes the name. Items A and B followed by end() give "(A,B)".
    void item(const char *format, const char *name)
    {
        std::printf(format, any ? "," : "(", name);
        any = true;
    }
    // Closes the parenthesis only if item() opened one, so an empty list prints nothing at all.
    void end()
    {
        if (any)
            std::printf(")");
    }
};

}  // namespace

// A non-empty suffix is printed without a line end after it, so callers pass "\n" or a text that
// ends in one. With a null or empty suffix the function ends the line itself.
void dump_field(const char *label, uint32_t value, const char *suffix)
{
    const char *l = label ? label : "";
    const int32_t v = static_cast<int32_t>(value);
    // The test is on the signed value: 9 prints as "9", 10 as "0xa (10)" and 0xFFFFFFFF as
    // "0xffffffff (-1)".
    const bool small = v >= 0 && v <= 9;
    if (suffix && *suffix) {
        if (small)
            std::printf("%s %d %s", l, v, suffix);
        else
            std::printf("%s 0x%x (%d) %s", l, value, v, suffix);
    } else {
        if (small)
            std::printf("%s %d\n", l, v);
        else
            std::printf("%s 0x%x (%d)\n", l, value, v);
    }
}

// Ends its own line. Sixteen hex digits and the terminator fit well inside the 24-byte buffer.
void dump_hex64(uint64_t value)
{
    char digits[24];
    std::printf("0x%s\n", gen_str64(digits, static_cast<int64_t>(value), 'x'));
}

// Looks at the low 16 bits only, which keeps the index inside the name table. A null prefix counts
// as an empty one.
void coff_flag_names(uint32_t flags, const char *prefix)
{
    for (int bit = 15; bit >= 0; --bit) {
        if (flags & (1u << bit))
            std::printf("%s%s\n", prefix ? prefix : "", kFileFlagNames[bit]);
    }
}

// Returns a literal that the caller must not free. It also serves the COFF dump, which passes
// f_magic as the machine value.
const char *pe_machine_name(uint32_t machine)
{
    for (const Named &m : kMachines) {
        if (m.value == machine)
            return m.name;
    }
    return "UNKNOWN MACHINE";
}

// Prints nothing for a value without a row, which leaves just the number the caller has already
// printed.
void pe_subsystem_name(uint32_t subsystem)
{
    for (const Named &s : kSubsystems) {
        if (s.value == subsystem)
            std::printf("%s", s.name);
    }
}

// The names sit in the format strings, so the second %s gets an empty text. Bits other than these
// three aren't shown.
void pe_dll_characteristics_names(uint32_t flags)
{
    List list;
    if (flags & 0x0800)
        list.item("%sNOBIND%s", "");
    if (flags & 0x2000)
        list.item("%sWDM_DRIVER%s", "");
    if (flags & 0x8000)
        list.item("%sTERMINAL_SERVER_AWARE%s", "");
    list.end();
}

// Prints from the highest bit down, with the alignment taking its place between bits 24 and 19.
// For example, 0x60500020 gives "(READ_ACCESS,MEM_EXECUTE,ALIGN_16,CODE)".
void pe_section_characteristics_names(uint32_t flags)
{
    if (flags == 0) {
        std::printf("REG");
        return;
    }
    List list;
    for (int bit = 31; bit >= 24; --bit) {
        if (flags & (1u << bit))
            list.item("%s%s", kSectionFlagNames[bit]);
    }
    // The field holds the power of two plus one, and 0 means no alignment is stated. A 5 gives 1
    // << 4 = 16, and the largest, 15, gives ALIGN_16384, which still fits text.
    const uint32_t align = (flags >> 20) & 0xF;
    if (align) {
        char text[16];
        std::snprintf(text, sizeof text, "ALIGN_%d", 1 << (align - 1));
        list.item("%s%s", text);
    }
    for (int bit = 19; bit >= 0; --bit) {
        if (flags & (1u << bit))
            list.item("%s%s", kSectionFlagNames[bit]);
    }
    list.end();
}

void pe_data_directory_dump(const char *name, const pe_data_directory *entry, const char *indent)
{
    if (!entry)
        return;
    std::printf("%s\n%s Address   = 0x%.8x\n%s Size      = 0x%.8x\n", name, indent,
                entry->VirtualAddress, indent, entry->Size);
}

const char *pe_debug_type_name(uint32_t type)
{
    // The type is unsigned and comes from the file, so this one comparison keeps every value
    // beyond the table from indexing it.
    return type < sizeof kDebugTypes / sizeof kDebugTypes[0] ? kDebugTypes[type] : "???";
}

void coff_dump_file_header(const coff_file_header *h)
{
    std::printf("f_magic  = 0x%x = 0%o (%s)\n", h->f_magic, h->f_magic,
                pe_machine_name(h->f_magic));
    std::printf("f_nscns  = %d\n", h->f_nscns);
    // The calendar text is the suffix here, and its own newline ends the line.
    dump_field("f_timdat =", h->f_timdat, Calendar(h->f_timdat));
    dump_field("f_symptr =", h->f_symptr, "\n");
    dump_field("f_nsyms  =", h->f_nsyms, "\n");
    dump_field("f_opthdr =", h->f_opthdr, "\n");
    std::printf("f_flags  = 0x%x\n", h->f_flags);
    coff_flag_names(h->f_flags, "\t   ");
}

void pe_dump_optional_header(const pe_optional_header *h, uint32_t declared_size)
{
    // Any magic other than 267 is shown in the PE32+ form, unknown values included.
    const bool pe32 = h->Magic == 267;
    std::printf("Magic         = 0x%x = 0%o (%s)\n", h->Magic, h->Magic, pe32 ? "PE32" : "PE32+");
    std::printf("LINK Ver      = %d.%d\n", h->MajorLinkerVersion, h->MinorLinkerVersion);
    dump_field("Code Size     =", h->SizeOfCode, "\n");
    dump_field("Data Size     =", h->SizeOfInitializedData, "\n");
    dump_field("Bss Size      =", h->SizeOfUninitializedData, "\n");
    dump_field("entry point   =", h->AddressOfEntryPoint, "\n");
    dump_field("text start    =", h->BaseOfCode, "\n");
    // The PE32+ layout has no BaseOfData field; its 64-bit ImageBase takes up that space.
    if (pe32)
        dump_field("data start    =", h->BaseOfData, "\n");
    // A header declared shorter than this gets only the fields printed so far, and the rest of the
    // structure isn't looked at.
    if (declared_size < 92)
        return;
    // PE32 stores the image base, and the stack and heap sizes further down, as 32-bit fields, so
    // narrowing them for printing drops nothing that came from such a file.
    if (pe32) {
        std::printf("Image Base    = 0x%x\n", static_cast<uint32_t>(h->ImageBase));
    } else {
        std::printf("Image Base    = ");
        dump_hex64(h->ImageBase);
        std::printf("\n");
    }
    dump_field("Section Align =", h->SectionAlignment, "\n");
    dump_field("File Align    =", h->FileAlignment, "\n");
    std::printf("OS Version    = %d.%d\n", h->MajorOperatingSystemVersion,
                h->MinorOperatingSystemVersion);
    std::printf("Image Version = %d.%d\n", h->MajorImageVersion, h->MinorImageVersion);
    std::printf("Subsystem Ver = %d.%d\n", h->MajorSubsystemVersion, h->MinorSubsystemVersion);
    dump_field("Reserved      =", h->Win32VersionValue, "\n");
    dump_field("Image Size    =", h->SizeOfImage, "\n");
    dump_field("Header Sizes  =", h->SizeOfHeaders, "\n");
    dump_field("CheckSum      =", h->CheckSum, "\n");
    std::printf("Subsystem     = %d ", h->Subsystem);
    pe_subsystem_name(h->Subsystem);
    std::printf("\n");
    std::printf("DLL flags     = 0x%.4x ", h->DllCharacteristics);
    pe_dll_characteristics_names(h->DllCharacteristics);
    std::printf("\n");
    if (pe32) {
        std::printf("Stack Reserve = 0x%x\n", static_cast<uint32_t>(h->SizeOfStackReserve));
        std::printf("Stack Commit  = 0x%x\n", static_cast<uint32_t>(h->SizeOfStackCommit));
        std::printf("Heap Reserve  = 0x%x\n", static_cast<uint32_t>(h->SizeOfHeapReserve));
        std::printf("Heap Commit   = 0x%x\n", static_cast<uint32_t>(h->SizeOfHeapCommit));
    } else {
        std::printf("Stack Reserve = ");
        dump_hex64(h->SizeOfStackReserve);
        std::printf("\nStack Commit = ");
        dump_hex64(h->SizeOfStackCommit);
        std::printf("\nHeap Reserve = ");
        dump_hex64(h->SizeOfHeapReserve);
        std::printf("\nHeap Commit = ");
        dump_hex64(h->SizeOfHeapCommit);
        std::printf("\n");
    }
    dump_field("Loader Flags  =", h->LoaderFlags, "\n");
    std::printf("Directories   = %d\n", h->NumberOfRvaAndSizes);
    // Directories are printed only when the count covers the whole array; with fewer, the count
    // line stands alone. The further ones are found by following the list to its null end, not by
    // counting.
    if (h->NumberOfRvaAndSizes >= 16) {
        for (int i = 0; i < 16; ++i)
            pe_data_directory_dump(kDirectoryNames[i], &h->DataDirectory[i], "   ");
        for (const pe_data_directory *d = h->more; d; d = d->next)
            pe_data_directory_dump("  Extra", d, "   ");
    }
}

void pe_dump_section_header(const pe_section_header *h)
{
    if (!h)
        return;
    // An 8-character name fills the field and has no terminator. The precision stops printf after
    // 8 characters, and the width pads shorter names.
    std::printf("Name             = %-8.8s", h->Name);
    dump_field("Sizeof Data in memory =", h->VirtualSize, "\n");
    dump_field("VirtualAddress        =", h->VirtualAddress, "\n");
    dump_field("Sizeof Data in file   =", h->SizeOfRawData, "\n");
    dump_field("Ptr to Raw Data       =", h->PointerToRawData, "\n");
    dump_field("Ptr to Relocations    =", h->PointerToRelocations, "\n");
    dump_field("Ptr to Linenumbers    =", h->PointerToLinenumbers, "\n");
    dump_field("# of Relocations      =", h->NumberOfRelocations, "\n");
    dump_field("# of LineNumbers      =", h->NumberOfLinenumbers, "\n");
    // The null suffix ends the line after the number, so the flag names start on a line of their
    // own.
    dump_field("Characteristics       =", h->Characteristics, nullptr);
    pe_section_characteristics_names(h->Characteristics);
    std::printf("\n");
}

void pe_dump_debug_directory(const pe_debug_directory *d)
{
    if (!d)
        return;
    dump_field("Characteristics     =", d->Characteristics, nullptr);
    dump_field("TimeDateStamp       =", d->TimeDateStamp, Calendar(d->TimeDateStamp));
    std::printf("Version             = %d.%d\n", d->MajorVersion, d->MinorVersion);
    // The type name used as the suffix has no newline, so the line is ended separately below.
    dump_field("Type                =", d->Type, pe_debug_type_name(d->Type));
    std::printf("\n");
    dump_field("Size of data        =", d->SizeOfData, "\n");
    dump_field("Address of raw data =", d->AddressOfRawData, "\n");
    dump_field("Pointer to raw data =", d->PointerToRawData, "\n");
}
