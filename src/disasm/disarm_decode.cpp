// ARM instruction decoding: a hand-written decision tree over the
// instruction bits that ends in a lookup of one of the mnemonic tables.
// Rules are tried in order; the first that matches chooses the row.
#include <cstring>

#include "disasm/arm_ids.h"
#include "disasm/disarm.h"
#include "disasm/disarm_internal.h"
#include "disasm/disarm_tables.h"

namespace {

// The expanded mnemonic of the last ARM decode; the longest template with the
// longest suffix and a "p" needs 17 characters and the terminator.
char mnemonic_buffer[32];

// Takes the inclusive field hi..lo. The mask starts from 2u << (hi - lo), so a full 32-bit field
// wraps to all ones without a shift by 32, which C++ leaves undefined. Bits(0xE1A00000, 27, 24)
// shifts down to 0xE1 and masks with 0xF, giving 1.
inline uint32_t Bits(uint32_t word, int hi, int lo)
{
    return (word >> lo) & ((2u << (hi - lo)) - 1u);
}

inline uint32_t Bit(uint32_t word, int n)
{
    return (word >> n) & 1u;
}

inline const ArmMnemonicRow *Undefined()
{
    return &ArmUndefinedRow;
}

// Compares the id and not the pointer, so a table entry that carries the undefined id counts the
// same as ArmUndefinedRow. The decoders below rely on this to spot holes inside the tables.
inline bool IsUndefined(const ArmMnemonicRow *row)
{
    return row->id == ARM_ID_UNDEFINED;
}

// The XScale DSP accumulator and the coprocessor-6 extension exist only on
// some processor models.
bool HasXscaleAccumulator()
{
    // The default core operations report model -1, which matches neither list. Coprocessor 0 and 6
    // words then go to the general coprocessor rules.
    int32_t model = DisasmProcessorModel();
    return model == 0 || model == 1 || model == 7;
}

bool HasCoprocessor6Extension()
{
    int32_t model = DisasmProcessorModel();
    return model == 0 || model == 1 || model == 20 || model == 21;
}

// Multiplies, synchronisation and the extra loads and stores (bit 7 = bit 4
// = 1 in the data-processing space). Always final.
const ArmMnemonicRow *DecodeMultiplyAndExtra(uint32_t w)
{
    uint32_t major = Bits(w, 27, 24);
    // Bits 6-5 equal to zero select multiplies, swaps and exclusives. The other three values are
    // the halfword, signed and doubleword transfers handled at the end.
    if (Bits(w, 6, 5) == 0) {
        if (Bits(w, 27, 22) == 0)
            return &ArmMultiplyRows[Bits(w, 21, 20)];
        if (Bits(w, 27, 23) == 0x01)
            return &ArmLongMultiplyRows[Bits(w, 22, 20)];
        if (Bits(w, 27, 23) == 0x03) {
            uint32_t kind = Bits(w, 9, 8);
            // Bit 9 picks the half of the table: kind 0 uses rows 0-7 and kind 2 uses rows 8-15.
            // Kind 1 matches neither test and is undefined.
            if (kind == 0 || kind == 2)
                return &ArmAcquireReleaseRows[Bits(w, 22, 20) + 8 * Bit(w, 9)];
            if (kind == 3)
                return &ArmExclusiveRows[Bits(w, 22, 20)];
            return Undefined();
        }
        // Bit 23 is already known to be clear for major 1 here, because the test for 0x03 above
        // took the words that have it set.
        if (major == 1 && Bits(w, 11, 8) == 0) {
            if (Bits(w, 23, 20) == 0x0)
                return &ArmSwpRow;
            if (Bits(w, 23, 20) == 0x4)
                return &ArmSwpbRow;
            return Undefined();
        }
        if (Bits(w, 27, 20) == 0x04)
            return &ArmUmaalRow;
        if (Bits(w, 27, 20) == 0x06)
            return &ArmMlsRow;
        return Undefined();
    }
    // With bit 22 clear the offset is a register and bits 11-8 must be zero. With bit 22 set they
    // are the high half of an 8-bit immediate, which format 16 puts together, so they may hold
    // anything.
    if (Bit(w, 22) == 0 && Bits(w, 11, 8) != 0)
        return Undefined();
    // Bits 6-5 are 1 to 3 at this point, so indexes 0 and 4 are not reached. LDRH r0, [r1, #2] is
    // 0xE1D100B2: bits 6-5 are 1 and the load bit is 1, giving row 5.
    uint32_t index = Bits(w, 6, 5) + 4 * Bit(w, 20);
    // Post-indexed with the writeback bit set is the unprivileged (user mode) form, which has its
    // own rows.
    if (Bit(w, 24) == 0 && Bit(w, 21) == 1)
        return &ArmExtraLoadStoreUserRows[index];
    return &ArmExtraLoadStoreRows[index];
}

// Data processing (immediate, register and register-shifted register), the
// hints and MOVW/MOVT. Sets *p_form for a compare with Rd = 15.
const ArmMnemonicRow *DecodeDataProcessing(uint32_t w, bool *p_form)
{
    // The hints sit where an MSR immediate with an empty field mask would be, so they must be
    // taken out before the opcode lookup. The low byte is the hint number: 0xE320F003 gives hint
    // 3.
    if (Bits(w, 27, 8) == 0x320F0) {
        uint32_t hint = Bits(w, 7, 0);
        if (Bits(hint, 7, 4) == 0xF)
            return &ArmHintRows[6];
        if (hint >= 1 && hint <= 5)
            return &ArmHintRows[hint];
        if (hint == 0x14)
            return &ArmHintRows[7];
        // Hint 0 and the numbers not listed above share row 0.
        return &ArmHintRows[0];
    }
    // These are the immediate TST and CMP opcodes with the S bit clear, a combination that would
    // set no flags and so encodes MOVW and MOVT. The test must come before the table lookup, which
    // would otherwise read rows 16 and 20 for them.
    if (Bits(w, 25, 23) == 0x6 && Bits(w, 21, 20) == 0)
        return &ArmMovwtRows[Bit(w, 22)];
    // The index is the 4-bit opcode times two plus the S bit. ADD r0, r1, r2 is 0xE0810002, where
    // bits 24-20 are 8: opcode 4 with S clear.
    const ArmMnemonicRow *row = &ArmDataProcessingRows[Bits(w, 24, 20)];
    // Format 3 has no destination register, so Rd must be 0, or 15 for the p form. SetFormatFields
    // reads the same Rd bits again to set the record's variant field.
    if (row->format == 3) {
        uint32_t rd = Bits(w, 15, 12);
        if (rd == 15)
            *p_form = true;
        else if (rd != 0)
            return Undefined();
    }
    // MRS has no operand bits in 7-4; a non-zero value there is an encoding
    // of the miscellaneous space that no rule above knew (for example a
    // halfword multiply with a non-zero should-be-zero field), not an MRS.
    if (row->format == 12 && Bits(w, 27, 25) == 0 && Bits(w, 7, 4) != 0)
        return Undefined();
    return row;
}

// Major 0000 and 0001: data processing with a register operand, multiplies
// and the miscellaneous instructions.
const ArmMnemonicRow *DecodeRegisterSpace(uint32_t w, bool *p_form)
{
    uint32_t cond = Bits(w, 31, 28);
    uint32_t major = Bits(w, 27, 24);
    uint32_t top = Bits(w, 27, 20);
    uint32_t op = Bits(w, 7, 4);

    // CPS has to be tested before the multiply rule, because its interrupt mask and mode fields
    // can set bits 7 and 4 together. 0xF10E0093 ends in 0x93 and would otherwise be decoded as a
    // multiply.
    if (cond == 15 && top == 0x10 && Bit(w, 16) == 0 && Bit(w, 5) == 0)
        return &ArmCpsRows[Bits(w, 19, 18)];
    // From here on bits 7 and 4 are not both set, so the rules below need not exclude multiplies
    // and extra transfers.
    if (Bit(w, 7) == 1 && Bit(w, 4) == 1)
        return DecodeMultiplyAndExtra(w);
    // Bit 9 separates the banked-register moves from plain MRS and MSR, which the data-processing
    // table would otherwise pick. Condition 15 is left out because SETEND BE (0xF1010200) also has
    // bit 9 set and is matched further down.
    if ((top & 0xF9) == 0x10 && op == 0 && Bit(w, 9) == 1 && cond != 15)
        return &ArmBankedRows[Bit(w, 21)];
    if (top == 0x12) {
        if (op == 0x1)
            return &ArmBxRow;
        if (op == 0x3)
            return &ArmBlxRegRow;
        if (op == 0x2 && Bits(w, 19, 8) == 0xFFF)
            return &ArmBxjRow;
        if (op == 0x7)
            return &ArmBkptRow;
    }
    if (top == 0x16) {
        if (op == 0x1)
            return &ArmClzRow;
        if (op == 0x7)
            return &ArmSmiRow;
        if (op == 0x6)
            return &ArmEretRow;
    }
    if (top == 0x10 && op == 0 && Bits(w, 19, 16) == 1 && cond == 15)
        return &ArmSetendRow;
    if (op == 0x5 && major == 1 && Bits(w, 11, 8) == 0) {
        uint32_t sub = Bits(w, 23, 20);
        // The four even values of sub map to rows 0-3, for example 6 >> 1 = 3.
        if (sub == 0x0 || sub == 0x2 || sub == 0x4 || sub == 0x6)
            return &ArmSaturatingRows[sub >> 1];
    } else if (op == 0x4 && (w & 0x0F900DF0u) == 0x01000040u && Bits(w, 22, 21) < 3) {
        // The mask leaves free bits 22-21, the operand size, and bit 9, the choice of polynomial.
        // Size 3 is not a valid encoding. CRC32CW r0, r1, r2 is 0xE1410242: bit 9 is 1 and the
        // size is 2, so the row is 3 + 2 = 5.
        return &ArmCrcRows[3 * Bit(w, 9) + Bits(w, 22, 21)];
    }
    // In the halfword multiplies bit 5 and bit 6 choose the bottom or top half of the two source
    // registers, so together they index four rows.
    if (Bits(w, 23, 20) == 0x0 && op >= 0x8 && major == 1)
        return (op & 1) ? Undefined() : &ArmSmlaxyRows[Bits(w, 6, 5)];
    // SMLAW and SMULW share bits 23-20 and differ in bit 5: op 8 and 0xC accumulate, while 0xA and
    // 0xE further down do not. Bit 6 chooses the half of the second operand in both.
    if (Bits(w, 23, 20) == 0x2 && major == 1 && (op == 0x8 || op == 0xC))
        return &ArmSmlawyRows[Bit(w, 6)];
    if (Bits(w, 23, 20) == 0x4 && op >= 0x8 && major == 1 && Bit(w, 4) == 0)
        return &ArmSmlalxyRows[Bits(w, 6, 5)];
    if (top == 0x16 && op >= 0x8 && Bits(w, 15, 12) == 0 && Bit(w, 4) == 0)
        return &ArmSmulxyRows[Bits(w, 6, 5)];
    if (Bits(w, 23, 20) == 0x2 && (op == 0xA || op == 0xE) && Bits(w, 15, 12) == 0 && major == 1)
        return &ArmSmulwyRows[Bit(w, 6)];
    if (top == 0x14 && op == 0x7)
        return &ArmHvcRow;
    if (top == 0x10 && op == 0x7)
        return &ArmHltRow;
    // What remains is ordinary data processing, including operands shifted by a register (bit 4
    // set, bit 7 clear) and the plain MRS and MSR.
    return DecodeDataProcessing(w, p_form);
}

// Major 0100 to 0111 with bit 4 clear: single loads and stores, preloads,
// barriers.
const ArmMnemonicRow *DecodeLoadStore(uint32_t w)
{
    // CLREX needs an exact match ahead of the barrier rule, since its bits 7-6 are 0 and that rule
    // would call it undefined.
    if (w == 0xF57FF01Fu)
        return &ArmClrexRow;
    // Load adds 1 and byte access adds 2, so LDRB is row 3.
    uint32_t index = Bit(w, 20) + 2 * Bit(w, 22);
    if (Bit(w, 24) == 0 && Bit(w, 21) == 1)
        return &ArmLoadStoreUserRows[index];
    // A load into register 15 under condition 15 is not a load at all but a preload or a barrier.
    // Bit 22 clear leaves PLDW, bit 22 set leaves PLD, PLI and the barriers.
    if (Bits(w, 15, 12) == 15 && Bits(w, 31, 28) == 15 && Bit(w, 20) == 1) {
        if (Bit(w, 22) == 0)
            return (Bit(w, 21) == 0 && Bit(w, 24) == 1) ? &ArmPldwRow : Undefined();
        if (Bit(w, 21) == 0)
            return Bit(w, 24) ? &ArmPldRow : &ArmPliRow;
        // Barriers exist only as 0xF57FF04x, 0xF57FF05x and 0xF57FF06x;
        // other words of this corner are undefined, not barriers.
        if (Bits(w, 27, 20) != 0x57 || Bits(w, 7, 6) != 1)
            return Undefined();
        // Bits 5-4 pick the barrier: DMB SY is 0xF57FF05F, which gives row 1.
        return &ArmBarrierRows[Bits(w, 5, 4)];
    }
    return &ArmLoadStoreRows[index];
}

// Major 0110 and 0111 with bit 4 set: the media instructions.
const ArmMnemonicRow *DecodeMedia(uint32_t w)
{
    uint32_t op1 = Bits(w, 22, 20);
    uint32_t op2 = Bits(w, 7, 5);
    switch (Bits(w, 24, 23)) {
    case 0: {
        if (Bits(w, 21, 20) == 0 || op2 == 5 || op2 == 6)
            return Undefined();
        // op1 values 0 and 4 were rejected above, so 1-3 and 5-7 close up to groups 0-5. In the
        // same way op2 values 0-4 and 7 become columns 0-5. UHSUB8 has op1 = 7 and op2 = 7, giving
        // 6 * 5 + 5 = 35.
        uint32_t group = op1 < 5 ? op1 - 1 : op1 - 2;
        uint32_t k = op2 == 7 ? 5 : op2;
        return &ArmParallelRows[6 * group + k];
    }
    case 1:
        // With bit 5 clear, bit 7 is the lowest bit of a shift amount. It must not be used to
        // choose a row in this branch.
        if (Bit(w, 5) == 0) {
            if (Bit(w, 21) == 0)
                return op1 == 0 ? &ArmPackRows[Bit(w, 6)] : Undefined();
            return &ArmSatRows[Bit(w, 22)];
        }
        if (Bit(w, 6) == 0) {
            if (op1 == 0)
                return &ArmSelRows[Bit(w, 7)];
            if (Bit(w, 7) == 0 && Bits(w, 21, 20) == 2)
                return &ArmSat16Rows[Bit(w, 22)];
            // Bit 22 and bit 7 select among the four reversals. REVSH has both set and gives row
            // 3.
            if (Bits(w, 21, 20) == 3)
                return &ArmReverseRows[2 * Bit(w, 22) + Bit(w, 7)];
            return Undefined();
        }
        // A first operand field of 15 means there is no register to add, so the plain extend is
        // chosen over the extend-and-add.
        if (Bit(w, 7) == 0 && Bits(w, 21, 20) != 1)
            return Bits(w, 19, 16) == 15 ? &ArmExtendRows[op1] : &ArmExtendAddRows[op1];
        return Undefined();
    case 2: {
        bool ra_all_ones = Bits(w, 15, 12) == 15;
        // These op1 values are 0 and 4, so op1 + op2 covers rows 0-7 without a gap. A Ra field of
        // 15 means no accumulator, a form that exists only for op1 = 0.
        if (op1 == 0 || op1 == 4) {
            if (op2 >= 4)
                return Undefined();
            if (ra_all_ones)
                return op1 == 0 ? &ArmDualMultiplyRows[op2] : Undefined();
            return &ArmDualAccumulateRows[op1 + op2];
        }
        if (op1 == 1)
            return &ArmDivideRows[0];
        if (op1 == 3)
            return &ArmDivideRows[1];
        // The rows come in pairs: 0-1 without an accumulator, 2-3 adding and 4-5 subtracting. Bit
        // 5 chooses within a pair.
        if (op1 == 5) {
            if (ra_all_ones)
                return op2 <= 1 ? &ArmMostSignificantRows[op2] : Undefined();
            if (op2 <= 1)
                return &ArmMostSignificantRows[2 + op2];
            if (op2 >= 6)
                return &ArmMostSignificantRows[4 + (op2 - 6)];
            return Undefined();
        }
        return Undefined();
    }
    default:
        // Bit 20 belongs to the width and bit 7 to the start position, so neither may be tested
        // here.
        if (Bit(w, 21) == 1 && Bits(w, 6, 5) == 2)
            return &ArmBitFieldExtractRows[Bit(w, 22)];
        if (Bits(w, 22, 21) == 2 && Bits(w, 6, 5) == 0)
            return Bits(w, 3, 0) == 15 ? &ArmBfcRow : &ArmBfiRow;
        if (op1 == 0 && op2 == 0)
            return Bits(w, 15, 12) == 15 ? &ArmUsad8Row : &ArmUsada8Row;
        // The rest of this quarter of the media space gets a row of its own, not the shared
        // undefined row.
        return &ArmUdfRow;
    }
}

// Major 1000 and 1001: block transfers, SRS and RFE.
const ArmMnemonicRow *DecodeBlockTransfer(uint32_t w)
{
    // Load adds 1 and the two addressing bits add 2 to 6. LDMIA has bits 24-23 equal to 1 and the
    // load bit set, giving row 3.
    if (Bits(w, 31, 28) != 15)
        return &ArmBlockTransferRows[Bit(w, 20) + 2 * Bits(w, 24, 23)];
    // SRS and RFE are recognised by fixed values in fields that hold the base register or the
    // register list in an ordinary block transfer.
    if (Bit(w, 20) == 0 && Bit(w, 22) == 1 && Bits(w, 19, 16) == 13 && Bits(w, 11, 8) == 5)
        return &ArmSrsRows[Bits(w, 24, 23)];
    if (Bit(w, 20) == 1 && Bit(w, 22) == 0 && Bits(w, 11, 8) == 10)
        return &ArmRfeRows[Bits(w, 24, 23)];
    return Undefined();
}

// Major 1100 and 1101: coprocessor loads and stores, two-register transfers.
const ArmMnemonicRow *DecodeCoprocessorLoadStore(uint32_t w)
{
    uint32_t cp = Bits(w, 11, 8);
    if (cp == 0 && HasXscaleAccumulator())
        return &ArmXscaleTransferRows[Bit(w, 20)];
    // P = U = W = 0 is a two-register transfer only with bit 22 set; without
    // it the encoding is undefined for every coprocessor.
    if (Bits(w, 24, 23) == 0 && Bits(w, 22, 21) == 0)
        return Undefined();
    const ArmMnemonicRow *row = Undefined();
    // Bit 0 is in the index because it tells the X form of a multiple transfer from the double
    // one. In a single transfer it is just an offset bit, so both values need a row. VLDR d0, [r1]
    // is 0xED910B00: 0 + 2 + 4 + 48 = 54.
    if (cp == 10 || cp == 11)
        row = &ArmVfpLoadStoreRows[Bit(w, 0) + 2 * Bit(w, 8) + 4 * Bits(w, 21, 20) +
                                   16 * Bits(w, 24, 23)];
    // A VFP word without a row falls back to the general coprocessor rows. With bits 24, 23 and 21
    // clear, the earlier guard has made sure that bit 22 is set.
    if (IsUndefined(row)) {
        if (Bits(w, 24, 23) == 0 && Bit(w, 21) == 0)
            return &ArmCoprocessorTransferRows[Bit(w, 20)];
        return &ArmCoprocessorLoadStoreRows[Bit(w, 20) + 2 * Bit(w, 22)];
    }
    return row;
}

// VFP data processing (cp 10/11, bit 4 clear).
const ArmMnemonicRow *DecodeVfpDataProcessing(uint32_t w)
{
    bool unconditional = Bits(w, 31, 28) == 15;
    // The double-precision bit is the lowest, so single and double rows alternate. VADD.F64 d0,
    // d1, d2 is 0xEE310B02: 1 + 0 + 12 + 0 = 13.
    uint32_t v = Bit(w, 8) + 2 * Bit(w, 6) + 4 * Bits(w, 21, 20) + 16 * Bit(w, 23);
    if (v < 20 && unconditional) {
        if (v < 16 && Bit(w, 6) == 0)
            return &ArmVselRows[Bit(w, 8) + 2 * Bits(w, 21, 20)];
        if (v >= 16)
            return &ArmMaxMinRows[Bit(w, 8) + 2 * Bit(w, 6)];
        return Undefined();
    }
    if (v < 18)
        return &ArmVfpThreeOperandRows[v];
    if (v < 20)
        return Undefined();
    // Values 18 and 19 have no instruction and no row, so the table closes the gap: v = 20 reads
    // row 18 and v = 29 reads row 27.
    if (v < 30)
        return &ArmVfpThreeOperandRows[v - 2];
    // For v of 30 and 31 the second operand field is an extended opcode. VSQRT.F64 has bits 19-16
    // = 1 with bits 7 and 8 set, giving 4 + 2 + 1 = 7.
    uint32_t u = Bit(w, 8) + 2 * Bit(w, 7) + 4 * Bits(w, 19, 16);
    if (unconditional && u >= 32)
        return &ArmVfpV8Rows[u - 32];
    return &ArmVfpTwoOperandRows[u];
}

// VFP register transfers (cp 10/11, bit 4 set).
const ArmMnemonicRow *DecodeVfpTransfer(uint32_t w)
{
    if (Bit(w, 8) == 0) {
        uint32_t opc1 = Bits(w, 23, 21);
        if (opc1 == 0)
            return &ArmVfpSingleTransferRows[Bit(w, 20)];
        if (opc1 == 7) {
            if (Bits(w, 15, 12) == 15)
                return &ArmFmstatRow;
            return &ArmVfpSystemTransferRows[Bit(w, 20)];
        }
        return Undefined();
    }
    // Both fields being zero means a move of one 32-bit half of a double register. It must be
    // tested before the narrower lane moves below.
    if (Bits(w, 6, 5) == 0 && Bits(w, 23, 22) == 0)
        return &ArmVfpDoubleHalfRows[Bits(w, 21, 20)];
    if (Bit(w, 23) == 0 || Bit(w, 20) == 1)
        return &ArmScalarMoveRows[Bit(w, 20) + 2 * Bits(w, 23, 22)];
    return &ArmVdupRows[Bit(w, 5) + 2 * Bit(w, 22)];
}

} // namespace

// Decodes major 1110. The model-specific coprocessors come first, then VFP, and the general rows
// last. For coprocessors 10 and 11 an undefined VFP result still reaches the general rows, whereas
// coprocessor 9 returns undefined at once.
const ArmMnemonicRow *DecodeArmCoprocessorOp(uint32_t w)
{
    uint32_t cp = Bits(w, 11, 8);
    uint32_t opc1 = Bits(w, 23, 21);
    uint32_t opc2 = Bits(w, 7, 5);

    if (cp == 0 && HasXscaleAccumulator())
        return &ArmXscaleMultiplyRows[Bits(w, 19, 16)];
    if (cp == 6 && HasCoprocessor6Extension()) {
        uint32_t r;
        if (opc1 == 0)
            r = opc2 + 8;
        else if (opc1 == 1)
            r = opc2 >> 2;
        else if (opc1 == 2)
            r = opc2 + 2;
        else
            r = opc1 + 1;
        // Values 14 and 15 arise from opc1 = 0 with opc2 = 6 or 7. They lie past the table and use
        // the general row.
        if (r < 14)
            return &ArmCp6Rows[r];
    } else if (cp == 9) {
        if (Bit(w, 4) == 1 && opc1 == 0)
            return &ArmHalfTransferRows[Bit(w, 20)];
        return Undefined();
    } else if (cp == 10 || cp == 11) {
        const ArmMnemonicRow *row =
            Bit(w, 4) == 0 ? DecodeVfpDataProcessing(w) : DecodeVfpTransfer(w);
        if (!IsUndefined(row))
            return row;
    }
    return &ArmCoprocessorOpRows[Bit(w, 4) + 2 * Bit(w, 20)];
}

// Copies the template and puts the suffix in place of its first 'x'; a later 'x' is copied as it
// is. "LDRxB" with "EQ" becomes "LDREQB", and an empty suffix just drops the 'x'. The result lives
// in one shared buffer that the next call overwrites, so a caller that keeps the text must copy
// it.
const char *ExpandMnemonicTemplate(const char *templ, const char *suffix)
{
    if (templ == nullptr)
        templ = "";
    if (suffix == nullptr)
        suffix = "";
    size_t out = 0;
    bool replaced = false;
    // Both loops keep one byte free for the terminator, so an overlong name is cut short.
    for (const char *p = templ; *p != '\0' && out + 1 < sizeof(mnemonic_buffer); p++) {
        if (*p == 'x' && !replaced) {
            replaced = true;
            for (const char *s = suffix; *s != '\0' && out + 1 < sizeof(mnemonic_buffer); s++)
                mnemonic_buffer[out++] = *s;
        } else {
            mnemonic_buffer[out++] = *p;
        }
    }
    mnemonic_buffer[out] = '\0';
    return mnemonic_buffer;
}

// Classifies by bits 27-24 and returns the row with its expanded mnemonic. The operands are not
// read here; FormatArmOperands does that from row.format. The mnemonic points into the shared
// buffer and lasts until the next decode.
ArmDecodedRow DecodeArmInstruction(uint32_t w)
{
    const ArmMnemonicRow *row;
    bool p_form = false;
    switch (Bits(w, 27, 24)) {
    case 0x0:
    case 0x1:
        row = DecodeRegisterSpace(w, &p_form);
        break;
    case 0x2:
    case 0x3:
        row = DecodeDataProcessing(w, &p_form);
        break;
    case 0x4:
    case 0x5:
        row = DecodeLoadStore(w);
        break;
    case 0x6:
    case 0x7:
        row = Bit(w, 4) == 0 ? DecodeLoadStore(w) : DecodeMedia(w);
        break;
    case 0x8:
    case 0x9:
        row = DecodeBlockTransfer(w);
        break;
    case 0xA:
        // Condition 15 turns both B and BL into BLX with an immediate. Bit 24 is then no longer a
        // link bit but an extra halfword of offset, which SetFormatFields adds.
        row = Bits(w, 31, 28) == 15 ? &ArmBlxImmRow : &ArmBRow;
        break;
    case 0xB:
        row = Bits(w, 31, 28) == 15 ? &ArmBlxImmRow : &ArmBlRow;
        break;
    case 0xC:
    case 0xD:
        row = DecodeCoprocessorLoadStore(w);
        break;
    case 0xE:
        row = DecodeArmCoprocessorOp(w);
        break;
    default:
        row = &ArmSwiRow;
        break;
    }
    if (IsUndefined(row))
        p_form = false;

    ArmDecodedRow result;
    result.id = row->id;
    result.format = row->format;
    result.row = row;
    result.pForm = p_form;
    result.mnemonic = ExpandMnemonicTemplate(row->templ, ArmConditionNames[Bits(w, 31, 28)]);
    // The "p" goes after the condition, so it is added once the template is expanded.
    // result.mnemonic already points at this buffer and sees the change.
    if (p_form) {
        size_t len = strlen(mnemonic_buffer);
        if (len + 1 < sizeof(mnemonic_buffer)) {
            mnemonic_buffer[len] = 'p';
            mnemonic_buffer[len + 1] = '\0';
        }
    }
    return result;
}
