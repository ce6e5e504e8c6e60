#!/usr/bin/env python3
"""Runs every command of the README, as written, in a scratch copy of the
checkout, so that a README that drifts from the code fails the suite.

Usage:
    run_commands.py --source DIR --build DIR [--readme FILE] [--list]
                    [--timeout SECONDS]

The scratch folder is a copy of the source tree (build folders and .git
left out) in which `build` and `build-asan` lead to the build under test:
it stands for a checkout after the set-up command, which builds into
`build/`. Each command then runs on its own in a bash shell at the top of
that folder (set -e, pipefail), in the order the README gives them, and
must exit with status 0. `/tmp` in a command is a folder of the scratch
copy, so that two runs on one machine share no files.

What is a command:
- an indented code block (4 spaces, after a blank line), its lines joined
  where one ends in a backslash; a block that shows a synopsis ("ostrix
  [options] file", "bench/run.sh [--build DIR] ...") is not run;
- a code span in the text or a table whose first word is a path into the
  checkout or a build ("build/...", "scripts/...", "tests/...") followed by
  arguments, or which starts with "mkdir " or "cd ". A lone path names a
  file; a span that starts with the bare name "ostrix" or "st_mkdla" shows a
  form whose paths the reader fills in.

The commands of SKIPPED are listed with their reason instead of run.
--list prints what would run and exits. Exit status 0 when every command
ran with status 0, 1 otherwise, 2 on bad usage.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

# Commands that are not run, and why.
SKIPPED = [
    (re.compile(r"^scripts/example\.sh$"),
     "the set-up command: the build under test stands for the build it makes"),
    (re.compile(r"^scripts/test\.sh\b"),
     "builds and runs the whole suite, of which this check is a part"),
]

RUNNABLE_PREFIXES = ("build/", "build-asan/", "scripts/", "tests/", "bench/")
SHELL_STARTS = ("mkdir ", "cd ")
SYNOPSIS = re.compile(r"\[[-\w. ]+\]")


def code_blocks(lines):
    """(line number, text) of every indented code block, continuation lines
    joined."""
    blocks = []
    i = 0
    previous_blank = True
    while i < len(lines):
        line = lines[i]
        if previous_blank and line.startswith("    ") and line.strip():
            start = i
            body = []
            while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
                body.append(lines[i][4:].rstrip())
                i += 1
            while body and not body[-1]:
                body.pop()
            blocks.append((start + 1, "\n".join(body)))
            previous_blank = False
            continue
        previous_blank = not line.strip()
        i += 1
    return blocks


def is_span_command(span):
    if span.startswith(SHELL_STARTS):
        return True
    words = span.split()
    return len(words) > 1 and words[0].startswith(RUNNABLE_PREFIXES)


def span_commands(lines):
    """(line number, text) of every code span that is a command."""
    found = []
    in_block = False
    previous_blank = True
    for number, line in enumerate(lines, 1):
        if previous_blank and line.startswith("    ") and line.strip():
            in_block = True
        elif line.strip() and not line.startswith("    "):
            in_block = False
        previous_blank = not line.strip()
        if in_block:
            continue
        for span in re.findall(r"`([^`]+)`", line):
            if is_span_command(span):
                found.append((number, span))
    return found


def commands(readme_text):
    lines = readme_text.splitlines()
    found = code_blocks(lines) + span_commands(lines)
    return sorted(found)


def skip_reason(command):
    joined = command.replace("\\\n", " ")
    if SYNOPSIS.search(joined):
        return "a synopsis, not a command"
    for pattern, reason in SKIPPED:
        if pattern.search(joined.strip()):
            return reason
    return None


def make_scratch(source, build, root):
    """The scratch copy of the checkout under root; returns its path."""
    top = os.path.join(root, "checkout")

    def ignore(directory, names):
        if os.path.abspath(directory) != os.path.abspath(source):
            return []
        return [n for n in names if n.startswith("build") or n == ".git"]

    shutil.copytree(source, top, ignore=ignore, symlinks=True)
    for name in ("build", "build-asan"):
        os.symlink(os.path.abspath(build), os.path.join(top, name))
    os.mkdir(os.path.join(root, "tmp"))
    return top


def private_tmp(command, tmp):
    return re.sub(r"(?<![\w./-])/tmp(?=/|\s|$)", tmp, command)


def run(command, top, tmp, timeout):
    script = "set -eo pipefail\n" + private_tmp(command, tmp) + "\n"
    started = time.monotonic()
    try:
        done = subprocess.run(["bash", "-c", script], cwd=top, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=timeout)
        return done.returncode, done.stdout.decode("latin-1"), time.monotonic() - started
    except subprocess.TimeoutExpired as e:
        out = (e.stdout or b"").decode("latin-1")
        return None, out, time.monotonic() - started


def tail(text, lines=40):
    return "\n".join(text.splitlines()[-lines:])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True, help="the checkout")
    parser.add_argument("--build", required=True, help="the build under test")
    parser.add_argument("--readme", help="the README (default: SOURCE/README.md)")
    parser.add_argument("--timeout", type=float, default=300.0,
                        help="seconds one command may take (default 300)")
    parser.add_argument("--list", action="store_true", help="list the commands only")
    opts = parser.parse_args()
    readme = opts.readme or os.path.join(opts.source, "README.md")
    with open(readme, encoding="utf-8") as f:
        found = commands(f.read())

    if opts.list:
        for number, command in found:
            reason = skip_reason(command)
            print("%s:%d: %s%s" % (readme, number, command,
                                   "  [skipped: %s]" % reason if reason else ""))
        return 0
    if not os.path.isdir(opts.build):
        print("run_commands.py: no build folder %s" % opts.build, file=sys.stderr)
        return 2

    failed = 0
    root = tempfile.mkdtemp(prefix="ostrix_readme_")
    try:
        top = make_scratch(opts.source, opts.build, root)
        tmp = os.path.join(root, "tmp")
        for number, command in found:
            reason = skip_reason(command)
            if reason:
                print("README:%d: skipped (%s): %s" % (number, reason, command))
                continue
            status, output, seconds = run(command, top, tmp, opts.timeout)
            if status == 0:
                print("README:%d: ran (%.1f s): %s" % (number, seconds, command))
                continue
            failed += 1
            what = ("did not end within %.0f s" % opts.timeout if status is None
                    else "exited with status %d" % status)
            print("README:%d: FAILED, %s: %s\n%s\n" % (number, what, command, tail(output)))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("%d README commands failed" % failed if failed else "every README command ran")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
