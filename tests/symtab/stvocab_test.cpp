/*
 * Pins the exact wording returned by functions that turn numeric symbol, storage, type and
 * language codes into display text. One table of calls covers the plain vocabularies; separate
 * tests cover type names that depend on the source language, the attribute words of a parent class
 * and the flag text of a line stab. The tests share no state with each other. The flag test
 * changes one record step by step, so each of its checks depends on the steps before it.
 */
#include "symtab/symbols/stvocab.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "symtab/files/stlinestab.h"
#include "symtab/st_messages.h"

namespace {

// The call sits in a function object so that it runs just before its own comparison. No returned
// pointer has to stay valid across the call of a later row.
struct Golden {
    const char *what;
    std::function<const char *()> text;
    const char *want;
};

// One row per code the vocabularies name specially, and one unknown code each.
TEST(StVocab, GoldenTexts)
{
    // Where a function takes more than one argument, the extra ones can change the text: 7 with 5
    // is "Struct-Begin", 7 with 0 is "Block-Begin". Unknown codes mostly print their number, but
    // an unknown keyword such as 99 gives an empty string. A last argument of 1 to ST_SbFTq adds a
    // trailing blank, though not to the empty text of code 0 nor to the unknown text of code 12.
    const Golden rows[] = {
        {"st 0", [] { return ST_SbFStAndStm(0, 0); }, "stNil"},
        {"st 6", [] { return ST_SbFStAndStm(6, 3); }, "Procedure-Begin"},
        {"st 7/5", [] { return ST_SbFStAndStm(7, 5); }, "Struct-Begin"},
        {"st 7/20", [] { return ST_SbFStAndStm(7, 20); }, "Lambda-Class-Begin"},
        {"st 7/0", [] { return ST_SbFStAndStm(7, 0); }, "Block-Begin"},
        {"st 8/3", [] { return ST_SbFStAndStm(8, 3); }, "Procedure-End"},
        {"st 8/0", [] { return ST_SbFStAndStm(8, 0); }, "Block-End"},
        {"st 8/15", [] { return ST_SbFStAndStm(8, 15); }, "Common-End"},
        {"st 9/9", [] { return ST_SbFStAndStm(9, 9); }, "EnumVal"},
        {"st 9/0", [] { return ST_SbFStAndStm(9, 0); }, "Member"},
        {"st 25/14", [] { return ST_SbFStAndStm(25, 14); }, "Package-Begin"},
        {"st 25/2", [] { return ST_SbFStAndStm(25, 2); }, "Namespace-Begin"},
        {"st 26/0", [] { return ST_SbFStAndStm(26, 0); }, "UnknownSpace-End"},
        {"st 29/14", [] { return ST_SbFStAndStm(29, 14); }, "Package-Rename-Alias"},
        {"st 39", [] { return ST_SbFStAndStm(39, 0); }, "Thread-Local"},
        {"st 12", [] { return ST_SbFStAndStm(12, 3); }, "<<unknown_st(12)>>"},
        {"st 40", [] { return ST_SbFStAndStm(40, 0); }, "<<unknown_st(40)>>"},
        {"stm 17", [] { return ST_SbFStm(17); }, "Ada Array"},
        {"stm 21", [] { return ST_SbFStm(21); }, "<<unknown_stm(21)>>"},
        {"kw 5", [] { return ST_SbFStmKeyword(5, 0); }, "struct"},
        {"kw 5 Ada", [] { return ST_SbFStmKeyword(5, 4); }, "record"},
        {"kw 20", [] { return ST_SbFStmKeyword(20, 3); }, "lambda class"},
        {"kw 3", [] { return ST_SbFStmKeyword(3, 0); }, ""},
        {"kw 99", [] { return ST_SbFStmKeyword(99, 0); }, ""},
        {"sc 7", [] { return ST_SbFSc(7); }, "PANDO-Local"},
        {"sc 34", [] { return ST_SbFSc(34); }, "Initial-SP-Plus-Offset"},
        {"sc 9", [] { return ST_SbFSc(9); }, "<<unknown_sc(9)>>"},
        {"sc 35", [] { return ST_SbFSc(35); }, "<<unknown_sc(35)>>"},
        {"tq 7 F blank", [] { return ST_SbFTq(7, 1, 1); }, "FArray of "},
        {"tq 7 C", [] { return ST_SbFTq(7, 0, 0); }, "Packed array of"},
        {"tq 1 blank", [] { return ST_SbFTq(1, 0, 1); }, "Pointer to "},
        {"tq 0", [] { return ST_SbFTq(0, 0, 0); }, ""},
        {"tq 0 blank", [] { return ST_SbFTq(0, 0, 1); }, ""},
        {"tq 12", [] { return ST_SbFTq(12, 0, 1); }, "<<unknown_tq(12)>>"},
        {"bt 12 Ada", [] { return ST_SbFBt(12, 4); }, "Record"},
        {"bt 12 C", [] { return ST_SbFBt(12, 0); }, "Struct"},
        {"bt 22", [] { return ST_SbFBt(22, 0); }, "Subrange"},
        {"bt 65", [] { return ST_SbFBt(65, 0); }, "Subrange"},
        {"bt 71", [] { return ST_SbFBt(71, 0); }, "wchar_t"},
        {"bt 0", [] { return ST_SbFBt(0, 0); }, "<<unknown_bt(0)>>"},
        {"bt 72", [] { return ST_SbFBt(72, 0); }, "<<unknown_bt(72)>>"},
        {"at 255", [] { return ST_SbFAt(255); }, "Unknown-At"},
        {"at -1", [] { return ST_SbFAt(-1); }, "Unknown-At"},
        {"at 14", [] { return ST_SbFAt(14); }, "Dn-High32"},
        {"at 15", [] { return ST_SbFAt(15); }, "<<unknown_at(15)>>"},
        {"lc 1", [] { return ST_SbFLc(1); }, "Fortran"},
        {"lc 30", [] { return ST_SbFLc(30); }, "Custom"},
        {"lc 2", [] { return ST_SbFLc(2); }, "<<unknown_lc(2)>>"},
        {"llc 14", [] { return ST_SbFLlc(14); }, "DataTrace-End"},
        {"llc 12", [] { return ST_SbFLlc(12); }, "<<unknown_llc(12)>>"},
        {"xrt 5", [] { return ST_SbFXrt(5); }, "Read,Write"},
        {"xrt 0", [] { return ST_SbFXrt(0); }, "<<unknown_xrt(0)>>"},
        {"stmt 15", [] { return ST_SbFStmt(15); }, "STMT_Flow_Label"},
        {"stmt -5", [] { return ST_SbFStmt(-5); }, "<<unknown_stmt(-5)>>"},
        {"expr 6", [] { return ST_SbFExpr(6); }, "EXPR_Field"},
        {"op 39", [] { return ST_SbFOp(39); }, "OP_VA_Copy"},
        {"op 40", [] { return ST_SbFOp(40); }, "<<unknown_op(40)>>"},
        {"pack 1", [] { return ST_SbFPackType(1); }, "none"},
        {"pack 2", [] { return ST_SbFPackType(2); }, "<<unknown_type(2)>>"},
        {"svt", [] { return ST_SbFSvt(); }, "<<unknown svt>>"},
        {"unknown widest", [] { return ST_SbFUnknown("stmt", INT32_MIN); },
         "<<unknown_stmt(-2147483648)>>"},
    };
    // EXPECT lets the loop go on after a mismatch, so one run lists every wrong row, each labelled
    // by its what text.
    for (const Golden &row : rows)
        EXPECT_STREQ(row.text(), row.want) << row.what;
}

TEST(StVocab, SourceLanguageTypeNames)
{
    // Declared before the first lookup, so that messages from the good rows would be counted too.
    StMessages msgs;
    struct Case {
        // The pair decides the name: type 21 is "bool" for languages 3 and 0 but "logical" for 1.
        int32_t bt, lc;
        const char *want;
    } cases[] = {
        {21, 3, "bool"},        {21, 0, "bool"},          {21, 1, "logical"},
        {39, 4, "boolean"},     {39, 7, "boolean"},       {37, 0, "logical*8"},
        {37, 4, "logical*8"},   {57, 4, "unsigned_8"},    {57, 0, "unsigned byte"},
        {47, 0, "unsigned byte"}, {55, 4, "package"},     {55, 3, "namespace"},
        {71, 1, "wchar_t"},     {0, 0, "undefined"},      {2, 4, "byte_integer"},
        {10, 4, "float"},       {6, 1, "integer"},        {8, 1, "integer*4"},
        {11, 1, "real*8"},      {12, 1, "struct"},        {45, 4, "vector"},
        {40, 4, "rounded"},     {40, 0, "OBSOLETE"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(ST_SbFBtAndLc(c.bt, c.lc), c.want) << c.bt << "/" << c.lc;
    // Type 0 counts as known here and gives "undefined" without a message, while ST_SbFBt(0, 0)
    // gives an unknown text.
    EXPECT_EQ(msgs.size(), 0u);
    // 46 is a gap between the named codes 45 and 47, 72 lies just past 71, and -1 is below the
    // range.
    for (int32_t bad : {46, 72, -1}) {
        // Without the clear, last() could still show the message of the previous bad code.
        msgs.clear();
        EXPECT_STREQ(ST_SbFBtAndLc(bad, 0), "bad_type");
        EXPECT_EQ(msgs.last(), "<libst>: [ST_SbFBtAndLc] encountered bad type " + std::to_string(bad));
        EXPECT_EQ(msgs.last_level(), 3u);
    }
    // The answer does not follow the displayed name: 37 reads "logical*8" above and still yields
    // 0.
    EXPECT_EQ(ST_IsLogicalBt(37), 0);
    EXPECT_EQ(ST_IsLogicalBt(27), 1);
}

TEST(StVocab, ParentClassAttributes)
{
    // 31 and 30 differ only in the lowest bit, yet the word changes from Private to Protected, and
    // 1 alone reads Public. The access word therefore depends on the low bits taken together, not
    // on one bit for each word.
    EXPECT_STREQ(ST_SbFParentClassAttributes(20, 0, 31), "Indirect Private Virtual (Hidden)");
    EXPECT_STREQ(ST_SbFParentClassAttributes(20, 0, 30), "Indirect Protected Virtual (Hidden)");
    EXPECT_STREQ(ST_SbFParentClassAttributes(20, 0, 1), "Public");
    EXPECT_STREQ(ST_SbFParentClassAttributes(20, 0, 4), "Virtual");
    EXPECT_STREQ(ST_SbFParentClassAttributes(20, 0, 0), "");
    // The same attribute value 31 gives no text when the first argument is 21 instead of 20.
    EXPECT_STREQ(ST_SbFParentClassAttributes(21, 0, 31), "");
}

TEST(StVocab, LineStabFlags)
{
    // Value initialisation zeroes the record; with no flag set, only blanks stand between the
    // parentheses.
    ST_LineStab s{};
    EXPECT_STREQ(ST_SbFLineStabFlags(&s), "(         )");
    ST_SetLineStabField(&s, ST_LS_ONLY_ENTRY_FROM_PREV_SHIFT, 3, 1);
    ST_SetLineStabField(&s, ST_LS_LCK_SHIFT, 5, 3);
    s.flags |= ST_LS_PERCENT | ST_LS_MERGED;
    EXPECT_STREQ(ST_SbFLineStabFlags(&s), "(  FT,BeIf%)");
    // The record carries over from the previous check, so ST_LS_MERGED is still set. Value 2 in
    // this field turns "FT" into "noFT".
    ST_SetLineStabField(&s, ST_LS_ONLY_ENTRY_FROM_PREV_SHIFT, 3, 2);
    ST_SetLineStabField(&s, ST_LS_LCK_SHIFT, 5, 20);
    s.flags = (s.flags & ~ST_LS_PERCENT) | ST_LS_IGNORE | ST_LS_HASH;
    EXPECT_STREQ(ST_SbFLineStabFlags(&s), "(noFT,Ignr#)");
    // The star shows only now that the percent and hash flags are both clear, although
    // ST_LS_MERGED has been set since the first step: the last character has an order of
    // precedence.
    s.flags &= ~(ST_LS_IGNORE | ST_LS_HASH);
    ST_SetLineStabField(&s, ST_LS_IS_NOT_TEXT_SHIFT, 3, 1);
    EXPECT_STREQ(ST_SbFLineStabFlags(&s), "(noFT,Data*)");
}

}  // namespace
