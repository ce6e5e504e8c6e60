/*
 * Turns the numeric codes of symbol-table records into display text. Most functions pass a code
 * and a constant table to lookup, which returns the table's text or has ST_SbFUnknown build one
 * for a code outside the table or at a null entry. Where the source language or a second code
 * changes the wording, that case is tested before the plain table is read. ST_SbFBtAndLc works
 * through its own set of per-language tables and reports a bad number with ST_Error. The
 * parent-class and line-stab functions instead assemble several words in a buffer from
 * gen_scratch_buffer.
 */
#include "symtab/symbols/stvocab.h"

#include <cstring>

#include "base/genalloc.h"
#include "base/genformat.h"
#include "symtab/core/stconfig.h"
#include "symtab/files/stlinestab.h"

namespace {

struct Vocabulary {
    const char *word;
    const char *const *texts;  // null entries have no text
    int32_t count;
};

// N is deduced from the array, so count follows the table when entries are added and there is no
// separate length to keep in step.
template <int32_t N>
constexpr Vocabulary vocab(const char *word, const char *const (&texts)[N])
{
    return {word, texts, N};
}

const char *lookup(const Vocabulary &v, int32_t code)
{
    // The range tests must come first, since they keep texts from being indexed with a negative or
    // too large code. The null test then catches gaps inside the table: sc 9 lies within kSc but
    // yields "<<unknown_sc(9)>>".
    if (code >= 0 && code < v.count && v.texts[code])
        return v.texts[code];
    return ST_SbFUnknown(v.word, code);
}

// The position in the array is the st code, so the null placeholders keep later entries in place;
// removing one would shift the texts after it. The same holds for the other string arrays below
// that are indexed by a code.
const char *const kSt[] = {
    "stNil", "Extern", "Static", "Param", "Local", "Label", "Procedure-Begin",
    "Block-Begin", "Block-End", "Member", "Typedef", "File-Begin", nullptr, nullptr,
    "Common-Begin", "Variant-Tag", "Variant-Begin", "Variant-End", "Variant-Number",
    "Variant-Range", "Parent-Class", "Static-Field", "Virtual-Function-Table",
    "Member-Function", "Uplevel-Display", "UnknownSpace-Begin", "UnknownSpace-End",
    "Namespace-Using", "Namespace-Using-Id", "UnknownSpace-Using-Alias", nullptr,
    "Template-Value-Param", "Template-Type-Param", "Friend", "Field-Offset",
    "Procedure-Declaration", "Constant", "Template-Template-Param", "Double-Constant",
    "Thread-Local",
};

// Texts of st that depend on stm.
struct StStm {
    int32_t st, stm;
    const char *text;
};
// Pairs not listed here fall back to kSt: st 8 with stm 3 gives "Procedure-End", while st 8 with
// stm 9 gives plain "Block-End".
const StStm kStByStm[] = {
    {7, 4, "Scope-Begin"},        {7, 5, "Struct-Begin"},         {7, 6, "Class-Begin"},
    {7, 7, "Union-Begin"},        {7, 8, "Enum-Begin"},           {7, 12, "Try-Scope-Begin"},
    {7, 13, "Catch-Scope-Begin"}, {7, 20, "Lambda-Class-Begin"},  {8, 1, "File-End"},
    {8, 2, "Namespace-End"},      {8, 3, "Procedure-End"},        {8, 4, "Scope-End"},
    {8, 5, "Struct-End"},         {8, 6, "Class-End"},            {8, 7, "Union-End"},
    {8, 8, "Enum-End"},           {8, 12, "Try-Scope-End"},       {8, 13, "Catch-Scope-End"},
    {8, 14, "Package-End"},       {8, 15, "Common-End"},          {8, 20, "Lambda-Class-End"},
    {9, 9, "EnumVal"},            {25, 2, "Namespace-Begin"},     {25, 14, "Package-Begin"},
    {26, 2, "Namespace-End"},     {26, 14, "Package-End"},        {29, 2, "Namespace-Using-Alias"},
    {29, 14, "Package-Rename-Alias"},
};

const char *const kStm[] = {
    "stmNil", "File", "Namespace", "Procedure", "Scope", "Struct", "Class", "Union",
    "Enum", "EnumVal", "Typedef", "VariantBlock", "Try-Scope", "Catch-Scope", "Package",
    "Common-Block", "DoubleVal", "Ada Array", "Ada Subrange", "Ada Access", "LambdaClass",
};

// Codes without a keyword hold an empty string rather than null, because ST_SbFStmKeyword returns
// the entry without a null test.
const char *const kStmKeyword[] = {
    "", "", "namespace", "", "", "struct", "class", "union", "enum", "", "typedef",
    "", "", "", "package", "common", "", "", "", "", "lambda class",
};

const char *const kSc[] = {
    "scNil", "Text", "Data", "Bss", "Register", "Absolute", "Undefined", "PANDO-Local",
    "BitField", nullptr, "Register-Image", "Info", "User-Space-Struct", "Float-Register",
    "Equivalence", "PANDO-Memory", "Data-In-Text", "Name", "IO-Port", "Reg-Plus-Offset",
    "Optimized-Away", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, "Reg-Plus-Offset-Bits", "User-Space-Bits", "Register-Bits",
    "Deref-Plus-Offset-Deref", nullptr, "Initial-SP-Plus-Offset",
};

const char *const kTq[] = {
    "", "Pointer to", "Function returning", "Array of", "Reference to",
    "Prototype returning", "Fake Reference to", "Packed array of", "const", "volatile",
    "bytereversed", "template",
};
// Must keep the order and length of kTq, because ST_SbFTq reads one or the other with the same
// code.
const char *const kTqBlank[] = {
    "", "Pointer to ", "Function returning ", "Array of ", "Reference to ",
    "Prototype returning ", "Fake Reference to ", "Packed array of ", "const ", "volatile ",
    "bytereversed ", "template ",
};

const char *const kBt[] = {
    nullptr, "Adr", "Char", "UChar", "Short", "UShort", "Int", "UInt", "Long", "ULong",
    "Float", "Double", "Struct", "Union", "Enum", "Typedef", "LongLong", "ULongLong",
    "Set of", "Range", "Complex", "Logical", "Subrange", "Void", "Complex*16",
    "Logical*1", "Logical*2", "Logical*4", "Integer*1", "Code(Internal use only)",
    "LDouble", "SChar", "File of", "Enum1", "Enum2", "Scaled", "Enum8", "Logical*8",
    "Complex*32", "1 bit", nullptr, "Fixed Point", "SEnum1", "SEnum2", "SEnum", "Vector",
    nullptr, "Int8-in-Hex", "Int16-in-Hex", "Int32-in-Hex", "Int64-in-Hex",
    "Int128-in-Hex", "Int256-in-Hex", nullptr, "DotMacro", nullptr, nullptr, "UInt1",
    "Int-in-Hex", "PANDO Macro", "Quad128", "DotProc", "PascalProc", "Real96", "Array",
    "Subrange", "Access", "SEnum8", "char16_t", "char32_t", "char8_t", "wchar_t",
};

// Source-language names of bt 0..45.
const char *const kBtNameC[46] = {
    "undefined", "__address", "char", "unsigned char", "short", "unsigned short", "int",
    "unsigned int", "long", "unsigned long", "float", "double", "struct", "union", "enum",
    "typedef", "long long", "unsigned long long", "set", "range", "float complex",
    "logical", "subRange", "void", "double complex", "logical*1", "logical*2",
    "logical*4", "integer*1", "__code", "long double", "signed char", "file", "enum",
    "enum", "scaled", "enum", "logical*8", "long double complex", "boolean", "OBSOLETE",
    "fixed-point", "enum", "enum", "enum", "vector",
};
// Ada names where they differ from the C-family ones.
const char *const kBtNameAda[46] = {
    nullptr, "'address", "byte_integer", "character", "short_integer", "unsigned_16",
    "integer", "unsigned_32", "long_integer", "unsigned_long", nullptr, "long_float",
    "record", nullptr, "enumeration", "type", "long_long_integer", "unsigned_64",
    nullptr, nullptr, "complex", nullptr, nullptr, nullptr, "complex*16", nullptr,
    nullptr, nullptr, "byte_integer", nullptr, nullptr, "byte_integer", nullptr,
    "enumeration", "enumeration", nullptr, nullptr, nullptr, "complex*32", nullptr,
    "rounded", nullptr, "enumeration", "enumeration", "enumeration", nullptr,
};
// Names of bt 47..71, shared by all languages (index bt - 47).
const char *const kBtNameHigh[25] = {
    "unsigned byte", "unsigned 2byte", "unsigned 4byte", "unsigned 8byte",
    "unsigned 16byte", "unsigned 32byte", "location", "dotMacro", "namespace",
    "OBSOLETE2", "unsigned byte", "unsigned", "macro", "extended128", "dotProc",
    "buildProc", "extended96", "array", "subrange", "access", "enum", "char16_t",
    "char32_t", "char8_t", "wchar_t",
};
struct BtName {
    int32_t bt;
    const char *text;
};
// Searched by number, not indexed. A bt missing here takes its name from the tables above, so bt 7
// is "unsigned int" in Fortran too.
const BtName kBtNameFortran[] = {
    {4, "integer*2"}, {6, "integer"},     {8, "integer*4"},   {10, "real*4"},     {11, "real*8"},
    {16, "integer*8"}, {20, "complex"},   {24, "complex*16"}, {38, "complex*32"},
};

const char *const kAt[] = {
    "Type-Info", "More-Type-Info", "Range", "More-Range", "Isym", "Width", "IAux", "Dn",
    "Scale", "Continuation", "Life-Time", "IXRef", "Basic-Type", "More-Type-Info2",
    "Dn-High32",
};

const char *const kLc[] = {
    "C", nullptr, nullptr, "C++", "Ada", nullptr, nullptr, "Assembly", nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, "Custom",
};
const char *const kLcFortran = "Fortran";

const char *const kLlc[] = {
    "Unknown-Llc", "Data", "Procedure", "Procedure-End", nullptr, "Label", "Dbo-Begin",
    "Dbo-End", "Section-Begin", "Section-End", "Source-Line", "Undefined", nullptr,
    "DataTrace", "DataTrace-End",
};

const char *const kXrt[] = {
    nullptr, "Declaration", "Common-Declaration", "Definition", "Read", "Read,Write",
    "Write", "Address-Taken", "Other",
};

const char *const kStmt[] = {
    "STMT_Nothing", "STMT_Block_Lexical", "STMT_Block_If", "STMT_Block_While",
    "STMT_Block_DoWhile", "STMT_Block_For", "STMT_Block_Switch", "STMT_Block_Case",
    "STMT_SubBlock_Init", "STMT_SubBlock_Cond", "STMT_SubBlock_Incr", "STMT_Var_Init",
    "STMT_Expression", "STMT_Flow_Return", "STMT_Flow_Goto", "STMT_Flow_Label",
};

const char *const kExpr[] = {
    "EXPR_Error", "EXPR_Operation", "EXPR_OperationAssign", "EXPR_Constant",
    "EXPR_Variable", "EXPR_AddressOf", "EXPR_Field",
};

const char *const kOp[] = {
    "OP_Error", "OP_Dereference", "OP_AddressOf", "OP_Negation", "OP_Casting",
    "OP_Complement", "OP_PostIncrement", "OP_PostDecrement", "OP_PreIncrement",
    "OP_PreDecrement", "OP_Add", "OP_Subtract", "OP_Multiply", "OP_Divide", "OP_Equal",
    "OP_NotEqual", "OP_GreaterThan", "OP_LessThan", "OP_GreaterOrEqual", "OP_LessOrEqual",
    "OP_ShiftLeft", "OP_ShiftRight", "OP_Bitwise_And", "OP_Bitwise_Or", "OP_Bitwise_XOr",
    "OP_Logical_And", "OP_Logical_Or", "OP_Modulus", "OP_Comma", "OP_Assign", "OP_Min",
    "OP_Max", "OP_Subscript", "OP_Field", "OP_Question", "OP_ProcedureCall",
    "OP_VA_Start", "OP_VA_Arg", "OP_VA_End", "OP_VA_Copy",
};

const char *const kPackType[] = {"packed", "none"};

// Entries 1 to 18 have four characters each. With the comma before them they fill the five columns
// that ST_SbFLineStabFlags leaves blank when it has no word to show.
const char *const kLck[] = {
    nullptr, "BeLp", "EnLp", "BeIf", "then", "Enth", "else", "Enel", "EnIf", "BeSw",
    "case", "csBk", "Encs", "Dflt", "EnSw", "Fors", "Data", "Fatl", "BeTr",
};

}  // namespace

// The text lives in a scratch buffer, unlike the literals that lookup returns for known codes, so
// do not keep the pointer as if it were a constant.
const char *ST_SbFUnknown(const char *word, int32_t code)
{
    char *buf = static_cast<char *>(gen_scratch_buffer(8, 30));
    // Thirty bytes just hold the longest result built from this file's tables: 14 fixed
    // characters, a four-letter word such as "stmt", the 11 characters of -2147483648 and the
    // terminator. A longer word needs a larger size here and in the allocation.
    gen_snprintf(buf, 30, "<<unknown_%s(%d)>>", word ? word : "", code);
    return buf;
}

const char *ST_SbFStAndStm(int32_t st, int32_t stm)
{
    // The pair table goes first because kSt also has a text for these st codes and would hide the
    // more exact one.
    for (const StStm &e : kStByStm)
        if (e.st == st && e.stm == stm)
            return e.text;
    return lookup(vocab("st", kSt), st);
}

const char *ST_SbFStm(int32_t stm)
{
    return lookup(vocab("stm", kStm), stm);
}

const char *ST_SbFStmKeyword(int32_t stm, int32_t lc)
{
    if (stm == 5 && lc == ST_LC_ADA)
        return "record";
    // Unlike the functions built on lookup, this one answers an unknown code with an empty string
    // and no "<<unknown" text.
    if (stm < 0 || stm >= static_cast<int32_t>(sizeof kStmKeyword / sizeof kStmKeyword[0]))
        return "";
    return kStmKeyword[stm];
}

const char *ST_SbFSc(int32_t sc)
{
    return lookup(vocab("sc", kSc), sc);
}

const char *ST_SbFTq(int32_t tq, int32_t lc, int32_t withBlank)
{
    if (tq == 7 && lc == ST_LC_FORTRAN)
        return withBlank ? "FArray of " : "FArray of";
    // An unknown code gets no trailing blank, even when withBlank is set.
    return lookup(withBlank ? vocab("tq", kTqBlank) : vocab("tq", kTq), tq);
}

const char *ST_SbFBt(int32_t bt, int32_t lc)
{
    if (bt == 12 && lc == ST_LC_ADA)
        return "Record";
    return lookup(vocab("bt", kBt), bt);
}

int32_t ST_IsLogicalBt(int32_t bt)
{
    return bt == 21 || bt == 25 || bt == 26 || bt == 27 || bt == 39;
}

const char *ST_SbFBtAndLc(int32_t bt, int32_t lc)
{
    // Bt 46 lies between the two name tables: kBtNameC ends at 45 and kBtNameHigh starts at 47, so
    // it would give index -1 below. The bound 71 is the last high entry, 71 - 47 = 24.
    if (bt < 0 || bt > 71 || bt == 46) {
        ST_Error("[ST_SbFBtAndLc] encountered bad type %d", bt);
        return "bad_type";
    }
    // Tested before the tables so that these types share one name in Ada and one in C and C++.
    // Fortran passes through and gets the table names, such as "logical*4" for bt 27.
    if (ST_IsLogicalBt(bt)) {
        if (lc == ST_LC_ADA)
            return "boolean";
        if (lc == ST_LC_C || lc == ST_LC_CPP)
            return "bool";
    }
    if (lc == ST_LC_FORTRAN)
        for (const BtName &e : kBtNameFortran)
            if (e.bt == bt)
                return e.text;
    // kBtNameC has a text at each of its 46 positions, so it can stand in for a null Ada entry: in
    // Ada, bt 10 gives "float" while bt 11 gives "long_float".
    if (bt < 46)
        return (lc == ST_LC_ADA && kBtNameAda[bt]) ? kBtNameAda[bt] : kBtNameC[bt];
    // From here on bt is at least 47. This and the next test replace the "namespace" and "unsigned
    // byte" of kBtNameHigh for Ada.
    if (lc == ST_LC_ADA && bt == 55)
        return "package";
    if (lc == ST_LC_ADA && bt == 57)
        return "unsigned_8";
    return kBtNameHigh[bt - 47];
}

const char *ST_SbFAt(int32_t at)
{
    // 255 and -1 are the same eight bits, read as unsigned and as signed.
    if (at == 255 || at == -1)
        return "Unknown-At";
    return lookup(vocab("at", kAt), at);
}

const char *ST_SbFLc(int32_t lc)
{
    if (lc == ST_LC_FORTRAN)
        return kLcFortran;
    return lookup(vocab("lc", kLc), lc);
}

const char *ST_SbFLlc(int32_t llc) { return lookup(vocab("llc", kLlc), llc); }
const char *ST_SbFXrt(int32_t xrt) { return lookup(vocab("xrt", kXrt), xrt); }
const char *ST_SbFStmt(int32_t code) { return lookup(vocab("stmt", kStmt), code); }
const char *ST_SbFExpr(int32_t code) { return lookup(vocab("expr", kExpr), code); }
const char *ST_SbFOp(int32_t code) { return lookup(vocab("op", kOp), code); }
const char *ST_SbFPackType(int32_t code) { return lookup(vocab("type", kPackType), code); }
const char *ST_SbFSvt(void) { return "<<unknown svt>>"; }

// The low two bits of attributes select the access word; 4, 8 and 16 are separate flags. For 14 =
// 8 + 4 + 2 the result is "Indirect Protected Virtual", and for 0 it is an empty string.
const char *ST_SbFParentClassAttributes(int32_t st, int32_t, int32_t attributes)
{
    if (st != ST_ST_PARENT_CLASS)
        return "";
    static const char *const kAccess[] = {nullptr, "Public", "Protected", "Private"};
    const char *words[4];
    int n = 0;
    if (attributes & 8)
        words[n++] = "Indirect";
    if (kAccess[attributes & 3])
        words[n++] = kAccess[attributes & 3];
    if (attributes & 4)
        words[n++] = "Virtual";
    if (attributes & 16)
        words[n++] = "(Hidden)";
    // The longest result, "Indirect Protected Virtual (Hidden)", needs 36
    // bytes: more than the 30 the other display buffers have.
    char *buf = static_cast<char *>(gen_scratch_buffer(4, 40));
    // strcat needs a terminated string to append to; with no words, this empty string is the
    // result.
    buf[0] = '\0';
    for (int i = 0; i < n; ++i) {
        if (i)
            strcat(buf, " ");
        strcat(buf, words[i]);
    }
    return buf;
}

// Builds a parenthesised text: four columns for fallthrough, five for the kind and one optional
// mark. Fallthrough 1, lck 1 and the hash flag alone give "(  FT,BeLp#)". That is the longest
// form, 12 characters and a terminator, so 30 bytes are enough.
const char *ST_SbFLineStabFlags(const ST_LineStab *stab)
{
    if (!stab)
        return "";
    char *buf = static_cast<char *>(gen_scratch_buffer(4, 30));
    uint32_t fallthrough = ST_LineStabOnlyEntryFromPrev(stab);
    strcpy(buf, "(");
    strcat(buf, fallthrough == 1 ? "  FT" : fallthrough == 2 ? "noFT" : "    ");
    uint32_t lck = ST_LineStabLck(stab);
    const char *kind = nullptr;
    // The kind goes by precedence: an lck from 1 to 18 wins over the ignore flag, which wins over
    // the not-text test. The bound 18 is the last index of kLck and must move with that table.
    if (lck >= 1 && lck <= 18)
        kind = kLck[lck];
    else if (stab->flags & ST_LS_IGNORE)
        kind = "Ignr";
    else if (ST_LineStabIsNotText(stab) == 1)
        kind = "Data";
    if (kind) {
        strcat(buf, ",");
        strcat(buf, kind);
    } else {
        strcat(buf, "     ");
    }
    // Of these three flags the first one set, in this order, is shown. Without a mark no blank is
    // added, so the result has 11 characters instead of 12.
    if (stab->flags & ST_LS_PERCENT)
        strcat(buf, "%");
    else if (stab->flags & ST_LS_HASH)
        strcat(buf, "#");
    else if (stab->flags & ST_LS_MERGED)
        strcat(buf, "*");
    strcat(buf, ")");
    return buf;
}
