#!/usr/bin/env python3
"""The test trace collector: it listens on 127.0.0.1, starts the host
program (ts_host), negotiates the trace interface as role "collector",
sends every request of the interface with values of its own, and checks
the replies and the host's log lines; then it asks the host to end the
session, which sends each of its eleven messages once, and checks those
and the answers the host got.

Standard library only; written from the protocol (message tables, field
types, record forms and log lines), not from the host's code. The
message transport (framing, text form, tagged fields, the connection) is
the test debugger's module, dbgclient.py, as the test broker uses it. The
collector numbers its fields and messages by its own tables, which list
names the host does not know and lack most of the host's, so every field
and message travels through the negotiated maps.

Usage: collector.py --host TS_HOST [--timeout S]
"""

import os
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tcserv"))
import dbgclient as dc  # noqa: E402
from dbgclient import ProtocolError, Reader, Writer  # noqa: E402

# Fixed ids of pointer arrays: the element count, then each element.
ARRAY_COUNT_ID = 22
ARRAY_ELEMENT_ID = 23
T_F32 = 0x34

VSTAMP = "TraceServ1: Quorvex Software, Inc STP trace data collector"

# The requests of the dbserver side, with kind, request fields and reply
# fields in wire order. Types: u1 u4 u8 f4 str, store, caps, target, u32s
# (a counted u32 array record), block (a counted byte block).
REQUESTS = {
    "ReadMemory64": (0x01, [("pid", "u4"), ("addr", "u8")], [("retcode", "u1"), ("value", "u8")]),
    "ReadRegister": (0x01, [("pid", "u4"), ("reg_num", "u4")], [("retcode", "u1"), ("value", "u4")]),
    "TraceAbortDownload": (0x02, [("id", "u4")], []),
    "TraceDataRequest": (0x02, [("id", "u4"), ("start", "u4"), ("num_probe", "u4"), ("num", "u4"),
                                ("shm_key", "u4"), ("backwards", "u1")], []),
    "TraceGetConfigItems": (0x01, [("id", "u4")], [("result", "u4"), ("items", "store")]),
    "TraceGetDataInfo": (0x01, [("id", "u4")],
                         [("num_packets", "u4"), ("trigger", "u4"), ("num_packets_64", "u8"),
                          ("trigger_64", "u8"), ("result", "u4"), ("buffer_wrapped", "u1"),
                          ("frequency", "f4")]),
    "TraceGetHardwareCaps": (0x01, [("id", "u4"), ("supports_generic_config", "u1")],
                             [("result", "u4"), ("data", "caps")]),
    "TraceGetOpcodes": (0x01, [("id", "u4"), ("space", "u4"), ("address", "u4"), ("address64", "u8")],
                        [("start", "u4"), ("start64", "u8"), ("length", "u4"), ("data", "block")]),
    "TraceGetPhysicalBufferSize": (0x01, [("id", "u4")],
                                   [("bytes", "u8"), ("incremental_bytes", "u8"),
                                    ("have_incremental_bytes", "u1"), ("result", "u4")]),
    "TraceReadyForData": (0x02, [("id", "u4"), ("now", "u1"), ("now_due_to_halt", "u1"),
                                 ("now_due_to_exit", "u1"), ("done_with_old_data", "u1"),
                                 ("retrieve_more", "u1"), ("retrieve_more_bytes", "u8"),
                                 ("retrieve_all", "u1")], []),
    "TraceSessionEnding": (0x06, [("id", "u4")], []),
    "TraceSetConfigItems": (0x01, [("id", "u4"), ("items", "store"), ("supports_items_changed", "u1"),
                                   ("supports_only_caps_changes", "u1")],
                            [("result", "u4"), ("items_changed", "u1"), ("items_out", "store")]),
    "TraceSetIncrementalRetrieve": (0x02, [("id", "u4"), ("enabled", "u1")], []),
    "TraceSetRetrieveBackward": (0x02, [("id", "u4"), ("backward", "u1")], []),
    "TraceSetTargetData": (0x01, [("id", "u4"), ("data", "target"),
                                  ("traceserv_supports_generic_config", "u1")], [("result", "u4")]),
    "TraceSetTaskTrace": (0x02, [("id", "u4"), ("enabled", "u1")], []),
    "TraceSetTriggerPosition": (0x01, [("id", "u4"), ("percentage", "u4")], [("result", "u4")]),
    "TraceSetUtdl": (0x01, [("id", "u4"), ("utdl_str", "str")], [("result", "u4")]),
    "TraceSetVerificationMode": (0x01, [("id", "u4"), ("mode", "u4")], [("result", "u4")]),
    "TraceStart": (0x01, [("id", "u4"), ("no_clear", "u1")], [("result", "u4"), ("items_changed", "store")]),
    "TraceStop": (0x01, [("id", "u4"), ("suppress_notification", "u1")],
                  [("result", "u4"), ("read_unknown_from_target", "u1")]),
    "TraceVMGetRegisters": (0x01, [("id", "u4"), ("packet", "u4")],
                            [("reg_nums", "u32s"), ("reg_vals", "u32s")]),
}

# The messages the collector accepts from the dbserver side.
ACCEPTED = {
    "TraceBufferStatus": (0x02, [("id", "u4"), ("percent", "u4")], []),
    "TraceCapabilitiesChanged": (0x02, [("id", "u4"), ("caps", "caps"), ("only_caps_changed", "u1")], []),
    "TraceCreateSynchronizer": (0x01, [("syncarch", "u4")], [("id", "u4")]),
    "TraceDataReady": (0x02, [("id", "u4"), ("next_64", "u8"), ("next", "u4"), ("num", "u4"),
                              ("trigger", "u4"), ("bytes_to_end", "u8"), ("sparse", "u1")], []),
    "TracePutDataInfo": (0x06, [("id", "u4"), ("num_packets", "u4"), ("trigger", "u4"),
                                ("num_packets_64", "u8"), ("trigger_64", "u8"), ("buffer_wrapped", "u1"),
                                ("due_to_halt", "u1"), ("due_to_exit", "u1"), ("due_to_trigger", "u1"),
                                ("have_duration", "u1"), ("duration", "u8"),
                                ("multicore_duplicate", "u1")], []),
    "TraceRegisterTraceable": (0x01, [("id", "u4"), ("config_name", "str"), ("supports_shmid", "u1")],
                               [("use_shmid", "u1"), ("result", "u4"), ("supports_generic_config", "u1"),
                                ("supports_64bit_pnum", "u1")]),
    "TraceSessionEnded": (0x02, [("id", "u4")], []),
    "TraceSetSynchronizer": (0x01, [("session_id", "u4"), ("sync_id", "u4")], [("result", "u4")]),
    "TraceStartNotification": (0x02, [("id", "u4"), ("buffer_not_cleared", "u1")], []),
    "TraceStopNotification": (0x06, [("id", "u4")], []),
    "TraceUtdlError": (0x01, [("id", "u4"), ("err_str", "str")], [("result", "u4")]),
}

CAPS_FLAGS = ["data_is_valid", "buffer_size_bytes", "buffer_size_configurable", "buffer_size_known",
              "supports_generic_config", "supports_retrieve_more", "supports_collect_while_retrieving",
              "supports_enable_without_clearing", "can_disable_incremental_retrieve",
              "uses_new_backward_retrieval_method", "has_dbserv_packet_size"]
SIM_CAPS = ["cycle_counts", "has_variable_length_instructions", "synchronize_timetag", "bit64"]
ITEM_TEXTS = ["name", "config_name", "help_key", "parent", "requires_name", "requires_value",
              "default_value", "value"]
RECORD_FIELDS = (["arch", "dbserv_packet_size", "min_raw_trace_alignment", "buffer_size_max",
                  "buffer_size_max_64", "identifier", "u", "sim", "sim_buffer_size",
                  "collect_when_target_halts", "collect_when_buffer_fills", "count", "data", "num",
                  "items", "gui_label", "config_file_child_tree_name", "help_key", "type", "hidden",
                  "temporary", "disabled", "num_choices", "choices", "num_choice_ints",
                  "choice_ints", "scope"] + CAPS_FLAGS + SIM_CAPS + ITEM_TEXTS)
# Names only this collector knows: they shift its ids away from the host's.
OWN_ONLY = ["AAA_collector_first", "m_collector_middle", "zzz_collector_last"]


def field_names():
    names = set(RECORD_FIELDS) | set(OWN_ONLY)
    for table in (REQUESTS, ACCEPTED):
        for _, req, rep in table.values():
            names.update(n for n, _ in req)
            names.update(n for n, _ in rep)
    return names


# ---------------------------------------------------------------------------
# Records

def put_item(w, ids, item):
    slot = w.begin(ARRAY_ELEMENT_ID)
    w.u32(ids["type"], item.get("type", 0))
    for flag in ("hidden", "temporary", "disabled"):
        w.u8(ids[flag], item.get(flag, 0))
    for text in ITEM_TEXTS:
        w.string(ids[text], item.get(text))
    choices = item.get("choices", [])
    w.u32(ids["num_choices"], len(choices))
    w.u32(ARRAY_COUNT_ID, len(choices))
    for c in choices:
        w.string(ARRAY_ELEMENT_ID, c)
    ints = item.get("choice_ints", [])
    w.u32(ids["num_choice_ints"], len(ints))
    w.counted_u32s(ids["choice_ints"], ints)
    w.u32(ids["scope"], item.get("scope", 0))
    w.end(slot)


def put_store(w, ids, name, items):
    slot = w.begin(ids[name])
    w.u32(ids["num"], len(items))
    w.u32(ARRAY_COUNT_ID, len(items))
    for item in items:
        put_item(w, ids, item)
    for text in ("gui_label", "config_file_child_tree_name", "help_key"):
        w.string(ids[text], None)
    w.end(slot)


def read_store(r):
    store = {"num": r.num("num"), "items": []}
    for _ in range(r.num(ARRAY_COUNT_ID)):
        e = r.struct(ARRAY_ELEMENT_ID)
        item = {"type": e.num("type")}
        for flag in ("hidden", "temporary", "disabled"):
            item[flag] = e.num(flag)
        for text in ITEM_TEXTS:
            item[text] = e.string(text)
        e.num("num_choices")
        item["choices"] = [e.string(ARRAY_ELEMENT_ID) for _ in range(e.num(ARRAY_COUNT_ID))]
        e.num("num_choice_ints")
        item["choice_ints"] = e.counted_u32s("choice_ints")
        item["scope"] = e.num("scope")
        store["items"].append(item)
    for text in ("gui_label", "config_file_child_tree_name", "help_key"):
        store[text] = r.string(text)
    return store


def read_caps(r):
    caps = {"arch": r.num("arch")}
    for flag in CAPS_FLAGS:
        caps[flag] = r.num(flag)
    for n in ("dbserv_packet_size", "min_raw_trace_alignment", "buffer_size_max", "buffer_size_max_64"):
        caps[n] = r.num(n)
    ident = r.find("identifier")
    caps["identifier"] = ident.data if ident is not None else b""
    u = r.struct("u")
    if caps["arch"] == 3:
        sim = u.struct("sim")
        caps["sim"] = {n: sim.num(n) for n in SIM_CAPS}
    return caps


def put_field(w, ids, name, kind, value):
    fid = ids[name]
    if kind == "u1":
        w.u8(fid, value or 0)
    elif kind == "u4":
        w.u32(fid, value or 0)
    elif kind == "u8":
        w.u64(fid, value or 0)
    elif kind == "str":
        if value is not None:  # an absent text is left out altogether
            w.string(fid, value)
    elif kind == "store":
        put_store(w, ids, name, value or [])
    elif kind == "target":
        slot = w.begin(fid)
        w.u32(ids["arch"], value["arch"])
        u = w.begin(ids["u"])
        if value["arch"] == 3:
            w.u32(ids["sim_buffer_size"], value["buffer_size"])
        w.end(u)
        w.u8(ids["collect_when_target_halts"], value.get("halts", 0))
        w.u8(ids["collect_when_buffer_fills"], value.get("fills", 0))
        w.end(slot)
    else:
        raise ValueError(kind)


def read_fields(r, spec):
    out = {}
    for name, kind in spec:
        if kind in ("u1", "u4", "u8"):
            out[name] = r.num(name)
        elif kind == "f4":
            f = r.find(name)
            out[name] = None if f is None or f.typ != T_F32 else struct.unpack("<f", f.data[:4])[0]
        elif kind == "str":
            out[name] = r.string(name)
        elif kind == "store":
            f = r.find(name)
            out[name] = (read_store(Reader(f.data, r.idmap))
                         if f is not None and f.typ == dc.T_STRUCT else
                         ("not a store", None if f is None else f.typ))
        elif kind == "caps":
            out[name] = read_caps(r.struct(name))
        elif kind == "u32s":
            s = r.struct(name)
            out[name] = {"count": s.num("count"), "data": s.counted_u32s("data")}
        elif kind == "block":
            data = r.raw(name)
            count = struct.unpack_from("<I", data)[0] if len(data) >= 4 else 0
            out[name] = list(data[4:4 + count])
    return out


# ---------------------------------------------------------------------------
# The session

class HostOutput:
    """The host's standard output file, line by line as it grows."""

    def __init__(self, path, proc):
        self.path = path
        self.proc = proc
        self.offset = 0
        self.pending = []
        self.seen = []

    def next(self, deadline):
        while not self.pending:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
            cut = data.rfind(b"\n") + 1
            if cut:
                self.offset += cut
                self.pending = data[:cut].decode("latin-1").split("\n")[:-1]
                break
            if time.monotonic() > deadline or self.proc.poll() is not None:
                return None
            time.sleep(0.01)
        line = self.pending.pop(0)
        self.seen.append(line)
        return line


def matches(line, want):
    if isinstance(want, str):
        return line == want
    return (line is not None and line.startswith(want.get("prefix", "")) and
            all(part in line for part in want.get("contains", [])))


class Collector(dc.Debugger):
    """The test debugger's connection, speaking as the collector."""

    def __init__(self, timeout):
        super().__init__(timeout=timeout)
        self.names = sorted(field_names(), key=lambda t: t.encode())
        self.ids = {n: i for i, n in enumerate(self.names)}
        self.accepted = sorted(ACCEPTED, key=lambda t: t.encode())
        self.received = []        # (name, header flags, fields) of the host's messages
        self.failures = []
        # What this collector answers to the host's requests.
        self.answers = {
            "TraceCreateSynchronizer": lambda f: {"id": 44},
            "TraceRegisterTraceable": lambda f: {"use_shmid": 1, "result": 1,
                                                 "supports_generic_config": 1,
                                                 "supports_64bit_pnum": 1},
            "TraceSetSynchronizer": lambda f: {"result": f.get("session_id", 0) +
                                               f.get("sync_id", 0)},
            "TraceUtdlError": lambda f: {"result": 3 if f.get("err_str") is None else 4},
        }

    def send_negotiation(self):
        msgs = ["{ " + dc.text_u32("id", i) + dc.text_word("name", n) +
                dc.text_u32("flags", ACCEPTED[n][0]) + " } " for i, n in enumerate(self.accepted)]
        text = (dc.text_word("name", "collector") + dc.text_quoted("vstamp", "test collector") +
                dc.text_u32("flags", 0) + dc.text_array("tags", [n + " " for n in self.names]) +
                dc.text_array("msgs", msgs))
        self.send_packet(dc.CLASS_CONTROL, dc.CTL_NEGOTIATE, dc.FLAG_ONE_WAY, text.encode())

    def negotiate(self):
        self.send_negotiation()
        deadline = time.monotonic() + self.timeout
        while self.peer is None:
            if not self.pump(deadline):
                raise ProtocolError("connection closed during negotiation")

    def number_of(self, name):
        if name not in self.peer_msgs:
            raise ProtocolError("the host does not accept %s" % name)
        return self.peer_msgs[name]

    def ask(self, name_or_number, payload):
        """A request; the reply's fields through the host's ids."""
        num = name_or_number if isinstance(name_or_number, int) else self.number_of(name_or_number)
        seq = self.send_packet(dc.CLASS_BINARY, num, dc.FLAG_REPLY_WANTED, payload)
        deadline = time.monotonic() + self.timeout
        while seq not in self.replies:
            if not self.pump(deadline):
                raise ProtocolError("connection closed awaiting the reply to %s" % name_or_number)
        return self.replies.pop(seq)

    def on_request(self, p):
        name = self.accepted[p.number] if p.number < len(self.accepted) else None
        reply = b""
        if name is None:
            self.failures.append("unexpected message number %d" % p.number)
        else:
            fields = read_fields(Reader(p.payload, self.peer_ids), ACCEPTED[name][1])
            self.received.append((name, p.flags, fields))
            w = Writer()
            if ACCEPTED[name][2]:
                answer = self.answers[name](fields)
                for fname, fkind in ACCEPTED[name][2]:
                    put_field(w, self.ids, fname, fkind, answer[fname])
            reply = bytes(w.b)
        if p.flags & dc.FLAG_REPLY_WANTED:
            self.send_packet(dc.CLASS_REPLY, dc.CLASS_REPLY, 0, reply, answered=p.seq)


class Session:
    def __init__(self, host, timeout):
        self.timeout = timeout
        self.peer = Collector(timeout)
        self.failures = self.peer.failures
        # The host takes the simulator's direct-link arguments: "localhost" and the port.
        self.peer.start(host, [])
        self.out = HostOutput(self.peer.stdout_path, self.peer.proc)

    def fail(self, text):
        self.failures.append(text)

    def expect_lines(self, where, wants):
        """The host's next lines are exactly these, in order."""
        deadline = time.monotonic() + self.timeout
        for want in wants:
            line = self.out.next(deadline)
            if not matches(line, want):
                self.fail("%s: host line %r, expected %r" % (where, line, want))
                return

    def check(self, where, got, want):
        for key, value in want.items():
            if got.get(key) != value:
                self.fail("%s: %s is %r, expected %r" % (where, key, got.get(key), value))

    def request(self, name, payload):
        """The reply fields of a request with a hand-made payload."""
        reply = self.peer.ask(name, payload)
        return read_fields(Reader(reply.payload, self.peer.peer_ids), REQUESTS[name][2])

    def call(self, name, fields, want_reply=None, lines=()):
        kind, req, rep = REQUESTS[name]
        w = Writer()
        for fname, fkind in req:
            if fname in fields or fkind != "str":
                put_field(w, self.peer.ids, fname, fkind, fields.get(fname))
        if kind & 0x01:
            self.check(name, self.request(name, bytes(w.b)), want_reply or {})
        else:
            self.peer.send_packet(dc.CLASS_BINARY, self.peer.number_of(name),
                                  10 if kind == 0x06 else dc.FLAG_ONE_WAY, bytes(w.b))
        self.expect_lines(name, list(lines) + ["CALL: " + name])

    def serve_until(self, done):
        deadline = time.monotonic() + self.timeout
        while not done():
            if not self.peer.pump(deadline):
                return done()
        return True


def run(host, timeout):
    s = Session(host, timeout)
    try:
        s.peer.negotiate()
        negotiation(s)
        requests(s)
        session_end(s)
    except ProtocolError as e:
        s.fail("protocol: %s" % e)
    finally:
        s.peer.close()
        try:
            status = s.peer.wait_exit(timeout)
        except ProtocolError as e:
            status = str(e)
        if status != 0:
            s.fail("host exit status %s" % status)
        s.out.next(time.monotonic())  # what is left, for the report
        s.out.seen += s.out.pending
        with open(s.peer.stderr_path, "rb") as f:
            s.errors = f.read().decode("latin-1")
        os.unlink(s.peer.stdout_path)
        os.unlink(s.peer.stderr_path)
    return s


def negotiation(s):
    p = s.peer.peer
    if (p.get("name"), p.get("vstamp"), dc.number(p.get("flags"))) != ("dbserver", VSTAMP, 0):
        s.fail("negotiation: %r %r %r" % (p.get("name"), p.get("vstamp"), p.get("flags")))
    tags = p.get("tags") or []
    if len(tags) != 274 or tags[0] != "ETMConfig" or tags[-1] != "value":
        s.fail("negotiation: %d tags from %r to %r" % (len(tags), tags[:1], tags[-1:]))
    if tags != sorted(tags, key=lambda t: t.encode()):
        s.fail("negotiation: tags not in byte order")
    msgs = {m["name"]: (dc.number(m["id"]), dc.number(m["flags"])) for m in p.get("msgs")}
    want = {n: (i, REQUESTS[n][0]) for i, n in enumerate(sorted(REQUESTS, key=lambda t: t.encode()))}
    if msgs != want:
        s.fail("negotiation: messages %r" % msgs)
    s.expect_lines("negotiation", [
        {"prefix": "RECV: CTL_MID_NEGOTIATE", "contains": ['name: "collector"', 'vstamp: "test collector"']},
        "NEGOTIATED: peer:collector"])


def requests(s):
    s.call("ReadMemory64", {"pid": 0x11, "addr": 0x80000000}, {"retcode": 1, "value": 0x80000001},
           ["RECV: ReadMemory64: pid:0x11, addr:0x80000000",
            "REPLY: ReadMemory64: retcode:0x1, value:0x80000001"])
    s.call("ReadRegister", {"pid": 1, "reg_num": 15}, {"retcode": 1, "value": 0xF0},
           ["RECV: ReadRegister: pid:0x1, reg_num:0xf", "REPLY: ReadRegister: retcode:0x1, value:0xf0"])
    s.call("TraceAbortDownload", {"id": 7}, lines=["RECV: TraceAbortDownload: id:0x7"])
    s.call("TraceDataRequest", {"id": 7, "start": 0x10, "num_probe": 0x20, "num": 0x30, "backwards": 1},
           lines=["RECV: TraceDataRequest: id:0x7, start:0x10, num_probe:0x20, num:0x30, shm_key:0x0, "
                  "backwards:0x1"])

    items = {"type": 2, "hidden": 0, "temporary": 0, "disabled": 0, "help_key": None, "parent": None,
             "config_name": None, "requires_name": None, "requires_value": None, "scope": 0}
    port = dict(items, type=3, name="Port Size", value="8 bits", choices=["4 bits", "8 bits", "16 bits"],
                choice_ints=[4, 8, 16])
    s.call("TraceGetConfigItems", {"id": 7}, {"result": 1}, [
        {"prefix": "RECV: TraceGetConfigItems: id:0x7"},
        {"prefix": "REPLY: TraceGetConfigItems: result:0x1, items:{num:0x3 items:{type:2 ",
         "contains": ['name:"Buffer Size"', 'value:"0x800000"',
                      'choices:"4 bits", "8 bits", "16 bits", ', "choice_ints:0x4, 0x8, 0x10, "]}])
    got = s.request("TraceGetConfigItems", b"")["items"]
    s.expect_lines("TraceGetConfigItems without id", [
        "RECV: TraceGetConfigItems: id:0x0", {"prefix": "REPLY: TraceGetConfigItems: result:0x1"},
        "CALL: TraceGetConfigItems"])
    if got["num"] != 3 or len(got["items"]) != 3:
        s.fail("TraceGetConfigItems: store %r" % got)
    else:
        s.check("TraceGetConfigItems item 0", got["items"][0],
                dict(items, name="Buffer Size", value="0x800000", choices=[], choice_ints=[]))
        s.check("TraceGetConfigItems item 1", got["items"][1], port)
        s.check("TraceGetConfigItems item 2", got["items"][2],
                {"type": 1, "name": "Utdl", "hidden": 1, "value": None})

    s.call("TraceGetDataInfo", {"id": 2}, {
        "num_packets": 200, "trigger": 100, "num_packets_64": 0x100000002, "trigger_64": 0x200000000,
        "result": 1, "buffer_wrapped": 1, "frequency": 1.5}, [
        "RECV: TraceGetDataInfo: id:0x2",
        "REPLY: TraceGetDataInfo: num_packets:0xc8, trigger:0x64, num_packets_64:0x100000002, "
        "trigger_64:0x200000000, result:0x1, buffer_wrapped:0x1, frequency:1.500000"])
    s.call("TraceGetHardwareCaps", {"id": 7, "supports_generic_config": 1}, {"result": 8}, [
        "RECV: TraceGetHardwareCaps: id:0x7, supports_generic_config:0x1",
        {"prefix": "REPLY: TraceGetHardwareCaps: result:0x8, data:{arch:3 data_is_valid:0x1 ",
         "contains": ["buffer_size_max_64:0x100000000 identifier:0x73, 0x69, 0x6d, 0x0, ",
                      " u:{sim:{cycle_counts:0x1 has_variable_length_instructions:0x0 "
                      "synchronize_timetag:0x0 bit64:0x1}}}"]}])
    w = Writer()
    w.u32(s.peer.ids["id"], 1)
    caps = s.request("TraceGetHardwareCaps", bytes(w.b))["data"]
    s.expect_lines("TraceGetHardwareCaps", [
        "RECV: TraceGetHardwareCaps: id:0x1, supports_generic_config:0x0",
        {"prefix": "REPLY: TraceGetHardwareCaps: result:0x1, data:{arch:3 "}, "CALL: TraceGetHardwareCaps"])
    s.check("TraceGetHardwareCaps data", caps, {
        "arch": 3, "data_is_valid": 1, "supports_generic_config": 0, "buffer_size_max": 0x800000,
        "buffer_size_max_64": 0x100000000, "identifier": b"sim" + b"\0" * 29,
        "sim": {"cycle_counts": 1, "has_variable_length_instructions": 0, "synchronize_timetag": 0,
                "bit64": 1}})

    s.call("TraceGetOpcodes", {"id": 7, "space": 3, "address": 0x8000, "address64": 0x100008000},
           {"start": 0x8000, "start64": 0x100008000, "length": 3, "data": [0xA0, 0xA1, 0xA2]}, [
               "RECV: TraceGetOpcodes: id:0x7, space:0x3, address:0x8000, address64:0x100008000",
               "REPLY: TraceGetOpcodes: start:0x8000, start64:0x100008000, length:0x3, "
               "data:0xa0, 0xa1, 0xa2, "])
    s.call("TraceGetPhysicalBufferSize", {"id": 2}, {
        "bytes": 0x1000000, "incremental_bytes": 0x1000, "have_incremental_bytes": 1, "result": 1}, [
        "RECV: TraceGetPhysicalBufferSize: id:0x2",
        "REPLY: TraceGetPhysicalBufferSize: bytes:0x1000000, incremental_bytes:0x1000, "
        "have_incremental_bytes:0x1, result:0x1"])
    # A flag byte of 5 arrives as true.
    s.call("TraceReadyForData", {"id": 7, "now": 5, "now_due_to_exit": 1, "retrieve_more": 1,
                                 "retrieve_more_bytes": 0x10000}, lines=[
        "RECV: TraceReadyForData: id:0x7, now:0x1, now_due_to_halt:0x0, now_due_to_exit:0x1, "
        "done_with_old_data:0x0, retrieve_more:0x1, retrieve_more_bytes:0x10000, retrieve_all:0x0"])

    trace = {"type": 0, "name": "Trace", "value": "On", "choices": [], "choice_ints": []}
    s.call("TraceSetConfigItems", {"id": 7, "items": [trace], "supports_items_changed": 1},
           {"result": 1, "items_changed": 1}, [
               {"prefix": "RECV: TraceSetConfigItems: id:0x7, items:{num:0x1 items:{type:0 ",
                "contains": ['name:"Trace"', "supports_items_changed:0x1, supports_only_caps_changes:0x0"]},
               {"prefix": "REPLY: TraceSetConfigItems: result:0x1, items_changed:0x1, items_out:{num:0x2 ",
                "contains": ['name:"Applied"']}])
    s.call("TraceSetIncrementalRetrieve", {"id": 7, "enabled": 1},
           lines=["RECV: TraceSetIncrementalRetrieve: id:0x7, enabled:0x1"])
    s.call("TraceSetRetrieveBackward", {"id": 7, "backward": 0},
           lines=["RECV: TraceSetRetrieveBackward: id:0x7, backward:0x0"])
    s.call("TraceSetTargetData", {"id": 7, "data": {"arch": 3, "buffer_size": 0x800000, "halts": 1},
                                  "traceserv_supports_generic_config": 1}, {"result": 0x800}, [
        "RECV: TraceSetTargetData: id:0x7, data:{arch:3 u:{sim.buffer_size:0x800000} "
        "collect_when_target_halts:0x1 collect_when_buffer_fills:0x0}, traceserv_supports_generic_config:0x1",
        "REPLY: TraceSetTargetData: result:0x800"])
    s.call("TraceSetTaskTrace", {"id": 7, "enabled": 1}, lines=["RECV: TraceSetTaskTrace: id:0x7, enabled:0x1"])
    s.call("TraceSetTriggerPosition", {"id": 7, "percentage": 25}, {"result": 50}, [
        "RECV: TraceSetTriggerPosition: id:0x7, percentage:0x19",
        "REPLY: TraceSetTriggerPosition: result:0x32"])
    s.call("TraceSetUtdl", {"id": 1}, {"result": 0xFFFFFFFF}, [
        'RECV: TraceSetUtdl: id:0x1, utdl_str:""', "REPLY: TraceSetUtdl: result:0xffffffff"])
    s.call("TraceSetUtdl", {"id": 1, "utdl_str": "trigger at main"}, {"result": 15}, [
        'RECV: TraceSetUtdl: id:0x1, utdl_str:"trigger at main"', "REPLY: TraceSetUtdl: result:0xf"])
    s.call("TraceSetVerificationMode", {"id": 7, "mode": 2}, {"result": 3}, [
        "RECV: TraceSetVerificationMode: id:0x7, mode:0x2", "REPLY: TraceSetVerificationMode: result:0x3"])
    s.call("TraceStart", {"id": 7}, {"result": 7}, [
        "RECV: TraceStart: id:0x7, no_clear:0x0",
        {"prefix": "REPLY: TraceStart: result:0x7, items_changed:{num:0x1 items:{type:0 ",
         "contains": ['name:"Trace Started"', 'value:"On"']}])
    w = Writer()
    w.u32(s.peer.ids["id"], 7)
    w.u8(s.peer.ids["no_clear"], 1)
    got = s.request("TraceStart", bytes(w.b))
    s.expect_lines("TraceStart", ["RECV: TraceStart: id:0x7, no_clear:0x1",
                                  {"prefix": "REPLY: TraceStart: result:0x7, items_changed:{num:0x1 "},
                                  "CALL: TraceStart"])
    store = got["items_changed"]
    if not isinstance(store, dict) or [i["value"] for i in store["items"]] != ["Off"]:
        s.fail("TraceStart: items_changed %r" % (store,))
    s.call("TraceStop", {"id": 7, "suppress_notification": 1}, {"result": 7, "read_unknown_from_target": 1}, [
        "RECV: TraceStop: id:0x7, suppress_notification:0x1",
        "REPLY: TraceStop: result:0x7, read_unknown_from_target:0x1"])
    s.call("TraceVMGetRegisters", {"id": 7, "packet": 9},
           {"reg_nums": {"count": 2, "data": [9, 10]}, "reg_vals": {"count": 1, "data": [0x80000000]}}, [
               "RECV: TraceVMGetRegisters: id:0x7, packet:0x9",
               "REPLY: TraceVMGetRegisters: reg_nums:{count:0x2 data:0x9, 0xa, }, "
               "reg_vals:{count:0x1 data:0x80000000, }"])

    # A number past the table: logged, no handler, an empty reply.
    reply = s.peer.ask(22, b"")
    if reply.payload.strip(b"\0"):
        s.fail("message 22: reply payload %r" % reply.payload)
    s.expect_lines("message 22", ["RECV: TraceServ1_dbserver_Impl: Received unknown message ID: 22"])


def session_end(s):
    s.call("TraceSessionEnding", {"id": 7}, lines=["RECV: TraceSessionEnding: id:0x7"])
    received = s.peer.received
    if not s.serve_until(lambda: len(received) == len(ACCEPTED)):
        s.fail("session end: got %d of %d messages" % (len(received), len(ACCEPTED)))
    want = [
        ("TraceBufferStatus", 2, {"id": 7, "percent": 50}),
        ("TraceCapabilitiesChanged", 2, {"id": 7, "only_caps_changed": 1}),
        ("TraceCreateSynchronizer", 1, {"syncarch": 2}),
        ("TraceDataReady", 2, {"id": 7, "next_64": 0x123456789, "next": 0x100, "num": 0x20, "trigger": 0x30,
                               "bytes_to_end": 0x4000, "sparse": 1}),
        ("TracePutDataInfo", 10, {"id": 7, "num_packets": 100, "trigger": 50, "num_packets_64": 0x100000000,
                                  "trigger_64": 0x32, "buffer_wrapped": 1, "due_to_halt": 0, "due_to_exit": 1,
                                  "due_to_trigger": 0, "have_duration": 1, "duration": 0x99,
                                  "multicore_duplicate": 0}),
        ("TraceRegisterTraceable", 1, {"id": 7, "config_name": "sim core", "supports_shmid": 1}),
        ("TraceSessionEnded", 2, {"id": 7}),
        ("TraceSetSynchronizer", 1, {"session_id": 7, "sync_id": 44}),
        ("TraceStartNotification", 2, {"id": 7, "buffer_not_cleared": 1}),
        ("TraceStopNotification", 10, {"id": 7}),
        ("TraceUtdlError", 1, {"id": 7, "err_str": None}),
    ]
    for i, (name, flags, fields) in enumerate(want):
        if i >= len(received):
            break
        got_name, got_flags, got = received[i]
        if (got_name, got_flags) != (name, flags):
            s.fail("message %d: %s with flags %d, expected %s with %d" % (i, got_name, got_flags, name, flags))
            continue
        s.check(name, got, fields)
    if len(received) > 1 and received[1][0] == "TraceCapabilitiesChanged":
        s.check("TraceCapabilitiesChanged caps", received[1][2]["caps"],
                {"arch": 3, "sim": {"cycle_counts": 0, "has_variable_length_instructions": 1,
                                    "synchronize_timetag": 0, "bit64": 0}})
    s.expect_lines("session end", [
        "SEND: TraceBufferStatus: id:0x7, percent:0x32",
        {"prefix": "SEND: TraceCapabilitiesChanged: id:0x7, caps:{arch:3 ",
         "contains": ["u:{sim:{cycle_counts:0x0 has_variable_length_instructions:0x1 ",
                      "}, only_caps_changed:0x1"]},
        "SEND: TraceCreateSynchronizer: syncarch:2",
        "RECV: TraceCreateSynchronizer: id:0x2c",
        "SEND: TraceDataReady: id:0x7, next_64:0x123456789, next:0x100, num:0x20, trigger:0x30, "
        "bytes_to_end:0x4000, sparse:0x1",
        "SEND: TracePutDataInfo: id:0x7, num_packets:0x64, trigger:0x32, num_packets_64:0x100000000, "
        "trigger_64:0x32, buffer_wrapped:0x1, due_to_halt:0x0, due_to_exit:0x1, due_to_trigger:0x0, "
        "have_duration:0x1, duration:0x99, multicore_duplicate:0x0",
        'SEND: TraceRegisterTraceable: id:0x7, config_name:"sim core", supports_shmid:0x1',
        "RECV: TraceRegisterTraceable: use_shmid:0x1, result:0x1, supports_generic_config:0x1, "
        "supports_64bit_pnum:0x1",
        "SEND: TraceSessionEnded: id:0x7",
        "SEND: TraceSetSynchronizer: session_id:0x7, sync_id:0x2c",
        "RECV: TraceSetSynchronizer: result:0x33",
        "SEND: TraceStartNotification: id:0x7, buffer_not_cleared:0x1",
        "SEND: TraceStopNotification: id:0x7",
        'SEND: TraceUtdlError: id:0x7, err_str:""',
        "RECV: TraceUtdlError: result:0x3",
        "OUTPUTS: id:44 use_shmid:1 result:1 supports_generic_config:1 supports_64bit_pnum:1 "
        "set_result:51 utdl_result:3",
        "DONE"])


def main(argv):
    opts = dict(zip(argv[1::2], argv[2::2]))
    if "--host" not in opts:
        print(__doc__)
        return 2
    try:
        s = run(opts["--host"], float(opts.get("--timeout", "20")))
    except ProtocolError as e:
        print("FAIL protocol: %s" % e)
        return 1
    for f in s.failures:
        print("FAIL " + f)
    if s.failures:
        print("---- host output ----")
        print("\n".join(s.out.seen))
        print("---- host errors ----")
        print(s.errors)
        return 1
    print("collector session passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
