"""Tyler's shape: sarvek_py against the same fixed point in plain NumPy.

No peer library ships Tyler's estimator, so the peer is the fixed point written
the way one would in NumPy, vectorised over the rows: per iteration one
inverse, one matrix product for the squared distances, one for the sum
S = Σ yᵢyᵢᵀ/qᵢ and one log-determinant, with the same centre (the
coordinatewise median), the same start (V = I), the same 1e-12 threshold on q
and the same stopping rule (relative Frobenius change ≤ tol = 1e-8). The script
checks that the shapes and the distances agree to 1e-9 and prints the times
and their ratio.

    python bench/bench_tyler.py
"""


import numpy as np

import sarvek_py as sp

from harness import best_time

SIZES = [(100_000, 10), (10_000, 4)]
REPEATS = 5
TOL = 1e-8


def simulated(n, p, seed):
    """Correlated rows with Student-t (3 df) radii and 5% far outliers."""
    rng = np.random.default_rng(seed)
    mix = rng.standard_normal((p, p)) + 2.0 * np.eye(p)
    z = rng.standard_normal((n, p)) / np.sqrt(rng.chisquare(3.0, n) / 3.0)[:, None]
    x = z @ mix.T + 1.0
    far = rng.random(n) < 0.05
    x[far] += 20.0
    return x


def numpy_tyler(x, tol=TOL, max_iter=100):
    n, p = x.shape
    mu = np.median(x, axis=0)
    y = x - mu
    v = np.eye(p)
    for _ in range(max_iter):
        q = np.einsum("ij,ij->i", y @ np.linalg.inv(v), y)
        kept = q > 1e-12
        yk, qk = (y, q) if kept.all() else (y[kept], q[kept])
        s = (yk / qk[:, None]).T @ yk
        _, logdet = np.linalg.slogdet(s)
        new = s / np.exp(logdet / p)
        change = np.sqrt(np.sum((new - v) ** 2) / max(np.sum(v * v), 1e-30))
        v = new
        if tol >= change:
            distances = np.sqrt(np.einsum("ij,ij->i", y @ np.linalg.inv(v), y))
            return mu, v, distances
    raise RuntimeError("no convergence")


def main():
    estimator = sp.Tyler(tol=TOL)
    print(f"{'n':>8} {'p':>3} {'sarvek_py s':>12} {'NumPy s':>9} {'speed-up':>9} {'max rel Δshape':>15} {'max rel Δdist':>14}")
    for n, p in SIZES:
        x = simulated(n, p, seed=n + p)
        ours_time, ours = best_time(lambda: estimator.fit(x), REPEATS)
        theirs_time, (mu, shape, distances) = best_time(lambda: numpy_tyler(x), REPEATS)
        shape_difference = np.max(np.abs(ours.shape - shape)) / np.max(np.abs(shape))
        distance_difference = np.max(np.abs(ours.distances - distances) / distances)
        print(f"{n:>8} {p:>3} {ours_time:>12.4f} {theirs_time:>9.4f} {theirs_time / ours_time:>8.1f}x"
              f" {shape_difference:>15.2e} {distance_difference:>14.2e}")
        if not np.array_equal(ours.location, mu) or shape_difference > 1e-9 or distance_difference > 1e-9:
            raise SystemExit(f"the two fits differ at n={n}, p={p}")


if __name__ == "__main__":
    main()
