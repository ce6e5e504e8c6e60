"""The message transport as the Python test peers speak it: packet framing,
the text form of control messages, tagged binary fields, negotiation of
field and message names, requests, replies and one-way messages over one
TCP connection.

Standard library only, written from the protocol. Every wait has a
deadline; a peer that falls silent raises ProtocolError instead of
hanging the test.

    peer = Peer(sock, local_rn=2, remote_rn=1, timeout=20)
    peer.negotiate("collector", "my stamp", field_names, {"Msg": kind, ...})
    reply = peer.request("ReadRegister", writer_bytes)      # a Reader
    peer.send_oneway("TraceAbortDownload", writer_bytes)
Incoming binary requests go to peer.on_message(name, packet, reader),
which returns the reply payload (bytes) or None.
"""

import socket
import struct
import time

HEADER_WORDS = 11
HEADER_BYTES = HEADER_WORDS * 4
CLASS_CONTROL = 12
CLASS_BINARY = 15
CLASS_REPLY = 0xFFFFFFFF
FLAG_REPLY_WANTED = 0x1
FLAG_ONE_WAY = 0x2
CTL_NEGOTIATE = 1
CTL_SYNC = 3

# Fixed ids of pointer arrays: the element count, then each element.
ARRAY_COUNT_ID = 22
ARRAY_ELEMENT_ID = 23


class ProtocolError(Exception):
    pass


# ---------------------------------------------------------------------------
# Packets

class Packet:
    def __init__(self, words, payload):
        self.words = list(words)
        self.payload = payload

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
    """One packet's bytes: the payload aligned to 4 and a zero word added."""
    body = payload + b"\0" * (pad4(len(payload)) - len(payload)) + b"\0\0\0\0"
    header = struct.pack("<11I", HEADER_BYTES, len(body), sender, receiver, seq, answered,
                         cls & 0xFFFFFFFF, number & 0xFFFFFFFF, flags, 0, 0)
    return header + body


def cut_packets(buf):
    """The complete packets at the front of buf, and the bytes left."""
    out = []
    pos = 0
    while len(buf) - pos >= 8:
        hlen, plen = struct.unpack_from("<Ii", buf, pos)
        if hlen < 32 or hlen > 128 or hlen % 4 or plen < 0:
            raise ProtocolError("invalid packet header")
        if len(buf) - pos < hlen + plen:
            break
        n = min(hlen // 4, HEADER_WORDS)
        words = list(struct.unpack_from("<%dI" % n, buf, pos)) + [0] * (HEADER_WORDS - n)
        out.append(Packet(words, bytes(buf[pos + hlen:pos + hlen + plen])))
        pos = min(len(buf), pos + pad4(hlen + plen))
    return out, buf[pos:]


# ---------------------------------------------------------------------------
# Text form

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
    """The text form as Python values: a dict of named items (a repeated
    name keeps its first value), lists for arrays, str for words and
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
            if self.i >= len(self.t) or self.t[self.i] in closer:
                return out
            colon = self.t.find(":", self.i)
            if colon < 0:
                raise ProtocolError("text item without a colon")
            name = self.t[self.i:colon]
            self.i = colon + 1
            out.setdefault(name, self.value())

    def value(self):
        self.spaces()
        if self.i < len(self.t) and self.t[self.i] == "(":
            self.i = self.t.index(")", self.i) + 1
            self.spaces()
        c = self.t[self.i] if self.i < len(self.t) else ""
        if c == "[":
            self.i += 1
            vals = []
            while True:
                self.spaces()
                if self.i >= len(self.t):
                    raise ProtocolError("array not closed")
                if self.t[self.i] == "]":
                    self.i += 1
                    return vals
                vals.append(self.value())
        if c == "{":
            self.i += 1
            d = self.items("}")
            if self.i < len(self.t):
                self.i += 1
            return d
        if c == '"':
            self.i += 1
            s = []
            while self.i < len(self.t) and self.t[self.i] != '"':
                if self.t[self.i] == "\\" and self.i + 1 < len(self.t):
                    self.i += 1
                    s.append("\n" if self.t[self.i] == "n" else self.t[self.i])
                else:
                    s.append(self.t[self.i])
                self.i += 1
            self.i += 1
            return "".join(s)
        start = self.i
        while self.i < len(self.t) and self.t[self.i] not in " ]}":
            self.i += 1
        word = self.t[start:self.i]
        return None if word == "null" else word


def parse_text(payload):
    return TextParser(payload.split(b"\0", 1)[0].decode("latin-1")).items("")


def number(word):
    """A number of the text form: hex with 0x, else decimal, signed."""
    if word is None:
        return 0
    w = word.strip()
    neg = w.startswith("-")
    w = w.lstrip("+-")
    v = int(w, 16) if w.lower().startswith("0x") else int(w or "0", 10)
    return -v if neg else v


# ---------------------------------------------------------------------------
# Tagged binary fields

T_STRING, T_U8, T_U16, T_U32, T_U64, T_F32, T_STRUCT, T_ARRAY = (
    0x10, 0x21, 0x22, 0x24, 0x28, 0x34, 0x40, 0x50)


class Writer:
    """Appends tagged fields; offsets count from the payload's start, which
    is 4-aligned on the wire."""

    def __init__(self):
        self.b = bytearray()

    def align(self, n):
        while len(self.b) % n:
            self.b.append(0)

    def raw_u32(self, v):
        self.align(4)
        self.b += struct.pack("<I", v & 0xFFFFFFFF)

    def tag(self, fid, typ):
        self.raw_u32(((fid & 0xFFFFFF) << 8) | typ)

    def u8(self, fid, v):
        self.tag(fid, T_U8)
        self.b.append(v & 0xFF)

    def u32(self, fid, v):
        self.tag(fid, T_U32)
        self.raw_u32(v)

    def u64(self, fid, v):
        self.tag(fid, T_U64)
        self.raw_u32(v >> 32)
        self.raw_u32(v)

    def f32(self, fid, v):
        self.tag(fid, T_F32)
        self.b += struct.pack("<f", v)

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

    def counted(self, fid, values, size):
        """A counted block: the count, then each element of size bytes."""
        slot = self.begin(fid, T_ARRAY)
        self.raw_u32(len(values))
        fmt = {1: "<B", 2: "<H", 4: "<I"}[size]
        for v in values:
            self.b += struct.pack(fmt, v)
        self.end(slot)

    def bytes(self):
        return bytes(self.b)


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
            value = data[pos:pos + size]
            end = pos + size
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
    """Fields of one scope found by name (through the peer's ids) or by a
    fixed id. A field is taken once, so repeated ids come out in turn."""

    def __init__(self, data, idmap):
        self.fields = parse_scope(data)
        self.idmap = idmap

    def find(self, name_or_id):
        fid = name_or_id if isinstance(name_or_id, int) else self.idmap.get(name_or_id, -1)
        if fid == -1:
            return None
        for f in self.fields:
            if not f.taken and f.fid == fid:
                f.taken = True
                return f
        return None

    def typed(self, name):
        """(type byte, value) of the next field of that name, or None."""
        f = self.find(name)
        return None if f is None else (f.typ, self.value(f))

    @staticmethod
    def value(f):
        if f.typ == T_U64:
            hi, lo = struct.unpack("<II", f.data[:8])
            return (hi << 32) | lo
        if f.typ == T_F32:
            return struct.unpack("<f", f.data[:4])[0]
        if f.typ == T_STRING:
            return f.data.split(b"\0", 1)[0].decode("latin-1") if f.data else None
        if f.typ in (T_U8, T_U16, T_U32):
            return int.from_bytes(f.data, "little")
        return f.data

    def num(self, name):
        f = self.find(name)
        return 0 if f is None else self.value(f)

    def string(self, name):
        f = self.find(name)
        return None if f is None or f.typ != T_STRING else self.value(f)

    def struct(self, name):
        f = self.find(name)
        return Reader(f.data if f is not None else b"", self.idmap)

    def counted(self, name, size):
        """A counted block's elements (as many as its bytes hold)."""
        f = self.find(name)
        if f is None or len(f.data) < 4:
            return []
        (count,) = struct.unpack_from("<I", f.data)
        avail = (len(f.data) - 4) // size
        fmt = {1: "B", 2: "H", 4: "I"}[size]
        return list(struct.unpack_from("<%d%s" % (min(count, avail), fmt), f.data, 4))

    def names(self, reverse):
        """The names of the fields left, through a reverse id map."""
        return [reverse.get(f.fid, f.fid) for f in self.fields if not f.taken]


# ---------------------------------------------------------------------------
# The connection

class Peer:
    def __init__(self, sock, local_rn, remote_rn, timeout=20.0):
        self.sock = sock
        self.sock.settimeout(timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.local_rn = local_rn
        self.remote_rn = remote_rn
        self.timeout = timeout
        self.inbuf = b""
        self.seq = 1
        self.replies = {}
        self.peer = None          # the peer's negotiation items
        self.peer_ids = {}        # field name -> the peer's id
        self.peer_msgs = {}       # message name -> (the peer's number, kind)
        self.ids = {}             # field name -> our id
        self.accepted = []        # names of the messages we accept, by number
        self.on_message = None    # (name, packet, Reader) -> reply bytes or None

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass

    def send_packet(self, cls, num, flags, payload, answered=0):
        self.seq += 1
        self.sock.sendall(frame(self.local_rn, self.remote_rn, self.seq, answered, cls, num,
                                flags, payload))
        return self.seq

    def pump(self, deadline):
        """Reads and handles what arrives until the deadline; False once the
        connection is closed."""
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise ProtocolError("timed out")
        self.sock.settimeout(min(remaining, 0.5))
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            return True
        except OSError:
            return False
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
            self.apply_negotiation(parse_text(p.payload))
        elif p.cls == CLASS_BINARY:
            name = self.accepted[p.number] if p.number < len(self.accepted) else None
            reply = None
            if self.on_message:
                reply = self.on_message(name, p, Reader(p.payload, self.peer_ids))
            if p.flags & FLAG_REPLY_WANTED:
                self.send_packet(CLASS_REPLY, CLASS_REPLY, 0, reply or b"", answered=p.seq)

    def apply_negotiation(self, items):
        self.peer = items
        self.peer_ids = {name: i for i, name in enumerate(items.get("tags") or [])}
        for m in items.get("msgs") or []:
            self.peer_msgs[m.get("name")] = (number(m.get("id")), number(m.get("flags")))

    def negotiate(self, role, vstamp, field_names, accepted):
        """Sends our description (fields in byte order, accepted messages by
        name with their kinds) and waits for the peer's."""
        names = sorted(field_names, key=lambda s: s.encode())
        self.ids = {n: i for i, n in enumerate(names)}
        self.accepted = sorted(accepted, key=lambda s: s.encode())
        msgs = ["{ " + text_u32("id", i) + text_word("name", n) +
                text_u32("flags", accepted[n]) + " } " for i, n in enumerate(self.accepted)]
        text = (text_word("name", role) + text_quoted("vstamp", vstamp) + text_u32("flags", 0) +
                text_array("tags", [n + " " for n in names]) + text_array("msgs", msgs))
        self.send_packet(CLASS_CONTROL, CTL_NEGOTIATE, FLAG_ONE_WAY, text.encode("latin-1"))
        deadline = time.monotonic() + self.timeout
        while self.peer is None:
            if not self.pump(deadline):
                raise ProtocolError("connection closed during negotiation")

    def number_of(self, name):
        if name not in self.peer_msgs:
            raise ProtocolError("the peer does not accept %s" % name)
        return self.peer_msgs[name][0]

    def request(self, name_or_number, payload, flags=FLAG_REPLY_WANTED):
        """Sends a request and returns the reply packet."""
        num = name_or_number if isinstance(name_or_number, int) else self.number_of(name_or_number)
        seq = self.send_packet(CLASS_BINARY, num, flags, payload)
        deadline = time.monotonic() + self.timeout
        while seq not in self.replies:
            if not self.pump(deadline):
                raise ProtocolError("connection closed awaiting the reply to %s" % name_or_number)
        return self.replies.pop(seq)

    def send_oneway(self, name_or_number, payload, flags=FLAG_ONE_WAY):
        num = name_or_number if isinstance(name_or_number, int) else self.number_of(name_or_number)
        self.send_packet(CLASS_BINARY, num, flags, payload)

    def serve_until(self, done, seconds):
        """Handles incoming messages until done() or the connection closes;
        False when the deadline passed first."""
        deadline = time.monotonic() + seconds
        while not done():
            try:
                if not self.pump(deadline):
                    return done()
            except ProtocolError:
                return False
        return True
