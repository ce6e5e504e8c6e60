// The ARM mnemonic tables: one row per encoding, as data. The decision tree
// in disarm_decode.cpp picks a table and an index; these rows say which
// instruction id, printed mnemonic and operand format that index means.
#include "disasm/disarm_tables.h"

#include "disasm/arm_ids.h"

// Each U in a table is a by-value copy of ArmUndefinedRow, so a gap cannot be recognised by
// comparing a row's address with ArmUndefinedRow; compare the instruction id instead. The macro is
// undefined again after the last row, which keeps the one-letter name out of the code below.
#define U ArmUndefinedRow

// Fills the index values that name no instruction, so the tables stay dense and can be indexed
// without a search. It differs from the ARM_ID_UNEXECUTED rows: those keep a real mnemonic and
// operand format, while this one has only the question marks.
const ArmMnemonicRow ArmUndefinedRow = {ARM_ID_UNDEFINED, "???", ARM_FORMAT_UNDEFINED};

// Indexed by the four condition bits, 31-28, of an instruction word. Up to index 13 the names
// stand in opposite pairs, so flipping bit 0 inverts the condition: 10 is GE and 11 is LT. The
// lower-case x in the mnemonics below stands where the older ARM syntax puts this suffix, so MULxS
// with condition 0 reads MULEQS.
const char *const ArmConditionNames[16] = {
    "EQ", "NE", "CS", "CC", "MI", "PL", "VS", "VC",
    "HI", "LS", "GE", "LT", "GT", "LE", "", "NV",
};

// By bits 19-18.
const ArmMnemonicRow ArmCpsRows[4] = {
    {ARM_ID_CPS, "CPS", 45}, U, {ARM_ID_CPS, "CPSIE", 45}, {ARM_ID_CPS, "CPSID", 45},
};

// By bits 21-20.
const ArmMnemonicRow ArmMultiplyRows[4] = {
    {ARM_ID_MUL, "MULx", 4}, {ARM_ID_MUL, "MULxS", 4},
    {ARM_ID_MLA, "MLAx", 5}, {ARM_ID_MLA, "MLAxS", 5},
};

// By bits 22-20.
const ArmMnemonicRow ArmLongMultiplyRows[8] = {
    {ARM_ID_UMULL, "UMULLx", 15}, {ARM_ID_UMULL, "UMULLxS", 15},
    {ARM_ID_UMLAL, "UMLALx", 22}, {ARM_ID_UMLAL, "UMLALxS", 22},
    {ARM_ID_SMULL, "SMULLx", 15}, {ARM_ID_SMULL, "SMULLxS", 15},
    {ARM_ID_SMLAL, "SMLALx", 22}, {ARM_ID_SMLAL, "SMLALxS", 22},
};

// By bits 22-20 + 8 x bit 9. The plain acquire/release forms run on the
// ordinary load and store handlers.
const ArmMnemonicRow ArmAcquireReleaseRows[16] = {
    {ARM_ID_STR, "STLx", 98},          {ARM_ID_LDR, "LDAx", 41},
    U,                                 U,
    {ARM_ID_STR, "STLBx", 98},         {ARM_ID_LDR, "LDABx", 41},
    {ARM_ID_STRH, "STLHx", 98},        {ARM_ID_LDRH, "LDAHx", 41},
    {ARM_ID_STREX, "STLEXx", 42},      {ARM_ID_LDREX, "LDAEXx", 41},
    {ARM_ID_STREXD, "STLEXDx", 42},    {ARM_ID_LDREXD, "LDAEXDx", 41},
    {ARM_ID_STREX, "STLEXBx", 42},     {ARM_ID_LDREX, "LDAEXBx", 41},
    {ARM_ID_STREXH, "STLEXHx", 42},    {ARM_ID_LDREXH, "LDAEXHx", 41},
};

// By bits 22-20.
const ArmMnemonicRow ArmExclusiveRows[8] = {
    {ARM_ID_STREX, "STREXx", 42},   {ARM_ID_LDREX, "LDREXx", 41},
    {ARM_ID_STREXD, "STREXDx", 42}, {ARM_ID_LDREXD, "LDREXDx", 41},
    {ARM_ID_STREXB, "STREXBx", 42}, {ARM_ID_LDREXB, "LDREXBx", 41},
    {ARM_ID_STREXH, "STREXHx", 42}, {ARM_ID_LDREXH, "LDREXHx", 41},
};

// Single rows of the multiply and miscellaneous space.
const ArmMnemonicRow ArmSwpRow = {ARM_ID_SWP, "SWPx", 14};
// Shares its id and format with the word form, so the id alone does not tell a byte swap from a
// word swap; that takes bit 22 of the instruction word. The x comes before the B because the older
// syntax writes SWPEQB, not SWPBEQ.
const ArmMnemonicRow ArmSwpbRow = {ARM_ID_SWP, "SWPxB", 14};
// Kept out of ArmLongMultiplyRows because bits 22-20 of this encoding are 010, and index 2 there
// is already UMLALx. Bit 23, which is not part of that index, separates the two.
const ArmMnemonicRow ArmUmaalRow = {ARM_ID_UMAAL, "UMAALx", 38};
// Its bits 21-20 are 10, which in ArmMultiplyRows would select MLAx, so it has to be told apart
// before that table is indexed. It takes the same four registers as MLA, hence the same format 5,
// but subtracts the product and so needs its own id.
const ArmMnemonicRow ArmMlsRow = {ARM_ID_MLS, "MLSx", 5};

// Extra loads and stores by bits 6-5 + 4 x bit 20.
const ArmMnemonicRow ArmExtraLoadStoreUserRows[8] = {
    U, {ARM_ID_STRH, "STRxHT", 16}, U, U,
    U, {ARM_ID_LDRH, "LDRxHT", 16}, {ARM_ID_LDRSB, "LDRxSBT", 16}, {ARM_ID_LDRSH, "LDRxSHT", 16},
};
// Uses the same index as the user-mode table above. LDRxD sits in the half where bit 20 is clear,
// although it is a load, because the doubleword pair is told apart by bits 6-5 instead. With bits
// 6-5 = 10, a clear bit 20 gives row 2, LDRxD, and a set one gives 2 + 4 = 6, LDRxSB. Rows 0 and 4
// are gaps since bits 6-5 = 00 belong to the multiplies and swaps.
const ArmMnemonicRow ArmExtraLoadStoreRows[8] = {
    U, {ARM_ID_STRH, "STRxH", 16}, {ARM_ID_LDRD, "LDRxD", 16}, {ARM_ID_STRD, "STRxD", 16},
    U, {ARM_ID_LDRH, "LDRxH", 16}, {ARM_ID_LDRSB, "LDRxSB", 16}, {ARM_ID_LDRSH, "LDRxSH", 16},
};

// Banked register transfers, by bit 21.
const ArmMnemonicRow ArmBankedRows[2] = {
    {ARM_ID_MRS_BANKED, "MRSx", 97}, {ARM_ID_MSR_BANKED, "MSRx", 96},
};

// Miscellaneous single rows.
const ArmMnemonicRow ArmBxRow = {ARM_ID_BX, "BXx", 17};
// The capital X belongs to the name and the lower-case x is the condition mark, so condition 0
// reads BLXEQ. The id is separate from ARM_ID_BLX_IMM because the target here comes from a
// register, not from an offset in the word.
const ArmMnemonicRow ArmBlxRegRow = {ARM_ID_BLX_REG, "BLXx", 17};
// Has the operand format of BXx and BLXx, a single register, so only the id and the text set the
// three apart.
const ArmMnemonicRow ArmBxjRow = {ARM_ID_BXJ, "BXJx", 17};
// BKPT, HLT and UDF share format 46, and all three encodings split a 16-bit immediate over bits
// 19-8 and 3-0. The word 0xE1212374, for example, holds 0x123 and 4, which join to 0x1234.
const ArmMnemonicRow ArmBkptRow = {ARM_ID_BKPT, "BKPTx", 46};
// Takes one destination and one source register. Format 18 is shared with RBITx in ArmReverseRows,
// while the other reversals there use format 40, so a change to format 18 touches both
// instructions.
const ArmMnemonicRow ArmClzRow = {ARM_ID_CLZ, "CLZx", 18};
// SMI is the older name of the instruction now written SMC. The same id also serves ArmHvcRow, so
// code that switches on ARM_ID_SMI receives both calls.
const ArmMnemonicRow ArmSmiRow = {ARM_ID_SMI, "SMIx", 86};
// Carries ARM_ID_UNEXECUTED, so it can be listed by name without having an instruction id of its
// own. Format 25 is also that of NOPx and WFEx, which take no operands either.
const ArmMnemonicRow ArmEretRow = {ARM_ID_UNEXECUTED, "ERETx", 25};
// There is no x in the text because the encoding exists only with condition 15, where the
// condition bits select the unconditional space and name no condition.
const ArmMnemonicRow ArmSetendRow = {ARM_ID_SETEND, "SETEND", 39};
// Reuses the id and the format of SMIx, so only the mnemonic or the instruction word tells the two
// apart. Code that handles one id is reached by both.
const ArmMnemonicRow ArmHvcRow = {ARM_ID_SMI, "HVCx", 86};
// Reuses the id of BKPTx, so both arrive at the same place in code that switches on the id. Unlike
// that row, the text has no condition mark.
const ArmMnemonicRow ArmHltRow = {ARM_ID_BKPT, "HLT", 46};

// Saturating add and subtract, by bits 22-21.
const ArmMnemonicRow ArmSaturatingRows[4] = {
    {ARM_ID_QADD, "QADDx", 19}, {ARM_ID_QSUB, "QSUBx", 19},
    {ARM_ID_QDADD, "QDADDx", 19}, {ARM_ID_QDSUB, "QDSUBx", 19},
};

// By 3 x bit 9 + bits 22-21.
const ArmMnemonicRow ArmCrcRows[6] = {
    {ARM_ID_CRC32B, "CRC32B", 26},  {ARM_ID_CRC32H, "CRC32H", 26},  {ARM_ID_CRC32W, "CRC32W", 26},
    {ARM_ID_CRC32CB, "CRC32CB", 26}, {ARM_ID_CRC32CH, "CRC32CH", 26}, {ARM_ID_CRC32CW, "CRC32CW", 26},
};

// Halfword multiplies, by bits 6-5 (x, y).
const ArmMnemonicRow ArmSmlaxyRows[4] = {
    {ARM_ID_SMLABB, "SMLABBx", 21}, {ARM_ID_SMLATB, "SMLATBx", 21},
    {ARM_ID_SMLABT, "SMLABTx", 21}, {ARM_ID_SMLATT, "SMLATTx", 21},
};
// By bit 6.
const ArmMnemonicRow ArmSmlawyRows[2] = {
    {ARM_ID_SMLAWB, "SMLAWBx", 21}, {ARM_ID_SMLAWT, "SMLAWTx", 21},
};
// Indexed like ArmSmlaxyRows. Bit 5 is the low index bit and selects the half of the first
// operand, so row 1 is TB and row 2 is BT, not the alphabetical order. Format 22 is that of the
// other long accumulates, UMLALx and SMLALx, since the result is a register pair here too.
const ArmMnemonicRow ArmSmlalxyRows[4] = {
    {ARM_ID_SMLALBB, "SMLALBBx", 22}, {ARM_ID_SMLALTB, "SMLALTBx", 22},
    {ARM_ID_SMLALBT, "SMLALBTx", 22}, {ARM_ID_SMLALTT, "SMLALTTx", 22},
};
// The same BB, TB, BT, TT order as the two tables above; swapping the middle rows would name the
// wrong halves. With no accumulator these take three registers, hence format 20 where the SMLA
// rows have 21.
const ArmMnemonicRow ArmSmulxyRows[4] = {
    {ARM_ID_SMULBB, "SMULBBx", 20}, {ARM_ID_SMULTB, "SMULTBx", 20},
    {ARM_ID_SMULBT, "SMULBTx", 20}, {ARM_ID_SMULTT, "SMULTTx", 20},
};
// Only the second operand is a halfword, so one letter and bit 6 alone choose the row. Bit 5 is
// set in both of these encodings and separates them from SMLAWy, so it must not enter the index:
// bits 6-5 of SMULWT are 11, and 3 would run past the two rows.
const ArmMnemonicRow ArmSmulwyRows[2] = {
    {ARM_ID_SMULWB, "SMULWBx", 20}, {ARM_ID_SMULWT, "SMULWTx", 20},
};

// The hint space, by bits 7-0 (see HintRow in the decoder).
const ArmMnemonicRow ArmHintRows[8] = {
    {ARM_ID_NOP, "NOPx", 25},   {ARM_ID_YIELD, "YIELDx", 25}, {ARM_ID_WFE, "WFEx", 25},
    {ARM_ID_WFI, "WFIx", 25},   {ARM_ID_SEV, "SEVx", 25},     {ARM_ID_SEV, "SEVLx", 25},
    {ARM_ID_NOP, "DBGx", 88},   {ARM_ID_NOP, "CSDBx", 25},
};

// By bit 22.
const ArmMnemonicRow ArmMovwtRows[2] = {
    {ARM_ID_MOV, "MOVWx", 80}, {ARM_ID_MOVT, "MOVTx", 81},
};

// Data processing, by bits 24-20 (opcode and S bit).
const ArmMnemonicRow ArmDataProcessingRows[32] = {
    {ARM_ID_AND, "ANDx", 1}, {ARM_ID_AND, "ANDxS", 1},
    {ARM_ID_EOR, "EORx", 1}, {ARM_ID_EOR, "EORxS", 1},
    {ARM_ID_SUB, "SUBx", 1}, {ARM_ID_SUB, "SUBxS", 1},
    {ARM_ID_RSB, "RSBx", 1}, {ARM_ID_RSB, "RSBxS", 1},
    {ARM_ID_ADD, "ADDx", 1}, {ARM_ID_ADD, "ADDxS", 1},
    {ARM_ID_ADC, "ADCx", 1}, {ARM_ID_ADC, "ADCxS", 1},
    {ARM_ID_SBC, "SBCx", 1}, {ARM_ID_SBC, "SBCxS", 1},
    {ARM_ID_RSC, "RSCx", 1}, {ARM_ID_RSC, "RSCxS", 1},
    {ARM_ID_MRS, "MRSx", 12}, {ARM_ID_TST, "TSTx", 3},
    {ARM_ID_MSR, "MSRx", 13}, {ARM_ID_TEQ, "TEQx", 3},
    {ARM_ID_MRS, "MRSx", 12}, {ARM_ID_CMP, "CMPx", 3},
    {ARM_ID_MSR, "MSRx", 13}, {ARM_ID_CMN, "CMNx", 3},
    {ARM_ID_ORR, "ORRx", 1}, {ARM_ID_ORR, "ORRxS", 1},
    {ARM_ID_MOV, "MOVx", 2}, {ARM_ID_MOV, "MOVxS", 2},
    {ARM_ID_BIC, "BICx", 1}, {ARM_ID_BIC, "BICxS", 1},
    {ARM_ID_MVN, "MVNx", 2}, {ARM_ID_MVN, "MVNxS", 2},
};

// Single loads and stores.
const ArmMnemonicRow ArmClrexRow = {ARM_ID_CLREX, "CLREX", 25};
// By bit 20 + 2 x bit 22.
const ArmMnemonicRow ArmLoadStoreUserRows[4] = {
    {ARM_ID_STR, "STRxT", 6}, {ARM_ID_LDR, "LDRxT", 6},
    {ARM_ID_STR, "STRxBT", 6}, {ARM_ID_LDR, "LDRxBT", 6},
};
// Same index as the user-mode table above: a byte load has bit 20 and bit 22 set, so 1 + 2 = 3
// gives LDRxB. Word and byte forms share an id, unlike the halfword forms with their own
// ARM_ID_STRH and ARM_ID_LDRH, so the access width has to come from bit 22.
const ArmMnemonicRow ArmLoadStoreRows[4] = {
    {ARM_ID_STR, "STRx", 6}, {ARM_ID_LDR, "LDRx", 6},
    {ARM_ID_STR, "STRxB", 6}, {ARM_ID_LDR, "LDRxB", 6},
};
// Has the id of plain PLD, so the intent to write shows only in the mnemonic and in the
// instruction word.
const ArmMnemonicRow ArmPldwRow = {ARM_ID_PLD, "PLDW", 84};
// Has its own id, since it hints at instruction fetches and not at data accesses, but the address
// operand keeps the format of PLD.
const ArmMnemonicRow ArmPliRow = {ARM_ID_PLI, "PLI", 84};
// The preloads lie in the condition 15 space, so the text has no condition mark. They name an
// address but no register to load, which is why they cannot use format 6 of the ordinary loads and
// stores.
const ArmMnemonicRow ArmPldRow = {ARM_ID_PLD, "PLD", 84};
// By bits 5-4.
const ArmMnemonicRow ArmBarrierRows[4] = {
    {ARM_ID_NOP, "DSB", 87}, {ARM_ID_NOP, "DMB", 87}, {ARM_ID_NOP, "ISB", 87}, U,
};

// Parallel add and subtract: six groups of six, in the row order ADD16,
// ADDSUBX, SUBADDX, SUB16, ADD8, SUB8.
const ArmMnemonicRow ArmParallelRows[36] = {
    {ARM_ID_SADD16, "SADD16x", 26},     {ARM_ID_SADDSUBX, "SADDSUBXx", 26},
    {ARM_ID_SSUBADDX, "SSUBADDXx", 26}, {ARM_ID_SSUB16, "SSUB16x", 26},
    {ARM_ID_SADD8, "SADD8x", 26},       {ARM_ID_SSUB8, "SSUB8x", 26},
    {ARM_ID_QADD16, "QADD16x", 26},     {ARM_ID_QADDSUBX, "QADDSUBXx", 26},
    {ARM_ID_QSUBADDX, "QSUBADDXx", 26}, {ARM_ID_QSUB16, "QSUB16x", 26},
    {ARM_ID_QADD8, "QADD8x", 26},       {ARM_ID_QSUB8, "QSUB8x", 26},
    {ARM_ID_SHADD16, "SHADD16x", 26},     {ARM_ID_SHADDSUBX, "SHADDSUBXx", 26},
    {ARM_ID_SHSUBADDX, "SHSUBADDXx", 26}, {ARM_ID_SHSUB16, "SHSUB16x", 26},
    {ARM_ID_SHADD8, "SHADD8x", 26},       {ARM_ID_SHSUB8, "SHSUB8x", 26},
    {ARM_ID_UADD16, "UADD16x", 26},     {ARM_ID_UADDSUBX, "UADDSUBXx", 26},
    {ARM_ID_USUBADDX, "USUBADDXx", 26}, {ARM_ID_USUB16, "USUB16x", 26},
    {ARM_ID_UADD8, "UADD8x", 26},       {ARM_ID_USUB8, "USUB8x", 26},
    {ARM_ID_UQADD16, "UQADD16x", 26},     {ARM_ID_UQADDSUBX, "UQADDSUBXx", 26},
    {ARM_ID_UQSUBADDX, "UQSUBADDXx", 26}, {ARM_ID_UQSUB16, "UQSUB16x", 26},
    {ARM_ID_UQADD8, "UQADD8x", 26},       {ARM_ID_UQSUB8, "UQSUB8x", 26},
    {ARM_ID_UHADD16, "UHADD16x", 26},     {ARM_ID_UHADDSUBX, "UHADDSUBXx", 26},
    {ARM_ID_UHSUBADDX, "UHSUBADDXx", 26}, {ARM_ID_UHSUB16, "UHSUB16x", 26},
    {ARM_ID_UHADD8, "UHADD8x", 26},       {ARM_ID_UHSUB8, "UHSUB8x", 26},
};

// Packing, saturation, reversal and extension.
const ArmMnemonicRow ArmPackRows[2] = {
    {ARM_ID_PKHBT, "PKHBTx", 32}, {ARM_ID_PKHTB, "PKHTBx", 32},
};
// Signed first, then unsigned, the order bit 22 gives the two encodings. Both share format 30
// although the bound is stored differently: SSAT holds one less than the value written and USAT
// the value itself, so a field of 7 means #8 for the first and #7 for the second.
const ArmMnemonicRow ArmSatRows[2] = {
    {ARM_ID_SSAT, "SSATx", 30}, {ARM_ID_USAT, "USATx", 30},
};
// Both rows have format 29, so the format does not say which of the two was decoded; the id or the
// text does.
const ArmMnemonicRow ArmSelRows[2] = {
    {ARM_ID_SEL16, "SEL16x", 29}, {ARM_ID_SEL, "SELx", 29},
};
// Signed first, as in ArmSatRows. The separate format is needed because these saturate two
// halfwords and have no shift on the source register, while SSAT and USAT have one.
const ArmMnemonicRow ArmSat16Rows[2] = {
    {ARM_ID_SSAT16, "SSAT16x", 31}, {ARM_ID_USAT16, "USAT16x", 31},
};
// The order follows the encodings read as bit 7 + 2 x bit 22: REVSH has both set and is row 3.
// RBITx stands in the middle with format 18, not 40, so the rows do not all share one format.
const ArmMnemonicRow ArmReverseRows[4] = {
    {ARM_ID_REV, "REVx", 40}, {ARM_ID_REV16, "REV16x", 40},
    {ARM_ID_RBIT, "RBITx", 18}, {ARM_ID_REVSH, "REVSHx", 40},
};
// By bits 22-20.
const ArmMnemonicRow ArmExtendRows[8] = {
    {ARM_ID_SXTB16, "SXTB16x", 28}, U, {ARM_ID_SXTB, "SXTBx", 28}, {ARM_ID_SXTH, "SXTHx", 28},
    {ARM_ID_UXTB16, "UXTB16x", 28}, U, {ARM_ID_UXTB, "UXTBx", 28}, {ARM_ID_UXTH, "UXTHx", 28},
};
// Row for row the adding counterpart of ArmExtendRows, with the same index and the same gaps at 1
// and 5. In the encoding, register 15 in bits 19-16 means there is nothing to add and the plain
// table applies. Bits 22-20 = 110 give UXTABx here and UXTBx there; format 27 has one more
// register than 28.
const ArmMnemonicRow ArmExtendAddRows[8] = {
    {ARM_ID_SXTAB16, "SXTAB16x", 27}, U, {ARM_ID_SXTAB, "SXTABx", 27}, {ARM_ID_SXTAH, "SXTAHx", 27},
    {ARM_ID_UXTAB16, "UXTAB16x", 27}, U, {ARM_ID_UXTAB, "UXTABx", 27}, {ARM_ID_UXTAH, "UXTAHx", 27},
};

// Signed multiplies of the media space.
const ArmMnemonicRow ArmDualMultiplyRows[4] = {
    {ARM_ID_SMUAD, "SMUADx", 35}, {ARM_ID_SMUAD, "SMUADXx", 35},
    {ARM_ID_SMUSD, "SMUSDx", 35}, {ARM_ID_SMUSD, "SMUSDXx", 35},
};
// By bits 22-20 (0 or 4) + bits 7-5.
const ArmMnemonicRow ArmDualAccumulateRows[8] = {
    {ARM_ID_SMLAD, "SMLADx", 33},   {ARM_ID_SMLAD, "SMLADXx", 33},
    {ARM_ID_SMLSD, "SMLSDx", 33},   {ARM_ID_SMLSD, "SMLSDXx", 33},
    {ARM_ID_SMLALD, "SMLALDx", 34}, {ARM_ID_SMLALD, "SMLALDXx", 34},
    {ARM_ID_SMLSLD, "SMLSLDx", 34}, {ARM_ID_SMLSLD, "SMLSLDXx", 34},
};
// Signed first. ArmCp6Rows holds the same two mnemonics in the opposite order with other ids and
// another format, so the printed text does not identify an instruction and an index into one table
// does not fit the other.
const ArmMnemonicRow ArmDivideRows[2] = {
    {ARM_ID_SDIV, "SDIVx", 20}, {ARM_ID_UDIV, "UDIVx", 20},
};
// Three pairs, the odd row of each being the rounding form, which shares the id of its neighbour.
// The raw bits 7-5 cannot serve as the index: SMMLS has 110 or 111 there, which is past the last
// row, 5. SMMUL is the SMMLA encoding with register 15 as accumulator, so it has one register less
// and format 35, not 33.
const ArmMnemonicRow ArmMostSignificantRows[6] = {
    {ARM_ID_SMMUL, "SMMULx", 35}, {ARM_ID_SMMUL, "SMMULRx", 35},
    {ARM_ID_SMMLA, "SMMLAx", 33}, {ARM_ID_SMMLA, "SMMLARx", 33},
    {ARM_ID_SMMLS, "SMMLSx", 33}, {ARM_ID_SMMLS, "SMMLSRx", 33},
};

// Bit fields, sum of absolute differences, UDF.
const ArmMnemonicRow ArmBitFieldExtractRows[2] = {
    {ARM_ID_SBFX, "SBFXx", 77}, {ARM_ID_UBFX, "UBFXx", 77},
};
// The BFI encoding with register 15 as the source. There is no source to print, so it needs a
// format of its own.
const ArmMnemonicRow ArmBfcRow = {ARM_ID_BFC, "BFCx", 79};
// The encoding stores the highest bit and the lowest bit, so the width is their difference plus
// one: 11 and 4 give 8. SBFX and UBFX store the width less one instead, so their format 77 cannot
// be reused here.
const ArmMnemonicRow ArmBfiRow = {ARM_ID_BFI, "BFIx", 78};
// The USADA8 encoding with register 15 in the accumulator field. It has to be recognised by that
// field, because the other opcode bits are the same.
const ArmMnemonicRow ArmUsad8Row = {ARM_ID_USAD8, "USAD8x", 36};
// Adds the sum of differences to a fourth register, hence a format and an id apart from USAD8x.
const ArmMnemonicRow ArmUsada8Row = {ARM_ID_USADA8, "USADA8x", 37};
// An encoding the architecture sets aside as permanently undefined, yet not the same as
// ArmUndefinedRow: it has a name and an immediate to print, and it carries ARM_ID_UNEXECUTED, not
// ARM_ID_UNDEFINED.
const ArmMnemonicRow ArmUdfRow = {ARM_ID_UNEXECUTED, "UDFx", 46};

// Block transfers, by bit 20 + 2 x bits 24-23.
const ArmMnemonicRow ArmBlockTransferRows[8] = {
    {ARM_ID_STM, "STMxDA", 7}, {ARM_ID_LDM, "LDMxDA", 7},
    {ARM_ID_STM, "STMxIA", 7}, {ARM_ID_LDM, "LDMxIA", 7},
    {ARM_ID_STM, "STMxDB", 7}, {ARM_ID_LDM, "LDMxDB", 7},
    {ARM_ID_STM, "STMxIB", 7}, {ARM_ID_LDM, "LDMxIB", 7},
};
// By bits 24-23.
const ArmMnemonicRow ArmSrsRows[4] = {
    {ARM_ID_SRS, "SRSDA", 43}, {ARM_ID_SRS, "SRSIA", 43},
    {ARM_ID_SRS, "SRSDB", 43}, {ARM_ID_SRS, "SRSIB", 43},
};
// Indexed by bits 24-23 like ArmSrsRows: 01 gives RFEIA and 10 gives RFEDB. The order is that of
// the block transfers above, but without a store and load pair per mode, so an index that includes
// bit 20 does not fit. These are condition 15 encodings and have no condition mark.
const ArmMnemonicRow ArmRfeRows[4] = {
    {ARM_ID_RFE, "RFEDA", 44}, {ARM_ID_RFE, "RFEIA", 44},
    {ARM_ID_RFE, "RFEDB", 44}, {ARM_ID_RFE, "RFEIB", 44},
};

// Branches.
const ArmMnemonicRow ArmBRow = {ARM_ID_B, "Bx", 0};
// The x is lower case and marks the condition, so this is BL, as in BLEQ, and not BLX. A
// comparison that ignores case would confuse this text with the row below.
const ArmMnemonicRow ArmBlRow = {ARM_ID_BL, "BLx", 0};
// Condition 15 turns the branch encoding into this one, so no condition can be printed. Bit 24,
// which separates B from BL elsewhere, here adds a halfword to the target, because the code it
// enters is Thumb and need not be word aligned.
const ArmMnemonicRow ArmBlxImmRow = {ARM_ID_BLX_IMM, "BLX", 0};

// Coprocessor loads, stores and two-register transfers.
const ArmMnemonicRow ArmXscaleTransferRows[2] = {
    {ARM_ID_MAR, "MARx", 24}, {ARM_ID_MRA, "MRAx", 24},
};
// By bit 0 + 2 x bit 8 + 4 x bits 21-20 + 16 x bits 24-23.
const ArmMnemonicRow ArmVfpLoadStoreRows[64] = {
    // P U = 00: two-register transfers.
    {ARM_ID_FMSRR, "FMSRRx", 69}, {ARM_ID_FMSRR, "FMSRRx", 69},
    {ARM_ID_FMDRR, "FMDRRx", 67}, {ARM_ID_FMDRR, "FMDRRx", 67},
    {ARM_ID_FMRRS, "FMRRSx", 70}, {ARM_ID_FMRRS, "FMRRSx", 70},
    {ARM_ID_FMRRD, "FMRRDx", 68}, {ARM_ID_FMRRD, "FMRRDx", 68},
    U, U, U, U, U, U, U, U,
    // P U = 01: increment after, without and with write-back.
    {ARM_ID_FSTMIAS, "FSTMIASx", 65}, {ARM_ID_FSTMIAS, "FSTMIASx", 65},
    {ARM_ID_FSTMIAD, "FSTMIADx", 66}, {ARM_ID_FSTMIAX, "FSTMIAXx", 66},
    {ARM_ID_FLDMIAS, "FLDMIASx", 65}, {ARM_ID_FLDMIAS, "FLDMIASx", 65},
    {ARM_ID_FLDMIAD, "FLDMIADx", 66}, {ARM_ID_FLDMIAX, "FLDMIAXx", 66},
    {ARM_ID_FSTMIAS, "FSTMIASx", 65}, {ARM_ID_FSTMIAS, "FSTMIASx", 65},
    {ARM_ID_FSTMIAD, "FSTMIADx", 66}, {ARM_ID_FSTMIAX, "FSTMIAXx", 66},
    {ARM_ID_FLDMIAS, "FLDMIASx", 65}, {ARM_ID_FLDMIAS, "FLDMIASx", 65},
    {ARM_ID_FLDMIAD, "FLDMIADx", 66}, {ARM_ID_FLDMIAX, "FLDMIAXx", 66},
    // P U = 10: single transfers (negative offset), decrement before.
    {ARM_ID_FSTS, "FSTSx", 63}, {ARM_ID_FSTS, "FSTSx", 63},
    {ARM_ID_FSTD, "FSTDx", 64}, {ARM_ID_FSTD, "FSTDx", 64},
    {ARM_ID_FLDS, "FLDSx", 63}, {ARM_ID_FLDS, "FLDSx", 63},
    {ARM_ID_FLDD, "FLDDx", 64}, {ARM_ID_FLDD, "FLDDx", 64},
    {ARM_ID_FSTMDBS, "FSTMDBSx", 65}, {ARM_ID_FSTMDBS, "FSTMDBSx", 65},
    {ARM_ID_FSTMDBD, "FSTMDBDx", 66}, {ARM_ID_FSTMDBX, "FSTMDBXx", 66},
    {ARM_ID_FLDMDBS, "FLDMDBSx", 65}, {ARM_ID_FLDMDBS, "FLDMDBSx", 65},
    {ARM_ID_FLDMDBD, "FLDMDBDx", 66}, {ARM_ID_FLDMDBX, "FLDMDBXx", 66},
    // P U = 11: single transfers (positive offset); no write-back form.
    {ARM_ID_FSTS, "FSTSx", 63}, {ARM_ID_FSTS, "FSTSx", 63},
    {ARM_ID_FSTD, "FSTDx", 64}, {ARM_ID_FSTD, "FSTDx", 64},
    {ARM_ID_FLDS, "FLDSx", 63}, {ARM_ID_FLDS, "FLDSx", 63},
    {ARM_ID_FLDD, "FLDDx", 64}, {ARM_ID_FLDD, "FLDDx", 64},
    U, U, U, U, U, U, U, U,
};
// By bit 20.
const ArmMnemonicRow ArmCoprocessorTransferRows[2] = {
    {ARM_ID_MCRR, "MCRRx", 83}, {ARM_ID_MRRC, "MRRCx", 83},
};
// By bit 20 + 2 x bit 22.
const ArmMnemonicRow ArmCoprocessorLoadStoreRows[4] = {
    {ARM_ID_STC, "STCx", 9}, {ARM_ID_LDC, "LDCx", 9},
    {ARM_ID_STC, "STCxL", 9}, {ARM_ID_LDC, "LDCxL", 9},
};

// Coprocessor data processing and register transfers.
// XScale accumulator, by bits 19-16.
const ArmMnemonicRow ArmXscaleMultiplyRows[16] = {
    {ARM_ID_MIA, "MIAx", 23}, U, U, U, U, U, U, U,
    {ARM_ID_MIAPH, "MIAPHx", 23}, U, U, U,
    {ARM_ID_MIABB, "MIABBx", 23}, {ARM_ID_MIABT, "MIABTx", 23},
    {ARM_ID_MIATB, "MIATBx", 23}, {ARM_ID_MIATT, "MIATTx", 23},
};
// Coprocessor-6 extension.
const ArmMnemonicRow ArmCp6Rows[14] = {
    {ARM_ID_CP6_UDIV, "UDIVx", 89},     {ARM_ID_CP6_SDIV, "SDIVx", 89},
    {ARM_ID_CNT32, "CNT32x", 92},       {ARM_ID_BITCNT2, "BITCNT2x", 89},
    {ARM_ID_AND3, "AND3x", 90},         {ARM_ID_AND3ONE, "AND3ONEx", 90},
    {ARM_ID_QADDSUB, "QADDSUBx", 91},   {ARM_ID_QDADDSUB, "QDADDSUBx", 91},
    {ARM_ID_CMP4X4, "CMP4X4x", 89},     {ARM_ID_CMP4X4S, "CMP4X4Sx", 89},
    {ARM_ID_CMP1X4, "CMP1X4x", 89},     {ARM_ID_CMP1X4S, "CMP1X4Sx", 89},
    {ARM_ID_CMP1X3, "CMP1X3x", 89},     {ARM_ID_CMP1X3S, "CMP1X3Sx", 89},
};
// Half-precision register transfers (cp 9), by bit 20.
const ArmMnemonicRow ArmHalfTransferRows[2] = {
    {ARM_ID_FMHR, "FMHRx", 57}, {ARM_ID_FMRH, "FMRHx", 58},
};
// Condition 15, by bit 8 + 2 x bits 21-20.
const ArmMnemonicRow ArmVselRows[8] = {
    {ARM_ID_UNEXECUTED, "VSELEQ.F32", 48}, {ARM_ID_UNEXECUTED, "VSELEQ.F64", 47},
    {ARM_ID_UNEXECUTED, "VSELVS.F32", 48}, {ARM_ID_UNEXECUTED, "VSELVS.F64", 47},
    {ARM_ID_UNEXECUTED, "VSELGE.F32", 48}, {ARM_ID_UNEXECUTED, "VSELGE.F64", 47},
    {ARM_ID_UNEXECUTED, "VSELGT.F32", 48}, {ARM_ID_UNEXECUTED, "VSELGT.F64", 47},
};
// Condition 15, by bit 8 + 2 x bit 6.
const ArmMnemonicRow ArmMaxMinRows[4] = {
    {ARM_ID_UNEXECUTED, "VMAXNM.F32", 48}, {ARM_ID_UNEXECUTED, "VMAXNM.F64", 47},
    {ARM_ID_UNEXECUTED, "VMINNM.F32", 48}, {ARM_ID_UNEXECUTED, "VMINNM.F64", 47},
};
// By v = bit 8 + 2 x bit 6 + 4 x bits 21-20 + 16 x bit 23: row v for v below
// 18, row v - 2 for v 20 to 29 (v 18 and 19 are undefined).
const ArmMnemonicRow ArmVfpThreeOperandRows[28] = {
    {ARM_ID_FMACS, "FMACSx", 48},   {ARM_ID_FMACD, "FMACDx", 47},
    {ARM_ID_FNMACS, "FNMACSx", 48}, {ARM_ID_FNMACD, "FNMACDx", 47},
    {ARM_ID_FMSCS, "FMSCSx", 48},   {ARM_ID_FMSCD, "FMSCDx", 47},
    {ARM_ID_FNMSCS, "FNMSCSx", 48}, {ARM_ID_FNMSCD, "FNMSCDx", 47},
    {ARM_ID_FMULS, "FMULSx", 48},   {ARM_ID_FMULD, "FMULDx", 47},
    {ARM_ID_FNMULS, "FNMULSx", 48}, {ARM_ID_FNMULD, "FNMULDx", 47},
    {ARM_ID_FADDS, "FADDSx", 48},   {ARM_ID_FADDD, "FADDDx", 47},
    {ARM_ID_FSUBS, "FSUBSx", 48},   {ARM_ID_FSUBD, "FSUBDx", 47},
    {ARM_ID_FDIVS, "FDIVSx", 48},   {ARM_ID_FDIVD, "FDIVDx", 47},
    {ARM_ID_VFNMSS, "VFNMSx.F32", 48}, {ARM_ID_VFNMSD, "VFNMSx.F64", 47},
    {ARM_ID_VFNMAS, "VFNMAx.F32", 48}, {ARM_ID_VFNMAD, "VFNMAx.F64", 47},
    {ARM_ID_VFMAS, "VFMAx.F32", 48},   {ARM_ID_VFMAD, "VFMAx.F64", 47},
    {ARM_ID_VFMSS, "VFMSx.F32", 48},   {ARM_ID_VFMSD, "VFMSx.F64", 47},
    {ARM_ID_FCONSTS, "FCONSTSx", 72}, {ARM_ID_FCONSTD, "FCONSTDx", 71},
};
// Condition 15, by u - 32 (u = bit 8 + 2 x bit 7 + 4 x bits 19-16).
const ArmMnemonicRow ArmVfpV8Rows[32] = {
    {ARM_ID_UNEXECUTED, "VRINTA.F32", 54}, {ARM_ID_UNEXECUTED, "VRINTA.F64", 51}, U, U,
    {ARM_ID_UNEXECUTED, "VRINTN.F32", 54}, {ARM_ID_UNEXECUTED, "VRINTN.F64", 51}, U, U,
    {ARM_ID_UNEXECUTED, "VRINTP.F32", 54}, {ARM_ID_UNEXECUTED, "VRINTP.F64", 51}, U, U,
    {ARM_ID_UNEXECUTED, "VRINTM.F32", 54}, {ARM_ID_UNEXECUTED, "VRINTM.F64", 51}, U, U,
    {ARM_ID_UNEXECUTED, "VCVTA.U32.F32", 54}, {ARM_ID_UNEXECUTED, "VCVTA.U32.F64", 53},
    {ARM_ID_UNEXECUTED, "VCVTA.S32.F32", 54}, {ARM_ID_UNEXECUTED, "VCVTA.S32.F64", 53},
    {ARM_ID_UNEXECUTED, "VCVTN.U32.F32", 54}, {ARM_ID_UNEXECUTED, "VCVTN.U32.F64", 53},
    {ARM_ID_UNEXECUTED, "VCVTN.S32.F32", 54}, {ARM_ID_UNEXECUTED, "VCVTN.S32.F64", 53},
    {ARM_ID_UNEXECUTED, "VCVTP.U32.F32", 54}, {ARM_ID_UNEXECUTED, "VCVTP.U32.F64", 53},
    {ARM_ID_UNEXECUTED, "VCVTP.S32.F32", 54}, {ARM_ID_UNEXECUTED, "VCVTP.S32.F64", 53},
    {ARM_ID_UNEXECUTED, "VCVTM.U32.F32", 54}, {ARM_ID_UNEXECUTED, "VCVTM.U32.F64", 53},
    {ARM_ID_UNEXECUTED, "VCVTM.S32.F32", 54}, {ARM_ID_UNEXECUTED, "VCVTM.S32.F64", 53},
};
// By u = bit 8 + 2 x bit 7 + 4 x bits 19-16.
const ArmMnemonicRow ArmVfpTwoOperandRows[64] = {
    {ARM_ID_FCPYS, "FCPYSx", 54},   {ARM_ID_FCPYD, "FCPYDx", 51},
    {ARM_ID_FABSS, "FABSSx", 54},   {ARM_ID_FABSD, "FABSDx", 51},
    {ARM_ID_FNEGS, "FNEGSx", 54},   {ARM_ID_FNEGD, "FNEGDx", 51},
    {ARM_ID_FSQRTS, "FSQRTSx", 54}, {ARM_ID_FSQRTD, "FSQRTDx", 51},
    {ARM_ID_VCVTB_F32_F16, "VCVTBx.F32.F16", 54}, {ARM_ID_VCVTB_F64_F16, "VCVTBx.F64.F16", 52},
    {ARM_ID_VCVTT_F32_F16, "VCVTTx.F32.F16", 54}, {ARM_ID_VCVTT_F64_F16, "VCVTTx.F64.F16", 52},
    {ARM_ID_VCVTB_F16_F32, "VCVTBx.F16.F32", 54}, {ARM_ID_VCVTB_F16_F64, "VCVTBx.F16.F64", 53},
    {ARM_ID_VCVTT_F16_F32, "VCVTTx.F16.F32", 54}, {ARM_ID_VCVTT_F16_F64, "VCVTTx.F16.F64", 53},
    {ARM_ID_FCMPS, "FCMPSx", 54},   {ARM_ID_FCMPD, "FCMPDx", 51},
    {ARM_ID_FCMPES, "FCMPESx", 54}, {ARM_ID_FCMPED, "FCMPEDx", 51},
    {ARM_ID_FCMPZS, "FCMPZSx", 49}, {ARM_ID_FCMPZD, "FCMPZDx", 50},
    {ARM_ID_FCMPEZS, "FCMPEZSx", 49}, {ARM_ID_FCMPEZD, "FCMPEZDx", 50},
    {ARM_ID_UNEXECUTED, "VRINTRx.F32", 54}, {ARM_ID_UNEXECUTED, "VRINTRx.F64", 51},
    {ARM_ID_UNEXECUTED, "VRINTZx.F32", 54}, {ARM_ID_UNEXECUTED, "VRINTZx.F64", 51},
    {ARM_ID_UNEXECUTED, "VRINTXx.F32", 54}, {ARM_ID_UNEXECUTED, "VRINTXx.F64", 51},
    {ARM_ID_FCVTDS, "FCVTDSx", 52}, {ARM_ID_FCVTSD, "FCVTSDx", 53},
    {ARM_ID_FUITOS, "FUITOSx", 54}, {ARM_ID_FUITOD, "FUITODx", 52},
    {ARM_ID_FSITOS, "FSITOSx", 54}, {ARM_ID_FSITOD, "FSITODx", 52},
    {ARM_ID_FUITOH, "FUITOHx", 54}, {ARM_ID_FSITOH, "FSITOHx", 54},
    U, U,
    {ARM_ID_FSHTOS, "FSHTOSx", 74}, {ARM_ID_FSHTOD, "FSHTODx", 73},
    {ARM_ID_FSLTOS, "FSLTOSx", 74}, {ARM_ID_FSLTOD, "FSLTODx", 73},
    {ARM_ID_FUHTOS, "FUHTOSx", 74}, {ARM_ID_FUHTOD, "FUHTODx", 73},
    {ARM_ID_FULTOS, "FULTOSx", 74}, {ARM_ID_FULTOD, "FULTODx", 73},
    {ARM_ID_FTOUIS, "FTOUISx", 54}, {ARM_ID_FTOUID, "FTOUIDx", 53},
    {ARM_ID_FTOUIZS, "FTOUIZSx", 54}, {ARM_ID_FTOUIZD, "FTOUIZDx", 53},
    {ARM_ID_FTOSIS, "FTOSISx", 54}, {ARM_ID_FTOSID, "FTOSIDx", 53},
    {ARM_ID_FTOSIZS, "FTOSIZSx", 54}, {ARM_ID_FTOSIZD, "FTOSIZDx", 53},
    {ARM_ID_FTOSHS, "FTOSHSx", 74}, {ARM_ID_FTOSHD, "FTOSHDx", 73},
    {ARM_ID_FTOSLS, "FTOSLSx", 74}, {ARM_ID_FTOSLD, "FTOSLDx", 73},
    {ARM_ID_FTOUHS, "FTOUHSx", 74}, {ARM_ID_FTOUHD, "FTOUHDx", 73},
    {ARM_ID_FTOULS, "FTOULSx", 74}, {ARM_ID_FTOULD, "FTOULDx", 73},
};
// Single-precision and system-register transfers.
const ArmMnemonicRow ArmVfpSingleTransferRows[2] = {
    {ARM_ID_FMSR, "FMSRx", 55}, {ARM_ID_FMRS, "FMRSx", 56},
};
// This is the FMRX encoding that reads FPSCR with register 15 as the destination. It copies the
// comparison flags into the processor flags and writes no core register, so it has its own id and
// must be picked out before ArmVfpSystemTransferRows is used.
const ArmMnemonicRow ArmFmstatRow = {ARM_ID_FMSTAT, "FMSTATx", 25};
// Row 0 writes the system register and row 1 reads it, following bit 20 as in the single-precision
// transfers above. The formats differ because the destination is printed first, which swaps the
// core and system registers.
const ArmMnemonicRow ArmVfpSystemTransferRows[2] = {
    {ARM_ID_FMXR, "FMXRx", 61}, {ARM_ID_FMRX, "FMRXx", 62},
};
// By bits 21-20.
const ArmMnemonicRow ArmVfpDoubleHalfRows[4] = {
    {ARM_ID_FMDLR, "FMDLRx", 59}, {ARM_ID_FMRDL, "FMRDLx", 60},
    {ARM_ID_FMDHR, "FMDHRx", 59}, {ARM_ID_FMRDH, "FMRDHx", 60},
};
// NEON scalar moves, by bit 20 + 2 x bits 23-22. Advanced SIMD only, so
// recognised but not executed, as every NEON word.
const ArmMnemonicRow ArmScalarMoveRows[8] = {
    {ARM_ID_UNEXECUTED, "VMOV.16", 94}, {ARM_ID_UNEXECUTED, "VMOV.S16", 93},
    {ARM_ID_UNEXECUTED, "VMOV.8", 94},  {ARM_ID_UNEXECUTED, "VMOV.S8", 93},
    U,                                  {ARM_ID_UNEXECUTED, "VMOV.U16", 93},
    U,                                  {ARM_ID_UNEXECUTED, "VMOV.U8", 93},
};
// By bit 5 + 2 x bit 22.
const ArmMnemonicRow ArmVdupRows[4] = {
    {ARM_ID_UNEXECUTED, "VDUP.32", 95},
    {ARM_ID_UNEXECUTED, "VDUP.16", 95},
    {ARM_ID_UNEXECUTED, "VDUP.8", 95},
    U,
};
// By bit 4 + 2 x bit 20.
const ArmMnemonicRow ArmCoprocessorOpRows[4] = {
    {ARM_ID_CDP, "CDPx", 10}, {ARM_ID_MCR, "MCRx", 8},
    {ARM_ID_CDP, "CDPx", 10}, {ARM_ID_MRC, "MRCx", 8},
};

// Software interrupt (every condition).
const ArmMnemonicRow ArmSwiRow = {ARM_ID_SWI, "SWIx", 11};

#undef U

// Makes one registry entry from the array's name as text, its first row and its row count. The
// argument must be the array itself: sizeof on a pointer would give a wrong count without an
// error.
#define TABLE(rows) {#rows, rows, sizeof(rows) / sizeof(rows[0])}
// The counterpart for a lone row: it takes the address and gives a count of 1, so a reader can
// walk single rows and tables with the same loop.
#define SINGLE(row) {#row, &row, 1}

// Registry of the rows above, in the order of their definition. Entries point at the tables and
// copy nothing. A new table has to be added here by hand; leaving it out still compiles, but a
// walk over the registry would miss it. ArmUndefinedRow has no entry of its own, though a walk
// meets its copies in every gap.
static const ArmMnemonicTable all_tables[] = {
    TABLE(ArmCpsRows), TABLE(ArmMultiplyRows), TABLE(ArmLongMultiplyRows),
    TABLE(ArmAcquireReleaseRows), TABLE(ArmExclusiveRows),
    SINGLE(ArmSwpRow), SINGLE(ArmSwpbRow), SINGLE(ArmUmaalRow), SINGLE(ArmMlsRow),
    TABLE(ArmExtraLoadStoreUserRows), TABLE(ArmExtraLoadStoreRows), TABLE(ArmBankedRows),
    SINGLE(ArmBxRow), SINGLE(ArmBlxRegRow), SINGLE(ArmBxjRow), SINGLE(ArmBkptRow),
    SINGLE(ArmClzRow), SINGLE(ArmSmiRow), SINGLE(ArmEretRow), SINGLE(ArmSetendRow),
    SINGLE(ArmHvcRow), SINGLE(ArmHltRow),
    TABLE(ArmSaturatingRows), TABLE(ArmCrcRows), TABLE(ArmSmlaxyRows), TABLE(ArmSmlawyRows),
    TABLE(ArmSmlalxyRows), TABLE(ArmSmulxyRows), TABLE(ArmSmulwyRows),
    TABLE(ArmHintRows), TABLE(ArmMovwtRows), TABLE(ArmDataProcessingRows),
    SINGLE(ArmClrexRow), TABLE(ArmLoadStoreUserRows), TABLE(ArmLoadStoreRows),
    SINGLE(ArmPldwRow), SINGLE(ArmPliRow), SINGLE(ArmPldRow), TABLE(ArmBarrierRows),
    TABLE(ArmParallelRows), TABLE(ArmPackRows), TABLE(ArmSatRows), TABLE(ArmSelRows),
    TABLE(ArmSat16Rows), TABLE(ArmReverseRows), TABLE(ArmExtendRows), TABLE(ArmExtendAddRows),
    TABLE(ArmDualMultiplyRows), TABLE(ArmDualAccumulateRows), TABLE(ArmDivideRows),
    TABLE(ArmMostSignificantRows), TABLE(ArmBitFieldExtractRows),
    SINGLE(ArmBfcRow), SINGLE(ArmBfiRow), SINGLE(ArmUsad8Row), SINGLE(ArmUsada8Row),
    SINGLE(ArmUdfRow),
    TABLE(ArmBlockTransferRows), TABLE(ArmSrsRows), TABLE(ArmRfeRows),
    SINGLE(ArmBRow), SINGLE(ArmBlRow), SINGLE(ArmBlxImmRow),
    TABLE(ArmXscaleTransferRows), TABLE(ArmVfpLoadStoreRows), TABLE(ArmCoprocessorTransferRows),
    TABLE(ArmCoprocessorLoadStoreRows),
    TABLE(ArmXscaleMultiplyRows), TABLE(ArmCp6Rows), TABLE(ArmHalfTransferRows),
    TABLE(ArmVselRows), TABLE(ArmMaxMinRows), TABLE(ArmVfpThreeOperandRows),
    TABLE(ArmVfpV8Rows), TABLE(ArmVfpTwoOperandRows), TABLE(ArmVfpSingleTransferRows),
    SINGLE(ArmFmstatRow), TABLE(ArmVfpSystemTransferRows), TABLE(ArmVfpDoubleHalfRows),
    TABLE(ArmScalarMoveRows), TABLE(ArmVdupRows), TABLE(ArmCoprocessorOpRows),
    SINGLE(ArmSwiRow),
};

#undef TABLE
#undef SINGLE

// Gives the whole registry to a caller that wants to visit every row. The count is written
// unconditionally, so the pointer must not be null. It counts tables, not rows; the length of each
// table is in its own entry.
const ArmMnemonicTable *ArmMnemonicTables(size_t *count)
{
    *count = sizeof(all_tables) / sizeof(all_tables[0]);
    // The array decays to a pointer here, so the count is the only bound the caller has. The
    // storage is static: it stays valid for the life of the program and must not be freed.
    return all_tables;
}
