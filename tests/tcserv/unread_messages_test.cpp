// The user's messages towards a debugger that leaves its output unread:
// past the bound they are dropped and counted, one message says how many
// once the debugger has caught up, the program's output is never dropped
// and the link stays up. The link sits on an in-process transport whose
// peer reads only when the test takes its output.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sim/hostlink.h"
#include "stp/spec_fixture.h"
#include "tcserv/tcs_calls.h"
#include "tcserv/tcs_hostlink.h"

namespace {

// Message numbers of the link's own table (the peer is numbered like it).
constexpr uint32_t kCommandResponse = 1;
constexpr uint32_t kUserMessage = 22;
constexpr uint32_t kUserMessageToPid = 23;

void WarnThroughTheLink(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    DbservLog(4, format, ap);
    va_end(ap);
}

// The debugger's end of the link: it reads when the test takes its output.
class UnreadDebuggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        partner_.attach(t_.get());
        link_ = TCS_sim::createConnecting("localhost", 1);
        link_->attachTransport(t_.get(), 0, 0, 0);
        link_->installRetryHandler(new TimeoutSTPRetryHandler(t_.get(), 20000));
        link_->useLocalNumbering();
        savedOps_ = host_link_ops;
        host_link_ops.message = TcsLinkMessage;
        host_link_ops.target_output = TcsLinkTargetOutput;
        currentHostLink = link_;
        host_link = link_;
    }
    void TearDown() override
    {
        host_link = nullptr;
        currentHostLink = nullptr;
        host_link_ops = savedOps_;
        link_->attachTransport(nullptr, 0, 0, 0);
        link_->release();
    }

    int32_t unsent() const { return t_->outputBuffer().length; }

    // Messages of about a kilobyte until the debugger has more than the
    // bound unread; how many went out.
    int32_t fillPastTheBound()
    {
        const std::string filler(1000, 'f');
        int32_t n = 0;
        while (unsent() <= STPSpecClass::kMaxUnaskedOutput) {
            DbservMessage(filler.c_str());
            ++n;
        }
        return n;
    }

    // What the debugger reads now: every packet waiting.
    std::vector<WirePacket> debuggerReads() { return take_output(t_.get()); }

    static std::vector<std::string> texts(const std::vector<WirePacket> &packets,
                                          uint32_t message)
    {
        std::vector<std::string> out;
        for (const WirePacket &p : packets) {
            if (p.header[STP_HDR_MESSAGE] != message)
                continue;
            const std::string bytes(p.payload.begin(), p.payload.end());
            // The text of the string field: behind its tag and length words.
            const size_t at = bytes.size() >= 8 ? 8 : bytes.size();
            out.push_back(bytes.substr(at, bytes.find('\0', at) - at));
        }
        return out;
    }

    TransportRef t_;
    FakePartner partner_;
    TCS_HostLink *link_ = nullptr;
    HostLinkOps savedOps_ = {};
};

TEST_F(UnreadDebuggerTest, MessagesPastTheBoundAreDroppedAndCountedOnce)
{
    const int32_t queued = fillPastTheBound();
    const int32_t full = unsent();
    DbservMessage("dropped message");
    DbservMessageToPid("dropped message for a process", 5);
    for (int i = 0; i < 98; ++i)
        WarnThroughTheLink("dropped warning %d", i);
    EXPECT_EQ(unsent(), full) << "messages past the bound were queued";
    EXPECT_EQ(link_->droppedUnasked(), 100);

    // The program's output is never dropped.
    SendTargetOutput("program output\n");
    EXPECT_GT(unsent(), full);
    // Nothing of this closes the link.
    EXPECT_TRUE(t_->isConnected());
    EXPECT_FALSE(t_->getError()->failed());
    EXPECT_TRUE(link_->canSend());

    std::vector<WirePacket> read = debuggerReads();
    EXPECT_EQ(static_cast<int32_t>(texts(read, kUserMessage).size()), queued);
    EXPECT_TRUE(texts(read, kUserMessageToPid).empty());
    EXPECT_EQ(texts(read, kCommandResponse), std::vector<std::string>{"program output\n"});

    // The serving loop's turn after the debugger caught up says the count,
    // once.
    link_->reportDroppedUnasked();
    link_->reportDroppedUnasked();
    EXPECT_EQ(texts(debuggerReads(), kUserMessage),
              std::vector<std::string>{"warning: 100 messages were dropped: the debugger left "
                                       "more than 1 MiB of output unread\n"});
    EXPECT_EQ(link_->droppedUnasked(), 0);
    DbservMessage("after");
    EXPECT_EQ(texts(debuggerReads(), kUserMessage), std::vector<std::string>{"after"});
}

TEST_F(UnreadDebuggerTest, TheCountGoesOutAheadOfTheNextMessage)
{
    fillPastTheBound();
    DbservMessageToPid("dropped", 5);
    // The count waits while the debugger is still behind.
    link_->reportDroppedUnasked();
    EXPECT_EQ(link_->droppedUnasked(), 1);
    debuggerReads();

    DbservMessageToPid("next", 5);
    std::vector<WirePacket> read = debuggerReads();
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(texts(read, kUserMessage),
              std::vector<std::string>{"warning: 1 message was dropped: the debugger left more "
                                       "than 1 MiB of output unread\n"});
    EXPECT_EQ(read[1].header[STP_HDR_MESSAGE], kUserMessageToPid);
    EXPECT_EQ(link_->droppedUnasked(), 0);
}

// The count of messages dropped is not lost when ostrix ends before the
// serving loop turns again: the flush at exit sends it once the debugger
// has read what waited.
TEST_F(UnreadDebuggerTest, TheCountGoesOutAtTheExitFlush)
{
    fillPastTheBound();
    DbservMessage("dropped before the end");
    debuggerReads();
    DbservFlushAtExit();
    EXPECT_EQ(texts(debuggerReads(), kUserMessage),
              std::vector<std::string>{"warning: 1 message was dropped: the debugger left more "
                                       "than 1 MiB of output unread\n"});
}

// A user's message sent now (as the simulator's printf-style notices are)
// to a debugger over TCP that reads nothing: it is queued and written as far
// as the socket takes it, and never waits for the debugger to read. Before,
// the send waited until the debugger read everything unsent, holding the
// simulator and every peer up, and then failed the link with a time-out.
TEST(UnreadDebuggerSocketTest, AMessageSentNowDoesNotWaitForTheDebuggerToRead)
{
    int32_t port = 0;
    STPErrorInfo error;
    const int listener = STPTransport::getEphemeralListenSocket(&port, &error);
    ASSERT_GE(listener, 0) << error.text;
    TransportRef t;
    ASSERT_TRUE(t->connect("127.0.0.1", port, &error)) << error.text;
    const int debugger = accept(listener, nullptr, nullptr);
    ASSERT_GE(debugger, 0);
    close(listener);
    // Small socket buffers, so that little fills them.
    const int small = 4096;
    setsockopt(debugger, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    setsockopt(t->getSocket(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);

    TCS_HostLink *link = TCS_sim::createConnecting("localhost", 1);
    link->attachTransport(t.get(), 0, 0, 0);
    // A waiting send gives up after this long; a send that does not wait
    // never meets it.
    link->installRetryHandler(new TimeoutSTPRetryHandler(t.get(), 300));
    link->useLocalNumbering();
    currentHostLink = link;
    host_link = link;

    // Messages queued for the loop to write fill the sockets; half a
    // megabyte waits unsent, under the bound past which they are dropped.
    const std::string filler(4096, 'f');
    while (t->outputBuffer().length < STPSpecClass::kMaxUnaskedOutput / 2) {
        link->send_UserMessage(filler.c_str(), 0);
        t->handleWrite(nullptr);
    }
    const int32_t before = t->outputBuffer().length;
    TcsLinkPrintfMessage("sent now");
    EXPECT_GT(t->outputBuffer().length, before) << "the message was not queued";
    EXPECT_FALSE(t->getError()->failed()) << t->getError()->text;
    EXPECT_TRUE(t->isConnected());
    EXPECT_EQ(link->droppedUnasked(), 0);

    host_link = nullptr;
    currentHostLink = nullptr;
    link->attachTransport(nullptr, 0, 0, 0);
    link->release();
    close(debugger);
}

} // namespace
