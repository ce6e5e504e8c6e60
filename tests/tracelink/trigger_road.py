#!/usr/bin/env python3
"""Trigger texts through the collector's road: the test collector sets UTDL
texts on the simulator's trace session with TraceSetUtdl; C symbols of a
text are asked of the test debugger, which answers from the program's
symbols (arm-none-eabi-nm -S); errors reach the debugger as "Trace
Configuration Error: '...'" and a failed text leaves the session's earlier
one, which every start installs again. After a program load ostrix asks the
debugger for the zr microkernel's words, and a kernel that traces its tasks
itself is asked for its task-trace index.

Captures are read back as the collector reads them: TraceReadyForData
announces the data (TracePutDataInfo), TraceDataRequest copies 32-byte
records into a shared-memory segment that the collector made
(collector_retrieve.py). A trigger at an address puts event 0 right before
the first instruction there; a trace range keeps only its instructions and
their data, with event 1 each time execution leaves it; the context records
of a zr kernel follow its running task (all ones as task with
"-trace_suppress_tids").

Standard library only, on top of trace_road.py (test debugger, broker and
collector over one pump). Every wait has a time-out.

Usage: trigger_road.py --ostrix EXE --programs DIR --cwd DIR [--timeout S] [--variant road|tids|kernel]
The exit status is 0 when every check held.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "traceserv"))
import trace_road as tr  # noqa: E402
import collector_retrieve as cr  # noqa: E402
from trace_road import dc  # noqa: E402

TRACE_ID = tr.TRACE_ID
KERNEL_TID = 0xFFFFFFFE


def load(d, s, name):
    programs = os.path.dirname(s["elf"])
    fields = {"filename": os.path.join(programs, name + ".elf"), "args": "", "flags": 0,
              "runDirectory": s["cwd"]}
    d.load_symbols(fields["filename"])
    return d.request("LoadUserProgram", fields)["result"]


def set_utdl(col, text):
    return col.call("TraceSetUtdl", id=TRACE_ID, utdl_str=text)["result"]


def messages_since(d, n):
    return [m for m in d.messages[n:] if m and "Trace Configuration Error" in m]


def walk_texts(road, col, c):
    d = road.debugger
    n = len(d.messages)
    c.eq("TraceSetUtdl of a constant", set_utdl(col, ":trigger = off"), 1)
    road.settle(0.2)
    c.eq("messages of a good text", messages_since(d, n), [])

    n, q = len(d.messages), len(d.queries)
    c.eq("TraceSetUtdl with a C symbol", set_utdl(col, ":trigger = $execute @main@"), 1)
    c.eq("names asked for the C symbol", d.queries[q:], ["main"])
    road.settle(0.2)
    c.eq("messages of the C symbol text", messages_since(d, n), [])

    # Failures: the debugger is told, and the session keeps the text above.
    for text, message in [
            (":trigger = On", "Trace Configuration Error: 'Undefined symbol: On'"),
            (":trigger = $execute @no_such_function@",
             "Trace Configuration Error: 'Undefined C symbol: no_such_function'"),
            (":trigger = count on < 3 < 4", "Trace Configuration Error: 'parse error'"),
            # 300,000 terms: refused whole, before anything would walk them.
            (":trigger = " + "&".join(["on"] * 300000),
             "Trace Configuration Error: 'condition nested deeper than 10000 levels'")]:
        n = len(d.messages)
        c.eq("TraceSetUtdl %r" % text[:40], set_utdl(col, text), 0)
        road.wait(lambda: messages_since(d, n), "the error of %r" % text[:40])
        c.eq("messages of %r" % text[:40], messages_since(d, n), [message])

    # A start installs the session's text again: the one that compiled.
    q = len(d.queries)
    r = col.call("TraceStart", id=TRACE_ID, no_clear=0)
    c.eq("TraceStart result", r["result"], 1)
    c.eq("names asked by the start", d.queries[q:], ["main"])
    r = col.call("TraceStop", id=TRACE_ID, suppress_notification=0)
    c.eq("TraceStop result", r["result"], 1)


def walk_task_layout(road, c, s):
    """The zr words asked after each load: the running task and the
    kernel's own task-trace index, then (a zr layout found) the extents of
    the running task and the interrupt level. A program without an
    interrupt stack is asked nothing."""
    d = road.debugger
    zr = ["zr_kernel_running_task", "zr_kernel_task_trace_index_00"]
    for program, asked in [
            ("bare_zr_kernel", zr + ["zr_kernel_running_task", "zr_kernel_interrupt_level"]),
            ("bare_zr_indexed", zr),
            ("trace_road", [])]:
        q = len(d.queries)
        c.eq("LoadUserProgram %s" % program, load(d, s, program), 1)
        names = [n for n in d.queries[q:] if "zr_" in (n or "")]
        c.eq("zr names asked after loading %s" % program, names, asked)


# ---------------------------------------------------------------------------
# Captures read back through a shared-memory segment

def capture(road, col, s, program, text, counter):
    """Loads the program, sets the text, runs a capture to the program's
    end and reads it back: TracePutDataInfo's fields and the records."""
    d = road.debugger
    if load(d, s, program) != 1 or set_utdl(col, text) != 1:
        raise dc.ProtocolError("%s with %r not set up" % (program, text))
    if col.call("TraceStart", id=TRACE_ID, no_clear=0)["result"] != 1:
        raise dc.ProtocolError("TraceStart refused")
    dc.run_to_stop(d, s["pid"], {}, limit=road.timeout)
    n = len(col.received)
    col.call("TraceReadyForData", id=TRACE_ID, now=1, now_due_to_halt=0, now_due_to_exit=1,
             done_with_old_data=0, retrieve_more=0, retrieve_more_bytes=0, retrieve_all=0)
    road.wait(lambda: any(m[0] == "TracePutDataInfo" for m in col.received[n:]),
              "TracePutDataInfo")
    info = [f for m, _, f in col.received[n:] if m == "TracePutDataInfo"][0]
    segment = cr.Segment(cr.segment_key(counter))
    try:
        records = cr.fetch_all(col, road.wait, segment, TRACE_ID)
    finally:
        segment.close()
    col.call("TraceReadyForData", id=TRACE_ID, now=0, now_due_to_halt=0, now_due_to_exit=0,
             done_with_old_data=1, retrieve_more=0, retrieve_more_bytes=0, retrieve_all=0)
    col.call("TraceStop", id=TRACE_ID, suppress_notification=0)
    return info, records


def token(r, inside=None):
    """"i<pc>" (or "in" / "out" of a range), "e<code>", "c<tid>", "d" for
    a data access; None for other records."""
    if r["type"] == 0:
        if inside:
            return "in" if inside[0] <= r["pc"] < inside[1] else "out"
        return "i%x" % r["pc"]
    if r["type"] == 1:
        return "d"
    if r["type"] == 2:
        return "e%d" % r["code"]
    if r["type"] == 5:
        return "c%x" % r["tid"]
    return None


def walk_trigger(road, col, c, s, counter):
    d = road.debugger
    main = d.symbols["main"][0]
    for text in [":trigger = $execute 0x%x" % main, ":trigger = $execute @main@"]:
        info, records = capture(road, col, s, "trace_road", text, counter)
        counter += 1
        tokens = [token(r) for r in records]
        c.eq("records held by %r" % text, info["num_packets"], len(records))
        c.eq("trigger events of %r" % text, tokens.count("e0"), 1)
        first = tokens.index("i%x" % main) if "i%x" % main in tokens else -1
        c.true("event 0 right before the first instruction at main (%d) of %r" % (first, text),
               first > 0 and tokens[first - 1] == "e0")
        if "e0" in tokens:
            since = len(records) - tokens.index("e0")
            c.eq("trigger of %r" % text, info["trigger"], len(records) - since - 1)
    return counter


def walk_trace_range(road, col, c, s, counter):
    """main as the trace range: it starts outside, calls printf once and
    returns, so execution leaves the range three times."""
    a, b = road.debugger.symbols["main"]
    text = ":trace = $execute 0x%x-0x%x" % (a, b)
    _, records = capture(road, col, s, "trace_road", text, counter)
    tokens = [t for t in (token(r, (a, b)) for r in records) if t]
    c.eq("instructions outside the range", tokens.count("out"), 0)
    c.true("instructions in the range", tokens.count("in") > 8)
    c.eq("leaving the range", [t for t in tokens if t.startswith("e")], ["e1"] * 3)
    c.eq("the first record", tokens[:1], ["e1"])
    # Data accesses only of the range's instructions: none right after an
    # event 1.
    c.true("data kept only with the range's instructions",
           all(t != "d" or p in ("in", "d") for p, t in zip(tokens, tokens[1:])))
    return counter + 1


def zr_tokens(tid):
    """The acceptance's order: the kernel at the start, no new context at the
    first entry, the task after each return, the kernel again at the second
    entry (before the vector's branch, the handler's first instruction)."""
    k, task = "c%x" % tid(KERNEL_TID), "c%x" % tid(5)
    return [k, "i8000", "i8004", "i8008", "i800c", "e6", "i8", "i8028", "i802c", task,
            "i8010", "i8014", "e6", k, "i8", "i8028", "i802c", task, "i8018", "i801c", "i8020"]


def walk_zr(road, col, c, s, counter, tid):
    for program, want in [("bare_zr_kernel", zr_tokens(tid)),
                          ("bare_zr_indexed", [t for t in zr_tokens(tid) if t[0] != "c"])]:
        _, records = capture(road, col, s, program, ":trigger = off", counter)
        counter += 1
        tokens = [t for t in (token(r) for r in records) if t and t != "d"]
        # The capture ends with the stop event of the program's end.
        c.eq("records of %s" % program, tokens[:len(want)], want)
    return counter


def open_session(road, c, s, program):
    """The debugger's session with the program loaded, and the collector
    that TraceFindService brought."""
    d = road.debugger
    d.negotiate()
    d.request("GetServerInfo", {"protocolRev": 13})
    d.request("GetTargetInformation", {"multi_entity_array": [{"id": [1, 1, 0], "bool": {}}]})
    c.eq("LoadUserProgram result", load(d, s, program), 1)
    return tr.connect(road, c, s, (50, 60))


def close_session(road, c):
    d = road.debugger
    c.eq("Quit result", d.request("Quit", {"target_dead": 0})["result"], 1)
    d.wait_exit(10)
    if c.failures:
        c.failures.append("debugger messages %r, names asked %r" % (d.messages, d.queries))


def walk(road, c, s):
    col = open_session(road, c, s, "trace_road")
    walk_texts(road, col, c)
    walk_task_layout(road, c, s)
    counter = walk_trigger(road, col, c, s, 1)
    counter = walk_trace_range(road, col, c, s, counter)
    walk_zr(road, col, c, s, counter, lambda t: t)
    close_session(road, c)


def walk_without_tids(road, c, s):
    """"-trace_suppress_tids": every context record names no task."""
    col = open_session(road, c, s, "bare_zr_kernel")
    walk_zr(road, col, c, s, 1, lambda t: 0xFFFFFFFF)
    close_session(road, c)


TASK_CONTEXT_NAMES = {"CurrentTaskContext", "CurrentDomain", "TaskContextStruct",
                      "ASP_NumberOfRegisters"}


def walk_kernel_images(road, c, s):
    """Under an "ivex" name the program is a kernel image. One whose
    simulator data describes its task context asks the debugger none of
    the task-context names, and its captures begin with the kernel context
    (the core reads no task for it); one without asks for the current task
    context, has no layout and no context records."""
    d = road.debugger
    col = open_session(road, c, s, "kernel_simdata")
    _, records = capture(road, col, s, "kernel_simdata", ":trigger = off", 1)
    c.eq("task-context names asked", sorted(set(d.queries) & TASK_CONTEXT_NAMES), [])
    contexts = [t for t in (token(r) for r in records) if t and t[0] == "c"]
    c.eq("the first record", [token(r) for r in records[:1]], ["c%x" % KERNEL_TID])
    c.eq("context records", set(contexts), {"c%x" % KERNEL_TID})
    q = len(d.queries)
    _, records = capture(road, col, s, "kernel_image", ":trigger = off", 2)
    c.true("CurrentTaskContext asked: %r" % d.queries[q:], "CurrentTaskContext" in d.queries[q:])
    c.eq("context records without a layout",
         [t for t in (token(r) for r in records) if t and t[0] == "c"], [])
    close_session(road, c)


if __name__ == "__main__":
    # The road's own start, zone file and report, walking these steps.
    tr.SCENARIOS["trigger"] = (walk, ["-semihost", "-cpu=arm7tm"], "trace_road.elf")
    tr.SCENARIOS["trigger_tids"] = (walk_without_tids,
                                    ["-semihost", "-cpu=arm7tm", "-trace_suppress_tids"],
                                    "bare_zr_kernel.elf")
    tr.SCENARIOS["trigger_kernel"] = (walk_kernel_images, ["-semihost"], "kernel_simdata.elf")
    argv = sys.argv[:]
    opts = dict(zip(argv[1::2], argv[2::2]))
    variant = opts.get("--variant", "road")
    if variant == "kernel":
        # The simulator under an "ivex" name takes its program for a kernel
        # image.
        link = os.path.join(opts["--cwd"], "ivexarm")
        os.symlink(os.path.abspath(opts["--ostrix"]), link)
        argv[argv.index("--ostrix") + 1] = link
    scenario = {"road": "trigger", "tids": "trigger_tids", "kernel": "trigger_kernel"}[variant]
    sys.exit(tr.main(argv + ["--scenario", scenario]))
