"""What the benchmarks here share: the best-of-N timers and the test for R's
robustbase. Running ``python bench/bench_x.py`` puts this folder first on the
import path, so a script imports it as ``from harness import best_time``."""

import os
import shutil
import subprocess
import tempfile
import time


def best_time(fn, repeats):
    """The shortest wall-clock time of ``repeats`` calls of ``fn()``, and the
    last call's result."""
    best, result = float("inf"), None
    for _ in range(repeats):
        start = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - start)
    return best, result


def best_times(fns, repeats):
    """The shortest wall-clock time of ``repeats`` calls of each of ``fns``,
    called in turn so that a change in the machine's load falls on all of
    them alike, and the last call's result of each."""
    best, results = [float("inf")] * len(fns), [None] * len(fns)
    for _ in range(repeats):
        for index, fn in enumerate(fns):
            start = time.perf_counter()
            results[index] = fn()
            best[index] = min(best[index], time.perf_counter() - start)
    return best, results


def robustbase_available():
    """Whether Rscript runs and loads robustbase."""
    if shutil.which("Rscript") is None:
        return False
    done = subprocess.run(["Rscript", "-e", "library(robustbase)"], capture_output=True)
    return done.returncode == 0


def run_rscript(script, x):
    """Runs the R `script` on the matrix x and returns the lines it wrote.

    The script is called as ``Rscript script data n p out``: `data` holds x
    column after column as little-endian doubles (the order in which R fills
    a matrix), and the script writes its answer as lines of text to `out`."""
    n, p = x.shape
    with tempfile.TemporaryDirectory() as folder:
        data, out, path = (os.path.join(folder, name) for name in ("x.bin", "out.txt", "script.R"))
        x.T.astype("<f8").tofile(data)
        with open(path, "w") as handle:
            handle.write(script)
        subprocess.run(["Rscript", path, data, str(n), str(p), out], check=True)
        with open(out) as handle:
            return handle.read().split("\n")
