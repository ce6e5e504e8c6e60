// C++ special procedures and lambdas: constructors, destructors and member
// procedures by name and mangle style, template class members, virtual
// tables and virtual-table pointers, the class enclosing a name, lambda
// classes with their call operator and captured this, and the name helpers
// that take a qualified procedure name apart.
//
// Names come from debug files and are untrusted: the scanners keep their
// nesting counters bounded and never read past the terminator.
#ifndef OSTRIX_SYMTAB_STCPPSPECIAL_H
#define OSTRIX_SYMTAB_STCPPSPECIAL_H

#include <cstdint>

#include "symtab/files/strecords.h"

// Just after the last "::" outside <>, [] and () groups; the name itself
// without one; null for null.
const char *ST_UnqualifiedNameFromName(const char *name);
// New text: the name without its trailing parameter list, with unqualified
// only the part after the last ':' before it; "" for null.
char *ST_ProcBaseNameFromName(const char *name, int32_t unqualified);
// The old-format lambda class name: "Q::[lambda (...) (instance n)]".
int32_t ST_IsLambdaClassName(const char *name);

int32_t ST_IsConstructorProc(const ST_Proc *proc);
int32_t ST_IsDestructorProc(const ST_Proc *proc);
int32_t ST_IsDestructorLinkLabel(const ST_LinkLabel *label);
int32_t ST_IsConstructorProcFromLine(const ST_Proc *proc, int32_t line);
int32_t ST_IsMemberProc(const ST_Proc *proc);
int32_t ST_IsMemberProcAnyVersion(const ST_Proc *proc);
int32_t ST_IsTemplateClassMemberProc(const ST_Proc *proc);
// A typed symbol whose type carries the template qualifier.
int32_t ST_IsTemplateTypedSym(const _ST_Sym *sym);
int32_t ST_IsVtableLinkLabel(const ST_LinkLabel *label);
char *ST_ClassNameFromVtableLinkLabel(const ST_LinkLabel *label);
_ST_Sym *ST_VtableMemberFromClassSym(const _ST_Sym *classSym);

_ST_Sym *ST_EnclosingClassSymFromName(STDbg *dbg, const _ST_Sym *sym, int32_t style, const char *name);
_ST_Sym *ST_EnclosingClassSymFromProc(const ST_Proc *proc);
_ST_Sym *ST_EnclosingClassSymFromSym(const _ST_Sym *sym);

int32_t ST_IsLambdaClassSym(const _ST_Sym *sym);
_ST_Sym *ST_CapturedThisFromLambdaClassSym(const _ST_Sym *sym);
_ST_Sym *ST_LambdaClassFromMemberSym(const _ST_Sym *sym);
ST_Proc *ST_LambdaCallOperatorFromClassSym(const _ST_Sym *sym);

#endif  // OSTRIX_SYMTAB_STCPPSPECIAL_H
