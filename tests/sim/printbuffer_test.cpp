// Target print output: the print buffer the debugger drains, target strings
// and the target's formatted print.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "base/genalloc.h"
#include "base/genout.h"
#include "sim/armcore.h"
#include "sim/capture_link.h"
#include "sim/printbuffer.h"
#include "sim/sim_fixture.h"
#include "sim/simobject.h"

namespace {

// The print buffer is registered under the first id. The second differs only in its number, 18 for
// 17, and serves to show that a fetch for another entity is refused.
const TCS_ID kThread = {17, TCS_ENTITY_TYPE_THREAD, 0, 0};
const TCS_ID kOther = {18, TCS_ENTITY_TYPE_THREAD, 0, 0};

// Target memory of the fake process: bytes by address; others unreadable.
std::map<uint32_t, uint8_t> buffer_memory;
// Indexed by argument number. The formatted print finds the address of its format at 1 and its
// values from 2 on.
int64_t syscall_args[8];

// Stands in for the target's memory one byte at a time: 1 with the value set when the address is
// known, 0 when it is not. The process id is ignored.
int32_t FakeBufferRead(uint32_t, uint32_t address, MemAccessUnit *unit)
{
    auto it = buffer_memory.find(address);
    if (it == buffer_memory.end())
        return 0;
    unit->value = it->second;
    return 1;
}

int32_t FakeSyscallArg(int32_t n)
{
    return (int32_t)syscall_args[n];
}

// The loop runs one step past the text to store the closing zero, so a text of 18 characters takes
// 19 bytes.
void Poke(uint32_t address, const std::string &text)
{
    for (size_t i = 0; i <= text.size(); ++i)
        buffer_memory[address + (uint32_t)i] = i < text.size() ? (uint8_t)text[i] : 0;
}

class PrintBufferTest : public SimStateTest {
protected:
    // The order matters. The target operations are saved before one is replaced, the capturing
    // link exists before the buffer can announce anything, and buffering is on before the drain,
    // which otherwise does nothing.
    void SetUp() override
    {
        SimStateTest::SetUp();
        buffer_memory.clear();
        saved_ops = sim_target_ops;
        sim_target_ops.SimReadMemory = FakeBufferRead;
        arm_core.GetSyscallArg = FakeSyscallArg;
        scope = new CaptureLinkScope();
        PrintBufferSetTcsId(kThread);
        SetBuffered(true);
        Drain();
        PrintBufferInit(0x200000);
        // The drain sends a notice of its own, so the counters are put back to zero last and the
        // tests count from there.
        scope->link = CapturedLink{};
    }
    // The buffer is emptied while buffering is still on and the link still exists, because the
    // drain needs both.
    void TearDown() override
    {
        Drain();
        SetBuffered(false);
        PrintBufferInit(0x200000);
        delete scope;
        sim_target_ops = saved_ops;
        SimStateTest::TearDown();
    }

    // Reports the given number of debuggers, all with the same buffering support, and one CPU
    // entity beside them. Buffering comes on only when there is exactly one debugger and it
    // supports it.
    static void SetBuffered(bool on, int debuggers = 1)
    {
        TcsEntityArray array;
        TcsEntityArrayInit(&array);
        TCS_ENTITY entity;
        for (int i = 0; i < debuggers; ++i) {
            TcsEntityInit(&entity, {(uint64_t)i + 1, TCS_ENTITY_TYPE_DEBUGGER, 0, 0},
                          TCS_ID_INVALID, false, false);
            TcsEntitySetBool(&entity, "DBG_SupportsBufferedPrintData", on);
            TcsEntityArrayAppend(&array, &entity);
            TcsEntityDestroy(&entity);
        }
        TcsEntityInit(&entity, {1, TCS_ENTITY_TYPE_CPU, 0, 0}, TCS_ID_INVALID, false, false);
        TcsEntityArrayAppend(&array, &entity);
        PrintBufferCheckDebugger(&array);
        TcsEntityArrayDestroy(&array);
    }

    // Empties whatever a test left in the buffer.
    static void Drain()
    {
        if (!PrintBufferBuffered())
            return;
        // A fetch is refused unless a notice is outstanding. The NUL raises one without adding to
        // the text.
        SerialOutputChar('\0');
        char *text = nullptr;
        GetBufferedPrintData((void *)&kThread, 0xFFFFFFFFu, &text);
        gen_free_hook(text);
    }

    // A refused fetch shows as "<null>", which keeps it apart from a granted fetch of no text. The
    // caller owns the returned text, so it is copied before it is freed.
    static std::string Fetch(uint32_t max, int32_t *result = nullptr, const TCS_ID &id = kThread)
    {
        char *text = nullptr;
        const int32_t r = GetBufferedPrintData((void *)&id, max, &text);
        if (result)
            *result = r;
        std::string s = text ? text : "<null>";
        gen_free_hook(text);
        return s;
    }

    static void Send(const std::string &text)
    {
        for (char c : text)
            SerialOutputChar(c);
    }

    SimTargetOps saved_ops;
    CaptureLinkScope *scope = nullptr;
};

TEST_F(PrintBufferTest, WithoutBufferedModeCharactersGoOutAtOnce)
{
    SetBuffered(false);
    Send("hi");
    EXPECT_EQ(scope->link.output, "hi");
    EXPECT_EQ(scope->link.print_notices, 0);
    // Another number of debuggers than one is a warning and no buffering.
    testing::internal::CaptureStderr();
    // Both debuggers support buffering here; it is their number that keeps it off.
    SetBuffered(true, 2);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unexpected number of debuggers!"), std::string::npos);
    EXPECT_FALSE(PrintBufferBuffered());
}

// Eleven characters cause one notice. Fetching five leaves " world", which is announced a second
// time, and the fetch that empties the buffer causes no third.
TEST_F(PrintBufferTest, TheDebuggerIsToldOnceAndFetchesInPieces)
{
    Send("hello world");
    EXPECT_EQ(scope->link.output, "");
    EXPECT_EQ(scope->link.print_notices, 1);
    EXPECT_EQ(scope->link.first_notices, 1);

    int32_t r = 0;
    EXPECT_EQ(Fetch(5, &r), "hello");
    EXPECT_EQ(r, 1);
    // The rest is announced again (not as a first notice).
    EXPECT_EQ(scope->link.print_notices, 2);
    EXPECT_EQ(scope->link.first_notices, 1);
    EXPECT_EQ(Fetch(100, &r), " world");
    EXPECT_EQ(r, 1);
    EXPECT_EQ(scope->link.print_notices, 2);

    // A fetch without a notice, and one for another entity, are refused.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Fetch(100, &r), "<null>");
    EXPECT_EQ(r, 0);
    Send("x");
    // The refusal does not use up the notice, so the right thread can still fetch "x" afterwards.
    EXPECT_EQ(Fetch(100, &r, kOther), "<null>");
    EXPECT_EQ(r, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("GetBufferedPrintData called, but we never requested it."),
              std::string::npos);
    EXPECT_NE(err.find("GetBufferedPrintData called with unknown TCS_ID."), std::string::npos);
    EXPECT_EQ(Fetch(100, &r), "x");
}

// The helper that empties the buffer between tests relies on this behaviour.
TEST_F(PrintBufferTest, ANulCharacterAddsNothingButAnnounces)
{
    SerialOutputChar('\0');
    EXPECT_EQ(scope->link.print_notices, 1);
    EXPECT_EQ(Fetch(10), "");
}

TEST_F(PrintBufferTest, AnOverrunIsWrittenOnceUntilTheNextFetch)
{
    // The warning begins with the program's name, so the name is fixed to make the expected text
    // exact.
    gen_setprogname("simtest");
    PrintBufferInit(4);
    Send("abcdefgh");
    const std::string overrun =
        std::string("\nsimtest: warning: Serial output buffer overrun. Data may be lost.\n");
    // Characters are taken while the length is at most the limit: five.
    EXPECT_EQ(Fetch(1000), "abcde" + overrun);
    // The fetch emptied the buffer and armed the warning again. With a limit of 4, "5" is still
    // taken at length 4, "6" brings the warning, and "7" and "8" are lost without another.
    Send("12345678");
    EXPECT_EQ(Fetch(1000), "12345" + overrun);
}

TEST_F(PrintBufferTest, TargetStrings)
{
    Poke(0x100, "text in the target");
    char *s = ReadTargetString(SIM_PROCESS_ID, 0x100);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "text in the target");
    gen_free_hook(s);
    // A long one grows the buffer.
    const std::string long_text(1000, 'z');
    Poke(0x1000, long_text);
    s = ReadTargetString(SIM_PROCESS_ID, 0x1000);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s), long_text);
    gen_free_hook(s);
    // Unterminated before unreadable memory: no text.
    buffer_memory.erase(0x100 + 18);
    // The text has 18 characters, so the byte just erased was its closing zero. Reading on into
    // unreadable memory gives null, not the part read so far. The second address fails on its
    // first byte.
    EXPECT_EQ(ReadTargetString(SIM_PROCESS_ID, 0x100), nullptr);
    EXPECT_EQ(ReadTargetString(SIM_PROCESS_ID, 0x9000), nullptr);
}

// Argument 1 is the address of the format; 2 to 5 feed the conversions in order. "%s" takes a
// target address, here 0x300, and reads the string there. The -1 printed with "%u" appears as
// 4294967295, its 32 bits taken as unsigned.
TEST_F(PrintBufferTest, TargetPrintfFormatsFromTheSystemCallArguments)
{
    Poke(0x200, "n=%d u=%u s=%s c=%c %%");
    Poke(0x300, "word");
    syscall_args[1] = 0x200;
    syscall_args[2] = -5;
    syscall_args[3] = -1;
    syscall_args[4] = 0x300;
    syscall_args[5] = 'Q';
    const int32_t count = TargetPrintf(SIM_PROCESS_ID, nullptr);
    EXPECT_EQ(scope->link.messages, "n=-5 u=4294967295 s=word c=Q %\n");
    // The message goes out with a newline added, which the returned count leaves out.
    EXPECT_EQ(count, (int32_t)std::strlen("n=-5 u=4294967295 s=word c=Q %"));
}

}  // namespace
