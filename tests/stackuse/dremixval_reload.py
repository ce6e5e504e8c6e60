#!/usr/bin/env python3
"""A debugger session with run-time stack validation that loads the program
twice: the second load replaces the first program's validator, and the
session goes on to a clean exit (under AddressSanitizer any use of the
released validator ends ostrix with an error instead).

Standard library only, on top of the test debugger of tests/tcserv. Usage:
    dremixval_reload.py OSTRIX PROGRAM.elf
Every wait has a time-out; exit status 0 when every check held.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tcserv"))

import dbgclient as dc  # noqa: E402
import dbgrequests as dr  # noqa: E402


def main(argv):
    ostrix, program = argv[1], os.path.abspath(argv[2])
    failures = []
    d = dr.Debugger(timeout=60.0)
    try:
        d.start(ostrix, ["-cpu=cortexa8", "-Xdremixval"], os.getcwd())
        d.negotiate()
        pid = d.proc.pid
        dc.check(d.request("GetServerInfo", {"protocolRev": 13}), {"result": 1},
                 "GetServerInfo", {}, failures)
        dc.check(d.request("GetTargetInformation",
                           {"multi_entity_array": [{"id": [1, 1, 0], "bool": {}}]}),
                 {"result": 1}, "GetTargetInformation", {}, failures)
        for n in (1, 2):
            reply = d.request("LoadUserProgram", {"pid": pid, "filename": program, "args": "",
                                                  "flags": 0, "runDirectory": os.getcwd()})
            dc.check(reply, {"result": 1}, "LoadUserProgram %d" % n, {}, failures)
        dc.check(d.request("Quit", {}), {"result": 1}, "Quit", {}, failures)
        status = d.wait_exit(60.0)
        if status != 0:
            failures.append("ostrix exited with %d" % status)
    except (dc.ProtocolError, OSError) as e:
        failures.append("protocol: %s" % e)
    finally:
        d.close()
        if d.proc and d.proc.poll() is None:
            d.proc.kill()
            d.proc.wait()
    err = ""
    if d.stderr_path and os.path.exists(d.stderr_path):
        with open(d.stderr_path, "rb") as f:
            err = f.read().decode("latin-1")
    if "AddressSanitizer" in err:
        failures.append("AddressSanitizer report")
    return dc.report(failures, d.output() if getattr(d, "stdout_path", None) else "", err)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
