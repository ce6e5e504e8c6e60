#!/usr/bin/env python3
"""Debugger sessions over what an exit status counts: a program that has
exited (or that the debugger terminated) stays so whatever run control
follows, and its status stays its own; a program loaded after one whose
run went wrong exits with its own status, while ostrix's status when the
debugger quits keeps what went wrong in the whole process.

Standard library only, on top of run_sessions.py (the session and its
checks), dbgclient.py and dbgrequests.py. Usage:
    status_sessions.py --ostrix EXE --programs DIR --cwd DIR --session NAME
        [--kit ST_MKDLA] [--symfiles MAKE_SYMFILES --su-programs DIR]
The coverage session needs --kit, the validator session --symfiles and
--su-programs. Sessions: see SESSIONS at the end. Every wait has a
time-out; the exit status is 0 when every check held.
"""

import os
import shutil
import subprocess
import sys

import dbgclient as dc
import run_sessions as rs

STAT_EXCEPTION, STAT_TERMINATED = 3, 6
THREAD = 9  # the entity type of a thread


def load(s, path, args="", flags=0, run_dir=None):
    s.req("LoadUserProgram", {"result": 1}, filename=path, args=args, flags=flags,
          runDirectory=run_dir or s.cwd)


def run(s, expect, what):
    """Resumes, serves the system calls and checks the stop."""
    stop = dc.run_to_stop(s.d, s.pid, {})
    dc.check(stop, expect, what, {}, s.failures)


# ---------------------------------------------------------------------------
# Run control after the end

def ended_status(status):
    """The CheckStatus reply of the ended program, again and again."""
    if status is None:
        return {"result": STAT_TERMINATED, "xtra.which": STAT_TERMINATED}
    return {"result": dc.STAT_EXITED, "xtra.which": dc.STAT_EXITED,
            "xtra.data.exit_status": status}


def session_after_end(s, name, args, status, terminate):
    """name run to its exit with status (or, when terminate, terminated by
    the debugger after one step): every request that would run it again (a
    resume at the current PC, at the entry, through an item; a step so and
    through an item; a halt, then a resume again) answers as for an ended
    program and runs nothing: the status reply stays the same, the PC does
    not move and no running status is reported. A new load of the program
    then runs it normally to status, and ostrix exits with that."""
    path = s.program(name)
    entry = rs.symbol(path, "_start")
    thread = [s.pid, THREAD, 0]
    load(s, path, args)
    if terminate:
        s.req("DoSingleStep", {"result": dc.STAT_STEPPED})
        s.req("Process_Terminate", {"result": 1})
        ended = ended_status(None)
    else:
        ended = ended_status(status)
        run(s, ended, "the run to the exit")
        pc = s.reg(rs.REG_PC)
    requests = [
        ("Resume", {"addr": dc.SAME_PC}, {"result": 1}),
        ("Resume", {"addr": entry}, {"result": 1}),
        ("Resume", {"pid": 0, "items": [{"tcs_id": thread, "addr": dc.SAME_PC}]}, {"result": 1}),
        ("DoSingleStep", {"addr": dc.SAME_PC}, ended),
        ("DoSingleStep", {"pid": 0, "items": [{"tcs_id": thread, "addr": entry}]}, ended),
        ("HaltProcess", {}, {"result": 1}),
        ("Resume", {"addr": dc.SAME_PC}, {"result": 1}),
    ]
    for request, fields, expect in requests:
        what = "%s %r after the end" % (request, fields)
        s.d.events = []
        s.req(request, expect, **fields)
        dc.check(s.req("CheckStatus"), ended, "CheckStatus after " + what, {}, s.failures)
        s.d.drain(0.1)
        running = [e for e in s.d.events if e["xtra"]["which"] == dc.STAT_RUNNING]
        s.expect(not running, "%s reported the program running: %r" % (what, running))
        if not terminate:
            s.expect(s.reg(rs.REG_PC) == pc, "%s moved the PC" % what)
    # A new load is a new program, which runs.
    load(s, path, args)
    run(s, ended_status(status), "the run after the new load")
    s.quit(status)


# ---------------------------------------------------------------------------
# A clean program after one whose run went wrong

def plain_file_below(s):
    """A run directory that cannot be made, below a plain file: the
    program's profile cannot be written."""
    blocker = os.path.join(s.cwd, "plain")
    open(blocker, "w").close()
    return os.path.join(blocker, "run")


def prepared(s, kind):
    return os.path.join(s.cwd, kind, "prog.elf")


def prepare_coverage(s):
    """bad: counters that disagree with the simulation; good: a program
    whose counters agree. Each with its symbol files."""
    for kind, program in (("bad", "bare_covval_twice"), ("good", "bare_covval")):
        os.mkdir(os.path.join(s.cwd, kind))
        shutil.copy(s.program(program), prepared(s, kind))
        subprocess.run([s.opts["--kit"], prepared(s, kind), prepared(s, kind)[:-4]],
                       capture_output=True, timeout=60, check=True)


def prepare_validator(s):
    """bad: symbol files that give leaf a frame too small; good: the
    program's own."""
    built = os.path.join(s.opts["--su-programs"], "su_calls_arm")
    for kind, extra in (("bad", ["--frame", "leaf=8"]), ("good", [])):
        os.mkdir(os.path.join(s.cwd, kind))
        shutil.copy(built + ".elf", prepared(s, kind))
        subprocess.run([s.opts["--symfiles"], "--max-instances", "fact=3"] + extra +
                       [prepared(s, kind), built + ".ci"],
                       capture_output=True, timeout=60, check=True)


# name: (ostrix's options, preparation (or None), the first program (a
# function of the session that gives its path), its arguments, the load
# flags and a function that gives the run directory (or None), the stops
# the debugger's resumes meet in turn, the clean program's path (a function
# of the session)).
RELOADS = {
    # The profile of a program that exits with 0 is lost.
    "reload_profile": (["-semihost"], None, lambda s: s.program("hello"), "", 1, plain_file_below,
                       [ended_status(0)], lambda s: s.program("hello")),
    # An unaligned LDRD is reported, the program resumed from it exits.
    "reload_fault": (["-semihost", "-cpu=cortexa8"], None, lambda s: s.program("guest_limits_arm"),
                     "unaligned ldrd", 0, None, [{"result": STAT_EXCEPTION}, ended_status(1)],
                     lambda s: s.program("hello")),
    # The same report, the program replaced while it stands stopped on it.
    "reload_stopped": (["-semihost", "-cpu=cortexa8"], None,
                       lambda s: s.program("guest_limits_arm"), "unaligned ldrd", 0, None,
                       [{"result": STAT_EXCEPTION}], lambda s: s.program("hello")),
    # The coverage check at the exit fails: the program stops there.
    "reload_coverage": (["-coverageval"], prepare_coverage, lambda s: prepared(s, "bad"), "", 0,
                        None, [{"result": STAT_EXCEPTION}], lambda s: prepared(s, "good")),
    # The stack-usage validator reports an error; the program exits with 1.
    "reload_validator": (["-cpu=cortexa8", "-Xdremixval"], prepare_validator,
                         lambda s: prepared(s, "bad"), "", 0, None, [ended_status(1)],
                         lambda s: prepared(s, "good")),
}


def session_reload(s, name):
    """The first program's run goes wrong as the case says; a clean
    program loaded after it and run exits with 0, its own status; ostrix,
    when the debugger quits, exits with 1, for the failure of the first."""
    _, prepare, first, args, flags, run_dir, stops, clean = RELOADS[name]
    if prepare:
        prepare(s)
    load(s, first(s), args, flags, run_dir(s) if run_dir else None)
    for i, expect in enumerate(stops):
        run(s, expect, "the first program's stop %d" % (i + 1))
    load(s, clean(s))
    run(s, ended_status(0), "the clean program's run")
    s.quit(1)


SESSIONS = {
    "after_exit_0": (lambda s: session_after_end(s, "hello", "", 0, False), ["-semihost"]),
    "after_exit_3": (lambda s: session_after_end(s, "print_args", "a b c", 3, False),
                     ["-semihost"]),
    "after_terminate": (lambda s: session_after_end(s, "hello", "", 0, True), ["-semihost"]),
}
SESSIONS.update({name: ((lambda n: lambda s: session_reload(s, n))(name), case[0])
                 for name, case in RELOADS.items()})


if __name__ == "__main__":
    rs.SESSIONS.update(SESSIONS)
    sys.exit(rs.main(sys.argv))
