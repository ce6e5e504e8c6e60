#!/usr/bin/env python3
"""Debugger sessions in which a local peer, or the program, makes the
simulator say far more to the debugger than the debugger reads: while the
debugger asks nothing, peers of the KV feeder send version blocks whose
text is no JSON (each connection's first draws a warning for the
debugger), close and connect again; or the program makes calls that each
draw a line for the user, far more than 1 MiB of them. The simulator holds
only a bounded part of what the debugger leaves unread, drops and counts
the rest, its next request is answered, and the session goes on.

Standard library only, on top of run_sessions.py, dbgclient.py and
dbgrequests.py. Usage:
    message_flood_sessions.py --ostrix EXE --programs DIR --cwd DIR --session NAME
Sessions: see SESSIONS at the end. Every wait has a time-out; the exit
status is 0 when every check held.
"""

import os
import socket
import struct
import sys
import threading
import time

# What the simulator these sessions start holds apart from the link, kept
# small so that it does not blur what the link holds: an address-sanitized
# build keeps up to 256 MiB of freed blocks in its quarantine (other builds
# ignore the variable), and the event log's ring (10 MiB by default) is
# touched page by page as the flood's lines are recorded.
os.environ["ASAN_OPTIONS"] = ":".join(
    filter(None, [os.environ.get("ASAN_OPTIONS", ""), "quarantine_size_mb=2"]))
os.environ["QVX_ZEPHO_LOG_SIZE"] = "1M"

import dbgclient as dc  # noqa: E402
import run_sessions as rs  # noqa: E402

DATA = 0x30000          # dbg_memory: the word 0x11223344
REMOTE_TYPE = 2
# 32 zero bytes and a text length of 0: a version block whose text, being
# empty, is no JSON.
EMPTY_VERSION_BLOCK = b"\0" * 34
FLOOD_PEERS = 16
# The flood is an amount, not a time, so that it is the same on a loaded
# host: each peer makes CONNECTIONS connections, sends BLOCKS blocks on
# each, waits for their replies (so that the simulator has taken each
# block) and closes. Each block draws a warning unless a connection's
# repeats are held back: without that, and without a bound on what the
# debugger link holds, the 1 M warnings grew the simulator by hundreds of
# MB.
CONNECTIONS = 8
BLOCKS = 8192
VERSION_REPLY = 9  # the length word and "{}" with its NUL
# What the flood may add to the simulator's peak resident size: a few MB in
# an address-sanitized build.
GROWTH_LIMIT_KB = 24 << 10
# Only a guard against a hang: the flood ends when its amount is sent.
FLOOD_GUARD_SECONDS = 180


def kv_port(s):
    """Loads dbg_memory; the KV feeder's port, or None (a failed check)."""
    s.load("dbg_memory")
    info = s.req("GetTargetInformation", {"result": 1}, multi_entity_array=[rs.DEBUGGER])
    remote = [e for e in info["entity_array"] if e["id"][1] == REMOTE_TYPE]
    port = remote[0]["u32"].get("RMT_KVFeederPort") if remote else None
    s.expect(port, "no KV feeder port among the target items")
    return port


class Flood:
    """Peers that each make connections of blocks version blocks, take
    their replies and close, until each has made its connections."""

    def __init__(self, port, peers, connections, blocks):
        self.port = port
        self.connections = connections
        self.blocks = EMPTY_VERSION_BLOCK * blocks
        self.made = 0
        self.lock = threading.Lock()
        self.deadline = time.monotonic() + FLOOD_GUARD_SECONDS
        self.threads = [threading.Thread(target=self.peer, daemon=True) for _ in range(peers)]
        for t in self.threads:
            t.start()

    def peer(self):
        made = 0
        while made < self.connections and time.monotonic() < self.deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=30) as c:
                    c.sendall(self.blocks)
                    want = VERSION_REPLY * len(self.blocks) // len(EMPTY_VERSION_BLOCK)
                    got = 0
                    while got < want:
                        chunk = c.recv(65536)
                        if not chunk:
                            raise OSError("ended before its replies")
                        got += len(chunk)
                made += 1
                with self.lock:
                    self.made += 1
            except OSError:
                # Not taken in time, or ended by the simulator: again.
                time.sleep(0.01)

    def wait(self):
        for t in self.threads:
            t.join(max(1, self.deadline - time.monotonic()))
        return self.made == self.connections * len(self.threads)


def session_flood_beside_a_silent_debugger(s):
    """While the debugger asks nothing, 16 KV peers send 1 M version blocks
    that each draw a warning for it: the simulator's peak resident size
    grows by less than GROWTH_LIMIT_KB; then the debugger's next read is
    answered, the first warning of a connection has reached it, further
    requests work and the session ends with status 0."""
    port = kv_port(s)
    if not port:
        return
    s.d.messages = []
    before = rs.status_kb(s.pid, "VmHWM")
    flood = Flood(port, FLOOD_PEERS, CONNECTIONS, BLOCKS)
    s.expect(flood.wait(), "the flooding peers made %d of their %d connections"
             % (flood.made, CONNECTIONS * FLOOD_PEERS))
    s.expect(s.d.proc.poll() is None, "ostrix ended during the flood")
    if s.d.proc.poll() is not None:
        return
    grown = rs.status_kb(s.pid, "VmHWM") - before
    s.expect(grown < GROWTH_LIMIT_KB,
             "the flood grew the peak resident size by %d KB beside a debugger that read "
             "nothing" % grown)

    # The debugger's next request is answered behind what it left unread.
    s.expect(s.bytes_at(DATA, 4) == b"\x44\x33\x22\x11", "the read after the flood failed")
    deadline = time.monotonic() + 60
    while (not any("kovalit version" in (m or "") for m in s.d.messages)
           and time.monotonic() < deadline):
        s.d.drain(0.2)
    s.expect(any("kovalit version" in (m or "") for m in s.d.messages),
             "no warning about the version blocks reached the debugger")
    s.expect(s.bytes_at(DATA, 4) == b"\x44\x33\x22\x11", "a further read failed")
    s.req("GetTargetInformation", {"result": 1}, multi_entity_array=[rs.DEBUGGER])
    s.quit(0)


# bare_lynx_flood: the unimplemented LynxOS calls it makes, each a line
# for the user, and what its done flag reads once they are made. 200000
# messages of some 50 bytes are several times what the sockets' buffers
# hold on the way.
FLOOD_PROGRAM = "bare_lynx_flood"
FLOOD_CALLS = 200000
FLOOD_LINE = "sim:: unimplemented LynxOS system call: 0x3e7, 0x0"
FLOOD_DONE = struct.pack("<I", 1)
SPACE_TYPE = 8
# Only a guard against a hang: the program makes its calls in seconds.
PROGRAM_GUARD_SECONDS = 300


def session_program_messages_beside_a_silent_debugger(s):
    """A program makes the simulator say 200000 lines for the user while the
    debugger reads nothing: once more than 1 MiB of what the link sent waits
    unread, the lines are dropped and counted. A local peer reads the
    program's done flag through the KV feeder (the debugger's link is
    jammed) until the program has made its calls; then the debugger reads:
    the lines that were sent and the dropped ones add up to the calls, one
    line says how many were dropped, the program exited with 0 and the
    session ends with status 0."""
    s.load(FLOOD_PROGRAM)
    info = s.req("GetTargetInformation", {"result": 1}, multi_entity_array=[rs.DEBUGGER])
    remote = [e for e in info["entity_array"] if e["id"][1] == REMOTE_TYPE]
    space = [e for e in info["entity_array"] if e["id"][1] == SPACE_TYPE]
    port = remote[0]["u32"].get("RMT_KVFeederPort") if remote else None
    if not port or not space:
        s.expect(False, "no KV feeder port or address space among the target items")
        return
    number, _, uniquifier = space[0]["id"]
    done = rs.symbol(s.program(FLOOD_PROGRAM), "flood_done")
    s.d.messages = []
    s.req("Resume", {"result": 1}, addr=dc.SAME_PC)
    # From here the debugger reads nothing until the program is done.
    deadline = time.monotonic() + PROGRAM_GUARD_SECONDS
    with socket.create_connection(("127.0.0.1", port), timeout=60) as c:
        while True:
            c.sendall(struct.pack("<QiIQQ", number, uniquifier, 0, done, 4))
            got = rs.feeder_reply(c, 60)
            if got[0] is None:
                s.expect(False, "the KV feeder gave no reply to a read of the flag: %r" % got[1])
                return
            if got == (4, FLOOD_DONE):
                break
            if time.monotonic() > deadline:
                s.expect(False, "the program did not make its calls")
                return
            time.sleep(0.05)
    stop = dc.wait_stop(s.d, s.pid)
    dc.check(stop, {"result": dc.STAT_EXITED, "xtra.data.exit_status": 0}, "run", {},
             s.failures)
    counted = [m for m in s.d.messages if "messages were dropped" in (m or "")]
    while not counted and time.monotonic() < deadline:
        s.d.drain(0.2)
        counted = [m for m in s.d.messages if "messages were dropped" in (m or "")]
    said = sum(1 for m in s.d.messages if FLOOD_LINE in (m or ""))
    s.expect(len(counted) == 1, "the count of dropped messages came %d times: %r"
             % (len(counted), counted[:3]))
    if counted:
        words = counted[0].split()
        dropped = int(words[1]) if len(words) > 1 and words[1].isdigit() else -1
        s.expect(counted[0] == "warning: %d messages were dropped: the debugger left more than "
                 "1 MiB of output unread\n" % dropped, "the count line reads %r" % counted[0])
        s.expect(dropped > 0 and said + dropped == FLOOD_CALLS,
                 "%d lines came and %d were dropped, of %d" % (said, dropped, FLOOD_CALLS))
    s.quit(0)


SESSIONS = {
    "flood_beside_a_silent_debugger": (session_flood_beside_a_silent_debugger, []),
    "program_messages_beside_a_silent_debugger": (
        session_program_messages_beside_a_silent_debugger, ["-lynx", "-cpu=arm9e"]),
}


if __name__ == "__main__":
    # run_sessions' runner, over these sessions.
    rs.SESSIONS = SESSIONS
    sys.exit(rs.main(sys.argv))
