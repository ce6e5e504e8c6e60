// The run-time stack-usage validation's reading of instructions (see
// dremixval_code.h).
#include "stackuse/dremixval_code.h"

namespace {

constexpr uint32_t kSp = 13;

bool Bit(uint32_t code, uint32_t n)
{
    return ((code >> n) & 1) != 0;
}

bool ArmMovesStackFromItself(uint32_t code)
{
    const uint32_t rn = (code >> 16) & 0xF, rd = (code >> 12) & 0xF;
    const bool writeback = Bit(code, 21), load = Bit(code, 20), preindex = Bit(code, 24);
    // SRS and RFE: a pair of words stored below or loaded from SP.
    if ((code >> 28) == 0xF)
        return (code & 0x0E000000) == 0x08000000 && rn == kSp && writeback;
    switch ((code >> 25) & 7) {
    case 4:  // LDM, STM: a list that loads SP sets it
        return rn == kSp && writeback && !(load && Bit(code, kSp));
    case 2:
    case 3:  // LDR, STR; the media instructions write no SP
        if ((code & 0x02000010) == 0x02000010 || (load && rd == kSp))
            return false;
        return rn == kSp && (!preindex || writeback);
    case 6:  // LDC, STC, VPUSH, VPOP
        return rn == kSp && writeback;
    case 0:
    case 1:
        if ((code & 0x0E000090) == 0x00000090) {  // multiplies, LDRH, STRD and their kin
            if ((code & 0x60) == 0 || (load && rd == kSp))
                return false;
            return rn == kSp && (!preindex || writeback);
        }
        break;
    default:
        return false;
    }
    const uint32_t opcode = (code >> 21) & 0xF;
    if (opcode >= 8 && opcode <= 11 && !load)  // MSR, MRS, BX and the rest of that space
        return false;
    return opcode != 0xD && opcode != 0xF && rn == kSp && rd == kSp;  // not MOV, MVN
}

bool Thumb16MovesStackFromItself(uint32_t h)
{
    if ((h & 0xF600) == 0xB400 || (h & 0xFF00) == 0xB000)  // PUSH, POP; ADD/SUB SP, #n
        return true;
    return (h & 0xFF00) == 0x4400 && ((h & 7) | ((h >> 4) & 8)) == kSp;  // ADD SP, Rm
}

bool Thumb32MovesStackFromItself(uint32_t hw1, uint32_t hw2)
{
    const uint32_t rn = hw1 & 0xF, rd = (hw2 >> 8) & 0xF;
    const bool writeback = Bit(hw1, 5);
    if ((hw1 & 0xFE40) == 0xE800)  // LDM, STM, SRS, RFE
        return rn == kSp && writeback && !(Bit(hw1, 4) && Bit(hw2, kSp));
    if ((hw1 & 0xFE40) == 0xE840)  // LDRD, STRD
        return rn == kSp && writeback;
    if ((hw1 & 0xFE00) == 0xF800) {  // single loads and stores: 1PUW with W
        if (Bit(hw1, 4) && (hw2 >> 12) == kSp)
            return false;
        return rn == kSp && !Bit(hw1, 7) && (hw2 & 0x0900) == 0x0900;
    }
    if ((hw1 & 0xEE00) == 0xEC00)  // VPUSH, VPOP, LDC, STC
        return rn == kSp && writeback;
    if (((hw1 & 0xFA00) == 0xF000 || (hw1 & 0xFA00) == 0xF200) && !Bit(hw2, 15))  // immediate operand
        return rn == kSp && rd == kSp;
    if ((hw1 & 0xFE00) == 0xEA00)  // shifted register operand
        return rn == kSp && rd == kSp;
    return false;
}

}  // namespace

bool DremixValBranchesThroughRegister(uint32_t code, int32_t size, bool thumb)
{
    if (thumb)
        return size == 2 && ((code & 0xFF87) == 0x4700 || (code & 0xFF87) == 0x4687) && ((code >> 3) & 0xF) < kSp;
    return size == 4 && (code >> 28) == 0xE &&
           ((code & 0x0FFFFFF0) == 0x012FFF10 || (code & 0x0FFFFFF0) == 0x01A0F000) && (code & 0xF) < kSp;
}

bool DremixValMovesStackFromItself(uint32_t code, int32_t size, bool thumb)
{
    if (size == 2)
        return thumb && Thumb16MovesStackFromItself(code & 0xFFFF);
    if (size != 4)
        return false;
    return thumb ? Thumb32MovesStackFromItself(code >> 16, code & 0xFFFF) : ArmMovesStackFromItself(code);
}

bool DremixValChangesMode(uint32_t code, int32_t size, bool thumb)
{
    if (size != 4)
        return false;
    if (thumb) {
        const uint32_t hw1 = code >> 16, hw2 = code & 0xFFFF;
        const bool msr = (hw1 & 0xFFF0) == 0xF380 && (hw2 & 0xD020) == 0x8000;  // to the CPSR
        const bool cps = hw1 == 0xF3AF && (hw2 & 0xD000) == 0x8000;
        return (msr || cps) && Bit(hw2, 8);  // the control field; CPS's M
    }
    if ((code >> 28) == 0xF)
        return (code & 0xFFF1FE20) == 0xF1000000 && Bit(code, 17);  // CPS with M
    const bool msr = (code & 0x0FB0FFF0) == 0x0120F000 || (code & 0x0FB0F000) == 0x0320F000;
    return msr && !Bit(code, 22) && Bit(code, 16);
}

bool DremixValStoresReturnState(uint32_t code, int32_t size, bool thumb)
{
    if (size != 4)
        return false;
    if (thumb) {
        const uint32_t hw1 = code >> 16, hw2 = code & 0xFFFF;
        return ((hw1 & 0xFFDF) == 0xE80D || (hw1 & 0xFFDF) == 0xE98D) && (hw2 & 0xFFE0) == 0xC000;
    }
    return (code & 0xFE5FFFE0) == 0xF84D0500;
}
