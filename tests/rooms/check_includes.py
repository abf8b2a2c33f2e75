#!/usr/bin/env python3
"""Checks that no room of src/ includes a room above it.

Each room is listed with the rooms it may include; a file may always include its own room. The
room of a file or of an include is the longest listed path its own path begins with, so a
sub-room (prep/read) can be listed apart from its room once it has an order of its own; a room
may include its own sub-rooms. A file
under src/ in no listed room fails the check: a new room is placed in the order here.

usage: check_includes.py SOURCE_DIR
"""
import os
import re
import sys

# Room: the rooms below it that it may include.
BELOW = {
    "base": [],
    "tables": ["base"],
    "console": ["base"],
    "run": ["base", "tables", "console"],
    "indices": ["base", "tables", "console", "run"],
    "kebo": ["base", "tables", "console", "run", "indices"],
    "prep": ["base", "tables"],
    # kebo-prep's sub-rooms in the order data flows: the readers know no rules, the rules know
    # no driver, and what writes the tables, papers.csv and the report knows no driver either.
    "prep/read": ["base", "tables"],
    "prep/rules": ["base", "tables", "prep/read"],
    "prep/write": ["base", "tables", "prep/read", "prep/rules"],
    "prep/run": ["base", "tables", "prep/read", "prep/rules", "prep/write"],
    "batch": ["base", "tables"],
    "corpus": ["base", "tables", "prep/read", "prep/rules"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def room_of(path):
    """The listed room a path under src/ belongs to, or None."""
    best = None
    for room in BELOW:
        if path == room or path.startswith(room + "/"):
            if best is None or len(room) > len(best):
                best = room
    return best


def main():
    src = os.path.join(sys.argv[1], "src")
    faults = []
    for top, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            rel = os.path.relpath(os.path.join(top, name), src)
            room = room_of(rel)
            if room is None:
                faults.append(f"src/{rel}: in no room of the order (tests/rooms/check_includes.py)")
                continue
            with open(os.path.join(top, name), encoding="utf-8", errors="replace") as f:
                text = f.read()
            for included in INCLUDE.findall(text):
                # A bare name is a header beside the file; other paths outside src/ are not rooms.
                if "/" not in included or not os.path.exists(os.path.join(src, included)):
                    continue
                target = room_of(included)
                if target is None or target == room or target.startswith(room + "/"):
                    continue  # its own room, or a sub-room of it
                if target in BELOW[room]:
                    continue
                faults.append(f"src/{rel}: room {room} includes {included} of room {target}, "
                              f"which is not below it")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
