#!/usr/bin/env python3
"""Trigger texts through the collector's road: the test collector sets UTDL
texts on the simulator's trace session with TraceSetUtdl; C symbols of a
text are asked of the test debugger, which answers from the program's
symbols (arm-none-eabi-nm -S); errors reach the debugger as "Trace
Configuration Error: '...'" and a failed text leaves the session's earlier
one, which every start installs again. After a program load ostrix asks the
debugger for the zr microkernel's words, and a kernel that traces its tasks
itself is asked for its task-trace index.

Standard library only, on top of trace_road.py (test debugger, broker and
collector over one pump). Every wait has a time-out.

Usage: trigger_road.py --ostrix EXE --programs DIR --cwd DIR [--timeout S]
The exit status is 0 when every check held.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import trace_road as tr  # noqa: E402
from trace_road import dc  # noqa: E402

TRACE_ID = tr.TRACE_ID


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
            (":trigger = count on < 3 < 4", "Trace Configuration Error: 'parse error'")]:
        n = len(d.messages)
        c.eq("TraceSetUtdl %r" % text, set_utdl(col, text), 0)
        road.wait(lambda: messages_since(d, n), "the error of %r" % text)
        c.eq("messages of %r" % text, messages_since(d, n), [message])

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


def walk(road, c, s):
    d = road.debugger
    d.negotiate()
    d.request("GetServerInfo", {"protocolRev": 13})
    d.request("GetTargetInformation", {"multi_entity_array": [{"id": [1, 1, 0], "bool": {}}]})
    c.eq("LoadUserProgram result", load(d, s, "trace_road"), 1)
    col = tr.connect(road, c, s, (50, 60))
    walk_texts(road, col, c)
    walk_task_layout(road, c, s)
    c.eq("Quit result", d.request("Quit", {"target_dead": 0})["result"], 1)
    d.wait_exit(10)
    if c.failures:
        c.failures.append("debugger messages %r, names asked %r" % (d.messages, d.queries))


if __name__ == "__main__":
    # The road's own start, zone file and report, walking these steps.
    tr.SCENARIOS["trigger"] = (walk, ["-semihost", "-cpu=arm7tm"], "trace_road.elf")
    sys.exit(tr.main(sys.argv + ["--scenario", "trigger"]))
