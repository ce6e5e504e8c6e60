// The operand fields of the decoded record, per operand format.
#include <gtest/gtest.h>

#include "disasm/arm_ids.h"
#include "disasm/disarm.h"
#include "disarm_fixture.h"

namespace {

using disarm_test::Decode;
using disarm_test::DisarmTest;

// Every field that a handler may read, in one comparable value; -1 leaves a
// field unchecked.
struct Fields {
    // 64 bits wide so that a full 32-bit value such as 0xF0000000 stays positive and cannot be
    // mistaken for the -1 that means unchecked.
    int64_t op1 = -1, op2 = -1, op3 = -1, op4 = -1, op5 = -1, op6 = -1;
    int cond = -1, regForm = -1, shiftType = -1, shiftByReg = -1, shiftAmount = -1;
    int preindex = -1, writeback = -1, updown = -1, byteAccess = -1, setscc = -1;
    int variant = -1, precision = -1;
};

// One word with its expected fields; the text in "what" is only shown when a check fails.
struct FieldCase {
    uint32_t word;
    const char *what;
    Fields f;
};

// Decodes one word and compares the fields that the case sets. The last three checks apply to each
// case regardless, so a word that changes those fields cannot go through this helper.
void ExpectFields(const FieldCase &c)
{
    const ArmDecodedInstruction &r = Decode(c.word);
    SCOPED_TRACE(testing::Message() << c.what << std::hex << " 0x" << c.word);
    const Fields &f = c.f;
    // Zero is a real expectation and is compared; only negative values are skipped. The name is
    // printed because all failures come from this one line.
    auto check = [](int64_t want, int64_t got, const char *name) {
        if (want >= 0) {
            EXPECT_EQ(got, want) << name;
        }
    };
    // The cast drops the sign before the value is widened. An operand holding 0xF0000000 as a
    // negative 32-bit number would otherwise become a negative 64-bit number and never match.
    check(f.op1, static_cast<uint32_t>(r.op1), "op1");
    check(f.op2, static_cast<uint32_t>(r.op2), "op2");
    check(f.op3, static_cast<uint32_t>(r.op3), "op3");
    check(f.op4, r.op4, "op4");
    check(f.op5, r.op5, "op5");
    check(f.op6, r.op6, "op6");
    check(f.cond, r.cond, "cond");
    check(f.regForm, r.regForm, "regForm");
    check(f.shiftType, r.shiftType, "shiftType");
    check(f.shiftByReg, r.shiftByReg, "shiftByReg");
    check(f.shiftAmount, r.shiftAmount, "shiftAmount");
    check(f.preindex, r.preindex, "preindex");
    check(f.writeback, r.writeback, "writeback");
    check(f.updown, r.updown, "updown");
    check(f.byteAccess, r.byteAccess, "byteAccess");
    check(f.setscc, r.setscc, "setscc");
    check(f.variant, r.variant, "variant");
    check(f.precision, r.precision, "precision");
    // These fields have no column in Fields: the words in this file's tables must leave them at 3,
    // 0 and 0.
    EXPECT_EQ(r.veElements, 3u);
    EXPECT_EQ(r.veScalar, 0u);
    EXPECT_EQ(r.rounding, 0u);
}

// Builds the expectation from a lambda that assigns only the fields of interest, so the rest keep
// -1 and the table rows stay short.
template <typename Setter>
Fields F(Setter set)
{
    Fields f;
    set(f);
    return f;
}

// Pins how the shifter operand is normalised. An encoded amount of 0 is stored as 32 for LSR and
// ASR, and as type 4 with amount 1 for ROR, which is RRX; for LSL it stays 0. Handlers can
// therefore use the stored amount directly.
TEST_F(DisarmTest, DataProcessingShifterOperand)
{
    // In the first row the rotation field is 2, so 0x0F is rotated right by 4 and op3 holds the
    // finished value 0xF0000000, not the encoded byte.
    const FieldCase cases[] = {
        {0xE3A0120F, "MOV R1, #0xF0000000",
         F([](Fields &f) { f.op1 = 1; f.op3 = 0xF0000000; f.regForm = 0; f.setscc = 0; })},
        {0xE1A01062, "MOV R1, R2, RRX",
         F([](Fields &f) { f.op3 = 2; f.regForm = 1; f.shiftType = 4; f.shiftAmount = 1; })},
        {0xE1A01022, "MOV R1, R2, LSR #32",
         F([](Fields &f) { f.shiftType = 1; f.shiftAmount = 32; f.shiftByReg = 0; })},
        {0xE1A01042, "MOV R1, R2, ASR #32",
         F([](Fields &f) { f.shiftType = 2; f.shiftAmount = 32; })},
        {0xE1A01002, "MOV R1, R2 (LSL #0 stays)",
         F([](Fields &f) { f.shiftType = 0; f.shiftAmount = 0; f.regForm = 1; })},
        {0xE0911312, "ADDS R1, R1, R2, LSL R3",
         F([](Fields &f) {
             // With shiftByReg set, shiftAmount is a register number: 3 here means R3, not a shift
             // by three.
             f.op1 = 1; f.op2 = 1; f.op3 = 2; f.shiftByReg = 1; f.shiftAmount = 3;
             f.shiftType = 0; f.setscc = 1;
         })},
        {0xE1A01032, "MOV R1, R2, LSR R0 (register 0 is not an amount of 0)",
         F([](Fields &f) { f.shiftByReg = 1; f.shiftAmount = 0; f.shiftType = 1; })},
        {0xE1520003, "CMP R2, R3",
         F([](Fields &f) { f.op2 = 2; f.op3 = 3; f.setscc = 1; f.variant = 0; })},
        {0xE152F003, "CMPP R2, R3", F([](Fields &f) { f.setscc = 1; f.variant = 1; })},
        {0x03A00001, "MOVEQ R0, #1", F([](Fields &f) { f.cond = 0; f.op3 = 1; })},
    };
    for (const auto &c : cases)
        ExpectFields(c);
}

// The immediate's rotation stays in the record so that the shifter's
// carry-out follows the architecture: a non-zero rotation gives bit 31 of
// the value, no rotation keeps C. Testing "value above 255" instead gets
// both kinds of word below wrong.
TEST_F(DisarmTest, ImmediateKeepsItsRotationForTheCarryOut)
{
    const struct {
        uint32_t word;
        uint32_t value;
        // Twice the 4-bit field in bits 11-8. In 0xE3B00C01 the field is 12, so the rotation is
        // 24, and 1 rotated right by 24 is 0x100.
        uint32_t rotation;
    } cases[] = {
        {0xE3B00102, 0x80000000, 2},  // MOVS R0, #0x80000000: C = 1
        {0xE3B00C01, 0x00000100, 24}, // MOVS R0, #0x100: C = 0 though above 255
        {0xE3B00005, 0x00000005, 0},  // MOVS R0, #5: C unchanged
        {0xE3B000FF, 0x000000FF, 0},  // no rotation
        {0xE3B0040F, 0x0F000000, 8},  // rotated, bit 31 clear: C = 0
        {0xE3B00E8F, 0x000008F0, 28}, // rotation 28: 0x8F rotated right by 28
    };
    for (const auto &c : cases) {
        const ArmDecodedInstruction &r = Decode(c.word);
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << c.word);
        EXPECT_EQ(r.regForm, 0u);
        EXPECT_EQ(static_cast<uint32_t>(r.op3), c.value);
        EXPECT_EQ(r.shiftAmount, c.rotation);
        EXPECT_EQ(r.shiftByReg, 0u);
        // The shift type is checked only for a real rotation; with amount 0 the test leaves it
        // open.
        if (c.rotation != 0) {
            EXPECT_EQ(r.shiftType, static_cast<uint32_t>(ARM_SHIFT_ROR));
        }
    }
    // MOVW has no rotation: C stays.
    EXPECT_EQ(Decode(0xE30F0FFF).shiftAmount, 0u);
}

// The offset is the low 24 bits, sign-extended and multiplied by 4. It is stored without the 8
// bytes by which the PC reads ahead, so whoever uses op1 has to account for them.
TEST_F(DisarmTest, BranchOffsets)
{
    // 0xFFFFFE is -2, and times 4 that is -8: a branch to itself once the PC's lead of 8 is added.
    EXPECT_EQ(Decode(0xEBFFFFFE).op1, -8);
    // The largest forward offset, 0x7FFFFF times 4. The next line has just the sign bit of the
    // field set and gives the furthest backward one.
    EXPECT_EQ(Decode(0xEA7FFFFF).op1, 0x1FFFFFC);
    EXPECT_EQ(Decode(0xEA800000).op1, -0x2000000);
    const ArmDecodedInstruction &blx = Decode(0xFB000000);
    EXPECT_EQ(blx.id, ARM_ID_BLX_IMM);
    // The offset field is 0, so the 2 comes from bit 24, which lets BLX reach a halfword-aligned
    // Thumb target.
    EXPECT_EQ(blx.op1, 2);
    EXPECT_EQ(blx.cond, 14u);
    EXPECT_EQ(Decode(0x1A000001).cond, 1u);
}

// Pins the split between op3, which holds the size of the offset without a sign, and updown, which
// holds its direction. A post-indexed load is marked by preindex 0 and keeps writeback 0, so a
// handler cannot rely on writeback alone to know that the base changes.
TEST_F(DisarmTest, LoadStoreAddressing)
{
    // The halfword loads keep their immediate in two pieces, bits 11-8 and 3-0: 0xE1D02FB4 has 15
    // and 4, which make 0xF4.
    const FieldCase cases[] = {
        {0xE5912004, "LDR R2, [R1, #4]",
         F([](Fields &f) {
             f.op1 = 2; f.op2 = 1; f.op3 = 4; f.preindex = 1; f.updown = 1;
             f.writeback = 0; f.regForm = 0; f.byteAccess = 0;
         })},
        {0xE4112004, "LDR R2, [R1], #-4",
         F([](Fields &f) { f.op3 = 4; f.preindex = 0; f.updown = 0; f.writeback = 0; })},
        {0xE5B12000, "LDR R2, [R1, #0]!", F([](Fields &f) { f.preindex = 1; f.writeback = 1; })},
        {0xE7D12103, "LDRB R2, [R1, R3, LSL #2]",
         F([](Fields &f) {
             f.regForm = 1; f.op3 = 3; f.shiftType = 0; f.shiftAmount = 2; f.byteAccess = 1;
         })},
        {0xE7912023, "LDR R2, [R1, R3, LSR #32]",
         F([](Fields &f) { f.shiftType = 1; f.shiftAmount = 32; })},
        {0xE1D020B4, "LDRH R2, [R0, #4]",
         F([](Fields &f) { f.regForm = 0; f.op3 = 4; f.op1 = 2; f.op2 = 0; f.preindex = 1; })},
        {0xE1D02FB4, "LDRH R2, [R0, #0xF4]", F([](Fields &f) { f.regForm = 0; f.op3 = 0xF4; })},
        {0xE19020B3, "LDRH R2, [R0, R3]", F([](Fields &f) { f.regForm = 1; f.op3 = 3; })},
        {0xE8BD8010, "LDMIA SP!, {R4, PC}",
         F([](Fields &f) {
             // For block transfers op1 is the base register and op2 the register mask, unlike the
             // single loads above: 0x8010 has bits 15 and 4 set, for PC and R4.
             f.op1 = 13; f.op2 = 0x8010; f.updown = 1; f.writeback = 1; f.preindex = 0;
             f.variant = 0;
         })},
        {0xE8FD8000, "LDMIA SP!, {PC}^", F([](Fields &f) { f.variant = 1; })},
        {0xF5D1F004, "PLD [R1, #4]",
         F([](Fields &f) { f.cond = 14; f.op2 = 1; f.op3 = 4; f.preindex = 1; })},
        {0xF6D1F002, "PLI [R1, R2]", F([](Fields &f) { f.regForm = 1; f.op3 = 2; f.preindex = 1; })},
        {0xED9F1A02, "FLDS S2, [PC, #8]",
         F([](Fields &f) {
             // Coprocessor offsets are encoded in words and stored in bytes, so 2 becomes 8. For
             // the VFP block loads further down, op3 is a count of registers instead: an encoded 6
             // in the double form gives 3.
             f.op1 = 2; f.op2 = 15; f.op3 = 8; f.updown = 1; f.preindex = 1; f.precision = 0;
         })},
        {0xED5F1B02, "FLDD D17, [PC, #-8]",
         F([](Fields &f) { f.op1 = 17; f.updown = 0; f.precision = 1; })},
        {0xECB10A03, "FLDMIAS R1!, {S0-S2}",
         F([](Fields &f) { f.op1 = 1; f.op2 = 0; f.op3 = 3; f.writeback = 1; f.updown = 1; })},
        {0xED301B06, "FLDMDBD R0!, {D1-D3}",
         F([](Fields &f) { f.op1 = 0; f.op2 = 1; f.op3 = 3; f.preindex = 1; f.precision = 1; })},
        {0xED912502, "LDC p5, c2, [R1, #8]",
         F([](Fields &f) { f.op1 = 2; f.op2 = 1; f.op3 = 8; f.op4 = 5; f.byteAccess = 0; })},
        {0xEDD12502, "LDCL", F([](Fields &f) { f.byteAccess = 1; })},
    };
    for (const auto &c : cases)
        ExpectFields(c);
}

// The meaning of op1 to op6 changes with the format, so these rows serve as a reference for what a
// handler finds where. For MRC and CDP the order is coprocessor, opcode 1, the register in bits
// 15-12, the one in 19-16, the one in 3-0, then opcode 2. UDF is stored with condition 14 even
// when the word says EQ.
TEST_F(DisarmTest, MultiplyAndMiscellaneousFields)
{
    // Several operands are stored as the assembler writes them, not as encoded. SSAT adds one to
    // its field, so 15 becomes 16, while USAT keeps 15. BFI turns its end bits into a width: top
    // bit 7 and low bit 4 give 7 - 4 + 1 = 4. SXTAH stores its rotation in bits, so field 1
    // becomes 8. BKPT joins two pieces, 0x233 and 4, into 0x2334. The second register of the
    // exclusive pair wraps from 15 to 0.
    const FieldCase cases[] = {
        {0xE0912493, "UMULLS R2, R1, R3, R4",
         F([](Fields &f) { f.op1 = 2; f.op2 = 1; f.op3 = 3; f.op4 = 4; f.setscc = 1; })},
        {0xE0212394, "MLA R1, R4, R3, R2",
         F([](Fields &f) { f.op1 = 1; f.op2 = 4; f.op3 = 3; f.op4 = 2; f.setscc = 0; })},
        {0xE129F001, "MSR CPSR_cf, R1", F([](Fields &f) { f.op1 = 13; f.op2 = 1; f.regForm = 1; })},
        {0xE369F4FF, "MSR SPSR_cf, #0xFF000000",
         F([](Fields &f) { f.op1 = 29; f.op2 = 0xFF000000; f.regForm = 0; })},
        {0xE14F0000, "MRS R0, SPSR", F([](Fields &f) { f.op1 = 0; f.op2 = 3; })},
        {0xE1431092, "SWPB R1, R2, [R3]",
         F([](Fields &f) { f.op1 = 1; f.op2 = 2; f.op3 = 3; f.byteAccess = 1; })},
        {0xE1B32F9F, "LDREXD R2, R3, [R3]",
         F([](Fields &f) { f.op1 = 2; f.op2 = 3; f.op5 = 3; f.preindex = 1; f.updown = 1; })},
        {0xE1A31F9E, "STREXD R1, LR, PC, [R3]",
         F([](Fields &f) { f.op4 = 1; f.op1 = 14; f.op5 = 15; f.op2 = 3; f.byteAccess = 0; })},
        {0xE1CF1F9F, "STREXB R1, PC, [PC] (second register wraps)",
         F([](Fields &f) { f.op1 = 15; f.op5 = 0; f.byteAccess = 1; })},
        {0xE6EF1052, "USAT R1, #15, R2, ASR #32",
         F([](Fields &f) { f.op2 = 15; f.op3 = 2; f.shiftType = 2; f.shiftAmount = 32; })},
        {0xE6AF1292, "SSAT R1, #16, R2, LSL #5",
         F([](Fields &f) { f.op2 = 16; f.shiftType = 0; f.shiftAmount = 5; f.regForm = 1; })},
        {0xE6A71F32, "SSAT16 R1, #8, R2", F([](Fields &f) { f.op2 = 8; f.op3 = 2; })},
        {0xE6831052, "PKHTB R1, R3, R2, ASR #32",
         F([](Fields &f) { f.op2 = 3; f.op3 = 2; f.shiftType = 2; f.shiftAmount = 32; })},
        {0xE6B31472, "SXTAH R1, R3, R2, ROR #8",
         F([](Fields &f) { f.op1 = 1; f.op2 = 3; f.op3 = 2; f.shiftType = 3; f.shiftAmount = 8; })},
        {0xE7E21251, "UBFX R1, R1, #4, #3",
         F([](Fields &f) { f.op1 = 1; f.op2 = 1; f.op3 = 4; f.op4 = 3; })},
        {0xE7C71211, "BFI R1, R1, #4, #4", F([](Fields &f) { f.op3 = 4; f.op4 = 4; })},
        {0xE7C7121F, "BFC R1, #4, #4", F([](Fields &f) { f.op1 = 1; f.op3 = 4; f.op4 = 4; })},
        {0xE7012312, "SMLAD R1, R2, R3, R2",
         F([](Fields &f) { f.op1 = 1; f.op2 = 2; f.op3 = 3; f.op4 = 2; f.variant = 0; })},
        {0xE7512332, "SMMLAR R1, R2, R3, R2", F([](Fields &f) { f.variant = 1; })},
        {0xF8ED0513, "SRSIA SP!, #19",
         F([](Fields &f) { f.cond = 14; f.op1 = 19; f.preindex = 0; f.updown = 1; f.writeback = 1; })},
        {0xF10A0113, "CPSIE A, #19",
         F([](Fields &f) { f.cond = 14; f.op1 = 19; f.op2 = 4; f.op3 = 5; })},
        {0xE1223374, "BKPT 0x2334", F([](Fields &f) { f.op1 = 0x2334; })},
        {0xEE1F0F30, "MRC p15, 0, R0, C15, C0, 1",
         F([](Fields &f) { f.op1 = 15; f.op2 = 0; f.op3 = 0; f.op4 = 15; f.op5 = 0; f.op6 = 1; })},
        {0xEE9F3E4A, "CDP p14, 9, C3, C15, C10, 2",
         F([](Fields &f) { f.op1 = 14; f.op2 = 9; f.op3 = 3; f.op4 = 15; f.op5 = 10; f.op6 = 2; })},
        {0xEC521F3E, "MRRC p15, 3, R1, R2, C14",
         F([](Fields &f) { f.op1 = 15; f.op2 = 3; f.op3 = 1; f.op4 = 2; f.op5 = 14; })},
        {0xE162F301, "MSR SPSR_svc, R1", F([](Fields &f) { f.op1 = 50; f.op2 = 1; })},
        {0xE10E0200, "MRS R0, LR_irq", F([](Fields &f) { f.op1 = 0; f.op2 = 14; })},
        {0xF1010200, "SETEND BE", F([](Fields &f) { f.cond = 14; f.op1 = 1; })},
        {0xE7F123F4, "UDF 0x1234 (condition ignored)", F([](Fields &f) { f.cond = 14; f.op1 = 0x1234; })},
        {0x07F000F0, "UDFEQ", F([](Fields &f) { f.cond = 14; })},
    };
    // ExpectFields uses only EXPECT checks, so one wrong field does not hide the rows after it.
    for (const auto &c : cases)
        ExpectFields(c);
}

// A register number is a 4-bit field plus one extra bit, joined differently by precision. Single
// puts the extra bit at the bottom, so field 1 with the bit set is S3; double puts it on top, so
// the same pair is D17.
TEST_F(DisarmTest, VfpRegisterNumbersAndPrecision)
{
    // For the two conversions between formats, precision follows the destination: FCVTDS stores 1
    // although its source is single. FSLTOS keeps the encoded value in op2, and 32 - 15 gives the
    // 17 fraction bits of the assembler text.
    const FieldCase cases[] = {
        {0xEE710AA1, "FADDS S1, S3, S3",
         F([](Fields &f) { f.op1 = 1; f.op2 = 3; f.op3 = 3; f.precision = 0; })},
        {0xEE7E1BAF, "FADDD D17, D30, D31",
         F([](Fields &f) { f.op1 = 17; f.op2 = 30; f.op3 = 31; f.precision = 1; })},
        {0xEEB71AE0, "FCVTDS D1, S1", F([](Fields &f) { f.op1 = 1; f.op2 = 1; f.precision = 1; })},
        {0xEEF70BE1, "FCVTSD S1, D17", F([](Fields &f) { f.op1 = 1; f.op2 = 17; f.precision = 0; })},
        {0xEEF51A40, "FCMPZS S3", F([](Fields &f) { f.op1 = 3; })},
        {0xEE031A90, "FMSR S7, R1", F([](Fields &f) { f.op1 = 7; f.op2 = 1; })},
        {0xEE131A90, "FMRS R1, S7", F([](Fields &f) { f.op1 = 1; f.op2 = 7; })},
        {0xEE231B90, "FMDHR D19, R1", F([](Fields &f) { f.op1 = 19; f.op2 = 1; f.precision = 1; })},
        {0xEEE81A10, "FMXR FPEXC, R1", F([](Fields &f) { f.op1 = 8; f.op2 = 1; })},
        {0xEC521B31, "FMRRD R1, R2, D17", F([](Fields &f) { f.op1 = 1; f.op2 = 2; f.op3 = 17; })},
        {0xEC421A31, "FMSRR {S3, S4}, R1, R2", F([](Fields &f) { f.op1 = 3; f.op2 = 1; f.op3 = 2; })},
        {0xEEB71B04, "FCONSTD D1, #0x74", F([](Fields &f) { f.op1 = 1; f.op2 = 0x74; })},
        {0xEEFA1AE7, "FSLTOS S3, #17",
         F([](Fields &f) { f.op1 = 3; f.op2 = 15; f.precision = 0; })},
        {0xEE321BB0, "VMOV.S16 R1, D18[2]",
         F([](Fields &f) { f.op1 = 1; f.op2 = 18; f.op3 = 2; })},
        {0xEE421B70, "VMOV.8 D2[3], R1",
         F([](Fields &f) { f.op1 = 2; f.op2 = 1; f.op3 = 3; })},
    };
    for (const auto &c : cases)
        ExpectFields(c);
}

TEST_F(DisarmTest, BadOpcodeBecomesTheUndefinedRecord)
{
    // MSR with a register and non-zero bits 11-4.
    const ArmDecodedInstruction &msr = Decode(0xE129F101);
    EXPECT_EQ(msr.id, ARM_ID_UNDEFINED);
    EXPECT_EQ(msr.format, 100u);
    // The undefined record still carries the address of the word, so it can be reported at the
    // right place.
    EXPECT_EQ(msr.address, 0x8000u);
    // XScale accumulator other than acc0.
    SelectModel(7);
    // The accumulator number is in bits 7-5 here and is 5; in the MAR and MRA words it is in the
    // low bits, where 1 is refused and 0 accepted.
    EXPECT_EQ(Decode(0xEE2010B0).id, ARM_ID_UNDEFINED);
    EXPECT_EQ(Decode(0xEC410001).id, ARM_ID_UNDEFINED);
    EXPECT_EQ(Decode(0xEC510000).id, ARM_ID_MRA);
    EXPECT_EQ(Decode(0xEC510001).id, ARM_ID_UNDEFINED);
}

// The two words are ANDEQ R0, R0, R0 and MOV R0, R0. Both get the no-operation id, while their
// operand fields are still filled in.
TEST_F(DisarmTest, NoOperationWords)
{
    for (uint32_t word : {0x00000000u, 0xE1A00000u}) {
        const ArmDecodedInstruction &r = Decode(word);
        EXPECT_EQ(r.id, ARM_ID_NOP);
        // The condition stays as encoded, 0 for the first word and 14 for the second.
        EXPECT_EQ(r.cond, word >> 28);
        EXPECT_EQ(r.regForm, 1u);
        EXPECT_EQ(r.setscc, 0u);
        EXPECT_EQ(r.op1, 0);
        EXPECT_EQ(r.op3, 0);
    }
    // Near neighbours are real instructions.
    EXPECT_EQ(Decode(0xE1A00001).id, ARM_ID_MOV);
    // One bit away from the all-zero word, this names R1 as its operand and must decode as a real
    // AND.
    EXPECT_EQ(Decode(0x00000001).id, ARM_ID_AND);
}

} // namespace
