#!/usr/bin/env python3
"""Checks the layering of the source tree and of the four programs.

1. Every #include "..." line under src/ points along an allowed arrow of the
   table below, and docs/LAYOUT.md shows the very same table.
2. quastorn-export, quastorn-check and quastorn-search define no symbol of
   quastorn's own library, and quastorn defines none of the libraries that only
   the other programs use, nor links SQLite, utf8proc or nettle.

Usage: check_layering.py --source SRC_ROOT --layout docs/LAYOUT.md
           [--quastorn BIN --others BIN,BIN,BIN --converter LIB.a --foreign LIB.a,...]
       check_layering.py --self-test
"""
import argparse
import os
import re
import subprocess
import sys

# Each part of the tree: its library and the parts it may include.  A part is
# a folder of src/, or the one file or pair of files named; the file names of
# src/ itself stand for the programs' entry points.
PARTS = {
    'util': ('quastorn_shared', ['charset']),
    'charset': ('quastorn_charset', []),
    'normalize': ('quastorn_normalize', []),
    'base': ('quastorn_shared', ['util', 'charset']),
    'search_index': ('quastorn_search_index', ['util', 'charset']),
    'sqlite_store': ('quastorn_sqlite_store', ['util', 'charset', 'normalize', 'base']),
    'html': ('quastorn_html', ['util', 'charset', 'normalize', 'base', 'search_index']),
    'cli/settings.h': ('quastorn_converter', []),
    'base/text_copy': ('quastorn_converter', ['util', 'base', 'cli/settings.h']),
    'output': ('quastorn_converter', ['util', 'base', 'base/text_copy', 'cli/settings.h']),
    'attach': ('quastorn_converter', ['util', 'charset', 'base', 'base/text_copy', 'cli/settings.h']),
    'cli': ('quastorn_converter',
            ['util', 'charset', 'base', 'base/text_copy', 'output', 'attach', 'cli/settings.h']),
    'export': ('quastorn_export_core', ['util', 'charset', 'base', 'sqlite_store', 'html']),
    'check': ('quastorn_check_core', ['util', 'charset', 'base']),
    'search': ('quastorn_search_core', ['util', 'charset', 'normalize']),
    'main.cpp': ('quastorn', ['util', 'cli']),
    'export_main.cpp': ('quastorn-export', ['util', 'export']),
    'check_main.cpp': ('quastorn-check', ['util', 'check']),
    'search_main.cpp': ('quastorn-search', ['util', 'search']),
}

# Symbols of quastorn's own library that must be there, so that the symbol check never passes on nothing.
QUASTORN_SYMBOLS = ['run_program', 'extract_binary', 'settings', 'copy_message_text', 'write_standard_header',
                    'write_compatible_header', 'report_error']

# Shared libraries that quastorn, which needs only the C and C++ libraries, never links.
FOREIGN_SHARED_LIBRARIES = ['libsqlite3', 'libutf8proc', 'libnettle', 'libarchive']


def part_of(relative):
    """Returns the part of the tree that a path relative to src/ belongs to, or None."""
    if relative in PARTS:
        return relative
    stem = os.path.splitext(relative)[0]
    if stem in PARTS:
        return stem
    folder = relative.split('/')[0]
    return folder if '/' in relative and folder in PARTS else None


def check_includes(source):
    """Returns the faults of the include lines under source."""
    faults = []
    for folder, _, names in sorted(os.walk(source)):
        for name in sorted(names):
            if not name.endswith(('.cpp', '.h')):
                continue
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, source).replace(os.sep, '/')
            part = part_of(relative)
            if part is None:
                faults.append('%s belongs to no part of the layering table' % relative)
                continue
            with open(path, encoding='latin-1') as f:
                lines = f.read().split('\n')
            for number, line in enumerate(lines, 1):
                match = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
                if match is None:
                    continue
                target = match.group(1)
                if not os.path.isfile(os.path.join(source, target)):
                    faults.append('%s:%d includes "%s", which is no file under src/' % (relative, number, target))
                    continue
                to = part_of(target)
                if to is None or to == part or to in PARTS[part][1]:
                    continue
                faults.append('%s:%d includes "%s": %s may not include %s' % (relative, number, target, part, to))
    return faults


def layout_table(layout):
    """Reads the layering table of docs/LAYOUT.md: part -> (library, parts it may include)."""
    table = {}
    with open(layout, encoding='utf-8') as f:
        for line in f:
            cells = [c.strip() for c in line.strip().strip('|').split('|')]
            if len(cells) != 3 or not cells[0].startswith('`src/'):
                continue
            part = cells[0].strip('`')[len('src/'):]
            arrows = sorted(a.strip().strip('`') for a in cells[2].split(',') if a.strip() not in ('', '-'))
            table[part] = (cells[1].strip('`'), arrows)
    return table


def check_layout(layout):
    """Returns the differences between the table above and the one of docs/LAYOUT.md."""
    documented = layout_table(layout)
    faults = []
    for part in sorted(set(PARTS) | set(documented)):
        want = (PARTS[part][0], sorted(PARTS[part][1])) if part in PARTS else None
        have = documented.get(part)
        if want != have:
            faults.append('docs/LAYOUT.md shows src/%s as %s, the check as %s' % (part, have, want))
    return faults


def defined_symbols(path):
    """Returns the demangled names of the global symbols that the binary or archive defines."""
    output = subprocess.run(['nm', '-C', '--defined-only', path], check=True, capture_output=True,
                            text=True).stdout
    names = set()
    for line in output.split('\n'):
        match = re.match(r'^(?:[0-9a-fA-F]+ )?([TDBR]) (.+)$', line)
        if match:
            names.add(match.group(2))
    return names


def short_name(symbol):
    """Returns a symbol's name without its parameter list."""
    return symbol.split('(')[0]


def check_symbols(quastorn, others, converter, foreign):
    """Returns the faults of the programs' symbols."""
    faults = []
    own = defined_symbols(converter)
    missing = [s for s in QUASTORN_SYMBOLS if s not in {short_name(o) for o in own}]
    if missing:
        faults.append('%s defines none of %s' % (converter, ', '.join(missing)))
    in_quastorn = defined_symbols(quastorn)
    for name in QUASTORN_SYMBOLS:
        if name not in {short_name(s) for s in in_quastorn}:
            faults.append('quastorn does not define %s' % name)
    for program in others:
        stray = sorted(own & defined_symbols(program))
        if stray:
            faults.append('%s holds %d symbols of quastorn\'s own library, such as %s'
                          % (os.path.basename(program), len(stray), ', '.join(stray[:5])))
    foreign_symbols = set()
    for library in foreign:
        foreign_symbols |= defined_symbols(library)
    stray = sorted(foreign_symbols & in_quastorn)
    if stray:
        faults.append('quastorn holds %d symbols of the other programs\' libraries, such as %s'
                      % (len(stray), ', '.join(stray[:5])))
    every = subprocess.run(['nm', '-C', quastorn], check=True, capture_output=True, text=True).stdout
    if re.search(r'\bsqlite3_\w+', every):
        faults.append('quastorn refers to SQLite')
    dynamic = subprocess.run(['readelf', '-d', quastorn], check=True, capture_output=True, text=True).stdout
    for library in FOREIGN_SHARED_LIBRARIES:
        if re.search(r'\[%s[.\]]' % re.escape(library), dynamic):
            faults.append('quastorn links %s' % library)
    return faults


# Trees of the self-test: each file with its include lines, and the faults the check must find.
SELF_TEST_CASES = [
    ('an arrow down the table', {'base/walk.cpp': ['util/memory.h', 'base/walk.h'], 'base/walk.h': [],
                                  'util/memory.h': []}, []),
    ('the shared library reaching into quastorn\'s', {'base/index.cpp': ['cli/settings.h'], 'cli/settings.h': []},
     ['base/index.cpp:1 includes "cli/settings.h": base may not include cli/settings.h']),
    ('a layout reaching past cli/settings.h', {'output/standard.cpp': ['cli/cli.h'], 'cli/cli.h': []},
     ['output/standard.cpp:1 includes "cli/cli.h": output may not include cli']),
    ('the text copier is not the shared base', {'base/walk.cpp': ['base/text_copy.h'], 'base/text_copy.h': []},
     ['base/walk.cpp:1 includes "base/text_copy.h": base may not include base/text_copy']),
    ('a program\'s library in another\'s', {'check/spans.cpp': ['export/json.h'], 'export/json.h': []},
     ['check/spans.cpp:1 includes "export/json.h": check may not include export']),
    ('a header that is not there', {'html/text.cpp': ['html/missing.h']},
     ['html/text.cpp:1 includes "html/missing.h", which is no file under src/']),
    ('a folder in no row', {'newpart/a.cpp': []}, ['newpart/a.cpp belongs to no part of the layering table']),
]


def self_test():
    """Runs the include check on small trees and returns the number of cases it got wrong."""
    import tempfile
    wrong = 0
    for title, files, expected in SELF_TEST_CASES:
        with tempfile.TemporaryDirectory() as root:
            for name, includes in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
                with open(os.path.join(root, name), 'w') as f:
                    f.write(''.join('#include "%s"\n' % i for i in includes))
            found = check_includes(root)
        if found != expected:
            print('%s: found %s, expected %s' % (title, found, expected))
            wrong += 1
    return wrong


def main():
    if sys.argv[1:] == ['--self-test']:
        return 1 if self_test() else 0
    parser = argparse.ArgumentParser()
    parser.add_argument('--source', required=True)
    parser.add_argument('--layout', required=True)
    parser.add_argument('--quastorn')
    parser.add_argument('--others', default='')
    parser.add_argument('--converter')
    parser.add_argument('--foreign', default='')
    args = parser.parse_args()
    faults = check_includes(args.source) + check_layout(args.layout)
    if args.quastorn:
        faults += check_symbols(args.quastorn, [p for p in args.others.split(',') if p], args.converter,
                                [p for p in args.foreign.split(',') if p])
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
