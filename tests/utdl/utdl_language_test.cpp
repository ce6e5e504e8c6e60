// The trigger language as the collector writes it: tokens, grouping,
// errors and what each statement leaves in the tables.
#include "utdl_fixture.h"

namespace {

// One text and all that is checked after translating it. A rejected text may still have a first
// global, because statements completed before the error stay in the table: ":a = on :b = On"
// returns 0 and leaves "on".
struct LanguageCase {
    const char *text;
    int32_t result;                     // of TranslateUtdl
    std::vector<std::string> messages;  // exactly these, in order
    const char *first_global;           // Show() of global 0, or null for none
};

// Each case runs as a test of its own, with SetUp and TearDown around it, so no case sees the
// symbols of another.
class UtdlLanguage : public UtdlTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(UtdlLanguage, TranslatesAsTheLanguageSays)
{
    // These addresses come back in decimal in the expected trees: buf starts at 4096 and ends at
    // 4112, and exit(@func@) gives 12304, which is 0x3010, the second integer of its entry.
    accessor.extents["buf"] = {{0x1000, 0x1010}};
    accessor.extents["file.c::func"] = {{0x2000, 0x2040}};
    accessor.exits["func"] = {{0x3000, 0x3010}};
    const LanguageCase &c = GetParam();
    EXPECT_EQ(Translate(c.text), c.result) << c.text;
    EXPECT_EQ(messages(), c.messages) << c.text;
    // A null expectation is a check too: the table must then be empty, not merely start with
    // something else.
    if (c.first_global)
        EXPECT_EQ(Show(Global(0)), c.first_global) << c.text;
    else
        EXPECT_EQ(GetUtdlGlobalConditions(nullptr), 0u) << c.text;
}

// A text without a trigger statement is accepted with result 1; this line is the only sign that
// nothing will fire.
const char kNoGlobals[] = "Warning: No global conditions specified!";

// Points that are easy to break: & and | bind equally and group from the left, while ~ takes just
// the operand next to it. A count takes everything up to its comparison, so "count $execute 1 &
// $execute 2 < 3" counts the pair. An illegal character is reported and skipped, so a stray ';'
// alone does not fail the text. A leading 0 means octal: 010 is 8, and 089 stops at the 8 and
// gives 0. Too large a number becomes the highest 64-bit value.
INSTANTIATE_TEST_SUITE_P(
    Texts, UtdlLanguage,
    ::testing::Values(
        LanguageCase{"", 1, {kNoGlobals}, nullptr},
        LanguageCase{"  % only a comment\n\t\n", 1, {kNoGlobals}, nullptr},
        LanguageCase{":trigger = on;", 1, {Err("Illegal character: ';'")}, "on"},
        LanguageCase{":trigger = on\r\n:trace = off\r\n", 1,
                     {Err("Illegal character: '\r'"), Err("Illegal character: '\r'")}, "on"},
        // "$read" then the identifier s, which a range takes as a C symbol.
        LanguageCase{":t = $reads", 0, {Err("Undefined C symbol: s")}, nullptr},
        LanguageCase{":t = $Read", 0, {Err("Illegal character: '$'"), Err("Undefined symbol: Read")},
                     nullptr},
        // The integer ends the condition; the identifier starts a statement
        // that never completes.
        LanguageCase{":t = $execute 0X10", 0, {Err("parse error")}, "x0"},
        LanguageCase{":t = $execute 0x1g", 0, {Err("parse error")}, "x1"},
        LanguageCase{":t = $execute 010", 1, {}, "x8"},
        LanguageCase{":t = $execute 089", 1, {}, "x0"},
        LanguageCase{":t = $execute 0xFFFFFFFFFFFFFFFFFF", 1, {}, "x18446744073709551615"},
        LanguageCase{":t = $execute @@", 0,
                     {Err("Illegal character: '@'"), Err("Illegal character: '@'"),
                      Err("parse error")},
                     nullptr},
        LanguageCase{":t = $execute @abc\n", 0,
                     {Err("Illegal character: '@'"), Err("Undefined C symbol: abc")}, nullptr},
        LanguageCase{":t = $execute @file.c::func@", 1, {}, "x8192"},
        LanguageCase{":t = $execute range(@file.c::func@)", 1, {}, "x8192-8256"},
        LanguageCase{":t = $execute buf", 1, {}, "x4096"},
        LanguageCase{":t = $read buf + sizeof(@buf@)", 1, {}, "r4096-4112"},
        LanguageCase{":t = $execute exit(@func@)", 1, {}, "x12304"},
        LanguageCase{":t = $read sizeof(buf)", 0, {Err("parse error")}, nullptr},
        LanguageCase{":t = $execute 1 & $execute 2 | $execute 3", 1, {}, "((x1 & x2) | x3)"},
        LanguageCase{":t = $execute 1 | $execute 2 & $execute 3", 1, {}, "((x1 | x2) & x3)"},
        LanguageCase{":t = ~$execute 1 & $execute 2", 1, {}, "(~x1 & x2)"},
        LanguageCase{":t = ~~on", 1, {}, "~~on"},
        LanguageCase{":t = count $execute 1 & $execute 2 < 3 | $execute 4", 1, {},
                     "(count((x1 & x2) < 3) | x4)"},
        LanguageCase{":t = count on < 3 & off", 1, {}, "(count(on < 3) & off)"},
        LanguageCase{":t = ~count on < 3", 1, {}, "~count(on < 3)"},
        LanguageCase{":t = count on < 3 < 4", 0, {Err("parse error")}, "count(on < 3)"},
        LanguageCase{":t = count on >= 0x10", 1, {}, "count(on >= 16)"},
        LanguageCase{":t = state(m) < b", 0, {Err("Illegal comparison for states")}, nullptr},
        LanguageCase{":t = state(m) = b", 0, {Err("parse error")}, nullptr},
        LanguageCase{":t = $state(m) != b", 1, {}, "state(m)!=b"},
        LanguageCase{":trigger = On", 0, {Err("Undefined symbol: On")}, nullptr},
        LanguageCase{"$execute on = 5 :t = on", 0, {Err("Symbol on already defined")}, nullptr},
        LanguageCase{"$read b = 1 $write b = 2", 0, {Err("Symbol b already defined")}, nullptr},
        LanguageCase{"x : value = 5 :t = on", 0, {}, nullptr},
        LanguageCase{"$read x = 1 x : colour = 5 :t = on", 0, {}, nullptr},
        LanguageCase{"stateX", 0, {Err("parse error")}, nullptr},
        LanguageCase{":t = $execute @nothere@", 0, {Err("Undefined C symbol: nothere")}, nullptr},
        LanguageCase{":a = on :b = On", 0, {Err("Undefined symbol: On")}, "on"},
        LanguageCase{":a = ( on", 0, {Err("parse error")}, nullptr}));

TEST_F(UtdlTest, DeepNestingOverflowsTheParserStack)
{
    // 20000 levels are beyond what the parser stack holds and 3000, tried further down, are within
    // it. The exact limit is not fixed by this test.
    std::string text = ":t = " + std::string(20000, '(') + "on" + std::string(20000, ')');
    EXPECT_EQ(Translate(text.c_str()), 0);
    EXPECT_EQ(messages(), std::vector<std::string>{Err("parser stack overflow")});

    // UtdlParse itself answers 2.
    std::string copy = text + std::string(2, '\0');
    // The size passed includes the two zero bytes added at the end of the copy.
    ASSERT_TRUE(UtdlScanBegin(copy.data(), copy.size()));
    // TranslateUtdl turns this 2 into its ordinary failure result 0, so the overflow can be told
    // from a syntax error only here or by its message.
    EXPECT_EQ(UtdlParse(&accessor), 2);
    // Closes the scan opened above before the next Translate begins one of its own.
    UtdlScanEnd();

    // Nesting the stack can hold still parses.
    messages().clear();
    text = ":t = " + std::string(3000, '(') + "on" + std::string(3000, ')');
    EXPECT_EQ(Translate(text.c_str()), 1);
    EXPECT_TRUE(messages().empty());
}

// Using a defined name copies the resource as it stands at that point. Later attributes change the
// definition and the copies made after them, not the conditions already built.
TEST_F(UtdlTest, AttributesApplyFromTheirPlaceInTheText)
{
    // The three uses of buf lie before the first attribute, between the first and second, and
    // after the last. Attribute names are accepted in capitals too, as VALUE shows.
    ASSERT_EQ(Translate("$read buf = 0x100-0x200 :trigger = buf buf : value = 5 "
                        ":second = buf buf : VALUE = ~7 buf : valuebitmask = 0xF0 "
                        "buf : accesssize = ~1 buf : bitmask = 0xFFF0 :third = buf"),
              1);
    const UtdlResource *first = Global(0)->resource;
    EXPECT_EQ(first->value_test, 0);
    EXPECT_TRUE(first->borrowed);
    const UtdlResource *second = Global(1)->resource;
    EXPECT_EQ(second->value_test, 1);
    EXPECT_EQ(second->value, 5u);
    // Without a valuebitmask all 64 bits of the value are compared.
    EXPECT_EQ(second->value_mask, ~0ull);
    EXPECT_EQ(second->negate, 0);
    const UtdlResource *third = Global(2)->resource;
    // "~7" is kept as the plain 7 with a separate negate flag, and it replaces the earlier 5.
    EXPECT_EQ(third->value, 7u);
    EXPECT_EQ(third->negate, 1);
    EXPECT_EQ(third->value_mask, 0xF0u);
    // Here the ~ is worked into the mask itself: the complement of 1 in eight bits is 0xFE.
    EXPECT_EQ(third->access_size_mask, 0xFE);
    // "bitmask" goes to the address, "valuebitmask" to the value. Mixing them up would swap 0xFFF0
    // and 0xF0.
    EXPECT_EQ(third->address_mask, 0xFFF0u);
    // The borrowed copies share the definition's range.
    EXPECT_EQ(first->range, third->range);
}

TEST_F(UtdlTest, StatesStartAtTheirFirstMentionedValue)
{
    // The state begins in a, since a is the first value named, although the trigger asks for b.
    ASSERT_EQ(Translate("state m : a = b on :trigger = state(m) == b"), 1);
    UtdlState **states = nullptr;
    ASSERT_EQ(GetUtdlStates(&states), 1u);
    EXPECT_STREQ(states[0]->current->name, "a");

    // The same two statements in the other order: the trigger now creates the state and b comes
    // first. The definition that follows adds a to the existing state.
    ASSERT_EQ(Translate(":trigger = state(m) == b state m : a = b on"), 1);
    ASSERT_EQ(GetUtdlStates(&states), 1u);
    EXPECT_STREQ(states[0]->current->name, "b");
    // The second mention of b finds the value already there, so the count is two, not three.
    EXPECT_EQ(states[0]->value_count, 2u);
}

TEST_F(UtdlTest, EachTranslationStartsFromEmptyTables)
{
    // Fills each kind of table once: a symbol, a state, a counter inside the state's condition and
    // a global condition.
    ASSERT_EQ(Translate("$read buf = 1 state m : a = b count on > 1 :t = buf"), 1);
    EXPECT_EQ(GetUtdlCounters(nullptr), 1u);
    // Fails because buf was defined by the previous text only. The counts below therefore also
    // show that a failed text does not leave the old tables standing.
    ASSERT_EQ(Translate(":t = buf"), 0);  // buf is gone
    EXPECT_EQ(GetUtdlStates(nullptr), 0u);
    EXPECT_EQ(GetUtdlCounters(nullptr), 0u);
    EXPECT_EQ(GetUtdlGlobalConditions(nullptr), 0u);
    UtdlResource *on = nullptr;
    // The constants are symbols as well and have to be put back after the tables are emptied;
    // without them "on" would be an undefined name.
    ASSERT_NE(FindUtdlSymbol("on", &on), nullptr);
    EXPECT_EQ(on->type, (uint32_t)UTDL_ON);
}

TEST_F(UtdlTest, ATablesScopeKeepsTheOuterTablesAside)
{
    ASSERT_EQ(Translate("$read buf = 1 state m : a = b count on > 1 :t = buf"), 1);
    {
        // From here to the closing brace all four tables are empty, as the next checks show. The
        // end of the scope brings the outer ones back.
        UtdlTablesScope scope;
        EXPECT_EQ(GetUtdlGlobalConditions(nullptr), 0u);
        EXPECT_EQ(GetUtdlStates(nullptr), 0u);
        EXPECT_EQ(GetUtdlCounters(nullptr), 0u);
        EXPECT_EQ(FindUtdlSymbol("buf", nullptr), nullptr);
        // Tables made inside the scope are released at its end.
        ASSERT_EQ(Translate("$read inner = 2 state n : c = d on :u = count inner > 3"), 1);
        // One counter, not two: the counter of the outer text is set aside, not added to.
        EXPECT_EQ(GetUtdlCounters(nullptr), 1u);
    }
    UtdlGlobalCondition *table = nullptr;
    ASSERT_EQ(GetUtdlGlobalConditions(&table), 1u);
    // The outer statement is named t and the inner one u, so the name shows which table is in
    // place.
    EXPECT_STREQ(table[0].name, "t");
    EXPECT_NE(FindUtdlSymbol("buf", nullptr), nullptr);
    EXPECT_EQ(FindUtdlSymbol("inner", nullptr), nullptr);
    EXPECT_EQ(GetUtdlStates(nullptr), 1u);
    EXPECT_EQ(GetUtdlCounters(nullptr), 1u);
}

TEST_F(UtdlTest, SymbolNamesListedBeforeTheirSubtreesAndPrintedInOrder)
{
    // The tree: on (off (m (c)), x).
    ASSERT_EQ(Translate("$execute m = 1 $execute c = 2 $execute x = 3 :t = m"), 1);
    const char **names = nullptr;
    // Three definitions and the two constants. Names are placed by comparison from the root "on":
    // "off" sorts before it, "m" before "off", "c" before "m", and "x" after "on".
    ASSERT_EQ(ListUtdlSymbolNames(&names), 5u);
    std::vector<std::string> listed(names, names + 5);
    EXPECT_EQ(listed, (std::vector<std::string>{"on", "off", "m", "c", "x"}));
    // The names go to standard output, so the capture has to start before the call and be read
    // right after it.
    testing::internal::CaptureStdout();
    PrintUtdlSymbolNames(GetUtdlSymbols());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "  c\n  m\n  off\n  on\n  x\n");
    // A second listing starts again.
    ASSERT_EQ(Translate(":t = on"), 1);
    // Only the two constants are left. Had the list been continued instead of begun anew, the
    // count would be seven.
    EXPECT_EQ(ListUtdlSymbolNames(&names), 2u);
}

TEST_F(UtdlTest, CountersOfAFailedStatementAreNotKept)
{
    // The counter is built, then the statement fails: a later reset must
    // not reach it.
    ASSERT_EQ(Translate(":a = count on > 1 :b = count on > 2 & nothing"), 0);
    // The counter belongs to statement a, which was completed. The one built for b went with its
    // failed statement.
    EXPECT_EQ(GetUtdlCounters(nullptr), 1u);
    ResetUtdlState();
}

TEST_F(UtdlTest, InstallHooksRunOnlyForACompleteText)
{
    // The hooks are plain function pointers, so their lambdas cannot capture; static variables can
    // be used without a capture.
    static int installs, pre_installs;
    // Statics keep their values when the test is repeated in one process, hence the explicit
    // zeroing.
    installs = pre_installs = 0;
    UtdlTraceable traceable{};
    // The hook's return value becomes the result of the translation: two conditions plus 40 give
    // the 42 expected below.
    traceable.utdl_install_hook = [](UtdlTraceable *, UtdlGlobalCondition *, uint32_t n) {
        installs++;
        return (int32_t)(n + 40);
    };
    EXPECT_EQ(Translate(":a = on :b = off", &traceable), 42);
    EXPECT_EQ(installs, 1);
    // A complete text without global conditions succeeds with 1 and does not reach the hook.
    EXPECT_EQ(Translate("$read x = 1", &traceable), 1);
    // Statement a is complete, but the error in b keeps the hook from being called at all.
    EXPECT_EQ(Translate(":a = on :b = nothing", &traceable), 0);
    EXPECT_EQ(installs, 1);

    // Runs ahead of the install hook, and its 0 stops the translation: the install count stays at
    // 1 and the result is 0.
    traceable.utdl_pre_install_hook = [](UtdlTraceable *, UtdlGlobalCondition **, uint32_t *) {
        pre_installs++;
        return (int32_t)0;
    };
    // Drops the messages of the earlier texts, so the comparison below sees only those of the
    // stopped install.
    messages().clear();
    EXPECT_EQ(Translate(":a = on", &traceable), 0);
    EXPECT_EQ(pre_installs, 1);
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(messages(), std::vector<std::string>{"Error: UTDL translation failed."});
}

TEST_F(UtdlTest, SymbolRepliesGiveExtentsOfTheirWidth)
{
    accessor.extents["narrow"] = {{0x100, 0x200}};
    accessor.extents["wide"] = {{0x100, 0x1, 0x200, 0x2}};
    // A start of 0xFFFFFFFF with an end of 0 counts as a symbol that was not found.
    accessor.extents["missing"] = {{0xFFFFFFFF, 0}};
    // One or three integers fit neither width, so such replies are treated as not found instead of
    // being read in part.
    accessor.extents["one"] = {{0x100}};
    accessor.extents["three"] = {{0x100, 0x1, 0x200}};
    uint64_t start = 0, end = 0;
    EXPECT_EQ(LookupUtdlCSymbol(&accessor, "narrow", &start, &end, 0, nullptr), 1);
    EXPECT_EQ(start, 0x100u);
    EXPECT_EQ(end, 0x200u);
    EXPECT_EQ(LookupUtdlCSymbol(&accessor, "wide", &start, &end, 0, nullptr), 1);
    // The low word comes first: 0x100 plus 1 shifted by 32 bits.
    EXPECT_EQ(start, 0x100000100u);
    EXPECT_EQ(end, 0x200000200u);
    for (const char *name : {"missing", "one", "three", "unknown"})
        EXPECT_EQ(LookupUtdlCSymbol(&accessor, name, &start, &end, 0, nullptr), 0) << name;

    // An unknown name is asked again with the older request type.
    accessor.asked_types.clear();
    // Kind 1 asks for the exit address, hence types 15 and 8. Both result pointers may be null
    // when the addresses are not wanted.
    LookupUtdlCSymbol(&accessor, "unknown", nullptr, nullptr, 1, nullptr);
    EXPECT_EQ(accessor.asked_types, (std::vector<uint32_t>{15, 8}));

    accessor.connected = false;
    // Without a connection the result depends on the kind: kind 2 answers -1, while kind 0 answers
    // 0, the same as for an unknown name.
    EXPECT_EQ(LookupUtdlCSymbol(&accessor, "narrow", &start, &end, 2, nullptr), -1);
    EXPECT_EQ(LookupUtdlCSymbol(&accessor, "narrow", &start, &end, 0, nullptr), 0);
}

}  // namespace
