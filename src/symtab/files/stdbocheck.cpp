// Checks of a per-object debug file as it is read: each names the check, the
// field and the bad value, and refuses the record.
#include "symtab/core/stconfig.h"
#include "symtab/files/stdbo.h"
#include "target/records/gadr.h"

namespace {

// The limit comes from the table directory, not from the record's count field; STDbg_CheckSanity
// is what compares the two for loaded tables.
int32_t max_of(const STDbg *d, int32_t table)
{
    return d->tables[table].max;
}

// -1, or inside the table.
bool in_table(const STDbg *d, int32_t table, int32_t i)
{
    return i == -1 || (i >= 0 && i < max_of(d, table));
}

// Accepts 0 to 16, 30, 31 and 255. The parameter is unsigned, so a negative code converts to a
// large number and is refused unless it happens to match one of these.
bool bad_language(uint32_t lc)
{
    return !(lc <= 16 || lc == 30 || lc == 31 || lc == 255);
}

// Reports and returns 1, so that a check can refuse a record in a single return statement. The
// value is narrowed to match the %d in the format.
int32_t bad_int(const char *check, const char *field, int64_t value)
{
    ST_Error("[%s] Invalid %s (%d)", check, field, static_cast<int32_t>(value));
    return 1;
}

// Handles are printed as 64-bit hexadecimal, because they may lie in a range far above any table
// index.
int32_t bad_handle(const char *check, const char *field, ST_Iss value)
{
    ST_Error("[%s] Invalid %s (0x%I64x)", check, field, static_cast<int64_t>(value));
    return 1;
}

}  // namespace

// A handle is good if it is 0, if it does not exceed the size of the record's own string table, or
// if it falls in the separate range that starts at dnmStringBase. With 200 strings, a base of 1000
// and 50 names there, 0 to 200 and 1000 to 1049 pass, while 201 to 999 and 1050 fail.
bool STDbg_IsBadIss(const STDbg *d, ST_Iss h)
{
    if (h == 0 || h <= static_cast<ST_Iss>(static_cast<int64_t>(max_of(d, STDBG_STRINGS))))
        return false;
    // A base of 0 switches the second range off. The h >= base test keeps a handle below the base
    // from passing through the subtraction.
    return !(d->dnmStringBase != 0 && h - d->dnmStringBase < d->numDnmStrings &&
             h >= d->dnmStringBase);
}

// Like the other record checks, it stops at the first bad field, reports that one and returns 1; 0
// means every field passed. The order of the tests therefore decides which field is named when
// several are bad.
int32_t STDbg_CheckFileSanity(const STDbg *d, const ST_File *r)
{
    const char *c = "STDbg_CheckFileSanity";
    if (STDbg_IsBadIss(d, r->baseName))
        return bad_handle(c, "baseName", r->baseName);
    if (STDbg_IsBadIss(d, r->relName))
        return bad_handle(c, "relName", r->relName);
    if (STDbg_IsBadIss(d, r->fullName))
        return bad_handle(c, "fullName", r->fullName);
    const int32_t procs = max_of(d, STDBG_PROCS);
    // With 10 procs, iProc may be 0 to 9 and must not exceed iProcMax, while iProcMax itself may
    // be 10. An iProcMax of -1 thus allows only an iProc of -1.
    if (r->iProc != -1 && !(r->iProc >= 0 && r->iProc <= r->iProcMax && r->iProc < procs))
        return bad_int(c, "iProc", r->iProc);
    if (r->iProcMax != -1 && !(r->iProcMax >= 0 && r->iProcMax <= procs))
        return bad_int(c, "iProcMax", r->iProcMax);
    if (bad_language(r->language))
        return bad_int(c, "language", r->language);
    // These last three fields have only a lower limit: -1 is accepted as unset, and no table size
    // bounds them here.
    if (r->iSourceFile < -1)
        return bad_int(c, "iSourceFile", r->iSourceFile);
    if (r->iLineMax < -1)
        return bad_int(c, "iLineMax", r->iLineMax);
    if (r->iLineStabBaseForSourceLineLabels < -1)
        return bad_int(c, "iLineStabBaseForSourceLineLabels", r->iLineStabBaseForSourceLineLabels);
    return 0;
}

// Tests names, the address range and sizes first, then the symbol, stab and line ranges, and last
// the links to other tables. A start index is compared with its maximum before that maximum is
// checked, so a bad maximum may be reported under the start's name.
int32_t STDbg_CheckProcSanity(const STDbg *d, const ST_Proc *r)
{
    const char *c = "STDbg_CheckProcSanity";
    if (STDbg_IsBadIss(d, r->useName))
        return bad_handle(c, "useName", r->useName);
    if (STDbg_IsBadIss(d, r->mangledName))
        return bad_handle(c, "mangledName", r->mangledName);
    gadr begin = r->begin, end = r->end;
    // An end address of zero turns the comparison off, so a proc with only its begin set is
    // accepted. Equal addresses pass as well.
    if (gadr_is_nonzero(end) && gadr_compare(begin, end) > 0) {
        ST_Error("[%s] Invalid begin (%s) > end (%s)", c, gadr_to_string(begin), gadr_to_string(end));
        return 1;
    }
    if (r->preData < 0)
        return bad_int(c, "preData", r->preData);
    if (r->postData < 0)
        return bad_int(c, "postData", r->postData);
    const int32_t syms = max_of(d, STDBG_SYMS), lines = max_of(d, STDBG_LINES);
    // With 100 symbols, iSym 40 and iSymMax 55 pass. An iSymMax of 100 is still allowed, but iSym
    // 100 is not, since iSym must name an existing entry.
    if (r->iSym < -1 || (r->iSym != -1 && (r->iSym > r->iSymMax || r->iSym >= syms)))
        return bad_int(c, "iSym", r->iSym);
    if (r->iSymMax < -1 || r->iSymMax > syms)
        return bad_int(c, "iSymMax", r->iSymMax);
    // The stab indices are held against the line table alone; unlike iSym, they are not compared
    // with their own maximum.
    if (r->iLineStab < -1 || (r->iLineStab != -1 && r->iLineStab >= lines))
        return bad_int(c, "iLineStab", r->iLineStab);
    if (r->iLineStabFirstByILine < -1 || (r->iLineStabFirstByILine != -1 && r->iLineStabFirstByILine >= lines))
        return bad_int(c, "iLineStabFirstByILine", r->iLineStabFirstByILine);
    if (r->iLineStabMax < -1 || r->iLineStabMax > lines)
        return bad_int(c, "iLineStabMax", r->iLineStabMax);
    // Source lines have no table to bound them, so iLineMax serves as the limit. A set iLine
    // together with an iLineMax of -1 is refused.
    if (r->iLine < -1 || (r->iLine != -1 && r->iLine > r->iLineMax))
        return bad_int(c, "iLine", r->iLine);
    // The first brace has to lie within the proc: for iLine 10 and iLineMax 30, the values 10 to
    // 30 pass. If iLine is -1, the lower bound is no stricter than the -1 test before it.
    if (r->iLineFirstLbrac < -1 ||
        (r->iLineFirstLbrac != -1 && (r->iLineFirstLbrac < r->iLine || r->iLineFirstLbrac > r->iLineMax)))
        return bad_int(c, "iLineFirstLbrac", r->iLineFirstLbrac);
    if (r->iLineMax < -1)
        return bad_int(c, "iLineMax", r->iLineMax);
    // -1 is accepted for both links, so a proc may have no file or no frame record.
    if (!in_table(d, STDBG_FILES, r->iFile))
        return bad_int(c, "iFile", r->iFile);
    if (!in_table(d, STDBG_FRAMES, r->iFrameInfo))
        return bad_int(c, "iFrameInfo", r->iFrameInfo);
    return 0;
}

int32_t STDbg_CheckSymbolSanity(const STDbg *d, const _ST_Sym *r)
{
    const char *c = "STDbg_CheckSymbolSanity";
    if (STDbg_IsBadIss(d, r->useName))
        return bad_handle(c, "useName", r->useName);
    if (STDbg_IsBadIss(d, r->mangledName))
        return bad_handle(c, "mangledName", r->mangledName);
    if (STDbg_IsBadIss(d, r->linkName))
        return bad_handle(c, "linkName", r->linkName);
    // Each limit is one past the highest accepted code, so sc 42 passes and 43 is refused. A new
    // code in one of these three sets needs its limit raised here, or records that use it will not
    // pass.
    if (r->sc >= 43)
        return bad_int(c, "sc", r->sc);
    if (r->st >= 72)
        return bad_int(c, "st", r->st);
    if (r->stm >= 29)
        return bad_int(c, "stm", r->stm);
    return 0;
}

// The record argument goes unnamed because no test here depends on a table size; the signature
// still matches the other record checks.
int32_t STDbg_CheckLineStabSanity(const STDbg *, const ST_LineStab *r)
{
    const char *c = "STDbg_CheckLineStabSanity";
    if (r->iLine < 0)
        return bad_int(c, "iLine", r->iLine);
    if (r->dadr < 0)
        return bad_int(c, "dadr", r->dadr);
    // Pairs each flag's name with its shift, so that one loop can test all five and still name the
    // bad one. A further flag of the same shape needs only a new row.
    const struct {
        const char *name;
        uint32_t shift;
    } fields[] = {{"isNotText", ST_LS_IS_NOT_TEXT_SHIFT},
                  {"beginsLexicalScope", ST_LS_BEGINS_LEXICAL_SCOPE_SHIFT},
                  {"beginsBasicBlock", ST_LS_BEGINS_BASIC_BLOCK_SHIFT},
                  {"beginsSequence", ST_LS_BEGINS_SEQUENCE_SHIFT},
                  {"onlyEntryIsFromPreviousLine", ST_LS_ONLY_ENTRY_FROM_PREV_SHIFT}};
    for (const auto &f : fields) {
        uint32_t v = ST_LineStabField(r, f.shift, 3);
        // Each of these fields may hold 0, 1 or 2; 3 is refused.
        if (v >= 3)
            return bad_int(c, f.name, v);
    }
    if (ST_LineStabLck(r) >= 28)
        return bad_int(c, "lck", ST_LineStabLck(r));
    return 0;
}

// A typedef needs a good name handle and a symbol index that is -1 or inside the symbol table.
int32_t STDbg_CheckTypedefSanity(const STDbg *d, const ST_Typedef *r)
{
    const char *c = "STDbg_CheckTypedefSanity";
    if (STDbg_IsBadIss(d, r->name))
        return bad_handle(c, "name", r->name);
    if (!in_table(d, STDBG_SYMS, r->iSym))
        return bad_int(c, "iSym", r->iSym);
    return 0;
}

int32_t STDbg_CheckHashDefineSanity(const STDbg *d, const ST_DbgHashDefine *r)
{
    const char *c = "STDbg_CheckHashDefineSanity";
    if (STDbg_IsBadIss(d, r->name))
        return bad_handle(c, "name", r->name);
    if (STDbg_IsBadIss(d, r->value))
        return bad_handle(c, "value", r->value);
    if (r->iLine < -1)
        return bad_int(c, "iLine", r->iLine);
    if (r->iCol < -1)
        return bad_int(c, "iCol", r->iCol);
    // iPrev refers to the same table the record belongs to, with -1 for no predecessor. Only its
    // range is tested; the chain is not followed.
    if (!in_table(d, STDBG_HASH_DEFINES, r->iPrev))
        return bad_int(c, "iPrev", r->iPrev);
    return 0;
}

namespace {

// Shared by static and actual calls, whose callee field has two readings: a symbol index when
// bySymbol is set, otherwise a name handle. The check's name is passed in so that the message
// shows which kind of call was refused.
int32_t check_call(const STDbg *d, const char *c, bool bySymbol, int64_t callee)
{
    if (bySymbol) {
        // The 64-bit range is tested before the cast. Without that, a callee of 0x100000005 would
        // narrow to 5 and could pass as a valid symbol index.
        if (callee < INT32_MIN || callee > INT32_MAX || !in_table(d, STDBG_SYMS, static_cast<int32_t>(callee)))
            return bad_int(c, "iSym", callee);
    } else if (STDbg_IsBadIss(d, static_cast<ST_Iss>(callee))) {
        return bad_handle(c, "name", static_cast<ST_Iss>(callee));
    }
    return 0;
}

}  // namespace

int32_t STDbg_CheckStaticCallSanity(const STDbg *d, const ST_StaticCall *r)
{
    // Bit 1 of flags selects the symbol reading; the nonzero result of the mask converts to true.
    return check_call(d, "STDbg_CheckStaticCallSanity", r->flags & 2, r->callee);
}

int32_t STDbg_CheckActualCallSanity(const STDbg *d, const ST_ActualCall *r)
{
    return check_call(d, "STDbg_CheckActualCallSanity", r->flags & 2, r->callee);
}

int32_t STDbg_CheckCrossRefCallSanity(const STDbg *d, const ST_CrossReference *r)
{
    const char *c = "STDbg_CheckCrossRefCallSanity";
    // The upper limit on iSym applies from version 37 on. For earlier files any index of -1 or
    // more is accepted, so a user of such a record cannot rely on it being inside the symbol
    // table.
    if (r->iSym < -1 || (d->version >= 37 && r->iSym >= max_of(d, STDBG_SYMS)))
        return bad_int(c, "iSym", r->iSym);
    if (!in_table(d, STDBG_FILES, r->iFile))
        return bad_int(c, "iFile", r->iFile);
    if (r->iLine < -1)
        return bad_int(c, "iLine", r->iLine);
    if (r->iCol < -1)
        return bad_int(c, "iCol", r->iCol);
    // refType runs from 0 to 17, and there is no -1 for unset as with the fields above.
    if (r->refType < 0 || r->refType >= 18)
        return bad_int(c, "refType", r->refType);
    return 0;
}

// Goes through the whole array instead of one record, and reports the position as well as the
// value, since the entries have no other identity. An entry of -1 is accepted.
int32_t STDbg_CheckIncludeReferenceSanity(const STDbg *d)
{
    for (int32_t k = 0; k < d->includeReferencesCount; ++k) {
        int32_t f = d->includeReferences[k];
        if (!in_table(d, STDBG_FILES, f)) {
            ST_Error("[STDbg_CheckIncludeReferenceSanity] Invalid iFile (%d) at index %d", f, k);
            return 1;
        }
    }
    return 0;
}

// The three kind codes are tested independently, so a combination that makes no sense together
// still passes if each is in range: statementKind below 25, exprKind below 16, opKind below 49.
int32_t STDbg_CheckCodeTreeSanity(const STDbg *d, const ST_CodeTree *r)
{
    const char *c = "STDbg_CheckCodeTreeSanity";
    if (!in_table(d, STDBG_SYMS, r->iSym))
        return bad_int(c, "iSym", r->iSym);
    if (r->statementKind >= 25)
        return bad_int(c, "statementKind", r->statementKind);
    if (r->exprKind >= 16)
        return bad_int(c, "exprKind", r->exprKind);
    if (r->opKind >= 49)
        return bad_int(c, "opKind", r->opKind);
    return 0;
}

int32_t STDbg_CheckStackFrameByAdrSanity(const STDbg *d, const ST_StackFrameByAdr *r)
{
    const char *c = "STDbg_CheckStackFrameByAdrSanity";
    if (!in_table(d, STDBG_FRAMES, r->iFrame))
        return bad_int(c, "iFrame", r->iFrame);
    if (!in_table(d, STDBG_SYMS, r->iSym))
        return bad_int(c, "iSym", r->iSym);
    // A reg must be below 0x10000000, with all bits set as the one exception. The message is built
    // here because bad_int would print the value in decimal.
    if (r->reg != 0xFFFFFFFFu && r->reg >= 0x10000000u) {
        ST_Error("[%s] Invalid reg (0x%x)", c, r->reg);
        return 1;
    }
    return 0;
}

int32_t STDbg_CheckAttributeSanity(const STDbg *d, const ST_Attribute *r)
{
    const char *c = "STDbg_CheckAttributeSanity";
    if (STDbg_IsBadIss(d, r->name))
        return bad_handle(c, "name", r->name);
    if (STDbg_IsBadIss(d, r->value))
        return bad_handle(c, "value", r->value);
    return 0;
}

// An entry may be -1 or 0 up to and including the symbol count: with 100 symbols, 100 passes and
// 101 is refused. A null array ends the loop at once and counts as good.
int32_t STDbg_CheckSymCopyForwardUpdateLinkTableSanity(const STDbg *d)
{
    const int32_t syms = max_of(d, STDBG_SYMS);
    for (int32_t k = 0; k < d->symCopyForwardCount && d->symCopyForward; ++k) {
        int32_t v = d->symCopyForward[k];
        if (v != -1 && (v < 0 || v > syms)) {
            ST_Error("[STDbg_CheckSymCopyForwardUpdateLinkTableSanity] Invalid symCopyForwardUpdateLink (%d) at "
                     "slot %d",
                     v, k);
            return 1;
        }
    }
    return 0;
}

// Checks the record as a whole once its tables are loaded; STDbg_Read calls it unless the
// configuration turns sanity checks off. It tests the links into the symbol table first, then
// compares every applicable table's count with its directory entry.
int32_t STDbg_CheckSanity(const STDbg *d)
{
    if (STDbg_CheckSymCopyForwardUpdateLinkTableSanity(d) != 0)
        return 1;
    const int32_t syms = max_of(d, STDBG_SYMS);
    // As with the forward links, the symbol count itself is an accepted value, and -1 means unset.
    if (d->iSymGlobal != -1 && (d->iSymGlobal < 0 || d->iSymGlobal > syms)) {
        ST_Error("[STDbg_CheckSanity] Invalid iSymGlobal (%d)", d->iSymGlobal);
        return 1;
    }
    if (max_of(d, STDBG_SYM_COPY_FORWARD) > syms) {
        ST_Error("[STDbg_CheckSanity] Invalid STDbg_SymCopyForwardUpdateLinks (%d) > STDbg_Syms (%d)",
                 max_of(d, STDBG_SYM_COPY_FORWARD), syms);
        return 1;
    }
    // The file's table number is capped at what the arrays hold, so a larger value cannot lead the
    // loop past the end of tables.
    const int32_t n = d->numTables < ST_DBG_NUM_TABLES ? int32_t(d->numTables) : int32_t(ST_DBG_NUM_TABLES);
    // The slot accessor takes a non-const record; the slot is only read here, so the const promise
    // is kept.
    STDbg *m = const_cast<STDbg *>(d);
    for (int32_t i = 0; i < n; ++i) {
        // Tables the reader never reads, or that a version does not hold.
        if (i == STDBG_REFERENCES_BY_LOCATION || (i == STDBG_CODE_TREES && d->version < 32) ||
            (i == STDBG_FRAMES && d->frameKind == 0))
            continue;
        const int32_t count = *STDbg_TableCountSlot(m, i);
        const bool read = (d->tables[i].flags & ST_TABLE_DONE) != 0;
        // A table that was not loaded must show a count of 0, or users would index storage that
        // was never filled.
        if (!read && count != 0) {
            ST_Error("[STDbg_CheckSanity] table with index %d is not loaded, but its table size is %d", i, count);
            return 1;
        }
        // For old aux tables this holds because install sets both numbers: 5 words that grow to 7
        // entries give a count of 7 and a max of 7.
        if (read && count != d->tables[i].max) {
            ST_Error("[STDbg_CheckSanity] table with index %d has count %d, but its loaded table size is %d", i,
                     count, d->tables[i].max);
            return 1;
        }
    }
    return 0;
}
