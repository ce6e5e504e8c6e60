// The 32-bit Thumb-2 instructions: a decision tree over the first halfword
// (in thumbWord) and the second that ends in a leaf {id, mnemonic, format,
// operand form}; the form then fills the operand fields with the layout of
// the ARM format, so that the ARM handler of the id runs the instruction.
#include "disasm/arm_ids.h"
#include "disasm/disarm.h"
#include "disasm/disarm_internal.h"
#include "disasm/disasm_armtext.h"
#include "disasm/disthumb.h"
#include "disasm/disthumb_internal.h"

namespace {

// Picks the leaf for a 32-bit instruction and turns it into record fields and text.
// `DecodeThumb32` chooses one table function by bits 12-9 of the first halfword; the table
// functions return a leaf by value and write nothing, and `DecodeThumb32` copies it into the
// record before `FormatThumb32` reads the operand bits by form number. Coprocessor, VFP and NEON
// data encodings leave this path for `DecodeThumbCoprocessor`, which mostly reuses the ARM
// decoder. The field readers depend on the shared `thumbWord`, so it must hold the first halfword
// before any function here runs. The text goes through one shared cursor, so mnemonic and operands
// must be appended in print order.
struct Leaf {
    uint32_t id;
    const char *mnemonic;
    uint32_t format;
    int32_t form; // 0: undefined, no form
};

// The form of 0 makes `DecodeThumb32` return before it writes the record, so the id, mnemonic and
// format given here are not copied by that path.
constexpr Leaf kUndefined = {ARM_ID_UNDEFINED, "xxx", ARM_FORMAT_UNDEFINED, 0};

// Indexed by the 4-bit condition. `DecodeBranchControl` takes conditions 14 and 15 as control
// instructions, so it indexes 0 to 13.
const char *const kBranchMnemonics[16] = {
    "BEQ", "BNE", "BCS", "BCC", "BMI", "BPL", "BVS", "BVC",
    "BHI", "BLS", "BGE", "BLT", "BGT", "BLE", "B", "XX",
};

// Bits lo to hi of the first halfword, both ends included, shifted down to bit 0. The value comes
// from shared state, not from an argument, unlike the H2 readers.
inline uint32_t H1(int lo, int hi)
{
    return ThumbWordBits(lo, hi);
}

inline uint32_t H1Bit(int n)
{
    return ThumbWordBit(n);
}

inline uint32_t H2(uint16_t hw2, int lo, int hi)
{
    return ExtractBits(hw2, lo, hi);
}

inline uint32_t H2Bit(uint16_t hw2, int n)
{
    return (static_cast<uint32_t>(hw2) >> n) & 1u;
}

inline int32_t Rn()
{
    return static_cast<int32_t>(H1(0, 3));
}

// Named for the usual role of bits 11-8. Other forms find a different register there: the second
// register of LDRD, the high result of a long multiply, the status register of STREX.
inline int32_t Rd(uint16_t hw2)
{
    return static_cast<int32_t>(H2(hw2, 8, 11));
}

// Bits 15-12. In the multiplies with accumulate they hold the addend register, in the long
// multiplies the low half of the result.
inline int32_t Rt(uint16_t hw2)
{
    return static_cast<int32_t>(H2(hw2, 12, 15));
}

// Bits 3-0. Besides the second operand register they hold the status register of the byte,
// halfword and doubleword exclusive stores, the barrier option and the DBG option.
inline int32_t Rm(uint16_t hw2)
{
    return static_cast<int32_t>(H2(hw2, 0, 3));
}

// i:imm3:imm8
inline uint32_t Imm12(uint16_t hw2)
{
    // The i bit comes from the first halfword and the rest from the second: i = 1, imm3 = 2 and
    // imm8 = 0x34 give 0x800 + 0x200 + 0x34 = 0xA34.
    return (H1Bit(10) << 11) | (H2(hw2, 12, 14) << 8) | H2(hw2, 0, 7);
}

// imm3:imm2, the shift amount or bit position of several forms.
inline uint32_t Lsb(uint16_t hw2)
{
    // The five bits are split around the Rd field: imm3 = 3 and imm2 = 1 give 3 * 4 + 1 = 13.
    return (H2(hw2, 12, 14) << 2) | H2(hw2, 6, 7);
}

// "AND" or "ANDS" by the S bit.
inline const char *SForm(const char *plain, const char *with_s)
{
    return H1Bit(4) ? with_s : plain;
}

// ---------------------------------------------------------------------------
// Table A: load/store multiple, dual, exclusive, table branch, test target.

Leaf DecodeMultipleDualExclusive(uint16_t hw2)
{
    // Bit 4 tells load from store throughout this table, and is also the low bit of the row index
    // at the end.
    const uint32_t load = H1Bit(4);
    if (H1Bit(6) == 0) {
        const bool ia = H1Bit(7) != 0;
        // LDM and STM need bits 8 and 7 to differ (01 is IA, 10 is DB). The two equal pairs, 00
        // and 11, are used for the exception instructions SRS and RFE, where bit 7 still tells IA
        // from DB.
        if (H1Bit(8) == H1Bit(7)) {
            if (!load)
                return {ARM_ID_SRS, ia ? "SRSIA" : "SRSDB", 43, 138};
            return {ARM_ID_RFE, ia ? "RFEIA" : "RFEDB", 44, 137};
        }
        if (!load)
            return {ARM_ID_STM, ia ? "STMIA" : "STMDB", 7, 139};
        return {ARM_ID_LDM, ia ? "LDMIA" : "LDMDB", 7, 139};
    }
    // Bit 8 is pre-index and bit 5 is writeback. A dual transfer with neither would have no use
    // for its offset, so that pattern holds the exclusives and table branches tested below; this
    // test must come first.
    if (H1Bit(8) || H1Bit(5)) {
        if (load)
            return {ARM_ID_T2_LDRD, "LDRD", 85, 140};
        return {ARM_ID_T2_STRD, "STRD", 85, 140};
    }
    if (H1(7, 8) == 0) {
        if (load)
            return {ARM_ID_LDREX, "LDREX", 41, 141};
        // STREX cannot store the PC, so 15 in the Rt field marks the test-target group instead.
        if (Rt(hw2) != 15)
            return {ARM_ID_STREX, "STREX", 42, 142};
        static const Leaf test_target[4] = {
            {ARM_ID_TT, "TT", 99, 158},
            {ARM_ID_TTT, "TTT", 99, 158},
            {ARM_ID_TTA, "TTA", 99, 158},
            {ARM_ID_TTAT, "TTAT", 99, 158},
        };
        // Bits 7 and 6 are the A and T letters of the mnemonic: 2 is TTA, 3 is TTAT.
        return test_target[H2(hw2, 6, 7)];
    }
    // By 2 x hw2[7:4] + L.
    static const Leaf rows[32] = {
        {ARM_ID_TBB, "TBB", 82, 124},
        {ARM_ID_TBB, "TBB", 82, 124},
        {ARM_ID_TBH, "TBH", 82, 124},
        {ARM_ID_TBH, "TBH", 82, 124},
        kUndefined, kUndefined, kUndefined, kUndefined,
        {ARM_ID_STREXB, "STREXB", 42, 147},
        {ARM_ID_LDREXB, "LDREXB", 41, 145},
        {ARM_ID_STREXH, "STREXH", 42, 147},
        {ARM_ID_LDREXH, "LDREXH", 41, 145},
        kUndefined, kUndefined,
        {ARM_ID_STREXD, "STREXD", 42, 148},
        {ARM_ID_LDREXD, "LDREXD", 41, 146},
        {ARM_ID_STR, "STLB", 98, 145},
        {ARM_ID_LDR, "LDAB", 41, 145},
        {ARM_ID_STRH, "STLH", 98, 145},
        {ARM_ID_LDRH, "LDAH", 41, 145},
        {ARM_ID_STR, "STL", 98, 145},
        {ARM_ID_LDR, "LDA", 41, 145},
        kUndefined, kUndefined,
        {ARM_ID_STREXB, "STLEXB", 42, 147},
        {ARM_ID_LDREXB, "LDAEXB", 41, 145},
        {ARM_ID_STREXH, "STLEXH", 42, 147},
        {ARM_ID_LDREXH, "LDAEXH", 41, 145},
        {ARM_ID_STREX, "STLEX", 42, 147},
        {ARM_ID_LDREX, "LDAEX", 41, 145},
        {ARM_ID_STREXD, "STLEXD", 42, 148},
        {ARM_ID_LDREXD, "LDAEXD", 41, 146},
    };
    // Four bits and the load bit cover 0 to 31, so the index stays in the table. Example: hw2[7:4]
    // = 12 with load = 1 gives row 25, LDAEXB. The acquire and release forms reuse the ids of the
    // plain instructions and differ in mnemonic.
    return rows[2 * H2(hw2, 4, 7) + load];
}

// ---------------------------------------------------------------------------
// Tables B and C: data processing with a shifted register or a modified
// immediate; the same operations, told apart by the operand forms.

Leaf DecodeDataProcessing(uint16_t hw2, bool immediate)
{
    // The two families differ by 10 in form number: 100-102 read a modified immediate, 110-112 a
    // shifted register. The decision tree below can therefore be shared.
    const int32_t normal = immediate ? 100 : 110;
    const int32_t move = immediate ? 101 : 111;
    const int32_t compare = immediate ? 102 : 112;
    // 15 as destination means that the result is discarded: AND, EOR, ADD and SUB become TST, TEQ,
    // CMN and CMP. 15 as first operand means that there is none: ORR and ORN become MOV and MVN.
    const bool rd_pc = Rd(hw2) == 15;
    const bool rn_pc = Rn() == 15;
    switch (H1(5, 8)) {
    case 0:
        if (rd_pc)
            return {ARM_ID_TST, "TST", 3, compare};
        return {ARM_ID_AND, SForm("AND", "ANDS"), 1, normal};
    case 1:
        return {ARM_ID_BIC, SForm("BIC", "BICS"), 1, normal};
    case 2:
        if (rn_pc)
            return {ARM_ID_MOV, SForm("MOV", "MOVS"), 2, move};
        return {ARM_ID_ORR, SForm("ORR", "ORRS"), 1, normal};
    case 3:
        if (rn_pc)
            return {ARM_ID_MVN, SForm("MVN", "MVNS"), 2, move};
        return {ARM_ID_ORN, SForm("ORN", "ORNS"), 1, normal};
    case 4:
        if (rd_pc)
            return {ARM_ID_TEQ, "TEQ", 3, compare};
        return {ARM_ID_EOR, SForm("EOR", "EORS"), 1, normal};
    case 6:
        if (immediate)
            return kUndefined;
        // Bit 5 is the upper bit of the shift type field, so form 113 reads the shift of PKHTB as
        // ASR and that of PKHBT as LSL without a special case.
        if (H2Bit(hw2, 5))
            return {ARM_ID_PKHTB, "PKHTB", 32, 113};
        return {ARM_ID_PKHBT, "PKHBT", 32, 113};
    case 8:
        if (rd_pc)
            return {ARM_ID_CMN, "CMN", 3, compare};
        return {ARM_ID_ADD, SForm("ADD", "ADDS"), 1, normal};
    case 10:
        return {ARM_ID_ADC, SForm("ADC", "ADCS"), 1, normal};
    case 11:
        return {ARM_ID_SBC, SForm("SBC", "SBCS"), 1, normal};
    case 13:
        if (rd_pc)
            return {ARM_ID_CMP, "CMP", 3, compare};
        return {ARM_ID_SUB, SForm("SUB", "SUBS"), 1, normal};
    case 14:
        return {ARM_ID_RSB, SForm("RSB", "RSBS"), 1, normal};
    default:
        return kUndefined;
    }
}

// ---------------------------------------------------------------------------
// Table D: data processing with a plain binary immediate.

Leaf DecodePlainImmediate(uint16_t hw2)
{
    // Bit 8 clear holds the additions and wide moves. There bit 6 tells a move from an addition,
    // and bit 7 picks SUBW over ADDW or MOVT over MOVW.
    if (H1Bit(8) == 0) {
        if (H1Bit(6) == 0) {
            if (H1Bit(7) == 0)
                return {ARM_ID_ADD, "ADDW", 1, 103};
            return {ARM_ID_SUB, "SUBW", 1, 103};
        }
        if (H1Bit(7) == 0)
            return {ARM_ID_MOV, "MOVW", 80, 104};
        return {ARM_ID_MOVT, "MOVT", 81, 104};
    }
    // The halfword saturations share their encodings with shifted
    // saturations whose shift amount is 0.
    const bool halfword_form = H2(hw2, 12, 14) == 0 && H2(hw2, 6, 7) == 0;
    // Bit 7 separates signed from unsigned, and for the saturations bit 5 is the ASR flag. An ASR
    // by 0 is therefore the pattern that `halfword_form` gives to SSAT16 and USAT16, in cases 1
    // and 5 but not in 0 and 4.
    switch (H1(5, 7)) {
    case 0:
        return {ARM_ID_SSAT, "SSAT", 30, 106};
    case 1:
        if (halfword_form)
            return {ARM_ID_SSAT16, "SSAT16", 31, 107};
        return {ARM_ID_SSAT, "SSAT", 30, 106};
    case 2:
        return {ARM_ID_SBFX, "SBFX", 77, 105};
    case 3:
        // A bit field insert whose source register is 15 inserts zeros, which is BFC; its form 109
        // has no source operand.
        if (Rn() == 15)
            return {ARM_ID_BFC, "BFC", 79, 109};
        return {ARM_ID_BFI, "BFI", 78, 108};
    case 4:
        return {ARM_ID_USAT, "USAT", 30, 106};
    case 5:
        if (halfword_form)
            return {ARM_ID_USAT16, "USAT16", 31, 107};
        return {ARM_ID_USAT, "USAT", 30, 106};
    case 6:
        return {ARM_ID_UBFX, "UBFX", 77, 105};
    default:
        return kUndefined;
    }
}

// ---------------------------------------------------------------------------
// Table E: branches and miscellaneous control.

Leaf DecodeHint(uint16_t hw2)
{
    // DBG comes first because its low four bits are an option, not part of the hint number: 0xF0
    // to 0xFF all belong to it.
    if (H2(hw2, 4, 7) == 15)
        return {ARM_ID_NOP, "DBG", 88, 153};
    switch (H2(hw2, 0, 7)) {
    case 1:
        return {ARM_ID_YIELD, "YIELD", 25, 73};
    case 2:
        return {ARM_ID_WFE, "WFE", 25, 73};
    case 3:
        return {ARM_ID_WFI, "WFI", 25, 73};
    case 4:
        return {ARM_ID_SEV, "SEV", 25, 73};
    case 5:
        return {ARM_ID_SEV, "SEVL", 25, 73};
    case 20:
        return {ARM_ID_NOP, "CSDB", 25, 73};
    default:
        // Hint numbers without a case here run as NOP, as the architecture asks for unallocated
        // hints, rather than as undefined.
        return {ARM_ID_NOP, "NOP", 25, 73};
    }
}

Leaf DecodeBranchControl(uint16_t hw2)
{
    // Bit 12 set is the unconditional branch with the long range. It has no condition field, so
    // the test must come before bits 9-6 are read as one.
    if (H2Bit(hw2, 12))
        return {ARM_ID_B, "B", 0, 143};
    // Bits 9-6 hold the condition. Values 14 and 15, the ones with bits 9-7 set, are not
    // conditions here but open the control space decoded below.
    if (H1(7, 9) != 7)
        return {ARM_ID_B, kBranchMnemonics[H1(6, 9)], 0, 125};
    switch (H1(5, 6)) {
    case 0:
        // These encodings also have bits 6-5 clear and would be taken for MSR below, so the exact
        // match comes first. The shifted compare fixes all of the second halfword but its low two
        // bits, which pick the level; level 0 is undefined.
        if (thumbWord == 0xF78F && (hw2 >> 2) == 0x2000) {
            static const Leaf dcps[4] = {
                kUndefined,
                {ARM_ID_NOP, "DCPS1", 25, 73},
                {ARM_ID_NOP, "DCPS2", 25, 73},
                {ARM_ID_NOP, "DCPS3", 25, 73},
            };
            return dcps[hw2 & 3];
        }
        // Bit 5 of the second halfword selects the banked-register form. Without it the id depends
        // on the configured processor, so the same bytes decode differently per model; form 127
        // repeats the check to read the matching operand layout.
        if (H2Bit(hw2, 5) == 0)
            return {IsMProfileProcessor() ? ARM_ID_MSR_M : ARM_ID_MSR, "MSR", 13, 127};
        return {ARM_ID_MSR_BANKED, "MSR", 96, 157};
    case 2:
        if (H1Bit(4) == 0)
            return {ARM_ID_BXJ, "BXJ", 17, 129};
        // The exception return SUBS PC, LR, with both registers implied; form 130 fills them in.
        return {ARM_ID_SUB, "SUBS", 1, 130};
    case 3:
        if (H1Bit(10) == 0) {
            if (H2Bit(hw2, 5) == 0)
                return {IsMProfileProcessor() ? ARM_ID_MRS_M : ARM_ID_MRS, "MRS", 12, 126};
            return {ARM_ID_MRS_BANKED, "MRS", 97, 156};
        }
        // Bit 12 is already known to be 0, so this tests bit 13, which separates UDF from the
        // hypervisor and monitor calls.
        if (H2(hw2, 12, 13) != 0)
            return {ARM_ID_UNEXECUTED, "UDF", 46, 155};
        if (H1Bit(4) == 0)
            return {ARM_ID_SMI, "HVC", 86, 155};
        return {ARM_ID_SMI, "SMI", 86, 144};
    default:
        if (H1Bit(4)) {
            switch (H2(hw2, 4, 6)) {
            case 4:
                return {ARM_ID_NOP, "DSB", 87, 152};
            case 5:
                return {ARM_ID_NOP, "DMB", 87, 152};
            case 6:
                return {ARM_ID_NOP, "ISB", 87, 152};
            default:
                return {ARM_ID_CLREX, "CLREX", 25, 73};
            }
        }
        // Bits 10-9 are the enable/disable selector and bit 8 announces a mode change. If all
        // three are 0, CPS would do nothing and the encoding space belongs to the hints.
        if (H2(hw2, 8, 10) != 0) {
            static const Leaf cps[4] = {
                {ARM_ID_CPS, "CPS", 45, 128},
                kUndefined,
                {ARM_ID_CPS, "CPSIE", 45, 128},
                {ARM_ID_CPS, "CPSID", 45, 128},
            };
            return cps[H2(hw2, 9, 10)];
        }
        return DecodeHint(hw2);
    }
}

// ---------------------------------------------------------------------------
// Table F: loads and stores of one item, preloads, NEON element accesses.

Leaf DecodeLoadStoreSingle(uint16_t hw2)
{
    // Worked out for the encoding as a whole; cases that turn out to be a preload ignore it.
    const bool t = IsThumbUnprivilegedForm(hw2);
    const bool rt_pc = Rt(hw2) == 15;
    // The index is the sign bit times 8, plus the size in bits 6-5 and the load bit 4. LDRSH is 8
    // + 2 * 1 + 1 = 11. Byte, halfword and signed byte loads with 15 in Rt load nothing and become
    // preloads; a word load to 15 stays an LDR and so a branch.
    switch (8 * H1Bit(8) + H1(4, 6)) {
    case 0:
        return {ARM_ID_STR, t ? "STRBT" : "STRB", 6, 135};
    case 1:
        if (rt_pc)
            return {ARM_ID_PLD, "PLD", 84, 136};
        return {ARM_ID_LDR, t ? "LDRBT" : "LDRB", 6, 135};
    case 2:
        return {ARM_ID_STRH, t ? "STRHT" : "STRH", 6, 135};
    case 3:
        if (rt_pc)
            return {ARM_ID_PLD, "PLDW", 84, 136};
        return {ARM_ID_LDRH, t ? "LDRHT" : "LDRH", 6, 135};
    case 4:
        return {ARM_ID_STR, t ? "STRT" : "STR", 6, 135};
    case 5:
        return {ARM_ID_LDR, t ? "LDRT" : "LDR", 6, 135};
    case 8:
    case 10:
    case 12:
    case 14:
        // A signed store makes no sense, so the even numbers from 8 up are the NEON element
        // accesses. They get an id for instructions that are not executed, and form 154 writes
        // their text.
        return {ARM_ID_UNEXECUTED, "NEON ld/st", 9, 154};
    case 9:
        if (rt_pc)
            return {ARM_ID_PLI, "PLI", 84, 136};
        return {ARM_ID_LDRSB, t ? "LDRSBT" : "LDRSB", 6, 135};
    case 11:
        return {ARM_ID_LDRSH, t ? "LDRSHT" : "LDRSH", 6, 135};
    default:
        return kUndefined;
    }
}

// ---------------------------------------------------------------------------
// Table G: register data processing, multiplies, divides.

// Parallel add and subtract: the prefix by hw2[6:4], the operation by
// hw1[6:4]. Ids run in the same operation order from each prefix's first.
Leaf DecodeParallel(uint16_t hw2)
{
    static const uint32_t prefix_base[8] = {
        ARM_ID_SADD16, ARM_ID_QADD16, ARM_ID_SHADD16, 0,
        ARM_ID_UADD16, ARM_ID_UQADD16, ARM_ID_UHADD16, 0,
    };
    // The ids run 16-bit add first and 8-bit add second, while the encoding has them the other way
    // round, hence 1, 0. UQSUB8 is op 4 under prefix 5: UQADD16 + 4. The enum order in arm_ids.h
    // must stay the same for all six prefixes.
    static const int32_t op_offset[8] = {1, 0, 2, -1, 4, 3, 5, -1};
    static const char *const names[8][8] = {
        {"SADD8", "SADD16", "SADDSUBX", nullptr, "SSUB8", "SSUB16", "SSUBADDX", nullptr},
        {"QADD8", "QADD16", "QADDSUBX", nullptr, "QSUB8", "QSUB16", "QSUBADDX", nullptr},
        {"SHADD8", "SHADD16", "SHADDSUBX", nullptr, "SHSUB8", "SHSUB16", "SHSUBADDX", nullptr},
        {},
        {"UADD8", "UADD16", "UADDSUBX", nullptr, "USUB8", "USUB16", "USUBADDX", nullptr},
        {"UQADD8", "UQADD16", "UQADDSUBX", nullptr, "UQSUB8", "UQSUB16", "UQSUBADDX", nullptr},
        {"UHADD8", "UHADD16", "UHADDSUBX", nullptr, "UHSUB8", "UHSUB16", "UHSUBADDX", nullptr},
        {},
    };
    const uint32_t prefix = H2(hw2, 4, 6);
    const uint32_t op = H1(4, 6);
    // A null name marks an unassigned pair, including the two empty rows. This check keeps the
    // base of 0 and the offset of -1 from being turned into an id.
    if (names[prefix][op] == nullptr)
        return kUndefined;
    return {prefix_base[prefix] + static_cast<uint32_t>(op_offset[op]), names[prefix][op], 26, 117};
}

Leaf DecodeMiscRegister(uint16_t hw2)
{
    // Eight numbers per value of hw1[6:4], with hw2[6:4] as the low part: REV16 is 8 * 1 + 1 = 9.
    // Bit 7 of the second halfword is not in the index because the caller has already tested it.
    switch (8 * H1(4, 6) + H2(hw2, 4, 6)) {
    case 0:
        return {ARM_ID_QADD, "QADD", 19, 118};
    case 1:
        return {ARM_ID_QDADD, "QDADD", 19, 118};
    case 2:
        return {ARM_ID_QSUB, "QSUB", 19, 118};
    case 3:
        return {ARM_ID_QDSUB, "QDSUB", 19, 118};
    case 8:
        return {ARM_ID_REV, "REV", 40, 119};
    case 9:
        return {ARM_ID_REV16, "REV16", 40, 119};
    case 10:
        return {ARM_ID_RBIT, "RBIT", 18, 119};
    case 11:
        return {ARM_ID_REVSH, "REVSH", 40, 119};
    case 16:
        return {ARM_ID_SEL, "SEL", 29, 117};
    case 24:
        return {ARM_ID_CLZ, "CLZ", 18, 119};
    case 32:
        return {ARM_ID_CRC32B, "CRC32B", 19, 117};
    case 33:
        return {ARM_ID_CRC32H, "CRC32H", 19, 117};
    case 34:
        return {ARM_ID_CRC32W, "CRC32W", 19, 117};
    case 40:
        return {ARM_ID_CRC32CB, "CRC32CB", 19, 117};
    case 41:
        return {ARM_ID_CRC32CH, "CRC32CH", 19, 117};
    case 42:
        return {ARM_ID_CRC32CW, "CRC32CW", 19, 117};
    default:
        return kUndefined;
    }
}

Leaf DecodeMultiply(uint16_t hw2)
{
    // The operation group in steps of 16 plus hw2[7:4]: SMULTB is 16 * 1 + 2 = 18. Both switches
    // use this number, and the accumulating twin has the same value: 18 is SMLATB there.
    const uint32_t k = 16 * H1(4, 6) + H2(hw2, 4, 7);
    // 15 in the addend field means no addend, so MLA becomes MUL and SMLAD becomes SMUAD. MLS has
    // no such twin, so k = 1 is undefined here.
    if (Rt(hw2) == 15) {
        switch (k) {
        case 0: return {ARM_ID_MUL, "MUL", 4, 121};
        case 16: return {ARM_ID_SMULBB, "SMULBB", 20, 121};
        case 17: return {ARM_ID_SMULBT, "SMULBT", 20, 121};
        case 18: return {ARM_ID_SMULTB, "SMULTB", 20, 121};
        case 19: return {ARM_ID_SMULTT, "SMULTT", 20, 121};
        case 48: return {ARM_ID_SMULWB, "SMULWB", 20, 121};
        case 49: return {ARM_ID_SMULWT, "SMULWT", 20, 121};
        case 32: return {ARM_ID_SMUAD, "SMUAD", 35, 149};
        case 33: return {ARM_ID_SMUAD, "SMUADX", 35, 149};
        case 64: return {ARM_ID_SMUSD, "SMUSD", 35, 149};
        case 65: return {ARM_ID_SMUSD, "SMUSDX", 35, 149};
        case 80: return {ARM_ID_SMMUL, "SMMUL", 35, 149};
        case 81: return {ARM_ID_SMMUL, "SMMULR", 35, 149};
        case 112: return {ARM_ID_USAD8, "USAD8", 36, 121};
        default: return kUndefined;
        }
    }
    switch (k) {
    case 0: return {ARM_ID_MLA, "MLA", 5, 120};
    case 1: return {ARM_ID_MLS, "MLS", 5, 120};
    case 16: return {ARM_ID_SMLABB, "SMLABB", 21, 120};
    case 17: return {ARM_ID_SMLABT, "SMLABT", 21, 120};
    case 18: return {ARM_ID_SMLATB, "SMLATB", 21, 120};
    case 19: return {ARM_ID_SMLATT, "SMLATT", 21, 120};
    case 48: return {ARM_ID_SMLAWB, "SMLAWB", 21, 120};
    case 49: return {ARM_ID_SMLAWT, "SMLAWT", 21, 120};
    case 32: return {ARM_ID_SMLAD, "SMLAD", 33, 150};
    case 33: return {ARM_ID_SMLAD, "SMLADX", 33, 150};
    case 64: return {ARM_ID_SMLSD, "SMLSD", 33, 150};
    case 65: return {ARM_ID_SMLSD, "SMLSDX", 33, 150};
    case 80: return {ARM_ID_SMMLA, "SMMLA", 33, 150};
    case 81: return {ARM_ID_SMMLA, "SMMLAR", 33, 150};
    case 96: return {ARM_ID_SMMLS, "SMMLS", 33, 150};
    case 97: return {ARM_ID_SMMLS, "SMMLSR", 33, 150};
    case 112: return {ARM_ID_USADA8, "USADA8", 37, 120};
    default: return kUndefined;
    }
}

Leaf DecodeLongMultiply(uint16_t hw2)
{
    // Bit 6 clear is the group without accumulation. It is told apart by bits 5-4 alone, with the
    // divides on the odd rows.
    if (H1Bit(6) == 0) {
        static const Leaf rows[4] = {
            {ARM_ID_SMULL, "SMULL", 15, 122},
            {ARM_ID_SDIV, "SDIV", 4, 117},
            {ARM_ID_UMULL, "UMULL", 15, 122},
            {ARM_ID_UDIV, "UDIV", 4, 117},
        };
        return rows[H1(4, 5)];
    }
    // Bit 6 is known to be set, so bits 5-4 are enough for the group: UMAAL is 16 * 2 + 6 = 38.
    switch (16 * H1(4, 5) + H2(hw2, 4, 7)) {
    case 0: return {ARM_ID_SMLAL, "SMLAL", 22, 123};
    case 8: return {ARM_ID_SMLALBB, "SMLALBB", 22, 123};
    case 9: return {ARM_ID_SMLALBT, "SMLALBT", 22, 123};
    case 10: return {ARM_ID_SMLALTB, "SMLALTB", 22, 123};
    case 11: return {ARM_ID_SMLALTT, "SMLALTT", 22, 123};
    case 12: return {ARM_ID_SMLALD, "SMLALD", 34, 151};
    case 13: return {ARM_ID_SMLALD, "SMLALDX", 34, 151};
    case 28: return {ARM_ID_SMLSLD, "SMLSLD", 34, 151};
    case 29: return {ARM_ID_SMLSLD, "SMLSLDX", 34, 151};
    case 32: return {ARM_ID_UMLAL, "UMLAL", 22, 123};
    case 38: return {ARM_ID_UMAAL, "UMAAL", 38, 123};
    default: return kUndefined;
    }
}

Leaf DecodeRegisterMultiply(uint16_t hw2)
{
    switch (H1(7, 8)) {
    case 0:
        // Bit 7 of the second halfword separates the shifts by register from the extensions. The
        // shift is recorded as a MOV with a register-shifted operand, so ARM_ID_MOV covers all
        // four shift types.
        if (H2Bit(hw2, 7) == 0) {
            static const char *const shifts[4][2] = {
                {"LSL", "LSLS"}, {"LSR", "LSRS"}, {"ASR", "ASRS"}, {"ROR", "RORS"},
            };
            return {ARM_ID_MOV, shifts[H1(5, 6)][H1Bit(4)], 2, 114};
        }
        // The extend-and-add instructions with 15 as the register to add are the plain extensions,
        // which record no op2 and print one operand fewer.
        if (Rn() == 15) {
            static const Leaf rows[8] = {
                {ARM_ID_SXTH, "SXTH", 28, 116},     {ARM_ID_UXTH, "UXTH", 28, 116},
                {ARM_ID_SXTB16, "SXTB16", 28, 116}, {ARM_ID_UXTB16, "UXTB16", 28, 116},
                {ARM_ID_SXTB, "SXTB", 28, 116},     {ARM_ID_UXTB, "UXTB", 28, 116},
                kUndefined,                          kUndefined,
            };
            return rows[H1(4, 6)];
        } else {
            static const Leaf rows[8] = {
                {ARM_ID_SXTAH, "SXTAH", 27, 115},     {ARM_ID_UXTAH, "UXTAH", 27, 115},
                {ARM_ID_SXTAB16, "SXTAB16", 27, 115}, {ARM_ID_UXTAB16, "UXTAB16", 27, 115},
                {ARM_ID_SXTAB, "SXTAB", 27, 115},     {ARM_ID_UXTAB, "UXTAB", 27, 115},
                kUndefined,                            kUndefined,
            };
            return rows[H1(4, 6)];
        }
    case 1:
        return H2Bit(hw2, 7) == 0 ? DecodeParallel(hw2) : DecodeMiscRegister(hw2);
    case 2:
        return DecodeMultiply(hw2);
    default:
        return DecodeLongMultiply(hw2);
    }
}

// ---------------------------------------------------------------------------
// Operand forms.

void AppendBranchTarget(int32_t offset)
{
    // The offset counts from the PC, which reads as the address + 4, while the text counts from
    // the instruction itself. The sum is unsigned, so a backward target prints in two's
    // complement: -8 shows as 0xfffffffc.
    ThumbAppendText(". + 0x%x", static_cast<uint32_t>(offset) + 4u);
}

// The modified immediate of forms 100-102. The carry-out of a flag-setting
// logical operation follows the immediate's form: a rotated constant gives
// bit 31, a replicated byte keeps C. `shiftAmount` carries the rotation
// (never 0 for the rotated forms) so that the shifter can tell them apart.
void SetModifiedImmediate(ArmDecodedInstruction &r, uint16_t hw2)
{
    const uint32_t imm12 = Imm12(hw2);
    r.op3 = static_cast<int32_t>(ThumbExpandImmediate(imm12));
    r.regForm = 0;
    r.shiftType = ARM_SHIFT_ROR;
    // With bits 11-10 clear the value is a replicated byte and 0 is stored. Otherwise the top five
    // bits are the rotation, at least 8 because 0x400 >> 7 = 8, which is why 0 can serve as the
    // marker.
    r.shiftAmount = (imm12 >> 10) != 0 ? (imm12 >> 7) : 0;
}

void SetShiftedRegister(ArmDecodedInstruction &r, uint16_t hw2)
{
    r.op3 = Rm(hw2);
    r.regForm = 1;
    r.shiftType = H2(hw2, 4, 5);
    // The amount is stored as encoded; a 0 with LSR or ASR is not turned into 32 here.
    r.shiftAmount = Lsb(hw2);
}

void AppendRotation(const ArmDecodedInstruction &r)
{
    if (r.shiftAmount != 0)
        ThumbAppendText(", ROR %d", static_cast<int>(r.shiftAmount));
}

void AppendRegisterList(uint32_t list)
{
    bool first = true;
    for (int n = 0; n < 16; n++) {
        if ((list & (1u << n)) == 0)
            continue;
        ThumbAppendText(first ? "%s" : ",%s", ThumbRegName(n));
        first = false;
    }
}

// Fills base, offset and index mode for the four addressing layouts of single loads, stores and
// preloads. The order of the tests matters: the literal form accepts either value of bit 7, and
// the 12-bit form uses bit 11 of the second halfword as part of its offset.
void SetUnprivilegedOrPlainOffset(ArmDecodedInstruction &r, uint16_t hw2)
{
    r.updown = 1;
    r.preindex = 1;
    r.op2 = Rn();
    // PC-relative: bit 7 is the add/subtract flag here instead of the choice of layout, and the
    // offset has 12 bits in both cases.
    if (Rn() == 15) {
        r.op3 = static_cast<int32_t>(H2(hw2, 0, 11));
        r.updown = H1Bit(7);
    } else if (H1Bit(7)) {
        r.op3 = static_cast<int32_t>(H2(hw2, 0, 11));
    } else if (H2Bit(hw2, 11)) {
        // The 8-bit form, the one with its own index bits: 10 is pre-index, 9 is up, 8 is
        // writeback. The other layouts leave `writeback` as it was on entry.
        r.op3 = static_cast<int32_t>(H2(hw2, 0, 7));
        r.preindex = H2Bit(hw2, 10);
        r.updown = H2Bit(hw2, 9);
        r.writeback = H2Bit(hw2, 8);
    } else {
        r.op3 = Rm(hw2);
        r.regForm = 1;
        // A left shift of 0 to 3. The shift type is not written, so it keeps the value the record
        // came in with.
        r.shiftAmount = H2(hw2, 4, 5);
    }
}

// Each form writes the fields it uses and leaves the others as they were, so the record has to
// arrive with its defaults in place. The four names are looked up for every form, even where those
// bits are part of an immediate; each field has 4 bits and so lies in 0 to 15.
void FormatThumb32(ArmDecodedInstruction &r, uint16_t hw2, int32_t form)
{
    const char *const rd = ThumbRegName(Rd(hw2));
    const char *const rn = ThumbRegName(Rn());
    const char *const rm = ThumbRegName(Rm(hw2));
    const char *const rt = ThumbRegName(Rt(hw2));

    switch (form) {
    case 100:
        r.op1 = Rd(hw2);
        r.op2 = Rn();
        SetModifiedImmediate(r, hw2);
        r.setscc = H1Bit(4);
        ThumbAppendText("%s, %s, %s", rd, rn, DisasmImmediateText(r.op3));
        break;
    case 101:
        r.op1 = Rd(hw2);
        SetModifiedImmediate(r, hw2);
        r.setscc = H1Bit(4);
        ThumbAppendText("%s, %s", rd, DisasmImmediateText(r.op3));
        break;
    case 102:
        r.op2 = Rn();
        SetModifiedImmediate(r, hw2);
        // A compare exists to set flags, so this is fixed at 1 instead of copied from the S bit.
        r.setscc = 1;
        ThumbAppendText("%s, %s", rn, DisasmImmediateText(r.op3));
        break;
    case 103:
        r.op1 = Rd(hw2);
        r.op2 = Rn();
        // For an ADD at 0x1002 with immediate 8 the core reads the PC as 0x1006, but the result
        // must be 0x1004 + 8 = 0x100C. The adjustment below makes op3 6, and 0x1006 + 6 is 0x100C;
        // a SUB needs 2 more instead of 2 less. The text shows the adjusted number.
        r.op3 = static_cast<int32_t>(Imm12(hw2));
        // The core reads the PC as the address + 4; the PC-relative forms
        // (ADR) work from that value rounded down to a word.
        if (r.op2 == 15 && (r.address & 2))
            r.op3 += r.id == ARM_ID_ADD ? -2 : 2;
        ThumbAppendText("%s, %s, %s", rd, rn, DisasmImmediateText(r.op3));
        break;
    case 104:
        r.op1 = Rd(hw2);
        // The low four bits of the first halfword go on top of the 12-bit field: 1 and 0x234 give
        // 0x1234. MOVW and MOVT share this and leave the placement to the handler of their id.
        r.op3 = static_cast<int32_t>((H1(0, 3) << 12) | Imm12(hw2));
        ThumbAppendText("%s, %s", rd, DisasmImmediateText(r.op3));
        break;
    case 105:
        r.op1 = Rd(hw2);
        r.op2 = Rn();
        r.op3 = static_cast<int32_t>(Lsb(hw2));
        // The field holds the width minus 1, so 0 to 31 becomes a width of 1 to 32.
        r.op4 = static_cast<uint8_t>(H2(hw2, 0, 4) + 1);
        ThumbAppendText("%s, %s, %i, %i", rd, rn, r.op3, static_cast<int>(r.op4));
        break;
    case 106:
        r.op1 = Rd(hw2);
        // SSAT encodes its bit count minus 1, USAT the count itself. With a field of 7, SSAT
        // saturates to 8 bits and USAT to 7.
        r.op2 = static_cast<int32_t>(H2(hw2, 0, 4) + (H1Bit(7) == 0 ? 1 : 0));
        r.op3 = Rn();
        r.regForm = 1;
        r.shiftByReg = 0;
        r.shiftAmount = Lsb(hw2);
        // The shift type is written for a real shift; with amount 0 the register is used as it is.
        if (r.shiftAmount != 0)
            r.shiftType = H1Bit(5) ? ARM_SHIFT_ASR : ARM_SHIFT_LSL;
        ThumbAppendText("%s, %i, %s", rd, r.op2, rn);
        if (r.shiftAmount != 0)
            ThumbAppendText(r.shiftType == ARM_SHIFT_ASR ? ", ASR %d" : ", LSL %d",
                            static_cast<int>(r.shiftAmount));
        break;
    case 107:
        r.op1 = Rd(hw2);
        r.op2 = static_cast<int32_t>(H2(hw2, 0, 4) + (H1Bit(7) == 0 ? 1 : 0));
        r.op3 = Rn();
        r.regForm = 1;
        ThumbAppendText("%s, %i, %s", rd, r.op2, rn);
        break;
    case 108:
        r.op1 = Rd(hw2);
        r.op2 = Rn();
        r.op3 = static_cast<int32_t>(Lsb(hw2));
        // Here the encoding gives the last bit, not the width: lsb 8 and last bit 15 give 15 - 8 +
        // 1 = 8.
        r.op4 = static_cast<uint8_t>(static_cast<int32_t>(H2(hw2, 0, 4)) - r.op3 + 1);
        ThumbAppendText("%s, %s, %i, %i", rd, rn, r.op3, static_cast<int>(r.op4));
        break;
    case 109:
        r.op1 = Rd(hw2);
        r.op3 = static_cast<int32_t>(Lsb(hw2));
        r.op4 = static_cast<uint8_t>(static_cast<int32_t>(H2(hw2, 0, 4)) - r.op3 + 1);
        ThumbAppendText("%s, %i, %i", rd, r.op3, static_cast<int>(r.op4));
        break;
    case 110:
    case 113:
        r.op1 = Rd(hw2);
        r.op2 = Rn();
        r.setscc = H1Bit(4);
        SetShiftedRegister(r, hw2);
        ThumbAppendText("%s, %s, ", rd, rn);
        ThumbFormatShiftedRegister(r);
        break;
    case 111:
        r.op1 = Rd(hw2);
        r.setscc = H1Bit(4);
        SetShiftedRegister(r, hw2);
        ThumbAppendText("%s, ", rd);
        ThumbFormatShiftedRegister(r);
        break;
    case 112:
        r.op2 = Rn();
        r.setscc = 1;
        SetShiftedRegister(r, hw2);
        ThumbAppendText("%s, ", rn);
        ThumbFormatShiftedRegister(r);
        break;
    case 114:
        r.op1 = Rd(hw2);
        r.op3 = Rn();
        // This is a register number, not an amount; `shiftByReg` below makes that clear to whoever
        // reads the record. The register being shifted is the Rn field, unlike the other shifted
        // forms.
        r.shiftAmount = static_cast<uint32_t>(Rm(hw2));
        r.shiftType = H1(5, 6);
        r.shiftByReg = 1;
        r.regForm = 1;
        r.setscc = H1Bit(4);
        ThumbAppendText("%s, %s, %s", rd, rn, rm);
        break;
    case 115:
    case 116:
        r.op1 = Rd(hw2);
        if (form == 115)
            r.op2 = Rn();
        r.op3 = Rm(hw2);
        r.regForm = 1;
        // The 2-bit field counts bytes: 3 is a rotation by 24.
        r.shiftAmount = H2(hw2, 4, 5) * 8;
        if (r.shiftAmount != 0)
            r.shiftType = ARM_SHIFT_ROR;
        if (form == 115)
            ThumbAppendText("%s, %s, %s", rd, rn, rm);
        else
            ThumbAppendText("%s, %s", rd, rm);
        AppendRotation(r);
        break;
    case 117:
    case 121:
        r.op1 = Rd(hw2);
        r.op2 = Rn();
        r.op3 = Rm(hw2);
        ThumbAppendText("%s, %s, %s", rd, rn, rm);
        break;
    case 118:
        r.op1 = Rd(hw2);
        // The saturating additions take Rm as the first operand and Rn as the second, the reverse
        // of form 117. The order matters for QSUB and for the doubling variants, where the
        // operands are not interchangeable.
        r.op2 = Rm(hw2);
        r.op3 = Rn();
        ThumbAppendText("%s, %s, %s", rd, rm, rn);
        break;
    case 119:
        r.op1 = Rd(hw2);
        r.op2 = Rm(hw2);
        ThumbAppendText("%s, %s", rd, rm);
        break;
    case 120:
    case 150:
        // Pairs such as SMLAD and SMLADX, or SMMLA and SMMLAR, share one id; bit 4 recorded here
        // is what tells the handler which one it has. Form 120 has separate ids and records 0.
        r.variant = form == 150 ? H2Bit(hw2, 4) : 0;
        r.op1 = Rd(hw2);
        r.op2 = Rn();
        r.op3 = Rm(hw2);
        r.op4 = static_cast<uint8_t>(Rt(hw2));
        ThumbAppendText("%s, %s, %s, %s", rd, rn, rm, rt);
        break;
    case 149:
        r.variant = H2Bit(hw2, 4);
        r.op1 = Rd(hw2);
        r.op2 = Rn();
        r.op3 = Rm(hw2);
        ThumbAppendText("%s, %s, %s", rd, rn, rm);
        break;
    case 122:
    case 123:
    case 151:
        r.variant = form == 151 ? H2Bit(hw2, 4) : 0;
        // Operand order is low result, high result, then the two factors, so the Rt field comes
        // first and the Rd field second.
        r.op1 = Rt(hw2);
        r.op2 = Rd(hw2);
        r.op3 = Rn();
        r.op4 = static_cast<uint8_t>(Rm(hw2));
        ThumbAppendText("%s, %s, %s, %s", rt, rd, rn, rm);
        break;
    case 124:
        r.op2 = Rn();
        r.op3 = Rm(hw2);
        r.updown = 1;
        r.preindex = 1;
        r.regForm = 1;
        // TBH indexes halfwords, so the index register is doubled; TBB uses it unchanged.
        if (H2Bit(hw2, 4))
            r.shiftAmount = 1;
        ThumbAppendText("[%s, %s", rn, rm);
        if (H2Bit(hw2, 4))
            ThumbAppendText(", LSL 1");
        ThumbAppendText("]");
        break;
    case 125: {
        r.cond = static_cast<uint8_t>(H1(6, 9));
        // The bits are S, J2, J1, imm6, imm11 and a zero, with J2 above J1. 0xF47F 0xAFFE is a BNE
        // with value 0x1FFFFC, which sign-extends from 21 bits to -4: a branch to itself.
        const uint32_t value = (H1Bit(10) << 20) | (H2Bit(hw2, 11) << 19) |
                               (H2Bit(hw2, 13) << 18) | (H1(0, 5) << 12) | (H2(hw2, 0, 10) << 1);
        r.op1 = ThumbSignExtend(value, 21);
        AppendBranchTarget(r.op1);
        break;
    }
    case 143: {
        const uint32_t s = H1Bit(10);
        // J1 and J2 are stored combined with the sign, and are inverted when it is 0. For 0xF000
        // 0xB800 the sign is 0 and both bits are 1, so i1 and i2 are 0 and the offset is 0.
        // Skipping this step would send short forward branches far away.
        const uint32_t i1 = (~(H2Bit(hw2, 13) ^ s)) & 1u;
        const uint32_t i2 = (~(H2Bit(hw2, 11) ^ s)) & 1u;
        const uint32_t value = (s << 24) | (i1 << 23) | (i2 << 22) | (H1(0, 9) << 12) |
                               (H2(hw2, 0, 10) << 1);
        r.op1 = ThumbSignExtend(value, 25);
        AppendBranchTarget(r.op1);
        break;
    }
    case 126:
        r.op1 = Rd(hw2);
        // The same test that chose the id, so a special register number goes with the M-profile id
        // and a status register selector with the other.
        if (IsMProfileProcessor()) {
            r.op2 = static_cast<int32_t>(H2(hw2, 0, 7));
            ThumbAppendText("%s, %s", rd, MProfileSysRegName(r.op2));
        } else {
            r.op2 = static_cast<int32_t>(H1(3, 4));
            ThumbAppendText("%s, %s", rd, ArmPsrName(r.op2));
        }
        break;
    case 127:
        r.regForm = 1;
        r.op2 = Rn();
        if (IsMProfileProcessor()) {
            r.op1 = static_cast<int32_t>(H2(hw2, 0, 7));
            r.op3 = static_cast<int32_t>(H2(hw2, 10, 11));  // which flags of the status
            ThumbAppendText("%s, %s", MProfileSysRegName(r.op1), rn);
        } else {
            // Form 126 yields selectors 0 to 3 for `ArmPsrName`, so the writes start above them:
            // field mask 9 becomes 13 for the current status register and 29 for the saved one.
            r.op1 = static_cast<int32_t>(H2(hw2, 8, 11)) + (H1Bit(4) ? 20 : 4);
            ThumbAppendText("%s, %s", ArmPsrName(r.op1), rn);
        }
        break;
    case 156:
        r.op1 = Rd(hw2);
        // A 6-bit number: four bits of register, the M bit worth 16 and the saved-status bit worth
        // 32. Form 157 builds the same number from its own field positions, so both can use
        // `ArmBankedRegName`.
        r.op2 = static_cast<int32_t>(H1(0, 3) + 16 * H2Bit(hw2, 4) + 32 * H1Bit(4));
        ThumbAppendText("%s, %s", rd, ArmBankedRegName(r.op2));
        break;
    case 157:
        r.op1 = static_cast<int32_t>(H2(hw2, 8, 11) + 16 * H2Bit(hw2, 4) + 32 * H1Bit(4));
        r.op2 = Rn();
        ThumbAppendText("%s, %s", ArmBankedRegName(r.op1), rn);
        break;
    case 128:
        r.op1 = static_cast<int32_t>(H2(hw2, 0, 4));
        r.op2 = static_cast<int32_t>(H2(hw2, 5, 7));
        r.op3 = static_cast<int32_t>(H2(hw2, 8, 10));
        // Bit 2 of op3 is set for CPSIE and CPSID, the variants that name interrupt masks. The
        // separator is needed when a mode follows the letters.
        if (r.op3 & 4) {
            if (r.op2 & 4)
                ThumbAppendText("a");
            if (r.op2 & 2)
                ThumbAppendText("i");
            if (r.op2 & 1)
                ThumbAppendText("f");
            if (r.op3 & 1)
                ThumbAppendText(", ");
        }
        if (r.op3 & 1)
            ThumbAppendText("%s", ArmModeName(r.op1));
        break;
    case 129:
        r.op1 = Rn();
        ThumbAppendText("%s", rn);
        break;
    case 130:
        // Fixed PC and LR, so that the handler of SUB sees an ordinary flag-setting subtraction
        // with the PC as destination.
        r.op1 = 15;
        r.op2 = 14;
        r.op3 = static_cast<int32_t>(H2(hw2, 0, 7));
        r.regForm = 0;
        r.setscc = 1;
        ThumbAppendText("%s, %s, %i", ThumbRegName(15), ThumbRegName(14), r.op3);
        break;
    case 135:
        // Byte and word accesses share the ids of STR and LDR, and this flag tells them apart.
        // Halfword and signed loads have their own ids and get 0.
        r.byteAccess = H1Bit(8) == 0 && H1(5, 6) == 0 ? 1 : 0;
        r.op1 = Rt(hw2);
        ThumbAppendText("%s, ", rt);
        // The addressing text is made from the record, so the fields must be filled in before the
        // call that follows.
        SetUnprivilegedOrPlainOffset(r, hw2);
        ThumbAddressingText(r);
        break;
    case 136:
        SetUnprivilegedOrPlainOffset(r, hw2);
        ThumbAddressingText(r);
        break;
    case 137:
    case 138:
        r.op1 = form == 137 ? Rn() : static_cast<int32_t>(H2(hw2, 0, 4));
        r.updown = H1Bit(7);
        // IA is up and adjusts after each transfer, DB is down and adjusts before, so the one bit
        // fixes both fields.
        r.preindex = r.updown ^ 1u;
        r.writeback = H1Bit(5);
        ThumbAppendText("%s", form == 137 ? rn : ArmModeName(r.op1));
        if (r.writeback)
            ThumbAppendText("!");
        break;
    case 139:
        r.updown = H1Bit(7);
        r.preindex = r.updown ^ 1u;
        r.writeback = H1Bit(5);
        r.op1 = Rn();
        // The whole second halfword is the register list, bit n for register n.
        r.op2 = hw2;
        ThumbAppendText("%s", rn);
        if (r.writeback)
            ThumbAppendText("!");
        ThumbAppendText(", {");
        AppendRegisterList(hw2);
        ThumbAppendText("}");
        break;
    case 140:
        r.preindex = H1Bit(8);
        r.updown = H1Bit(7);
        r.writeback = H1Bit(5);
        r.op1 = Rt(hw2);
        r.op2 = Rn();
        // The encoded offset counts words: 0xFF means 1020 bytes.
        r.op3 = static_cast<int32_t>(H2(hw2, 0, 7) * 4);
        r.op4 = static_cast<uint8_t>(Rd(hw2));
        ThumbAppendText("%s, %s, ", rt, rd);
        ThumbAddressingText(r);
        break;
    case 141:
    case 142:
        r.preindex = 1;
        r.updown = 1;
        r.op1 = Rt(hw2);
        r.op2 = Rn();
        r.op3 = static_cast<int32_t>(H2(hw2, 0, 7) * 4);
        if (form == 142) {
            r.op4 = static_cast<uint8_t>(Rd(hw2));
            ThumbAppendText("%s, %s, ", rd, rt);
        } else {
            ThumbAppendText("%s, ", rt);
        }
        ThumbAddressingText(r);
        break;
    case 145:
    case 147:
        // The size is in bits 5-4, and 0 is a byte. STLB and LDAB need this flag because they use
        // the ids of STR and LDR.
        r.byteAccess = H2(hw2, 4, 5) == 0 ? 1 : 0;
        r.preindex = 1;
        r.updown = 1;
        r.op1 = Rt(hw2);
        r.op2 = Rn();
        r.op3 = 0;
        if (form == 147) {
            // The status register sits in bits 3-0 here, but in bits 11-8 for the word STREX of
            // form 142.
            r.op4 = static_cast<uint8_t>(Rm(hw2));
            ThumbAppendText("%s, %s, ", rm, rt);
        } else {
            ThumbAppendText("%s, ", rt);
        }
        ThumbAddressingText(r);
        break;
    case 146:
    case 148:
        r.preindex = 1;
        r.updown = 1;
        r.op1 = Rt(hw2);
        r.op2 = Rn();
        r.op3 = 0;
        // The second register of the pair is encoded explicitly and goes into op5, because op4 is
        // taken by the status register in the store.
        r.op5 = static_cast<uint32_t>(Rd(hw2));
        if (form == 148) {
            r.op4 = static_cast<uint8_t>(Rm(hw2));
            ThumbAppendText("%s, %s, %s, ", rm, rt, rd);
        } else {
            ThumbAppendText("%s, %s, ", rt, rd);
        }
        ThumbAddressingText(r);
        break;
    case 144:
        // The parts do not overlap and make up 16 bits: 2, 0x34 and 1 give 2 + 0x340 + 0x1000 =
        // 0x1342. The order differs from form 155, which puts the bits of the first halfword on
        // top.
        r.op1 = static_cast<int32_t>(H1(0, 3) + 16 * H2(hw2, 4, 11) + 4096 * H2(hw2, 0, 3));
        ThumbAppendText("0x%x", static_cast<uint32_t>(r.op1));
        break;
    case 155:
        r.op1 = static_cast<int32_t>(4096 * H1(0, 3) + H2(hw2, 0, 11));
        ThumbAppendText("0x%x", static_cast<uint32_t>(r.op1));
        break;
    case 152:
        r.op1 = Rm(hw2);
        ThumbAppendText("%s", ArmBarrierName(r.op1));
        break;
    case 153:
        r.op1 = Rm(hw2);
        ThumbAppendText("0x%x", static_cast<uint32_t>(r.op1));
        break;
    case 154: {
        r.op2 = Rn();
        r.op3 = Rm(hw2);
        r.writeback = 1;
        // An Rm of 15 means no writeback, 13 means that the base advances by the size of the
        // transfer, and any other number is a register added to the base. Case 13 is recorded as
        // writeback with a zero offset and no register form.
        if (r.op3 == 15) {
            r.op3 = 0;
            r.writeback = 0;
        } else if (r.op3 == 13) {
            r.op3 = 0;
        } else {
            r.regForm = 1;
        }
        const uint32_t word = ThumbCombineHalfwords(hw2);
        // A table match supplies the whole instruction text, which is why `DecodeThumb32` holds
        // the mnemonic back for this form. Without a match the fallback prints the mnemonic and
        // the raw word.
        if (thumbTextOn != 0 && !ThumbTableText(word, r.address, thumbCursor, ThumbMnemonicWidth())) {
            ThumbAppendMnemonic(r.mnemonic);
            ThumbAppendText("0x%x", word);
        }
        break;
    }
    case 158:
        r.op1 = Rd(hw2);
        r.op2 = Rn();
        ThumbAppendText("%s, %s", rd, rn);
        break;
    default: // 73: no operands
        break;
    }
}

} // namespace

uint32_t ThumbExpandImmediate(uint32_t imm12)
{
    const uint32_t imm8 = imm12 & 0xFFu;
    switch ((imm12 >> 8) & 15u) {
    case 0:
        return imm8;
    case 1:
        return imm8 * 0x00010001u;
    case 2:
        return imm8 * 0x01000100u;
    case 3:
        return imm8 * 0x01010101u;
    default: {
        // The top bit of the 8-bit constant is implied, and bit 7 of the field belongs to the
        // rotation. For 0x4FF the value is 0xFF and the rotation 9, giving 0x7F800000.
        const uint32_t value = 0x80u | (imm12 & 0x7Fu);
        const uint32_t rotation = (imm12 >> 7) & 31u;
        // The cases above have taken the fields below 0x400, so the rotation is 8 to 31 and
        // neither shift reaches 32, which would be undefined in C++.
        return (value >> rotation) | (value << (32 - rotation));
    }
    }
}

// The first halfword goes on top, so the result has the bit numbering of an ARM word. Memory order
// is different: there each halfword is stored on its own.
uint32_t ThumbCombineHalfwords(uint16_t hw2)
{
    return (thumbWord << 16) | hw2;
}

bool IsThumbUnprivilegedForm(uint16_t hw2)
{
    // The literal and 12-bit layouts use bits 11-8 as offset bits. Without this test an LDR with
    // offset 0xE04 would be reported as LDRT.
    if (Rn() == 15 || H1Bit(7))
        return false;
    return H2(hw2, 8, 11) == 14;
}

// Decodes NEON data processing to text, and hands other coprocessor and VFP encodings to the ARM
// decoder. `FormatArmOperands` is not passed `r`, so `r` must be the shared current record for the
// fixes made after it to land in the right place.
int32_t DecodeThumbCoprocessor(ArmDecodedInstruction &r, uint16_t hw2)
{
    const uint32_t word = ThumbCombineHalfwords(hw2);
    // Bits 9-8 both set is NEON data processing. Its layout in Thumb differs from the ARM one, so
    // the word cannot go to the ARM decoder below.
    if (H1(8, 9) == 3) {
        r.format = 10;
        r.id = ARM_ID_UNEXECUTED;
        r.mnemonic = "NEON dataop";
        if (thumbTextOn != 0 && !ThumbTableText(word, r.address, thumbCursor, ThumbMnemonicWidth())) {
            ThumbAppendMnemonic(r.mnemonic);
            ThumbAppendText("0x%x", word);
        }
        return 4;
    }
    // The coprocessor and VFP encodings read as ARM words with condition
    // 1110 (first halfword 1110 11xx) or 1111 (1111 11xx).
    const ArmDecodedRow row = DecodeArmInstruction(word);
    // Leaves the record as it came in, like the undefined leaves in `DecodeThumb32`; the length is
    // still 4.
    if (row.id == ARM_ID_UNDEFINED)
        return 4;
    const int32_t length = FormatArmOperands(row, r.address, word, thumbTextOn,
                                             thumbTextOn != 0 ? ThumbTextStart() : nullptr,
                                             ThumbMnemonicWidth());
    // The ARM formatter was given the start of the text instead of `thumbCursor`, so the cursor
    // has to be brought back in step with the buffer.
    ThumbResyncCursor();
    r.thumb = 1;
    // A Thumb instruction has no condition field of its own (the IT block
    // conditions it); the 1111 forms would otherwise carry 15.
    r.cond = 14;
    return length;
}

// Returns the length and fills the record when a leaf is found. `*form_out` is written on that
// path alone; for coprocessor and undefined encodings it keeps the caller's value, so the caller
// should set it beforehand. A null `form_out` is allowed.
int32_t DecodeThumb32(ArmDecodedInstruction &r, uint16_t hw2, int32_t *form_out)
{
    Leaf leaf = kUndefined;
    // A 32-bit prefix has bit 12 or 11 set, so the values run from 4 to 15 and the default is left
    // for halfwords that are not prefixes. Example: 0xEA4F gives 5, a shifted-register operation.
    switch (H1(9, 12)) {
    case 4:
        leaf = DecodeMultipleDualExclusive(hw2);
        break;
    case 5:
        leaf = DecodeDataProcessing(hw2, false);
        break;
    case 6:
    case 7:
    case 14:
    case 15:
        return DecodeThumbCoprocessor(r, hw2);
    case 8:
    case 9:
    case 10:
    case 11:
        // Bit 15 of the second halfword separates data processing from branches and control. For
        // data processing, bit 9 of the first picks the plain immediate over the modified one.
        // With bits 15 and 14 both set, the leaf stays undefined.
        if (H2Bit(hw2, 15) == 0)
            leaf = H1Bit(9) ? DecodePlainImmediate(hw2) : DecodeDataProcessing(hw2, true);
        else if (H2Bit(hw2, 14) == 0)
            leaf = DecodeBranchControl(hw2);
        break;
    case 12:
        leaf = DecodeLoadStoreSingle(hw2);
        break;
    case 13:
        leaf = DecodeRegisterMultiply(hw2);
        break;
    default:
        break;
    }
    if (leaf.form == 0)
        return 4;
    r.id = leaf.id;
    // The mnemonics are string literals or static tables of them, so the record can keep the
    // pointer after the leaf is gone.
    r.mnemonic = leaf.mnemonic;
    r.format = leaf.format;
    if (form_out != nullptr)
        *form_out = leaf.form;
    if (leaf.form != 154)
        ThumbAppendMnemonic(leaf.mnemonic);
    FormatThumb32(r, hw2, leaf.form);
    return 4;
}
