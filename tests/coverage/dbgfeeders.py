#!/usr/bin/env python3
"""The test debugger with the two feeder clients, on top of dbgrequests
(tests/tcserv): besides the debug-server requests a session script may send

  {"send": "@kv", "fields": {"port": P, "space": [number, type, uniquifier],
                             "start": A, "count": N}}
      one block-read request on the KV feeder port; answers
      {"count": n, "data": [bytes]}
  {"send": "@dump", "fields": {"port": P, "entity": [number, type, uniquifier],
                               "address": A, "length": N, "kind": "v", "size": 1}}
      one ReqReadBlock on the system-dump port; answers the same.

Standard library only, written from the feeders' wire: little-endian
32-byte KV requests, text system-dump requests, length-prefixed replies.
Every wait has the session's time-out.
"""

import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tcserv"))

import dbgclient as dc  # noqa: E402
import dbgrequests as dr  # noqa: E402


def reply_of(sock, deadline, pump):
    """One length-prefixed reply, turning the debugger link meanwhile (the
    simulator serves the feeders from the same loop)."""
    buf = b""
    sock.setblocking(False)
    while time.monotonic() < deadline:
        try:
            chunk = sock.recv(65536)
            if not chunk:
                break
            buf += chunk
        except BlockingIOError:
            pump()
            time.sleep(0.01)
        if len(buf) >= 4:
            n = struct.unpack_from("<I", buf)[0]
            if len(buf) >= 4 + n:
                return {"count": n, "data": list(buf[4:4 + n])}
    raise dc.ProtocolError("no feeder reply (got %r)" % buf)


class Debugger(dr.Debugger):
    def request(self, name, fields):
        if name == "@kv":
            space = fields["space"]
            req = struct.pack("<QiIQQ", space[0], space[2], 0, fields["start"], fields["count"])
            return self.feeder(fields["port"], req)
        if name == "@dump":
            entity = fields["entity"]
            text = "(0x%x, 0x%x, 0x%x, 0x%x, %s, %u)" % (
                fields["address"], fields["length"], entity[0], entity[2],
                fields.get("kind", "v"), fields.get("size", 1))
            return self.feeder(fields["port"], b"ReqReadBlock " + text.encode() + b"\n")
        return super().request(name, fields)

    def feeder(self, port, request):
        deadline = time.monotonic() + self.timeout
        with socket.create_connection(("127.0.0.1", port), timeout=self.timeout) as s:
            s.sendall(request)
            return reply_of(s, deadline, lambda: self.drain(0.01))


def main(argv):
    dr.Debugger = Debugger
    return dr.main(argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
