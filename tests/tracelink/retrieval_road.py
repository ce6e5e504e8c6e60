#!/usr/bin/env python3
"""The trace of a whole run, collected over the trace road (trace_road.py:
the test debugger runs ostrix, the test broker hands it the scripted
collector): the collector starts capture with the default buffer of
1,048,576 records and time stamps, the program runs to its exit, a ready
with now makes the simulator announce the batch, and the collector reads
every record out of the shared-memory segment it made, decodes them
itself, checks them, and releases the batch, after which the simulator no
longer maps the segment.

Standard library only. Every wait has a time-out.

Usage: retrieval_road.py --ostrix EXE --programs DIR --cwd DIR [--timeout S]
"""

import glob
import os
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "traceserv"))
import trace_road as tr  # noqa: E402
import collector_retrieve as cr  # noqa: E402

dc = tr.dc
TRACE_ID = tr.TRACE_ID


def entry_point(elf):
    with open(elf, "rb") as f:
        return struct.unpack_from("<I", f.read(28), 24)[0]


def offer_handle_segments(road):
    """Collectors that answer the registration with use_shmid: keys still
    name segments."""
    play = road.broker.services[tr.SERVICE]

    def offering(fields):
        pair = play(fields)
        road.collectors[pair].answers["TraceRegisterTraceable"] = lambda f: {
            "use_shmid": 1, "result": 1, "supports_generic_config": 1, "supports_64bit_pnum": 1}
        return pair

    road.broker.services[tr.SERVICE] = offering


def ready(col, **flags):
    fields = {"id": TRACE_ID, "now": 0, "now_due_to_halt": 0, "now_due_to_exit": 0,
              "done_with_old_data": 0, "retrieve_more": 0, "retrieve_more_bytes": 0,
              "retrieve_all": 0}
    fields.update(flags)
    col.call("TraceReadyForData", **fields)


def check_records(c, got, total, entry):
    c.eq("records read", len(got), total)
    if not got:
        return
    c.fields("the first record", got[0], {"type": 0, "pc": entry, "executed": 1})
    times = [r["time"] for r in got if r["type"] == 0]
    c.true("instruction times never decrease", all(a <= b for a, b in zip(times, times[1:])))
    c.true("instruction times advance", times[-1] > times[0])
    stops = [i for i, r in enumerate(got) if r["type"] == 2 and r.get("code") == 3]
    c.true("a stop event near the end (at %r of %d)" % (stops[-3:], len(got)),
           bool(stops) and stops[-1] >= len(got) - 50)
    last = got[-1]
    c.eq("the last record's type", last["type"], 12)
    c.true("its seconds %r within 2 s of the collector's clock" % last.get("seconds"),
           abs(last.get("seconds", 0) - time.time()) <= 2)


def check_chunk_triggers(c, cwd):
    """The chunk files of the capture carry no trigger packet: the header's
    trigger field (after the packet count, 64 bits from format 8) holds the
    invalid packet number, all ones."""
    chunks = glob.glob(os.path.join(cwd, "tmp", "**", "simtrace_tmp_data.*"), recursive=True)
    c.true("chunk files written (%r)" % chunks, bool(chunks))
    for path in chunks:
        with open(path, "rb") as f:
            head = f.read(24)
        wide = len(head) > 4 and head[4] >= 8
        field = head[16:24] if wide else head[12:16]
        c.eq("the trigger packet of %s" % os.path.basename(path), field.hex(),
             "ff" * (8 if wide else 4))


def walk(road, c, s):
    d = road.debugger
    tr.open_session(road, c, s, s["elf"])
    offer_handle_segments(road)
    col = tr.connect(road, c, s, (50, 60))
    items = tr.walk_configuration(col, c)
    version = {"type": 2, "name": "traceserv version", "value": "0x8", "choices": [],
               "choice_ints": []}
    r = col.call("TraceSetConfigItems", id=TRACE_ID, items=items + [version])
    c.eq("TraceSetConfigItems result", r["result"], 1)
    c.eq("TraceStart result", col.call("TraceStart", id=TRACE_ID, no_clear=0)["result"], 1)
    output = {}
    stop = dc.run_to_stop(d, s["pid"], output, limit=road.timeout)
    c.fields("the traced run's end", stop, {"result": dc.STAT_EXITED})

    ready(col, now=1, now_due_to_exit=1)
    road.wait(lambda: col.count("TracePutDataInfo") == 1, "TracePutDataInfo")
    info = [f for n, _, f in col.received if n == "TracePutDataInfo"][0]
    total = info["num_packets_64"]
    c.true("records announced: %d" % total, 1000 < total < 1048576)
    c.fields("TracePutDataInfo", info, {
        "id": TRACE_ID, "num_packets": total, "trigger": 0xFFFFFFFF,
        "trigger_64": 0xFFFFFFFFFFFFFFFF, "buffer_wrapped": 0, "due_to_halt": 0, "due_to_exit": 1,
        "due_to_trigger": 0, "have_duration": 1, "multicore_duplicate": 0})
    c.true("a duration (%d ps)" % info["duration"], info["duration"] > 0)
    check_chunk_triggers(c, s["cwd"])

    seg = cr.Segment(cr.segment_key(1))
    try:
        first = cr.request(col, road.wait, seg, TRACE_ID, 0, 1000)
        c.fields("the first TraceDataReady", first[0], {
            "id": TRACE_ID, "next_64": 1000, "next": 1000, "num": 1000, "trigger": 0xFFFFFFFE,
            "bytes_to_end": 0, "sparse": 0})
        got = cr.fetch_all(col, road.wait, seg, TRACE_ID, first=first)
        check_records(c, got, total, entry_point(s["elf"]))
        ready_end = [f for n, _, f in col.received if n == "TraceDataReady"][-1]
        c.fields("the TraceDataReady past the end", ready_end, {"num": 0, "next_64": total})
        c.true("the simulator maps the segment", cr.mapped_by(s["pid"], seg))
        ready(col, done_with_old_data=1)
        c.true("the segment released after done_with_old_data",
               cr.wait_unmapped(s["pid"], seg, lambda t: road.settle(t), road.timeout))
    finally:
        seg.close()

    start = len(road.broker.records)
    col.call("TraceSessionEnding", id=TRACE_ID)
    tr.wait_drop(road, c, (50, 60), start)
    c.eq("Quit result", d.request("Quit", {"target_dead": 0})["result"], 1)
    c.true("ostrix exited (status %r)" % d.wait_exit(10), d.proc.poll() is not None)
    left = glob.glob(os.path.join(s["cwd"], "tmp", "QVXSD_*", "*_simtrace_*"))
    c.eq("chunk directories left after the exit", left, [])


if __name__ == "__main__":
    tr.SCENARIOS["retrieval"] = (walk, ["-semihost", "-cpu=arm7tm"], "trace_road.elf")
    sys.exit(tr.main(sys.argv + ["--scenario", "retrieval"]))
