#!/usr/bin/env python3
"""The test debugger's command, session, console, trace-service, tracepoint,
cache-view and profile requests, on top of dbgrequests. It also keeps the
HasPrintData notices the target sends.

Standard library only, written from the protocol. Usage as dbgclient's:
    dbgperiphery.py --ostrix EXE --script S.json -- ARGS

Beside the requests, a script may send the pseudo request "@seen": it
waits (bounded by the time-out) until at least the numbers given in its
fields ("responses", "print_data", "messages") have arrived, answers
{"responses": the CommandResponse texts joined, "print_data": the ids of
the HasPrintData notices, "messages": the UserMessage texts} and forgets
them. {"send": "@seen", "fields": {"settle": 0.3}} first handles what
arrives for that many seconds, so that "messages#": 0 can be checked.

The pseudo request "@dbp" with {"path": P} reads the PC-sample profile file
P (relative to the session's directory) and answers {"version", "regions",
"total": the sum of its counts}; {"missing": 1} when there is no such file.
"""

import os
import struct
import sys
import time

import dbgclient as dc
import dbgrequests as dr

ID = [("pid", "u4"), ("tcs_id", "id")]
RESULT = [("result", "u4")]

PERIPHERY_REQUESTS = {
    "DirectCommand": (ID + [("command", "str")], RESULT + [("response", "str")]),
    "SpecialCommand": (ID + [("code", "u1"), ("length", "u4"), ("data", "str")], RESULT),
    "SaveState": ([("fname", "str")], RESULT),
    "ControlSessionMode": ([("type", "u4"), ("flags", "u4"), ("password", "str"),
                            ("newpassword", "str"), ("username", "str")],
                           RESULT + [("mode", "u4")]),
    "GotConsoleInput": ([("arg", "u4"), ("len", "u4"), ("data", "str")], RESULT),
    "GetBufferedPrintData": ([("tcs_id", "id"), ("max_size", "u4")],
                             [("str", "str"), ("result", "u4")]),
    "TraceFindService": (ID + [("id", "u4"), ("arg", "str"), ("use_cwd", "u1"),
                               ("pando_cwd", "str")], RESULT),
    "ActOnGroup": ([("groupNames", "StringArray"), ("groupCodes", "U32Array"), ("type", "u4"),
                    ("triggerNames", "StringArray"), ("triggerCodes", "U32Array"),
                    ("triggerType", "u4"), ("addr", "gadr")], RESULT),
    "ManipulateGroup": ([("name", "str"), ("code", "u4"), ("ids", "U32Array"), ("type", "u4"),
                         ("tcs_ids", "ids")], RESULT),
    "BeginSetupScript": ([("tcs_id", "id")], []),
    "EndSetupScript": ([("tcs_id", "id")], []),
    "KVDemux": ([("destination_dir", "str"), ("hvs_args", "StringArray"),
                 ("full_logging_to_dest_dir", "u1"), ("start_demuxing", "u1")],
                [("KV_support_present", "u1"), ("KV_init_error", "u1"),
                 ("KV_init_error_str", "str")]),
    "KVDemuxAbort": ([], []),
    # The tracepoint and trace-region records stay absent: the target reads
    # them as empty.
    "SetTracepoint": (ID, RESULT + [("id", "u4")]),
    "ControlTracepoint": (ID + [("space", "u4"), ("id", "u4"), ("control", "u4")], RESULT),
    "GetTracepointList": (ID, RESULT + [("list", "U32Array")]),
    "GetTracepointBuffer": (ID + [("count", "u4"), ("offset", "u4")],
                            RESULT + [("data", "ByteArray")]),
    "ControlTracepointBuffer": (ID + [("control", "u4"), ("flags", "u4"), ("arg1", "u4"),
                                      ("arg2", "u4")], RESULT + [("size", "u4")]),
    "SetTraceRegions": (ID, RESULT),
    "GetCacheInfo": (ID + [("cache", "u4")], RESULT),
    "GetCacheData": (ID + [("cache", "u4"), ("set", "u4"), ("num_sets", "u4"), ("way", "u4"),
                           ("num_ways", "u4")], RESULT),
    "FindCacheEntries": (ID + [("address", "u4"), ("addr", "gadr")], RESULT),
    "GetTLBInfo": (ID, RESULT),
    "GetTLBData": (ID + [("entry_num", "u4")], RESULT),
    # An annotation list is a count and its entries, like a number array.
    "GetPipelineAnnotation": (ID, RESULT + [("data", "U32Array")]),
    "GetICacheAnnotation": (ID, RESULT + [("data", "U32Array")]),
    "GetDCacheAnnotation": (ID, RESULT + [("data", "U32Array")]),
    "SetProfileEnabled": ([("tcs_id", "id"), ("filename", "str"), ("enabled", "u1"),
                           ("hz", "u4")], RESULT),
    "WriteProfileBuffers": (ID + [("fWrite", "u4"), ("fClear", "u4")], RESULT),
    "GetProfileData": ([("tcs_id", "id"), ("filename", "str")], RESULT),
}
dc.REQUESTS.update(PERIPHERY_REQUESTS)


def read_dbp(path):
    """The counts of a .dbp file: big-endian words; header word 3 the number
    of regions, word 7 the version; each region record (after the header,
    and in version 4 a word more) ends in the width of its counts, the bytes
    per bucket, the offset of its counts and the sample time."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return {"missing": 1}
    head = struct.unpack_from(">14I", data)
    regions, version = head[3], head[7]
    record, first = (28, 56) if version == 2 else (36, 60)
    total = 0
    for i in range(regions):
        words = struct.unpack_from(">%dI" % (record // 4), data, first + record * i)
        start, end = (words[0], words[1]) if version == 2 else (words[0], words[2])
        width, per_bucket, at = words[-5], words[-4], words[-3]
        count = (end - start + per_bucket - 1) // per_bucket
        fmt = ">%d%s" % (count, "I" if width == 4 else "H")
        total += sum(struct.unpack_from(fmt, data, at))
    return {"version": version, "regions": regions, "total": total}


class Debugger(dr.Debugger):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.print_data = []

    def start(self, exe, args, cwd=None):
        self.cwd = cwd
        super().start(exe, args, cwd)

    def on_request(self, p):
        accepted = getattr(self, "accepted", [])
        if p.number < len(accepted) and accepted[p.number] == "HasPrintData":
            self.print_data.append(dc.Reader(p.payload, self.peer_ids).tcs_id("tcs_id"))
        super().on_request(p)

    def request(self, name, fields):
        if name == "@seen":
            return self.seen(fields)
        if name == "@dbp":
            return read_dbp(os.path.join(self.cwd or ".", fields["path"]))
        return super().request(name, fields)

    def seen(self, want):
        if want.get("settle"):
            self.drain(want["settle"])
        deadline = time.monotonic() + self.timeout

        def enough():
            return (len(self.responses) >= want.get("responses", 0) and
                    len(self.print_data) >= want.get("print_data", 0) and
                    len(self.messages) >= want.get("messages", 0))

        while not enough() and time.monotonic() < deadline:
            if not self.pump(deadline):
                break
        out = {"responses": "".join(r or "" for r in self.responses),
               "print_data": self.print_data, "messages": self.messages}
        self.responses, self.print_data, self.messages = [], [], []
        return out


def main(argv):
    dr.Debugger = Debugger
    return dr.main(argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
