#!/usr/bin/env python3
"""Debugger sessions in which a local peer makes the simulator say far more
to the debugger than the debugger reads: while the debugger asks nothing,
peers of the KV feeder send version blocks whose text is no JSON (each
draws a warning for the debugger), close and connect again. The simulator
holds only a bounded part of what the debugger leaves unread, its next
request is answered, one message says how many were dropped, and the
session goes on.

Standard library only, on top of run_sessions.py, dbgclient.py and
dbgrequests.py. Usage:
    message_flood_sessions.py --ostrix EXE --programs DIR --cwd DIR --session NAME
Sessions: see SESSIONS at the end. Every wait has a time-out; the exit
status is 0 when every check held.
"""

import os
import socket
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
FLOOD_SECONDS = 25
FLOOD_PEERS = 16
# A peer's blocks per connection: their replies, which it never reads, fit
# the sockets' buffers.
BLOCKS_PER_CONNECTION = 8192
# What the flood may add to the simulator's peak resident size: about
# 10 MB in an address-sanitized build, where without a bound on the
# debugger link it grew by about 40 MB in the 25 s.
GROWTH_LIMIT_KB = 24 << 10
DROPPED = "messages were dropped: the debugger left more than 1 MiB of output unread"


def status_kb(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def kv_port(s):
    """Loads dbg_memory; the KV feeder's port, or None (a failed check)."""
    s.load("dbg_memory")
    info = s.req("GetTargetInformation", {"result": 1}, multi_entity_array=[rs.DEBUGGER])
    remote = [e for e in info["entity_array"] if e["id"][1] == REMOTE_TYPE]
    port = remote[0]["u32"].get("RMT_KVFeederPort") if remote else None
    s.expect(port, "no KV feeder port among the target items")
    return port


class Flood:
    """Peers that each send version blocks on a connection, read nothing,
    close, and connect again, until stopped."""

    def __init__(self, port, peers):
        self.port = port
        self.stopped = threading.Event()
        self.connections = 0
        self.threads = [threading.Thread(target=self.peer, daemon=True) for _ in range(peers)]
        for t in self.threads:
            t.start()

    def peer(self):
        blocks = EMPTY_VERSION_BLOCK * 1024
        while not self.stopped.is_set():
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=5) as c:
                    for _ in range(BLOCKS_PER_CONNECTION // 1024):
                        if self.stopped.is_set():
                            break
                        c.sendall(blocks)
                self.connections += 1
            except OSError:
                # Not taken in time, or ended by the simulator: again.
                time.sleep(0.01)

    def stop(self):
        self.stopped.set()
        for t in self.threads:
            t.join(30)


def session_flood_beside_a_silent_debugger(s):
    """While the debugger asks nothing for 25 s, 16 KV peers flood version
    blocks that each draw a warning for it: the simulator's peak resident
    size grows by less than GROWTH_LIMIT_KB; then the debugger's next read
    is answered, a message says how many messages were dropped, further
    requests work and the session ends with status 0."""
    port = kv_port(s)
    if not port:
        return
    s.d.messages = []
    before = status_kb(s.pid, "VmHWM")
    flood = Flood(port, FLOOD_PEERS)
    deadline = time.monotonic() + FLOOD_SECONDS
    while time.monotonic() < deadline and s.d.proc.poll() is None:
        time.sleep(0.5)
    flood.stop()
    s.expect(s.d.proc.poll() is None, "ostrix ended during the flood")
    if s.d.proc.poll() is not None:
        return
    grown = status_kb(s.pid, "VmHWM") - before
    s.expect(flood.connections > 0, "no flooding peer got a connection")
    s.expect(grown < GROWTH_LIMIT_KB,
             "the flood grew the peak resident size by %d KB beside a debugger that read "
             "nothing" % grown)

    # The debugger's next request is answered behind what it left unread.
    s.expect(s.bytes_at(DATA, 4) == b"\x44\x33\x22\x11", "the read after the flood failed")
    warned = [m for m in s.d.messages if "kovalit version" in (m or "")]
    s.expect(warned, "no warning about the version blocks reached the debugger")
    deadline = time.monotonic() + 30
    while not any(DROPPED in (m or "") for m in s.d.messages) and time.monotonic() < deadline:
        s.d.drain(0.2)
    said = [m for m in s.d.messages if DROPPED in (m or "")]
    s.expect(said, "no message said how many messages were dropped")
    s.expect(s.bytes_at(DATA, 4) == b"\x44\x33\x22\x11", "a further read failed")
    s.req("GetTargetInformation", {"result": 1}, multi_entity_array=[rs.DEBUGGER])
    s.quit(0)


SESSIONS = {
    "flood_beside_a_silent_debugger": (session_flood_beside_a_silent_debugger, []),
}


if __name__ == "__main__":
    # run_sessions' runner, over these sessions.
    rs.SESSIONS = SESSIONS
    sys.exit(rs.main(sys.argv))
