#!/usr/bin/env python3
"""The simulator's sources have no cycle: no two of its folders include each
other's headers, directly or through others, and no two of its files (a
header and its source are one file here) depend on each other so.

    include_layers.py tools/touchsim

Exits 1 naming each cycle: the folders or files, and the includes that close it.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

# A file and the set it belongs to: the set renames what its files staged,
# and each file tells its set when it staged or failed. One mechanism.
KNOWN_PAIRS = {frozenset({"files/output_file", "files/output_set"})}


def sources(root):
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            if name.endswith((".h", ".cpp")):
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8") as text:
                    found[os.path.relpath(path, root)] = INCLUDE.findall(text.read())
    return found


def graph(found, node):
    edges = {}
    for path, includes in found.items():
        for include in includes:
            beside = os.path.normpath(os.path.join(os.path.dirname(path), include))
            target = beside if beside in found else include if include in found else None
            if target and node(target) != node(path):
                edges.setdefault(node(path), {}).setdefault(node(target), (path, include))
    return edges


def reaches(edges, start, goal):
    seen, stack = set(), [start]
    while stack:
        here = stack.pop()
        if here == goal:
            return True
        if here not in seen:
            seen.add(here)
            stack.extend(edges.get(here, {}))
    return False


def cycles(edges, known=()):
    found = []
    for a, targets in sorted(edges.items()):
        for b, (path, include) in sorted(targets.items()):
            if a < b and frozenset({a, b}) not in known and reaches(edges, b, a):
                found.append(f"{a} <-> {b}: {path} includes \"{include}\"")
    return found


def main():
    root = sys.argv[1]
    found = sources(root)
    folder = lambda p: os.path.dirname(p) or "."
    unit = lambda p: os.path.splitext(p)[0]
    problems = ["folders " + c for c in cycles(graph(found, folder))]
    problems += ["files " + c for c in cycles(graph(found, unit), KNOWN_PAIRS)]
    for problem in problems:
        print(problem)
    print(f"{len(found)} files, {len(problems)} cycles")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
