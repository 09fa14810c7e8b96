#!/usr/bin/env python3
"""include-check-cases.py <compiler> <plugin> [Qt's include folders...]: the include check on small
batches, one fault in each.

Each case compiles sources of tests/include-check/ merged into one file, as a unity build does (or
one source behind a precompiled header), with the plugin, and expects the errors listed: each named
declaration and the header to include, as a person writes it. A case that expects none must compile
cleanly."""
import os
import re
import subprocess
import sys
import tempfile

compiler, plugin = sys.argv[1:3]
qt_includes = [flag for folder in sys.argv[3:] for flag in ("-isystem", folder)]
cases_dir = os.path.join(os.path.dirname(os.path.realpath(__file__)), "include-check")

# (name, the sources merged in order, what a precompiled header holds or None, expected errors)
# An expected error is (the file it is reported in, the name, the header to include): the tree's
# by their path, the standard library's and Qt's by their public header.
CASES = [
    ("a function another source's header declares", ["UsesWidget.cpp", "ForgetsFunction.cpp"], None,
     [("ForgetsFunction.cpp", "'widgetCount'", "Widget.h")]),
    ("a member of a class the source only declares", ["UsesWidget.cpp", "ForgetsDefinition.cpp"], None,
     [("ForgetsDefinition.cpp", "'size'", "Widget.h")]),
    ("a macro", ["UsesWidget.cpp", "ForgetsMacro.cpp"], None,
     [("ForgetsMacro.cpp", "macro 'WIDGET_LIMIT'", "Widget.h")]),
    ("a standard header", ["UsesWidget.cpp", "ForgetsSystemHeader.cpp"], None,
     [("ForgetsSystemHeader.cpp", "'map'", "<map>")]),
    ("a standard library's internal header", ["!#include <memory>", "ForgetsMemory.cpp"], None,
     [("ForgetsMemory.cpp", "'unique_ptr'", "<memory>")]),
    ("Qt's headers, by a class's name and by a file's", ["!#include <QString>", "ForgetsQtHeaders.cpp"], None,
     [("ForgetsQtHeaders.cpp", "'QString'", "<QString>"), ("ForgetsQtHeaders.cpp", "'qAbs'", "<QtGlobal>")]),
    ("a file-local function of another source", ["UsesWidget.cpp", "BorrowsHelper.cpp"], None,
     [("BorrowsHelper.cpp", "'helperOfUses'", "include-check/UsesWidget.cpp")]),
    ("a header the precompiled header holds", ["ForgetsFunction.cpp"], ["Widget.h"],
     [("ForgetsFunction.cpp", "'widgetCount'", "Widget.h")]),
    ("a standard header the precompiled header holds", ["ForgetsSystemHeader.cpp"], ["<map>"],
     [("ForgetsSystemHeader.cpp", "'map'", "<map>")]),
    ("several sources, each fault reported where it is",
     ["UsesWidget.cpp", "ForgetsFunction.cpp", "PointerOnly.cpp", "ForgetsMacro.cpp"], None,
     [("ForgetsFunction.cpp", "'widgetCount'", "Widget.h"), ("ForgetsMacro.cpp", "macro 'WIDGET_LIMIT'", "Widget.h")]),
    # None of these relies on another source.
    ("a pointer to a class declared only", ["UsesWidget.cpp", "PointerOnly.cpp"], None, []),
    ("a source's own include, met again", ["UsesWidget.cpp", "UsesOwnMacro.cpp"], None, []),
    ("a macro the batch defines again over a header's", ["UsesWidget.cpp", "!#undef WIDGET_LIMIT",
     "!#define WIDGET_LIMIT 4", "UsesOwnMacro.cpp"], None, []),
    ("an implicit copy of a template another source declared first", ["DeclaresBoxEarly.cpp", "CopiesBox.cpp"],
     None, []),
    ("an implicit copy of a template the precompiled header declared first", ["CopiesBox.cpp"],
     ["BoxForward.h", "Box.h"], []),
    ("headers the precompiled header holds and the source includes", ["UsesWidget.cpp"], ["Widget.h", "<map>"], []),
]

failures = 0
with tempfile.TemporaryDirectory() as work:
    for index, (name, members, pch, expected) in enumerate(CASES):
        merged = os.path.join(work, f"case{index}.cpp")
        with open(merged, "w") as out:
            for member in members:
                out.write(member[1:] + "\n" if member.startswith("!") else f'#include "{os.path.join(cases_dir, member)}"\n')
        flags = [compiler, "-std=c++20", "-fPIC", "-fsyntax-only", f"-fplugin={plugin}"] + qt_includes
        if pch:
            header = os.path.join(work, f"case{index}.h")
            with open(header, "w") as out:
                for item in pch:
                    out.write(f"#include {item}\n" if item.startswith("<") else f'#include "{os.path.join(cases_dir, item)}"\n')
            built = subprocess.run([compiler, "-std=c++20", "-fPIC", "-x", "c++-header", header, "-o", header + ".pch",
                                    f"-fplugin={plugin}"] + qt_includes, capture_output=True, text=True)
            if built.returncode:
                print(f"FAIL {name}: the precompiled header did not build:\n{built.stderr}")
                failures += 1
                continue
            flags += ["-include-pch", header + ".pch"]
        result = subprocess.run(flags + [merged], capture_output=True, text=True)
        errors = [line for line in result.stderr.splitlines() if ": error: " in line]
        problems = []
        for source, what, declared_in in expected:
            if not any(f"/{source}:" in line and re.search(re.escape(what) + r" is (declared|defined) in \S*"
                                                            + re.escape(declared_in) + ",", line)
                       for line in errors):
                problems.append(f"expected an error in {source} for {what} from {declared_in}")
        if len(errors) != len(expected):
            problems.append(f"expected {len(expected)} errors, got {len(errors)}")
        if bool(expected) != (result.returncode != 0):
            problems.append(f"the compile ended with status {result.returncode}")
        if problems:
            failures += 1
            print(f"FAIL {name}: " + "; ".join(problems) + "\n" + result.stderr)
        else:
            print(f"ok   {name}")
if failures:
    sys.exit(f"{failures} of {len(CASES)} cases failed")
