"""The timer every benchmark here uses. Running ``python bench/bench_x.py``
puts this folder first on the import path, so a script imports it as
``from timing import best_time``."""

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
