"""Number-sequence arguments given as NumPy arrays: sarvek_py's ``mad`` against
SciPy's ``median_abs_deviation`` on the same array, n = 10⁶, for a float64,
a float32 and an int64 array.

A plain 1-D array of a real dtype is read in one typed pass; any other
sequence, an ndarray subclass included, is read element by element through
the sequence protocol. The subclass column times that element-wise path on
the same data, so the gain of the array path shows beside the peer. The
script checks that all three scales agree to 1e-12 (relative) and prints the
ratios.

    python bench/bench_conversion.py
"""


import numpy as np
from scipy.stats import median_abs_deviation

import sarvek_py as sp

from harness import best_time

N = 1_000_000
REPEATS = 5


class Subclass(np.ndarray):
    """An ndarray subclass: the conversion reads it element by element."""


def main():
    rng = np.random.default_rng(12)
    base = rng.standard_normal(N) * 100.0
    samples = {"float64": base, "float32": base.astype(np.float32), "int64": np.round(base).astype(np.int64)}
    mad = sp.mad()
    print(f"{'dtype':>8} {'array path s':>13} {'element path s':>15} {'SciPy s':>9} "
          f"{'vs element':>11} {'vs SciPy':>9} {'max rel Δ':>10}")
    for name, data in samples.items():
        fast_time, fast = best_time(lambda: mad.scale(data), REPEATS)
        slow_time, slow = best_time(lambda: mad.scale(data.view(Subclass)), REPEATS)
        scipy_time, theirs = best_time(lambda: median_abs_deviation(data.astype(np.float64), scale="normal"), REPEATS)
        difference = max(abs(fast - theirs), abs(slow - theirs)) / abs(theirs)
        print(f"{name:>8} {fast_time:>13.4f} {slow_time:>15.4f} {scipy_time:>9.4f} "
              f"{slow_time / fast_time:>10.1f}x {scipy_time / fast_time:>8.2f}x {difference:>10.1e}")
        if difference > 1e-12:
            raise SystemExit(f"scales differ by {difference:.3e} (relative) for {name}")


if __name__ == "__main__":
    main()
