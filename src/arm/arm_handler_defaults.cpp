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

// ---- Coprocessor instructions and the counting extension
void ArmExecCdp(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecLdc(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecStc(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecMcr(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecMrc(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecMcrr(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecMrrc(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecCnt32(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecBitcnt2(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecAnd3(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecAnd3one(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecQaddsub(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecQdaddsub(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecCmp4x4(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecCmp4x4s(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecCmp1x4(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecCmp1x4s(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecCmp1x3(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecCmp1x3s(ArmDecodedInstruction *) { NotWritten(); }
const ArmHandler kDefaultsCoprocessor[] = {
    ArmExecCdp, ArmExecLdc, ArmExecStc, ArmExecMcr, ArmExecMrc, ArmExecMcrr, ArmExecMrrc,
    ArmExecCnt32, ArmExecBitcnt2, ArmExecAnd3, ArmExecAnd3one, ArmExecQaddsub, ArmExecQdaddsub,
    ArmExecCmp4x4, ArmExecCmp4x4s, ArmExecCmp1x4, ArmExecCmp1x4s, ArmExecCmp1x3, ArmExecCmp1x3s,
};

// ---- Armv6 media and simd instructions
void ArmExecPkhbt(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecPkhtb(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecSel16(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecSel(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecQadd16(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecQadd8(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecQaddsubx(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecQsub16(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecQsub8(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecQsubaddx(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecSadd16(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecSadd8(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecSaddsubx(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecSsub16(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecSsub8(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecSsubaddx(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecUadd16(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecUadd8(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecUaddsubx(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecUsub16(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecUsub8(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecUsubaddx(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecShadd16(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecShadd8(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecShaddsubx(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecShsub16(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecShsub8(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecShsubaddx(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecUhadd16(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecUhadd8(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecUhaddsubx(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecUhsub16(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecUhsub8(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecUhsubaddx(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecUqadd16(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecUqadd8(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecUqaddsubx(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecUqsub16(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecUqsub8(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecUqsubaddx(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecSxtah(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecSxtab16(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecSxtab(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecUxtah(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecUxtab16(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecUxtab(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecSxth(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecSxtb16(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecSxtb(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecUxth(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecUxtb16(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecUxtb(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecSmlad(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecSmlsd(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecSmlald(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecSmlsld(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecSmmla(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecSmmls(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecSmmul(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecSmuad(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecSmusd(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecSsat(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecUsat(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecSsat16(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecUsat16(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecUmaal(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecUsad8(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecUsada8(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecSext16(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecSext8(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecUext16(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecUext8(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecSetend(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecRev(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecRev16(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecRevsh(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecBxj(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecCpy(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecCps(ArmDecodedInstruction *) { NotWritten(); }
const ArmHandler kDefaultsMedia[] = {
    ArmExecPkhbt, ArmExecPkhtb, ArmExecSel16, ArmExecSel, ArmExecQadd16, ArmExecQadd8,
    ArmExecQaddsubx, ArmExecQsub16, ArmExecQsub8, ArmExecQsubaddx, ArmExecSadd16, ArmExecSadd8,
    ArmExecSaddsubx, ArmExecSsub16, ArmExecSsub8, ArmExecSsubaddx, ArmExecUadd16, ArmExecUadd8,
    ArmExecUaddsubx, ArmExecUsub16, ArmExecUsub8, ArmExecUsubaddx, ArmExecShadd16, ArmExecShadd8,
    ArmExecShaddsubx, ArmExecShsub16, ArmExecShsub8, ArmExecShsubaddx, ArmExecUhadd16,
    ArmExecUhadd8, ArmExecUhaddsubx, ArmExecUhsub16, ArmExecUhsub8, ArmExecUhsubaddx,
    ArmExecUqadd16, ArmExecUqadd8, ArmExecUqaddsubx, ArmExecUqsub16, ArmExecUqsub8,
    ArmExecUqsubaddx, ArmExecSxtah, ArmExecSxtab16, ArmExecSxtab, ArmExecUxtah, ArmExecUxtab16,
    ArmExecUxtab, ArmExecSxth, ArmExecSxtb16, ArmExecSxtb, ArmExecUxth, ArmExecUxtb16, ArmExecUxtb,
    ArmExecSmlad, ArmExecSmlsd, ArmExecSmlald, ArmExecSmlsld, ArmExecSmmla, ArmExecSmmls,
    ArmExecSmmul, ArmExecSmuad, ArmExecSmusd, ArmExecSsat, ArmExecUsat, ArmExecSsat16,
    ArmExecUsat16, ArmExecUmaal, ArmExecUsad8, ArmExecUsada8, ArmExecSext16, ArmExecSext8,
    ArmExecUext16, ArmExecUext8, ArmExecSetend, ArmExecRev, ArmExecRev16, ArmExecRevsh, ArmExecBxj,
    ArmExecCpy, ArmExecCps,
};

// ---- Armv7 instructions, divides and crc32
void ArmExecIt(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecCbz(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecSbfx(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecUbfx(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecBfi(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecBfc(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecRbit(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecMls(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecMovt(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecTbb(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecTbh(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecOrn(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecT2Ldrd(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecT2Strd(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecSdiv(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecUdiv(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecCp6Udiv(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecCp6Sdiv(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecCrc32b(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecCrc32h(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecCrc32w(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecCrc32cb(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecCrc32ch(ArmDecodedInstruction *) { NotWritten(); }
void ArmExecCrc32cw(ArmDecodedInstruction *) { NotWritten(); }
const ArmHandler kDefaultsV7[] = {
    ArmExecIt, ArmExecCbz, ArmExecSbfx, ArmExecUbfx, ArmExecBfi, ArmExecBfc, ArmExecRbit,
    ArmExecMls, ArmExecMovt, ArmExecTbb, ArmExecTbh, ArmExecOrn, ArmExecT2Ldrd, ArmExecT2Strd,
    ArmExecSdiv, ArmExecUdiv, ArmExecCp6Udiv, ArmExecCp6Sdiv, ArmExecCrc32b, ArmExecCrc32h,
    ArmExecCrc32w, ArmExecCrc32cb, ArmExecCrc32ch, ArmExecCrc32cw,
};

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
    return Listed(kDefaultsCoprocessor, handler)
           || Listed(kDefaultsMedia, handler)
           || Listed(kDefaultsV7, handler)
           || Listed(kDefaultsFpa, handler)
           || Listed(kDefaultsVector, handler);
}
