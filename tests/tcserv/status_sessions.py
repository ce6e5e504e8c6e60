#!/usr/bin/env python3
"""Debugger sessions over what an exit status counts: a program that has
exited (or that the debugger terminated) stays so whatever run control
follows, and its status stays its own, while the instruction probe still
executes its instruction there; where no program was loaded, or the last
load failed, nothing runs; a program loaded after one whose run went
wrong exits with its own status, while ostrix's status when the debugger
quits keeps what went wrong in the whole process; a file its exit call
could not write counts toward the status of the exit.

Standard library only, on top of run_sessions.py (the session and its
checks), dbgclient.py and dbgrequests.py. Usage:
    status_sessions.py --ostrix EXE --programs DIR --cwd DIR --session NAME
        [--kit ST_MKDLA] [--symfiles MAKE_SYMFILES --su-programs DIR]
        [--user ID]
The coverage session needs --kit, the validator session --symfiles and
--su-programs; --user runs ostrix as that user. Sessions: see SESSIONS at
the end. Every wait has a time-out; the exit status is 0 when every check
held.
"""

import errno
import os
import shutil
import subprocess
import sys

import dbgclient as dc
import run_sessions as rs

STAT_EXCEPTION, STAT_TERMINATED, STAT_NO_PROCESS = 3, 6, 7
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


def expect_unchanged(s, ended, what):
    """The status reply is ended again, and no running status was
    reported."""
    dc.check(s.req("CheckStatus"), ended, "CheckStatus after " + what, {}, s.failures)
    s.d.drain(0.1)
    running = [e for e in s.d.events if e["xtra"]["which"] == dc.STAT_RUNNING]
    s.expect(not running, "%s reported the program running: %r" % (what, running))


def run_control(thread, entry, answer, stepped):
    """The resumes, steps and halt a front-end may send, at the PC, at the
    entry and through the thread's item, each with what it must answer:
    answer for a resume or a halt, stepped for a step."""
    return [
        ("Resume", {"addr": dc.SAME_PC}, {"result": answer}),
        ("Resume", {"addr": entry}, {"result": answer}),
        ("Resume", {"pid": 0, "items": [{"tcs_id": thread, "addr": dc.SAME_PC}]},
         {"result": answer}),
        ("DoSingleStep", {"addr": dc.SAME_PC}, stepped),
        ("DoSingleStep", {"pid": 0, "items": [{"tcs_id": thread, "addr": entry}]}, stepped),
        ("HaltProcess", {}, {"result": answer}),
        ("Resume", {"addr": dc.SAME_PC}, {"result": answer}),
    ]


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
    for request, fields, expect in run_control(thread, entry, 1, ended):
        what = "%s %r after the end" % (request, fields)
        s.d.events = []
        s.req(request, expect, **fields)
        expect_unchanged(s, ended, what)
        if not terminate:
            s.expect(s.reg(rs.REG_PC) == pc, "%s moved the PC" % what)
    # A new load is a new program, which runs.
    load(s, path, args)
    run(s, ended_status(status), "the run after the new load")
    s.quit(status)


# ---------------------------------------------------------------------------
# The instruction probe after the end

PROBE_PC = 0x30010
MOV_R2_R1 = 0xE1A02001
SVC_SEMIHOSTING = 0xEF123456  # the ARM-state semihosting call
SYS_EXIT, STOPPED_RUN_TIME_ERROR = 0x18, 0x20023


def probe(s, opcode, inputs, outputs, expect, what):
    """DoTraceservSingleStep of opcode at PROBE_PC; inputs: (register,
    value or None for a free input)."""
    reply = s.req("DoTraceservSingleStep", pc=PROBE_PC, opcode=opcode,
                  wr_reg=[r for r, _ in inputs], wr_val=[v or 0 for _, v in inputs],
                  wr_known=[int(v is not None) for _, v in inputs], rd_reg=outputs)
    dc.check(reply, expect, what, {}, s.failures)


def end_by_exit(name, args, status):
    def end(s):
        load(s, s.program(name), args)
        run(s, ended_status(status), "the run to the exit")
        return ended_status(status)
    return end


def end_by_terminate(s):
    load(s, s.program("hello"))
    s.req("DoSingleStep", {"result": dc.STAT_STEPPED})
    s.req("Process_Terminate", {"result": 1})
    return ended_status(None)


def end_by_failed_load(s):
    s.req("LoadUserProgram", {"result": 0}, filename=os.path.join(s.cwd, "missing.elf"),
          args="", flags=0, runDirectory=s.cwd)
    return {"result": STAT_NO_PROCESS, "xtra.which": STAT_NO_PROCESS}


def end_mcdc(s):
    shutil.copy(s.program("mcdc_demo"), os.path.join(s.cwd, "mcdc_demo.elf"))
    load(s, os.path.join(s.cwd, "mcdc_demo.elf"), "once")
    run(s, ended_status(0), "the run to the exit")
    return ended_status(0)


# name: (ostrix's options, how the program ends (a function of the session
# that answers the status reply of the end), ostrix's status when the
# debugger quits).
PROBES = {
    "probe_after_exit_0": (["-semihost"], end_by_exit("hello", "", 0), 0),
    "probe_after_exit_3": (["-semihost"], end_by_exit("print_args", "a b c", 3), 3),
    "probe_after_terminate": (["-semihost"], end_by_terminate, 0),
    "probe_after_failed_load": (["-semihost"], end_by_failed_load, 0),
    # The exit writes the MC/DC counters and prints the report once.
    "probe_after_exit_mcdc": (["-semihost", "-mcdc"], end_mcdc, 0),
}


def session_probe_after_end(s, name):
    """The instruction probe decodes instructions after the program's end
    as before it: MOV r2, r1 gives r2 the value given for r1 (a value r2
    held before does not show through) and, with r1 free, an r2 that is
    not known. The program stays ended with its own status all the while:
    also when the probed instruction is the exit call (with a status of
    1), which neither replaces the status nor writes the exit's files and
    report again; a resume afterwards runs nothing."""
    _, end, quit_status = PROBES[name]
    ended = end(s)
    s.d.events = []
    s.req("WriteRegister", {"result": 1}, regNum=2, val=0xDEAD)
    probe(s, MOV_R2_R1, [(1, 0x12345678)], [2],
          {"rd_val.data": [0x12345678], "rd_known.data": [1]}, "MOV r2, r1 with r1 given")
    expect_unchanged(s, ended, "the probe of MOV r2, r1")
    probe(s, MOV_R2_R1, [(1, None)], [2], {"rd_val.data": [0], "rd_known.data": [0]},
          "MOV r2, r1 with r1 free")
    probe(s, SVC_SEMIHOSTING, [(0, SYS_EXIT), (1, STOPPED_RUN_TIME_ERROR)], [], {},
          "the exit call")
    expect_unchanged(s, ended, "the probe of the exit call")
    s.req("Resume", {"result": 0 if ended["result"] == STAT_NO_PROCESS else 1},
          addr=dc.SAME_PC)
    expect_unchanged(s, ended, "a resume after the probes")
    s.quit(quit_status)
    reports = s.d.output().count("Filename: t.c")
    s.expect(reports == (1 if name.endswith("mcdc") else 0),
             "the MC/DC report was printed %d times" % reports)


# ---------------------------------------------------------------------------
# No program to run

def no_load(s):
    pass


def load_fails(path):
    def fail(s):
        s.req("LoadUserProgram", {"result": 0}, filename=path(s), args="", flags=0,
              runDirectory=s.cwd)
    return fail


def text_file(s):
    path = os.path.join(s.cwd, "notes.elf")
    with open(path, "w") as f:
        f.write("not a program\n")
    return path


# name: (ostrix's options, what leaves no program, the program loaded
# afterwards, its arguments and status).
NO_PROGRAM = {
    "nothing_loaded": (["-semihost"], no_load, "hello", "", 0),
    "failed_load_missing": (["-semihost"], load_fails(lambda s: os.path.join(s.cwd, "no.elf")),
                            "hello", "", 0),
    "failed_load_text": (["-semihost"], load_fails(text_file), "hello", "", 0),
    # The argument block would reach into cmdline_arm's .bss; print_args
    # ends far enough below the stack for newlib's start-up and heap.
    "failed_load_sp": (["-semihost", "-cpu=cortexa8", "-sp", "0x20000"],
                       load_fails(lambda s: s.program("cmdline_arm")), "print_args", "a b c", 3),
}


def session_no_program(s, name):
    """Where no program was loaded, or the last load failed, a resume (at
    the PC, at an address, through an item), a step (so and through an
    item) and a halt run nothing and report nothing: the status stays
    StatNoProcess, a step answers it, a resume and a halt answer 0, and
    nothing is reported of an instruction at 0. A good load then runs its
    program to its status, which ostrix exits with."""
    _, leave, program, args, status = NO_PROGRAM[name]
    leave(s)
    none = {"result": STAT_NO_PROCESS, "xtra.which": STAT_NO_PROCESS}
    expect_unchanged(s, none, "what left no program")
    thread = [s.pid, THREAD, 0]
    entry = rs.symbol(s.program(program), "_start")
    for request, fields, expect in run_control(thread, entry, 0, none):
        what = "%s %r with no program" % (request, fields)
        s.d.events = []
        s.req(request, expect, **fields)
        expect_unchanged(s, none, what)
    ran = [m for m in s.d.messages if "instruction" in (m or "") or "violation" in (m or "")]
    s.expect(not ran, "something ran with no program: %r" % ran)
    load(s, s.program(program), args)
    run(s, ended_status(status), "the run after the good load")
    s.quit(status)


# ---------------------------------------------------------------------------
# Code replay

def exit_of(name, status):
    def end(s):
        load(s, s.program(name))
        run(s, ended_status(status), "the run to the exit")
    return end


# name: (ostrix's options, what stands before the code-replay load, whether
# a program ran before it, whose registers the load keeps).
CODE_REPLAY = {
    "code_replay_first": (["-semihost", "-X89"], no_load, False),
    "code_replay_after_exit": (["-semihost", "-X89"], exit_of("hello", 0), True),
    # A program whose entry is Thumb code: the replayed ARM code must not
    # be started in Thumb state at that entry.
    "code_replay_after_thumb": (["-semihost", "-X89", "-cpu=cortexa8"],
                                exit_of("su_gnu_thumb", 0), True),
}

CPSR_T = 0x20
CPSR_MODE = 0x1F
CPSR_SVC = 0x13
CPSR_ZC = 0x60000000
PUSH_R1 = 0xE92D0002


def session_code_replay(s, name):
    """A code-replay load (debug flag 89) loads nothing: the debugger
    writes the instructions and runs them, before any load or after a
    program's exit alike. After a program's run the load keeps the
    registers as they stood: what the debugger wrote into them before the
    load (ARM state, flags, a stack pointer and a PC of its own) is there
    after it. Where no program ran, the load gives the registers a load
    gives, in ARM state and the processor's reset mode, and the debugger
    writes its own after it. MOV r2, r1 written and stepped gives r2 the
    value of r1, PUSH {r1} stores it below the stack pointer, and the
    status is each step's. A program loaded after it runs on memory of its
    own: the replayed code's word, outside that program's image, reads as
    memory nothing wrote, and the program runs to its exit."""
    _, before, ran = CODE_REPLAY[name]
    before(s)
    regs = {n: 0x10000000 + 0x111 * n for n in range(15)}
    regs[13] = 0x7FF00
    regs[rs.REG_PC] = PROBE_PC

    def write_registers():
        for number, value in regs.items():
            s.req("WriteRegister", {"result": 1}, regNum=number, val=value)

    if ran:
        regs[rs.REG_CPSR] = (s.reg(rs.REG_CPSR) & ~CPSR_T) | CPSR_ZC
        write_registers()
    s.req("LoadUserProgram", {"result": 1}, filename="codereplay", args="", flags=0,
          runDirectory=s.cwd)
    if not ran:
        cpsr = s.reg(rs.REG_CPSR)
        s.expect(cpsr & (CPSR_MODE | CPSR_T) == CPSR_SVC,
                 "the code-replay load gave CPSR 0x%x, not the reset mode in ARM state" % cpsr)
        write_registers()
    for number, value in regs.items():
        got = s.reg(number)
        s.expect(got == value, "the code-replay load changed register %d: 0x%x, was 0x%x"
                 % (number, got, value))
    s.req("WriteMemory", {"result": 1}, addr=PROBE_PC, value={"size": 4, "value": MOV_R2_R1})
    s.req("WriteMemory", {"result": 1}, addr=PROBE_PC + 4,
          value={"size": 4, "value": PUSH_R1})
    s.req("WriteRegister", {"result": 1}, regNum=1, val=0x12345678)
    s.req("DoSingleStep", {"result": dc.STAT_STEPPED, "xtra.which": dc.STAT_STEPPED},
          addr=PROBE_PC)
    s.expect(s.reg(2) == 0x12345678, "the step did not move r1 into r2")
    s.expect(s.reg(rs.REG_PC) == PROBE_PC + 4, "the step did not move the PC by 4")
    s.req("DoSingleStep", {"result": dc.STAT_STEPPED, "xtra.which": dc.STAT_STEPPED},
          addr=PROBE_PC + 4)
    s.expect(s.reg(13) == regs[13] - 4, "the push did not move the stack pointer down by 4")
    s.expect(s.reg(rs.REG_PC) == PROBE_PC + 8, "the push did not move the PC by 4")
    pushed = s.bytes_at(regs[13] - 4, 4)
    s.expect(pushed in (bytes.fromhex("12345678"), bytes.fromhex("78563412")),
             "the push stored %r, not r1" % pushed)
    load(s, s.program("hello"))
    left = s.bytes_at(PROBE_PC, 4)
    s.expect(left == bytes(4), "the replayed code's word outlived the load: %r" % left)
    run(s, ended_status(0), "the run of the program loaded after the replay")
    s.quit(0)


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


# ---------------------------------------------------------------------------
# Files written at the exit call

def mcdc_copy(s, sub):
    """mcdc_demo copied into a directory of its own below the session's:
    its counter files are written beside it."""
    os.mkdir(os.path.join(s.cwd, sub))
    path = os.path.join(s.cwd, sub, "mcdc_demo.elf")
    shutil.copy(s.program("mcdc_demo"), path)
    return path


def counters_blocked(s):
    """A directory where the first counter file goes."""
    path = mcdc_copy(s, "blocked")
    os.mkdir(path + ".qvdcz")
    return path, "Is a directory"


def directory_read_only(s):
    """The program's directory may not be written (ostrix runs as another
    user when the test runs as root, whom permissions do not bind; the
    session's directory must then let it reach the program, and the copy
    let it read the program, whatever mode the build gave it)."""
    path = mcdc_copy(s, "read_only")
    os.chmod(os.path.dirname(path), 0o555)
    if s.opts.get("--user"):
        os.chmod(s.cwd, 0o755)
        os.chmod(path, 0o644)
    return path, os.strerror(errno.EACCES)


# name: (ostrix's options, what keeps the program's counter files from
# being written: a function of the session that gives the program's path
# and the reason the line gives).
EXIT_WRITES = {
    "exit_mcdc_blocked": (["-semihost", "-mcdc"], counters_blocked),
    "exit_mcdc_read_only": (["-semihost", "-mcdc"], directory_read_only),
}


def session_exit_write(s, name):
    """mcdc_demo returns 0, but the MC/DC counters its exit call writes
    cannot be written: the status the debugger sees at the exit is 1, and
    stays so when it asks again; the line names the file and the reason,
    no report is printed, and ostrix exits with 1 when the debugger
    quits."""
    _, unwritable = EXIT_WRITES[name]
    path, why = unwritable(s)
    load(s, path, "once")
    run(s, ended_status(1), "the run to the exit")
    s.d.events = []
    expect_unchanged(s, ended_status(1), "the exit")
    s.quit(1)
    want = "opening %s.qvdcz for writing: %s" % (path, why)
    s.expect(any(want in (m or "") for m in s.d.messages),
             "the debugger was not told %r: %r" % (want, s.d.messages))
    s.expect("Filename: t.c" not in s.d.output(), "the MC/DC report was printed")


SESSIONS = {
    "after_exit_0": (lambda s: session_after_end(s, "hello", "", 0, False), ["-semihost"]),
    "after_exit_3": (lambda s: session_after_end(s, "print_args", "a b c", 3, False),
                     ["-semihost"]),
    "after_terminate": (lambda s: session_after_end(s, "hello", "", 0, True), ["-semihost"]),
}
for table, session in ((RELOADS, session_reload), (PROBES, session_probe_after_end),
                       (NO_PROGRAM, session_no_program), (CODE_REPLAY, session_code_replay),
                       (EXIT_WRITES, session_exit_write)):
    SESSIONS.update({name: ((lambda n, f: lambda s: f(s, n))(name, session), case[0])
                     for name, case in table.items()})


if __name__ == "__main__":
    rs.SESSIONS.update(SESSIONS)
    sys.exit(rs.main(sys.argv))
