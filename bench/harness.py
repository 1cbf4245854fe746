"""What the benchmarks here share: the best-of-N timer and the test for R's
robustbase. Running ``python bench/bench_x.py`` puts this folder first on the
import path, so a script imports it as ``from harness import best_time``."""

import shutil
import subprocess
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


def robustbase_available():
    """Whether Rscript runs and loads robustbase."""
    if shutil.which("Rscript") is None:
        return False
    done = subprocess.run(["Rscript", "-e", "library(robustbase)"], capture_output=True)
    return done.returncode == 0
