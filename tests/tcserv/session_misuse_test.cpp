// Live sessions with a debugger that misbehaves: peer_misuse_sessions.py
// (on top of the test debugger client) starts the built ostrix against
// itself and checks that each misuse gets its request's error and that the
// session goes on. Each session is bounded by the client's own time-outs
// and by timeout(1) around the whole run.
#include <gtest/gtest.h>

#include <string>

#include "tcserv/shell_run.h"

namespace {

class MisuseSessionTest : public SessionDirTest,
                          public ::testing::WithParamInterface<const char *> {};

// The client prints every check that failed, with ostrix's output.
TEST_P(MisuseSessionTest, Passes)
{
    const SessionRun r =
        RunShell("cd '" + OSTRIX_SOURCE_DIR + "/tests/tcserv' && "
                 "timeout 600 python3 peer_misuse_sessions.py --ostrix '" + OSTRIX_EXE +
                 "' --programs '" + OSTRIX_ARM_PROGRAMS + "' --cwd '" + dir_ +
                 "' --timeout 20 --session " + GetParam());
    EXPECT_EQ(r.status, 0) << r.output;
}

// leave_during_regs_changed: the debugger leaves while ostrix waits for its
//   answer to RegsChanged; ostrix ends as when the debugger leaves anyway.
// oversized_packet_from_the_debugger: a packet larger than a packet may
//   carry closes the link, one line names the debugger and the bound, and
//   ostrix exits with 1.
// read_block_beyond_one_reply: blocks too large for one reply are refused
//   with the request's error, and the session goes on.
// load_what_is_no_program: a named pipe, a directory, a text file and
//   damaged executables fail their load with the loader's message; a good
//   program loads and runs afterwards.
// many_unknown_ids: one death entity per unknown id.
// dump_of_two_gigabytes: system-dump reads of 2 GiB fail without the
//   simulator taking memory for them; the reader and the link serve on.
// feeders_bounded: with every address readable, over-large reads of either
//   feeder fail at once, an endless request line ends its connection, and
//   a peer that does not read is no longer read; memory stays bounded.
// feeders_bounded_together: 100 KV peers that ask for 16 MiB each and do
//   not read hold no more than the feeders' pools; the debugger is served
//   throughout, peers that close free what they held, and the replies of
//   two peers accepted among them, which ask once the others have gone,
//   arrive whole.
// feeders_closed_peers_end: 30 system-dump peers whose capability requests
//   of 1 MB need more than the request pool holds together are all
//   answered; 30 that read nothing and close while their sends wait end,
//   and fresh reads are answered meanwhile.
// feeders_half_closed_peers: peers of either feeder that shut down their
//   sending side after a read get the reply, one that waited for room in
//   the reply pool included, and then the end of the connection.
// feeders_unread_replies: while peers leave replies of 16 MiB unread, some
//   with capability requests queued behind, fresh 4-byte reads through
//   either feeder are answered, and memory stays bounded.
// feeders_reads_create_no_pages: reads of twice the memory ceiling through
//   either feeder and the debugger read zeros and spend none of it: the
//   program then runs to its exit as without them.
// feeders_idle_peers_make_room: with every place taken, mostly by idle
//   peers, fresh reads are answered: the peers idle longest end for them,
//   one with an unread reply and one that read recently do not.
// feeders_stalled_replies: peers that read none of their reply, or a byte a
//   second, end within seconds when a reading peer waits for the room they
//   hold (which asks again when its read fails for want of room), and it
//   gets its reply whole; peers that read at loopback speed are served
//   whole and in order.
// feeders_fair_peers: 100 peers that asked for 16 MiB and closed cost
//   nothing; a peer reading 16 MiB at 200 kB/s keeps its connection while
//   another waits for its room, and that one is answered as a failed read
//   within the bound of the wait; a half-closed peer behind them gets its
//   reply and its end; new peers beside 255 waiting ones get their replies.
INSTANTIATE_TEST_SUITE_P(Sessions, MisuseSessionTest,
                         ::testing::Values("leave_during_regs_changed",
                                           "oversized_packet_from_the_debugger",
                                           "read_block_beyond_one_reply",
                                           "load_what_is_no_program", "many_unknown_ids",
                                           "dump_of_two_gigabytes", "feeders_bounded",
                                           "feeders_bounded_together",
                                           "feeders_closed_peers_end",
                                           "feeders_half_closed_peers",
                                           "feeders_unread_replies",
                                           "feeders_reads_create_no_pages",
                                           "feeders_idle_peers_make_room",
                                           "feeders_stalled_replies",
                                           "feeders_fair_peers"));

} // namespace
