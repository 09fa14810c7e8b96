#!/usr/bin/env python3
"""The module-order check (scripts/check-modules) on small trees of three modules, Design below
Sidebar below App: each case plants a few files and names the fault it must report, or none.

    module-order-cases.py <path of scripts/check-modules>
"""
import pathlib
import subprocess
import sys
import tempfile

checker = sys.argv[1]

order = """# Quillmere

## Module order

| module | builds on |
|---|---|
| Design | — |
| Sidebar | Design |
| App | Sidebar |
"""

# (what the case is, the files it plants under Quillmere/, the fault reported or None)
cases = [
    ("a clean tree", {}, None),
    ("an import down the order", {"App/View.qml": "import QtQuick\nimport Quillmere.Design\nItem {}\n"}, None),
    ("an import up the order", {"Design/View.qml": "import QtQuick\nimport Quillmere.App\nItem {}\n"},
     "Quillmere/Design/View.qml: imports Quillmere.App, but App is not below Design"),
    ("a folder import up the order", {"Design/View.qml": 'import QtQuick\nimport "../App"\nItem {}\n'},
     'Quillmere/Design/View.qml: imports "../App" by a path'),
    ("a folder import down the order", {"App/View.qml": 'import QtQuick\nimport "../Design"\nItem {}\n'},
     'Quillmere/App/View.qml: imports "../Design" by a path'),
    ("a folder import with a qualifier", {"Sidebar/View.qml": 'import "../App" as App\nItem {}\n'},
     'Quillmere/Sidebar/View.qml: imports "../App" by a path'),
    ("a folder import by address", {"Design/View.qml": 'import "qrc:/qt/qml/Quillmere/App"\nItem {}\n'},
     'Quillmere/Design/View.qml: imports "qrc:/qt/qml/Quillmere/App" by a path'),
    ("its own folder", {"Design/View.qml": 'import "."\nItem {}\n'}, 'Quillmere/Design/View.qml: imports "." by a path'),
    ("another folder's script", {"Design/View.qml": 'import "../App/steps.js" as Steps\nItem {}\n'},
     'Quillmere/Design/View.qml: imports "../App/steps.js" by a path'),
    ("a script beside the file", {"Design/View.qml": 'import "steps.js" as Steps\nItem {}\n', "Design/steps.js": ""},
     None),
    ("an include up the order", {"Design/View.h": '#include "Quillmere/App/Model.h"\n'},
     "Quillmere/Design/View.h: includes Quillmere/App/Model.h, but App is not below Design"),
    ("an include by a relative path", {"App/View.h": '#include "../Design/Model.h"\n'},
     "Quillmere/App/View.h: includes ../Design/Model.h by a relative path"),
]

failures = []
for name, planted, fault in cases:
    with tempfile.TemporaryDirectory() as scratch:
        top = pathlib.Path(scratch)
        (top / "Quillmere").mkdir()
        (top / "Quillmere" / "README.md").write_text(order)
        for module in ("Design", "Sidebar", "App"):
            (top / "Quillmere" / module).mkdir()
            (top / "Quillmere" / module / "CMakeLists.txt").write_text(f"quillmere_add_module({module})\n")
        for path, text in planted.items():
            (top / "Quillmere" / path).write_text(text)
        run = subprocess.run([sys.executable, checker, str(top)], capture_output=True, text=True)
        reported = [line.removeprefix("error: ") for line in run.stderr.splitlines()]
        expected = [fault] if fault else []
        if reported != expected or run.returncode != (1 if fault else 0):
            failures.append(f"{name}: expected {expected or 'no fault'}, got {reported or 'none'} "
                            f"(exit {run.returncode})")

for failure in failures:
    print(failure, file=sys.stderr)
print(f"{len(cases) - len(failures)} of {len(cases)} cases as expected")
sys.exit(1 if failures else 0)
