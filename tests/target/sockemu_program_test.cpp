// A whole ARM program on the host's network: it connects to an echo peer of
// the test on 127.0.0.1, sends a line, reads it back and prints it, run
// standalone under ostrix.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "sim/run_ostrix.h"

namespace {

TEST(SockEmuProgram, EchoesALineThroughALoopbackPeer)
{
    const std::string prog = std::string(OSTRIX_ARM_PROGRAMS) + "/bare_sock_echo.elf";
    if (!std::filesystem::exists(prog))
        GTEST_SKIP() << "bare_sock_echo.elf not built";
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, (sockaddr *)&a, sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t n = sizeof a;
    getsockname(listener, (sockaddr *)&a, &n);

    // The echo peer: one connection, everything sent back until it closes;
    // it gives up after 30 s without a word.
    std::thread echo([listener] {
        pollfd p = {listener, POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0)
            return;
        const int c = accept(listener, nullptr, nullptr);
        char buf[256];
        for (;;) {
            pollfd q = {c, POLLIN, 0};
            if (poll(&q, 1, 30000) <= 0)
                break;
            const ssize_t got = recv(c, buf, sizeof buf, 0);
            if (got <= 0 || send(c, buf, (size_t)got, MSG_NOSIGNAL) != got)
                break;
        }
        close(c);
    });
    const RunResult r =
        RunOstrixBounded({"-cpu=arm7tm", prog, std::to_string(ntohs(a.sin_port))}, "60");
    echo.join();
    close(listener);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "hello over the host's network\n") << r.err;
}

}  // namespace
