#!/usr/bin/env python3
"""Runs the commands of the README's five-minute tour and compares what they print with what
the README shows, so that the tour cannot drift from the programs.

The tour is the section "## A five-minute tour" of README.md; its ```console blocks hold
commands after "$ " (a line ending in a backslash goes on on the next) and, below each, the
lines it prints, standard output and standard error together. The commands run one after
another in one shell, in a scratch directory laid out as the repository's top directory:
`examples` is the repository's, and `build/release` holds the programs under test.

Usage: check_tour.py SOURCE_DIR PROGRAM_DIR"""
import difflib
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

SECTION = "## A five-minute tour"


def tour_blocks(readme):
    lines = readme.split("\n")
    try:
        start = lines.index(SECTION)
    except ValueError:
        sys.exit(f"README.md has no section '{SECTION}'")
    blocks, block = [], None
    for line in lines[start + 1:]:
        if block is None and line.startswith("## "):
            break
        if block is None:
            if line.strip() == "```console":
                block = []
        elif line.strip() == "```":
            blocks.append(block)
            block = None
        else:
            block.append(line)
    if block is not None:
        sys.exit("README.md: a ```console block of the tour is not closed")
    return blocks


def steps(blocks):
    """(command, expected output lines) in the order the tour shows them."""
    result = []
    for block in blocks:
        i = 0
        while i < len(block):
            line = block[i]
            if not line.startswith("$ "):
                sys.exit(f"README.md tour: output before any command: {line!r}")
            command = line[2:]
            while command.endswith("\\") and i + 1 < len(block):
                i += 1
                command = command + "\n" + block[i]
            i += 1
            output = []
            while i < len(block) and not block[i].startswith("$ "):
                output.append(block[i])
                i += 1
            result.append((command, output))
    return result


def script(tour):
    """One bash script that prints each command as the README shows it, then runs it in this
    shell (so `cd` and `export` carry over) with its standard error joined to its output, and
    prints the exit status when it is not 0, which then differs from the README."""
    out = ["set -o pipefail"]
    for command, _ in tour:
        shown = "$ " + command
        out.append("printf '%s\\n' " + shlex.quote(shown))
        out.append("{\n" + command + "\n} 2>&1 < /dev/null")
        out.append("rc=$?; [ $rc -eq 0 ] || echo \"[exit status $rc]\"")
    return "\n".join(out) + "\n"


def main():
    source = pathlib.Path(sys.argv[1]).resolve()
    programs = pathlib.Path(sys.argv[2]).resolve()
    tour = steps(tour_blocks((source / "README.md").read_text(encoding="utf-8")))
    if not tour:
        sys.exit("README.md: the tour shows no command")
    expected = []
    for command, output in tour:
        expected += ("$ " + command).split("\n") + output

    scratch = pathlib.Path(tempfile.mkdtemp(prefix="kebo-tour."))
    try:
        (scratch / "examples").symlink_to(source / "examples")
        (scratch / "build").mkdir()
        (scratch / "build" / "release").symlink_to(programs)
        env = {k: v for k, v in os.environ.items() if not k.startswith("KEBO")}
        env["PWD"] = str(scratch)
        run = subprocess.run(["bash", "-c", script(tour)], cwd=scratch, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
        # CSV rows end in CR LF; the README shows lines, so a line's CR is no difference.
        actual = [l.removesuffix("\r") for l in run.stdout.decode("utf-8", "replace").split("\n")]
        if actual and actual[-1] == "":
            actual.pop()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    if actual == expected:
        print(f"the tour's {len(tour)} commands print what README.md shows")
        return 0
    print("the tour's commands print otherwise than README.md shows (- README, + run):")
    sys.stdout.writelines(l + "\n" for l in difflib.unified_diff(
        expected, actual, "README.md", "run", lineterm=""))
    return 1


if __name__ == "__main__":
    sys.exit(main())
