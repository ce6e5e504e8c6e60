// Handlers of the instruction table that are not written yet. Each raises
// the undefined-instruction exception, so a program that reaches one stops
// in the undefined vector instead of running on with a wrong result.
//
// The list is grouped by the file that will hold the real handlers. Whoever
// writes such a file deletes its group here, the group's array included,
// and its line in ArmHandlerIsDefault. A handler defined twice fails the
// link, so none can be forgotten.
#include <cstddef>

#include "arm/arm_exceptions.h"
#include "arm/arm_handlers.h"

namespace {

void NotWritten(void)
{
    ArmUndefinedInstruction();
}

} // namespace

// ---- Fpa
void ArmExecFpaLdf(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaStf(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaLfm(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaSfm(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaAdf(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaSuf(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaRsf(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaMuf(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaDvf(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaRdf(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaPow(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaRpw(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaRmf(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaFml(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaFdv(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaFrd(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaPol(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaMvf(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaMnf(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaAbs(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaRnd(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaSqt(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaLog(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaLgn(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaExp(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaSin(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaCos(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaTan(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaAsn(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaAcs(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaAtn(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaUrd(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaNrm(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaFlt(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaFix(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaWfs(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaRfs(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaWfc(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaRfc(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaCmf(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaCnf(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaCmfe(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecFpaCnfe(ArmDecodedInstruction *) { NotWritten(); }
const ArmHandler kDefaultsFpa[] = {
    ArmExecFpaLdf, ArmExecFpaStf, ArmExecFpaLfm, ArmExecFpaSfm, ArmExecFpaAdf, ArmExecFpaSuf,
    ArmExecFpaRsf, ArmExecFpaMuf, ArmExecFpaDvf, ArmExecFpaRdf, ArmExecFpaPow, ArmExecFpaRpw,
    ArmExecFpaRmf, ArmExecFpaFml, ArmExecFpaFdv, ArmExecFpaFrd, ArmExecFpaPol, ArmExecFpaMvf,
    ArmExecFpaMnf, ArmExecFpaAbs, ArmExecFpaRnd, ArmExecFpaSqt, ArmExecFpaLog, ArmExecFpaLgn,
    ArmExecFpaExp, ArmExecFpaSin, ArmExecFpaCos, ArmExecFpaTan, ArmExecFpaAsn, ArmExecFpaAcs,
    ArmExecFpaAtn, ArmExecFpaUrd, ArmExecFpaNrm, ArmExecFpaFlt, ArmExecFpaFix, ArmExecFpaWfs,
    ArmExecFpaRfs, ArmExecFpaWfc, ArmExecFpaRfc, ArmExecFpaCmf, ArmExecFpaCnf, ArmExecFpaCmfe,
    ArmExecFpaCnfe,
};

// ---- Vector extension
void ArmExecVeFadd(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFsub(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFmul(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFmula(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFmac(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFmaca(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFmin(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFmax(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFcp1(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFcp2(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFldv(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFldvt(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFstv(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFstvt(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFstr(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFldr(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFcl1(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFcl2(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFmcr(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFmrc(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFmcrt(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFmrct(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFmcra(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFmrca(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFflg1(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFflg2(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFbrr(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFmpgo(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFrcp(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFrsqrt(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFrnd(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFsin(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFcos(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFacos(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFbcst(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFsum3(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFsum4(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFptc(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFenv1(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFenv2(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFenv3(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFvldv(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFvstv(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFstc(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFldc(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFstct(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecVeFldct(ArmDecodedInstruction *) { NotWritten(); }
const ArmHandler kDefaultsVector[] = {
    ArmExecVeFadd, ArmExecVeFsub, ArmExecVeFmul, ArmExecVeFmula, ArmExecVeFmac, ArmExecVeFmaca,
    ArmExecVeFmin, ArmExecVeFmax, ArmExecVeFcp1, ArmExecVeFcp2, ArmExecVeFldv, ArmExecVeFldvt,
    ArmExecVeFstv, ArmExecVeFstvt, ArmExecVeFstr, ArmExecVeFldr, ArmExecVeFcl1, ArmExecVeFcl2,
    ArmExecVeFmcr, ArmExecVeFmrc, ArmExecVeFmcrt, ArmExecVeFmrct, ArmExecVeFmcra, ArmExecVeFmrca,
    ArmExecVeFflg1, ArmExecVeFflg2, ArmExecVeFbrr, ArmExecVeFmpgo, ArmExecVeFrcp, ArmExecVeFrsqrt,
    ArmExecVeFrnd, ArmExecVeFsin, ArmExecVeFcos, ArmExecVeFacos, ArmExecVeFbcst, ArmExecVeFsum3,
    ArmExecVeFsum4, ArmExecVeFptc, ArmExecVeFenv1, ArmExecVeFenv2, ArmExecVeFenv3, ArmExecVeFvldv,
    ArmExecVeFvstv, ArmExecVeFstc, ArmExecVeFldc, ArmExecVeFstct, ArmExecVeFldct,
};

namespace {

template <size_t N>
bool Listed(const ArmHandler (&list)[N], ArmHandler handler)
{
    for (ArmHandler h : list) {
        if (h == handler)
            return true;
    }
    return false;
}

} // namespace

bool ArmHandlerIsDefault(ArmHandler handler)
{
    return Listed(kDefaultsFpa, handler)
           || Listed(kDefaultsVector, handler);
}
