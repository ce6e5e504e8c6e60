// Records of the files attached to a symbol table, reached by references
// that name the file by its index in the table.
#include "symtab/core/stdnmrefs.h"

#include "symtab/core/staccess.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stsymtab.h"

// Resolves a reference in two steps: the table gives the .dnm for iDnm, then an accessor on that
// .dnm, or on one of its debug files, gives the record. A null from either step is passed on, so a
// caller needs to test just the final pointer. ST_SymRefFromSym goes the other way, from a symbol
// to its indexes, and ST_SymFromSymRef turns those back into the symbol.
STDbg *ST_DbgFromDloRef(ST_SymTab *t, ST_DloRef ref)
{
    STDnm *d = ST_DnmFromIDnm(t, ref.iDnm);
    return d ? ST_DbgFromIDbg(d, ref.iDloFile) : nullptr;
}

STDbg *ST_SpecialDbgFromIndex(ST_SymTab *t, int32_t i)
{
    STDnm *d = ST_SpecialDnmFromSymTab(t);
    // The array is read directly here, so the range is checked on the spot and a bad index gives
    // null without a report.
    if (!d || i < 0 || i >= d->dloFilesCount)
        return nullptr;
    return d->dloFiles[i].dbg;
}

STDbg *ST_SpecialDbgOne(ST_SymTab *t)
{
    return ST_SpecialDbgFromIndex(t, 1);
}

STDbg *ST_SpecialDbgFromKey(ST_SymTab *t, const void *key)
{
    STDnm *d = ST_SpecialDnmFromSymTab(t);
    if (!d || !key)
        return nullptr;
    for (int32_t i = 0; i < d->dloFilesCount; ++i) {
        STDbg *dbg = d->dloFiles[i].dbg;
        if (dbg && dbg->specialKey == key)
            return dbg;
    }
    return nullptr;
}

STDnm *ST_SymRefFromSym(ST_SymRef *out, const _ST_Sym *sym)
{
    // Set before the first exit, so a symbol without a debug file leaves all three at -1.
    out->iDnm = out->iDloFile = out->iSym = -1;
    STDbg *dbg = sym ? sym->dbg : nullptr;
    if (!dbg)
        return nullptr;
    STDnm *d = dbg->dnm;
    out->iDloFile = dbg->iDlo;
    // iSym is the distance from the start of syms, so the sixth element gives 5. A record held
    // outside that array keeps -1.
    if (dbg->syms && sym >= dbg->syms && sym < dbg->syms + dbg->symsCount)
        out->iSym = ST_CastInt64ToIndex(sym - dbg->syms);
    if (d)
        out->iDnm = d->iDnm;
    return d;
}

_ST_Sym *ST_SymFromSymRef(ST_SymTab *t, const ST_SymRef *ref)
{
    STDbg *dbg = ST_DbgFromSymRef(t, ref);
    return dbg ? STDbg_SymFromISym(dbg, ref->iSym) : nullptr;
}

STDbg *ST_DbgFromSymRef(ST_SymTab *t, const ST_SymRef *ref)
{
    return ref ? ST_DbgFromDloRef(t, {ref->iDnm, ref->iDloFile}) : nullptr;
}

ST_File *ST_FileFromFileRef(ST_SymTab *t, const ST_SymRef *ref)
{
    if (!ref)
        return nullptr;
    STDbg *dbg = ST_DbgFromDloRef(t, {ref->iDnm, ref->iDloFile});
    return dbg ? STDbg_FileFromIFile(dbg, ref->iSym) : nullptr;
}

ST_LinkLabel *ST_LinkLabelFromRef(ST_SymTab *t, int32_t iDnm, int32_t iLinkLabel)
{
    STDnm *d = ST_DnmFromIDnm(t, iDnm);
    return d ? ST_LinkLabelFromILinkLabel(d, iLinkLabel) : nullptr;
}

ST_LinkLabel *ST_LinkLabelFromRefPair(ST_SymTab *t, const ST_LinkLabelRef *ref)
{
    return ref ? ST_LinkLabelFromRef(t, ref->iDnm, ref->iLinkLabel) : nullptr;
}

ST_Type *ST_TypeFromRef(ST_SymTab *t, int32_t iDnm, int32_t iUserType)
{
    STDnm *d = ST_DnmFromIDnm(t, iDnm);
    return d ? ST_IserTypeFromIIserType(d, iUserType) : nullptr;
}

ST_SourceFile *ST_SourceFileFromRef(ST_SymTab *t, int32_t iDnm, int32_t iSourceFile)
{
    STDnm *d = ST_DnmFromIDnm(t, iDnm);
    return d ? ST_SourceFileFromISourceFile(d, iSourceFile) : nullptr;
}
