// Coverage validation over host ELF images: the block tables, the counting
// hooks and the end-of-run comparison.
#include <gtest/gtest.h>

#include "coverage/covval_fixture.h"
#include "stackuse/pepatch.h"

namespace {

// Exercises coverage validation from the reading of block tables to the final check of counters.
// Small ELF images supply entry and counter sections; the reader turns them into blocks that are
// normal, deleted or outside every procedure. The counting hooks then fill the global validator's
// instruction and branch maps, or a test fills them directly, and coverageval_finish compares them
// with counters served from a fake memory or a read hook. Fatal errors are caught as text, so an
// empty string means success. Because the validator is global, each one must be gone before a test
// that expects none.
struct BlockCase {
    const char *name;
    uint16_t machine;
    int bits;
    bool big;
    std::vector<uint64_t> entries;  // .qvcovca
    uint64_t counter_bytes;         // .qvcovcz size; ~0: no counter section
    std::map<uint64_t, uint64_t> functions;
    std::vector<uint64_t> bof;
    std::string fatal;                  // expected message, or "" for success
    std::vector<CoverageBlock> blocks;  // expected on success
};

// Differs from a size of 0, which would still create a counter section.
const uint64_t NO_SECTION = ~0ull;

class BlockTable : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockTable, FromExecutable)
{
    const BlockCase &c = GetParam();
    CovElf image(c.machine, c.bits, c.big);
    image.addresses(".qvcovca", c.entries);
    if (c.counter_bytes != NO_SECTION)
        image.counters(".qvcovcz", 0x9000, c.counter_bytes);
    // The address goes into the symbol's name to keep names distinct; the reader itself is given
    // the addresses as the set built below.
    for (uint64_t a : c.bof)
        image.object("..bof" + std::to_string(a), a);
    OpenElf elf(image);
    ASSERT_TRUE(elf.reader);
    std::set<uint64_t> bof(c.bof.begin(), c.bof.end());
    std::unique_ptr<CoverageBlockTable> table;
    // Kind 1 selects .qvcovca and .qvcovcz, whose counters are 32 bits wide.
    const std::string fatal =
        FatalOf([&] { table.reset(coverageval_read_block_table(elf.reader.get(), c.functions, bof, 1)); });
    EXPECT_EQ(fatal, c.fatal);
    // After a fatal error no table was handed back, so the checks below would dereference null.
    if (!c.fatal.empty())
        return;
    ASSERT_TRUE(table);
    ASSERT_EQ(table->count, static_cast<int32_t>(c.blocks.size()));
    EXPECT_EQ(table->counter_width, 32);
    for (size_t i = 0; i < c.blocks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(table->blocks[i].type, c.blocks[i].type);
        EXPECT_EQ(table->blocks[i].address, c.blocks[i].address);
        EXPECT_EQ(table->blocks[i].size, c.blocks[i].size);
    }
}

const std::map<uint64_t, uint64_t> one_proc = {{0x1000, 0x40}};

// A normal block reaches to the next normal block of its procedure or to the procedure's end: with
// 0x1000 and 0x1010 in [0x1000, 0x1040) the sizes are 16 and 48. Deleted entries are passed over,
// so 0x1000, all ones, 0x1030 gives 0x30 and 0x10. Entry and counter totals must agree, where 16
// surplus counter bytes count as a header: 20 bytes serve one entry, while 12 bytes mean three
// counters and fail. Address 0 is deleted on ARM (machine 40) but merely outside on machine 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockTable,
    ::testing::Values(
        BlockCase{"LeadingAndInterior", 40, 32, false, {0x1000, 0x1010}, 8, one_proc, {}, "",
                  {{bt_normal, 0x1000, 16}, {bt_normal, 0x1010, 48}}},
        BlockCase{"ThumbBitCleared", 40, 32, false, {0x1001}, 4, one_proc, {}, "", {{bt_normal, 0x1000, 0x40}}},
        BlockCase{"OtherMachineKeepsBitAndZero", 3, 32, false, {0x5001, 0}, 8, one_proc, {}, "",
                  {{bt_outside, 0x5001, 0}, {bt_outside, 0, 0}}},
        BlockCase{"DeletedAllOnesAndZeroOnArm", 40, 32, false, {0xFFFFFFFF, 0, 0xFFFFFFFF, 0}, 16, one_proc, {}, "",
                  {{bt_deleted, 0xFFFFFFFF, 0}, {bt_deleted, 0, 0}, {bt_deleted, 0xFFFFFFFF, 0}, {bt_deleted, 0, 0}}},
        BlockCase{"Elf64AllOnes", 62, 64, false, {~0ull, 0xFFFFFFFF}, 8, one_proc, {}, "",
                  {{bt_deleted, ~0ull, 0}, {bt_outside, 0xFFFFFFFF, 0}}},
        BlockCase{"BigEndian", 40, 32, true, {0x1000, 0x1020}, 8, one_proc, {}, "",
                  {{bt_normal, 0x1000, 0x20}, {bt_normal, 0x1020, 0x20}}},
        BlockCase{"BofSymbolDeletes", 40, 32, false, {0x1000, 0x1000}, 8, one_proc, {0x1000}, "",
                  {{bt_deleted, 0x1000, 0}, {bt_deleted, 0x1000, 0}}},
        BlockCase{"DeletedDoNotBreakTheChain", 40, 32, false, {0x1000, 0xFFFFFFFF, 0x1030}, 12, one_proc, {}, "",
                  {{bt_normal, 0x1000, 0x30}, {bt_deleted, 0xFFFFFFFF, 0}, {bt_normal, 0x1030, 0x10}}},
        BlockCase{"OutsideEveryProcedure", 40, 32, false, {0x5000}, 4, one_proc, {}, "", {{bt_outside, 0x5000, 0}}},
        BlockCase{"CounterHeader", 40, 32, false, {0x1000}, 4 + 16, one_proc, {}, "", {{bt_normal, 0x1000, 0x40}}},
        BlockCase{"NoSections", 40, 32, false, {}, NO_SECTION, one_proc, {}, "", {}},
        BlockCase{"MissingCounters", 40, 32, false, {0x1000, 0x1010, 0x1020}, NO_SECTION, one_proc, {},
                  "coverageval: error: counts of coverage entries disagree: 3(.qvcovca) != 0(.qvcovcz)", {}},
        BlockCase{"CountersDisagree", 40, 32, false, {0x1000}, 12, one_proc, {},
                  "coverageval: error: counts of coverage entries disagree: 1(.qvcovca) != 3(.qvcovcz)", {}},
        BlockCase{"Duplicate", 40, 32, false, {0x1000, 0x1000}, 8, one_proc, {},
                  "coverageval: error: duplicate coverage address 0x1000", {}},
        BlockCase{"OutOfOrder", 40, 32, false, {0x1000, 0x1020, 0x1010}, 12, one_proc, {},
                  "coverageval: error: blocks out-of-order; interior block 0x1010 is before block 0x1020", {}},
        BlockCase{"InteriorFirst", 40, 32, false, {0x1010, 0x1000}, 8, one_proc, {},
                  "coverageval: error: interior block 0x1010 is first block in section", {}},
        BlockCase{"InteriorOfAnotherFunction", 40, 32, false, {0x1000, 0x2010}, 8,
                  {{0x1000, 0x40}, {0x2000, 0x40}}, {},
                  "coverageval: error: interior block 0x2010 follows block 0x1000 from different function", {}}),
    [](const ::testing::TestParamInfo<BlockCase> &info) { return std::string(info.param.name); });

// Tables are indexed by kind, 0 to 2, with counters of 8, 32 and 64 bits.
TEST(BlockTables, AllThreeKindsAndTheHeaderOffset)
{
    CovElf image;
    image.addresses(".qvcovfa", {0x1000}).counters(".qvcovfz", 0x9000, 1);
    // One 4-byte counter behind a 16-byte header, so the counter address becomes 0xA000 + 16 =
    // 0xA010.
    image.addresses(".qvcovca", {0x1000}).counters(".qvcovcz", 0xA000, 4 + 16);
    image.addresses(".qvcovda", {0x1000}).counters(".qvcovdz", 0xB000, 8);
    ValidatorOf v(image, one_proc);
    EXPECT_EQ(v->tables[0]->counter_width, 8);
    EXPECT_EQ(v->tables[0]->counter_address, 0x9000u);
    EXPECT_EQ(v->tables[1]->counter_address, 0xA010u);
    EXPECT_EQ(v->tables[2]->counter_width, 64);
    EXPECT_EQ(v->tables[2]->count, 1);
}

// Stab offsets count from the procedure's start, and true opens a data region that the next false
// closes.
TEST(DataRegions, LineStabsOpenAndCloseRegions)
{
    CoverageDebugInfo info;
    // Data from 8 to 12, then from 20 to the end (0x20); stabs out of order.
    CoverageAddProcedure(&info, 0x1000, 0x1020, {{12, false}, {0, false}, {8, true}, {20, true}});
    CoverageAddProcedure(&info, 0x2000, 0x2000, {{0, true}});  // empty: skipped
    CoverageAddProcedure(&info, 0x3000, 0x3010, {});           // no stabs: skipped
    // Functions are stored as start and size, not start and end, and the two skipped procedures
    // leave no entry.
    EXPECT_EQ(info.functions, (std::map<uint64_t, uint64_t>{{0x1000, 0x20}}));
    ASSERT_EQ(info.data_regions.size(), 2u);
    EXPECT_EQ(info.data_regions[0x1008].size, 4);
    EXPECT_EQ(info.data_regions[0x1008].kind, ik_data);
    // The region opened at offset 20 has no closing stab, so it runs to the procedure's end: 0x20
    // - 20 = 12 bytes from 0x1014.
    EXPECT_EQ(info.data_regions[0x1014].size, 12);
}

// ---- counting ----

TEST(Counting, SizeChangeStopsExceptInPatchesAndData)
{
    // A patch record: version 1, then {0x1000, flags 0, kind 1, length 8}.
    std::vector<uint8_t> patch = {1, 0, 0, 0, 0x00, 0x10, 0, 0, 0, 0, 1, 8, 0, 0, 0, 0,
                                  0, 0, 0, 0, 0,    0,    0, 0, 0, 0, 0, 0, 0, 0};
    // The same patch section is tried on two machines; it excuses a changed size on 40 but not on
    // 8.
    for (uint16_t machine : {40, 8}) {
        SCOPED_TRACE(machine);
        CovElf image(machine);
        image.section(".qvpepatch", patch);
        // The two zeros are the text and data offsets. The last argument places an 8-byte data
        // region at 0x1020.
        ValidatorOf v(image, one_proc, 0, 0, {{0x1020, {8, 0, ik_data}}});
        // The first execution records size 2, which later executions at this address are measured
        // against.
        coverageval_count_instruction(0x1000, 2);
        const std::string fatal = FatalOf([] { coverageval_count_instruction(0x1000, 4); });
        EXPECT_EQ(fatal, machine == 40 ? "" : "coverageval: error: size of instruction 0x1000 changed from 2 to 4");
        coverageval_count_instruction(0x1010, 2);
        // 0x1010 lies past the patched bytes [0x1000, 0x1008), so the change is fatal on both
        // machines.
        EXPECT_EQ(FatalOf([] { coverageval_count_instruction(0x1010, 4); }),
                  "coverageval: error: size of instruction 0x1010 changed from 2 to 4");
        // The region's recorded size is 8, yet a 4-byte execution is accepted and counted. The
        // error for executed data is raised by coverageval_finish, which needs this count.
        EXPECT_EQ(FatalOf([] { coverageval_count_instruction(0x1020, 4); }), "");
        EXPECT_EQ(v->simulated_count(0x1020), 1u);
    }
}

TEST(Counting, SetjmpCallsAndUncountedRoutines)
{
    CovElf image;
    image.function("setjmp", 0x1040, 8)
        .function("__qvx_call_indirect_r3", 0x1050, 0x10)
        .function("__qvxfaraddr_1", 0x1060, 0x10)
        .function("__qvxcallpatch_x__qvx_ifc_check", 0x1070, 0x10)
        .function("_start", 0x1080, 0x10)
        .function("__qvxTfar_main_start", 0x1090, 0x10)
        .function("__qvxAfar_setjmp", 0x10A0, 4);
    ValidatorOf v(image, one_proc);
    coverageval_count_instruction(0x1000, 4);
    // Entering setjmp marks the instruction counted just before it, at 0x1000, as the call. That
    // depends on last_pc still naming the caller.
    coverageval_count_instruction(0x1040, 2);  // setjmp entered
    EXPECT_EQ(v->instr_map.at(0x1000).kind, ik_setjmp_call);
    // The next three addresses lie inside the helper routines rather than at their entries, so the
    // whole range has to be left out of counting.
    coverageval_count_instruction(0x1054, 4);
    coverageval_count_instruction(0x1064, 4);
    coverageval_count_instruction(0x1074, 4);
    EXPECT_EQ(v->instr_map.count(0x1054) + v->instr_map.count(0x1064) + v->instr_map.count(0x1074), 0u);
    // Uncounted routines must not move last_pc either, or a setjmp entered through such a helper
    // would mark the wrong instruction.
    EXPECT_EQ(v->last_pc, 0x1040u);
    // Startup code is counted like other code but excluded from the .pro comparison. The ranges
    // are half-open: 0x109C is still in the second one, 0x10A0 is not.
    coverageval_count_instruction(0x1084, 4);
    EXPECT_EQ(v->simulated_count(0x1084), 1u);
    EXPECT_TRUE(CoverageValidator::in_ranges(0x1084, v->pro_excluded_ranges));
    EXPECT_TRUE(CoverageValidator::in_ranges(0x109C, v->pro_excluded_ranges));
    EXPECT_FALSE(CoverageValidator::in_ranges(0x10A0, v->pro_excluded_ranges));
    EXPECT_EQ(v->setjmp_entries, (std::set<uint64_t>{0x1040, 0x10A0}));
}

TEST(Counting, TextOffsetKeysInstructionsButNotBranches)
{
    CovElf image;
    // The text offset of 0x100 is subtracted from an instruction's address, so 0x1100 is stored
    // under 0x1000, the address used in the executable. Branch sources and destinations keep their
    // run-time values.
    ValidatorOf v(image, one_proc, 0x100);
    coverageval_count_instruction(0x1100, 4);
    coverageval_count_branch(0x1100, 0x1200);
    coverageval_count_branch(0x1100, 0x1200);
    // 0x80 - 0x100 is negative and is kept to 32 bits, giving 0xFFFFFF80 rather than a 64-bit key.
    coverageval_count_instruction(0x80, 4);  // wraps at 32 bits
    EXPECT_EQ(v->simulated_count(0x1000), 1u);
    EXPECT_EQ(v->simulated_count(0xFFFFFF80), 1u);
    EXPECT_EQ(v->branch_destinations.at(0x1100).at(0x1200), 2u);
}

TEST(Counting, HooksAndFinishWithoutValidatorDoNothing)
{
    // The hooks may be called with no validation active, so they have to tolerate a null
    // validator.
    ASSERT_EQ(coverageval_validator, nullptr);
    coverageval_count_instruction(0x1000, 4);
    coverageval_count_branch(0x1000, 0x1004);
    EXPECT_EQ(FatalOf([] { coverageval_finish(FakeCounters::read8, FakeCounters::read32); }), "");
}

// ---- the end-of-run comparison ----

struct Run {
    std::map<uint64_t, uint64_t> counts;  // address -> times executed (4-byte instructions)
};

// A validator whose kind-k table has one block at 0x1000 in [0x1000, 0x1010)
// with its counter at 0x9000, counted as the map says.
std::string Compare(int kind, uint64_t counter, const std::map<uint64_t, uint64_t> &counts, bool big = false,
                    uint64_t setjmp_call_at = 0)
{
    static const char *names[3][2] = {{".qvcovfa", ".qvcovfz"}, {".qvcovca", ".qvcovcz"}, {".qvcovda", ".qvcovdz"}};
    CovElf image(40, 32, big);
    // The counter section holds exactly one counter of the kind's width, 1, 4 or 8 bytes, without
    // a header.
    image.addresses(names[kind][0], {0x1000}).counters(names[kind][1], 0x9000, kind == 0 ? 1 : kind == 1 ? 4 : 8);
    ValidatorOf v(image, {{0x1000, 0x10}});
    // Entries are written directly, so sizes, kinds and counts beyond 32 bits can be set without
    // running the counting hook.
    for (const auto &c : counts)
        v->instr_map[c.first] = {4, c.second, c.first == setjmp_call_at ? ik_setjmp_call : ik_normal};
    FakeCounters::memory().clear();
    if (kind == 2) {
        // The upper half goes to the lower address whatever the image's byte order, so the same
        // memory reads as two different values in big-endian and little-endian images.
        FakeCounters::memory()[0x9000] = static_cast<uint32_t>(counter >> 32);
        FakeCounters::memory()[0x9004] = static_cast<uint32_t>(counter);
    } else {
        FakeCounters::memory()[0x9000] = static_cast<uint32_t>(counter);
    }
    std::string fatal = FatalOf([] { coverageval_finish(FakeCounters::read8, FakeCounters::read32); });
    if (fatal.empty()) {
        // A successful finish gives up the validator and clears the global, so a second finish
        // would have nothing to compare.
        EXPECT_EQ(coverageval_validator, nullptr);  // consumed
    }
    return fatal;
}

TEST(EndOfRun, CountersAgainstSimulation)
{
    const std::string mismatch = "coverageval: error: execution count mismatch on block 0x1000, ";
    // An 8-bit counter tells only whether the block ran: 5 simulated runs are reduced to 1 before
    // the comparison.
    EXPECT_EQ(Compare(0, 1, {{0x1000, 5}}), "");
    EXPECT_EQ(Compare(0, 0, {{0x1000, 5}}), mismatch + "instrumented=0x0, simulated=0x1");
    EXPECT_EQ(Compare(0, 0, {}), "");
    // The simulated count is cut to the counter's 32 bits, so 2^32 + 1 runs match a counter that
    // wrapped round to 1.
    EXPECT_EQ(Compare(1, 1, {{0x1000, (1ull << 32) + 1}}), "");
    EXPECT_EQ(Compare(1, 4, {{0x1000, 2}}), mismatch + "instrumented=0x4, simulated=0x2");
    // The 64-bit counter reads as first word 1, second word 2 here.
    const uint64_t words = (1ull << 32) | 2;
    // Big-endian takes the first word as the upper half, giving 0x100000002. Little-endian takes
    // it as the lower half, giving 0x200000001, which is why the third case fails.
    EXPECT_EQ(Compare(2, words, {{0x1000, words}}, true), "");
    EXPECT_EQ(Compare(2, words, {{0x1000, (2ull << 32) | 1}}, false), "");
    EXPECT_EQ(Compare(2, words, {{0x1000, words}}, false),
              mismatch + "instrumented=0x200000001, simulated=0x100000002");
}

TEST(EndOfRun, CountsMayFallInsideABlockButNotRise)
{
    // Control can leave a block early, so 3, 3, 1 is accepted, whereas a rise from 3 to 4 would
    // mean the block was entered in the middle.
    EXPECT_EQ(Compare(1, 3, {{0x1000, 3}, {0x1004, 3}, {0x1008, 1}}), "");
    EXPECT_EQ(Compare(1, 3, {{0x1000, 3}, {0x1004, 4}}), "coverageval: error: execution count increased at PC 0x1004");
    // setjmp can return more than once, so the instruction after its call at 0x1004 may rise from
    // 3 to 5. That 5 becomes the new limit, and the 6 at 0x100C in the next case is a rise again.
    EXPECT_EQ(Compare(1, 3, {{0x1000, 3}, {0x1004, 3}, {0x1008, 5}, {0x100C, 5}}, false, 0x1004), "");
    EXPECT_EQ(Compare(1, 3, {{0x1000, 3}, {0x1004, 3}, {0x1008, 5}, {0x100C, 6}}, false, 0x1004),
              "coverageval: error: execution count increased at PC 0x100c");
}

TEST(EndOfRun, DeletedOutsideAndDataBlocks)
{
    FakeCounters::memory().clear();
    {
        CovElf image;
        // Entry 0 is deleted and must have a zero counter; entry 1 lies outside the procedure.
        image.addresses(".qvcovfa", {0xFFFFFFFF, 0x5000}).counters(".qvcovfz", 0x9000, 2);
        ValidatorOf v(image, one_proc);
        FakeCounters::memory()[0x9000] = 1;
        FakeCounters::memory()[0x9001] = 7;  // outside: never compared
        EXPECT_EQ(FatalOf([] { coverageval_finish(FakeCounters::read8, FakeCounters::read32); }),
                  "coverageval: error: deleted coverage block (index 0) has non-zero count 1");
    }
    {
        // Counters live at data_offset + the section address.
        CovElf image;
        image.addresses(".qvcovfa", {0xFFFFFFFF, 0x5000}).counters(".qvcovfz", 0x9000, 2);
        // With a data offset of 0x100 the counters are read from 0x9100 on, so the 1 stored at
        // 0x9000 is not seen and the deleted block passes.
        ValidatorOf v(image, one_proc, 0, 0x100);
        FakeCounters::memory().clear();
        FakeCounters::memory()[0x9000] = 1;
        EXPECT_EQ(FatalOf([] { coverageval_finish(FakeCounters::read8, FakeCounters::read32); }), "");
    }
    {
        CovElf image;
        image.addresses(".qvcovca", {0x1000}).counters(".qvcovcz", 0x9000, 4);
        // Block and counter agree on one run, so the error comes from the execution inside the
        // data region [0x1008, 0x1010) alone.
        ValidatorOf v(image, one_proc, 0, 0, {{0x1008, {8, 0, ik_data}}});
        coverageval_count_instruction(0x1000, 4);
        coverageval_count_instruction(0x1008, 4);
        FakeCounters::memory().clear();
        FakeCounters::memory()[0x9000] = 1;
        EXPECT_EQ(FatalOf([] { coverageval_finish(FakeCounters::read8, FakeCounters::read32); }),
                  "coverageval: error: data-in-text region at 0x1008 executed");
    }
}

// A return of 0 reports a failed read, and the unit is left unset.
int32_t FailingRead(uint32_t, uint32_t, uint64_t, MemAccessUnit *)
{
    return 0;
}

int32_t ServedRead(uint32_t pid, uint32_t space, uint64_t address, MemAccessUnit *unit)
{
    EXPECT_EQ(pid, 17u);
    EXPECT_EQ(space, 95u);
    // Puts the address's low byte into the value, so a caller can tell which address was read:
    // 0x9012 gives 0xAB12.
    unit->value = 0xAB00 | (address & 0xFF);
    return 1;
}

TEST(EndOfRun, TargetReadsGoThroughTheHook)
{
    // The hook is global, so it is saved here and put back at the end for the tests that follow.
    const CoverageReadFn saved = coverage_read_hook;
    CovElf image;
    image.addresses(".qvcovfa", {0x5000}).counters(".qvcovfz", 0x9010, 1);
    {
        ValidatorOf v(image, one_proc);
        coverage_read_hook = ServedRead;
        // The 8-bit read keeps just the low byte of 0xAB12.
        EXPECT_EQ(coverageval_read_counter8(0x9012), 0x12);
        EXPECT_EQ(coverageval_read_counter32(0x9012), 0xAB12u);
        coverage_read_hook = FailingRead;
        // An outside block is not compared, but its counter is still read.
        EXPECT_EQ(FatalOf([] { coverageval_finish(nullptr, nullptr); }),
                  "coverageval: error reading coverage data from bss-like section");
    }
    coverage_read_hook = saved;
}

TEST(Init, MissingExecutableAndDebugInformation)
{
    EXPECT_EQ(FatalOf([] { coverageval_init("/nonexistent/prog.elf", 0, 0); }),
              "coverageval: Could not open ELF file /nonexistent/prog.elf");
    CovElf image;
    OpenElf elf(image);
    // The image opens as an ELF file but has no debug information beside it, so init gets past the
    // first error and stops at the second.
    EXPECT_EQ(FatalOf([&] { coverageval_init(elf.file.path.c_str(), 0, 0); }),
              "coverageval: error: could not load debug info for " + elf.file.path + "\n");
    // Neither failed init may leave a validator behind, or the counting hooks would go on to use
    // it.
    EXPECT_EQ(coverageval_validator, nullptr);
}

} // namespace
