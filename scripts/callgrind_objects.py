#!/usr/bin/env python3
"""The instructions of one callgrind run, by the file they ran in.

    scripts/callgrind_objects.py CALLGRIND_OUT [OBJECT_SUBSTRING]

Prints each object file's own instructions (not what it called) and its
share of the whole, largest first, and how often the run called into the
dynamic linker for a thread-local variable (__tls_get_addr). With
OBJECT_SUBSTRING, one last line gives the share of the object whose path
contains it (the server module of a kvx run, for instance).
"""

import collections
import re
import sys


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    names = {}

    def resolve(kind, text):
        # Compressed names: "(7) /path" the first time, "(7)" after.
        m = re.match(r"\((\d+)\)(?: (.*))?$", text)
        if not m:
            return text
        key = (kind, m.group(1))
        if m.group(2) is not None:
            names[key] = m.group(2)
        return names.get(key, text)

    own = collections.Counter()
    calls = collections.Counter()
    ob = None
    callee = None
    after_calls = False
    with open(argv[1], encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("ob="):
                ob = resolve("ob", line[3:])
            elif line.startswith(("fl=", "fi=", "fe=")):
                resolve("fl", line[3:])
            elif line.startswith("fn="):
                resolve("fn", line[3:])
            elif line.startswith("cob="):
                resolve("ob", line[4:])
            elif line.startswith(("cfi=", "cfl=")):
                resolve("fl", line[4:])
            elif line.startswith("cfn="):
                callee = resolve("fn", line[4:])
            elif line.startswith("calls="):
                calls[callee] += int(line[6:].split()[0])
                after_calls = True
            elif line and (line[0].isdigit() or line[0] in "+-*"):
                if after_calls:  # the inclusive cost of the call just named
                    after_calls = False
                    continue
                parts = line.split()
                if len(parts) >= 2:
                    own[ob] += int(parts[1])
    total = sum(own.values())
    if total == 0:
        print("no instructions in " + argv[1], file=sys.stderr)
        return 1
    for obj, n in own.most_common():
        if n * 1000 < total:
            break
        print(f"  {n:>12,} {100.0 * n / total:5.1f} %  {obj}")
    tls = sum(n for fn, n in calls.items() if fn and fn.split("'")[0] == "__tls_get_addr")
    print(f"  calls of __tls_get_addr: {tls:,}")
    if len(argv) > 2:
        mine = sum(n for obj, n in own.items() if obj and argv[2] in obj)
        print(f"  {argv[2]}: {mine:,} of {total:,} instructions ({100.0 * mine / total:.1f} %)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
