#!/usr/bin/env python3
"""The window benchmarks' arguments (scripts/bench-app), each case checked before anything is built:
--help tells every line with its goal, an unknown line or a run count below 1 is an error that says
what is allowed. The script runs from a copy with no build script beside it, so one that went on to
build fails at once instead of building.

    bench-app-cases.py <path of scripts/bench-app>
"""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

script = sys.argv[1]
lines = ["first-window", "memory", "token-append", "quick-chat", "quick-chat-memory", "idle-mark", "idle-aurora"]

# (what the case is, its arguments, its environment, its exit status, the texts its output holds)
cases = [
    ("--help", ["--help"], {}, 0, [f"{line} " for line in lines] + ["goal: ratio at most 3", "QM_BENCH_RUNS"]),
    ("an unknown line", ["memory", "first_window"], {}, 2, ["no line 'first_window'", " ".join(lines)]),
    ("no runs", ["memory"], {"QM_BENCH_RUNS": "0"}, 2, ["QM_BENCH_RUNS must be a whole number from 1"]),
    ("no idle runs", ["idle-mark"], {"QM_BENCH_IDLE_RUNS": "two"}, 2, ["QM_BENCH_IDLE_RUNS must be a whole number from 1"]),
]

failures = []
with tempfile.TemporaryDirectory() as scratch:
    copy = pathlib.Path(scratch) / "scripts" / "bench-app"
    copy.parent.mkdir()
    shutil.copy2(script, copy)
    for name, arguments, environment, status, texts in cases:
        run = subprocess.run([str(copy), *arguments], env={**os.environ, **environment}, capture_output=True,
                             text=True, stdin=subprocess.DEVNULL)
        output = run.stdout + run.stderr
        missing = [text for text in texts if text not in output]
        if run.returncode != status or missing:
            failures.append(f"{name}: exit {run.returncode} (expected {status}), missing {missing}; it printed:\n{output}")

for failure in failures:
    print(failure, file=sys.stderr)
print(f"{len(cases) - len(failures)} of {len(cases)} cases as expected")
sys.exit(1 if failures else 0)
