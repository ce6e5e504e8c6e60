#!/usr/bin/env python3
"""The test debugger's memory, register, program-loading and process
requests, on top of dbgclient: the addresses, memory units, byte blocks,
number arrays and string arrays that these requests carry, and a session
runner that also knows "$entry", the entry address of a program.

Standard library only, written from the protocol. Usage as dbgclient's,
with "--entry-of ELF" to define $entry:
    dbgrequests.py --ostrix EXE --script S.json [--entry-of ELF] -- ARGS
    dbgrequests.py --selftest

Field kinds beside dbgclient's: gadr (an address), MVALUE ({"size",
"value", "extra"}), ReadInfo ({"speculative"}), U32Array and ByteArray (a
list of numbers; in replies {"count", "data"}), StringArray (a list of
strings, null entries allowed).
"""

import struct
import sys

import dbgclient as dc

ID = [("pid", "u4"), ("tcs_id", "id")]
LOAD = [("filename", "str"), ("args", "str"), ("stack_ptr", "gadr"), ("pid", "u4"),
        ("tcs_id", "id"), ("textbase", "gadr"), ("database", "gadr"), ("flags", "u4"),
        ("pandoFile", "str"), ("runDirectory", "str")]
LOADED = [("result", "u4"), ("new_pid", "u4"), ("new_tcs_id", "id"),
          ("entity_array", "entities")]

NEW_REQUESTS = {
    "ReadMemory": (ID + [("space", "u4"), ("addr", "gadr"), ("value", "MVALUE"),
                         ("info", "ReadInfo")],
                   [("result", "u4"), ("error_message", "str"), ("rvalue", "MVALUE")]),
    "WriteMemory": (ID + [("space", "u4"), ("addr", "gadr"), ("value", "MVALUE")],
                    [("result", "u4"), ("error_message", "str")]),
    "ReadBlock": (ID + [("space", "u4"), ("start", "gadr"), ("count", "u4"), ("size", "u1"),
                        ("info", "ReadInfo")],
                  [("result", "u4"), ("error_message", "str"), ("data", "ByteArray")]),
    "WriteBlock": (ID + [("space", "u4"), ("start", "gadr"), ("count", "u4"), ("size", "u1"),
                         ("buf", "ByteArray")],
                   [("result", "u4"), ("error_message", "str")]),
    "ReadCString": (ID + [("space", "u4"), ("addr", "gadr")],
                    [("result", "u4"), ("cstr", "str"), ("len", "u4")]),
    "RemoteBlockFill": (ID + [("space", "u4"), ("start", "gadr"), ("count", "u4"),
                              ("value", "MVALUE")], [("result", "u4")]),
    "MemoryMap": ([], [("result", "u4"), ("error_message", "str")]),
    "ReadRegister": (ID + [("regNum", "u2")], [("result", "u4"), ("value", "u4")]),
    "WriteRegister": (ID + [("regNum", "u2"), ("val", "u4")], [("result", "u4")]),
    "ReadMultipleRegisters": (ID + [("registers", "U32Array")],
                              [("results", "U32Array"), ("values", "U32Array")]),
    "WriteMultipleRegisters": (ID + [("registers", "U32Array"), ("values", "U32Array")],
                               [("results", "U32Array")]),
    "GetRegisterList": (ID, [("result", "u4")]),
    "FormatRegister": (ID + [("reg", "u2"), ("format", "u4")], [("text", "str")]),
    "ReadThreadRegister": (ID + [("tid", "u4"), ("reg", "u2")],
                           [("result", "u4"), ("val", "u4")]),
    "DoTraceservSingleStep": (ID + [("pc", "u4"), ("pc64", "u8"), ("opcode", "u4"),
                                    ("wr_reg", "U32Array"), ("wr_val", "U32Array"),
                                    ("wr_known", "U32Array"), ("rd_reg", "U32Array")],
                              [("rd_val", "U32Array"), ("rd_known", "U32Array")]),
    "LoadUserProgram": (LOAD, LOADED),
    "LoadUserProgramWithEnv": (LOAD + [("envKeys", "StringArray"),
                                       ("envValues", "StringArray")], LOADED),
    "Process_Terminate": (ID, [("result", "u4")]),
    "AttachProcess": (ID + [("fHalt", "u1")], [("result", "u4"), ("entity_array", "entities")]),
    "DetachProcess": (ID + [("fCont", "u1")], [("result", "u4")]),
    "SendSignal": (ID + [("signal", "u4")], [("result", "u4")]),
    "SignalAction": (ID + [("signal", "u4"), ("action", "u4")], [("result", "u4")]),
    "HardwareReset": (ID + [("action", "u4"), ("flags", "u4")],
                      [("status", "u4"), ("result", "u4")]),
}
dc.REQUESTS.update(NEW_REQUESTS)
dc.RECORD_FIELDS.append("speculative")

INVALID_ADDRESS = 0xFFFFFFFFFFFFFFFF


# ---------------------------------------------------------------------------
# Leaf bodies: raw words aligned to their size from the body's start

put_gadr = dc.put_gadr


def read_gadr(data):
    lo, hi = struct.unpack("<II", (data + b"\0" * 8)[:8])
    return (hi << 32) | lo


def put_mvalue(w, fid, v):
    size, value, extra = v.get("size", 4), v.get("value", 0), v.get("extra", 0)
    slot = w.begin(fid)
    w.raw_u8(size)
    if size == 1:
        w.raw_u8(value)
    elif size == 2:
        w.raw_u16(value)
    elif size in (3, 4):
        w.raw_u32(value)
    elif size == 8:
        w.raw_u32(value >> 32)
        w.raw_u32(value)
    else:
        for i in range(16):
            w.raw_u8(value >> (8 * i))
    w.raw_u32(extra)
    w.end(slot)


def read_mvalue(data):
    data = bytes(data) + b"\0" * 24

    def at(pos, n):
        pos = (pos + n - 1) // n * n
        return int.from_bytes(data[pos:pos + n], "little"), pos + n

    size = data[0]
    if size == 1:
        value, pos = data[1], 2
    elif size == 2:
        value, pos = at(1, 2)
    elif size in (3, 4):
        value, pos = at(1, 4)
    elif size == 8:
        hi, pos = at(1, 4)
        lo, pos = at(pos, 4)
        value = (hi << 32) | lo
    else:
        value, pos = int.from_bytes(data[1:17], "little"), 17
    extra, _ = at(pos, 4)
    return {"size": size, "value": value, "extra": extra}


def put_counted(w, ids, fid, values, width):
    """A record of a count and a counted array of numbers."""
    slot = w.begin(fid)
    w.u32(ids["count"], len(values))
    block = w.begin(ids["data"], dc.T_ARRAY)
    w.raw_u32(len(values))
    for v in values:
        if width == 1:
            w.raw_u8(v)
        else:
            w.raw_u32(v)
    w.end(block)
    w.end(slot)


def read_bytes_record(r):
    count = r.num("count")
    data = r.raw("data")
    n = struct.unpack_from("<I", data)[0] if len(data) >= 4 else 0
    return {"count": count, "data": list(data[4:4 + n])}


# ---------------------------------------------------------------------------
# The debugger with the new requests

class Debugger(dc.Debugger):
    def request(self, name, fields):
        if name not in self.peer_msgs:
            raise dc.ProtocolError("the target does not accept %s" % name)
        spec, reply_spec = dc.REQUESTS[name]
        w = dc.Writer()
        ids = self.ids
        for fname, kind in spec:
            v = fields.get(fname)
            fid = ids[fname]
            if kind in ("u1", "u2", "u4", "u8"):
                getattr(w, {"u1": "u8", "u2": "u16", "u4": "u32", "u8": "u64"}[kind])(
                    fid, v or 0)
            elif kind == "str":
                w.string(fid, v)
            elif kind == "id":
                dc.put_tcs_id(w, fid, v or [0, 0, 0])
            elif kind == "ids":
                self.put_records(w, fid, v or [], lambda tid: dc.put_tcs_id(w, 23, tid))
            elif kind == "entities":
                self.put_records(w, fid, v or [],
                                 lambda e: dc.put_entity_element(w, ids, e))
            elif kind == "gadr":
                put_gadr(w, fid, INVALID_ADDRESS if v is None else v)
            elif kind == "MVALUE":
                put_mvalue(w, fid, v or {})
            elif kind == "ReadInfo":
                slot = w.begin(fid)
                w.u8(ids["speculative"], (v or {}).get("speculative", 0))
                w.end(slot)
            elif kind in ("U32Array", "ByteArray"):
                put_counted(w, ids, fid, v or [], 4 if kind == "U32Array" else 1)
            elif kind == "StringArray":
                slot = w.begin(fid)
                w.u32(ids["count"], len(v or []))
                w.u32(22, len(v or []))
                for s in v or []:
                    w.string(23, s)
                w.end(slot)
            else:
                dc.put_run_field(self, w, fid, kind, v)
        reply = self.exchange(name, bytes(w.b))
        r = dc.Reader(reply.payload, self.peer_ids)
        out = {}
        for fname, kind in reply_spec:
            if kind in ("u1", "u2", "u4", "u8"):
                out[fname] = r.num(fname)
            elif kind == "str":
                out[fname] = r.string(fname)
            elif kind == "id":
                out[fname] = r.tcs_id(fname)
            elif kind == "entities":
                s = r.struct(fname)
                s.num("count")
                out[fname] = s.records(dc.read_entity)
            elif kind == "MVALUE":
                out[fname] = read_mvalue(r.raw(fname))
            elif kind == "U32Array":
                s = r.struct(fname)
                out[fname] = {"count": s.num("count"), "data": s.counted_u32s("data")}
            elif kind == "ByteArray":
                out[fname] = read_bytes_record(r.struct(fname))
            elif kind == "ServerInfo":
                out[fname] = dc.read_server_info(r.struct(fname))
            elif kind == "TcsServerInfo":
                out[fname] = {"board_pid": r.struct(fname).num("board_pid")}
            elif kind == "StatusValue":
                out[fname] = dc.read_status(r.struct(fname))
            else:
                out[fname] = dc.read_run_field(r, fname, kind)
        return out

    def exchange(self, name, payload):
        seq = self.send_packet(dc.CLASS_BINARY, self.peer_msgs[name], dc.FLAG_REPLY_WANTED,
                               payload)
        deadline = dc.time.monotonic() + self.timeout
        while seq not in self.replies:
            if not self.pump(deadline):
                raise dc.ProtocolError("connection closed awaiting the reply to %s" % name)
        return self.replies.pop(seq)


def elf_entry(path):
    with open(path, "rb") as f:
        head = f.read(64)
    order = ">" if head[5] == 2 else "<"
    if head[4] == 2:
        return struct.unpack_from(order + "Q", head, 24)[0]
    return struct.unpack_from(order + "I", head, 24)[0]


def selftest():
    w = dc.Writer()
    w.u8(1, 7)
    put_mvalue(w, 2, {"size": 2, "value": 0xBEEF, "extra": 9})
    r = dc.Reader(bytes(w.b), {})
    assert r.num(1) == 7
    # Raw words aligned from the body's start: size, pad, u16, extra.
    body = r.raw(2)
    assert body == b"\x02\0\xef\xbe\x09\0\0\0", body
    assert read_mvalue(body) == {"size": 2, "value": 0xBEEF, "extra": 9}
    for v in ({"size": 1, "value": 0xAB, "extra": 1}, {"size": 4, "value": 0x11223344, "extra": 2},
              {"size": 8, "value": 1 << 40 | 5, "extra": 3}, {"size": 3, "value": 0x123, "extra": 4}):
        w = dc.Writer()
        put_mvalue(w, 5, v)
        assert read_mvalue(dc.Reader(bytes(w.b), {}).raw(5)) == v, v
    ids = {"count": 1, "data": 2}
    w = dc.Writer()
    put_counted(w, ids, 3, [1, 2, 255], 1)
    assert read_bytes_record(dc.Reader(bytes(w.b), ids).struct(3)) == {"count": 3,
                                                                       "data": [1, 2, 255]}
    w = dc.Writer()
    put_gadr(w, 4, 0x123456789)
    assert read_gadr(dc.Reader(bytes(w.b), {}).raw(4)) == 0x123456789
    print("selftest passed")
    return 0


def main(argv):
    if "--selftest" in argv:
        return selftest()
    names = {}
    if "--entry-of" in argv:
        at = argv.index("--entry-of")
        names["entry"] = elf_entry(argv[at + 1])
        argv = argv[:at] + argv[at + 2:]
    run_session = dc.run_session

    def run_with_names(exe, steps, *rest):
        return run_session(exe, dc.substitute(steps, names), *rest)

    dc.Debugger = Debugger
    dc.run_session = run_with_names
    return dc.main(argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
