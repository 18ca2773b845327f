#!/usr/bin/env python3
"""The include graph between the folders of src/ (and sim/), and its check.

  python3 .ci/layers.py            prints which folder includes which, with counts
  python3 .ci/layers.py --check    also fails (status 1) on an include that the layer
                                   table (src/layers.txt) does not allow, on a cycle
                                   between folders other than config <-> expr, and on
                                   a folder missing from the table
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SRC = os.path.join(ROOT, "src")
TABLE = os.path.join(SRC, "layers.txt")
# The one circle by design: values are expressions, and properties read keys.
CIRCLE = {"config", "expr"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def folders():
    """Every folder whose files are scanned: src/<name>/ and sim/."""
    names = sorted(d for d in os.listdir(SRC) if os.path.isdir(os.path.join(SRC, d)))
    return [(n, os.path.join(SRC, n)) for n in names] + [("sim", os.path.join(ROOT, "sim"))]


def folder_of(path):
    rel = os.path.relpath(path, ROOT).split(os.sep)
    if rel[0] == "src" and len(rel) > 2:
        return rel[1]
    if rel[0] in ("sim", "tests") and len(rel) > 1:
        return rel[0]
    return None


def resolve(includer, kind, name):
    """The file an include names, searched as the compiler would: a quoted name next to
    its includer first, then under src/ and the checkout's root (the library's roots)."""
    dirs = ([os.path.dirname(includer)] if kind == '"' else []) + [SRC, ROOT]
    for d in dirs:
        p = os.path.normpath(os.path.join(d, name))
        if os.path.isfile(p):
            return p
    return None


def scan():
    """(includer folder, included folder) -> list of (file, line, include text)."""
    edges = {}
    for name, path in folders():
        edges.setdefault((name, name), [])
        for dirpath, _, files in os.walk(path):
            for f in sorted(files):
                if not f.endswith((".h", ".cpp")):
                    continue
                src = os.path.join(dirpath, f)
                with open(src, encoding="utf-8", errors="replace") as fh:
                    for lineno, line in enumerate(fh, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = resolve(src, m.group(1), m.group(2))
                        to = folder_of(target) if target else None
                        if to is None or to == name:
                            continue
                        edges.setdefault((name, to), []).append(
                            (os.path.relpath(src, ROOT), lineno, m.group(2)))
    return edges


def read_table():
    """folder -> set of folders it may include, from src/layers.txt."""
    table = {}
    with open(TABLE, encoding="utf-8") as fh:
        for lineno, line in enumerate(fh, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            if ":" not in line:
                sys.exit(f"layers: {os.path.relpath(TABLE, ROOT)}:{lineno}: expected 'folder: folders below it'")
            name, below = line.split(":", 1)
            table[name.strip()] = set(below.split())
    return table


def cycles(graph):
    """Strongly connected components of more than one folder (Tarjan)."""
    index, low, stack, on, out = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on.add(v)
        for w in sorted(graph.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                out.append(sorted(comp))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return out


def main(argv):
    check = "--check" in argv[1:]
    edges = scan()
    graph = {}
    for (a, b) in edges:
        graph.setdefault(a, set())
        if a != b:
            graph[a].add(b)
    print("include graph between folders (includer -> included: include lines)")
    width = max(len(a) for a in graph)
    for a in sorted(graph):
        outs = ", ".join(f"{b} {len(edges[(a, b)])}" for b in sorted(graph[a]))
        print(f"  {a:<{width}} -> {outs or '(nothing)'}")
    found = cycles(graph)
    for comp in found:
        print("  cycle: " + " <-> ".join(comp))
    if not check:
        return 0

    faults = []
    table = read_table()
    for comp in cycles(table):
        if set(comp) != CIRCLE:
            faults.append(f"{os.path.relpath(TABLE, ROOT)}: the table itself has a cycle: {' <-> '.join(comp)}")
    for a in sorted(graph):
        if a not in table:
            faults.append(f"{a}/: not in {os.path.relpath(TABLE, ROOT)}; give it a line naming the folders it may include")
            continue
        for b in sorted(graph[a]):
            if b in table[a]:
                continue
            for src, lineno, name in edges[(a, b)]:
                faults.append(f"{src}:{lineno}: {a}/ may not include {name} ({b}/ is not below {a}/)")
    for comp in found:
        if set(comp) != CIRCLE:
            faults.append("cycle between folders: " + " <-> ".join(comp))
    for f in faults:
        print("layers: " + f, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
