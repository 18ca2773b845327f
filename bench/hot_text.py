#!/usr/bin/env python3
"""Finds the code the daemon runs and writes a linker script that places it together.

Kernel file pages are mapped around every fault in blocks of 64 kB, so code that
runs is resident together with whatever the linker happened to put next to it.
Gathering the functions that run at the front of the text segment keeps the rest
of the binary (most of the static C library, the plugins a layout does not use)
out of memory. bench/hot_text.sh drives this script; its sub-commands are:

  callgrind MAP PROFILE BINARY   input sections holding an instruction that ran
                                 (a callgrind profile made with --dump-instr=yes)
  faults MAP BINARY PERFDATA     input sections of instruction-fetch page faults
                                 (perf record -e page-faults -d)
  script HITS LIBC_MEMBERS       the linker script for the sections listed in HITS

A section is named by "section<TAB>object", the object as the link map gives it.
"""
import bisect
import re
import subprocess
import sys


def text_sections(map_path):
    """(address, size, section, object) of every input section of the code."""
    sections = []
    inside = False
    pending = None
    with open(map_path) as f:
        for line in f:
            if re.match(r'^\.text(\.hot)?\s', line):
                inside = True
                continue
            if inside and re.match(r'^\.\S', line):
                inside = False
                continue
            if not inside:
                continue
            m = re.match(r'^ (\.\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$', line)
            if m:
                sections.append((int(m.group(2), 16), int(m.group(3), 16), m.group(1), m.group(4).strip()))
                pending = None
                continue
            m = re.match(r'^ (\.\S+)\s*$', line)
            if m:
                pending = m.group(1)
                continue
            m = re.match(r'^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$', line)
            if m and pending:
                sections.append((int(m.group(1), 16), int(m.group(2), 16), pending, m.group(3).strip()))
                pending = None
    sections.sort()
    return sections


class Finder:
    def __init__(self, map_path):
        self.sections = text_sections(map_path)
        self.starts = [s[0] for s in self.sections]

    def find(self, address):
        i = bisect.bisect_right(self.starts, address) - 1
        if i >= 0 and address < self.sections[i][0] + self.sections[i][1]:
            return self.sections[i]
        return None


def emit(hits):
    for _, _, section, obj in sorted(hits):
        print('%s\t%s' % (section, obj))


def from_callgrind(map_path, profile, binary):
    finder = Finder(map_path)
    hits = set()
    obj = None
    with open(profile) as f:
        for line in f:
            if line.startswith('ob='):
                obj = line[3:].strip()
            elif line.startswith('0x') and obj and obj.endswith(binary):
                s = finder.find(int(line.split()[0], 16))
                if s:
                    hits.add(s)
    emit(hits)


def from_faults(map_path, binary, perf_data):
    finder = Finder(map_path)
    lines = subprocess.run(['perf', 'script', '-i', perf_data, '--show-mmap-events', '-F', 'addr,ip,dso'],
                           capture_output=True, text=True, check=True).stdout.splitlines()
    # the binary's executable mappings: (start, length, file offset); its text
    # segment has the same offset in the file as in memory
    maps = []
    for line in lines:
        m = re.search(r'MMAP2? .*\[(0x[0-9a-f]+)\((0x[0-9a-f]+)\) @ (0x[0-9a-f]+|0) .*\]: r-xp (\S+)$', line)
        if m and m.group(4) == binary:
            maps.append((int(m.group(1), 16), int(m.group(2), 16), int(m.group(3), 16)))
    hits = set()
    for line in lines:
        # "address (object) ip (object)"; an instruction fetch faults at its own address
        p = line.split()
        if len(p) != 4 or p[0] != p[2] or p[1] != '(%s)' % binary:
            continue
        address = int(p[0], 16)
        for start, length, offset in maps:
            if start <= address < start + length:
                s = finder.find(address - start + offset)
                if s:
                    hits.add(s)
    emit(hits)


# glibc builds each string function once per instruction-set family and picks one
# when the program starts; the families are kept in blocks so that a machine
# touches only its own.
VARIANT = re.compile(r'^(?P<base>[a-z0-9_]+?)-(?P<family>(avx2|avx512|avx|evex512|evex|sse2|sse4_1|sse4_2|sse4|ssse3|erms|generic|nonascii)(-.*)?)\.o$')
FAMILY_ORDER = ['avx2', 'avx', 'evex', 'avx512', 'evex512', 'sse4', 'ssse3', 'sse2', 'erms', 'generic', 'nonascii']


def family_rank(family):
    for i, name in enumerate(FAMILY_ORDER):
        if family.startswith(name):
            return (i, family)
    return (len(FAMILY_ORDER), family)


def script(hits_path, members_path):
    with open(members_path) as f:
        libc_members = [l.strip() for l in f if l.strip()]
    plain = []
    variants = {}
    seen = set()
    with open(hits_path) as f:
        for line in f:
            line = line.rstrip('\n')
            if not line or line.startswith('#'):
                continue
            section, obj = line.split('\t', 1)
            m = re.match(r'.*/([^/]+\.a)\(([^)]+)\)$', obj)
            if m:
                archive, member = m.group(1), m.group(2)
                v = VARIANT.match(member)
                if archive.startswith('libc') and v:
                    for other in libc_members:
                        w = VARIANT.match(other)
                        if w and w.group('base') == v.group('base'):
                            variants[other] = family_rank(w.group('family'))
                    continue
                pattern = '*%s:%s(%s)' % (archive, member, section)
            elif '.ltrans' in obj:
                # our own code: one section per function, named after it; what the
                # compiler puts in a shared section stays with its own object
                if section in ('.text', '.text.startup', '.text.unlikely', '.text.hot', '.text.exit'):
                    pattern = '*.ltrans.o(%s)' % section
                else:
                    pattern = '*(%s)' % section
            else:
                pattern = '*%s(%s)' % (obj.rsplit('/', 1)[-1], section)
            if pattern not in seen:
                seen.add(pattern)
                plain.append(pattern)
    print('/* Generated by bench/hot_text.sh: the code the daemon runs on the demo layout,')
    print('   placed at the front of the text segment (see bench/README.md, Memory).')
    print('   A pattern that matches nothing is harmless; regenerate after larger changes. */')
    print('SECTIONS')
    print('{')
    print('  .text.hot :')
    print('  {')
    for p in plain:
        print('    ' + p)
    for member in sorted(variants, key=lambda m: (variants[m], m)):
        print('    *libc.a:%s(.text .text.*)' % member)
    print('  }')
    print('}')
    print('INSERT BEFORE .text;')


def main(argv):
    if len(argv) == 5 and argv[1] == 'callgrind':
        from_callgrind(argv[2], argv[3], argv[4])
    elif len(argv) == 5 and argv[1] == 'faults':
        from_faults(argv[2], argv[3], argv[4])
    elif len(argv) == 4 and argv[1] == 'script':
        script(argv[2], argv[3])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
