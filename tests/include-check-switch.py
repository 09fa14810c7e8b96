#!/usr/bin/env python3
"""include-check-switch.py <cmake> <source folder> <clang++>: where the include check's plugin cannot be
built for the compiler at hand, a configure goes on without it and says why in one line.

Each case configures a small project that includes cmake/QuillmereBuild.cmake, with g++ or with clang
run from a folder of its own (where the check looks for clang's development headers), which holds no
headers, another version's, or headers the plugin does not build against."""
import os
import re
import subprocess
import sys
import tempfile

cmake, source, clang = sys.argv[1:4]
major = re.search(r"version (\d+)", subprocess.run([clang, "--version"], capture_output=True, text=True).stdout).group(1)

# (name, compiler: "g++" or the files of clang's own folder, the reason expected)
CASES = [
    ("g++", "g++", "it is a clang plugin, and the compiler is GNU"),
    ("clang without its development headers", {}, f"clang {major}'s development headers are not in"),
    ("clang with another version's headers", {"include/clang/Basic/Version.inc": "#define CLANG_VERSION_MAJOR 1\n"},
     f"are clang 1's, and the compiler is clang {major}"),
    ("clang with headers the plugin does not build against",
     {"include/clang/Basic/Version.inc": f"#define CLANG_VERSION_MAJOR {major}\n"}, f"it did not build for clang {major}"),
]

failures = 0
with tempfile.TemporaryDirectory() as work:
    project = os.path.join(work, "project")
    os.makedirs(project)
    os.symlink(os.path.join(source, "tools"), os.path.join(project, "tools"))
    with open(os.path.join(project, "CMakeLists.txt"), "w") as out:
        out.write("cmake_minimum_required(VERSION 3.25)\nproject(IncludeCheckSwitch LANGUAGES CXX)\n"
                  f"include({os.path.join(source, 'cmake', 'QuillmereBuild.cmake')})\n")
    for index, (name, compiler, reason) in enumerate(CASES):
        if compiler != "g++":
            prefix = os.path.join(work, f"clang{index}")
            os.makedirs(os.path.join(prefix, "bin"))
            for path, text in compiler.items():
                os.makedirs(os.path.dirname(os.path.join(prefix, path)), exist_ok=True)
                with open(os.path.join(prefix, path), "w") as out:
                    out.write(text)
            compiler = os.path.join(prefix, "bin", "clang++")
            with open(compiler, "w") as out:
                out.write(f'#!/bin/sh\nexec {clang} "$@"\n')
            os.chmod(compiler, 0o755)
        result = subprocess.run([cmake, "-S", project, "-B", os.path.join(work, f"build{index}"),
                                 f"-DCMAKE_CXX_COMPILER={compiler}", "-DQUILLMERE_LINKER=bfd"],
                                capture_output=True, text=True)
        lines = [line for line in result.stdout.splitlines() if "Include check" in line]
        if result.returncode or len(lines) != 1 or reason not in lines[0]:
            failures += 1
            print(f"FAIL {name}: expected a configure that goes on, with one line saying \"{reason}\":\n"
                  + result.stdout + result.stderr)
        else:
            print(f"ok   {name}: {lines[0]}")
if failures:
    sys.exit(f"{failures} of {len(CASES)} cases failed")
