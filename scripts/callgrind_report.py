#!/usr/bin/env python3
"""Splits the instruction counts of a kvx_probe run under callgrind.

    scripts/callgrind_report.py DIR [--top N]

DIR holds the dumps of one run of `kvx_probe callgrind` made with
--collect-atstart=no --compress-strings=no --compress-pos=no --dump-instr=yes: one dump per
workload, with only the data-model operations counted. For each dump it prints
the instructions, split into

  component   code under src/ (the component), with everything it calls in
              libraries (allocation, copies, string and container code)
  host        code under refhost/ (the reference host's classes), with what
              it calls in libraries
  creation    the platform's object services (src/host/host.hpp and
              host.cpp, the COM runtime the component and the host share:
              creation by class identity and the interface query), with what
              they call
  driver      the probe's own instructions between the switches (excluded)

An instruction belongs to the file its debug line names (so that code inlined
from src/ into a library template counts as the component's, and code of the
object services inlined into the component counts as creation); lines in
library headers belong to the function they were inlined into. Library
functions (libc, libstdc++, out-of-line templates) are charged to their
callers: each library function's own instructions are split by the share of
its inclusive cost that each caller's class called in (through chains of
library functions too). Allocations are the calls of malloc, calloc and
realloc, charged the same way by call counts.

The floor is everything but the component's share; the ratio is the
operations' instructions over the floor.
"""

import collections
import glob
import os
import re
import sys

ALLOC_ENTRIES = {"malloc", "calloc", "realloc"}
ALLOC_FAMILY = re.compile(
    r"^(malloc|free|calloc|realloc|cfree|_int_malloc|_int_free|_int_realloc|malloc_consolidate|"
    r"unlink_chunk.*|tcache.*|sysmalloc|__libc_(malloc|free|calloc|realloc)|"
    r"operator new.*|operator delete.*)$"
)
COPY_FAMILY = re.compile(r"^(__)?mem(cpy|move|set)")


def file_class(path):
    """C, H, B, X or None (a library or unknown file)."""
    if path is None:
        return None
    if "/src/host/host.hpp" in path or "/src/host/host.cpp" in path:
        return "B"
    if "/src/" in path:
        return "C"
    if "/refhost/" in path:
        return "H"
    if "/bench/" in path or "/tests/" in path:
        return "X"
    return None


class Dump:
    def __init__(self, path):
        self.path = path
        self.label = ""
        self.self_cost = collections.Counter()  # (fn, class) -> Ir of lines of that class
        self.fn_file = {}
        self.fn_object = {}
        # callee -> list of (caller fn, caller line class, count, inclusive Ir)
        self.incoming = collections.defaultdict(list)
        self.total = 0
        self.parse()

    def parse(self):
        fl = fi = fn = ob = None
        cfn = None
        pending_call = None
        calls = []  # (callee, caller, caller line class, call-site address, inclusive Ir)
        # (fn, call-site address) -> times the call instruction ran: callgrind
        # writes the call instruction's own cost right before the call.
        site = collections.Counter()
        last = None  # (fn, address, Ir) of the last line of own cost
        with open(self.path) as f:
            for raw in f:
                line = raw.rstrip("\n")
                if not line:
                    continue
                c0 = line[0]
                if c0.isdigit():
                    # "address line Ir" (--dump-instr=yes, --compress-pos=no)
                    address, _, cost = line.split()
                    cost = int(cost)
                    cls = file_class(fi) or self.fn_class(fn)
                    if pending_call is not None:
                        if last is not None and last[:2] == (fn, address):
                            site[(fn, address)] += last[2]
                            last = None
                        calls.append((pending_call, fn, cls, address, cost))
                        pending_call = None
                    else:
                        self.self_cost[(fn, cls)] += cost
                        self.total += cost
                        last = (fn, address, cost)
                    continue
                key, _, value = line.partition("=")
                if key == "ob":
                    ob = value
                elif key == "fl":
                    fl = fi = value
                elif key in ("fi", "fe"):
                    fi = value
                elif key == "fn":
                    fn = value
                    fi = fl
                    self.fn_file.setdefault(fn, fl)
                    self.fn_object.setdefault(fn, ob)
                elif key == "cfn":
                    cfn = value
                elif key == "calls":
                    # The count callgrind writes here goes on while the
                    # collection is off; the call instruction's own count
                    # (one instruction, executed once per call) is exact.
                    pending_call = cfn
                elif line.startswith("desc: Trigger: Client Request: "):
                    self.label = line[len("desc: Trigger: Client Request: "):]
                elif line.startswith("positions:") and "instr" not in line:
                    raise SystemExit("%s: run callgrind with --dump-instr=yes" % self.path)
        # A site that calls more than one function (a virtual call) has its
        # count split by the inclusive costs of its callees.
        site_cost = collections.Counter()
        for callee, caller, cls, address, cost in calls:
            site_cost[(caller, address)] += cost
        for callee, caller, cls, address, cost in calls:
            total = site_cost[(caller, address)]
            count = site[(caller, address)] * (cost / total if total else 1.0)
            self.incoming[callee].append((caller, cls, count, cost))

    def merged(self, other):
        """This dump with the costs and calls of another dump of the same workload added."""
        self.self_cost.update(other.self_cost)
        for fn, f in other.fn_file.items():
            self.fn_file.setdefault(fn, f)
        for fn, o in other.fn_object.items():
            self.fn_object.setdefault(fn, o)
        for fn, calls in other.incoming.items():
            self.incoming[fn].extend(calls)
        self.total += other.total
        return self

    def creations(self):
        """Objects the object services created through the host's class factory, and the
        factory calls' inclusive instructions."""
        objects = factory = 0.0
        for callee, calls in self.incoming.items():
            name = callee.split("(")[0]
            if not (name.endswith("::CreateInstance") or name.endswith("::CreateInterface")):
                continue
            for caller, cls, count, cost in calls:
                if cls == "B":
                    objects += count
                    factory += cost
        return objects, factory

    def fn_class(self, fn):
        cls = file_class(self.fn_file.get(fn))
        if cls is None and self.fn_object.get(fn, "").endswith("libkvx_com.so"):
            cls = "B"
        return cls or "L"

    def shares(self, by_count):
        """For every library function, the part of it that each class called in."""
        library = {fn for fn in self.fn_file if self.fn_class(fn) == "L"}
        library |= {fn for fn in self.incoming if fn not in self.fn_file}
        share = {fn: {"X": 1.0} for fn in library}
        for _ in range(60):
            changed = 0.0
            for fn in library:
                acc = collections.Counter()
                weight = 0.0
                for caller, cls, count, cost in self.incoming.get(fn, ()):
                    w = count if by_count else cost
                    if w == 0:
                        continue
                    weight += w
                    if cls == "L":
                        for k, v in share.get(caller, {"X": 1.0}).items():
                            acc[k] += w * v
                    else:
                        acc[cls] += w
                if weight == 0:
                    continue
                new = {k: v / weight for k, v in acc.items()}
                old = share[fn]
                changed += sum(abs(new.get(k, 0) - old.get(k, 0)) for k in set(new) | set(old))
                share[fn] = new
            if changed < 1e-12:
                break
        return share

    def split(self):
        share = self.shares(by_count=False)
        count_share = self.shares(by_count=True)
        totals = collections.Counter()
        per_fn = collections.defaultdict(collections.Counter)  # class -> fn -> Ir
        for (fn, cls), cost in self.self_cost.items():
            if cls == "L":
                for k, v in share.get(fn, {"X": 1.0}).items():
                    totals[k] += cost * v
                    per_fn[k][fn] += cost * v
            else:
                totals[cls] += cost
                per_fn[cls][fn] += cost
        allocs = collections.Counter()
        for callee, calls in self.incoming.items():
            if callee not in ALLOC_ENTRIES:
                continue
            for caller, cls, count, _ in calls:
                if cls == "L":
                    for k, v in count_share.get(caller, {"X": 1.0}).items():
                        allocs[k] += count * v
                else:
                    allocs[cls] += count
        return totals, per_fn, allocs


def component_parts(per_fn):
    parts = collections.Counter()
    for fn, cost in per_fn["C"].items():
        name = fn.split("(")[0].strip()
        if ALLOC_FAMILY.match(name):
            parts["allocation"] += cost
        elif COPY_FAMILY.match(name):
            parts["copies"] += cost
        elif fn.startswith("kvx::") or "kvx::" in fn.split("(")[0]:
            parts["own code"] += cost
        else:
            parts["library"] += cost
    return parts


def main():
    args = sys.argv[1:]
    top = 0
    if "--top" in args:
        i = args.index("--top")
        top = int(args[i + 1])
        del args[i : i + 2]
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    paths = [p for p in glob.glob(os.path.join(args[0], "*.out.*")) if re.search(r"\.\d+$", p)]
    paths.sort(key=lambda p: int(p.rsplit(".", 1)[1]))
    dumps = [Dump(p) for p in paths]
    by_label = {}
    for d in dumps:
        name, _, runs = d.label.rpartition(" ")
        if name in by_label:  # one more run of a workload
            by_label[name] = (by_label[name][0].merged(d), by_label[name][1] + int(runs))
        else:
            by_label[name] = (d, int(runs))

    order = ["full-load-first", "full-load"] + [k for k in by_label if k.startswith("question ")]
    print("Instructions of the data-model operations (callgrind; per run)")
    print(
        "%-30s %11s %10s %6s %10s %10s %10s %7s %8s %8s %8s"
        % ("workload", "total", "component", "share", "host", "creation", "driver", "ratio", "allocs C", "allocs H",
           "alloc/cl")
    )
    for key in order:
        if key not in by_label:
            continue
        d, runs = by_label[key]
        totals, per_fn, allocs = d.split()
        ops = totals["C"] + totals["H"] + totals["B"]
        comp = totals["C"]
        print(
            "%-30s %11.0f %10.0f %5.1f%% %10.0f %10.0f %10.0f %7.3f %8.0f %8.0f %8.0f"
            % (key.replace("question ", ""), ops / runs, comp / runs, 100 * comp / ops, totals["H"] / runs,
               totals["B"] / runs, totals["X"] / runs, ops / (ops - comp), allocs["C"] / runs,
               (allocs["H"] + allocs["B"]) / runs, allocs["X"] / runs)
        )
    print("ratio: operations over the floor (everything but the component's share); allocs C: malloc calls")
    print("the component's code makes; allocs H: the host's and the object services'; alloc/cl: unassigned")

    print("\nCreation of host objects by class identity, per object created (per run)")
    print("%-30s %8s %10s %10s %10s" % ("workload", "objects", "services", "factory", "per object"))
    for key in order:
        if key not in by_label:
            continue
        d, runs = by_label[key]
        totals, _, _ = d.split()
        objects, factory = d.creations()
        if objects == 0:
            continue
        print(
            "%-30s %8.0f %10.1f %10.1f %10.1f"
            % (key.replace("question ", ""), objects / runs, totals["B"] / objects, factory / objects,
               (totals["B"] + factory) / objects)
        )
    print("objects: calls of the host's class factory from the object services; services: the creation column")
    print("over them (creation by class identity, the interface query, what they call); factory: the host's")
    print("factory call with everything it does (class lookup, allocation, construction, numbering); per")
    print("object: the two together")

    print("\nThe component's share, by kind of work (per run)")
    print("%-30s %10s %10s %10s %10s %10s" % ("workload", "component", "own code", "allocation", "copies", "library"))
    for key in order:
        if key not in by_label:
            continue
        d, runs = by_label[key]
        totals, per_fn, _ = d.split()
        parts = component_parts(per_fn)
        print(
            "%-30s %10.0f %10.0f %10.0f %10.0f %10.0f"
            % (key.replace("question ", ""), totals["C"] / runs, parts["own code"] / runs, parts["allocation"] / runs,
               parts["copies"] / runs, parts["library"] / runs)
        )
    print("own code: functions of the component (kvx::, with what is inlined into them); allocation: malloc,")
    print("free, new, delete; copies: memcpy, memmove, memset; library: other library code the component calls")

    print("\nName selection, per name")
    print("%-30s %6s %10s %10s" % ("asked", "names", "total", "component"))
    for key, (d, runs) in by_label.items():
        kind, _, what = key.partition(" ")
        if kind not in ("miss-operation", "select-hit", "select-miss"):
            continue
        totals, _, _ = d.split()
        ops = totals["C"] + totals["H"] + totals["B"]
        print("%-30s %6d %10.1f %10.1f" % (key, runs, ops / runs, totals["C"] / runs))
    print("miss-operation: every name of the table asked of another table's Compute operation (selects")
    print("nothing: the operation's call, the selection and the returned object); select-hit, select-miss:")
    print("the selection alone, called directly, for every name of the table and for names it does not hold")

    if top:
        d, runs = by_label["full-load"]
        _, per_fn, _ = d.split()
        print("\nFull load: the component's share by function (top %d)" % top)
        for fn, cost in per_fn["C"].most_common(top):
            print("%10.0f  %s" % (cost / runs, fn[:150]))
        print("\nFull load: the host's share by function (top %d)" % top)
        for fn, cost in (per_fn["H"] + per_fn["B"]).most_common(top):
            print("%10.0f  %s" % (cost / runs, fn[:150]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
