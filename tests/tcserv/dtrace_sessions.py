#!/usr/bin/env python3
"""Dtrace validation of the instrumented fixtures (tests/programs/dtv_*.s)
through the test debugger: "dtrace_verify_start" and "dtrace_verify_stop"
as DirectCommands, the rtrace records the simulator writes into the upper
half of .tracebuf, the three offsets it leaves in .traceconfigspace,
injected interrupts, debugger writes, system calls and stops.

The record layout is read from the target's memory as the analysis would:
backwards from the end of the written bytes, each record ending with
{timestamp, kind | form}; form 3 has a length word in front of the
trailer whose bytes are 0, 0, (L >> 6) & 0x3F, (L & 0x3C) | 0xC0.

Standard library only. Usage:
    dtrace_sessions.py --ostrix EXE --programs DIR --cwd DIR --session NAME
"""

import random
import struct
import subprocess
import sys

import dbgclient as dc
import run_sessions as rs

dc.REQUESTS.setdefault("DirectCommand", (rs.dr.ID + [("command", "str")],
                                         [("result", "u4"), ("response", "str")]))

DTV_ARGS = ["-cpu=arm7tm"]
HALF = 0x200000


def nm_sizes(elf):
    """name -> (address, size) of the program's symbols."""
    out = subprocess.run(["arm-none-eabi-nm", "-S", elf], capture_output=True, text=True,
                         timeout=30, check=True).stdout
    table = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 4:
            table[parts[3]] = (int(parts[0], 16), int(parts[1], 16))
        elif len(parts) == 3:
            table[parts[2]] = (int(parts[0], 16), 0)
    return table


def work(i):
    v = 0
    for k in range(i % 7 + 1):
        v += i * k + 3
    return v


def expected_status(iterations):
    return sum(work(i) for i in range(iterations)) & 0xFF


def length_of(word_bytes):
    b0, b1, b2, b3 = word_bytes
    if b0 or b1 or (b3 & 0xC3) != 0xC0:
        raise dc.ProtocolError("bad length word %r" % (word_bytes,))
    return (b2 << 6) | (b3 & 0x3C)


def parse_records(data):
    """[(kind, form, timestamp, payload)] in address order."""
    records = []
    end = len(data)
    while end > 0:
        if end < 8:
            raise dc.ProtocolError("%d stray bytes before the first record" % end)
        ts, kind_form = struct.unpack_from("<II", data, end - 8)
        kind, form = kind_form & ~3, kind_form & 3
        if form < 3:
            start = end - 8 - 4 * form
            payload = data[start:end - 8]
        else:
            length = length_of(data[end - 12:end - 8])
            start = end - 12 - length
            payload = data[start:end - 12]
        if start < 0:
            raise dc.ProtocolError("a record passes the midpoint")
        records.append((kind, form, ts, payload))
        end = start
    records.reverse()
    return records


class Dtv:
    """One session on a fixture: loaded, its symbols answered to Query."""

    def __init__(self, s, program, symbols=("dtrace_interrupt_handler",)):
        self.s = s
        self.elf = s.program(program)
        self.syms = nm_sizes(self.elf)
        for name in symbols:
            address, size = self.syms[name]
            s.d.symbols[name] = (address, address + size)
        s.load(program)
        self.base = self.syms["tracebuf"][0]
        self.size = self.syms["tracebuf"][1]
        self.mid = (self.base + self.size // 2) & ~7
        self.output = {}

    def command(self, text, may_end=False):
        """The command's reply; None when may_end and the process ended
        before it answered."""
        try:
            return self.s.req("DirectCommand", None, command=text)
        except (dc.ProtocolError, OSError):
            if not may_end:
                raise
            return None

    def addr(self, name):
        return self.syms[name][0]

    def run(self, expect=None, limit=None):
        stop = dc.run_to_stop(self.s.d, self.s.pid, self.output, limit=limit)
        if expect is not None:
            dc.check(stop, expect, "run", {}, self.s.failures)
        return stop

    def word(self, address):
        return struct.unpack("<I", self.s.bytes_at(address, 4))[0]

    def config(self):
        return struct.unpack("<QQQ", self.s.bytes_at(self.addr("traceconfigspace"), 24))

    def records(self, count):
        return parse_records(self.s.bytes_at(self.mid, count)) if count else []

    def written(self):
        """The records written so far, read up to the rtrace pointer: found
        as the end of the non-zero stream (records never end in a zero
        word)."""
        data = self.s.bytes_at(self.mid, min(self.size - (self.mid - self.base), 0x10000))
        end = len(data.rstrip(b"\0"))
        return parse_records(data[:(end + 3) & ~3])


def kinds(records):
    return [k for k, _, _, _ in records]


def u32s(payload):
    return list(struct.unpack("<%dI" % (len(payload) // 4), payload))


def check_snapshot(s, record, kind, pid):
    k, form, _, payload = record
    s.expect(k == kind and form == 3 and len(payload) == 408,
             "snapshot: kind %d form %d, %d bytes" % (k, form, len(payload)))
    words = u32s(payload)
    groups, at = [], 1
    while at < len(words):
        first, width, count = words[at:at + 3]
        groups.append((first, width, count))
        at += 3 + count
    s.expect(words[0] == pid, "snapshot process id %d, not %d" % (words[0], pid))
    s.expect(groups == [(0, 32, 16), (40, 32, 1), (245, 32, 35), (481, 32, 32), (175, 32, 2)],
             "snapshot groups %r" % groups)


# ---------------------------------------------------------------------------
# Sessions

def session_records(s):
    """Start, run to the last instruction before the exit call, stop: the
    offsets, the first and last records, the write call's records, and the
    program's own result."""
    v = Dtv(s, "dtv_prog")
    r5_at_start = s.reg(5)
    reply = v.command("dtrace_verify_start")
    s.expect(reply["result"] == 1, "dtrace_verify_start answered %r" % reply)
    s.req("SetBreakpoint", {"result": 1}, addr=v.addr("before_exit"))
    v.run({"result": dc.STAT_EXEC_BREAK})
    s.expect(s.reg(rs.REG_PC) == v.addr("before_exit"), "stopped elsewhere")
    r5 = s.reg(5)
    v.command("dtrace_verify_stop")
    half, dtrace, written = v.config()
    s.expect(half == HALF, "midpoint - base is 0x%x" % half)
    s.expect(dtrace == r5 - v.base == 64 * 8, "dtrace offset 0x%x (r5 0x%x)" % (dtrace, r5))
    records = v.records(written)
    s.expect(sum(len(p) + 8 + (4 if f == 3 else 0) for _, f, _, p in records) == written,
             "the records do not add up to %d bytes" % written)
    ks = kinds(records)
    check_snapshot(s, records[0], 832, s.pid)
    raw = s.bytes_at(v.mid, 420)
    s.expect(raw[408:412] == bytes([0, 0, 6, 0xD8]), "length word %r" % raw[408:412])
    s.expect(struct.unpack_from("<I", raw, 416)[0] == 835, "first trailer kind")
    s.expect(ks[-4:] == [676, 836, 812, 824], "last records %r" % ks[-4:])
    cycles = struct.unpack("<Q", records[-1][3])[0]
    s.expect(cycles & 0xFFFFFFFF == records[-1][2] and cycles > 0,
             "cycle record %d, timestamp %d" % (cycles, records[-1][2]))
    advanced = sum(struct.unpack("<I", p)[0] for k, _, _, p in records if k == 676)
    s.expect(advanced & 0xFFFFFFFF == r5 - r5_at_start,
             "the advances add up to %d, r5 moved by %d" % (advanced, r5 - r5_at_start))
    # The write call: an advance and the call's registers.
    i = ks.index(884)
    s.expect(ks[i - 1] == 676 and len(records[i][3]) == 116, "write call records %r" % ks)
    w = u32s(records[i][3])
    s.expect(w[1:4] == [0, 32, 4] and w[4] == 15, "call registers %r" % w[:8])
    s.expect(v.output.get(1) == b"dtrace fixture\n", "output %r" % v.output)
    s.req("RemoveBreakpoint", {"result": 1}, addr=v.addr("before_exit"))
    v.run({"result": dc.STAT_EXITED, "xtra.data.exit_status": expected_status(64)})
    s.expect("dtrace_interrupt_handler" not in s.d.queries, "asked for the handler")
    s.expect("__qvx_log_fee_p" in s.d.queries, "runtime routines not looked up")
    s.quit(expected_status(64))


def session_seed_warning(s):
    """Without -dtv_seed= each start reports the seed it took."""
    v = Dtv(s, "dtv_prog", symbols=())
    v.command("dtrace_verify_start")
    v.command("dtrace_verify_start")
    s.quit(0)
    _, err = s.close()
    said = err + "".join(m or "" for m in s.d.messages)
    s.expect(said.count("-dtv_seed assigned the value 0x") == 2, "warnings: %r" % said)


def run_interrupts(s):
    v = Dtv(s, "dtv_prog")
    v.command("dtrace_verify_start")
    s.req("SetBreakpoint", {"result": 1}, addr=v.addr("before_exit"))
    v.run({"result": dc.STAT_EXEC_BREAK})
    r5 = s.reg(5)
    v.command("dtrace_verify_stop")
    records = v.records(v.config()[2])
    dtrace = s.bytes_at(v.base, r5 - v.base)
    s.req("RemoveBreakpoint", {"result": 1}, addr=v.addr("before_exit"))
    v.run({"result": dc.STAT_EXITED, "xtra.data.exit_status": expected_status(64)})
    return v, records, dtrace


def session_interrupts(s):
    """-dtv_interrupts: enter and exit records in pairs, the handler's own
    records in the dtrace half with SP lowered by 256, the result kept, and
    the same seed giving the same injections."""
    v, records, dtrace = run_interrupts(s)
    ks = [k for k in kinds(records) if k in (816, 820)]
    s.expect(len(ks) >= 2 and ks == [816, 820] * (len(ks) // 2),
             "enter and exit records %r" % ks)
    handler = [struct.unpack_from("<II", dtrace, at) for at in range(0, len(dtrace), 8)]
    sps = [sp for kind, sp in handler if kind == 273]
    top = v.addr("stack_top")
    s.expect(len(sps) == len(ks) // 2, "%d handler records for %d interrupts" % (len(sps), len(ks) // 2))
    s.expect(all(top - 0x1000 < sp <= top - 256 for sp in sps), "handler SPs %r" % sps)
    s.quit(expected_status(64))
    again = rs.Session(s.opts, SESSIONS["interrupts"][1])
    try:
        _, second, _ = run_interrupts(again)
        pcs = [p[:8] for k, _, _, p in records if k == 816]
        pcs2 = [p[:8] for k, _, _, p in second if k == 816]
        s.expect(pcs == pcs2, "another run with the seed injected elsewhere")
        again.quit(expected_status(64))
    finally:
        again.close()
        s.failures.extend(again.failures)


def session_no_handler(s):
    """-dtv_interrupts without dtrace_interrupt_handler ends the process."""
    v = Dtv(s, "dtv_prog", symbols=())
    v.command("dtrace_verify_start", may_end=True)
    got = s.d.wait_exit(20.0)
    s.expect(got == 1, "exit status %d" % got)
    _, err = s.close()
    said = err + "".join(m or "" for m in s.d.messages)
    s.expect("-dtv_interrupts set, but dtrace_interrupt_handler does not exist. " in said,
             "said %r" % said)


def session_writes(s):
    """A debugger write of 300 bytes: an advance, then images of 256 and 44
    bytes holding the memory as it was before."""
    v = Dtv(s, "dtv_prog", symbols=())
    v.command("dtrace_verify_start")
    at = v.addr("stack_top") - 0x400
    before = s.bytes_at(at, 300)
    s.req("WriteBlock", {"result": 1}, start=at, count=300, size=1,
          buf=[(i * 7 + 1) & 0xFF for i in range(300)])
    recs = v.written()
    s.expect(kinds(recs) == [832, 676, 796, 796], "records %r" % kinds(recs))
    pc = s.reg(rs.REG_PC)
    for (_, _, _, payload), (offset, n) in zip(recs[2:], [(0, 256), (256, 44)]):
        hdr = struct.unpack_from("<IIQQQQQII", payload)
        s.expect(hdr == (8, 56 + n, pc + 4, 0, 1, at + offset, at + offset, n, 0),
                 "image header %r" % (hdr,))
        s.expect(payload[56:56 + n] == before[offset:offset + n], "image bytes differ")
    s.quit(0)


def session_stepping(s):
    """-dtv_stepping with a 4 MiB buffer: the run stops once r5 passes
    base + 2 MiB - 0x80000."""
    v = Dtv(s, "dtv_prog", symbols=())
    settings = v.addr("settings")
    s.req("WriteBlock", {"result": 1}, start=settings, count=8, size=1,
          buf=list(struct.pack("<II", 14000, 120)))
    v.command("dtrace_verify_start")
    v.run({"result": dc.STAT_EXEC_BREAK}, limit=120)
    passed = s.reg(5) - v.base - (HALF - 0x80000)
    s.expect(0 < passed <= 128, "stopped %d bytes past the distance" % passed)
    s.quit(0)


def session_fuzz(s):
    """Hostile programs: r5 and r6 with any value, tiny and odd-sized trace
    buffers, interrupts; every run ends with the program's exit or in a
    reported panic, and nothing lands after .tracebuf before that."""
    rng = random.Random(44)
    runs = [("dtv_small", None), ("dtv_tiny", None), ("dtv_small", rng.getrandbits(32)),
            ("dtv_prog", rng.getrandbits(32)), ("dtv_small", 0xFFFFFFFC)]
    for n, (program, r5) in enumerate(runs):
        t = s if n == 0 else rs.Session(s.opts, SESSIONS["fuzz"][1])
        try:
            fuzz_one(t, program, r5, rng)
        except dc.ProtocolError as e:
            t.failures.append("protocol: %s" % e)
        finally:
            t.close()
            if t is not s:
                s.failures.extend("%s: %s" % (program, f) for f in t.failures)
            else:
                s.failures[:] = ["%s: %s" % (program, f) for f in s.failures]


def fuzz_one(t, program, r5, rng):
    v = Dtv(t, program)
    if r5 is not None:
        t.req("SetBreakpoint", {"result": 1}, addr=v.addr("dtv_loop"))
        v.run({"result": dc.STAT_EXEC_BREAK})
        t.req("RemoveBreakpoint", {"result": 1}, addr=v.addr("dtv_loop"))
        t.req("WriteRegister", {"result": 1}, regNum=5, val=r5)
        t.req("WriteRegister", {"result": 1}, regNum=6, val=rng.getrandbits(32))
    v.command("dtrace_verify_start", may_end=True)
    guard = v.addr("guard")
    # A wild r5 asks for a stop before every instruction: a bounded number
    # of them is enough.
    for _ in range(200):
        if t.d.proc.poll() is not None:
            break
        try:
            t.expect(t.bytes_at(guard, 64) == bytes(64), "memory after .tracebuf written")
            stop = v.run(limit=60)
        except (dc.ProtocolError, OSError):
            break
        if stop["result"] not in (dc.STAT_EXEC_BREAK, dc.STAT_EXITED):
            break
        if stop["result"] == dc.STAT_EXITED:
            break
    if t.d.proc.poll() is None:
        try:
            t.req("Quit", None)
        except (dc.ProtocolError, OSError):
            pass
    t.d.wait_exit(20.0)
    with open(t.d.stderr_path, "rb") as f:
        err = f.read().decode("latin-1")
    said = t.d.output() + err + "".join(m or "" for m in t.d.messages)
    t.expect("AddressSanitizer" not in said and "runtime error" not in said,
             "sanitizer report: %s" % said[-2000:])
    t.expect(t.d.proc.returncode == 0 or "sim:: panic:" in said,
             "ended with %d without a panic: %s" % (t.d.proc.returncode, said[-1000:]))
    return said


SESSIONS = {
    "records": (session_records, DTV_ARGS + ["-dtv_seed=7"]),
    "seed_warning": (session_seed_warning, DTV_ARGS),
    "interrupts": (session_interrupts, DTV_ARGS + ["-dtv_seed=7", "-dtv_interrupts"]),
    "no_handler": (session_no_handler, DTV_ARGS + ["-dtv_seed=7", "-dtv_interrupts"]),
    "writes": (session_writes, DTV_ARGS + ["-dtv_seed=7"]),
    "stepping": (session_stepping, DTV_ARGS + ["-dtv_seed=7", "-dtv_stepping"]),
    "fuzz": (session_fuzz, DTV_ARGS + ["-dtv_seed=3", "-dtv_interrupts", "-dtv_fuzz"]),
}


def main(argv):
    opts = dict(zip(argv[1::2], argv[2::2]))
    run, args = SESSIONS[opts["--session"]]
    return rs.run_one(opts, run, args)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
