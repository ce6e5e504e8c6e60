// Debug files whose symbols carry type words and their auxiliary entries
// (Isym, range, Width, Dn, More-Range and Life-Time), built with the
// library's debug-information builder for the variable-descriptor tests.
#ifndef OSTRIX_TESTS_SYMTAB_ST_TYPEKIT_H
#define OSTRIX_TESTS_SYMTAB_ST_TYPEKIT_H

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "symtab/core/staccess.h"
#include "symtab/core/stsymaccess.h"
#include "symtab/files/stbuild.h"
#include "symtab/files/strecords.h"
#include "symtab/symbols/stvarcodes.h"
#include "target/records/gadr.h"

namespace st_typekit {

using stv::AT_DN;
using stv::AT_IAUX;
using stv::AT_ISYM;
using stv::AT_LIFE_TIME;
using stv::AT_MORE_RANGE;
using stv::AT_MORE_TYPE_INFO;
using stv::AT_MORE_TYPE_INFO2;
using stv::AT_RANGE;
using stv::AT_TYPE_INFO;
using stv::AT_WIDTH;
using stv::BT_ADR;
using stv::BT_CHAR;
using stv::BT_ENUM;
using stv::BT_INT;
using stv::BT_SENUM1;
using stv::BT_STRUCT;
using stv::BT_TYPEDEF;
using stv::BT_UCHAR;
using stv::SC_BITFIELD;
using stv::SC_DATA;
using stv::SC_INFO;
using stv::SC_REGISTER;
using stv::ST_EXTERN;
using stv::ST_LOCAL;
using stv::ST_MEMBER;
using stv::ST_PARAM;
using stv::ST_TYPEDEF;
using stv::ST_USING_ID;
using stv::TQ_ARRAY;
using stv::TQ_CONST;
using stv::TQ_FUNCTION;
using stv::TQ_POINTER;
using stv::TQ_VOLATILE;

// Type words for bt and a chain of qualifiers (position 0 first).
inline std::vector<uint32_t> type_words(int32_t bt, std::initializer_list<int32_t> tqs)
{
    uint32_t w[3] = {static_cast<uint32_t>(bt) << 8, 0, 0};
    int32_t i = 0;
    for (int32_t tq : tqs) {
        uint32_t q = static_cast<uint32_t>(tq) & 0xF;
        if (i < 4)
            w[0] |= q << (16 + 4 * i);
        else if (i < 8)
            w[1] |= q << (4 * (i - 4));
        else if (i < 11)
            w[1] |= q << (20 + 4 * (i - 8));
        else
            w[2] |= q << (4 * (i - 11));
        ++i;
    }
    std::vector<uint32_t> out{w[0]};
    if (i > 4) {
        out[0] |= 1u << 1;
        out.push_back(w[1] | (i > 11 ? 1u << 17 : 0));
        if (i > 11)
            out.push_back(w[2]);
    }
    return out;
}

inline int32_t aux(STDbg *d, int32_t kind, int32_t value)
{
    int32_t *p = STDbg_AuxAdd(d, kind);
    *p = value;
    return STDbg_LastIAux(d);
}

// Appends the type entries; answers the index of the first.
inline int32_t add_type(STDbg *d, int32_t bt, std::initializer_list<int32_t> tqs)
{
    std::vector<uint32_t> w = type_words(bt, tqs);
    int32_t first = aux(d, AT_TYPE_INFO, static_cast<int32_t>(w[0]));
    if (w.size() > 1)
        aux(d, AT_MORE_TYPE_INFO, static_cast<int32_t>(w[1]));
    if (w.size() > 2)
        aux(d, AT_MORE_TYPE_INFO2, static_cast<int32_t>(w[2]));
    return first;
}

// One array dimension's entries: {IAux, low, high}.
inline void add_dim(STDbg *d, int32_t low, int32_t high)
{
    aux(d, AT_IAUX, -1);
    aux(d, AT_RANGE, low);
    aux(d, AT_RANGE, high);
}

inline STDbg *begin_file(uint32_t language = 0, uint32_t version = 41)
{
    STDbg *d = STDbg_BuildInit(nullptr, version, 0, 0, 1, GADR_MODE_32BIT, nullptr, -1);
    STDbgBuild_SetBrowseInfo(d, 1);
    STDbgBuild_SetLanguage(d, language);
    STDbgBuild_FilePush(d, "t.c", "t.c", "/src/t.c");
    return d;
}

inline void end_file(STDbg *d)
{
    STDbgBuild_FilePop(d, 100);
    STDbgBuild_LineStabsFinish(d);
    STDbg_BuildFinish(d);
}

// A symbol whose first auxiliary entry is `index`; answers its index.
inline int32_t add_sym(STDbg *d, int32_t sc, int32_t st, const char *name, int32_t index)
{
    _ST_Sym *s = STDbgBuild_SymAdd(d, sc, st, 0);
    STDbgBuild_SymSetNames(d, s, name, name);
    s->index = index;
    return STDbg_LastISym(d);
}

inline _ST_Sym *sym(STDbg *d, int32_t i)
{
    return &d->syms[i];
}

}  // namespace st_typekit

#endif  // OSTRIX_TESTS_SYMTAB_ST_TYPEKIT_H
