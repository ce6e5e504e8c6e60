#!/usr/bin/env python3
"""A small debugger for the tests: it listens, starts ostrix against itself,
speaks the debug-server interface over the message transport and runs a
session script of requests and expected answers.

Standard library only, and written from the protocol alone: packet framing,
the text form of the control messages, tagged binary fields and the
exchange of field and message names. Every wait has a time-out, so a hang
fails the session instead of the test run.

Usage:
    dbgclient.py --ostrix EXE --script SESSION.json [--timeout S] [-- ARGS...]
    dbgclient.py --selftest

A session script is a JSON list of steps:
    {"send": "GetServerInfo", "fields": {"protocolRev": 5},
     "expect": {"result": 1, "server_info.prompt": "ostrix% "}}
    {"expect_message": "Debug server has been asked"}   (a UserMessage)
    {"expect_message": "...", "wait": false}              (one among those already
                                                           received: after a message
                                                           sent later, a fast failure)
    {"quit": true, "expect_exit": 0}                      (Quit, then the exit
                                                           and the end of the
                                                           connection, not a reset;
                                                           "expect_stdout" and
                                                           "expect_stderr" as below)
    {"close": true, "expect_exit_nonzero": true,           (drop the socket; texts
     "expect_stderr": "warning: "}                          ostrix's outputs hold)
    {"expect_negotiation": {"name": "target", "tags": 383}}
Expected values and request fields may be "$pid" (the pid of ostrix) or
"$name" for a value a step saved ({"save": {"name": "path"}}); an expected
{"mask": m, "equals": v} compares the masked value. Paths name reply fields:
"a.b" a member, "a[2]" an element, "a#" a count. Entity arrays decode to
lists of dicts with keys id, parent, update, death, bool, u32, string,
tcs_id, u64.
"""

import json
import os
import socket
import struct
import subprocess
import sys
import time

# ---------------------------------------------------------------------------
# Packet framing

HEADER_WORDS = 11
HEADER_BYTES = HEADER_WORDS * 4
CLASS_CONTROL = 12
CLASS_BINARY = 15
CLASS_REPLY = 0xFFFFFFFF
FLAG_REPLY_WANTED = 0x1
FLAG_ONE_WAY = 0x2
CTL_NEGOTIATE = 1
CTL_SYNC = 3

# This side's RN pair: the target is 1, the debugger 2.
LOCAL_RN = 2
REMOTE_RN = 1


class ProtocolError(Exception):
    pass


class Packet:
    def __init__(self, words, payload):
        self.words = list(words)
        self.payload = payload

    hlen = property(lambda self: self.words[0])
    sender = property(lambda self: self.words[2])
    receiver = property(lambda self: self.words[3])
    seq = property(lambda self: self.words[4])
    answered = property(lambda self: self.words[5])
    cls = property(lambda self: self.words[6])
    number = property(lambda self: self.words[7])
    flags = property(lambda self: self.words[8])


def pad4(n):
    return (n + 3) & ~3


def frame(sender, receiver, seq, answered, cls, number, flags, payload):
    """The wire bytes of one packet: payload aligned, one zero word added."""
    body = payload + b"\0" * (pad4(len(payload)) - len(payload)) + b"\0\0\0\0"
    header = struct.pack("<11I", HEADER_BYTES, len(body), sender, receiver, seq,
                         answered, cls & 0xFFFFFFFF, number & 0xFFFFFFFF, flags, 0, 0)
    return header + body


def cut_packets(buf):
    """Complete packets at the front of buf, and the rest."""
    out = []
    pos = 0
    while len(buf) - pos >= 8:
        hlen, plen = struct.unpack_from("<Ii", buf, pos)
        if hlen < 32 or hlen > 128 or hlen % 4 or plen < 0:
            raise ProtocolError("invalid packet header")
        total = pad4(hlen + plen)
        if len(buf) - pos < hlen + plen:
            break
        n = min(hlen // 4, HEADER_WORDS)
        words = list(struct.unpack_from("<%dI" % n, buf, pos)) + [0] * (HEADER_WORDS - n)
        out.append(Packet(words, bytes(buf[pos + hlen:pos + hlen + plen])))
        if len(buf) - pos < total:
            pos = len(buf)
            break
        pos += total
    return out, buf[pos:]


# ---------------------------------------------------------------------------
# Text form (control messages)

def text_word(name, word):
    return "%s:%s " % (name, word)


def text_u32(name, v):
    return "%s:0x%x " % (name, v)


def text_quoted(name, s):
    if s is None:
        return "%s:null " % name
    esc = s.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
    return '%s:"%s" ' % (name, esc)


def text_array(name, items):
    return "%s:(0x%x )[ %s ] " % (name, len(items), "".join(items))


class TextParser:
    """Parses the text form into Python values: a dict of named items
    (duplicates keep the first), lists for arrays, str for words and
    strings, None for null."""

    def __init__(self, text):
        self.t = text
        self.i = 0

    def spaces(self):
        while self.i < len(self.t) and self.t[self.i] == " ":
            self.i += 1

    def items(self, closer):
        out = {}
        while True:
            self.spaces()
            if self.i >= len(self.t) or self.t[self.i] in "\0" + closer:
                return out
            colon = self.t.index(":", self.i)
            name = self.t[self.i:colon]
            self.i = colon + 1
            self.spaces()
            value = self.value()
            out.setdefault(name, value)

    def value(self):
        self.spaces()
        c = self.t[self.i] if self.i < len(self.t) else "\0"
        if c == "(":
            close = self.t.index(")", self.i)
            self.i = close + 1
            self.spaces()
            c = self.t[self.i]
        if c == "[":
            self.i += 1
            vals = []
            while True:
                self.spaces()
                if self.t[self.i] == "]":
                    self.i += 1
                    return vals
                vals.append(self.value())
        if c == "{":
            self.i += 1
            d = self.items("}")
            self.spaces()
            if self.i < len(self.t) and self.t[self.i] == "}":
                self.i += 1
            return d
        if c == '"':
            self.i += 1
            s = []
            while self.t[self.i] != '"':
                if self.t[self.i] == "\\":
                    self.i += 1
                    s.append("\n" if self.t[self.i] == "n" else self.t[self.i])
                else:
                    s.append(self.t[self.i])
                self.i += 1
            self.i += 1
            return "".join(s)
        start = self.i
        while self.i < len(self.t) and self.t[self.i] not in " ]}\0":
            self.i += 1
        word = self.t[start:self.i]
        return None if word == "null" else word


def parse_text(payload):
    text = payload.split(b"\0", 1)[0].decode("latin-1")
    return TextParser(text).items("")


def number(word):
    if word is None:
        return 0
    w = word.strip()
    neg = w.startswith("-")
    w = w.lstrip("+-")
    v = int(w, 16) if w.lower().startswith("0x") else int(w or "0", 10)
    return -v if neg else v


# ---------------------------------------------------------------------------
# Tagged binary fields

T_STRING, T_U8, T_U16, T_U32, T_U64, T_STRUCT, T_ARRAY = 0x10, 0x21, 0x22, 0x24, 0x28, 0x40, 0x50


class Writer:
    """Appends tagged fields; offsets count from the payload start, which is
    4-aligned on the wire."""

    def __init__(self):
        self.b = bytearray()

    def align(self, n):
        while len(self.b) % n:
            self.b.append(0)

    def raw_u8(self, v):
        self.b.append(v & 0xFF)

    def raw_u16(self, v):
        self.align(2)
        self.b += struct.pack("<H", v & 0xFFFF)

    def raw_u32(self, v):
        self.align(4)
        self.b += struct.pack("<I", v & 0xFFFFFFFF)

    def tag(self, fid, typ):
        self.raw_u32(((fid & 0xFFFFFF) << 8) | typ)

    def u8(self, fid, v):
        self.tag(fid, T_U8)
        self.raw_u8(v)

    def u16(self, fid, v):
        self.tag(fid, T_U16)
        self.raw_u16(v)

    def u32(self, fid, v):
        self.tag(fid, T_U32)
        self.raw_u32(v)

    def u64(self, fid, v):
        self.tag(fid, T_U64)
        self.raw_u32(v >> 32)
        self.raw_u32(v)

    def string(self, fid, s):
        self.tag(fid, T_STRING)
        if s is None:
            self.raw_u32(0)
        else:
            data = s.encode("latin-1") + b"\0"
            self.raw_u32(len(data))
            self.b += data

    def begin(self, fid, typ=T_STRUCT):
        self.tag(fid, typ)
        self.raw_u32(0)
        return len(self.b)

    def end(self, slot):
        struct.pack_into("<I", self.b, slot - 4, len(self.b) - slot)

    def counted_u32s(self, fid, values):
        slot = self.begin(fid, T_ARRAY)
        self.raw_u32(len(values))
        for v in values:
            self.raw_u32(v)
        self.end(slot)


class Field:
    def __init__(self, fid, typ, data):
        self.fid, self.typ, self.data = fid, typ, data
        self.taken = False


def parse_scope(data):
    """The fields of one scope, in order."""
    fields = []
    pos = 0
    while pos + 4 <= len(data):
        (tag,) = struct.unpack_from("<I", data, pos)
        if tag == 0:
            break
        pos += 4
        typ = tag & 0xFF
        fid = tag >> 8
        if fid & 0x800000:
            fid -= 0x1000000
        size = typ & 0x0F
        if size:
            start = pos
            value = data[start:start + size]
            end = start + size
        else:
            if pos + 4 > len(data):
                raise ProtocolError("field length cut off")
            (length,) = struct.unpack_from("<I", data, pos)
            pos += 4
            value = data[pos:pos + length]
            if len(value) != length:
                raise ProtocolError("field runs past its scope")
            end = pos + length
        fields.append(Field(fid, typ, value))
        pos = pad4(end)
    return fields


class Reader:
    """Finds fields forward from the first one not yet taken; a field is
    taken once, so repeated ids come out one after the other."""

    def __init__(self, data, idmap):
        self.fields = parse_scope(data)
        self.idmap = idmap
        self.first = 0      # fields before it are all taken

    def find(self, name_or_id):
        fid = name_or_id if isinstance(name_or_id, int) else self.idmap.get(name_or_id, -1)
        if fid == -1:
            return None
        # Fields are mostly taken in order: starting behind the taken ones
        # keeps a reply of many records linear.
        for i in range(self.first, len(self.fields)):
            f = self.fields[i]
            if not f.taken and f.fid == fid:
                f.taken = True
                while self.first < len(self.fields) and self.fields[self.first].taken:
                    self.first += 1
                return f
        return None

    def num(self, name):
        f = self.find(name)
        if f is None:
            return 0
        if f.typ == T_U64:
            hi, lo = struct.unpack("<II", f.data[:8])
            return (hi << 32) | lo
        n = len(f.data)
        return int.from_bytes(f.data[:n], "little")

    def string(self, name):
        f = self.find(name)
        if f is None or f.typ != T_STRING or not f.data:
            return None
        return f.data.split(b"\0", 1)[0].decode("latin-1")

    def bytes_(self, name):
        f = self.find(name)
        return b"" if f is None else f.data

    def struct(self, name):
        f = self.find(name)
        return Reader(f.data if f is not None else b"", self.idmap)

    def raw(self, name):
        f = self.find(name)
        return b"" if f is None else f.data

    def words(self, name, n):
        data = self.raw(name) + b"\0" * (4 * n)
        return list(struct.unpack_from("<%dI" % n, data))

    def tcs_id(self, name):
        lo, hi, typ, uniq = self.words(name, 4)
        return [(hi << 32) | lo, typ, uniq]

    def counted_u32s(self, name):
        data = self.raw(name)
        if len(data) < 4:
            return []
        (count,) = struct.unpack_from("<I", data)
        avail = (len(data) - 4) // 4
        return list(struct.unpack_from("<%dI" % min(count, avail), data, 4))

    def records(self, element_reader):
        """An array of records: the count under 22, elements under 23."""
        n = self.num(22)
        return [element_reader(self.struct(23)) for _ in range(n)]


def put_tcs_id(w, fid, tid):
    slot = w.begin(fid)
    num, typ, uniq = (tid + [0, 0, 0])[:3]
    w.raw_u32(num)
    w.raw_u32(num >> 32)
    w.raw_u32(typ)
    w.raw_u32(uniq)
    w.end(slot)


ITEM_KINDS = [("bool", "num_bool_items"), ("u32", "num_uint32_items"),
              ("string", "num_string_items"), ("tcs_id", "num_tcs_id_items"),
              ("u64", "num_uint64_items")]


def read_entity(r):
    e = {"id": r.tcs_id("tcs_id"), "parent": r.tcs_id("parent_tcs_id"),
         "update": r.num("update"), "death": r.num("death")}
    for kind, count_name in ITEM_KINDS:
        r.num(count_name)
        items = {}
        for item in r.records(lambda er: er):
            name = item.string("name")
            if kind == "string":
                items[name] = item.string("value")
            elif kind == "tcs_id":
                items[name] = item.tcs_id("value")
            else:
                items[name] = item.num("value")
        e[kind] = items
    return e


def put_entity(w, ids, e):
    put_tcs_id(w, ids["tcs_id"], e.get("id", [0, 0, 0]))
    put_tcs_id(w, ids["parent_tcs_id"], e.get("parent", [0, 0, 0]))
    w.u8(ids["update"], e.get("update", 0))
    w.u8(ids["death"], e.get("death", 0))
    for kind, count_name in ITEM_KINDS:
        items = e.get(kind, {})
        w.u32(ids[count_name], len(items))
        w.u32(22, len(items))
        for name, value in items.items():
            slot = w.begin(23)
            w.string(ids["name"], name)
            if kind == "bool":
                w.u8(ids["value"], value)
            elif kind == "u32":
                w.u32(ids["value"], value)
            elif kind == "string":
                w.string(ids["value"], value)
            elif kind == "tcs_id":
                put_tcs_id(w, ids["value"], value)
            else:
                w.u64(ids["value"], value)
            w.end(slot)


def put_entity_element(w, ids, e):
    slot = w.begin(23)
    put_entity(w, ids, e)
    w.end(slot)


def read_status(r):
    s = {"which": r.num("which")}
    data = r.struct("data")
    s["selector"] = data.num(0)
    s["data"] = read_status_data(data, s["selector"])
    s["minor"] = r.num("minor")
    s["haveMinor"] = r.num("haveMinor")
    return s


def read_thread_status(r):
    return {"tcs_id": r.tcs_id("tcs_id"), "cacheValue": r.num("cacheValue"),
            "xtra": read_status(r.struct("xtra")),
            "reg_value_pairs": r.struct("reg_value_pairs").counted_u32s("data")}


# The interface as this debugger uses it. Each request: its fields in
# order (name, kind); each reply likewise. Kinds: u1 u2 u4 u8 str id
# (entity id) entities (entity array) ids (id array) and the records named
# below.
SERVER_INFO_BYTES_1 = ["multi_proc", "does_io", "does_hwbp", "does_special_mem",
                       "does_rom_debug", "does_disassem", "bigendian_target",
                       "does_preload", "does_source_step", "does_profile", "poll_me"]
SERVER_INFO_BYTES_2 = [
    "does_address", "does_slow_read_regs", "does_system_debug", "does_step_off_bp_on_go",
    "does_proc_info", "different_execs", "does_step_off_bp_on_step", "does_count_bp",
    "does_signals", "does_actor_task_bp", "does_temp_bp", "does_actor_debug_mode",
    "does_ch_pid_mangle", "does_direct_profile", "does_set_bp_while_running",
    "does_read_mem_while_running", "does_console_io", "process_is_already_running",
    "does_interruptable_download", "os_type", "os_minor_type", "does_tracepoint",
    "does_session_mode", "does_read_mem_without_process", "does_read_reg_without_process",
    "does_process_list", "does_thread_regs", "does_unattached_halt_and_resume",
    "does_read_write_block_access_sizes", "does_64bit_access_size", "does_multiple_cpus",
    "does_format_register", "advanced_hbp_info", "advanced_hbp_sizemask", "does_task_group",
    "does_login", "does_hw_reset", "does_step_off_hbp_on_go", "uses_64bit_addresses",
    "supports_trace", "does_rom_to_ram_copy_notification",
    "accessing_invalid_memory_is_unsafe", "can_set_swbp_in_rom", "trace_arch",
    "does_address_annotation", "cycle_accurate_profile", "does_cache_visualization",
    "using_new_coldfire_fpu_layout", "trace_auto_enable", "does_msize_dont_care",
    "does_dynamic_download", "ap_flags"]


def fixed_text(data):
    return data.split(b"\0", 1)[0].decode("latin-1")


def read_server_info(r):
    d = {"target_id": r.num("target_id"), "version": r.num("version")}
    for n in SERVER_INFO_BYTES_1:
        d[n] = r.num(n)
    d["prompt"] = fixed_text(r.bytes_("prompt"))
    d["name"] = fixed_text(r.bytes_("name"))
    for n in SERVER_INFO_BYTES_2:
        d[n] = r.num(n)
    return d


REQUESTS = {
    "GetServerInfo": ([("protocolRev", "u4"), ("connectionMode", "u4")],
                      [("result", "u4"), ("server_info", "ServerInfo"),
                       ("tcs_server_info", "TcsServerInfo")]),
    "GetTargetInformation": ([("multi_entity_array", "entities"), ("tcs_id_array", "ids")],
                             [("result", "u4"), ("supported", "u1"),
                              ("entity_array", "entities")]),
    "CheckStatus": ([("pid", "u4"), ("tcs_id", "id")],
                    [("result", "u4"), ("xtra", "StatusValue"), ("reg_value_pairs", "U32Array")]),
    "Quit": ([("target_dead", "u1")], [("result", "u4")]),
    "GetConnectionErrors": ([("multi_entity_array", "entities")],
                            [("result", "u4"), ("error_strings", "str")]),
    "GetTaskList": ([("pid", "u4"), ("tcs_id", "id")],
                    [("result", "u4"), ("count", "u4")]),
    "GetRemoteCommands": ([], [("result", "u4"), ("count", "u4"), ("len", "u4"),
                              ("cmds", "U32Array")]),
    "GetTargetSymbol": ([("name", "str")], [("result", "u4"), ("addr", "u4")]),
    "RefreshTarget": ([("pid", "u4"), ("tcs_id", "id"), ("type", "u4")], [("result", "u4")]),
    "GetCpuList": ([], [("result", "u4")]),
    "GetProcessList": ([], [("result", "u4")]),
}

# Messages the target sends that this debugger accepts: kind and reply
# fields (the answers are fixed here).
ACCEPTED = {
    "Abort": 2, "CommandResponse": 2, "ConsoleInput": 1, "ConsoleOutput": 1,
    "GetExpVal": 1, "GetSymAdr": 1, "HasPrintData": 2, "HostSysCall": 1,
    "InfoChanged": 2, "IsTargetSupported": 1, "Query": 17, "Refresh": 1,
    "RegsChanged": 1, "RegsChangedAsync": 2, "ShowAddress": 2,
    "StatusChangedEvent": 18, "TargetEvent": 2, "UserMessage": 18,
    "UserMessageToPid": 18, "UserOutput": 1,
}

RECORD_FIELDS = ["count", "data", "which", "minor", "haveMinor", "callDepthChange",
                 "haveCallDepthChange", "serial", "haveSerial", "cacheValue", "xtra",
                 "reg_value_pairs", "statuses", "pid", "str", "tcs_id", "tcs_id_array",
                 "whichName", "whichId", "type", "event", "exp", "val", "name", "pcCntx",
                 "value", "parent_tcs_id", "update", "death", "board_pid", "target_id",
                 "version", "prompt"] + [k[1] for k in ITEM_KINDS]


# The fields of a symbol query and its answer (QueryValue).
QUERY_FIELDS = ["req", "opt", "numInt", "iArgs", "numStr", "sArgs"]


def local_field_names():
    names = (set(RECORD_FIELDS) | set(QUERY_FIELDS) | set(SERVER_INFO_BYTES_1) |
             set(SERVER_INFO_BYTES_2))
    for req, rep in REQUESTS.values():
        names.update(n for n, _ in req)
        names.update(n for n, _ in rep)
    return sorted(names, key=lambda s: s.encode())


# ---------------------------------------------------------------------------
# The connection

class Debugger:
    def __init__(self, timeout=20.0, is_cpu_supported=1):
        self.timeout = timeout
        self.listen = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listen.bind(("127.0.0.1", 0))
        self.listen.listen(1)
        self.port = self.listen.getsockname()[1]
        self.sock = None
        self.inbuf = b""
        self.seq = 1
        self.proc = None
        self.names = local_field_names()
        self.ids = {n: i for i, n in enumerate(self.names)}
        self.peer = None          # the target's negotiation items
        self.peer_ids = {}        # field name -> the target's id
        self.peer_msgs = {}       # message name -> the target's number
        self.replies = {}
        self.messages = []        # UserMessage texts
        self.responses = []       # CommandResponse texts
        self.events = []          # StatusChangedEvent contents
        self.info_changed = 0
        self.supported_asks = []
        self.is_cpu_supported = is_cpu_supported
        self.stderr_path = None
        self.symbols = {}         # name -> (start, end) answered to Query
        self.members = {}         # "Struct.Member" -> bit offset answered to Query
        self.queries = []         # the names the target asked for

    # -- process --------------------------------------------------------
    def start(self, exe, args, cwd=None, user=None):
        """Starts ostrix, which connects here; as the user of that id when
        user is given (the caller must be allowed to become it)."""
        # Both outputs go to files: a pipe nobody reads could block ostrix.
        base = os.path.join(cwd or ".", "ostrix_session_%d" % os.getpid())
        self.stdout_path, self.stderr_path = base + ".out", base + ".err"
        out = open(self.stdout_path, "wb")
        err = open(self.stderr_path, "wb")
        # A relative path to the executable is taken from here, not from cwd.
        if os.sep in exe:
            exe = os.path.abspath(exe)
        as_user = {} if user is None else {"user": user, "group": user, "extra_groups": []}
        self.proc = subprocess.Popen([exe, "localhost", str(self.port)] + list(args),
                                     stdout=out, stderr=err, cwd=cwd, **as_user)
        out.close()
        err.close()
        self.listen.settimeout(self.timeout)
        try:
            self.sock, _ = self.listen.accept()
        except socket.timeout:
            raise ProtocolError("ostrix did not connect")
        self.sock.settimeout(self.timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def wait_exit(self, limit):
        try:
            return self.proc.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise ProtocolError("ostrix did not exit within %.1f s" % limit)

    def closed_in_order(self, limit):
        """Reads on to the end of the connection: True when the target
        closed it with an end of stream, False when it reset it or kept it
        open past limit seconds."""
        deadline = time.monotonic() + limit
        try:
            while self.pump(deadline):
                pass
        except (ConnectionResetError, ProtocolError):
            return False
        return True

    def output(self):
        with open(self.stdout_path, "rb") as f:
            return f.read().decode("latin-1")

    def errors(self):
        """What ostrix wrote on standard error so far."""
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("latin-1")

    def close(self):
        if self.sock:
            self.sock.close()
            self.sock = None

    # -- packets --------------------------------------------------------
    def next_seq(self):
        self.seq = (self.seq + 1) & 0xFFFFFFFF or 1
        return self.seq

    def send_packet(self, cls, number, flags, payload, answered=0):
        seq = self.next_seq()
        self.sock.sendall(frame(LOCAL_RN, REMOTE_RN, seq, answered, cls, number, flags, payload))
        return seq

    def pump(self, deadline):
        """Reads what arrives before the deadline and handles it; False when
        the connection closed."""
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise ProtocolError("timed out")
        self.sock.settimeout(min(remaining, 1.0))
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            return True
        if not data:
            return False
        self.inbuf += data
        packets, self.inbuf = cut_packets(self.inbuf)
        for p in packets:
            self.handle(p)
        return True

    def handle(self, p):
        if p.cls == CLASS_REPLY:
            self.replies[p.answered] = p
        elif p.cls == CLASS_CONTROL and p.number == CTL_NEGOTIATE:
            self.on_negotiate(parse_text(p.payload))
        elif p.cls == CLASS_CONTROL and p.number == CTL_SYNC:
            pass
        elif p.cls == CLASS_BINARY:
            self.on_request(p)

    # -- negotiation ----------------------------------------------------
    def on_negotiate(self, items):
        self.peer = items
        self.peer_ids = {name: i for i, name in enumerate(items.get("tags", []))}
        for m in items.get("msgs", []):
            self.peer_msgs[m["name"]] = number(m["id"])

    def negotiate(self):
        accepted = sorted(ACCEPTED, key=lambda s: s.encode())
        msgs = []
        for i, name in enumerate(accepted):
            msgs.append("{ " + text_u32("id", i) + text_word("name", name) +
                        text_u32("flags", ACCEPTED[name]) + " } ")
        self.accepted = accepted
        text = (text_word("name", "debugger") + text_quoted("vstamp", "test debugger") +
                text_u32("flags", 0) + text_array("tags", [n + " " for n in self.names]) +
                text_array("msgs", msgs))
        self.send_packet(CLASS_CONTROL, CTL_NEGOTIATE, FLAG_ONE_WAY, text.encode())
        deadline = time.monotonic() + self.timeout
        while self.peer is None:
            if not self.pump(deadline):
                raise ProtocolError("connection closed during negotiation")

    # -- requests from the target --------------------------------------
    def on_request(self, p):
        name = self.accepted[p.number] if p.number < len(self.accepted) else None
        r = Reader(p.payload, self.peer_ids)
        w = Writer()
        if name in ("UserMessage", "UserOutput"):
            self.messages.append(r.string("str"))
        elif name == "UserMessageToPid":
            self.messages.append(r.string("str"))
        elif name == "CommandResponse":
            self.responses.append(r.string("str"))
        elif name == "InfoChanged":
            self.info_changed += 1
        elif name == "StatusChangedEvent":
            ev = {"pid": r.num("pid"), "cacheValue": r.num("cacheValue"),
                  "xtra": read_status(r.struct("xtra"))}
            r.struct("reg_value_pairs")
            st = r.struct("statuses")
            st.num("count")
            ev["statuses"] = st.records(read_thread_status)
            self.events.append(ev)
        elif name == "IsTargetSupported":
            self.supported_asks.append(r.string("whichName"))
            w.u8(self.ids["result"], self.is_cpu_supported)
        elif name == "GetExpVal":
            w.u32(self.ids["val"], 0)
            w.u32(self.ids["result"], 0)
        elif name == "GetSymAdr":
            slot = w.begin(self.ids["result"])
            w.raw_u32(0xFFFFFFFF)
            w.raw_u32(0xFFFFFFFF)
            w.end(slot)
        elif name == "HostSysCall":
            w.u32(self.ids["result"], 0)
        elif name == "Query":
            self.answer_query(r.struct("req"), w)
        if p.flags & FLAG_REPLY_WANTED:
            self.send_packet(CLASS_REPLY, CLASS_REPLY, 0, bytes(w.b), answered=p.seq)

    def load_symbols(self, elf):
        """self.symbols from the program's symbol table as
        "arm-none-eabi-nm -S" lists it, in place of the last program's: each
        name's extent (a symbol without a size has an empty one)."""
        out = subprocess.run(["arm-none-eabi-nm", "-S", elf], capture_output=True, text=True,
                             timeout=30, check=True).stdout
        self.symbols = {}
        for line in out.splitlines():
            parts = line.split()
            if len(parts) == 4:
                start, size = int(parts[0], 16), int(parts[1], 16)
            elif len(parts) == 3:
                start, size = int(parts[0], 16), 0
            else:
                continue
            self.symbols[parts[-1]] = (start, start + size)

    def query_answer(self, typ, names):
        """The integers of a found answer, or None: a symbol's extent (types
        14 and 7), a function's exit address after its start (15 and 8: its
        last word), its address (1), a member's bit offset that the test
        gave in self.members["Struct.Member"] (9)."""
        if typ == 9:
            return [self.members[".".join(names)]] if ".".join(names) in self.members else None
        if not names or names[0] not in self.symbols:
            return None
        start, end = self.symbols[names[0]]
        if typ in (7, 14):
            return [start, end]
        if typ in (8, 15):
            return [start, end - 4 if end - start >= 4 else start]
        return [start] if typ == 1 else None

    def answer_query(self, req, w):
        """Symbol questions answered from self.symbols; an unknown name of
        the newer extent questions (14, 15) answers type 0 opt 3, so that
        the target asks again with the older one."""
        typ = req.num("type")
        req.num("numStr")
        names = [req.string(23) for _ in range(req.num(22))]
        name = names[0] if names else None
        self.queries.append(name)
        values = self.query_answer(typ, names)
        slot = w.begin(self.ids["val"])
        if values is not None:
            w.u32(self.ids["type"], 1)
            w.u32(self.ids["opt"], 0)
            w.u32(self.ids["numInt"], len(values))
            w.counted_u32s(self.ids["iArgs"], values)
            w.u32(self.ids["numStr"], 1)
            w.u32(22, 1)
            w.string(23, name)
        else:
            w.u32(self.ids["type"], 0)
            w.u32(self.ids["opt"], 3 if typ in (14, 15) else 0)
            w.u32(self.ids["numInt"], 0)
            w.counted_u32s(self.ids["iArgs"], [])
            w.u32(self.ids["numStr"], 0)
            w.u32(22, 0)
        w.end(slot)

    # -- requests to the target ----------------------------------------
    def put_records(self, w, fid, elements, put_element):
        """A counted record array: its count, the count again under 22,
        then each element under 23."""
        slot = w.begin(fid)
        w.u32(self.ids["count"], len(elements))
        w.u32(22, len(elements))
        for element in elements:
            put_element(element)
        w.end(slot)

    def request(self, name, fields):
        if name not in self.peer_msgs:
            raise ProtocolError("the target does not accept %s" % name)
        spec, reply_spec = REQUESTS[name]
        w = Writer()
        for fname, kind in spec:
            v = fields.get(fname, 0 if kind in ("u1", "u2", "u4", "u8") else None)
            fid = self.ids[fname]
            if kind == "u1":
                w.u8(fid, v)
            elif kind == "u2":
                w.u16(fid, v)
            elif kind == "u4":
                w.u32(fid, v)
            elif kind == "u8":
                w.u64(fid, v)
            elif kind == "str":
                w.string(fid, v)
            elif kind == "id":
                put_tcs_id(w, fid, v or [0, 0, 0])
            elif kind == "ids":
                self.put_records(w, fid, v or [], lambda tid: put_tcs_id(w, 23, tid))
            elif kind == "entities":
                self.put_records(w, fid, v or [], lambda e: put_entity_element(w, self.ids, e))
            else:
                put_run_field(self, w, fid, kind, v)
        seq = self.send_packet(CLASS_BINARY, self.peer_msgs[name], FLAG_REPLY_WANTED, bytes(w.b))
        deadline = time.monotonic() + self.timeout
        while seq not in self.replies:
            if not self.pump(deadline):
                raise ProtocolError("connection closed awaiting the reply to %s" % name)
        reply = self.replies.pop(seq)
        r = Reader(reply.payload, self.peer_ids)
        out = {}
        for fname, kind in reply_spec:
            if kind in ("u1", "u2", "u4", "u8"):
                out[fname] = r.num(fname)
            elif kind == "str":
                out[fname] = r.string(fname)
            elif kind == "ServerInfo":
                out[fname] = read_server_info(r.struct(fname))
            elif kind == "TcsServerInfo":
                out[fname] = {"board_pid": r.struct(fname).num("board_pid")}
            elif kind == "StatusValue":
                out[fname] = read_status(r.struct(fname))
            elif kind == "U32Array":
                s = r.struct(fname)
                out[fname] = {"count": s.num("count"), "data": s.counted_u32s("data")}
            elif kind == "entities":
                s = r.struct(fname)
                s.num("count")
                out[fname] = s.records(read_entity)
            else:
                out[fname] = read_run_field(r, fname, kind)
        return out

    def drain(self, seconds):
        """Handles what arrives for a while (messages, events)."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                if not self.pump(deadline):
                    return False
            except ProtocolError:
                return True
        return True


# ---------------------------------------------------------------------------
# Sessions

# How long a step waits for ostrix to exit: a guard against a hang, ample
# for a sanitized build on a loaded core (its leak check among what it
# does); how fast it exits is no test's measure.
EXIT_GUARD_SECONDS = 60.0


def lookup(value, path):
    for part in path.replace("[", ".[").split("."):
        if part == "":
            continue
        if part.endswith("#"):
            value = lookup(value, part[:-1]) if part[:-1] else value
            value = len(value)
        elif part.startswith("["):
            value = value[int(part[1:-1])]
        else:
            value = value[part]
    return value


def substitute(value, names):
    """Replaces "$name" strings by saved values, at any depth."""
    if isinstance(value, str) and value.startswith("$") and value[1:] in names:
        return names[value[1:]]
    if isinstance(value, list):
        return [substitute(v, names) for v in value]
    if isinstance(value, dict):
        return {k: substitute(v, names) for k, v in value.items()}
    return value


def check(actual, expect, where, names, failures):
    for path, want in substitute(expect, names).items():
        try:
            got = lookup(actual, path)
        except (KeyError, IndexError, TypeError):
            got = "<absent>"
        if isinstance(want, dict) and "mask" in want:
            ok = isinstance(got, int) and (got & want["mask"]) == want["equals"]
        else:
            ok = got == want
        if not ok:
            failures.append("%s: %s is %r, expected %r" % (where, path, got, want))


def check_outputs(d, step, where, failures):
    """The texts a quit or close step expects on ostrix's outputs."""
    if step.get("expect_stdout", "") not in d.output():
        failures.append("%s: no %r on standard output" % (where, step["expect_stdout"]))
    if step.get("expect_stderr", "") not in d.errors():
        failures.append("%s: no %r on standard error" % (where, step["expect_stderr"]))


def run_session(exe, steps, args, timeout, cwd=None):
    d = Debugger(timeout=timeout)
    failures = []
    d.start(exe, args, cwd)
    names = {"pid": d.proc.pid}
    try:
        d.negotiate()
        for n, step in enumerate(steps):
            where = "step %d" % n
            if "expect_negotiation" in step:
                got = dict(d.peer)
                got["tags"] = len(got.get("tags", []))
                got["msgs"] = len(got.get("msgs", []))
                got["flags"] = number(got.get("flags"))
                check(got, step["expect_negotiation"], where, names, failures)
            elif "send" in step:
                reply = d.request(step["send"], substitute(step.get("fields", {}), names))
                check(reply, step.get("expect", {}), where + " " + step["send"], names, failures)
                for name, path in step.get("save", {}).items():
                    names[name] = lookup(reply, path)
                if step.get("show"):
                    print(json.dumps(reply), file=sys.stderr)
            elif "expect_message" in step:
                deadline = time.monotonic() + (timeout if step.get("wait", True) else 0)
                want = step["expect_message"]
                while not any(want in (m or "") for m in d.messages):
                    if time.monotonic() > deadline or not d.pump(deadline):
                        failures.append("%s: no UserMessage with %r (got %r)" %
                                        (where, want, d.messages))
                        break
            elif "expect_events" in step:
                d.drain(step.get("within", 0.5))
                check({"events": d.events}, step["expect_events"], where, names, failures)
                d.events = []
            elif "run" in step:
                run_step(d, step, where, names, failures)
            elif "quit" in step:
                reply = d.request("Quit", {"target_dead": 0})
                check(reply, step.get("expect", {"result": 1}), where + " Quit", names, failures)
                status = d.wait_exit(EXIT_GUARD_SECONDS)
                if status != step.get("expect_exit", 0):
                    failures.append("%s: exit status %d" % (where, status))
                if not d.closed_in_order(1.0):
                    failures.append("%s: the connection was not closed in order" % where)
                check_outputs(d, step, where, failures)
            elif "close" in step:
                d.close()
                status = d.wait_exit(EXIT_GUARD_SECONDS)
                if step.get("expect_exit_nonzero") and status == 0:
                    failures.append("%s: exit status 0 after the connection was lost" % where)
                check_outputs(d, step, where, failures)
            else:
                failures.append("%s: unknown step %r" % (where, step))
    except ProtocolError as e:
        failures.append("protocol: %s" % e)
    finally:
        d.close()
        if d.proc.poll() is None:
            d.proc.kill()
            d.proc.wait()
        out = d.output()
        with open(d.stderr_path, "rb") as f:
            err = f.read().decode("latin-1")
        os.unlink(d.stdout_path)
        os.unlink(d.stderr_path)
    return failures, out, err


# ---------------------------------------------------------------------------
# Run control, system calls and breakpoints
#
# The requests that run, step and halt the target, complete its system
# calls and set breakpoints, and helpers that drive a program: wait for a
# stop through CheckStatus, serve the system calls it stops on, run it to
# its end. Serving a write reads the target's bytes with ReadBlock, which
# the requests of dbgrequests.py bring.

STAT_RUNNING, STAT_EXEC_BREAK, STAT_STEPPED, STAT_HALTED, STAT_EXITED = 0, 1, 2, 4, 5
STAT_HARD_BREAK, STAT_FAILURE, STAT_SYSCALL = 10, 11, 13
SYSCALL_READ, SYSCALL_WRITE = 0x40000, 0x40001
# An address of 1 leaves the PC where it is.
SAME_PC = 1
INVALID_ADDRESS = 0xFFFFFFFFFFFFFFFF
TARGET_EINVAL = 22

_WHO = [("pid", "u4"), ("tcs_id", "id")]
RUN_REQUESTS = {
    "Resume": ([("pid", "u4"), ("space", "u4"), ("addr", "pc"), ("fInStep", "u1"),
                ("type", "u1"), ("items", "ResumeItemArray")], [("result", "u4")]),
    "DoSingleStep": ([("pid", "u4"), ("space", "u4"), ("addr", "pc"), ("type", "u1"),
                      ("flags", "u1"), ("items", "StepItemArray")],
                     [("result", "u4"), ("xtra", "StatusValue")]),
    "HaltProcess": (_WHO + [("type", "u1")], [("result", "u4")]),
    "Halt": ([("tcs_ids", "ids")], [("result", "u4")]),
    "AbortCommand": ([], []),
    "HostDidSysCall": (_WHO + [("ret", "u4"), ("ret64", "u8"), ("err", "u1")], []),
    "BackRun": ([("tcs_id", "id"), ("fInStep", "u1")], [("result", "u4")]),
    "BackRunWhile": ([("tcs_id", "id"), ("relative_target_depth", "u4"), ("num_ranges", "u4"),
                      ("ranges", "AddressRanges"), ("stop_in_callee", "u1"),
                      ("stop_at_range_start", "u1")], [("result", "u4")]),
    "BackSingleStep": ([("tcs_id", "id")], [("result", "u4")]),
    "ChronelToggle": ([("tcs_id", "id"), ("enable", "u1"), ("due_to_run_control", "u1"),
                       ("CHL_can_read_from_target", "u1")], [("result", "u4")]),
    "SetBreakpoint": (_WHO + [("space", "u4"), ("addr", "gadr"), ("type", "u1"),
                              ("action", "u1"), ("count", "u4"),
                              ("dbserv_bp_info", "BreakpointInfo")],
                      [("result", "u4"), ("feedback_string", "str")]),
    "RemoveBreakpoint": (_WHO + [("space", "u4"), ("addr", "gadr"), ("type", "u1")],
                         [("result", "u4"), ("feedback_string", "str"),
                          ("count_remaining", "u8")]),
    "SetHardwareBreak": (_WHO + [("type", "u4"), ("space", "u4"), ("start", "gadr"),
                                 ("size", "gadr"), ("mask", "gadr"), ("count", "u4"),
                                 ("cmpval", "MVALUE"), ("cmpmask", "MVALUE"),
                                 ("info", "HardwareBreakInfo")],
                         [("result", "u4"), ("id", "u4"), ("feedback_string", "str"),
                          ("extended_result", "HardwareBreakResult")]),
    "RemoveHardwareBreak": (_WHO + [("id", "u4")],
                            [("result", "u4"), ("feedback_string", "str")]),
}
REQUESTS.update(RUN_REQUESTS)
RECORD_FIELDS.extend(["space", "addr", "doing_source_step", "set_sub_cpu", "sub_cpu",
                      "set_stack_threshold", "stack_threshold", "context",
                      "chl_feedback_string", "start", "end", "exception", "exit_status",
                      "hardbreak_id", "hardbreak_cause", "hardbreak_accessSize", "syscall"])


def put_gadr(w, fid, address):
    """A target address (or 64-bit number): low word, then high word."""
    slot = w.begin(fid)
    w.raw_u32(address)
    w.raw_u32(address >> 32)
    w.end(slot)


def put_run_field(d, w, fid, kind, v):
    """Request fields of the run-control and breakpoint requests."""
    ids = d.ids
    if kind == "pc":
        put_gadr(w, fid, SAME_PC if v is None else v)
    elif kind == "gadr":
        put_gadr(w, fid, INVALID_ADDRESS if v is None else v)
    elif kind in ("StepItemArray", "ResumeItemArray"):
        def item(it):
            slot = w.begin(23)
            put_tcs_id(w, ids["tcs_id"], it.get("tcs_id", [0, 0, 0]))
            w.u32(ids["space"], it.get("space", 0))
            put_gadr(w, ids["addr"], it.get("addr", SAME_PC))
            if kind == "ResumeItemArray":
                w.u8(ids["doing_source_step"], it.get("doing_source_step", 0))
            w.end(slot)
        d.put_records(w, fid, v or [], item)
    elif kind == "AddressRanges":
        def address_range(rg):
            slot = w.begin(23)
            put_gadr(w, ids["start"], rg[0])
            put_gadr(w, ids["end"], rg[1])
            w.end(slot)
        d.put_records(w, fid, v or [], address_range)
    elif kind == "BreakpointInfo":
        v = v or {}
        slot = w.begin(fid)
        w.u8(ids["set_sub_cpu"], v.get("set_sub_cpu", 0))
        w.u32(ids["sub_cpu"], v.get("sub_cpu", 0))
        w.u8(ids["set_stack_threshold"], v.get("set_stack_threshold", 0))
        put_gadr(w, ids["stack_threshold"], v.get("stack_threshold", 0))
        w.end(slot)
    elif kind == "HardwareBreakInfo":
        slot = w.begin(fid)
        w.u32(ids["context"], (v or {}).get("context", 0))
        w.end(slot)
    elif kind == "MVALUE" and v is None:
        pass    # absent: the target reads its empty value
    else:
        raise ProtocolError("unknown field kind %s" % kind)


def read_run_field(r, fname, kind):
    if kind == "StatusValue":
        return read_status(r.struct(fname))
    if kind == "HardwareBreakResult":
        return {"chl_feedback_string": r.struct(fname).string("chl_feedback_string")}
    raise ProtocolError("unknown reply kind %s" % kind)


def read_syscall_args(data):
    """The raw form: a u16 count, the low words, then the high words."""
    data = bytes(data)
    if len(data) < 2:
        return {"count": 0, "args": []}
    (count,) = struct.unpack_from("<H", data)
    n = min(count, 20, max(0, (len(data) - 4) // 8))
    lows = struct.unpack_from("<%dI" % n, data, 4)
    highs = struct.unpack_from("<%dI" % n, data, 4 + 4 * count)
    return {"count": count, "args": [(h << 32) | lo for lo, h in zip(lows, highs)]}


def read_status_data(data, which):
    if which in (3, 6):
        return {"exception": data.num("exception")}
    if which in (5, 27):
        return {"exit_status": data.num("exit_status")}
    if which == STAT_HARD_BREAK:
        return {"hardbreak": {"id": data.num("hardbreak_id"),
                              "cause": data.num("hardbreak_cause"),
                              "accessSize": data.num("hardbreak_accessSize")}}
    if which == STAT_SYSCALL:
        return {"syscall": read_syscall_args(data.raw("syscall"))}
    return {}


def wait_stop(d, pid, limit=None, interval=0.02):
    """Asks CheckStatus until the thread has stopped and answers that reply.
    Events that arrive meanwhile are kept in d.events."""
    deadline = time.monotonic() + (limit or d.timeout)
    while True:
        reply = d.request("CheckStatus", {"pid": pid})
        if reply["result"] != STAT_RUNNING:
            return reply
        if time.monotonic() > deadline:
            raise ProtocolError("the target did not stop within the time-out")
        d.drain(interval)


def read_target(d, pid, address, count):
    reply = d.request("ReadBlock", {"pid": pid, "start": address, "count": count, "size": 1})
    if reply["result"] != 1:
        raise ProtocolError("cannot read %d bytes at 0x%x" % (count, address))
    return bytes(reply["data"]["data"])


def serve_syscall(d, pid, status, output, input=None):
    """Serves the pending call of a StatSysCall status as a host would:
    writes go to output (descriptor -> bytes), reads take what input
    (descriptor -> bytes) still holds for them, then find its end, anything
    else fails with EINVAL. Answers the words served."""
    args = status["data"]["syscall"]["args"]
    code = args[0] & 0xFFFFFFFF if args else 0
    if code == SYSCALL_WRITE and len(args) >= 4:
        data = read_target(d, pid, args[2], args[3]) if args[3] else b""
        output[args[1]] = output.get(args[1], b"") + data
        ret, err = len(data), 0
    elif code == SYSCALL_READ and len(args) >= 4:
        pending = (input or {}).get(args[1], b"")
        data, rest = pending[:args[3]], pending[args[3]:]
        if data:
            reply = d.request("WriteBlock", {"pid": pid, "start": args[2], "count": len(data),
                                             "size": 1, "buf": list(data)})
            if reply["result"] != 1:
                raise ProtocolError("cannot write %d bytes at 0x%x" % (len(data), args[2]))
            input[args[1]] = rest
        ret, err = len(data), 0
    else:
        ret, err = TARGET_EINVAL, 1
    d.request("HostDidSysCall", {"pid": pid, "ret": ret, "ret64": ret, "err": err})
    return args


def run_to_stop(d, pid, output, resume=True, limit=None, addr=SAME_PC, input=None):
    """Resumes (unless told not to) and serves every system call until the
    program stops otherwise; answers the CheckStatus reply of that stop."""
    deadline = time.monotonic() + (limit or d.timeout)
    if resume:
        reply = d.request("Resume", {"pid": pid, "addr": addr})
        if reply["result"] != 1:
            raise ProtocolError("Resume answered %d" % reply["result"])
    while True:
        stop = wait_stop(d, pid, max(0.1, deadline - time.monotonic()))
        if stop["result"] != STAT_SYSCALL:
            return stop
        serve_syscall(d, pid, stop["xtra"], output, input)


def run_step(d, step, where, names, failures):
    """{"run": {"pid": P, "resume": true, "addr": A, "limit": S},
        "expect": {CheckStatus reply paths}, "expect_output": {"1": "text"}}"""
    opts = substitute(step["run"], names)
    output = {}
    stop = run_to_stop(d, opts.get("pid", names.get("pid")), output,
                       opts.get("resume", True), opts.get("limit"), opts.get("addr", SAME_PC))
    check(stop, step.get("expect", {}), where + " run", names, failures)
    for fd, text in step.get("expect_output", {}).items():
        got = output.get(int(fd), b"").decode("latin-1")
        if got != text:
            failures.append("%s: descriptor %s received %r, expected %r" % (where, fd, got, text))


# ---------------------------------------------------------------------------
# Self-test of the encodings (no simulator needed)

def selftest():
    # Framing: payload aligned, zero word added, packets cut at 4-byte steps.
    p = frame(2, 1, 2, 0, 15, 7, 1, b"abcde")
    assert len(p) == 44 + 12 and struct.unpack_from("<I", p, 4)[0] == 12
    odd = struct.pack("<11I", 44, 13, 1, 2, 5, 0, 15, 3, 2, 0, 0) + b"x" * 13 + b"\0" * 3
    pkts, rest = cut_packets(odd + p)
    assert len(pkts) == 2 and rest == b"" and pkts[0].payload == b"x" * 13
    assert pkts[1].seq == 2 and pkts[1].number == 7
    short = struct.pack("<9I", 36, 4, 1, 2, 9, 0, 12, 1, 2) + b"\0" * 4
    pkts, _ = cut_packets(short)
    assert pkts[0].words[9] == 0 and pkts[0].flags == 2
    # Tagged fields: the layout of u32 5, string 7 "ab", u8 9.
    w = Writer()
    w.u32(5, 1)
    w.string(7, "ab")
    w.u8(9, 4)
    assert bytes(w.b) == (struct.pack("<II", 0x524, 1) + struct.pack("<II", 0x710, 3) +
                          b"ab\0\0" + struct.pack("<I", 0x921) + b"\x04")
    r = Reader(bytes(w.b), {"a": 5, "b": 7, "c": 9})
    assert r.num("c") == 4 and r.num("a") == 1 and r.string("b") == "ab"
    assert r.num("missing") == 0
    # Repeated ids come out in turn; a null string reads as None.
    w = Writer()
    w.u32(2, 10)
    w.u32(2, 11)
    w.string(3, None)
    w.u64(4, 0x100000002)
    r = Reader(bytes(w.b), {})
    assert r.num(2) == 10 and r.num(2) == 11 and r.string(3) is None and r.num(4) == 0x100000002
    # Structures, records and entities round trip.
    ids = {n: i for i, n in enumerate(local_field_names())}
    e = {"id": [5, 6, 1], "parent": [0, 0, 0], "update": 1, "death": 0,
         "bool": {"A": 1}, "u32": {"B": 7, "C": 8}, "string": {"D": "x\"y"},
         "tcs_id": {"E": [1, 9, 0]}, "u64": {"F": 1 << 40}}
    w = Writer()
    slot = w.begin(ids["entity_array"] if "entity_array" in ids else 1)
    w.u32(ids["count"], 2)
    w.u32(22, 2)
    for _ in range(2):
        s2 = w.begin(23)
        put_entity(w, ids, e)
        w.end(s2)
    w.end(slot)
    r = Reader(bytes(w.b), ids).struct(ids["entity_array"] if "entity_array" in ids else 1)
    r.num("count")
    got = r.records(read_entity)
    assert got == [e, e], got
    # Text form: arrays with counts, quoted strings with escapes, structures.
    text = (text_word("name", "target") + text_quoted("vstamp", 'a "b"\\\nc') +
            text_u32("flags", 0) + text_array("tags", ["a ", "b ", "c "]) +
            text_array("msgs", ["{ id:0x3 name:Quit flags:0x1  } "]))
    assert "tags:(0x3 )[ a b c  ] " in text
    items = parse_text(text.encode() + b"\0")
    assert items["name"] == "target" and items["vstamp"] == 'a "b"\\\nc'
    assert items["tags"] == ["a", "b", "c"] and number(items["flags"]) == 0
    assert items["msgs"][0]["name"] == "Quit" and number(items["msgs"][0]["id"]) == 3
    assert parse_text(b'x:null y:-1 ')["x"] is None and number("-1") == -1
    # System-call arguments: a u16 count, the low words, then the high words.
    raw = struct.pack("<HH3I3I", 3, 0, 0x40001, 1, 0x8000, 0, 0, 2)
    assert read_syscall_args(raw) == {"count": 3, "args": [0x40001, 1, 0x200008000]}
    assert read_syscall_args(b"") == {"count": 0, "args": []}
    # Step items: a counted record array whose elements carry id, space, address.
    d = Debugger.__new__(Debugger)
    d.ids = ids
    w = Writer()
    put_run_field(d, w, ids["items"], "StepItemArray", [{"tcs_id": [7, 9, 0], "addr": 0x10}])
    r = Reader(bytes(w.b), ids).struct("items")
    assert r.num("count") == 1 and r.num(22) == 1
    item = r.struct(23)
    assert item.tcs_id("tcs_id") == [7, 9, 0] and item.words("addr", 2) == [0x10, 0]
    # Symbol questions: extents, exit address, address, member offsets.
    d.symbols = {"f": (0x8000, 0x8010), "v": (0x9000, 0x9000)}
    d.members = {"S.m": 24}
    assert d.query_answer(14, ["f"]) == d.query_answer(7, ["f"]) == [0x8000, 0x8010]
    assert d.query_answer(15, ["f"]) == [0x8000, 0x800C]
    assert d.query_answer(8, ["v"]) == [0x9000, 0x9000]
    assert d.query_answer(1, ["v"]) == [0x9000] and d.query_answer(9, ["S", "m"]) == [24]
    assert d.query_answer(14, ["g"]) is None and d.query_answer(9, ["S", "n"]) is None
    # Field names go out in byte order.
    names = local_field_names()
    assert names == sorted(names, key=lambda s: s.encode())
    print("selftest passed")
    return 0


def main(argv):
    if "--selftest" in argv:
        return selftest()
    args = []
    if "--" in argv:
        args = argv[argv.index("--") + 1:]
        argv = argv[:argv.index("--")]
    opts = dict(zip(argv[1::2], argv[2::2]))
    steps = json.load(open(opts["--script"]))
    failures, out, err = run_session(opts["--ostrix"], steps, args,
                                     float(opts.get("--timeout", "20")), opts.get("--cwd"))
    return report(failures, out, err)


def report(failures, out, err):
    """Prints what failed, with ostrix's output; the exit status."""
    for f in failures:
        print("FAIL " + f)
    if failures:
        print("---- ostrix stdout ----\n" + out + "\n---- ostrix stderr ----\n" + err)
        return 1
    print("session passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
