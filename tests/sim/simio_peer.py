#!/usr/bin/env python3
"""An external peripheral for the tests: listens on 127.0.0.1, prints its
port, serves one simulator over the SIMIO protocol (20-byte messages of five
u32 words: time, command, address, size, data) and writes what it received to
a transcript file, one line per message: "<command> <address> <size> <data>"
in hexadecimal, plus lines of its own marked with '#'.

Modes:
  normal  answer the test program (see bare_simio.s)
  swap    the same, after asking in the startup reply for byte-reversed words
  refuse  answer the startup message with data 0xFFFFFFFF
  close   close the connection at the first load
  reset   as normal, and after the first store a reset request, answered
          with the end of the reset once the simulator confirms it
  pause   as normal, and after the first store a pause during which it loads
          target memory with size 3 (no reply) and 4 (its answer is written
          as "# data ok"), and sends a STOP and an error report (both
          reported by the simulator)
A mode ending in "-stdio" serves the simulator that started it over its
standard input and output instead of listening.
"""
import os
import socket
import struct
import sys


class StdioLink:
    """Standard input and output as one link."""

    def recv(self, n):
        return os.read(0, n)

    def sendall(self, data):
        while data:
            data = data[os.write(1, data):]

    def close(self):
        pass

STARTUP, SHUTDOWN, LOAD, STORE, DATA_OK, DATA_ERROR = 1, 2, 10, 11, 13, 14
INT_EVENT, SURPRISE = 51, 52


def main():
    mode, transcript_path = sys.argv[1], sys.argv[2]
    if mode.endswith("-stdio"):
        mode = mode[: -len("-stdio")]
        conn = StdioLink()
    else:
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        server.settimeout(20)
        print(server.getsockname()[1], flush=True)
        conn, _ = server.accept()
        conn.settimeout(20)
    out = open(transcript_path, "w")
    order = "<"

    def recv():
        data = b""
        while len(data) < 20:
            chunk = conn.recv(20 - len(data))
            if not chunk:
                return None
            data += chunk
        words = struct.unpack(order + "5I", data)
        out.write("%x %x %x %x\n" % words[1:])
        out.flush()
        return words

    def send(command, address, size, data):
        conn.sendall(struct.pack(order + "5I", 0, command, address, size, data))

    hello = recv()
    if hello is None or hello[1] != STARTUP:
        return 1
    if mode == "refuse":
        send(STARTUP, 0, 0, 0xFFFFFFFF)
        recv()  # the shutdown
        return 0
    send(STARTUP, 0, 1 if mode == "swap" else 0, 0)
    if mode == "swap":
        order = ">"
    magic_address = None
    surprised = False
    reset_sent = False
    while True:
        m = recv()
        if m is None:
            break
        _, command, address, size, data = m
        if command == STORE:
            if address == 0x40000030:
                magic_address = data
            send(DATA_OK, address, size, data)
            if mode == "reset" and not reset_sent:
                reset_sent = True
                send(3, 0, 0, 0)
            if mode == "pause" and address == 0x40000030:
                send(6, 0, 0, 0)
                send(LOAD, magic_address, 3, 0)
                send(LOAD, magic_address, 4, 0)
                send(8, 0, 0, 0)
                send(0xFFFFFFFF, 0, 0, 7)
                send(7, 0, 0, 0)
            if address == 0x40000044:
                send(INT_EVENT, 0, 0, 0)
        elif command == LOAD:
            if mode == "close":
                out.write("# closing\n")
                break
            if address == 0x40000010:
                send(LOAD, magic_address, 4, 0)
                value = 0
                while True:
                    reply = recv()
                    if reply is None:
                        break
                    if reply[1] == 4:  # a reset confirmed meanwhile
                        send(5, 0, 0, 0)
                        continue
                    if reply[1] == DATA_OK:
                        value = reply[4]
                    break
                send(DATA_OK, address, size, (value + 1) & 0xFFFFFFFF)
            elif address == 0x40000048:
                send(DATA_OK, address, size, 1 if surprised else 0)
            else:
                send(DATA_ERROR, address, size, 0)
        elif command == 4:
            send(5, 0, 0, 0)
        elif command == DATA_OK:
            # The answer to a load of the pause, read whenever it comes.
            out.write("# data ok %x\n" % data)
        elif command == SURPRISE:
            surprised = True
        elif command == SHUTDOWN:
            break
    conn.close()
    out.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
