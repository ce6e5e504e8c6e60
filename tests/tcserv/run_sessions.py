#!/usr/bin/env python3
"""Debugger sessions that run real programs: the test debugger steps,
resumes and halts them, serves their system calls and sets breakpoints,
checking every answer on the way.

Standard library only, on top of dbgclient.py and dbgrequests.py. Usage:
    run_sessions.py --ostrix EXE --programs DIR --cwd DIR --session NAME
Sessions: see SESSIONS at the end. Every wait has a time-out; the exit
status is 0 when every check held.
"""

import subprocess
import sys
import time

import dbgclient as dc
import dbgrequests as dr

DEBUGGER = {"id": [1, 1, 0], "bool": {}}
REG_PC = 15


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
        self.opts = opts
        self.cwd = opts["--cwd"]
        self.failures = []
        self.d = dr.Debugger(timeout=float(opts.get("--timeout", "20")))
        self.d.start(opts["--ostrix"], args, self.cwd)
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
    s.req("SetBreakpoint", {"result": 1, "feedback_string": None}, addr=add)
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


SESSIONS = {
    "program": (session_program, []),
}


def main(argv):
    opts = dict(zip(argv[1::2], argv[2::2]))
    run, args = SESSIONS[opts["--session"]]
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
    for f in s.failures:
        print("FAIL " + f)
    if s.failures:
        print("---- ostrix stdout ----\n" + out + "\n---- ostrix stderr ----\n" + err)
        return 1
    print("session passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
