#!/usr/bin/env python3
"""A TFTP server for the tests (RFC 1350, read requests only): listens on
127.0.0.1, prints its port, takes one read request and answers it from a
port of its own, as a server does. What it saw goes to standard output, one
line each: "request <file> <mode>" for the request, then per mode:

  serve SIZE  sends SIZE bytes of a pattern (byte i of block b is
              (b * 31 + i) mod 256) in blocks of 512, each once its
              predecessor is acknowledged (sent again after a second of
              silence, at most five times), and prints "served <blocks>"
              once the last, short block is acknowledged
  stall       sends block 1 (512 bytes), prints "stalled" once it is
              acknowledged, and sends nothing more
  silent      answers nothing

Standard library only; every wait has a time-out, and a failed expectation
ends it with status 1 and a line "error: ...".
"""
import socket
import struct
import sys

BLOCK = 512
RRQ, DATA, ACK = 1, 3, 4


def fail(text):
    print("error: " + text, flush=True)
    sys.exit(1)


def payload(block, n):
    return bytes((block * 31 + i) % 256 for i in range(n))


def read_request(listener):
    listener.settimeout(20)
    try:
        packet, client = listener.recvfrom(1024)
    except socket.timeout:
        fail("no request")
    opcode, = struct.unpack_from(">H", packet)
    parts = packet[2:].split(b"\0")
    if opcode != RRQ or len(parts) != 3 or parts[2] != b"":
        fail("not a read request: %r" % packet)
    print("request %s %s" % (parts[0].decode(), parts[1].decode()), flush=True)
    return client


def send_block(sock, client, block, data):
    """Sends one block until its acknowledgement comes."""
    packet = struct.pack(">HH", DATA, block) + data
    sock.settimeout(1)
    for _ in range(5):
        sock.sendto(packet, client)
        try:
            while True:
                answer, sender = sock.recvfrom(1024)
                if sender != client:
                    fail("an answer from %r, not %r" % (sender, client))
                if answer == struct.pack(">HH", ACK, block):
                    return
        except socket.timeout:
            continue
    fail("block %d not acknowledged" % block)


def main():
    mode = sys.argv[1]
    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.bind(("127.0.0.1", 0))
    print(listener.getsockname()[1], flush=True)
    client = read_request(listener)
    if mode == "silent":
        return
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    if mode == "stall":
        send_block(sock, client, 1, payload(1, BLOCK))
        print("stalled", flush=True)
        return
    size = int(sys.argv[2])
    block = 1
    while True:
        data = payload(block, min(BLOCK, size - (block - 1) * BLOCK))
        send_block(sock, client, block, data)
        if len(data) < BLOCK:
            break
        block += 1
    print("served %d" % block, flush=True)


if __name__ == "__main__":
    main()
