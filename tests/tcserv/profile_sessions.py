#!/usr/bin/env python3
"""Debugger sessions over the PC-sample profile and block coverage: a real
program loaded with profiling on and run to its exit leaves its .dbp file
in the load's run directory; under "-cov" the cov command writes the
coverage files and the profile beside them in the "-covpath" directory.

Standard library only, on top of run_sessions.py (the session and its
checks), dbgclient.py and dbgrequests.py; the files are read as the formats
define them. Usage:
    profile_sessions.py --ostrix EXE --programs DIR --cwd DIR --session NAME
Sessions: see SESSIONS at the end. Every wait has a time-out; the exit
status is 0 when every check held.
"""

import errno
import os
import struct
import sys

import dbgclient as dc
import dbgrequests as dr

# The simulator command request, for the cov command.
dc.REQUESTS.setdefault("DirectCommand", (dr.ID + [("command", "str")],
                                         [("result", "u4"), ("response", "str")]))

import run_sessions as rs  # noqa: E402  (the request table must be complete first)

CLOCK_HZ = 20000000
PROFILE_FLAG = 1


def read_dbp(path):
    """A version 2 .dbp file: fourteen big-endian header words (3: region
    count, 7: version, 12 and 13: total time in seconds and 2^-32 parts),
    then one 28-byte record per region {start, end, count width, bytes per
    bucket, offset of its counts, sample time}. None when absent."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return None
    head = struct.unpack_from(">14I", data)
    regions = []
    total = 0
    for i in range(head[3]):
        start, end, width, per_bucket, at, _, _ = struct.unpack_from(">7I", data, 56 + 28 * i)
        count = (end - start + per_bucket - 1) // per_bucket
        counts = struct.unpack_from(">%d%s" % (count, "I" if width == 4 else "H"), data, at)
        regions.append((start, end, width))
        total += sum(counts)
    return {"version": head[7], "regions": regions, "total": total,
            "seconds": head[12] + head[13] / 2.0 ** 32}


def code_sections(elf):
    """(start, end) of every allocated executable section of an ELF32
    little-endian file."""
    with open(elf, "rb") as f:
        data = f.read()
    shoff, = struct.unpack_from("<I", data, 32)
    shentsize, shnum = struct.unpack_from("<HH", data, 46)
    out = []
    for i in range(shnum):
        _, _, flags, addr, _, size = struct.unpack_from("<6I", data, shoff + i * shentsize)
        if flags & 6 == 6 and size:
            out.append((addr, addr + size))
    return sorted(out)


def run_to_exit(s, status):
    output = {}
    stop = dc.run_to_stop(s.d, s.pid, output)
    dc.check(stop, {"result": dc.STAT_EXITED, "xtra.data.exit_status": status}, "run", {},
             s.failures)


def load_with_profile(s, run_dir):
    s.req("LoadUserProgram", {"result": 1}, filename=s.program("dbg_run"), args="",
          flags=PROFILE_FLAG, runDirectory=run_dir)
    run_to_exit(s, 7)


def session_profile(s, width, run_dir="run", made=True):
    """dbg_run loaded with profiling on and a run directory of its own (made
    here, or left for ostrix to make with every level it lacks), run to its
    exit: the profile lies in the run directory, not in ostrix's, with one
    region per code section, counts of the chosen width, and a sum of counts
    that is the total time at 20 MHz."""
    run_dir = os.path.join(s.cwd, run_dir)
    if made:
        os.mkdir(run_dir)
    load_with_profile(s, run_dir)
    s.expect(not os.path.exists(os.path.join(s.cwd, "dbg_run.dbp")),
             "the profile was written in ostrix's directory")
    dbp = read_dbp(os.path.join(run_dir, "dbg_run.dbp"))
    if dbp is None:
        s.failures.append("no dbg_run.dbp in the run directory: %r" % os.listdir(run_dir))
        return
    s.expect(dbp["version"] == 2, "version %d" % dbp["version"])
    code = code_sections(s.program("dbg_run"))
    s.expect(sorted((a, b) for a, b, _ in dbp["regions"]) == code,
             "regions %r, code sections %r" % (dbp["regions"], code))
    s.expect(all(w == width for _, _, w in dbp["regions"]),
             "count widths %r, expected %d" % (dbp["regions"], width))
    s.expect(dbp["total"] > 0, "no samples")
    # Every sample lies in a code section; the time keeps 2^-32 seconds.
    s.expect(abs(dbp["total"] - dbp["seconds"] * CLOCK_HZ) < 1.0,
             "counts sum to %d, the header's time is %r s" % (dbp["total"], dbp["seconds"]))
    s.quit(7)


def session_profile_new_dir(s):
    """A program that returns 0, loaded with profiling on and a run
    directory that does not exist yet (the usual case): ostrix makes it and
    writes the profile there on the second try, which is no failure, so the
    program's status and ostrix's after Quit are both 0, with nothing on
    standard error."""
    run_dir = os.path.join(s.cwd, "new", "run", "dir")
    s.req("LoadUserProgram", {"result": 1}, filename=s.program("hello"), args="",
          flags=PROFILE_FLAG, runDirectory=run_dir)
    output = {}
    stop = dc.run_to_stop(s.d, s.pid, output)
    dc.check(stop, {"result": dc.STAT_EXITED, "xtra.data.exit_status": 0}, "run", {},
             s.failures)
    s.expect(b"Hello from the simulated ARM core" in output.get(1, b""),
             "the program wrote %r" % output)
    dbp = read_dbp(os.path.join(run_dir, "hello.dbp"))
    s.expect(dbp is not None and dbp["total"] > 0, "no profile with samples in %s" % run_dir)
    s.quit(0)
    with open(s.d.stderr_path, "rb") as f:
        err = f.read().decode("latin-1")
    s.expect(err == "", "standard error: %r" % err)


def session_profile_lost(s):
    """A run directory below a plain file cannot be made: the profile is
    lost, and the debugger's user is told so, not only standard error."""
    blocker = os.path.join(s.cwd, "plain")
    open(blocker, "w").close()
    run_dir = os.path.join(blocker, "run")
    load_with_profile(s, run_dir)
    want = "Unable to open %s for writing" % os.path.join(run_dir, "dbg_run.dbp")
    s.d.drain(0.3)
    s.expect(any(want in (m or "") for m in s.d.messages),
             "no message %r in %r" % (want, s.d.messages))
    s.quit(7)
    with open(s.d.stderr_path, "rb") as f:
        err = f.read().decode("latin-1")
    s.expect(want in err, "standard error lacks %r" % want)


def session_coverage(s, made=True):
    """Under "-cov .text -covpath cov", dbg_run run to its exit, then the
    cov command: the coverage files and the profile in the directory, and a
    report above 0% for .text. A directory that does not exist yet (two
    levels of it) is made for the profile, moved there at the exit."""
    cov_dir = os.path.join(s.cwd, "cov")
    if made:
        os.mkdir(cov_dir)
    s.load("dbg_run")
    run_to_exit(s, 7)
    s.req("DirectCommand", {"result": 1}, command="cov")
    s.d.drain(0.3)
    names = sorted(os.listdir(cov_dir)) if os.path.isdir(cov_dir) else None
    want = ["bmon_0.out", "dbg_run.dbp", "dbg_run.elf_0.nam", "dbg_run.elf_0.vfy"]
    s.expect(names == want, "the coverage directory holds %r" % names)
    if names != want:
        return
    with open(os.path.join(cov_dir, "dbg_run.elf_0.nam"), "rb") as f:
        s.expect(f.read() == s.program("dbg_run").encode() + b"\0", "the name file")
    text = [a for a, b in code_sections(s.program("dbg_run"))]
    with open(os.path.join(cov_dir, "bmon_0.out"), "rb") as f:
        data = f.read()
    pairs = struct.unpack("<%dI" % (len(data) // 4), data)
    # (word offset, executed) where the state changes, closed by (W * 4, 0).
    s.expect(any(v == 1 for v in pairs[1::2]), "no executed word: %r" % (pairs,))
    with open(os.path.join(cov_dir, "dbg_run.elf_0.vfy"), "rb") as f:
        vfy = f.read()
    s.expect(len(vfy) == pairs[-2], "verification bytes %d, region %d" % (len(vfy), pairs[-2]))
    report = "".join(m or "" for m in s.d.responses)
    s.expect("Coverage for .text: " in report, "no report: %r" % report)
    percent = report.split("Coverage for .text: ", 1)[-1].split("%", 1)[0].strip()
    s.expect(percent.replace(".", "", 1).isdigit() and float(percent) > 0,
             "the report gives %r (code at %r)" % (percent, text))
    s.quit(7)


def session_coverage_lost(s):
    """Under "-cov .text -covpath plain/cov" with plain a file, hello,
    which returns 0, run to its exit: the directory cannot be made, so the
    profile cannot be moved there (told to the debugger and on standard
    error) and the cov command writes nothing (told to the debugger, as its
    errors are). The exit the debugger
    sees keeps the program's 0 (the profile is moved when the debugger
    learns of the exit), but ostrix exits with 1 when it quits."""
    blocker = os.path.join(s.cwd, "plain")
    with open(blocker, "w") as f:
        f.write("not a directory")
    s.load("hello")
    output = {}
    stop = dc.run_to_stop(s.d, s.pid, output)
    dc.check(stop, {"result": dc.STAT_EXITED, "xtra.data.exit_status": 0}, "run", {},
             s.failures)
    s.req("DirectCommand", {"result": 1}, command="cov")
    s.d.drain(0.3)
    moved = "Unable to move .dbp file %s to plain/cov/hello.dbp: %s" % (
        os.path.join(s.cwd, "hello.dbp"), os.strerror(errno.ENOTDIR))
    made = "Unable to make coverage directory 'plain/cov': " + os.strerror(errno.ENOTDIR)
    for want in (moved, made):
        s.expect(any(want in (m or "") for m in s.d.messages),
                 "no message %r in %r" % (want, s.d.messages))
    s.quit(1)
    with open(s.d.stderr_path, "rb") as f:
        err = f.read().decode("latin-1")
    s.expect(moved in err, "standard error lacks %r: %r" % (moved, err))


SESSIONS = {
    "profile": (lambda s: session_profile(s, 4), []),
    "profile16": (lambda s: session_profile(s, 2), ["-dbp16"]),
    "profile_deep": (lambda s: session_profile(s, 4, os.path.join("a", "b"), made=False), []),
    "profile_new_dir": (session_profile_new_dir, ["-semihost"]),
    "profile_lost": (session_profile_lost, []),
    # ostrix runs in the session's directory.
    "coverage": (session_coverage, ["-cov", ".text", "-covpath", "cov"]),
    "coverage_new_dir": (lambda s: session_coverage(s, made=False),
                         ["-cov", ".text", "-covpath", "cov"]),
    "coverage_lost": (session_coverage_lost, ["-semihost", "-cov", ".text", "-covpath", "plain/cov"]),
}


if __name__ == "__main__":
    rs.SESSIONS.update(SESSIONS)
    sys.exit(rs.main(sys.argv))
