#!/usr/bin/env python3
"""Debugger sessions in which the debugger, or a file it names, does what
no well-behaved one would: it leaves while the simulator waits for it, asks
for more than a reply can carry, loads a named pipe, a directory, a text
file or a damaged executable, names a crowd of entities, or asks the
system-dump reader for 2 GiB; or in which a local peer of the feeders
asks for more than a feeder answers, sends a request line without end or
requests without reading the replies, or a hundred peers do, or peers
close or shut down their sending side while requests of theirs wait. Each
answer is the request's own error (or a failed load, or the end of that
peer's connection), and the session goes on.

Standard library only, on top of run_sessions.py, dbgclient.py and
dbgrequests.py. Usage:
    peer_misuse_sessions.py --ostrix EXE --programs DIR --cwd DIR --session NAME
Sessions: see SESSIONS at the end. Every wait has a time-out; the exit
status is 0 when every check held. A wait for what the simulator is to do
is only a guard against a hang, ample for a loaded host: none measures how
fast it did it (a bound on what it may cost is on its processor time).
"""

import os
import selectors
import socket
import struct
import sys
import time

import dbgclient as dc
import dbgrequests as dr

dc.REQUESTS.setdefault("DirectCommand", (dr.ID + [("command", "str")],
                                         [("result", "u4"), ("response", "str")]))

import run_sessions as rs  # noqa: E402  (the request table must be complete first)

UNMAPPED = 0xF0000000
FAR = 0x40000000        # nothing loaded or written there
DATA = 0x30000          # dbg_memory: the word 0x11223344, scratch bytes behind
REMOTE_TYPE = 2
SPACE_TYPE = 8


class Left(Exception):
    """The debugger has gone away on purpose."""


class LeavingDebugger(dr.Debugger):
    """Leaves (closes its side) when the target asks it leave_on, without
    answering."""
    leave_on = None

    def on_request(self, p):
        name = self.accepted[p.number] if p.number < len(self.accepted) else None
        if name == self.leave_on:
            raise Left(name)
        super().on_request(p)


def load(s, path, expect_result):
    s.d.messages = []
    s.req("LoadUserProgram", {"result": expect_result}, filename=path, args="", flags=0,
          runDirectory=s.cwd)
    return "".join(m or "" for m in s.d.messages)


def alive(s):
    """The session still serves: a read of the program's word."""
    s.expect(s.bytes_at(DATA, 4) == b"\x44\x33\x22\x11", "the session no longer serves reads")


def peak_resident_kb(pid):
    return rs.status_kb(pid, "VmHWM")


# ---------------------------------------------------------------------------
# Sessions

def session_leave_during_regs_changed(s):
    """The debugger leaves while the simulator waits for its answer to
    RegsChanged (sent by "freq"): ostrix ends, as when the debugger leaves
    at any other time, instead of idling for ever."""
    s.d.__class__ = LeavingDebugger
    s.d.leave_on = "RegsChanged"
    try:
        s.req("DirectCommand", command="freq 10")
        s.expect(False, "freq sent no RegsChanged")
    except Left:
        pass
    s.d.close()
    try:
        status = s.d.wait_exit(30.0)
    except dc.ProtocolError as e:
        s.expect(False, "after the debugger left: %s" % e)
        return
    s.expect(status == 1, "ostrix exited with %d after the debugger left" % status)


def session_oversized_packet_from_the_debugger(s):
    """The debugger sends a packet whose payload is larger than a packet may
    carry: the simulator closes its link, says so in one line naming the
    debugger and the bound (on standard error, the link being gone), and
    exits with status 1."""
    s.d.sock.sendall(struct.pack("<11I", dc.HEADER_BYTES, 32 << 20, dc.LOCAL_RN, dc.REMOTE_RN,
                                 s.d.next_seq(), 0, dc.CLASS_BINARY, 0, dc.FLAG_REPLY_WANTED,
                                 0, 0))
    status = s.d.wait_exit(60.0)
    s.expect(status == 1, "ostrix exited with %d after its link was closed" % status)
    with open(s.d.stderr_path, "rb") as f:
        err = f.read().decode("latin-1")
    out = s.d.output()
    s.expect(err.count("error: the connection to the debugger was closed: it sent a packet of "
                       "33554432 bytes, more than the 16 MiB a packet may carry\n") == 1
             and "[handleRead]" not in out + err,
             "the line that says why, once, on standard error (got %r, %r)" % (err, out))


def session_read_block_beyond_one_reply(s):
    """A block too large for one reply is refused with the request's error;
    the largest count the request's own limit refuses stays refused, and
    the session goes on."""
    s.load("dbg_memory")
    for count, size, bytes_ in ((0x10000000, 1, 268435456), (0x4000000, 4, 268435456),
                                (0x40000000, 1, 1073741824)):
        s.req("ReadBlock", {"result": 0, "data.count": 0,
                            "error_message": "Error: ReadBlock attempted to read %d bytes."
                            % bytes_}, start=UNMAPPED, count=count, size=size)
        alive(s)


def session_load_what_is_no_program(s):
    """A named pipe, a directory, a text file and damaged executables each
    fail their load (result 0) with the loader's message to the debugger;
    the next good load and a run to its end still work."""
    good = s.program("dbg_run")
    with open(good, "rb") as f:
        elf = f.read()
    fifo = os.path.join(s.cwd, "pipe.elf")
    os.mkfifo(fifo)
    text = os.path.join(s.cwd, "notes.txt")
    with open(text, "w") as f:
        f.write("this is not a program\n" * 20)
    shoff, = struct.unpack_from("<I", elf, 32)
    shnum, = struct.unpack_from("<H", elf, 48)

    def damaged(name, data):
        path = os.path.join(s.cwd, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    # Section headers of another size than the class's.
    bad_entry = bytearray(elf)
    struct.pack_into("<H", bad_entry, 46, 0x20)
    # The file cut short: its sections run past the end.
    cut = elf[:shoff + 40 * shnum]
    cases = [
        (text, "bad magic number"),
        (damaged("entry.elf", bytes(bad_entry)), "Invalid ELF File"),
        (damaged("cut.elf", bytes(cut[:len(cut) // 2])), "extends past the end of the file"),
        (s.cwd, "error opening file"),
        (fifo, "error opening file"),
    ]
    for path, words in cases:
        said = load(s, path, 0)
        s.expect(words in said,
                 "loading %s: the debugger was told %r, expected %r" % (path, said, words))
    s.load("dbg_run")
    s.req("Resume", {"result": 1})
    stop = dc.wait_stop(s.d, s.pid)
    s.expect(stop["result"] == dc.STAT_SYSCALL, "the program loaded afterwards did not run")


def session_many_unknown_ids(s):
    """GetTargetInformation over 20,000 unknown thread ids answers one
    death entity for each (the cost of many more is the link's unit
    test's)."""
    n = 20000
    ids = [[0x100000 + i, 9, 0] for i in range(n)]
    reply = s.req("GetTargetInformation", {"result": 1},
                  multi_entity_array=[rs.DEBUGGER], tcs_id_array=ids)
    deaths = [e for e in reply["entity_array"] if e.get("death")]
    s.expect(len(deaths) == n, "%d death entities for %d unknown ids" % (len(deaths), n))
    alive_after = s.req("GetTargetInformation", {"result": 1}, multi_entity_array=[rs.DEBUGGER])
    s.expect(len(alive_after["entity_array"]) > 0, "no entities afterwards")


# One feeder reply on a connection (run_sessions.py).
feeder_reply = rs.feeder_reply


def answered(port, request, limit):
    """One request on a connection of its own, within limit seconds: its
    reply as feeder_reply gives it."""
    with socket.create_connection(("127.0.0.1", port), timeout=limit) as c:
        c.sendall(request)
        return feeder_reply(c, limit)


def dump_request(port, text, limit):
    """One system-dump request on a connection of its own; its reply."""
    n, data = answered(port, text, limit)
    if n is None:
        raise dc.ProtocolError("no system-dump reply (got %r)" % data)
    return n, data


def load_with_feeders(s, program="dbg_memory"):
    """Loads program; the REMOTE entity's items and the address space's
    number and uniquifier, or None (a failed check) when either is missing."""
    s.load(program)
    info = s.req("GetTargetInformation", {"result": 1}, multi_entity_array=[rs.DEBUGGER])
    remote = [e for e in info["entity_array"] if e["id"][1] == REMOTE_TYPE]
    space = [e for e in info["entity_array"] if e["id"][1] == SPACE_TYPE]
    if not remote or not space:
        s.expect(False, "no REMOTE or address-space entity")
        return None
    number, _, uniquifier = space[0]["id"]
    return remote[0]["u32"], number, uniquifier


def session_dump_of_two_gigabytes(s):
    """System-dump reads of 0x7ffffff0 bytes, where memory has none and
    where it runs out after the program's data: each fails (u32 0) without
    the simulator taking memory for what is not there, and the reader and
    the debugger link serve on."""
    found = load_with_feeders(s)
    if not found:
        return
    items, number, uniquifier = found
    port = items["RMT_SystemDumpReaderPort"]
    before = peak_resident_kb(s.pid)
    for address in (UNMAPPED, DATA):
        text = "ReqReadBlock (0x%x, 0x7ffffff0, 0x%x, 0x%x, v, 1)\n" % (address, number, uniquifier)
        n, _ = dump_request(port, text.encode(), s.d.timeout)
        s.expect(n == 0, "a read of 2 GiB at 0x%x answered %d bytes" % (address, n))
    grown = peak_resident_kb(s.pid) - before
    s.expect(grown < 512 * 1024, "the peak resident size grew by %d KB" % grown)
    text = "ReqReadBlock (0x%x, 0x4, 0x%x, 0x%x, v, 1)\n" % (DATA, number, uniquifier)
    s.expect(dump_request(port, text.encode(), s.d.timeout) == (4, b"\x44\x33\x22\x11"),
             "the reader no longer serves")
    alive(s)


def session_feeders_bounded(s):
    """With every address readable (-allocmem), reads of 256 MiB and 2 GiB
    through either feeder are answered as failed reads at once, and a small
    read on the same connection still works; a system-dump request line
    without end ends its connection; a KV peer that sends requests without
    reading the replies is no longer read. None of it takes the simulator
    more than a few seconds or much memory, and the debugger link serves
    on."""
    found = load_with_feeders(s)
    if not found:
        return
    items, number, uniquifier = found
    dump = items["RMT_SystemDumpReaderPort"]
    kv = items["RMT_KVFeederPort"]
    word = b"\x44\x33\x22\x11"
    before = peak_resident_kb(s.pid)

    def dump_read(address, length):
        return ("ReqReadBlock (0x%x, 0x%x, 0x%x, 0x%x, v, 1)\n"
                % (address, length, number, uniquifier)).encode()

    def kv_read(address, count):
        return struct.pack("<QiIQQ", number, uniquifier, 0, address, count)

    # Answered without being attempted: a read of 256 MiB of readable memory
    # would succeed, and either would cost the simulator seconds of
    # processor time (processor time, which a loaded host does not stretch;
    # the wait for the answer only guards against a hang).
    for name, port, read in (("system dump", dump, dump_read), ("KV feeder", kv, kv_read)):
        with socket.create_connection(("127.0.0.1", port), timeout=10) as c:
            for length in (0x7ffffff0, 0x10000000):
                started = cpu_seconds(s.pid)
                c.sendall(read(DATA, length))
                n, _ = feeder_reply(c, 60)
                spent = cpu_seconds(s.pid) - started
                s.expect(n == 0, "%s: a read of %#x answered %r" % (name, length, n))
                s.expect(spent < 1, "%s: a read of %#x cost the simulator %.1f s of processor "
                         "time" % (name, length, spent))
            c.sendall(read(DATA, 4))
            s.expect(feeder_reply(c, 60) == (4, word), "%s: no small read afterwards" % name)

    # A line that never ends: the reader closes the connection once it is
    # longer than any request, and the peer's sends fail.
    with socket.create_connection(("127.0.0.1", dump), timeout=10) as c:
        c.sendall(b"ReqReadBlock (")
        sent = 0
        closed = False
        try:
            while sent < (256 << 20):
                c.sendall(b"0" * (1 << 16))
                sent += 1 << 16
            c.settimeout(10)
            closed = c.recv(16) == b""
        except (OSError, socket.timeout) as e:
            closed = not isinstance(e, socket.timeout)
        s.expect(closed, "an endless request line left its connection open (%d bytes sent)" % sent)

    # Requests without end, replies never read: the KV feeder stops reading
    # the connection, and its sends wait.
    with socket.create_connection(("127.0.0.1", kv), timeout=10) as c:
        c.settimeout(3)
        batch = kv_read(DATA, 16 << 20) * 1024
        requests = 0
        try:
            while requests < 200 * 1024:
                c.sendall(batch)
                requests += 1024
        except socket.timeout:
            pass
        s.expect(requests < 200 * 1024, "the KV feeder took %d requests unread" % requests)
    grown = peak_resident_kb(s.pid) - before
    s.expect(grown < 512 * 1024, "the peak resident size grew by %d KB" % grown)
    alive(s)


KV_BLOCK = 16 << 20
# What the feeders' connections may hold together (the request and the reply
# pool), with the block a KV read returns for a moment on top.
FEEDER_POOLS_KB = (24 + 32 + 16) << 10
WORD = b"\x44\x33\x22\x11"


class Feeders:
    """The feeders of a session that loaded dbg_memory: their ports, and
    requests that read its address space through each."""

    def __init__(self, items, number, uniquifier):
        self.kv = items["RMT_KVFeederPort"]
        self.dump = items["RMT_SystemDumpReaderPort"]
        self.number, self.uniquifier = number, uniquifier

    def kv_read(self, address, count):
        return struct.pack("<QiIQQ", self.number, self.uniquifier, 0, address, count)

    def dump_read(self, address, length):
        return ("ReqReadBlock (0x%x, 0x%x, 0x%x, 0x%x, v, 1)\n"
                % (address, length, self.number, self.uniquifier)).encode()

    def small_reads_answered(self, s, when):
        """A fresh 4-byte read of the program's word through each feeder
        gets it."""
        for name, port, request in (("KV feeder", self.kv, self.kv_read(DATA, 4)),
                                    ("system dump", self.dump, self.dump_read(DATA, 4))):
            got = answered(port, request, 60)
            s.expect(got == (4, WORD), "%s: a fresh 4-byte read %s got %r" % (name, when, got))


def feeders(s, program="dbg_memory"):
    """Loads program; its Feeders, or None (a failed check) when the
    REMOTE entity or the address space is missing."""
    found = load_with_feeders(s, program)
    return Feeders(*found) if found else None


def caps_request(size, items=False):
    """A system-dump capability request with a JSON payload of about size
    bytes: items of 60 bytes each (the connection's map grows to its bound,
    and every reply carries it), or else blanks, cheap to parse, which name
    none (the reply stays small)."""
    if items:
        item = b'{"key":"%07d","val":"' + b"v" * 33 + b'"}'
        body = b",".join(item % i for i in range(size // len(item % 0 + b",")))
    else:
        body = b" " * (size - 12)
    payload = b'{"items":[' + body + b"]}"
    return b"ReqCapabilities (%d, " % len(payload) + payload + b")\n"


# States of a TCP socket in this host's table (/proc/net/tcp).
ESTABLISHED = "01"
CLOSE_WAIT = "08"


def connections(port, states):
    """The connections to a local port whose simulator side is in one of
    states (this host's table of TCP sockets): ESTABLISHED, open on both
    sides; CLOSE_WAIT, the peer's end of input come but not yet closed by
    the simulator."""
    n = 0
    with open("/proc/net/tcp") as f:
        next(f)
        for line in f:
            fields = line.split()
            if int(fields[1].split(":")[1], 16) == port and fields[3] in states:
                n += 1
    return n


def cpu_seconds(pid):
    """The processor time the process has spent so far, in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def reset(c):
    """Closes the connection with a reset: a peer that has gone."""
    c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    c.close()


def connect(s, port, n):
    """n connections to a feeder, each accepted before the next comes (a
    debugger request takes a turn of the loop): the listening socket's
    backlog is one, and a connection it drops is tried again only a second
    later, then three."""
    conns = []
    for _ in range(n):
        conns.append(socket.create_connection(("127.0.0.1", port), timeout=10))
        alive(s)
    return conns


def hogs(s, port, request, n):
    """n connections that each send request and never read."""
    conns = connect(s, port, n)
    for c in conns:
        c.sendall(request)
    return conns


def session_feeders_bounded_together(s):
    """With every address readable, 100 KV-feeder connections each ask for
    16 MiB and read nothing: the simulator's peak memory stays within what
    the feeders may hold together (plus a margin), and the debugger link
    answers all the while. Two more connections, accepted among them (the
    51st and the last), wait silent; once all the others have gone away
    unread (they reset: an orderly close would be an end of input, after
    which a peer may still read, so each of their replies would be built
    first), which frees what they held, the two ask for 16 MiB each and
    read: both replies arrive whole and correct. (Serving a 16 MiB read
    takes the simulator about half a second, so only a few replies are
    built meanwhile, and a peer whose reply was built ends within seconds
    when it does not read it while others wait. The two ask only then, so
    that however long a loaded host takes for the rest, their reads never
    wait for room as long as the bound of the wait, 30 s.)"""
    found = load_with_feeders(s)
    if not found:
        return
    items, number, uniquifier = found
    kv = items["RMT_KVFeederPort"]
    # The bytes the readers expect, read through the debugger link before
    # any reply exists.
    expect = b"".join(s.bytes_at(DATA + at, min(1 << 20, KV_BLOCK + 102 - at))
                      for at in range(0, KV_BLOCK + 102, 1 << 20))
    # The shadow memory of an address-sanitized build takes terabytes of
    # address space; its quarantine keeps up to 256 MiB of freed blocks.
    sanitized = rs.status_kb(s.pid, "VmSize") > (1 << 30)
    margin_kb = (64 << 10) + ((256 << 10) if sanitized else 0)
    before = peak_resident_kb(s.pid)
    # All connected before the first read keeps the simulator busy.
    conns = connect(s, kv, 102)
    readers = [conns[50], conns[101]]
    hogs_ = [c for c in conns if c not in readers]
    for i, c in enumerate(hogs_):
        c.sendall(struct.pack("<QiIQQ", number, uniquifier, 0, DATA + i, KV_BLOCK))
        if i % 10 == 9:
            alive(s)
    ready = selectors.DefaultSelector()
    for c in hogs_:
        ready.register(c, selectors.EVENT_READ)
    # A reply is built (the wait only guards against a hang), then time for
    # every reply that will be built to be built.
    deadline = time.monotonic() + 60
    built = []
    while not built and time.monotonic() < deadline:
        built = [key.fileobj for key, _ in ready.select(timeout=0.5)]
        alive(s)
    ready.close()
    s.expect(built, "no KV reply was built")
    for _ in range(20):
        time.sleep(0.1)
        alive(s)
    grown = peak_resident_kb(s.pid) - before
    s.expect(grown < FEEDER_POOLS_KB + margin_kb,
             "100 unread KV replies grew the peak resident size by %d KB" % grown)

    for c in hogs_:
        reset(c)
    alive(s)
    ready = selectors.DefaultSelector()
    for c in readers:
        c.sendall(struct.pack("<QiIQQ", number, uniquifier, 0, DATA + conns.index(c), KV_BLOCK))
        ready.register(c, selectors.EVENT_READ)
    got = {c: 0 for c in readers}
    wrong = []
    deadline = time.monotonic() + 120
    while got and time.monotonic() < deadline:
        for key, _ in ready.select(timeout=0.5):
            c = key.fileobj
            i = conns.index(c)
            chunk = c.recv(1 << 20)
            at = got[c]
            if at == 0 and len(chunk) >= 4 and struct.unpack_from("<I", chunk)[0] != KV_BLOCK:
                wrong.append("connection %d: reply of %d bytes"
                             % (i, struct.unpack_from("<I", chunk)[0]))
            # Body byte k of connection i is memory at DATA + i + k.
            body_at = max(at, 4)
            body = chunk[body_at - at:]
            if not chunk:
                wrong.append("connection %d: ended after %d bytes" % (i, at))
            elif body != expect[i + body_at - 4:i + body_at - 4 + len(body)]:
                wrong.append("connection %d: bytes from %d differ" % (i, body_at))
            got[c] = at + len(chunk)
            if not chunk or got[c] >= KV_BLOCK + 4:
                ready.unregister(c)
                del got[c]
        alive(s)
    ready.close()
    s.expect(not got, "%d connections did not get their whole reply" % len(got))
    s.expect(not wrong, "; ".join(wrong[:5]))
    for c in readers:
        c.close()
    grown = peak_resident_kb(s.pid) - before
    s.expect(grown < FEEDER_POOLS_KB + margin_kb,
             "serving KV replies of 16 MiB grew the peak resident size by %d KB" % grown)


def session_feeders_closed_peers_end(s):
    """30 system-dump peers each send two capability requests of about
    1 MB at once: every one is answered, although together they need more
    than the request pool holds (each request's input is taken whole, so
    none waits holding part of it). Then 30 peers each send eight such
    requests naming items, read none of the replies (each carries a map of
    about 1 MiB), and close while most of their sends wait: fresh small
    reads are answered, the connections end (what the simulator had not
    read of them comes in, and their sends fail), and a request of the full
    size is answered afterwards."""
    f = feeders(s)
    if not f:
        return
    request = caps_request(1000000)
    peers = 30

    def send_for(conns, data, seconds, receive=None):
        """Sends data on every connection without waiting, for at most
        seconds; the connections whose sends did not end."""
        sent = {c: 0 for c in conns}
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            waiting = [c for c in conns if sent[c] < len(data)]
            if not waiting and (not receive or receive()):
                break
            for c in waiting:
                try:
                    sent[c] += c.send(data[sent[c]:sent[c] + (1 << 20)])
                except BlockingIOError:
                    pass
            if receive:
                receive()
            alive(s)
            time.sleep(0.01)
        return [c for c in conns if sent[c] < len(data)]

    conns = connect(s, f.dump, peers)
    for c in conns:
        c.setblocking(False)
    replies = {c: b"" for c in conns}

    def receive():
        """Takes what came; whether every peer has its two replies."""
        for c in conns:
            try:
                replies[c] += c.recv(1 << 16)
            except BlockingIOError:
                pass
        return all(count_replies(replies[c]) >= 2 for c in conns)

    def count_replies(data):
        n = at = 0
        while len(data) >= at + 4 and len(data) >= at + 4 + struct.unpack_from("<I", data, at)[0]:
            at += 4 + struct.unpack_from("<I", data, at)[0]
            n += 1
        return n

    send_for(conns, request * 2, 120, receive)
    done = sum(1 for c in conns if count_replies(replies[c]) >= 2)
    for c in conns:
        c.close()
    if done < peers:
        s.expect(False, "%d of %d peers got both capability replies" % (done, peers))
        return

    conns = connect(s, f.dump, peers)
    for c in conns:
        c.setblocking(False)
    stalled = send_for(conns, caps_request(1000000, items=True) * 8, 3)
    s.expect(stalled, "no peer's sends waited: the case is not made")
    for c in conns:
        c.close()
    f.small_reads_answered(s, "after 30 peers closed")
    deadline = time.monotonic() + 120
    while connections(f.dump, (ESTABLISHED, CLOSE_WAIT)) and time.monotonic() < deadline:
        alive(s)
        time.sleep(0.2)
    left = connections(f.dump, (ESTABLISHED, CLOSE_WAIT))
    s.expect(left == 0, "%d connections of closed peers stay open" % left)
    with socket.create_connection(("127.0.0.1", f.dump), timeout=10) as c:
        c.sendall(request)
        n, _ = feeder_reply(c, 60)
        s.expect(n is not None, "a capability request of 1 MB got no answer afterwards")
    alive(s)


def session_feeders_unread_replies(s):
    """Peers leave replies unread and stay connected: two KV peers that ask
    16 MiB each (more than the reply pool holds together), two system-dump
    peers that ask 16 MiB, and three system-dump peers that queue capability
    requests of 1 MB behind an unread reply of 16 MiB (more than the request
    pool holds together). Fresh 4-byte reads through either feeder are
    answered all the while, and the simulator's peak memory stays within
    what the feeders may hold together."""
    f = feeders(s)
    if not f:
        return
    sanitized = rs.status_kb(s.pid, "VmSize") > (1 << 30)
    margin_kb = (64 << 10) + ((256 << 10) if sanitized else 0)
    before = peak_resident_kb(s.pid)
    held = hogs(s, f.kv, f.kv_read(DATA, KV_BLOCK), 2)
    f.small_reads_answered(s, "beside two unread KV replies")
    held += hogs(s, f.dump, f.dump_read(DATA, KV_BLOCK), 2)
    flood = caps_request(1000000) * 8
    for c in hogs(s, f.dump, f.dump_read(DATA, KV_BLOCK), 3):
        c.setblocking(False)
        try:
            c.send(flood)
        except BlockingIOError:
            pass
        held.append(c)
        alive(s)
    time.sleep(2)
    f.small_reads_answered(s, "beside seven unread replies")
    grown = peak_resident_kb(s.pid) - before
    s.expect(grown < FEEDER_POOLS_KB + margin_kb,
             "unread replies grew the peak resident size by %d KB" % grown)
    for c in held:
        c.close()
    alive(s)


def session_feeders_half_closed_peers(s):
    """While two KV peers leave replies of 16 MiB unread, so that a larger
    reply waits for room, peers of either feeder send a read and then shut
    down their sending side (as nc -N does): reads of 4 bytes and of 1 MiB
    are answered, the larger once the two have closed, and then each
    connection ends."""
    f = feeders(s)
    if not f:
        return
    held = hogs(s, f.kv, f.kv_read(DATA, KV_BLOCK), 2)
    time.sleep(1)
    expect = s.bytes_at(DATA, 1 << 20)
    waiting = []
    for name, port, read in (("KV feeder", f.kv, f.kv_read), ("system dump", f.dump, f.dump_read)):
        for length in (4, 1 << 20):
            c = socket.create_connection(("127.0.0.1", port), timeout=10)
            c.sendall(read(DATA, length))
            c.shutdown(socket.SHUT_WR)
            waiting.append((name, length, c))
            alive(s)
    time.sleep(1)
    for c in held:
        c.close()
    for name, length, c in waiting:
        n, data = feeder_reply(c, 60)
        s.expect((n, data) == (length, expect[:length]),
                 "%s: a read of %d bytes from a half-closed peer got %r" % (name, length, n))
        c.settimeout(10)
        try:
            end = c.recv(16)
        except (OSError, socket.timeout) as e:
            end = repr(e)
        s.expect(end == b"", "%s: after the reply to a half-closed peer came %r" % (name, end))
        c.close()
    alive(s)


def session_feeders_reads_create_no_pages(s):
    """With every address readable (-semihost) and a memory ceiling of
    8 MiB, reads of memory that nothing loaded or wrote, each of twice the
    ceiling, through the KV feeder, the system dump and the debugger's
    ReadBlock, read as zeros and spend none of it: the newlib program then
    runs to its exit with status 3 (its stack, heap and calls served as
    without the reads), and ostrix exits with 3."""
    f = feeders(s, "dbg_semihost")
    if not f:
        return
    block = KV_BLOCK
    zeros = bytes(block)
    for name, port, request in (("KV feeder", f.kv, f.kv_read(FAR, block)),
                                ("system dump", f.dump, f.dump_read(FAR + block, block))):
        n, data = answered(port, request, 60)
        s.expect((n, data) == (block, zeros),
                 "%s: a read of 16 MiB that no page holds got %r bytes (%s)"
                 % (name, n, "zeros" if data == zeros[:len(data)] else "not zeros"))
    reply = s.req("ReadBlock", start=FAR + 2 * block, count=block, size=1)
    data = bytes(reply["data"]["data"])
    s.expect(reply["result"] == 1 and data == zeros,
             "the debugger's read of 16 MiB that no page holds answered %d with %d bytes"
             % (reply["result"], len(data)))
    output = {}
    stop = dc.run_to_stop(s.d, s.pid, output, input={0: b"abc\nrest"})
    dc.check(stop, {"result": dc.STAT_EXITED, "xtra.data.exit_status": 3}, "run", {},
             s.failures)
    s.expect(output.get(1) == b"hello 42\n", "the program wrote %r" % output)
    s.quit(3)


def ended(c, limit):
    """Whether the simulator ends the connection within limit seconds: what
    it sent is read away, and then the end (or a reset) comes. The bytes
    read as well."""
    c.settimeout(limit)
    got = 0
    deadline = time.monotonic() + limit
    try:
        while time.monotonic() < deadline:
            chunk = c.recv(1 << 20)
            if not chunk:
                return True, got
            got += len(chunk)
    except socket.timeout:
        return False, got
    except OSError:
        return True, got
    return False, got


def kv_block_at(s, address):
    """The 16 MiB of memory at address, read by the debugger."""
    return b"".join(s.bytes_at(address + at, 1 << 20) for at in range(0, KV_BLOCK, 1 << 20))


def whole_reply(c, expect, limit):
    """Reads one KV reply of len(expect) bytes from c within limit seconds;
    whether it came whole and equal to expect."""
    n, data = feeder_reply(c, limit)
    return n == len(expect) and data == expect


def session_feeders_idle_peers_make_room(s):
    """All places of the two feeders' connections are taken: first a KV peer
    with an unread reply of 16 MiB, then 127 KV and 128 system-dump peers
    that send nothing but for the first of them, which reads once. Fresh
    4-byte reads through either feeder (their peers stay connected) are
    still answered: for each, the connection idle longest ends, here the KV
    peers that came second and third; the peer with the unread reply, the
    one that read and all other idle peers keep theirs, and the unread reply
    then arrives whole."""
    f = feeders(s)
    if not f:
        return
    hog = hogs(s, f.kv, f.kv_read(DATA, KV_BLOCK), 1)[0]
    idle = connect(s, f.kv, 127)
    idle += connect(s, f.dump, 128)
    idle[0].sendall(f.kv_read(DATA, 4))
    s.expect(feeder_reply(idle[0], 60) == (4, WORD), "an idle KV peer's own read failed")
    fresh = []
    for name, port, request in (("KV feeder", f.kv, f.kv_read(DATA, 4)),
                                ("system dump", f.dump, f.dump_read(DATA, 4))):
        c = socket.create_connection(("127.0.0.1", port), timeout=10)
        c.sendall(request)
        got = feeder_reply(c, 60)
        s.expect(got == (4, WORD),
                 "%s: with all places taken, a fresh 4-byte read got %r" % (name, got))
        fresh.append(c)
        alive(s)
    for i in (1, 2):
        s.expect(ended(idle[i], 60)[0], "the KV peer idle longest but %d kept its connection" % i)
    ready = selectors.DefaultSelector()
    for c in idle[:1] + idle[3:]:
        ready.register(c, selectors.EVENT_READ)
    gone = len(ready.select(timeout=1))
    s.expect(gone == 0, "%d other idle peers lost their connections" % gone)
    ready.close()
    expect = kv_block_at(s, DATA)
    s.expect(whole_reply(hog, expect, 120),
             "the peer with an unread reply did not get it whole afterwards")
    for c in [hog] + idle + fresh:
        c.close()
    alive(s)


def session_feeders_stalled_replies(s):
    """A KV peer that asked for 16 MiB reads none of its reply, then one reads
    a byte a second: each holds room of the reply pool that a reading peer's
    read of 16 MiB waits for, and gives it up within seconds (its connection
    ends before its reply has left), after which the reading peer's reply
    arrives whole. (The peer gives up the room after about 12 s of the time
    it is judged on, which a loaded host may stretch past the 30 s that a
    read waits for room at most: a read answered as failed meanwhile is
    asked again.) Then three peers that read at loopback speed ask 16 MiB
    each at once: each reply arrives whole, in the order they asked (a read
    answered as failed for want of room, asked again, counts as asked
    anew), and no connection ends."""
    f = feeders(s)
    if not f:
        return
    expect = kv_block_at(s, DATA)
    for how in ("reads nothing", "reads a byte a second"):
        hog = hogs(s, f.kv, f.kv_read(DATA, KV_BLOCK), 1)[0]
        # Its reply is built, and holds room, before the reader asks.
        ready = selectors.DefaultSelector()
        ready.register(hog, selectors.EVENT_READ)
        s.expect(ready.select(timeout=120), "a peer that %s got no reply" % how)
        ready.close()
        reader = socket.create_connection(("127.0.0.1", f.kv), timeout=10)
        reader.sendall(f.kv_read(DATA, KV_BLOCK))
        reader.setblocking(False)
        got = bytearray()
        failed = 0
        hog.setblocking(False)
        next_byte = time.monotonic()
        # Only a guard against a hang.
        deadline = time.monotonic() + 120
        while len(got) < KV_BLOCK + 4 and time.monotonic() < deadline:
            if how != "reads nothing" and time.monotonic() >= next_byte:
                try:
                    hog.recv(1)
                except (BlockingIOError, OSError):
                    pass
                next_byte += 1
            try:
                chunk = reader.recv(1 << 20)
                if not chunk:
                    break
                got += chunk
            except BlockingIOError:
                time.sleep(0.05)
            if got[:4] == bytes(4):
                # Answered as a failed read: the room was not free within
                # the bound. Asked again.
                del got[:4]
                failed += 1
                reader.setblocking(True)
                reader.sendall(f.kv_read(DATA, KV_BLOCK))
                reader.setblocking(False)
        s.expect(got == struct.pack("<I", KV_BLOCK) + expect,
                 "beside a peer that %s, a reading peer got %d bytes of its 16 MiB (after %d "
                 "failed reads)" % (how, len(got), failed))
        hog.setblocking(True)
        gone, taken = ended(hog, 60)
        s.expect(gone and taken < KV_BLOCK,
                 "a peer that %s kept its connection (it took %d bytes)" % (how, taken))
        hog.close()
        reader.close()
        alive(s)

    readers = []
    for _ in range(3):
        c = socket.create_connection(("127.0.0.1", f.kv), timeout=10)
        c.sendall(f.kv_read(DATA, KV_BLOCK))
        readers.append(c)
        alive(s)
    ready = selectors.DefaultSelector()
    for c in readers:
        ready.register(c, selectors.EVENT_READ)
    got = {c: bytearray() for c in readers}
    # The order of their last asks: a read answered as failed (it waited for
    # room longer than the bound, as on a loaded host) is asked again, and
    # joins the line anew.
    asked = [0, 1, 2]
    first = []
    deadline = time.monotonic() + 240
    while len(first) < 3 or any(len(got[c]) < KV_BLOCK + 4 for c in readers):
        if time.monotonic() > deadline:
            break
        for key, _ in ready.select(timeout=0.5):
            c = key.fileobj
            i = readers.index(c)
            chunk = c.recv(1 << 20)
            if not chunk:
                ready.unregister(c)
                continue
            got[c] += chunk
            if got[c][:4] == bytes(4):
                del got[c][:4]
                c.sendall(f.kv_read(DATA, KV_BLOCK))
                asked.remove(i)
                asked.append(i)
            if len(got[c]) >= 4 and i not in first:
                first.append(i)
            if len(got[c]) >= KV_BLOCK + 4:
                ready.unregister(c)
    ready.close()
    whole = [len(got[c]) == KV_BLOCK + 4 and got[c][4:] == expect for c in readers]
    s.expect(all(whole), "readers at loopback speed got whole replies: %r" % whole)
    s.expect(first == asked, "the replies began in the order %r, asked in the order %r"
             % (first, asked))
    for c in readers:
        s.expect(not ended(c, 0.5)[0], "a reader at loopback speed lost its connection")
        c.close()
    alive(s)


def session_feeders_fair_peers(s):
    """Peers judged by what they take, in real time. 100 KV peers ask for
    16 MiB each and close before reading: nothing is built for them (they
    cost the simulator's processor little beside one read of 16 MiB), and a
    fresh read of 16 MiB arrives whole. A KV peer reads its 16 MiB reply at
    200 kB/s while another waits for the room it holds: it keeps its
    connection and is served at its pace; the one waiting is answered as a
    failed read within the bound of the wait (30 s); a half-closed peer that
    asked 10 s after it then gets its reply of 1 MiB and its end, and the
    slow reader gets the rest of its reply whole. Then 255 peers that asked
    for 16 MiB hold every place but one, and pairs of new peers (one for
    each feeder, arriving together) each get their reply: the first of a
    pair is not ended for the second before its request is read."""
    f = feeders(s)
    if not f:
        return
    expect = kv_block_at(s, DATA)

    def fresh_read():
        """A fresh read of 16 MiB; whether it came whole."""
        with socket.create_connection(("127.0.0.1", f.kv), timeout=10) as c:
            c.sendall(f.kv_read(DATA, KV_BLOCK))
            return whole_reply(c, expect, 120)

    before = cpu_seconds(s.pid)
    fresh_read()
    alone = cpu_seconds(s.pid) - before
    for _ in range(100):
        c = socket.create_connection(("127.0.0.1", f.kv), timeout=10)
        c.sendall(f.kv_read(DATA, KV_BLOCK))
        c.close()
        alive(s)
    deadline = time.monotonic() + 60
    while connections(f.kv, (ESTABLISHED, CLOSE_WAIT)) and time.monotonic() < deadline:
        alive(s)
        time.sleep(0.1)
    # Building a reply of 16 MiB for each of them would cost the simulator
    # about 100 times what one read does. A peer that a loaded host holds
    # up between its send and its close may still have its reply built (it
    # had not left when the simulator asked): half of them may, so that
    # the check holds on any host. (The feeders' unit tests count what is
    # built for peers that left exactly.)
    spent = cpu_seconds(s.pid) - before - alone
    s.expect(spent < 50 * alone + 0.5,
             "100 peers that asked for 16 MiB and left cost the simulator %.1f s of processor "
             "time, one read %.1f s" % (spent, alone))
    s.expect(fresh_read(), "beside 100 peers that asked and left, a fresh read of 16 MiB was not "
             "whole")

    rate = 200000
    reader = socket.create_connection(("127.0.0.1", f.kv), timeout=10)
    reader.sendall(f.kv_read(DATA, KV_BLOCK))
    ready = selectors.DefaultSelector()
    ready.register(reader, selectors.EVENT_READ)
    s.expect(ready.select(timeout=120), "the slow reader got no reply")
    ready.close()
    waiter = socket.create_connection(("127.0.0.1", f.kv), timeout=10)
    waiter.sendall(f.kv_read(DATA, KV_BLOCK))
    alive(s)
    half = socket.create_connection(("127.0.0.1", f.kv), timeout=10)
    for c in (reader, waiter, half):
        c.setblocking(False)
    asked = time.monotonic()
    got = {reader: bytearray(), waiter: bytearray(), half: bytearray()}
    closed = set()
    answered_after = None
    half_asked = None
    start = time.monotonic()
    while time.monotonic() - start < 40:
        if half_asked is None and time.monotonic() - start > 10:
            # Behind the waiter, 10 s later: room once the waiter has its
            # answer.
            half.sendall(f.kv_read(DATA, 1 << 20))
            half.shutdown(socket.SHUT_WR)
            half_asked = time.monotonic()
        allowed = int(rate * (time.monotonic() - start)) - len(got[reader])
        for c in (reader, waiter, half):
            want = allowed if c is reader else 1 << 20
            while want > 0 and c not in closed:
                try:
                    chunk = c.recv(min(want, 1 << 16))
                except BlockingIOError:
                    break
                except OSError:
                    chunk = b""
                if not chunk:
                    closed.add(c)
                    break
                got[c] += chunk
                want -= len(chunk)
        if answered_after is None and len(got[waiter]) >= 4:
            answered_after = time.monotonic() - asked
        time.sleep(0.02)
    s.expect(reader not in closed, "a reader at 200 kB/s lost its connection after %d bytes"
             % len(got[reader]))
    s.expect(len(got[reader]) > rate * 40 * 0.9,
             "a reader at 200 kB/s got only %d bytes in 40 s" % len(got[reader]))
    s.expect(got[waiter] == bytearray(4) and answered_after is not None and answered_after < 40,
             "the read waiting for room got %r after %s s"
             % (bytes(got[waiter][:8]), answered_after))
    s.expect(got[half] == struct.pack("<I", 1 << 20) + expect[:1 << 20] and half in closed,
             "the half-closed peer behind them got %d bytes%s"
             % (len(got[half]), ", and its end" if half in closed else ", and no end"))
    reader.setblocking(True)
    reader.settimeout(30)
    try:
        while len(got[reader]) < KV_BLOCK + 4:
            chunk = reader.recv(1 << 20)
            if not chunk:
                break
            got[reader] += chunk
    except OSError:
        pass
    s.expect(got[reader] == struct.pack("<I", KV_BLOCK) + expect,
             "the reader at 200 kB/s did not get its whole reply (%d bytes)" % len(got[reader]))
    for c in (reader, waiter, half):
        c.close()
    alive(s)

    held = hogs(s, f.kv, f.kv_read(DATA, KV_BLOCK), 255)
    fresh = []
    for pair in range(5):
        kv = socket.create_connection(("127.0.0.1", f.kv), timeout=10)
        dump = socket.create_connection(("127.0.0.1", f.dump), timeout=10)
        kv.sendall(f.kv_read(DATA, 4))
        dump.sendall(f.dump_read(DATA, 4))
        # A new peer waits in the backlog while every place is kept (its
        # peer was answered less than 5 s ago): the one of a pair taken
        # second waits for the keep of the first, which waited for the keep
        # of the previous pair's last: up to 10 s, and more on a loaded host.
        for name, c in (("KV feeder", kv), ("system dump", dump)):
            got = feeder_reply(c, 60)
            s.expect(got == (4, WORD), "%s: a new peer of pair %d beside 255 waiting got %r"
                     % (name, pair, got))
        fresh += [kv, dump]
        alive(s)
    for c in held + fresh:
        c.close()
    alive(s)


SESSIONS = {
    "leave_during_regs_changed": (session_leave_during_regs_changed, []),
    "oversized_packet_from_the_debugger": (session_oversized_packet_from_the_debugger, []),
    "read_block_beyond_one_reply": (session_read_block_beyond_one_reply, []),
    "load_what_is_no_program": (session_load_what_is_no_program, []),
    "many_unknown_ids": (session_many_unknown_ids, []),
    "dump_of_two_gigabytes": (session_dump_of_two_gigabytes, []),
    "feeders_bounded": (session_feeders_bounded, ["-allocmem"]),
    "feeders_bounded_together": (session_feeders_bounded_together, ["-allocmem"]),
    "feeders_closed_peers_end": (session_feeders_closed_peers_end, ["-allocmem"]),
    "feeders_half_closed_peers": (session_feeders_half_closed_peers, ["-allocmem"]),
    "feeders_unread_replies": (session_feeders_unread_replies, ["-allocmem"]),
    "feeders_reads_create_no_pages": (session_feeders_reads_create_no_pages,
                                      ["-semihost", "-cpu=arm9e", "-memory_ceiling", "8"]),
    "feeders_idle_peers_make_room": (session_feeders_idle_peers_make_room, ["-allocmem"]),
    "feeders_stalled_replies": (session_feeders_stalled_replies, ["-allocmem"]),
    "feeders_fair_peers": (session_feeders_fair_peers, ["-allocmem"]),
}


if __name__ == "__main__":
    # run_sessions' runner, over these sessions.
    rs.SESSIONS = SESSIONS
    sys.exit(rs.main(sys.argv))
