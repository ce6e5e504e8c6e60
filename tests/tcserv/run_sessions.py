#!/usr/bin/env python3
"""Debugger sessions that run real programs: the test debugger steps,
resumes and halts them, serves their system calls and sets breakpoints,
checking every answer on the way.

Standard library only, on top of dbgclient.py and dbgrequests.py. Usage:
    run_sessions.py --ostrix EXE --programs DIR --cwd DIR --session NAME
Sessions: see SESSIONS at the end. Every wait has a time-out; the exit
status is 0 when every check held.
"""

import os
import socket
import struct
import subprocess
import sys
import time

import dbgclient as dc
import dbgrequests as dr

DEBUGGER = {"id": [1, 1, 0], "bool": {}}
REG_PC = 15
REG_CPSR = 40


def status_kb(pid, field):
    """A field of the process's /proc status in kB (VmHWM, VmSize), or 0."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def feeder_reply(c, limit):
    """One length-prefixed feeder reply on the connection (keep-alive words
    skipped): (n, bytes), or (None, what came) when none came in time."""
    buf = b""
    deadline = time.monotonic() + limit
    c.settimeout(limit)
    while time.monotonic() < deadline:
        try:
            chunk = c.recv(1 << 20)
        except socket.timeout:
            break
        if not chunk:
            return None, b"closed"
        buf += chunk
        while len(buf) >= 4 and buf[:4] == b"\xff\xff\xff\xff":
            buf = buf[4:]
        if len(buf) >= 4:
            n, = struct.unpack_from("<I", buf)
            if len(buf) >= 4 + n:
                return n, buf[4:4 + n]
    return None, buf[:16]


def symbol(elf, name):
    out = subprocess.run(["arm-none-eabi-nm", elf], capture_output=True, text=True,
                         timeout=30, check=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] == name:
            return int(parts[0], 16)
    raise dc.ProtocolError("no symbol %s in %s" % (name, elf))


class Session:
    def __init__(self, opts, args, caps=None):
        # Paths given relative to where the script was started, not to
        # --cwd, where ostrix runs.
        self.opts = dict(opts)
        for name in ("--ostrix", "--programs", "--cwd"):
            self.opts[name] = os.path.abspath(opts[name])
        opts = self.opts
        self.cwd = opts["--cwd"]
        self.failures = []
        self.d = dr.Debugger(timeout=float(opts.get("--timeout", "20")))
        # "--user ID": ostrix runs as that user (from root: for what
        # permissions must refuse).
        user = int(opts["--user"]) if opts.get("--user") else None
        self.d.start(opts["--ostrix"], args, self.cwd, user=user)
        self.pid = self.d.proc.pid
        self.exit_status = None
        self.d.negotiate()
        debugger = dict(DEBUGGER, bool=dict(caps or {}))
        self.req("GetServerInfo", {"result": 1}, protocolRev=13)
        self.req("GetTargetInformation", {"result": 1, "supported": 1},
                 multi_entity_array=[debugger])

    def program(self, name):
        return "%s/%s.elf" % (self.opts["--programs"], name)

    def req(self, name, expect=None, **fields):
        """One request; the pid field defaults to the simulated process."""
        spec = dc.REQUESTS[name][0]
        if any(f == "pid" for f, _ in spec):
            fields.setdefault("pid", self.pid)
        reply = self.d.request(name, fields)
        if expect:
            dc.check(reply, expect, name, {}, self.failures)
        return reply

    def expect(self, ok, text):
        if not ok:
            self.failures.append(text)

    def load(self, name, expect_result=1):
        self.req("LoadUserProgram", {"result": expect_result}, filename=self.program(name),
                 args="", flags=0, runDirectory=self.cwd)

    def reg(self, number):
        return self.req("ReadRegister", {"result": 1}, regNum=number)["value"]

    def stop(self, expect=None):
        reply = dc.wait_stop(self.d, self.pid)
        if expect:
            dc.check(reply, expect, "stop", {}, self.failures)
        return reply

    def bytes_at(self, address, count):
        return dc.read_target(self.d, self.pid, address, count)

    def wait_events(self, predicate, seconds=5.0):
        """Handles arrivals until an event satisfies predicate (or time is up)."""
        deadline = time.monotonic() + seconds
        while not any(predicate(e) for e in self.d.events):
            if time.monotonic() > deadline:
                return False
            self.d.drain(0.05)
        return True

    def quit(self, status):
        self.req("Quit", {"result": 1})
        got = self.d.wait_exit(10.0)
        self.expect(got == status, "ostrix exited with %d, expected %d" % (got, status))

    def close(self):
        self.d.close()
        if self.d.proc.poll() is None:
            self.d.proc.kill()
            self.d.proc.wait()
        with open(self.d.stderr_path, "rb") as f:
            err = f.read().decode("latin-1")
        return self.d.output(), err


# ---------------------------------------------------------------------------
# Sessions

def session_program(s):
    """The whole session over dbg_run: breakpoint at add, registers and
    memory there, steps on and off the breakpoint, the write call served,
    the exit with the sum the debugger changed."""
    elf = s.program("dbg_run")
    add, greeting = symbol(elf, "add"), symbol(elf, "greeting")
    s.load("dbg_run")
    # Count, action and breakpoint information do not make it conditional:
    # the program stops there at the first pass.
    s.req("SetBreakpoint", {"result": 1, "feedback_string": None}, addr=add, count=3, action=2,
          dbserv_bp_info={"set_sub_cpu": 1, "sub_cpu": 2, "set_stack_threshold": 1,
                          "stack_threshold": 0x1000})
    s.req("SetBreakpoint", {"result": 1}, addr=add)

    s.req("Resume", {"result": 1}, addr=dc.SAME_PC)
    first = s.req("CheckStatus")
    if first["result"] == dc.STAT_RUNNING:
        s.expect(s.wait_events(lambda e: e["cacheValue"] == 1 and e["xtra"]["which"] == 0),
                 "no running event with cacheValue 1 after a running CheckStatus")
        s.expect(s.wait_events(lambda e: e["cacheValue"] == 0 and
                               e["xtra"]["which"] == dc.STAT_EXEC_BREAK),
                 "no stop event with which 1: %r" % s.d.events)
        s.stop({"result": dc.STAT_EXEC_BREAK})
    else:
        s.expect(first["result"] == dc.STAT_EXEC_BREAK, "CheckStatus answered %r" % first)
    s.d.events = []
    s.expect(s.reg(REG_PC) == add, "the PC is not at add")

    s.expect((s.reg(0), s.reg(1)) == (3, 4), "add's arguments are not 3 and 4")
    s.req("WriteRegister", {"result": 1}, regNum=1, val=39)

    s.expect(s.bytes_at(greeting, 6) == b"hello\n", "greeting does not read hello")
    s.req("WriteBlock", {"result": 1}, start=greeting, count=6, size=1, buf=list(b"HELLO\n"))
    s.req("ReadMemory", {"result": 1, "rvalue.value": ord("H")}, addr=greeting,
          value={"size": 1})

    s.req("DoSingleStep", {"result": dc.STAT_EXEC_BREAK, "xtra.which": dc.STAT_EXEC_BREAK},
          addr=dc.SAME_PC)
    s.expect(s.reg(REG_PC) == add, "a step at a breakpoint moved the PC")
    s.req("RemoveBreakpoint", {"result": 1, "feedback_string": None, "count_remaining": 0},
          addr=add)
    s.req("DoSingleStep", {"result": dc.STAT_STEPPED, "xtra.which": dc.STAT_STEPPED},
          addr=dc.SAME_PC)
    s.expect(s.reg(REG_PC) == add + 4, "the step did not move the PC by 4")

    s.req("Resume", {"result": 1})
    stop = s.stop({"result": dc.STAT_SYSCALL, "xtra.data.syscall.count": 4,
                   "xtra.data.syscall.args": [dc.SYSCALL_WRITE, 1, greeting, 6]})
    args = stop["xtra"]["data"].get("syscall", {}).get("args", [0, 0, 0, 0])
    s.expect(s.bytes_at(args[2], args[3]) == b"HELLO\n", "the write's bytes are not HELLO")
    s.expect(s.req("HostDidSysCall", ret=6, ret64=6, err=0) == {},
             "HostDidSysCall's reply has fields")
    s.stop({"result": dc.STAT_EXITED, "xtra.data.exit_status": 42})
    s.quit(42)


def stop_after_write(s, caps):
    """dbg_run loaded afresh with the debugger's capabilities caps, run to
    its write call; answers the call's return address (still in lr)."""
    s.req("GetTargetInformation", {"result": 1},
          multi_entity_array=[dict(DEBUGGER, bool=caps)])
    s.load("dbg_run")
    s.req("Resume", {"result": 1})
    s.stop({"result": dc.STAT_SYSCALL, "xtra.data.syscall.args[0]": dc.SYSCALL_WRITE})
    return s.reg(14)


def session_syscalls(s):
    """Completions: the result in r0 (and r1 for a 64-bit result the
    debugger announced it sends), the carry flag for an error, the stop
    after a completion reported only when asked; a halt abandons the call
    and a completion after it is ignored."""
    cases = [
        # capabilities, ret, ret64, err, r0, r1, carry
        ({}, 6, 0x500000006, 0, 6, 0, 0),
        ({"DBG_Supports64BitHostIOReturn": 1}, 6, 0x500000006, 0, 6, 5, 0),
        ({}, 9, 9, 1, 9, 0, 1),
        ({"DBG_Supports64BitHostIOReturn": 0}, 0xFFFFFFFF, 0x7FFFFFFF00000001, 1,
         0xFFFFFFFF, 0, 1),
    ]
    for caps, ret, ret64, err, r0, r1, carry in cases:
        back = stop_after_write(s, caps)
        s.req("SetBreakpoint", {"result": 1}, addr=back)
        s.d.events = []
        s.expect(s.req("HostDidSysCall", ret=ret, ret64=ret64, err=err) == {},
                 "HostDidSysCall's reply has fields")
        s.d.drain(0.5)
        s.expect(s.d.events == [], "a stop after a completion was reported unasked: %r" %
                 s.d.events)
        s.stop({"result": dc.STAT_EXEC_BREAK})
        got = (s.reg(REG_PC), s.reg(0), s.reg(1), (s.reg(REG_CPSR) >> 29) & 1)
        s.expect(got == (back, r0, r1, carry),
                 "caps %r ret %#x ret64 %#x err %d: pc, r0, r1, C = %r" %
                 (caps, ret, ret64, err, [hex(v) for v in got]))
        s.req("RemoveBreakpoint", {"result": 1}, addr=back)

    # Halting while the call waits abandons it: the program stands at the
    # system-call entry again, a late completion changes nothing, and the
    # next step makes the call anew.
    entry = symbol(s.program("dbg_run"), "syscall_entry")
    stop_after_write(s, {})
    s.req("HaltProcess", {"result": 1}, tcs_id=[s.pid, 9, 0])
    s.req("CheckStatus", {"result": dc.STAT_HALTED})
    s.expect(s.reg(REG_PC) == entry, "the halt did not go back to the call's entry")
    s.expect(s.req("HostDidSysCall", ret=6, ret64=6, err=0) == {},
             "HostDidSysCall's reply has fields")
    want = "(ignored completion of an interrupted system call)"
    s.d.drain(0.3)
    s.expect(any(want in (m or "") for m in s.d.messages), "no %r in %r" % (want, s.d.messages))
    s.req("CheckStatus", {"result": dc.STAT_HALTED})
    s.expect(s.reg(REG_PC) == entry, "the ignored completion moved the PC")
    s.req("DoSingleStep", {"result": dc.STAT_SYSCALL, "xtra.data.syscall.args[0]": dc.SYSCALL_WRITE})
    s.req("HostDidSysCall", ret=6, ret64=6, err=0)

    # Stepping over the exit call ends the program with its status.
    for _ in range(12):
        step = s.req("DoSingleStep")
        if step["result"] != dc.STAT_STEPPED:
            break
    s.expect(step["result"] == dc.STAT_EXITED and step["xtra"]["which"] == dc.STAT_EXITED and
             step["xtra"]["data"].get("exit_status") == 7,
             "stepping over the exit call answered %r" % step)
    s.quit(7)


def session_hardware_breaks(s):
    """Watchpoints over status: ids one above the largest in use, a second
    kind of access added to a breakpoint over the same range, an execute
    breakpoint over it refused; stops at the program's write and at its
    read, each with the id and the kind of access."""
    elf = s.program("dbg_run")
    status, greeting = symbol(elf, "status"), symbol(elf, "greeting")
    s.load("dbg_run")
    none = {"result": 1, "feedback_string": None}
    s.req("RemoveHardwareBreak", none, id=5)

    def hw(kind, start, size, want_id, result=1, count=0):
        s.req("SetHardwareBreak", {"result": result, "id": want_id, "feedback_string": None,
                                   "extended_result.chl_feedback_string": None},
              type=kind, start=start, size=size, mask=0, count=count)

    hw(1, status, 4, 1)
    hw(2, greeting, 6, 2)
    s.req("RemoveHardwareBreak", none, id=1)
    s.req("RemoveHardwareBreak", {"result": 0}, id=9)
    hw(1, status, 4, 3)
    hw(2, status + 2, 1, 3, count=1)
    hw(4, status, 4, 0, result=0)

    s.req("Resume", {"result": 1})
    s.stop({"result": dc.STAT_HARD_BREAK, "xtra.data.hardbreak.id": 3,
            "xtra.data.hardbreak.cause": 2})
    s.req("Resume", {"result": 1})
    stop = s.stop({"result": dc.STAT_SYSCALL})
    dc.serve_syscall(s.d, s.pid, stop["xtra"], {})
    s.stop({"result": dc.STAT_HARD_BREAK, "xtra.data.hardbreak.id": 3,
            "xtra.data.hardbreak.cause": 1})
    s.req("RemoveHardwareBreak", none, id=3)
    s.req("RemoveHardwareBreak", none, id=2)
    s.req("RemoveHardwareBreak", none, id=2)
    s.req("Resume", {"result": 1})
    s.stop({"result": dc.STAT_EXITED, "xtra.data.exit_status": 7})
    s.quit(7)


def session_hardware_breaks_off(s):
    """With debug flag 77 the simulator takes no hardware breakpoints."""
    s.load("dbg_run")
    s.req("SetHardwareBreak", {"result": 0, "id": 0}, type=2,
          start=symbol(s.program("dbg_run"), "status"), size=4, mask=0)
    s.req("RemoveHardwareBreak", {"result": 1}, id=1)
    s.quit(0)


def session_run_control(s):
    """A program that never ends: run, abort and halt while it runs, step
    it through an item, and the requests this target does not serve."""
    s.load("dbg_memory")
    thread = [s.pid, 9, 0]
    s.expect(s.req("AbortCommand") == {}, "AbortCommand's reply has fields")
    s.req("DoSingleStep", {"result": dc.STAT_FAILURE, "xtra.which": dc.STAT_FAILURE},
          items=[{"tcs_id": thread}, {"tcs_id": thread}])
    s.req("Resume", {"result": 0}, items=[{"tcs_id": thread}, {"tcs_id": thread}])
    s.req("Halt", {"result": 0}, tcs_ids=[thread])
    s.req("BackRun", {"result": 0}, tcs_id=thread, fInStep=1)
    s.req("BackRunWhile", {"result": 0}, tcs_id=thread, num_ranges=5,
          ranges=[(0x8000, 0x8010), (0x9000, 0x9004)], stop_in_callee=1)
    s.req("BackSingleStep", {"result": 0}, tcs_id=thread)
    s.req("ChronelToggle", {"result": 0}, tcs_id=thread, enable=1)

    # An address-space id names its process; a CPU id is no thread and
    # brings the one warning.
    s.req("SetBreakpoint", {"result": 1}, tcs_id=[s.pid, 8, 0], addr=0x9000)
    s.req("RemoveBreakpoint", {"result": 1}, tcs_id=[s.pid, 8, 0], addr=0x9000)
    s.req("RemoveBreakpoint", {"result": 1}, tcs_id=[1, 6, 0], addr=0x9000)
    s.d.drain(0.2)
    warned = [m for m in s.d.messages if "Unable to convert non-thread TCS_ID" in (m or "")]
    s.expect(len(warned) == 1, "warnings about the ids: %r" % s.d.messages)

    # An item's address is where the step starts.
    s.load("dbg_run")
    add = symbol(s.program("dbg_run"), "add")
    s.req("DoSingleStep", {"result": dc.STAT_STEPPED}, pid=0,
          items=[{"tcs_id": thread, "addr": add}])
    s.expect(s.reg(REG_PC) == add + 4, "the item's step did not start at its address")

    # The loop program is one branch to itself at its entry.
    s.load("dbg_memory")
    entry = s.reg(REG_PC)
    s.d.events = []
    s.req("Resume", {"result": 1}, pid=0, items=[{"tcs_id": thread, "addr": entry}])
    s.req("CheckStatus", {"result": dc.STAT_RUNNING})
    s.expect(s.req("AbortCommand") == {}, "AbortCommand's reply has fields")
    s.req("CheckStatus", {"result": dc.STAT_RUNNING})
    # The running thread is reported once, with cacheValue 1; its stop comes
    # as an event of its own.
    s.req("HaltProcess", {"result": 1})
    s.expect(s.wait_events(lambda e: e["xtra"]["which"] == dc.STAT_HALTED),
             "no event for the halt: %r" % s.d.events)
    running = [e for e in s.d.events if e["xtra"]["which"] == dc.STAT_RUNNING]
    s.expect(len(running) == 1 and running[0]["cacheValue"] == 1 and
             running[0]["pid"] == s.pid and running[0]["statuses"][0]["tcs_id"] == thread,
             "running events: %r" % running)
    halted = [e for e in s.d.events if e["xtra"]["which"] == dc.STAT_HALTED]
    s.expect(halted[-1:] and halted[-1]["cacheValue"] == 0, "halt events: %r" % halted)
    s.stop({"result": dc.STAT_HALTED})
    # The halted loop goes on where it stopped.
    s.req("DoSingleStep", {"result": dc.STAT_STEPPED})
    s.quit(0)


def session_semihosting(s):
    """newlib over semihosting: the debugger serves each write and read, the
    program sees every write succeed, reads its line and exits with 3."""
    s.load("dbg_semihost")
    output = {}
    stop = dc.run_to_stop(s.d, s.pid, output, input={0: b"abc\nrest"})
    dc.check(stop, {"result": dc.STAT_EXITED, "xtra.data.exit_status": 3}, "run", {},
             s.failures)
    s.expect(output.get(1) == b"hello 42\n", "the program wrote %r" % output)
    s.expect(not any("unsupported" in (m or "") for m in s.d.messages),
             "a completed call trapped again: %r" % s.d.messages)
    s.quit(3)


SESSIONS = {
    "program": (session_program, ["-cpu=arm7tm"]),
    "syscalls": (session_syscalls, []),
    "hwbreak": (session_hardware_breaks, []),
    "hwbreak_off": (session_hardware_breaks_off, ["-X77"]),
    "run_control": (session_run_control, []),
    "semihosting": (session_semihosting, ["-semihost", "-cpu=arm9e"]),
}


def main(argv):
    opts = dict(zip(argv[1::2], argv[2::2]))
    run, args = SESSIONS[opts["--session"]]
    return run_one(opts, run, args)


def run_one(opts, run, args):
    """Starts ostrix with args, runs the session function run on it and
    reports; the exit status (0 when every check held)."""
    s = None
    out = err = ""
    try:
        s = Session(opts, args)
        run(s)
    except (dc.ProtocolError, OSError, subprocess.SubprocessError) as e:
        if s is None:
            print("FAIL start: %s" % e)
            return 1
        s.failures.append("protocol: %s" % e)
    finally:
        if s is not None:
            out, err = s.close()
    return dc.report(s.failures, out, err)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
