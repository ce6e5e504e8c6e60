"""Trace data retrieval for the test collector: it makes the shared-memory
segment "QVX_<key>" of 0x200000 bytes that it names in TraceDataRequest,
asks for records, reads them out of the segment itself, decodes the 32-byte
record layouts and removes the segment afterwards.

Standard library only; the record layouts are the simulated trace's, read
from the protocol's description, not from the simulator's code.
"""

import os
import struct
import time
from multiprocessing import shared_memory

SEGMENT_BYTES = 0x200000
RECORD_BYTES = 32
CONTINUE = 0xFFFFFFFF  # start: go on where the last request ended


def segment_key(n):
    """A key of this process that no one else uses."""
    return 0x50000000 | ((os.getpid() & 0xFFFF) << 8) | (n & 0xFF)


class Segment:
    """The collector's segment: made here, only opened by the simulator."""

    def __init__(self, key, size=SEGMENT_BYTES):
        self.key = key
        self.name = "QVX_%u" % key
        self.shm = shared_memory.SharedMemory(name=self.name, create=True, size=size)

    def records(self, count):
        buf = self.shm.buf
        return [decode(bytes(buf[i * RECORD_BYTES:(i + 1) * RECORD_BYTES])) for i in range(count)]

    def close(self):
        if self.shm is not None:
            self.shm.close()
            self.shm.unlink()
            self.shm = None


def decode(raw):
    """One record as a dict: type and the fields of its type."""
    kind = raw[0]
    r = {"type": kind}
    if kind == 0:
        pc, t, word, thumb, executed, count = struct.unpack_from("<QQIBBH", raw, 8)
        r.update(pc=pc, time=t, word=word, thumb=thumb, executed=executed, count=count)
    elif kind == 1:
        addr, value, access, size = struct.unpack_from("<QQBB", raw, 8)
        r.update(address=addr, value=value, access=access, size=size)
    elif kind == 2:
        r["code"], = struct.unpack_from("<I", raw, 16)
    elif kind == 5:
        r["tid"], r["aid"] = struct.unpack_from("<QQ", raw, 16)
    elif kind == 6:
        pc, n = struct.unpack_from("<QI", raw, 8)
        r.update(pc=pc, bytes=raw[20:20 + min(n, 12)])
    elif kind == 12:
        stamp, word = struct.unpack_from("<QQ", raw, 16)
        r.update(stamp=stamp, seconds=word & ((1 << 40) - 1), micro=word >> 40)
    return r


def request(col, wait, seg, ident, start, num, backwards=0):
    """One TraceDataRequest and the TraceDataReady that answers it: the
    reply's fields and the records it says the segment holds."""
    before = col.count("TraceDataReady")
    col.call("TraceDataRequest", id=ident, start=start, num_probe=0, num=num, shm_key=seg.key,
             backwards=backwards)
    wait(lambda: col.count("TraceDataReady") > before, "TraceDataReady")
    ready = [f for n, _, f in col.received if n == "TraceDataReady"][-1]
    return ready, seg.records(min(ready["num"], SEGMENT_BYTES // RECORD_BYTES))


def fetch_all(col, wait, seg, ident, first=None, step=4096, limit=1 << 24):
    """Every record of the announced batch, forward in steps; first: the
    reply and records of a first request already made."""
    out = []
    ready, records = first if first else request(col, wait, seg, ident, 0, step)
    while ready["num"]:
        out.extend(records)
        if len(out) > limit:
            break
        ready, records = request(col, wait, seg, ident, CONTINUE, step)
    return out


def mapped_by(pid, seg):
    """Whether process pid maps the segment."""
    try:
        with open("/proc/%d/maps" % pid) as f:
            return any(line.rstrip().endswith("/" + seg.name) for line in f)
    except OSError:
        return False


def wait_unmapped(pid, seg, pump, seconds):
    deadline = time.monotonic() + seconds
    while mapped_by(pid, seg) and time.monotonic() < deadline:
        pump(0.05)
    return not mapped_by(pid, seg)
