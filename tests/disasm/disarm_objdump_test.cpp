// Differential check of instruction ids against an independent decoder: the
// cross toolchain's disassembler. Seeded random words from every encoding
// space are decoded by both; the disassembler's mnemonic names the
// instruction, which must match the id our decoder chose.
//
// Skipped when arm-none-eabi-objdump is not installed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "disasm/arm_ids.h"
#include "disasm/disarm.h"
#include "disarm_fixture.h"

namespace {

using disarm_test::DisarmTest;

// RunObjdump and the skip message use this constant, while HaveObjdump spells the name out in its
// own literal, so switching to another tool means changing both.
const char kObjdump[] = "arm-none-eabi-objdump";

// Runs the tool through the shell with its output discarded. The shell returns a non-zero status
// when the command is not found, so a missing tool and one that fails to start both read as
// absent.
bool HaveObjdump()
{
    return system("arm-none-eabi-objdump --version >/dev/null 2>&1") == 0;
}

// What the disassembler printed for one word. An entry that no output line filled keeps an empty
// mnemonic, which ExpectedIds answers with false, so the word is counted as skipped instead of
// being compared.
struct Disassembled {
    std::string mnemonic; // lower case, as printed
    // The text between the third and fourth tab after the colon; a remark behind a further tab is
    // not kept.
    std::string operands;
    bool undefined = false;
    bool unpredictable = false;
};

// Disassembles the words (little-endian, one per 4 bytes) in one run.
std::vector<Disassembled> RunObjdump(const std::vector<uint32_t> &words)
{
    // Sized before parsing, so that entry i belongs to words[i] even when some lines are missing
    // or do not parse.
    std::vector<Disassembled> out(words.size());
    char path[] = "/tmp/disarm_words_XXXXXX";
    int fd = mkstemp(path);
    // Failures here and below return an empty vector. The test compares its size with the number
    // of words, so a failed run stops the test and is not taken for agreement.
    if (fd < 0)
        return {};
    // The bytes are taken out by shifting, lowest first, so the file does not depend on the byte
    // order of the host. For example, 0xE1A00000 is written as 00 00 A0 E1.
    std::vector<unsigned char> bytes;
    for (uint32_t w : words)
        for (int i = 0; i < 4; i++)
            bytes.push_back(static_cast<unsigned char>(w >> (8 * i)));
    // A short write counts as a failure too, since the words missing at the end would otherwise
    // look like words the disassembler had nothing to say about.
    bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    if (!written) {
        unlink(path);
        return {};
    }
    // A raw binary has no header to name its architecture or sections, hence the explicit -b and
    // -m and the -D that disassembles everything. Addresses start at 0, which is what lets the
    // loop below turn an address into an index.
    std::string command = std::string(kObjdump) + " -D -b binary -m armv8-a " + path;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        unlink(path);
        return {};
    }
    char line[512];
    while (fgets(line, sizeof(line), pipe) != nullptr) {
        // "   1c:\te6100f10 \tsadd16\tr0, r0, r0"
        unsigned long address = 0;
        char *colon = strchr(line, ':');
        // The banner lines have to be rejected here. "Disassembly of section .data:" starts with
        // the hex digit D, so sscanf reports one conversion with the value 13, and only the
        // multiple-of-4 test drops it. The label line "00000000 <.data>:" does pass as address 0,
        // but it has nothing after its colon and leaves entry 0 empty until the real line for
        // address 0 fills it.
        if (colon == nullptr || sscanf(line, " %lx:", &address) != 1 || address % 4 != 0)
            continue;
        // One word per 4 bytes: the line for address 0x1c is entry 7.
        size_t index = address / 4;
        if (index >= out.size())
            continue;
        std::string rest(colon + 1);
        while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r'))
            rest.pop_back();
        // The text after the colon starts with a tab, so fields[0] is empty. In the sample line
        // above, fields[1] is the hex word, fields[2] is "sadd16" and fields[3] is "r0, r0, r0".
        std::vector<std::string> fields;
        std::stringstream ss(rest);
        std::string field;
        while (std::getline(ss, field, '\t'))
            fields.push_back(field);
        Disassembled &d = out[index];
        // Both markers are searched for in the whole remainder of the line, because they may stand
        // in a field that is not kept.
        d.undefined = rest.find("UNDEFINED") != std::string::npos;
        d.unpredictable = rest.find("UNPREDICTABLE") != std::string::npos;
        if (fields.size() >= 3)
            d.mnemonic = fields[2];
        if (fields.size() >= 4)
            d.operands = fields[3];
        // The id tables are searched by exact name, so a padded "nop " would miss its entry.
        while (!d.mnemonic.empty() && isspace(static_cast<unsigned char>(d.mnemonic.back())))
            d.mnemonic.pop_back();
    }
    // The pipe is closed first, which waits for the disassembler to end; only then is its input
    // file removed.
    pclose(pipe);
    unlink(path);
    return out;
}

// Suffixes that ExpectedIds may strip. "hs" and "lo" are the other spellings of "cs" and "cc".
// Condition 14 is printed without a suffix, so "al" has no entry.
const char *const kConditions[] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc", "hi",
                                   "ls", "ge", "lt", "gt", "le", "hs", "lo"};

// Instruction names whose id does not depend on operands.
const std::map<std::string, uint32_t> &FixedIds()
{
    // Built once, on the first call, and shared from then on. The steps inside depend on their
    // order: the literal table comes first, because the S forms copy ids out of it.
    static const std::map<std::string, uint32_t> ids = [] {
        // Many names share one id because the decoder's ids are coarser than the mnemonics: shifts
        // such as "lsl" are moves with a shifted operand, and "ldrb" is LDR with a size bit. Names
        // the decoder recognises without executing map to ARM_ID_UNEXECUTED.
        std::map<std::string, uint32_t> m = {
            {"and", ARM_ID_AND}, {"eor", ARM_ID_EOR}, {"sub", ARM_ID_SUB}, {"rsb", ARM_ID_RSB},
            {"add", ARM_ID_ADD}, {"adc", ARM_ID_ADC}, {"sbc", ARM_ID_SBC}, {"rsc", ARM_ID_RSC},
            {"tst", ARM_ID_TST}, {"teq", ARM_ID_TEQ}, {"cmp", ARM_ID_CMP}, {"cmn", ARM_ID_CMN},
            {"orr", ARM_ID_ORR}, {"mov", ARM_ID_MOV}, {"bic", ARM_ID_BIC}, {"mvn", ARM_ID_MVN},
            {"lsl", ARM_ID_MOV}, {"lsr", ARM_ID_MOV}, {"asr", ARM_ID_MOV}, {"ror", ARM_ID_MOV},
            {"rrx", ARM_ID_MOV}, {"movw", ARM_ID_MOV}, {"movt", ARM_ID_MOVT},
            {"ldr", ARM_ID_LDR}, {"ldrb", ARM_ID_LDR}, {"ldrt", ARM_ID_LDR}, {"ldrbt", ARM_ID_LDR},
            {"str", ARM_ID_STR}, {"strb", ARM_ID_STR}, {"strt", ARM_ID_STR}, {"strbt", ARM_ID_STR},
            {"ldrh", ARM_ID_LDRH}, {"ldrht", ARM_ID_LDRH}, {"strh", ARM_ID_STRH},
            {"strht", ARM_ID_STRH}, {"ldrsb", ARM_ID_LDRSB}, {"ldrsbt", ARM_ID_LDRSB},
            {"ldrsh", ARM_ID_LDRSH}, {"ldrsht", ARM_ID_LDRSH}, {"ldrd", ARM_ID_LDRD},
            {"strd", ARM_ID_STRD},
            {"ldm", ARM_ID_LDM}, {"ldmia", ARM_ID_LDM}, {"ldmib", ARM_ID_LDM},
            {"ldmda", ARM_ID_LDM}, {"ldmdb", ARM_ID_LDM}, {"stm", ARM_ID_STM},
            {"stmia", ARM_ID_STM}, {"stmib", ARM_ID_STM}, {"stmda", ARM_ID_STM},
            {"stmdb", ARM_ID_STM},
            {"svc", ARM_ID_SWI}, {"cdp", ARM_ID_CDP}, {"cdp2", ARM_ID_CDP}, {"ldc", ARM_ID_LDC},
            {"ldcl", ARM_ID_LDC}, {"ldc2", ARM_ID_LDC}, {"ldc2l", ARM_ID_LDC}, {"stc", ARM_ID_STC},
            {"stcl", ARM_ID_STC}, {"stc2", ARM_ID_STC}, {"stc2l", ARM_ID_STC}, {"mcr", ARM_ID_MCR},
            {"mcr2", ARM_ID_MCR}, {"mrc", ARM_ID_MRC}, {"mrc2", ARM_ID_MRC},
            {"mcrr", ARM_ID_MCRR}, {"mcrr2", ARM_ID_MCRR}, {"mrrc", ARM_ID_MRRC},
            {"mrrc2", ARM_ID_MRRC},
            {"swp", ARM_ID_SWP}, {"swpb", ARM_ID_SWP}, {"mul", ARM_ID_MUL}, {"mla", ARM_ID_MLA},
            {"smull", ARM_ID_SMULL}, {"smlal", ARM_ID_SMLAL}, {"umull", ARM_ID_UMULL},
            {"umlal", ARM_ID_UMLAL}, {"bkpt", ARM_ID_BKPT}, {"hlt", ARM_ID_BKPT},
            {"nop", ARM_ID_NOP}, {"dbg", ARM_ID_NOP}, {"csdb", ARM_ID_NOP}, {"dsb", ARM_ID_NOP},
            {"dmb", ARM_ID_NOP}, {"isb", ARM_ID_NOP}, {"ssbb", ARM_ID_NOP}, {"pssbb", ARM_ID_NOP},
            {"esb", ARM_ID_NOP}, {"sb", ARM_ID_NOP},
            {"bx", ARM_ID_BX}, {"clz", ARM_ID_CLZ}, {"qadd", ARM_ID_QADD}, {"qdadd", ARM_ID_QDADD},
            {"qsub", ARM_ID_QSUB}, {"qdsub", ARM_ID_QDSUB},
            {"smulbb", ARM_ID_SMULBB}, {"smultb", ARM_ID_SMULTB}, {"smulbt", ARM_ID_SMULBT},
            {"smultt", ARM_ID_SMULTT}, {"smulwb", ARM_ID_SMULWB}, {"smulwt", ARM_ID_SMULWT},
            {"smlabb", ARM_ID_SMLABB}, {"smlatb", ARM_ID_SMLATB}, {"smlabt", ARM_ID_SMLABT},
            {"smlatt", ARM_ID_SMLATT}, {"smlawb", ARM_ID_SMLAWB}, {"smlawt", ARM_ID_SMLAWT},
            {"smlalbb", ARM_ID_SMLALBB}, {"smlaltb", ARM_ID_SMLALTB},
            {"smlalbt", ARM_ID_SMLALBT}, {"smlaltt", ARM_ID_SMLALTT},
            {"b", ARM_ID_B}, {"bl", ARM_ID_BL},
            {"pkhbt", ARM_ID_PKHBT}, {"pkhtb", ARM_ID_PKHTB}, {"sel", ARM_ID_SEL},
            {"sxtah", ARM_ID_SXTAH}, {"sxtab16", ARM_ID_SXTAB16}, {"sxtab", ARM_ID_SXTAB},
            {"uxtah", ARM_ID_UXTAH}, {"uxtab16", ARM_ID_UXTAB16}, {"uxtab", ARM_ID_UXTAB},
            {"sxth", ARM_ID_SXTH}, {"sxtb16", ARM_ID_SXTB16}, {"sxtb", ARM_ID_SXTB},
            {"uxth", ARM_ID_UXTH}, {"uxtb16", ARM_ID_UXTB16}, {"uxtb", ARM_ID_UXTB},
            {"smlad", ARM_ID_SMLAD}, {"smladx", ARM_ID_SMLAD}, {"smlsd", ARM_ID_SMLSD},
            {"smlsdx", ARM_ID_SMLSD}, {"smlald", ARM_ID_SMLALD}, {"smlaldx", ARM_ID_SMLALD},
            {"smlsld", ARM_ID_SMLSLD}, {"smlsldx", ARM_ID_SMLSLD}, {"smmla", ARM_ID_SMMLA},
            {"smmlar", ARM_ID_SMMLA}, {"smmls", ARM_ID_SMMLS}, {"smmlsr", ARM_ID_SMMLS},
            {"smmul", ARM_ID_SMMUL}, {"smmulr", ARM_ID_SMMUL}, {"smuad", ARM_ID_SMUAD},
            {"smuadx", ARM_ID_SMUAD}, {"smusd", ARM_ID_SMUSD}, {"smusdx", ARM_ID_SMUSD},
            {"ssat", ARM_ID_SSAT}, {"usat", ARM_ID_USAT}, {"ssat16", ARM_ID_SSAT16},
            {"usat16", ARM_ID_USAT16}, {"umaal", ARM_ID_UMAAL}, {"usad8", ARM_ID_USAD8},
            {"usada8", ARM_ID_USADA8}, {"setend", ARM_ID_SETEND}, {"rev", ARM_ID_REV},
            {"rev16", ARM_ID_REV16}, {"revsh", ARM_ID_REVSH}, {"bxj", ARM_ID_BXJ},
            {"srsda", ARM_ID_SRS}, {"srsia", ARM_ID_SRS}, {"srsdb", ARM_ID_SRS},
            {"srsib", ARM_ID_SRS}, {"rfeda", ARM_ID_RFE}, {"rfeia", ARM_ID_RFE},
            {"rfedb", ARM_ID_RFE}, {"rfeib", ARM_ID_RFE}, {"cps", ARM_ID_CPS},
            {"cpsie", ARM_ID_CPS}, {"cpsid", ARM_ID_CPS},
            {"ldrex", ARM_ID_LDREX}, {"strex", ARM_ID_STREX}, {"ldrexb", ARM_ID_LDREXB},
            {"strexb", ARM_ID_STREXB}, {"ldrexh", ARM_ID_LDREXH}, {"strexh", ARM_ID_STREXH},
            {"ldrexd", ARM_ID_LDREXD}, {"strexd", ARM_ID_STREXD}, {"clrex", ARM_ID_CLREX},
            {"yield", ARM_ID_YIELD}, {"wfi", ARM_ID_WFI}, {"wfe", ARM_ID_WFE}, {"sev", ARM_ID_SEV},
            {"sevl", ARM_ID_SEV},
            {"lda", ARM_ID_LDR}, {"ldab", ARM_ID_LDR}, {"ldah", ARM_ID_LDRH}, {"stl", ARM_ID_STR},
            {"stlb", ARM_ID_STR}, {"stlh", ARM_ID_STRH}, {"ldaex", ARM_ID_LDREX},
            {"ldaexb", ARM_ID_LDREX}, {"ldaexh", ARM_ID_LDREXH}, {"ldaexd", ARM_ID_LDREXD},
            {"stlex", ARM_ID_STREX}, {"stlexb", ARM_ID_STREX}, {"stlexh", ARM_ID_STREXH},
            {"stlexd", ARM_ID_STREXD},
            {"sbfx", ARM_ID_SBFX}, {"ubfx", ARM_ID_UBFX}, {"bfi", ARM_ID_BFI}, {"bfc", ARM_ID_BFC},
            {"rbit", ARM_ID_RBIT}, {"mls", ARM_ID_MLS}, {"pld", ARM_ID_PLD}, {"pldw", ARM_ID_PLD},
            {"sdiv", ARM_ID_SDIV}, {"udiv", ARM_ID_UDIV}, {"smc", ARM_ID_SMI}, {"hvc", ARM_ID_SMI},
            {"pli", ARM_ID_PLI}, {"crc32b", ARM_ID_CRC32B}, {"crc32h", ARM_ID_CRC32H},
            {"crc32w", ARM_ID_CRC32W}, {"crc32cb", ARM_ID_CRC32CB}, {"crc32ch", ARM_ID_CRC32CH},
            {"crc32cw", ARM_ID_CRC32CW}, {"udf", ARM_ID_UNEXECUTED}, {"eret", ARM_ID_UNEXECUTED},
            {"vdup", ARM_ID_UNEXECUTED},
        };
        // Parallel add and subtract: group base ids and row offsets.
        const std::pair<const char *, uint32_t> groups[] = {
            {"s", 179}, {"q", 173}, {"sh", 191}, {"u", 185}, {"uh", 197}, {"uq", 203}};
        // Offsets inside a group. Each group takes six consecutive ids, and the bases above lie
        // six apart, from 173 to 203. These are plain numbers and not ARM_ID names, so renumbering
        // that block of ids means changing them here as well.
        const std::pair<const char *, uint32_t> ops[] = {
            {"add16", 0}, {"add8", 1}, {"asx", 2}, {"sub16", 3}, {"sub8", 4}, {"sax", 5}};
        // Joins each prefix with each operation, 36 names in total. "uhsub8", for example, gets
        // 197 + 4 = 201.
        for (const auto &g : groups)
            for (const auto &o : ops)
                m[std::string(g.first) + o.first] = g.second + o.second;
        // Data-processing and multiply S forms.
        for (const char *s : {"and", "eor", "sub", "rsb", "add", "adc", "sbc", "rsc", "orr", "mov",
                              "bic", "mvn", "lsl", "lsr", "asr", "ror", "rrx", "mul", "mla",
                              "smull", "smlal", "umull", "umlal"})
            m[std::string(s) + "s"] = m[s];
        // The S-form loop above reads m[s], and operator[] would quietly insert id 0 for a name
        // that is absent. A name added to that loop therefore has to be in the literal table
        // first.
        return m;
    }();
    return ids;
}

// The VFP ids by name, for single (.f32) and double (.f64) operands.
const std::map<std::string, std::pair<uint32_t, uint32_t>> &VfpIds()
{
    // The first id of a pair is for single precision, the second for double. The older names in
    // the ids do not run parallel to the printed ones: "vmls" is FNMAC, "vnmls" is FMSC and
    // "vnmla" is FNMSC. "vpop" and "vpush" are the stack-pointer spellings of "vldmia" and
    // "vstmdb" and share their ids.
    static const std::map<std::string, std::pair<uint32_t, uint32_t>> ids = {
        {"vmla", {ARM_ID_FMACS, ARM_ID_FMACD}},    {"vmls", {ARM_ID_FNMACS, ARM_ID_FNMACD}},
        {"vnmls", {ARM_ID_FMSCS, ARM_ID_FMSCD}},   {"vnmla", {ARM_ID_FNMSCS, ARM_ID_FNMSCD}},
        {"vmul", {ARM_ID_FMULS, ARM_ID_FMULD}},    {"vnmul", {ARM_ID_FNMULS, ARM_ID_FNMULD}},
        {"vadd", {ARM_ID_FADDS, ARM_ID_FADDD}},    {"vsub", {ARM_ID_FSUBS, ARM_ID_FSUBD}},
        {"vdiv", {ARM_ID_FDIVS, ARM_ID_FDIVD}},    {"vabs", {ARM_ID_FABSS, ARM_ID_FABSD}},
        {"vneg", {ARM_ID_FNEGS, ARM_ID_FNEGD}},    {"vsqrt", {ARM_ID_FSQRTS, ARM_ID_FSQRTD}},
        {"vldr", {ARM_ID_FLDS, ARM_ID_FLDD}},      {"vstr", {ARM_ID_FSTS, ARM_ID_FSTD}},
        {"vldmia", {ARM_ID_FLDMIAS, ARM_ID_FLDMIAD}}, {"vpop", {ARM_ID_FLDMIAS, ARM_ID_FLDMIAD}},
        {"vldmdb", {ARM_ID_FLDMDBS, ARM_ID_FLDMDBD}}, {"vstmia", {ARM_ID_FSTMIAS, ARM_ID_FSTMIAD}},
        {"vstmdb", {ARM_ID_FSTMDBS, ARM_ID_FSTMDBD}}, {"vpush", {ARM_ID_FSTMDBS, ARM_ID_FSTMDBD}},
        {"vfma", {ARM_ID_VFMAS, ARM_ID_VFMAD}},    {"vfms", {ARM_ID_VFMSS, ARM_ID_VFMSD}},
        {"vfnma", {ARM_ID_VFNMAS, ARM_ID_VFNMAD}}, {"vfnms", {ARM_ID_VFNMSS, ARM_ID_VFNMSD}},
    };
    return ids;
}

bool Contains(const std::string &s, const char *part)
{
    return s.find(part) != std::string::npos;
}

// The conversions, by their type suffix (".f64.f32") and operands.
bool ConvertId(const std::string &name, const std::string &types, const std::string &ops,
               std::set<uint32_t> *ids)
{
    // An immediate in the operands is the number of fraction bits and marks a fixed-point
    // conversion. The type suffix alone cannot tell: "vcvt.f32.s32 s0, s0" is FSITOS, while
    // "vcvt.f32.s32 s0, s0, #8" is FSLTOS. That is why there are two tables with overlapping keys.
    bool fixed = Contains(ops, "#");
    // Float to integer with "vcvt" rounds towards zero and takes the ids with a Z; "vcvtr" uses
    // the rounding mode in FPSCR and takes the ids without it.
    static const std::map<std::string, uint32_t> plain = {
        {"vcvt.f64.f32", ARM_ID_FCVTDS},  {"vcvt.f32.f64", ARM_ID_FCVTSD},
        {"vcvt.f32.u32", ARM_ID_FUITOS},  {"vcvt.f64.u32", ARM_ID_FUITOD},
        {"vcvt.f32.s32", ARM_ID_FSITOS},  {"vcvt.f64.s32", ARM_ID_FSITOD},
        {"vcvt.u32.f32", ARM_ID_FTOUIZS}, {"vcvt.u32.f64", ARM_ID_FTOUIZD},
        {"vcvt.s32.f32", ARM_ID_FTOSIZS}, {"vcvt.s32.f64", ARM_ID_FTOSIZD},
        {"vcvtr.u32.f32", ARM_ID_FTOUIS}, {"vcvtr.u32.f64", ARM_ID_FTOUID},
        {"vcvtr.s32.f32", ARM_ID_FTOSIS}, {"vcvtr.s32.f64", ARM_ID_FTOSID},
        {"vcvtb.f32.f16", ARM_ID_VCVTB_F32_F16}, {"vcvtb.f16.f32", ARM_ID_VCVTB_F16_F32},
        {"vcvtb.f64.f16", ARM_ID_VCVTB_F64_F16}, {"vcvtb.f16.f64", ARM_ID_VCVTB_F16_F64},
        {"vcvtt.f32.f16", ARM_ID_VCVTT_F32_F16}, {"vcvtt.f16.f32", ARM_ID_VCVTT_F16_F32},
        {"vcvtt.f64.f16", ARM_ID_VCVTT_F64_F16}, {"vcvtt.f16.f64", ARM_ID_VCVTT_F16_F64},
    };
    // Holds both directions, from fixed point to float as well as from float to fixed point.
    static const std::map<std::string, uint32_t> to_fixed = {
        {"vcvt.f32.s16", ARM_ID_FSHTOS}, {"vcvt.f64.s16", ARM_ID_FSHTOD},
        {"vcvt.f32.s32", ARM_ID_FSLTOS}, {"vcvt.f64.s32", ARM_ID_FSLTOD},
        {"vcvt.f32.u16", ARM_ID_FUHTOS}, {"vcvt.f64.u16", ARM_ID_FUHTOD},
        {"vcvt.f32.u32", ARM_ID_FULTOS}, {"vcvt.f64.u32", ARM_ID_FULTOD},
        {"vcvt.s16.f32", ARM_ID_FTOSHS}, {"vcvt.s16.f64", ARM_ID_FTOSHD},
        {"vcvt.s32.f32", ARM_ID_FTOSLS}, {"vcvt.s32.f64", ARM_ID_FTOSLD},
        {"vcvt.u16.f32", ARM_ID_FTOUHS}, {"vcvt.u16.f64", ARM_ID_FTOUHD},
        {"vcvt.u32.f32", ARM_ID_FTOULS}, {"vcvt.u32.f64", ARM_ID_FTOULD},
    };
    const auto &table = fixed ? to_fixed : plain;
    // The suffix still has its leading dot, so "vcvt" and ".f64.f32" join to the key
    // "vcvt.f64.f32".
    auto it = table.find(name + types);
    // A conversion outside the tables is one this decoder does not model; the false passes through
    // ExpectedIds and the word is skipped.
    if (it == table.end())
        return false;
    ids->insert(it->second);
    return true;
}

// The ids that the disassembler's text allows; false when the text names
// nothing this decoder models (the comparison then skips the word).
bool ExpectedIds(uint32_t word, const Disassembled &d, std::set<uint32_t> *ids)
{
    // Works in three steps: split the mnemonic at its first dot, take off a condition suffix if
    // the name needs it, then go through the names whose id depends on operands or encoding before
    // the plain tables. The result is a set because one printed form can stand for more than one
    // id.
    std::string full = d.mnemonic;
    if (full.empty())
        return false;
    std::string name = full.substr(0, full.find('.'));
    std::string types = full.find('.') == std::string::npos ? "" : full.substr(full.find('.'));
    const std::string &ops = d.operands;

    // Strip a condition suffix when the name is not known as it stands.
    auto known = [](const std::string &n) {
        // Besides the two tables, this has to list the names that have a branch of their own
        // below. A name missing here would either lose its last two letters when they look like a
        // condition, or never be found in its conditional form.
        return FixedIds().count(n) || VfpIds().count(n) || n == "mrs" || n == "msr" ||
               n == "blx" || n == "push" || n == "pop" || n == "vmov" || n == "vmrs" ||
               n == "vmsr" || n == "vcmp" || n == "vcmpe" || n == "adr" ||
               n.rfind("vcvt", 0) == 0 || n.rfind("vrint", 0) == 0 || n.rfind("vsel", 0) == 0 ||
               n == "vmaxnm" || n == "vminnm" || n.rfind("fldm", 0) == 0 ||
               n.rfind("fstm", 0) == 0;
    };
    // Names are tried whole first, because many end in letters that look like a condition: "teq",
    // "svc" and "mls" must stay as they are, while "bls" is unknown and becomes "b". The size test
    // keeps the stem from being empty, and the break limits the stripping to one suffix.
    if (!known(name) && name.size() > 2) {
        for (const char *c : kConditions) {
            std::string stem = name.substr(0, name.size() - 2);
            if (name.compare(name.size() - 2, 2, c) == 0 && known(stem)) {
                name = stem;
                break;
            }
        }
    }
    // Only the type suffix is looked at here. Instructions printed without one, such as "vldr",
    // have to find their precision from the operands.
    bool single = Contains(types, "f32");

    // The comma operator discards the result of insert and returns true; the branches below use
    // the same form. A banked register is printed with its mode, as in "SP_irq", while the plain
    // status registers have no underscore when they are read.
    if (name == "mrs")
        return ids->insert(Contains(ops, "_") ? ARM_ID_MRS_BANKED : ARM_ID_MRS), true;
    // An underscore proves nothing here, since a plain MSR prints its field mask as in "CPSR_fc".
    // The mode names are tested one by one; the mask letters f, s, x and c cannot spell any of
    // them.
    if (name == "msr") {
        bool banked = Contains(ops, "_usr") || Contains(ops, "_fiq") || Contains(ops, "_irq") ||
                      Contains(ops, "_svc") || Contains(ops, "_abt") || Contains(ops, "_und") ||
                      Contains(ops, "_mon") || Contains(ops, "_hyp");
        return ids->insert(banked ? ARM_ID_MSR_BANKED : ARM_ID_MSR), true;
    }
    // Both forms print as "blx". The immediate form has 1111101 in its top seven bits, so
    // 0xFA000000 >> 25 gives 0x7D, while the register form 0xE12FFF30 gives 0x70.
    if (name == "blx")
        return ids->insert((word >> 25) == 0x7D ? ARM_ID_BLX_IMM : ARM_ID_BLX_REG), true;
    if (name == "push" || name == "pop") {
        // "push" and "pop" are aliases of two encodings, told apart by bits 27-25. 0xE92D4010,
        // push {r4, lr}, has 4 there and is an STM; 0xE52DE004, push {lr}, has 2 and is an STR
        // with write-back.
        bool block = ((word >> 25) & 7) == 4;
        ids->insert(block ? (name == "pop" ? ARM_ID_LDM : ARM_ID_STM)
                          : (name == "pop" ? ARM_ID_LDR : ARM_ID_STR));
        return true;
    }
    // "adr" stands for an ADD or a SUB on pc and prints just the resulting address, so either id
    // is accepted.
    if (name == "adr")
        return ids->insert(ARM_ID_ADD), ids->insert(ARM_ID_SUB), true;
    // This test has to come before the general "vcvt" one below, because "vcvta", "vcvtn", "vcvtp"
    // and "vcvtm" start with the same letters and ConvertId has no entries for them.
    if (name.rfind("vrint", 0) == 0 || name.rfind("vsel", 0) == 0 || name == "vmaxnm" ||
        name == "vminnm" || name == "vcvta" || name == "vcvtn" || name == "vcvtp" ||
        name == "vcvtm")
        return ids->insert(ARM_ID_UNEXECUTED), true;
    if (name.rfind("vcvt", 0) == 0)
        return ConvertId(name, types, ops, ids);
    if (name == "vcmp" || name == "vcmpe") {
        // The compare-with-zero forms print "#0.0" in place of the second register and have ids of
        // their own.
        bool zero = Contains(ops, "#0");
        bool e = name == "vcmpe";
        if (single)
            ids->insert(zero ? (e ? ARM_ID_FCMPEZS : ARM_ID_FCMPZS) : (e ? ARM_ID_FCMPES : ARM_ID_FCMPS));
        else
            ids->insert(zero ? (e ? ARM_ID_FCMPEZD : ARM_ID_FCMPZD) : (e ? ARM_ID_FCMPED : ARM_ID_FCMPD));
        return true;
    }
    // Copying the flags to APSR is the one transfer that has an id apart from the general register
    // read.
    if (name == "vmrs")
        return ids->insert(Contains(ops, "APSR_nzcv") ? ARM_ID_FMSTAT : ARM_ID_FMRX), true;
    if (name == "vmsr")
        return ids->insert(ARM_ID_FMXR), true;
    // One mnemonic covers register copies, constants, element moves and transfers to and from core
    // registers. The type suffix, the number of operands and the kind of the first operand
    // together pick the id.
    if (name == "vmov") {
        if (!types.empty() && types != ".f32" && types != ".f64" && types != ".32")
            return ids->insert(ARM_ID_UNEXECUTED), true; // element moves
        // Commas count the operands: one comma is a single transfer, two are a core register pair
        // with one double, three are a core register pair with two singles.
        size_t commas = 0;
        for (char c : ops)
            commas += c == ',';
        // The digit is needed because "sp" and "sl" also start with 's' but are core registers.
        // "vmov r0, s1" therefore reads from VFP (FMRS), and "vmov s1, r0" writes to it (FMSR).
        bool first_core = !ops.empty() && !(ops[0] == 's' && ops.size() > 1 && isdigit(static_cast<unsigned char>(ops[1]))) && ops[0] != 'd';
        // With ".32" one half of a double is moved: index 1 is the high half, and a 'd' as first
        // letter means the double is the destination. "vmov.32 d3[1], r0" is thus FMDHR.
        if (types == ".32")
            ids->insert(Contains(ops, "[1]") ? (ops[0] == 'd' ? ARM_ID_FMDHR : ARM_ID_FMRDH)
                                             : (ops[0] == 'd' ? ARM_ID_FMDLR : ARM_ID_FMRDL));
        else if (Contains(ops, "#"))
            ids->insert(single ? ARM_ID_FCONSTS : ARM_ID_FCONSTD);
        else if (!types.empty())
            ids->insert(single ? ARM_ID_FCPYS : ARM_ID_FCPYD);
        else if (commas == 1)
            ids->insert(first_core ? ARM_ID_FMRS : ARM_ID_FMSR);
        else if (commas == 2)
            ids->insert(first_core ? ARM_ID_FMRRD : ARM_ID_FMDRR);
        else
            ids->insert(first_core ? ARM_ID_FMRRS : ARM_ID_FMSRR);
        return true;
    }
    // The forms ending in x keep their older names in the disassembler's output, so they are
    // matched by those. The at() below cannot throw, because the condition admits just the four
    // keys of the map.
    if (name == "fldmiax" || name == "fldmdbx" || name == "fstmiax" || name == "fstmdbx") {
        static const std::map<std::string, uint32_t> x = {{"fldmiax", ARM_ID_FLDMIAX},
                                                          {"fldmdbx", ARM_ID_FLDMDBX},
                                                          {"fstmiax", ARM_ID_FSTMIAX},
                                                          {"fstmdbx", ARM_ID_FSTMDBX}};
        return ids->insert(x.at(name)), true;
    }
    auto vfp = VfpIds().find(name);
    if (vfp != VfpIds().end()) {
        // Loads and stores usually carry no type suffix, so the registers decide: a list opening
        // with "{s", or a first operand such as "s4". The digit test keeps the base register in
        // "vldmia sp!, {d0}" from being taken for a single.
        bool s_regs = types.empty() ? Contains(ops, "{s") ||
                                          (ops.size() > 1 && ops[0] == 's' &&
                                           isdigit(static_cast<unsigned char>(ops[1])))
                                    : single;
        return ids->insert(s_regs ? vfp->second.first : vfp->second.second), true;
    }
    auto fixed = FixedIds().find(name);
    if (fixed != FixedIds().end())
        return ids->insert(fixed->second), true;
    // Words that end here are skipped. They lower the share of compared words, which the test
    // requires to stay above nine tenths.
    return false;
}

// The word with the should-be-zero and should-be-one fields of the decoded
// instruction set to their required values. The decoding rules read
// instructions without checking most of these fields; when the canonical
// word is the instruction we decoded, a difference was only about them.
uint32_t Canonical(uint32_t w, const ArmDecodedInstruction &r)
{
    // Writes value into bits hi to lo of w. For set(11, 8, 15) the mask is ((2 << 3) - 1) << 8 =
    // 0xF00. Starting from 2 and not from 1 keeps the shift count below 32 even for a field of
    // full width.
    auto set = [&w](int hi, int lo, uint32_t value) {
        uint32_t mask = ((2u << (hi - lo)) - 1u) << lo;
        w = (w & ~mask) | ((value << lo) & mask);
    };
    // Some formats are shared by instructions with different fixed fields, so the id has to decide
    // inside those cases.
    uint32_t id = r.id;
    // A case may touch only fields that carry no operand. Overwriting an operand would compare a
    // different instruction from the sampled one and could hide a real mismatch.
    switch (r.format) {
    case 2: set(19, 16, 0); break;
    case 3: set(15, 12, 0); break;
    case 12: set(19, 16, 15); set(11, 0, 0); break;
    // In the immediate form, bit 25 set, bits 11-4 hold part of the constant and must stay; only
    // the register form has them fixed at zero.
    case 13: set(15, 12, 15); if (((w >> 25) & 1) == 0) set(11, 4, 0); break;
    case 96: set(15, 12, 15); set(11, 10, 0); set(7, 4, 0); break;
    case 97: set(11, 10, 0); set(7, 4, 0); set(3, 0, 0); break;
    case 14: set(11, 8, 0); break;
    // With bit 22 clear the offset is a register and bits 11-8 are unused. With it set they are
    // the upper half of the 8-bit offset and have to be kept.
    case 16: if (((w >> 22) & 1) == 0) set(11, 8, 0); break;
    case 17: set(19, 8, 0xFFF); break;
    case 18: case 40: set(19, 16, 15); set(11, 8, 15); break;
    case 19: set(11, 8, 0); break;
    case 20:
        if (id == ARM_ID_SDIV || id == ARM_ID_UDIV) { set(15, 12, 15); set(7, 5, 0); }
        else set(15, 12, 0);
        break;
    case 26:
        // The range test relies on the CRC32 ids forming one unbroken block from CRC32B to
        // CRC32CW. These instructions also require condition 14, which is why the condition field
        // is replaced.
        if (id >= ARM_ID_CRC32B && id <= ARM_ID_CRC32CW) { set(31, 28, 14); set(11, 10, 0); set(8, 8, 0); }
        else set(11, 8, 15);
        break;
    case 27: case 28: set(9, 8, 0); break;
    case 29: case 31: set(11, 8, 15); break;
    case 41:
        set(3, 0, 15);
        // Bits 9-8 are left as they are in both branches, because they separate the plain
        // exclusives from the acquire and release forms. Clearing or setting them would change the
        // instruction.
        if (((w >> 8) & 3) == 3) set(11, 8, 15); else set(11, 10, 3);
        break;
    case 42: if (((w >> 8) & 3) == 3) set(11, 8, 15); else set(11, 10, 3); break;
    case 98: set(15, 12, 15); set(11, 10, 3); break;
    // 0x28 placed at bit 5 gives 0x500, the same fixed bits as in the 0xF84D0500 row of kClasses.
    case 43: set(15, 5, 0x28); break;
    case 44: set(15, 0, 0xA00); break;
    case 45: set(16, 16, 0); set(15, 9, 0); set(5, 5, 0); break;
    case 46: set(31, 28, 14); break;
    // When bits 22-21 are both set, as in 0xE1600070, the immediate is just bits 3-0 and the field
    // above it is cleared. The other instructions of this format use bits 19-8 as part of their
    // immediate.
    case 86: if (((w >> 21) & 3) == 3) set(19, 8, 0); set(31, 28, 14); break;
    case 55: case 56: set(6, 5, 0); set(3, 0, 0); break;
    case 59: case 60: set(3, 0, 0); break;
    case 61: case 62: set(7, 5, 0); set(3, 0, 0); break;
    case 67: case 68: case 69: case 70: set(7, 6, 0); set(4, 4, 1); break;
    case 49: case 50: set(5, 5, 0); set(3, 0, 0); break;
    case 71: case 72: set(7, 7, 0); set(5, 5, 0); break;
    case 35: case 36: case 37: break;
    // Formats without a case come back unchanged. The test requires the canonical word to differ
    // from the original before it forgives anything, so for these a mismatch stays a mismatch.
    default: break;
    }
    return w;
}

// Differences that the decoding rules intend, with the reason; null for a
// real mismatch.
const char *IntendedDifference(uint32_t w, const Disassembled &d, const ArmDecodedInstruction &r)
{
    // Asked only after the ids have disagreed. The first rule that fits wins, and the caller tests
    // the result just for null, so the strings serve as documentation of each rule. A rule that is
    // too broad hides real decoder errors; keep its bit tests as narrow as the reason allows.
    uint32_t cond = w >> 28;
    uint32_t ours = r.id;
    std::string name = d.mnemonic.substr(0, d.mnemonic.find('.'));
    if (Contains(d.operands, "<invalid") || Contains(d.operands, "UNDEF:"))
        return "the disassembler itself has no valid reading";
    if (cond == 15 && r.cond == 15)
        return "condition 15 outside the unconditional space reads as never (NV)";
    // Bits 27-23 equal to 00010 with S clear are where TST, TEQ, CMP and CMN would be without
    // their S bit; 0xE1000000 is one such word. The names are compared by prefix so that condition
    // suffixes still match.
    if (((w >> 23) & 0x1F) == 0x02 && ((w >> 20) & 1) == 0 && ((w >> 25) & 1) == 0 &&
        (name.rfind("tst", 0) == 0 || name.rfind("teq", 0) == 0 || name.rfind("cmp", 0) == 0 ||
         name.rfind("cmn", 0) == 0 || name.rfind("msr", 0) == 0 || name.rfind("mrs", 0) == 0))
        return "miscellaneous space: the disassembler falls back to an S-less compare";
    // Bits 27-24 choose the main encoding space. Bits 11-8 are the coprocessor number, which has
    // that meaning only in the coprocessor spaces, 12 to 14.
    uint32_t major = (w >> 24) & 0xF;
    uint32_t cp = (w >> 8) & 0xF;
    if (cond == 15 && (major == 6 || major == 7) && ((w >> 4) & 1) &&
        (ours == ARM_ID_UNDEFINED || ours == ARM_ID_UNEXECUTED))
        return "unconditional load/store space with bit 4 set is undefined";
    if (ours == ARM_ID_SEL16 || ours == ARM_ID_FSITOH || ours == ARM_ID_FUITOH)
        return "SEL16 and the half-precision integer conversions are rows of their own";
    if (ours == ARM_ID_FMSTAT && ((w >> 12) & 15) == 15)
        return "VFP system-register transfers with Rt 15 read as FMSTAT";
    if (ours == ARM_ID_MSR_BANKED || ours == ARM_ID_MRS_BANKED)
        return "banked transfers execute as undefined whatever their register";
    // Bit 25 marks the immediate form and bits 19-16 are the field mask. 0xE320F010, for example,
    // has an empty mask, so our id is MSR while the disassembler may name a hint.
    if (ours == ARM_ID_MSR && ((w >> 16) & 0xF) == 0 && ((w >> 25) & 1))
        return "MSR with an empty field mask (a hint-space word) changes nothing";
    if ((major == 12 || major == 13 || major == 14) && (cp == 10 || cp == 11) &&
        (ours == ARM_ID_LDC || ours == ARM_ID_STC || ours == ARM_ID_CDP || ours == ARM_ID_MCR ||
         ours == ARM_ID_MRC || ours == ARM_ID_MCRR || ours == ARM_ID_MRRC))
        return "VFP-space words outside the VFP tables fall back to the generic coprocessor "
               "rows, whose handlers refuse coprocessors 10 and 11";
    if (cond == 15 && (major == 14) && (cp == 10 || cp == 11) && ours == ARM_ID_UNEXECUTED)
        return "coprocessor 10 and 11 transfers with condition 15 read as Advanced SIMD moves, "
               "which are not executed (the architecture leaves them undefined too)";
    if ((name == "vldr" || name == "vstr") && cp != 10 && cp != 11 &&
        (ours == ARM_ID_LDC || ours == ARM_ID_STC))
        return "system-register loads and stores of another profile";
    // The rules in this block cover words that our decoder refuses and the disassembler still
    // names. Each one pins down the shape of the encoding that is refused.
    if (ours == ARM_ID_UNDEFINED) {
        // The opcode in bits 24-21 is 8 to 11 when its upper two bits are 10, which selects the
        // four compares. 0xE1501002 is a CMP (opcode 10) with S set and 1 in bits 15-12, so it
        // falls under this rule.
        if (r.format == 100 && (major == 0 || major == 1 || major == 2 || major == 3) &&
            ((w >> 21) & 0xC) == 0x8 && ((w >> 20) & 1) == 1 && ((w >> 12) & 15) != 0 &&
            ((w >> 12) & 15) != 15)
            return "compare with an Rd other than 0 or 15";
        // Bits 6-5 must not be zero, because with bits 7 and 4 set that value belongs to the
        // multiplies and swaps. Bit 22 clear means a register offset.
        if (major <= 1 && ((w >> 7) & 1) && ((w >> 4) & 1) && ((w >> 5) & 3) != 0 &&
            ((w >> 22) & 1) == 0 && ((w >> 8) & 15) != 0)
            return "register-offset extra load/store with bits 11-8 set";
        if (cond == 15 && ((w >> 20) & 0xFF) == 0x10 && ((w >> 18) & 3) == 1)
            return "CPS with imod 01";
        if ((major == 12 || major == 13) && ((w >> 21) & 0xF) == 0)
            return "coprocessor transfer with P = U = D = W = 0 is undefined";
        // The mask 0xD ignores bit 5, so the patterns 1101 and 1111 in bits 7-4 both match, the
        // load and the store. Bit 24 is P and bit 21 is W.
        if (major <= 1 && ((w >> 4) & 0xD) == 0xD && ((w >> 24) & 1) == 0 && ((w >> 21) & 1))
            return "doubleword transfer with P = 0 and W = 1";
        if (major == 7 && ((w >> 20) & 0x1F) == 0x14 && ((w >> 12) & 15) == 15)
            return "long dual multiply with RdLo 15";
        if (major == 7 && ((w >> 20) & 0x1F) == 0x15 && ((w >> 12) & 15) == 15)
            return "SMMLS with Ra 15";
        // A shift by register needs bit 7 clear. Short prefixes are enough here: "ls" covers "lsl"
        // and "lsr", "as" covers "asr" and "ro" covers "ror", each with whatever S or condition
        // suffix follows.
        if (major <= 1 && ((w >> 4) & 0x9) == 0x9 &&
            (name.rfind("ls", 0) == 0 || name.rfind("as", 0) == 0 || name.rfind("ro", 0) == 0 ||
             name.rfind("rrx", 0) == 0 || name.rfind("mov", 0) == 0 || name.rfind("mvn", 0) == 0 ||
             name.rfind("tst", 0) == 0 || name.rfind("teq", 0) == 0 || name.rfind("cmp", 0) == 0 ||
             name.rfind("cmn", 0) == 0))
            return "bits 7 and 4 both set are never a register-shifted data-processing operand";
        if ((w & 0xFFFFFFF0u) == 0xF57FF070u)
            return "speculation barrier is newer than the decoded architecture";
    }
    return nullptr;
}

// Registers named in the disassembler's operand text, in order: 'r' for
// core registers, 's' and 'd' for VFP registers.
std::vector<std::pair<char, int>> OperandRegisters(const std::string &ops)
{
    // The disassembler prints registers 10 to 15 by these names and not by number. They are looked
    // up before the letter-and-digits test, which would reject "sp" and "sl".
    static const std::map<std::string, int> core = {
        {"sl", 10}, {"fp", 11}, {"ip", 12}, {"sp", 13}, {"lr", 14}, {"pc", 15}};
    std::vector<std::pair<char, int>> regs;
    size_t i = 0;
    while (i < ops.size()) {
        // Digits and punctuation are passed over one character at a time. In "#0xd5" the 0 is
        // skipped and the token becomes "xd5", which starts with x, so a hex constant is not
        // mistaken for register d5.
        if (!isalpha(static_cast<unsigned char>(ops[i]))) {
            i++;
            continue;
        }
        size_t j = i;
        while (j < ops.size() && isalnum(static_cast<unsigned char>(ops[j])))
            j++;
        std::string token = ops.substr(i, j - i);
        i = j;
        auto named = core.find(token);
        if (named != core.end()) {
            regs.push_back({'r', named->second});
        } else if (token.size() >= 2 && (token[0] == 'r' || token[0] == 's' || token[0] == 'd') &&
                   token.find_first_not_of("0123456789", 1) == std::string::npos) {
            regs.push_back({token[0], atoi(token.c_str() + 1)});
        }
    }
    return regs;
}

// The registers our record says the text should name first, in the
// disassembler's order; empty when the format is not checked.
std::vector<std::pair<char, int>> RecordRegisters(const ArmDecodedInstruction &r)
{
    // R builds a core register and V a VFP register whose letter follows the precision of the
    // record, so the pairs compare directly with those from OperandRegisters.
    auto R = [](int n) { return std::make_pair('r', n); };
    char v = r.precision ? 'd' : 's';
    auto V = [v](int n) { return std::make_pair(v, n); };
    std::vector<std::pair<char, int>> regs;
    // Each case lists the operands in printed order, which is not always the order op1 to op4.
    // Fields the text leaves out must not appear, since the test compares position by position.
    switch (r.format) {
    case 1: regs = {R(r.op1), R(r.op2)}; if (r.regForm) regs.push_back(R(r.op3)); break;
    case 2: regs = {R(r.op1)}; if (r.regForm) regs.push_back(R(r.op3)); break;
    case 3: regs = {R(r.op2)}; if (r.regForm) regs.push_back(R(r.op3)); break;
    case 4: case 20: case 35: case 36: regs = {R(r.op1), R(r.op2), R(r.op3)}; break;
    case 5: case 21: case 33: case 37: regs = {R(r.op1), R(r.op2), R(r.op3), R(r.op4)}; break;
    case 15: case 22: case 34: case 38: regs = {R(r.op1), R(r.op2), R(r.op3), R(r.op4)}; break;
    case 6: case 16: regs = {R(r.op1), R(r.op2)}; if (r.regForm) regs.push_back(R(r.op3)); break;
    case 17: regs = {R(r.op1)}; break;
    case 18: case 40: regs = {R(r.op1), R(r.op2)}; break;
    case 19: case 26: case 29: case 27: regs = {R(r.op1), R(r.op2), R(r.op3)}; break;
    case 28: regs = {R(r.op1), R(r.op3)}; break;
    // The doubleword load is left with just its first register, because the text names the second
    // register of the pair before the base.
    case 41: regs = {R(r.op1)}; if (r.id != ARM_ID_LDREXD) regs.push_back(R(r.op2)); break;
    // An exclusive store prints its status register first, and the record keeps that in op4. The
    // doubleword form is not checked.
    case 42: if (r.id != ARM_ID_STREXD) regs = {R(r.op4), R(r.op1), R(r.op2)}; break;
    case 77: case 78: regs = {R(r.op1), R(r.op2)}; break;
    case 79: case 80: case 81: regs = {R(r.op1)}; break;
    case 47: case 48: regs = {V(r.op1), V(r.op2), V(r.op3)}; break;
    // The four formats from here on fix the register kind of each side themselves, because a
    // conversion can mix both kinds and the single precision field cannot describe that. Format
    // 52, for example, is a double followed by a single.
    case 51: regs = {std::make_pair('d', r.op1), std::make_pair('d', r.op2)}; break;
    case 52: regs = {std::make_pair('d', r.op1), std::make_pair('s', r.op2)}; break;
    case 53: regs = {std::make_pair('s', r.op1), std::make_pair('d', r.op2)}; break;
    case 54: regs = {std::make_pair('s', r.op1), std::make_pair('s', r.op2)}; break;
    case 55: regs = {std::make_pair('s', r.op1), R(r.op2)}; break;
    case 56: regs = {R(r.op1), std::make_pair('s', r.op2)}; break;
    case 67: regs = {std::make_pair('d', r.op1), R(r.op2), R(r.op3)}; break;
    case 68: regs = {R(r.op1), R(r.op2), std::make_pair('d', r.op3)}; break;
    // An empty list agrees with whatever was printed, so for the remaining formats just the id is
    // tested.
    default: break;
    }
    // When the shift count is a register, shiftAmount holds its number and the text names it last:
    // "add r0, r1, r2, lsl r3" gives r0, r1, r2, r3.
    if (r.format <= 3 && r.regForm && r.shiftByReg)
        regs.push_back(R(r.shiftAmount));
    return regs;
}

// Encoding classes of the architecture as (fixed bits mask, fixed bits
// value): every class is sampled on its own, so that rare encodings are
// drawn as often as common ones. A mask without the condition bits gets a
// random ordinary condition.
struct EncodingClass {
    // A set bit here is fixed for the class; clear bits are drawn at random.
    uint32_t mask;
    // Must lie within mask. SampleWords ORs it in, so a stray bit would be one in every sample of
    // the class.
    uint32_t value;
};

// In {0x0FFFFFF0, 0x012FFF10} just the register in bits 3-0 and the condition vary. Rows whose
// mask covers bits 31-28 fix the condition as well, either to 14 or to the unconditional space,
// and the row with mask 0xFFFFFFFF yields the same word each time. An encoding added to the
// decoder needs a row here if random words would rarely hit it.
const EncodingClass kClasses[] = {
    {0x0E000000, 0x02000000}, {0x0E000010, 0x00000000}, {0x0E000090, 0x00000010}, // data processing
    {0x0FC000F0, 0x00000090}, {0x0F8000F0, 0x00800090}, {0x0FF000F0, 0x00400090}, // multiplies
    {0x0FF000F0, 0x00600090}, {0x0FB00FF0, 0x01000090},                           // MLS, SWP
    {0x0F800FF0, 0x01800F90}, {0x0F800FF0, 0x01800C90}, {0x0F800FF0, 0x01800E90}, // exclusives
    {0x0E0000F0, 0x000000B0}, {0x0E0000F0, 0x000000D0}, {0x0E0000F0, 0x000000F0}, // extra ld/st
    {0x0FBF0FFF, 0x010F0000}, {0x0FB0FFF0, 0x0120F000}, {0x0FB0F000, 0x0320F000}, // MRS, MSR
    {0x0FB00EFF, 0x01000200}, {0x0FB0FEF0, 0x0120F200},                           // banked
    {0x0FFFFFF0, 0x012FFF10}, {0x0FFFFFF0, 0x012FFF30}, {0x0FFFFFF0, 0x012FFF20}, // BX, BLX, BXJ
    {0xFFF000F0, 0xE1200070}, {0x0FFF0FF0, 0x016F0F10}, {0xFFFFFFF0, 0xE1600070}, // BKPT CLZ SMC
    {0xFFF000F0, 0xE1400070}, {0xFFF000F0, 0xE1000070}, {0xFFFFFFFF, 0xE160006E}, // HVC HLT ERET
    {0x0F900FF0, 0x01000050}, {0xFF900DF0, 0xE1000040},                           // QADD, CRC32
    {0x0FF00090, 0x01000080}, {0x0FF000B0, 0x01200080}, {0x0FF0F0B0, 0x012000A0}, // halfword mul
    {0x0FF00090, 0x01400080}, {0x0FF0F090, 0x01600080},
    {0x0FFFFF00, 0x0320F000}, {0x0FB00000, 0x03000000},                           // hints, MOVW/T
    {0x0E000000, 0x04000000}, {0x0E000010, 0x06000000},                           // LDR, STR
    {0xFF70F000, 0xF550F000}, {0xFF70F000, 0xF510F000}, {0xFF70F000, 0xF450F000}, // preloads
    {0xFF70F010, 0xF750F000}, {0xFF70F010, 0xF650F000}, {0xFF70F010, 0xF710F000},
    {0xFFFFFFC0, 0xF57FF040},                                                     // barriers
    {0x0F800F10, 0x06000F10}, {0x0FF00030, 0x06800010}, {0x0FA00030, 0x06A00010}, // media
    {0x0FF00FF0, 0x06A00F30}, {0x0FF00FF0, 0x06E00F30}, {0x0FF00FF0, 0x06800FB0},
    {0x0FBF0F70, 0x06BF0F30}, {0x0F8003F0, 0x06800070}, {0x0F800010, 0x07000010},
    {0x0FD0F0F0, 0x0710F010}, {0x0FF000D0, 0x07500010}, {0x0FF000F0, 0x07800010},
    {0x0FA00070, 0x07A00050}, {0x0FE00070, 0x07C00010}, {0xFFF000F0, 0xE7F000F0},
    {0x0E000000, 0x08000000}, {0xFE5FFFE0, 0xF84D0500}, {0xFE50FFFF, 0xF8100A00}, // blocks
    {0x0E000000, 0x0A000000}, {0xFE000000, 0xFA000000},                           // branches
    {0xFFF1FE20, 0xF1000000}, {0xFFFFFDFF, 0xF1010000},                           // CPS, SETEND
    {0x0F000E10, 0x0E000A00}, {0x0FB00E50, 0x0EB00A40}, {0x0FB00EF0, 0x0EB00A00}, // VFP
    {0x0FE00F7F, 0x0E000A10}, {0x0FE00FFF, 0x0EE00A10}, {0x0FC00F6F, 0x0E000B10},
    {0x0FE00ED0, 0x0C400A10}, {0x0F200E00, 0x0D000A00}, {0x0E000E00, 0x0C000A00},
    {0x0F000F00, 0x0E000E00}, {0x0F000F00, 0x0E000700}, {0x0E000F00, 0x0C000E00}, // coprocessor
    {0x0FE00F00, 0x0C400F00}, {0x0F000000, 0x0F000000},                           // MCRR, SWI
};

// Builds the sample in three parts: random words by main encoding space, words from the
// unconditional space, and words from each row of kClasses. It keeps no state between calls, so
// the same arguments repeat the same sample.
std::vector<uint32_t> SampleWords(uint32_t seed, size_t per_space)
{
    std::mt19937 rng(seed);
    std::vector<uint32_t> words;
    auto random = [&rng]() { return static_cast<uint32_t>(rng()); };
    // Condition 14 mostly, sometimes another ordinary condition.
    auto cond = [&]() { return (random() % 4 == 0 ? random() % 14 : 14u) << 28; };
    for (size_t i = 0; i < per_space; i++) {
        // The loop stops at 13. Space 15 gets a word of its own below, and space 14 is drawn
        // through the coprocessor and VFP rows of kClasses.
        for (uint32_t major = 0; major < 14; major++) {
            uint32_t low = random() & 0x00FFFFFF;
            uint32_t word = cond() | major << 24 | low;
            if (major >= 12) {
                // The VFP coprocessors and some generic ones; the others
                // are other extensions to the disassembler.
                static const uint32_t cps[] = {10, 11, 10, 11, 10, 11, 3, 7, 14, 15};
                // Six of the ten entries are 10 or 11, so about 60 percent of these words go to
                // VFP. The modulus has to match the length of the array.
                word = (word & ~0xF00u) | cps[random() % 10] << 8;
            }
            words.push_back(word);
        }
        words.push_back(cond() | 0x0F000000 | (random() & 0x00FFFFFF));
    }
    // The unconditional space where it is defined.
    for (size_t i = 0; i < per_space; i++) {
        words.push_back(0xF57FF000 | (random() & 0xFF));
        // The free bits include bit 25, so this gives immediate and register preloads. Some of the
        // register ones have bit 4 set, which IntendedDifference accounts for.
        words.push_back(0xF4500000 | (random() & 0x038FFFFF) | 0xF000);
        // The mask leaves bit 4 out, so these register forms stay clear of the undefined half of
        // the space.
        words.push_back(0xF6500000 | (random() & 0x038FFFEF) | 0xF000);
        words.push_back(0xFA000000 | (random() & 0x01FFFFFF));
        words.push_back(0xF1000000 | (random() & 0x000E01DF));
        words.push_back(0xF8000000 | (random() & 0x01FFFFFF));
        // Bits 11-9 are fixed at 101 and bit 8 is random, which makes the coprocessor number 10 or
        // 11.
        words.push_back(0xFE000A00 | (random() & 0x00FFF1FF) | (random() % 2) << 8);
    }
    // Every encoding class, as often as every other.
    for (const EncodingClass &c : kClasses) {
        // With 1500 words per space each class gets 187; below 8 the division gives 0 and no class
        // would be sampled.
        for (size_t i = 0; i < per_space / 8; i++) {
            uint32_t word = (random() & ~c.mask) | c.value;
            // Rows that leave the condition open had random bits there, possibly 15, which would
            // move the word into the unconditional space. They are replaced by a condition from 0
            // to 14.
            if ((c.mask & 0xF0000000u) == 0)
                word = (word & 0x0FFFFFFFu) | cond();
            words.push_back(word);
        }
    }
    return words;
}

// Works in two passes. The first compares ids, and registers where the ids agree, and sets
// unexplained differences aside; the second disassembles the canonical form of those in one batch
// and reports what still differs.
TEST_F(DisarmTest, IdsAgreeWithAnIndependentDisassembler)
{
    if (!HaveObjdump())
        GTEST_SKIP() << kObjdump << " not installed";
    // DISARM_SEED=n draws another sample; the default keeps runs repeatable.
    const char *seed_text = getenv("DISARM_SEED");
    // atoi turns text that is not a number into 0, which is a usable seed like the others.
    std::vector<uint32_t> words = SampleWords(seed_text ? static_cast<uint32_t>(atoi(seed_text)) : 20240611u, 1500);
    std::vector<Disassembled> theirs = RunObjdump(words);
    ASSERT_EQ(theirs.size(), words.size());

    // Each word counts once, as compared or as skipped; the intended ones are also among the
    // compared.
    size_t compared = 0, skipped = 0, intended = 0;
    // Copies what the second pass needs, because the shared decoder record is overwritten by then.
    // The mnemonic is kept as a pointer and printed after many more decodes, so the text it points
    // at has to outlive the record.
    struct Pending {
        uint32_t word;
        uint32_t ours;
        const char *mnemonic;
        uint32_t canonical;
        std::string theirs;
    };
    std::vector<Pending> pending;
    std::vector<std::string> field_mismatches;
    for (size_t i = 0; i < words.size(); i++) {
        uint32_t word = words[i];
        const Disassembled &d = theirs[i];
        // The disassembler numbered the words from address 0 while we decode at 0x8000. That does
        // no harm, since ids and register numbers are compared and branch targets are not.
        DecodeArmWord(0x8000, word, 0, nullptr);
        // A copy and not a reference, because the next decode writes into the same global record.
        const ArmDecodedInstruction r = ArmCurrentInstruction;
        std::set<uint32_t> allowed;
        // There is no mnemonic to go by here, so both ids for instructions that are not carried
        // out are accepted.
        if (d.undefined) {
            allowed = {ARM_ID_UNDEFINED, ARM_ID_UNEXECUTED};
        } else if (!ExpectedIds(word, d, &allowed)) {
            skipped++;
            continue;
        }
        // The decoder turns these exact words into the no-operation record.
        if (word == 0xE1A00000 || word == 0x00000000)
            allowed.insert(ARM_ID_NOP);
        compared++;
        if (allowed.count(r.id)) {
            std::vector<std::pair<char, int>> want = RecordRegisters(r);
            std::vector<std::pair<char, int>> got = OperandRegisters(d.operands);
            // Our registers have to be the start of the printed list. The text may name more, such
            // as registers the record lists for no format above.
            bool agree = want.size() <= got.size();
            for (size_t k = 0; agree && k < want.size(); k++)
                agree = want[k] == got[k];
            // Unpredictable words may print their operands in unusual ways. "adr" prints its
            // destination and an address, whereas the record also holds pc as a base register, so
            // the two lists could not agree.
            if (!agree && !d.undefined && !d.unpredictable && d.mnemonic.rfind("adr", 0) != 0) {
                char line[256];
                snprintf(line, sizeof(line), "0x%08x %s %s: registers differ (format %u)", word,
                         d.mnemonic.c_str(), d.operands.c_str(), r.format);
                field_mismatches.push_back(line);
            }
            continue;
        }
        if (IntendedDifference(word, d, r) != nullptr) {
            intended++;
            continue;
        }
        // An undefined word gets a fixed text, so that such cases also share a readable key in the
        // report.
        pending.push_back({word, r.id, r.mnemonic, Canonical(word, r),
                           d.undefined ? std::string("UNDEFINED") : d.mnemonic + " " + d.operands});
    }
    // Second look: the same instruction with its should-be fields set.
    std::vector<uint32_t> canonical_words;
    for (const Pending &p : pending)
        canonical_words.push_back(p.canonical);
    // The results line up with pending by index. With nothing pending both vectors are empty and
    // the size check below still holds.
    std::vector<Disassembled> canonical_theirs = RunObjdump(canonical_words);
    ASSERT_EQ(canonical_theirs.size(), canonical_words.size());
    std::map<std::string, std::vector<std::string>> mismatches;
    for (size_t i = 0; i < pending.size(); i++) {
        const Pending &p = pending[i];
        std::set<uint32_t> allowed;
        DecodeArmWord(0x8000, p.canonical, 0, nullptr);
        // Forgiven only when all of this holds: the canonical word differs from the original, our
        // decoder gives it the same id, and the disassembler now gives it a name that allows that
        // id. The middle condition shows that setting the fixed fields did not turn the word into
        // another instruction for us.
        if (p.canonical != p.word && ArmCurrentInstruction.id == p.ours &&
            !canonical_theirs[i].undefined && ExpectedIds(p.canonical, canonical_theirs[i], &allowed) &&
            allowed.count(p.ours)) {
            intended++;
            continue;
        }
        char line[256];
        snprintf(line, sizeof(line), "0x%08x %s -> ours %u (%s)", p.word, p.theirs.c_str(), p.ours,
                 p.mnemonic ? p.mnemonic : "");
        // Cuts at the first dot or space, so "vadd.f32 s0, s1, s2" is filed under "vadd" plus our
        // id. One decoder error that hits hundreds of words then shows up as one group.
        std::string key = p.theirs.substr(0, p.theirs.find_first_of(". ")) + " -> " +
                          std::to_string(p.ours);
        mismatches[key].push_back(line);
    }
    std::string report;
    size_t total = 0;
    // One example word per group is enough to reproduce it; the count tells how common it is.
    for (const auto &m : mismatches) {
        total += m.second.size();
        report += m.first + " (" + std::to_string(m.second.size()) + "), e.g. " + m.second[0] + "\n";
    }
    EXPECT_EQ(total, 0u) << report;
    std::string field_report;
    // Prints 40 lines at most, while the message still gives the full number.
    for (size_t k = 0; k < field_mismatches.size() && k < 40; k++)
        field_report += field_mismatches[k] + "\n";
    EXPECT_TRUE(field_mismatches.empty()) << field_mismatches.size() << " register mismatches\n"
                                          << field_report;
    // Without this the test could pass by skipping nearly everything, for example if the
    // disassembler's output no longer parsed. For 50000 words, more than 45000 must have been
    // compared.
    EXPECT_GT(compared, words.size() * 9 / 10) << "skipped " << skipped;
    RecordProperty("compared", static_cast<int>(compared));
    RecordProperty("intended", static_cast<int>(intended));
}

} // namespace
