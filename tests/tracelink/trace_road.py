#!/usr/bin/env python3
"""The trace collector's road through the simulator: the test debugger runs
ostrix over its direct link; asked for the trace service, ostrix finds the
test broker through the zone file "svc" in $TMP, connects to it as a
plug-in and asks for the service "TraceServ.DBServer"; the broker hands it
a connection to the scripted collector, which negotiates the trace
interface on the reversed RN pair, registers the target, and then walks
capabilities, configuration items, target data, start and stop, target
reads and the session's end, which drops the service connection.

Standard library only, on top of the test debugger (tests/tcserv), the test
broker (tests/servicerouter/srbroker.py) and the test collector
(tests/traceserv/collector.py). All three speak over two sockets that one
pump serves, so no side waits on another. Every wait has a time-out.

Usage: trace_road.py --ostrix EXE --programs DIR --cwd DIR
                     [--scenario road|bare|retrieve_off]
                     [--timeout S]
The exit status is 0 when every check held.
"""

import os
import select
import socket
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
for sub in ("tcserv", "servicerouter", "traceserv"):
    sys.path.insert(0, os.path.join(HERE, "..", sub))
import dbgclient as dc  # noqa: E402
import dbgperiphery as dp  # noqa: E402
import srbroker as sb  # noqa: E402
import collector as tc  # noqa: E402
from run_sessions import symbol  # noqa: E402

TRACE_ID = 7
SERVICE = "TraceServ.DBServer"
REG_PC = 15


# ---------------------------------------------------------------------------
# The program's own bytes

def elf_bytes(path, address, count):
    """count bytes of the loaded image at address (zeros past the file)."""
    with open(path, "rb") as f:
        data = f.read()
    phoff, = struct.unpack_from("<I", data, 28)
    phentsize, phnum = struct.unpack_from("<HH", data, 42)
    out = bytearray(count)
    for i in range(phnum):
        typ, off, vaddr, _, filesz, _ = struct.unpack_from("<6I", data, phoff + i * phentsize)
        if typ != 1:
            continue
        for k in range(count):
            a = address + k - vaddr
            if 0 <= a < filesz:
                out[k] = data[off + a]
    return bytes(out)




# ---------------------------------------------------------------------------
# One pump over the debugger's socket and the broker's

class Road:
    def __init__(self, timeout):
        self.timeout = timeout
        self.broker = sb.Broker(timeout=timeout)
        self.debugger = None
        self.collectors = {}      # (localRN, serviceRN) as ostrix sends -> collector
        self.pairs = [(50, 60), (52, 62), (54, 64)]
        self.timeline = []        # ("broker", name), ("collector", name), ("reply", seq)
        self.plugin_id_sent = False
        self.broker.services[SERVICE] = self.play_collector

    def play_collector(self, fields):
        """A new collector on the next RN pair; it sends its negotiation at
        once, as the service side of a connection does."""
        local_rn, service_rn = self.pairs.pop(0)
        c = RoutedCollector(self, local_rn, service_rn)
        self.collectors[(local_rn, service_rn)] = c
        c.send_negotiation()
        return local_rn, service_rn

    def pump(self, deadline):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise dc.ProtocolError("timed out")
        b = self.broker
        socks = [self.debugger.sock]
        socks.append(b.sock if b.sock else b.listen)
        ready, _, _ = select.select([s for s in socks if s], [], [], min(remaining, 0.2))
        alive = True
        for s in ready:
            if s is b.listen:
                b.sock, _ = b.listen.accept()
                b.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            elif s is b.sock:
                self.read_broker()
            else:
                data = s.recv(65536)
                if not data:
                    alive = False
                    continue
                d = self.debugger
                d.inbuf += data
                packets, d.inbuf = dc.cut_packets(d.inbuf)
                for p in packets:
                    d.handle(p)
        return alive

    def read_broker(self):
        b = self.broker
        try:
            data = b.sock.recv(65536)
        except OSError:
            data = b""
        if not data:
            b.closed = True
            return
        b.inbuf += data
        packets, b.inbuf = dc.cut_packets(b.inbuf)
        for p in packets:
            n = len(b.records)
            b.handle(p)
            for r in b.records[n:]:
                self.timeline.append(("broker", r.name))
            if b.plugin is not None and not self.plugin_id_sent:
                self.plugin_id_sent = True
                b.negotiate()
                b.event("PluginId", plugin_id=sb.PLUGIN_ID)
            for pair, c in self.collectors.items():
                for q in b.routed.pop(pair, []):
                    n = len(c.received)
                    c.handle(q)
                    if q.cls == dc.CLASS_REPLY:
                        self.timeline.append(("reply", q.answered))
                    for name, _, _ in c.received[n:]:
                        self.timeline.append(("collector", name))

    def wait(self, pred, what, seconds=None):
        deadline = time.monotonic() + (seconds or self.timeout)
        while not pred():
            if time.monotonic() > deadline:
                raise dc.ProtocolError("timed out waiting for %s" % what)
            self.pump(deadline)

    def settle(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline - 0.01:
            self.pump(deadline)

    def index(self, entry, start=0):
        try:
            return self.timeline.index(entry, start)
        except ValueError:
            return -1


class RoadDebugger(dp.Debugger):
    def __init__(self, road, timeout):
        super().__init__(timeout=timeout)
        self.road = road

    def pump(self, deadline):
        return self.road.pump(deadline)


class RoutedCollector(tc.Collector):
    """The collector on a connection of the broker's socket: ostrix is
    local_rn, this side service_rn."""

    def __init__(self, road, local_rn, service_rn):
        super().__init__(road.timeout)
        self.listen.close()
        self.road = road
        self.local_rn = local_rn
        self.service_rn = service_rn
        self.answers["TraceRegisterTraceable"] = lambda f: {
            "use_shmid": 0, "result": 1, "supports_generic_config": 1, "supports_64bit_pnum": 1}

    def send_packet(self, cls, number, flags, payload, answered=0):
        return self.road.broker.send_raw(self.service_rn, self.local_rn, cls, number, flags,
                                         payload, answered)

    def frame(self, name, fields):
        """The wire bytes of one request, and its sequence number."""
        kind, spec, _ = tc.REQUESTS[name]
        w = dc.Writer()
        for fname, fkind in spec:
            if fname in fields or fkind != "str":
                tc.put_field(w, self.ids, fname, fkind, fields.get(fname))
        b = self.road.broker
        seq = b.next_seq()
        flags = dc.FLAG_REPLY_WANTED if kind & 0x01 else (10 if kind == 0x06 else dc.FLAG_ONE_WAY)
        return dc.frame(self.service_rn, self.local_rn, seq, 0, dc.CLASS_BINARY,
                        self.number_of(name), flags, bytes(w.b)), seq

    def call(self, name, **fields):
        """Sends one request; the reply's fields (with "seq") for a request
        that has one."""
        data, seq = self.frame(name, fields)
        self.road.broker.sock.sendall(data)
        return self.reply(name, seq) if tc.REQUESTS[name][0] & 0x01 else {"seq": seq}

    def reply(self, name, seq):
        self.road.wait(lambda: seq in self.replies, "the reply to %s" % name)
        p = self.replies.pop(seq)
        out = tc.read_fields(dc.Reader(p.payload, self.peer_ids), tc.REQUESTS[name][2])
        out["seq"] = seq
        return out

    def count(self, name, fields=None):
        return sum(1 for n, _, f in self.received
                   if n == name and all(f.get(k) == v for k, v in (fields or {}).items()))

    def pump(self, deadline):
        return self.road.pump(deadline)


# ---------------------------------------------------------------------------
# The walk

class Checks(sb.Checks):
    def fields(self, what, got, want):
        for key, value in want.items():
            self.eq("%s %s" % (what, key), got.get(key), value)


def find_service(s, d):
    # No directory of the debugger's: the simulator's own is asked for.
    return d.request("TraceFindService", {"pid": s["pid"], "id": TRACE_ID, "arg": "",
                                          "use_cwd": 1, "pando_cwd": None})


def connect(road, c, s, pair):
    """TraceFindService sets up the link: the broker hands out a connection on
    pair and the collector sees the target registered once."""
    b, d = road.broker, road.debugger
    n = len(b.records)
    reply = find_service(s, d)
    c.eq("TraceFindService result", reply["result"], 1)
    asks = [r for r in b.records[n:] if r.name == "RequestServiceConnection"]
    c.eq("connection requests", len(asks), 1)
    if asks:
        c.fields("RequestServiceConnection", asks[0].fields,
                 {"serviceName": SERVICE, "working_dir": os.path.realpath(s["cwd"])})
    col = road.collectors.get(pair)
    c.true("a collector on %r" % (pair,), col is not None)
    if col is None:
        raise dc.ProtocolError("no collector connection")
    c.eq("negotiated as", (col.peer or {}).get("name"), "dbserver")
    c.eq("registrations", [f for n, _, f in col.received if n == "TraceRegisterTraceable"],
         [{"id": TRACE_ID, "config_name": "", "supports_shmid": 0}])
    return col


WANT_ITEMS = [
    # name, value, hidden, temporary
    ("Buffer Size", "0x800000", 1, 0),
    ("Cycle Counts", "Off", 1, 1),
    ("Has Variable Length Instructions", "Off", 1, 1),
    ("Sychronize Timetag", "Off", 1, 1),
    ("64 bits", "Off", 1, 1),
    ("Supports new retrieve method", "On", None, None),
    ("Target Bytes per 1000 Packets", "0x1b58", None, None),
    ("Packet size", "0x20", None, None),
    ("Timestamps", "On", None, None),
]


def walk_configuration(col, c, retrieve_more=1):
    """Capabilities and items; retrieve_more says whether the simulator
    offers to retrieve more trace, which goes with its answer to the
    physical buffer size."""
    r = col.call("TraceGetHardwareCaps", id=TRACE_ID, supports_generic_config=1)
    c.eq("TraceGetHardwareCaps result", r["result"], 1)
    caps = r["data"]
    c.fields("caps", caps, {"arch": 3, "data_is_valid": 1, "buffer_size_bytes": 1,
                            "buffer_size_configurable": 1, "buffer_size_known": 1,
                            "supports_generic_config": 1, "dbserv_packet_size": 0x20,
                            "min_raw_trace_alignment": 0x20,
                            "supports_retrieve_more": retrieve_more})
    r = col.call("TraceGetPhysicalBufferSize", id=TRACE_ID)
    c.eq("TraceGetPhysicalBufferSize result", r["result"], retrieve_more)
    if retrieve_more:
        c.fields("physical buffer size", r, {"have_incremental_bytes": 1,
                                             "incremental_bytes": r["bytes"]})
    c.true("buffer_size_max_64 %#x at most 0x7ffffffff" % caps["buffer_size_max_64"],
           caps["buffer_size_max_64"] <= 0x7FFFFFFFF)
    c.eq("buffer_size_max", caps["buffer_size_max"], min(caps["buffer_size_max_64"], 0xFFFFF000))

    r = col.call("TraceGetConfigItems", id=TRACE_ID)
    c.eq("TraceGetConfigItems result", r["result"], 1)
    store = r["items"] if isinstance(r["items"], dict) else {"items": []}
    c.eq("item labels", (store.get("gui_label"), store.get("config_file_child_tree_name")),
         ("Simulator", "Sim Config"))
    items = store["items"]
    c.eq("item names", [i["name"] for i in items], [w[0] for w in WANT_ITEMS])
    for item, (name, value, hidden, temporary) in zip(items, WANT_ITEMS):
        c.eq("%s value" % name, item["value"], value)
        if hidden is not None:
            c.eq("%s hidden, temporary" % name, (item["hidden"], item["temporary"]),
                 (hidden, temporary))
    if items and items[-1]["name"] == "Timestamps":
        c.eq("Timestamps help key", items[-1]["help_key"], "cfg.trace.simulator_timestamps@debug")
    return items


def item_value(col, name):
    r = col.call("TraceGetConfigItems", id=TRACE_ID)
    for item in r["items"]["items"]:
        if item["name"] == name:
            return item["value"]
    return None


def walk_control(road, col, c, items):
    version = {"type": 2, "name": "traceserv version", "value": "0x8", "choices": [],
               "choice_ints": []}
    r = col.call("TraceSetConfigItems", id=TRACE_ID, items=items + [version])
    c.eq("TraceSetConfigItems result", r["result"], 1)
    r = col.call("TraceSetTargetData", id=TRACE_ID,
                 data={"arch": 3, "buffer_size": 0x8000}, traceserv_supports_generic_config=0)
    c.eq("TraceSetTargetData result", r["result"], 1)
    c.eq("Buffer Size after the target data", item_value(col, "Buffer Size"), "0x8000")

    r = col.call("TraceStart", id=TRACE_ID, no_clear=0)
    c.eq("TraceStart result", r["result"], 1)
    note = road.index(("collector", "TraceStartNotification"))
    c.true("TraceStartNotification before the start's reply",
           0 <= note < road.index(("reply", r["seq"])))
    c.eq("start notifications", col.count("TraceStartNotification",
                                          {"id": TRACE_ID, "buffer_not_cleared": 0}), 1)
    r = col.call("TraceStart", id=TRACE_ID, no_clear=0)
    c.eq("second TraceStart result", r["result"], 1)
    road.settle(0.3)
    c.eq("start notifications after a second start", col.count("TraceStartNotification"), 1)
    r = col.call("TraceSetTriggerPosition", id=TRACE_ID, percentage=500000000)
    c.eq("TraceSetTriggerPosition result", r["result"], 1)


def walk_target_access(road, col, c, s):
    elf, d = s["elf"], road.debugger
    r = col.call("TraceGetOpcodes", id=TRACE_ID, space=0, address=0x8234, address64=0)
    c.fields("TraceGetOpcodes at 0x8234", r, {"start": 0x8200, "start64": 0x8200, "length": 544})
    c.true("the program's bytes from 0x8200", bytes(r["data"]) == elf_bytes(elf, 0x8200, 544))
    # Memory is made on access with -semihost: the block below the top reads.
    r = col.call("TraceGetOpcodes", id=TRACE_ID, space=0, address=0xFFFFFFF0, address64=0)
    c.fields("TraceGetOpcodes at the top", r,
             {"start": 0xFFFFFE00, "start64": 0xFFFFFE00, "length": 512})
    c.eq("bytes at the top", len(r["data"]), 512)
    r = col.call("TraceGetOpcodes", id=99, space=0, address=0x8234, address64=0)
    c.fields("TraceGetOpcodes of an unknown id", r,
             {"start": 0xFFFFFFFF, "start64": 0xFFFFFFFFFFFFFFFF})
    r = col.call("TraceGetHardwareCaps", id=99, supports_generic_config=1)
    c.eq("TraceGetHardwareCaps of an unknown id", r["result"], 0)

    marker = symbol(elf, "marker")
    r = col.call("ReadMemory64", pid=s["pid"], addr=marker)
    c.fields("ReadMemory64 of marker", r, {"retcode": 1, "value": 0x8877665544332211})
    pc = d.request("ReadRegister", {"pid": s["pid"], "regNum": REG_PC})["value"]
    r = col.call("ReadRegister", pid=s["pid"], reg_num=REG_PC)
    c.fields("ReadRegister 15", r, {"retcode": 1, "value": pc})

    r = col.call("TraceSetVerificationMode", id=TRACE_ID, mode=1)
    c.eq("TraceSetVerificationMode result", r["result"], 1)
    r = col.call("TraceSetVerificationMode", id=99, mode=1)
    c.eq("TraceSetVerificationMode of an unknown id", r["result"], 0)


def walk_run_and_stop(road, col, c, s):
    d = road.debugger
    output = {}
    stop = dc.run_to_stop(d, s["pid"], output, limit=road.timeout)
    c.fields("the run's end", stop, {"result": dc.STAT_EXITED})
    c.eq("the program's output", output.get(1), b"trace road 612\n")
    road.settle(0.2)
    # Each of the two starts reports an empty buffer; the run wraps it once.
    c.eq("buffer status messages", [f for n, _, f in col.received if n == "TraceBufferStatus"],
         [{"id": TRACE_ID, "percent": 0}, {"id": TRACE_ID, "percent": 0},
          {"id": TRACE_ID, "percent": 100}])

    r = col.call("TraceStop", id=TRACE_ID, suppress_notification=0)
    c.fields("TraceStop", r, {"result": 1, "read_unknown_from_target": 1})
    road.wait(lambda: col.count("TraceStopNotification") == 1, "TraceStopNotification")
    c.true("TraceStopNotification after the stop's reply",
           road.index(("reply", r["seq"])) < road.index(("collector", "TraceStopNotification")))
    r = col.call("TraceStop", id=TRACE_ID, suppress_notification=0)
    c.eq("second TraceStop result", r["result"], 1)
    road.settle(0.3)
    c.eq("stop notifications after a second stop", col.count("TraceStopNotification"), 1)


def wait_drop(road, c, pair, start):
    b = road.broker
    road.wait(lambda: any(r.name == "ReleaseRN" for r in b.records[start:]), "ReleaseRN")
    names = [r.name for r in b.records[start:]
             if r.name in ("DropServiceConnection", "ReleaseRN")]
    c.eq("messages of the drop", names, ["DropServiceConnection", "ReleaseRN"])
    for r in b.records[start:]:
        if r.name == "DropServiceConnection":
            c.fields("DropServiceConnection", r.fields, {"localRN": pair[0], "serviceRN": pair[1]})
        elif r.name == "ReleaseRN":
            c.fields("ReleaseRN", r.fields, {"rn": pair[0]})


def open_session(road, c, s, program):
    """The debugger's session up to the loaded program; the load request's
    fields, for loading again."""
    d = road.debugger
    d.negotiate()
    d.request("GetServerInfo", {"protocolRev": 13})
    d.request("GetTargetInformation", {"multi_entity_array": [{"id": [1, 1, 0], "bool": {}}]})
    load = {"filename": program, "args": "", "flags": 0, "runDirectory": s["cwd"]}
    c.eq("LoadUserProgram result", d.request("LoadUserProgram", load)["result"], 1)
    return load


def walk(road, c, s):
    d = road.debugger
    load = open_session(road, c, s, s["elf"])

    col = connect(road, c, s, (50, 60))
    want = "error: Non-IDE app attemp to call zoneNameToFileName"
    road.settle(0.2)
    c.true("the zone-file message %r in %r" % (want, d.messages),
           any(want in (m or "") for m in d.messages))
    # A known trace target answers at once and sends nothing.
    n, m = len(road.broker.records), len(col.received)
    c.eq("second TraceFindService result", find_service(s, d)["result"], 1)
    road.settle(0.3)
    c.eq("sent for a known target", (road.broker.names(n), col.received[m:]), ([], []))

    items = walk_configuration(col, c)
    walk_control(road, col, c, items)
    walk_target_access(road, col, c, s)
    walk_run_and_stop(road, col, c, s)

    # The session's end drops the service connection.
    start = len(road.broker.records)
    col.call("TraceSessionEnding", id=TRACE_ID)
    wait_drop(road, c, (50, 60), start)

    # A new request sets everything up again; a load while capture runs
    # restarts it without a second notification; a stop and the end in one
    # write still announce the stop before the drop.
    c.eq("LoadUserProgram result", d.request("LoadUserProgram", load)["result"], 1)
    col = connect(road, c, s, (52, 62))
    # A second target registers over the link that is up; its end is told to
    # the collector and leaves the link to the first.
    n, m = len(road.broker.records), len(col.received)
    other = d.request("TraceFindService", {"pid": s["pid"], "id": TRACE_ID + 1, "arg": "",
                                           "use_cwd": 1, "pando_cwd": None})
    c.eq("TraceFindService result (second target)", other["result"], 1)
    c.eq("broker messages for the second target", road.broker.names(n), [])
    c.eq("registration of the second target", col.received[m:],
         [("TraceRegisterTraceable", dc.FLAG_REPLY_WANTED,
           {"id": TRACE_ID + 1, "config_name": "", "supports_shmid": 0})])
    col.call("TraceSessionEnding", id=TRACE_ID + 1)
    road.wait(lambda: col.count("TraceSessionEnded"), "TraceSessionEnded")
    c.eq("TraceSessionEnded", [f for n_, _, f in col.received if n_ == "TraceSessionEnded"],
         [{"id": TRACE_ID + 1}])
    road.settle(0.2)
    c.eq("broker messages after the second target's end", road.broker.names(n), [])
    r = col.call("TraceStart", id=TRACE_ID, no_clear=0)
    c.eq("TraceStart result (second link)", r["result"], 1)
    c.eq("LoadUserProgram while capture runs", d.request("LoadUserProgram", load)["result"], 1)
    road.settle(0.3)
    c.eq("start notifications after the load", col.count("TraceStartNotification"), 1)
    start = len(road.broker.records)
    stop, stop_seq = col.frame("TraceStop", {"id": TRACE_ID, "suppress_notification": 0})
    end, _ = col.frame("TraceSessionEnding", {"id": TRACE_ID})
    mark = len(road.timeline)
    road.broker.sock.sendall(stop + end)
    c.eq("TraceStop result before the end", col.reply("TraceStop", stop_seq)["result"], 1)
    wait_drop(road, c, (52, 62), start)
    c.true("TraceStopNotification before the drop: %r" % road.timeline[mark:],
           0 <= road.index(("collector", "TraceStopNotification"), mark) <
           road.index(("broker", "DropServiceConnection"), mark))

    c.eq("Quit result", d.request("Quit", {"target_dead": 0})["result"], 1)
    status = d.wait_exit(10)
    c.true("ostrix exited (status %r)" % status, status is not None)


def walk_bare(road, c, s):
    """Without -semihost nothing is mapped at the top of the address space;
    a running target is halted for the read and goes on afterwards; the
    register history of a run that did not wrap the ring."""
    d = road.debugger
    programs = os.path.dirname(s["elf"])
    loop = os.path.join(programs, "dbg_memory.elf")
    load = open_session(road, c, s, loop)
    col = connect(road, c, s, (50, 60))

    r = col.call("TraceGetOpcodes", id=TRACE_ID, space=0, address=0xFFFFFFF0, address64=0)
    c.fields("TraceGetOpcodes where nothing is mapped", r,
             {"start": 0xFFFFFFFF, "start64": 0xFFFFFFFFFFFFFFFF, "length": 512})
    c.eq("bytes where nothing is mapped", r["data"], [0] * 512)

    c.eq("Resume result", d.request("Resume", {"pid": s["pid"], "addr": dc.SAME_PC})["result"], 1)
    c.eq("status before the read", d.request("CheckStatus", {"pid": s["pid"]})["result"],
         dc.STAT_RUNNING)
    r = col.call("TraceGetOpcodes", id=TRACE_ID, space=0, address=0x8004, address64=0)
    c.fields("TraceGetOpcodes of a running target", r,
             {"start": 0x8000, "start64": 0x8000, "length": 544})
    c.true("the loop's bytes", bytes(r["data"]) == elf_bytes(loop, 0x8000, 544))
    c.eq("status after the read", d.request("CheckStatus", {"pid": s["pid"]})["result"],
         dc.STAT_RUNNING)
    c.eq("HaltProcess result", d.request("HaltProcess", {"pid": s["pid"]})["result"], 1)
    dc.wait_stop(d, s["pid"])

    # The register history of a short run: 16 registers for each of 1000
    # records from the one asked for.
    run = os.path.join(programs, "dbg_run.elf")
    load["filename"] = run
    c.eq("LoadUserProgram result", d.request("LoadUserProgram", load)["result"], 1)
    sp = d.request("ReadRegister", {"pid": s["pid"], "regNum": 13})["value"]
    c.eq("TraceSetVerificationMode result",
         col.call("TraceSetVerificationMode", id=TRACE_ID, mode=1)["result"], 1)
    version = {"type": 2, "name": "traceserv version", "value": "0x8", "choices": [],
               "choice_ints": []}
    col.call("TraceSetConfigItems", id=TRACE_ID, items=[version])
    c.eq("TraceStart result", col.call("TraceStart", id=TRACE_ID, no_clear=0)["result"], 1)
    output = {}
    stop = dc.run_to_stop(d, s["pid"], output, limit=road.timeout)
    c.fields("the run's end", stop, {"result": dc.STAT_EXITED})
    r = col.call("TraceVMGetRegisters", id=TRACE_ID, packet=0)
    c.eq("history registers", r["reg_nums"]["data"], list(range(15)) + [40])
    values = r["reg_vals"]["data"]
    c.eq("history values", len(values), 16000)
    if len(values) == 16000:
        c.eq("sp at the first record", values[13], sp)
        c.eq("r1 at the end (the exit status)", values[-16 + 1], 7)
    c.eq("Quit result", d.request("Quit", {"target_dead": 0})["result"], 1)
    d.wait_exit(10)


def walk_retrieve_off(road, c, s):
    """With the switch SimTraceRetrieveMore turned off in ostrix's
    environment, retrieval of more trace is not offered."""
    d = road.debugger
    open_session(road, c, s, s["elf"])
    col = connect(road, c, s, (50, 60))
    walk_configuration(col, c, retrieve_more=0)
    c.eq("Quit result", d.request("Quit", {"target_dead": 0})["result"], 1)
    d.wait_exit(10)


SCENARIOS = {
    # name: (walk, ostrix options, program)
    "road": (walk, ["-semihost", "-cpu=arm7tm"], "trace_road.elf"),
    "bare": (walk_bare, ["-cpu=arm7tm"], "dbg_run.elf"),
    "retrieve_off": (walk_retrieve_off, ["-semihost", "-cpu=arm7tm"], "trace_road.elf"),
}
# What a scenario adds to ostrix's environment.
SCENARIO_ENVIRONMENT = {
    "retrieve_off": {"QVX_GSW_SimTraceRetrieveMore": "0"},
}


def main(argv):
    opts = dict(zip(argv[1::2], argv[2::2]))
    timeout = float(opts.get("--timeout", "20"))
    scenario = opts.get("--scenario", "road")
    walk_fn, args, program = SCENARIOS[scenario]
    cwd = opts["--cwd"]
    tmp = os.path.join(cwd, "tmp")
    os.makedirs(tmp, exist_ok=True)
    road = Road(timeout)
    zone = os.path.join(tmp, "svc")
    fd = os.open(zone, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    os.write(fd, ("Port = %d\nPid = %d\n" % (road.broker.port, os.getpid())).encode())
    os.close(fd)
    os.environ["TMP"] = tmp
    os.environ.update(SCENARIO_ENVIRONMENT.get(scenario, {}))
    c = Checks()
    s = {"elf": os.path.join(opts["--programs"], program), "cwd": cwd}
    d = RoadDebugger(road, timeout)
    road.debugger = d
    out = err = ""
    try:
        d.start(opts["--ostrix"], args, cwd)
        s["pid"] = d.proc.pid
        walk_fn(road, c, s)
    except (dc.ProtocolError, OSError, subprocess.SubprocessError) as e:
        c.failures.append("protocol: %s" % e)
    finally:
        d.close()
        if d.proc and d.proc.poll() is None:
            d.proc.kill()
            d.proc.wait()
        if d.stderr_path and os.path.exists(d.stderr_path):
            out = d.output()
            with open(d.stderr_path, "rb") as f:
                err = f.read().decode("latin-1")
        road.broker.cleanup()
    if c.failures:
        print("---- timeline ----")
        print(road.timeline)
    return dc.report(c.failures, out, err)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
