#!/usr/bin/env python3
"""A small service-router broker for the tests: it listens on 127.0.0.1,
starts ostrix as its plug-in, negotiates the "ServiceRouter" interface in
role "router", records every message of the plug-in with its fields, sends
any of the plug-in's 14 events, and keeps the virtual connections of the
one socket apart by RN pair, so that the test debugger client
(tests/tcserv/dbgclient.py) can speak the debug-server interface on a
routed connection, or on a second socket for a direct one.

Standard library only, written from the interface's description: its field
names, messages, kinds and record layouts. Every wait has a time-out.

Usage:
    srbroker.py --ostrix EXE --scenario NAME [--timeout S] [--cwd DIR]
    srbroker.py --selftest
Each scenario prints what failed and ends with status 1 then, else 0.
"""

import os
import re
import socket
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tcserv"))
import dbgclient as dc  # noqa: E402

dc.REQUESTS.setdefault("DirectCommand", ([("pid", "u4"), ("tcs_id", "id"), ("command", "str")],
                                         [("result", "u4"), ("response", "str")]))

# ---------------------------------------------------------------------------
# The interface

FIELD_NAMES = """_exec _onSameHostAsCaller _persistent _pid _pluginID accept args argv
client_cookie client_start cookie count data debug_format debugger debugger_opts
direct_connect direct_connect_addr direct_connect_port do_debug envs error_message
error_msg errors found history_buf_size history_dir host hostname is_shared_object
localRN local_only log_full_message message my_plugin_id name name_list
name_value_pairs no_reuse num_persistent num_total persistent pluginID plugin_id
plugin_info plugin_name plugin_pid port providingPluginID reason remoteRN
requesting_plugin_id requesting_plugin_pid rn rn_list serviceName serviceRN
service_name shared_object_name shutdown_message startup_if_not_running success
trace trace_filename value variable wasAccepted wasFound working_dir""".split()

# The plug-in's incoming messages (this broker's events): fields in order.
# Kinds: u1 u4 u8 str strs (a counted list of texts) u32s (a counted array).
EVENTS = {
    "ConnectionDroppedEvent": [("serviceRN", "u4"), ("remoteRN", "u4")],
    "ConnectionReplyEvent": [("serviceName", "str"), ("localRN", "u4"), ("wasFound", "u1"),
                             ("is_shared_object", "u1"), ("wasAccepted", "u1"),
                             ("serviceRN", "u4"), ("plugin_id", "u4"), ("plugin_pid", "u4"),
                             ("shared_object_name", "str"), ("client_cookie", "u4"),
                             ("error_msg", "str")],
    "ConnectionRequestedEvent": [("requesting_plugin_id", "u4"), ("requesting_plugin_pid", "u4"),
                                 ("serviceRN", "u4"), ("remoteRN", "u4"),
                                 ("name_value_pairs", "strs"), ("direct_connect", "u1"),
                                 ("direct_connect_port", "u4"), ("direct_connect_addr", "str")],
    "ForwardedRequestValueOfNameOnPlugin": [("requesting_plugin_id", "u4"),
                                            ("my_plugin_id", "u4"), ("name", "str")],
    "LocationEvent": [("hostname", "str"), ("port", "u4")],
    "PluginConnectedEvent": [("cookie", "u4"), ("pluginID", "u4"), ("errors", "str")],
    "PluginId": [("plugin_id", "u4")],
    "PluginIdForServiceReplyEvent": [("cookie", "u4"), ("service_name", "str"),
                                     ("plugin_id", "u4"), ("found", "u1")],
    "RNBlockReservedEvent": [("rn_list", "u32s")],
    "RequestLogDump": [("reason", "str"), ("trace", "u1"), ("trace_filename", "str"),
                       ("history_dir", "str"), ("history_buf_size", "u8")],
    "ShutdownNowEvent": [("shutdown_message", "str")],
    "StartLogging": [("log_full_message", "u1")],
    "StartPlugin": [("args", "strs"), ("cookie", "u4"), ("working_dir", "str"),
                    ("envs", "strs")],
    "ValueOfNameOnPluginEvent": [("plugin_id", "u4"), ("name", "str"), ("value", "str")],
}

# The plug-in's outgoing messages, which this broker accepts: kind and
# request fields.
MESSAGES = {
    "ConnectionAcceptedEvent": (0x02, [("serviceRN", "u4"), ("remoteRN", "u4"),
                                       ("accept", "u1")]),
    "DebugPlugin": (0x02, [("plugin_name", "str"), ("do_debug", "u1"), ("debugger", "str"),
                           ("debugger_opts", "str"), ("debug_format", "strs")]),
    "DropServiceConnection": (0x02, [("localRN", "u4"), ("serviceRN", "u4")]),
    "DumpPluginLog": (0x12, [("plugin_id", "u4"), ("reason", "str"), ("trace", "u1"),
                             ("trace_filename", "str"), ("history_dir", "str"),
                             ("history_buf_size", "u8")]),
    "GetConnectedPluginInfo": (0x01, []),
    "GetEnvironmentVariable": (0x11, [("variable", "str")]),
    "LogMessageEvent": (0x02, [("message", "str")]),
    "NumPersistentServices": (0x01, []),
    "PersistentService": (0x02, [("persistent", "u1")]),
    "RegisterServiceList": (0x02, [("name_list", "strs")]),
    "ReleaseRN": (0x02, [("rn", "u4")]),
    "RequestLocation": (0x02, []),
    "RequestPluginConnect": (0x02, [("host", "str"), ("port", "u4"), ("cookie", "u4")]),
    "RequestPluginIdForService": (0x02, [("cookie", "u4"), ("serviceName", "str"),
                                         ("working_dir", "str"),
                                         ("startup_if_not_running", "u1")]),
    "RequestPluginLaunch": (0x02, [("argv", "strs"), ("cookie", "u4"), ("client_start", "u1"),
                                   ("working_dir", "str")]),
    "RequestServiceConnection": (0x02, [("serviceName", "str"), ("providingPluginID", "u4"),
                                        ("name_value_pairs", "strs"), ("working_dir", "str"),
                                        ("local_only", "u1"), ("client_cookie", "u4"),
                                        ("no_reuse", "u1"), ("client_start", "u1"),
                                        ("direct_connect", "u1"),
                                        ("direct_connect_port", "u4")]),
    "RequestServiceRouterDisconnect": (0x02, []),
    "RequestValueOfNameOnPlugin": (0x02, [("plugin_id", "u4"), ("name", "str")]),
    "ReserveRNBlock": (0x02, [("count", "u4")]),
    "SetEnvironmentVariable": (0x02, [("variable", "str"), ("value", "str")]),
    "SetWorkingDir": (0x02, [("working_dir", "str")]),
    "ShutdownNow": (0x02, [("shutdown_message", "str")]),
    "StartPluginEvent": (0x02, [("cookie", "u4"), ("success", "u1"), ("error_message", "str")]),
    "ValueOfNameOnPluginResponseEvent": (0x02, [("requesting_plugin_id", "u4"),
                                                ("plugin_id", "u4"), ("name", "str"),
                                                ("value", "str")]),
}

ROUTER_RN = 1
PLUGIN_RN = 2
EVENT_FLAGS = 0x22   # one-way, deliverable at any time


def sort_bytes(names):
    return sorted(names, key=lambda s: s.encode())


class Record:
    """One message of the plug-in: its name, fields and header words."""

    def __init__(self, name, fields, packet):
        self.name = name
        self.fields = fields
        self.packet = packet

    def __repr__(self):
        return "%s %r" % (self.name, self.fields)


def write_field(w, fid, kind, value):
    if kind == "u1":
        w.u8(fid, int(value or 0))
    elif kind == "u4":
        w.u32(fid, int(value or 0))
    elif kind == "u8":
        w.u64(fid, int(value or 0))
    elif kind == "str":
        w.string(fid, value)
    elif kind == "strs":
        items = list(value or [])
        slot = w.begin(fid)
        w.u32(FIELD_IDS["count"], len(items))
        w.u32(22, len(items))
        for s in items:
            w.string(23, s)
        w.end(slot)
    elif kind == "u32s":
        items = list(value or [])
        slot = w.begin(fid)
        w.u32(FIELD_IDS["count"], len(items))
        w.counted_u32s(FIELD_IDS["data"], items)
        w.end(slot)


def read_field(r, name, kind):
    if kind in ("u1", "u4", "u8"):
        return r.num(name)
    if kind == "str":
        return r.string(name)
    if kind == "strs":
        s = r.struct(name)
        count = s.num("count")
        n = s.num(22)
        return {"count": count, "data": [s.string(23) for _ in range(n)]}
    return None


FIELD_IDS = {n: i for i, n in enumerate(sort_bytes(FIELD_NAMES))}


# ---------------------------------------------------------------------------
# The broker

class Broker:
    def __init__(self, timeout=20.0):
        self.timeout = timeout
        self.listen = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listen.bind(("127.0.0.1", 0))
        self.listen.listen(1)
        self.port = self.listen.getsockname()[1]
        self.sock = None
        self.proc = None
        self.inbuf = b""
        self.seq = 1
        self.closed = False
        self.plugin = None          # the plug-in's negotiation items
        self.plugin_ids = {}        # field name -> the plug-in's id
        self.plugin_msgs = {}       # event name -> the plug-in's number
        self.accepted = sort_bytes(MESSAGES)
        self.records = []           # messages of the router link, in order
        self.first = None           # the first packet of the router link
        self.unknown = []           # router-link packets not understood
        self.routed = {}            # (sender, receiver) -> packets of other RN pairs
        # Services this broker hands out: name -> play(record), which answers
        # the (localRN, serviceRN) of the new connection, or None to refuse.
        self.services = {}

    # -- process ------------------------------------------------------------
    def start(self, exe, args, cwd=None):
        base = os.path.join(cwd or ".", "srbroker_%d" % os.getpid())
        self.stdout_path, self.stderr_path = base + ".out", base + ".err"
        out = open(self.stdout_path, "wb")
        err = open(self.stderr_path, "wb")
        argv = [exe] + [a.replace("{port}", str(self.port)) for a in args]
        self.proc = subprocess.Popen(argv, stdout=out, stderr=err, cwd=cwd)
        out.close()
        err.close()

    def accept(self):
        self.listen.settimeout(self.timeout)
        try:
            self.sock, _ = self.listen.accept()
        except socket.timeout:
            raise dc.ProtocolError("ostrix did not connect to the broker")
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def wait_exit(self, limit):
        try:
            return self.proc.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            return None

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("latin-1")

    def stdout(self):
        with open(self.stdout_path, "rb") as f:
            return f.read().decode("latin-1")

    def cleanup(self):
        if self.sock:
            self.sock.close()
            self.sock = None
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for p in (getattr(self, "stdout_path", None), getattr(self, "stderr_path", None)):
            if p and os.path.exists(p):
                os.unlink(p)

    # -- packets ------------------------------------------------------------
    def next_seq(self):
        self.seq = (self.seq + 1) & 0xFFFFFFFF or 1
        return self.seq

    def send_raw(self, sender, receiver, cls, number, flags, payload, answered=0):
        seq = self.next_seq()
        self.sock.sendall(dc.frame(sender, receiver, seq, answered, cls, number, flags, payload))
        return seq

    def pump(self, deadline):
        """Reads what arrives before the deadline; False once closed."""
        if self.closed:
            return False
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise dc.ProtocolError("timed out")
        self.sock.settimeout(min(remaining, 0.2))
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            return True
        except OSError:
            data = b""
        if not data:
            self.closed = True
            return False
        self.inbuf += data
        packets, self.inbuf = dc.cut_packets(self.inbuf)
        for p in packets:
            self.handle(p)
        return True

    def handle(self, p):
        if (p.sender, p.receiver) != (PLUGIN_RN, ROUTER_RN):
            self.routed.setdefault((p.sender, p.receiver), []).append(p)
            return
        if self.first is None:
            self.first = p
        if p.cls == dc.CLASS_CONTROL and p.number == dc.CTL_NEGOTIATE:
            items = dc.parse_text(p.payload)
            self.plugin = items
            self.plugin_ids = {n: i for i, n in enumerate(items.get("tags", []))}
            for m in items.get("msgs", []):
                self.plugin_msgs[m["name"]] = dc.number(m["id"])
            self.records.append(Record("CTL_MID_NEGOTIATE", items, p))
        elif p.cls == dc.CLASS_BINARY and p.number < len(self.accepted):
            name = self.accepted[p.number]
            r = dc.Reader(p.payload, self.plugin_ids)
            fields = {n: read_field(r, n, k) for n, k in MESSAGES[name][1]}
            self.records.append(Record(name, fields, p))
            if p.flags & dc.FLAG_REPLY_WANTED:
                self.answer(name, p)
            if name == "RequestServiceConnection":
                self.reply_connection(fields)
        else:
            self.unknown.append(p)

    def answer(self, name, p):
        w = dc.Writer()
        if name == "NumPersistentServices":
            w.u32(FIELD_IDS["num_persistent"], 1)
            w.u32(FIELD_IDS["num_total"], 1)
        elif name == "GetEnvironmentVariable":
            w.string(FIELD_IDS["value"], "")
        self.send_raw(ROUTER_RN, PLUGIN_RN, dc.CLASS_REPLY, dc.CLASS_REPLY, 0, bytes(w.b),
                      answered=p.seq)

    def reply_connection(self, fields):
        """ConnectionReplyEvent for a requested service: found and accepted
        on the RN pair its player gives, else neither."""
        name = fields["serviceName"]
        play = self.services.get(name)
        pair = play(fields) if play else None
        local_rn, service_rn = pair or (0, 0)
        self.event("ConnectionReplyEvent", serviceName=name, localRN=local_rn,
                   wasFound=int(pair is not None), is_shared_object=0,
                   wasAccepted=int(pair is not None), serviceRN=service_rn, plugin_id=9,
                   plugin_pid=os.getpid(), shared_object_name="",
                   client_cookie=fields["client_cookie"],
                   error_msg=None if pair else "no such service")

    def negotiate(self):
        """Waits for the plug-in's negotiation and answers with ours."""
        self.wait_for(lambda: self.plugin is not None, "the plug-in's negotiation")
        msgs = ["{ " + dc.text_u32("id", i) + dc.text_word("name", n) +
                dc.text_u32("flags", MESSAGES[n][0]) + " } " for i, n in enumerate(self.accepted)]
        text = (dc.text_word("name", "router") + dc.text_quoted("vstamp", "1") +
                dc.text_u32("flags", 0) +
                dc.text_array("tags", [n + " " for n in sort_bytes(FIELD_NAMES)]) +
                dc.text_array("msgs", msgs))
        self.send_raw(ROUTER_RN, PLUGIN_RN, dc.CLASS_CONTROL, dc.CTL_NEGOTIATE, dc.FLAG_ONE_WAY,
                      text.encode())

    def event(self, event_name, number=None, **fields):
        """Sends one event; number overrides the plug-in's message number."""
        w = dc.Writer()
        for fname, kind in EVENTS.get(event_name, []):
            if fname in fields:
                write_field(w, FIELD_IDS[fname], kind, fields[fname])
        if number is None:
            number = self.plugin_msgs[event_name]
        self.send_raw(ROUTER_RN, PLUGIN_RN, dc.CLASS_BINARY, number, EVENT_FLAGS, bytes(w.b))

    def wait_for(self, pred, what, timeout=None):
        deadline = time.monotonic() + (timeout or self.timeout)
        while not pred():
            if time.monotonic() > deadline:
                raise dc.ProtocolError("timed out waiting for %s" % what)
            if not self.pump(deadline) and not pred():
                raise dc.ProtocolError("connection closed waiting for %s" % what)

    def wait_record(self, name, start=0, timeout=None):
        """The first record of that name at or after index start."""
        found = []

        def seen():
            for r in self.records[start:]:
                if r.name == name:
                    found.append(r)
                    return True
            return False
        self.wait_for(seen, name, timeout)
        return found[0]

    def drain(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                if not self.pump(deadline):
                    return False
            except dc.ProtocolError:
                break
        return True

    def names(self, start=0):
        return [r.name for r in self.records[start:]]


class RoutedDebugger(dc.Debugger):
    """The test debugger on a virtual connection of the broker's socket:
    this side is RN remote_rn, the service serviceRN."""

    def __init__(self, broker, service_rn, remote_rn, timeout=20.0):
        super().__init__(timeout=timeout)
        self.listen.close()
        self.broker = broker
        self.service_rn = service_rn
        self.remote_rn = remote_rn

    def send_packet(self, cls, number, flags, payload, answered=0):
        return self.broker.send_raw(self.remote_rn, self.service_rn, cls, number, flags,
                                    payload, answered)

    def pump(self, deadline):
        alive = self.broker.pump(deadline)
        queue = self.broker.routed.pop((self.service_rn, self.remote_rn), [])
        for p in queue:
            self.handle(p)
        return alive or bool(queue)

    def close(self):
        pass


class DirectDebugger(dc.Debugger):
    """The test debugger on a socket of its own that ostrix connects to."""

    def __init__(self, service_rn, remote_rn, timeout=20.0):
        super().__init__(timeout=timeout)
        self.service_rn = service_rn
        self.remote_rn = remote_rn

    def accept(self):
        self.listen.settimeout(self.timeout)
        try:
            self.sock, _ = self.listen.accept()
        except socket.timeout:
            raise dc.ProtocolError("ostrix did not connect directly")
        self.sock.settimeout(self.timeout)

    def send_packet(self, cls, number, flags, payload, answered=0):
        seq = self.next_seq()
        self.sock.sendall(dc.frame(self.remote_rn, self.service_rn, seq, answered, cls, number,
                                   flags, payload))
        return seq


def synchronize(debugger):
    """The service side synchronises once negotiated: our half of it."""
    debugger.send_packet(dc.CLASS_CONTROL, 3, dc.FLAG_ONE_WAY, b"")


# ---------------------------------------------------------------------------
# Scenarios: each runs ostrix against the broker and lists what failed.

PLUGIN_ID = 0x10007


class Checks:
    def __init__(self):
        self.failures = []

    def eq(self, what, got, want):
        if got != want:
            self.failures.append("%s is %r, expected %r" % (what, got, want))

    def true(self, what, cond):
        if not cond:
            self.failures.append(what)


def start_plugin(b, c, args, cwd):
    """Starts ostrix, negotiates, sends the plugin id; the records index
    after the plug-in's negotiation."""
    b.start(OSTRIX, args, cwd)
    b.accept()
    b.negotiate()
    b.event("PluginId", plugin_id=PLUGIN_ID)
    return 1


def connect_routed(b, c, service_rn=40, remote_rn=100, pairs=("cwd", "/d")):
    """The debugger's routed connection to the simulator's service."""
    b.event("RNBlockReservedEvent", rn_list=[service_rn, service_rn + 1, service_rn + 2])
    start = len(b.records)
    b.event("ConnectionRequestedEvent", requesting_plugin_id=9,
            requesting_plugin_pid=os.getpid(), serviceRN=service_rn, remoteRN=remote_rn,
            name_value_pairs=list(pairs), direct_connect=0, direct_connect_port=0,
            direct_connect_addr="")
    acc = b.wait_record("ConnectionAcceptedEvent", start)
    c.eq("ConnectionAcceptedEvent", acc.fields,
         {"serviceRN": service_rn, "remoteRN": remote_rn, "accept": 1})
    d = RoutedDebugger(b, service_rn, remote_rn, timeout=b.timeout)
    d.negotiate()
    c.eq("the service's role", d.peer.get("name"), "target")
    synchronize(d)
    return d


def scenario_negotiation(b, c, cwd):
    start_plugin(b, c, ["-connect_servicerouter", "{port}"], cwd)
    first = b.first
    c.eq("first packet (class, number)", (first.cls, first.number), (dc.CLASS_CONTROL,
                                                                    dc.CTL_NEGOTIATE))
    c.eq("first packet RNs", (first.sender, first.receiver), (2, 1))
    p = b.plugin
    c.eq("name", p.get("name"), "plugin")
    c.eq("vstamp", p.get("vstamp"), "1")
    c.eq("flags", dc.number(p.get("flags")), 0)
    tags = p.get("tags", [])
    c.eq("tag count", len(tags), 69)
    c.eq("first and last tag", (tags[:1], tags[-1:]), (["_exec"], ["working_dir"]))
    c.true("pluginID before plugin_id",
           "pluginID" in tags and "plugin_id" in tags and
           tags.index("pluginID") < tags.index("plugin_id"))
    msgs = p.get("msgs", [])
    c.eq("message count", len(msgs), 14)
    c.eq("message flags", sorted({dc.number(m["flags"]) for m in msgs}), [0x12])
    c.eq("messages in name order", [m["name"] for m in msgs],
         sort_bytes([m["name"] for m in msgs]))
    b.wait_record("PersistentService")
    b.drain(0.5)
    c.eq("after the plugin id", b.names(1), ["RegisterServiceList", "PersistentService"])
    c.eq("service list", b.records[1].fields["name_list"],
         {"count": 1, "data": ["dbserv.ostrix"]})
    c.eq("persistent", b.records[2].fields["persistent"], 0)
    for r in b.records[1:]:
        c.eq("call-chain origin of %s" % r.name, r.packet.words[9] >> 16, 7)
    # The broker's shutdown order ends the program at once, sending nothing.
    n = len(b.records)
    b.event("ShutdownNowEvent", shutdown_message="bye")
    status = b.wait_exit(5)
    c.eq("exit status after ShutdownNowEvent", status, 0)
    b.drain(0.3)
    c.eq("sent after ShutdownNowEvent", b.names(n), [])


def scenario_start_cookie(b, c, cwd):
    start_plugin(b, c, ["-connect_servicerouter", "{port}", "-sr_client_start_cookie", "5"], cwd)
    b.wait_record("PersistentService")
    c.eq("order", b.names(1), ["StartPluginEvent", "SetWorkingDir", "RegisterServiceList",
                               "PersistentService"])
    c.eq("StartPluginEvent", b.records[1].fields,
         {"cookie": 5, "success": 1, "error_message": ""})
    c.eq("SetWorkingDir", b.records[2].fields["working_dir"], os.path.realpath(cwd))
    b.event("ShutdownNowEvent", shutdown_message="")
    c.eq("exit status", b.wait_exit(5), 0)


def scenario_debug_option(b, c, cwd):
    start_plugin(b, c, ["-connect_servicerouter", "{port}", "-sr_debug", "x"], cwd)
    b.wait_record("PersistentService")
    c.eq("order", b.names(1), ["RegisterServiceList", "DebugPlugin", "PersistentService"])
    c.eq("DebugPlugin", b.records[2].fields,
         {"plugin_name": "x", "do_debug": 1, "debugger": None, "debugger_opts": None,
          "debug_format": {"count": 0, "data": []}})
    b.event("ShutdownNowEvent", shutdown_message="")
    c.eq("exit status", b.wait_exit(5), 0)
    c.true("incompatible-options warning",
           "Incompatible options specified, defaulting to connecting to launching "
           "ServiceRouter." in b.stderr())


def scenario_routed(b, c, cwd):
    log = os.path.join(cwd, "f")
    start_plugin(b, c, ["-sr_log", "f", "-connect_servicerouter", "{port}"], cwd)
    b.wait_record("PersistentService")
    # A message number the plug-in does not know is logged and dropped.
    n = len(b.records)
    b.event("Unknown", number=14)
    d = connect_routed(b, c)
    c.eq("what the unknown message drew", [x for x in b.names(n)
                                            if x != "ConnectionAcceptedEvent"], [])
    c.eq("accept events", b.names(n).count("ConnectionAcceptedEvent"), 1)
    reply = d.request("GetServerInfo", {"protocolRev": 13})
    c.eq("GetServerInfo result", reply["result"], 1)
    c.eq("prompt", reply["server_info"]["prompt"], "ostrix% ")
    n = len(b.records)
    reply = d.request("Quit", {"target_dead": 0})
    c.eq("Quit result", reply["result"], 1)
    b.wait_record("RequestServiceRouterDisconnect", n)
    status = b.wait_exit(2)
    c.eq("exit status after Quit", status, 0)
    text = open(log, encoding="latin-1").read()
    for want in ["Created global ServiceRouter_Proxy.",
                 "RECV: PluginId: plugin_id:0x10007",
                 "RECV: RNBlockReservedEvent: rn_list:{count:0x3 data:0x28, 0x29, 0x2a, }",
                 "RECV: ServiceRouter_plugin_Impl: Received unknown message ID: 14",
                 "SEND: ConnectionAcceptedEvent: serviceRN:0x28, remoteRN:0x64, accept:0x1"]:
        c.true("log line %r" % want, want in text)


def scenario_dropped(b, c, cwd):
    start_plugin(b, c, ["-connect_servicerouter", "{port}"], cwd)
    b.wait_record("PersistentService")
    d = connect_routed(b, c)
    c.eq("GetServerInfo result", d.request("GetServerInfo", {"protocolRev": 13})["result"], 1)
    n = len(b.records)
    b.event("ConnectionDroppedEvent", serviceRN=40, remoteRN=100)
    b.wait_record("RequestServiceRouterDisconnect", n)
    c.eq("still running before the broker closes", b.proc.poll(), None)
    b.sock.close()
    b.sock = None
    c.eq("exit status once the broker closed", b.wait_exit(10), 0)


def scenario_refusals(b, c, cwd):
    start_plugin(b, c, ["-connect_servicerouter", "{port}"], cwd)
    b.wait_record("PersistentService")
    b.event("RNBlockReservedEvent", rn_list=[40])
    for plugin_id, service_rn, remote_rn in [(9, 99, 101), (0xFFFFFFFF, 40, 102)]:
        n = len(b.records)
        b.event("ConnectionRequestedEvent", requesting_plugin_id=plugin_id,
                requesting_plugin_pid=1, serviceRN=service_rn, remoteRN=remote_rn,
                name_value_pairs=[], direct_connect=0, direct_connect_port=0,
                direct_connect_addr=None)
        acc = b.wait_record("ConnectionAcceptedEvent", n)
        b.drain(0.3)
        c.eq("refusal of %d/%d" % (service_rn, remote_rn), acc.fields,
             {"serviceRN": service_rn, "remoteRN": remote_rn, "accept": 0})
        c.eq("messages after refusal of %d" % service_rn, b.names(n),
             ["ConnectionAcceptedEvent"])
        c.eq("routed packets", b.routed, {})
    # A direct connection to the debugger's own socket, same RN pair.
    d = DirectDebugger(40, 100, timeout=b.timeout)
    n = len(b.records)
    b.event("ConnectionRequestedEvent", requesting_plugin_id=9, requesting_plugin_pid=1,
            serviceRN=40, remoteRN=100, name_value_pairs=["cwd", "/d", "odd"],
            direct_connect=1, direct_connect_port=d.port, direct_connect_addr="127.0.0.1")
    acc = b.wait_record("ConnectionAcceptedEvent", n)
    c.eq("direct accept", acc.fields, {"serviceRN": 40, "remoteRN": 100, "accept": 1})
    d.accept()
    d.negotiate()
    synchronize(d)
    c.eq("GetServerInfo result (direct)", d.request("GetServerInfo", {"protocolRev": 13})["result"],
         1)
    c.eq("direct Quit", d.request("Quit", {"target_dead": 0})["result"], 1)
    b.wait_record("RequestServiceRouterDisconnect", n)
    c.eq("exit status", b.wait_exit(5), 0)
    c.eq("routed packets", b.routed, {})
    d.sock.close()


def scenario_closed_port(b, c, cwd):
    # A port where nothing listens: the broker's own, closed first.
    b.listen.close()
    b.start(OSTRIX, ["-connect_servicerouter", str(b.port)], cwd)
    deadline = time.monotonic() + 5
    want = "Unable to connect to ServiceRouter who launched us."
    while want not in b.stderr() and time.monotonic() < deadline:
        time.sleep(0.05)
    c.true("the connect error on standard error at once (got %r)" % b.stderr(),
           want in b.stderr())
    # No connection can come through a broker never reached.
    c.eq("exit status", b.wait_exit(10), 1)
    c.true("the link set-up's failure", "Could not connect to PANDO" in b.stdout() + b.stderr())


def scenario_closed_in_negotiation(b, c, cwd):
    """The broker goes away before negotiating: the start-up fails, no hang."""
    b.start(OSTRIX, ["-connect_servicerouter", "{port}"], cwd)
    b.accept()
    b.wait_for(lambda: b.plugin is not None, "the plug-in's negotiation")
    b.sock.close()
    b.sock = None
    c.eq("exit status", b.wait_exit(15), 1)
    err = b.stdout() + b.stderr()
    for want in ["Negotiation with ServiceRouter failed during initialization",
                 "Unable to initialize service router.", "Could not connect to PANDO"]:
        c.true("report %r (got %r)" % (want, err), want in err)


def scenario_closed_before_plugin_id(b, c, cwd):
    """Negotiated, but the broker closes before giving a plugin id."""
    b.start(OSTRIX, ["-connect_servicerouter", "{port}"], cwd)
    b.accept()
    b.negotiate()
    b.drain(0.3)
    c.eq("sent before the plugin id", b.names(1), [])
    b.sock.close()
    b.sock = None
    c.eq("exit status", b.wait_exit(15), 1)
    c.true("the link set-up's failure", "Could not connect to PANDO" in b.stdout() + b.stderr())


def scenario_standalone(b, c, cwd):
    """"-connect_servicerouter" without a port is no request for the broker."""
    prog = os.path.join(ARM_PROGRAMS, "hello.elf")
    b.start(OSTRIX, ["-semihost", "-cpu=arm7tm", prog, "-connect_servicerouter"], cwd)
    status = b.wait_exit(20)
    c.eq("standalone exit status", status, 0)
    c.true("the program's output", "Hello" in b.stdout() or "hello" in b.stdout())
    c.true("no connection to the broker", b.sock is None)


def scenario_values_and_logging(b, c, cwd):
    start_plugin(b, c, ["-connect_servicerouter", "{port}"], cwd)
    b.wait_record("PersistentService")
    # Other plugins ask for this one's named values through the broker.
    for name, want in (("cwd", os.path.realpath(cwd)), ("nothing", None)):
        n = len(b.records)
        b.event("ForwardedRequestValueOfNameOnPlugin", requesting_plugin_id=9, my_plugin_id=7,
                name=name)
        r = b.wait_record("ValueOfNameOnPluginResponseEvent", n)
        c.eq("answer for %s" % name, r.fields,
             {"requesting_plugin_id": 9, "plugin_id": 7, "name": name, "value": want})
    # From StartLogging on, the protocol log of later connections is forwarded.
    b.event("StartLogging", log_full_message=0)
    d = connect_routed(b, c)
    n = len(b.records)
    c.eq("GetServerInfo result", d.request("GetServerInfo", {"protocolRev": 13})["result"], 1)
    b.wait_for(lambda: any(r.name == "LogMessageEvent" and
                           "RECV: GetServerInfo: " in (r.fields.get("message") or "")
                           for r in b.records[n:]), "the forwarded GetServerInfo line")
    pid = b.proc.pid
    head = re.compile(r"^\d\d:\d\d:\d\d\.\d{6}: ostrix\(%d\): [^()]*\(40,100\): " % pid)
    lines = [r.fields.get("message") or "" for r in b.records if r.name == "LogMessageEvent"]
    got = [m for m in lines if "RECV: GetServerInfo: " in m]
    c.true("forwarded line form: %r" % got[:1], got and head.match(got[0]))
    c.true("a forwarded line about LogMessageEvent",
           not any("LogMessageEvent" in m for m in lines))
    # The event-log dump goes into the directory the broker names.
    dump = os.path.join(cwd, "dump")
    os.mkdir(dump)
    b.event("RequestLogDump", reason="r", trace=0, trace_filename="", history_dir=dump,
            history_buf_size=0xffffffffffffffff)
    b.wait_for(lambda: any(f.startswith("%d_" % pid) and f.endswith(".rne")
                           for f in os.listdir(dump)), "the dump file")
    b.event("ShutdownNowEvent", shutdown_message="")
    c.eq("exit status", b.wait_exit(5), 0)


def expect_failed_run_saying(b, c, link, line):
    """The simulator ends with a status other than 0 once `link` was ended
    for a bound, and says `line` on standard error."""
    status = b.wait_exit(30)
    c.true("exit status %r after %s was ended" % (status, link),
           status is not None and status != 0)
    said = b.stderr()
    c.true("a line naming %s and the bound (got %r)" % (link, said), line in said)


def scenario_burst_while_a_call_waits(b, c, cwd):
    """While a call of the simulator to the routed debugger waits for its
    reply (RegsChanged, which "freq" sends), the broker sends more small
    packets that may not run during that call than the link holds, and only
    then the reply: the simulator ends the router link, says so naming the
    link and the bound, and exits with a status other than 0."""
    start_plugin(b, c, ["-connect_servicerouter", "{port}"], cwd)
    b.wait_record("PersistentService")
    d = connect_routed(b, c)
    # The link has started: a request of the debugger's is answered.
    c.eq("GetServerInfo result", d.request("GetServerInfo", {"protocolRev": 13})["result"], 1)
    burst = BURST_PACKETS

    class Bursting(RoutedDebugger):
        def on_request(self, p):
            name = self.accepted[p.number] if p.number < len(self.accepted) else None
            try:
                if name == "RegsChanged":
                    # Control messages from 9 on run only within the call
                    # that is waiting, which these are not part of.
                    one = dc.frame(ROUTER_RN, PLUGIN_RN, 0, 0, dc.CLASS_CONTROL, 9, 0, b"")
                    b.sock.sendall(one * burst)
                super().on_request(p)
            except OSError:
                # The simulator may close the link before all is sent.
                b.closed = True

    d.__class__ = Bursting
    try:
        d.request("DirectCommand", {"command": "freq 10"})
        c.true("the command was answered after the burst", False)
    except dc.ProtocolError:
        pass
    # Through the message hook: the debugger's link is gone with the
    # router's, so the line goes to standard error, as without a debugger.
    expect_failed_run_saying(b, c, "the router link",
                             "error: the connection to the service-router broker was closed: "
                             "more than 4096 of its messages waited to be handled")


# More than the link holds of messages waiting to run.
BURST_PACKETS = 5000


def scenario_oversized_packet(b, c, cwd):
    """Before any debugger connects, the broker sends a packet header whose
    payload is larger than a packet may carry: the simulator ends the
    router link, says so naming the link and the bound, and exits with a
    status other than 0."""
    start_plugin(b, c, ["-connect_servicerouter", "{port}"], cwd)
    b.wait_record("PersistentService")
    header = struct.pack("<11I", dc.HEADER_BYTES, 32 << 20, ROUTER_RN, PLUGIN_RN, b.next_seq(),
                         0, dc.CLASS_BINARY, 0, EVENT_FLAGS, 0, 0)
    b.sock.sendall(header)
    expect_failed_run_saying(b, c, "the router link",
                             "error: the connection to the service-router broker was closed: "
                             "it sent a packet of 33554432 bytes, more than the 16 MiB a packet "
                             "may carry")


def scenario_direct_debugger_oversized_packet(b, c, cwd):
    """The debugger, connected directly, sends a packet larger than a
    packet may carry: the simulator closes that connection and says so
    naming the debugger and the bound; once the broker drops the
    connection and closes the router link, the run ends with a status
    other than 0."""
    start_plugin(b, c, ["-connect_servicerouter", "{port}"], cwd)
    b.wait_record("PersistentService")
    b.event("RNBlockReservedEvent", rn_list=[40])
    d = DirectDebugger(40, 100, timeout=b.timeout)
    n = len(b.records)
    b.event("ConnectionRequestedEvent", requesting_plugin_id=9, requesting_plugin_pid=1,
            serviceRN=40, remoteRN=100, name_value_pairs=["cwd", "/d"], direct_connect=1,
            direct_connect_port=d.port, direct_connect_addr="127.0.0.1")
    b.wait_record("ConnectionAcceptedEvent", n)
    d.accept()
    d.negotiate()
    synchronize(d)
    c.eq("GetServerInfo result", d.request("GetServerInfo", {"protocolRev": 13})["result"], 1)
    d.sock.sendall(struct.pack("<11I", dc.HEADER_BYTES, 32 << 20, 100, 40, d.next_seq(), 0,
                               dc.CLASS_BINARY, 0, dc.FLAG_REPLY_WANTED, 0, 0))
    c.true("the simulator closed the debugger's connection", d.closed_in_order(b.timeout))
    n = len(b.records)
    b.event("ConnectionDroppedEvent", serviceRN=40, remoteRN=100)
    b.wait_record("RequestServiceRouterDisconnect", n)
    b.sock.close()
    b.sock = None
    expect_failed_run_saying(b, c, "the debugger's connection",
                             "error: the connection to the debugger was closed: it sent a packet "
                             "of 33554432 bytes, more than the 16 MiB a packet may carry")
    d.sock.close()


SCENARIOS = {
    "burst_while_a_call_waits": scenario_burst_while_a_call_waits,
    "oversized_packet": scenario_oversized_packet,
    "direct_debugger_oversized_packet": scenario_direct_debugger_oversized_packet,
    "negotiation": scenario_negotiation,
    "start_cookie": scenario_start_cookie,
    "debug_option": scenario_debug_option,
    "routed": scenario_routed,
    "dropped": scenario_dropped,
    "refusals": scenario_refusals,
    "closed_port": scenario_closed_port,
    "closed_in_negotiation": scenario_closed_in_negotiation,
    "closed_before_plugin_id": scenario_closed_before_plugin_id,
    "standalone": scenario_standalone,
    "values_and_logging": scenario_values_and_logging,
}

OSTRIX = None
ARM_PROGRAMS = None


def selftest():
    names = sort_bytes(FIELD_NAMES)
    assert len(names) == 69 and names[0] == "_exec" and names[-1] == "working_dir"
    assert names.index("pluginID") < names.index("plugin_id")
    assert len(EVENTS) == 14 and len(MESSAGES) == 24
    # A counted list and a counted array read back through the reader.
    w = dc.Writer()
    write_field(w, 7, "strs", ["a", None, "c"])
    write_field(w, 8, "u32s", [40, 41])
    r = dc.Reader(bytes(w.b), {n: i for i, n in enumerate(names)})
    lst = r.struct(7)
    assert lst.num("count") == 3 and lst.num(22) == 3
    assert [lst.string(23) for _ in range(3)] == ["a", None, "c"]
    arr = r.struct(8)
    assert arr.num("count") == 2 and arr.counted_u32s("data") == [40, 41]
    print("selftest passed")
    return 0


def main(argv):
    global OSTRIX, ARM_PROGRAMS
    if "--selftest" in argv:
        return selftest()
    opts = dict(zip(argv[1::2], argv[2::2]))
    OSTRIX = opts["--ostrix"]
    ARM_PROGRAMS = opts.get("--programs", ".")
    cwd = opts.get("--cwd", ".")
    b = Broker(timeout=float(opts.get("--timeout", "20")))
    c = Checks()
    try:
        SCENARIOS[opts["--scenario"]](b, c, cwd)
    except dc.ProtocolError as e:
        c.failures.append("protocol: %s" % e)
    finally:
        err = b.stderr() if getattr(b, "stderr_path", None) and os.path.exists(b.stderr_path) else ""
        out = b.stdout() if getattr(b, "stdout_path", None) and os.path.exists(b.stdout_path) else ""
        records = list(b.records)
        b.cleanup()
    for f in c.failures:
        print("FAIL " + f)
    if c.failures:
        print("---- messages ----")
        for r in records:
            print(r)
        print("---- ostrix stdout ----\n" + out + "\n---- ostrix stderr ----\n" + err)
        return 1
    print("scenario passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
