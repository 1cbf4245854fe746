"""Distances, covariance and χ² cut-offs: sarvek_py against SciPy and NumPy.

    mahalanobis_distances(x, loc, S)  vs  scipy.spatial.distance.cdist(x, [loc],
                                          "mahalanobis", VI=inv(S)), and NumPy's
                                          einsum over inv(S)
    classical_covariance(x)           vs  (x.mean(axis=0), np.cov(x, rowvar=False))
    distance_cutoff(p, q)             vs  sqrt(scipy.stats.chi2.ppf(q, p)),
                                          one scalar call each

Each pair is checked for agreement (relative 1e-9 for distances and
covariances, 1e-10 for the cut-offs) before its times are printed.

    python bench/bench_mahalanobis.py
"""

import math

import numpy as np
from scipy.spatial.distance import cdist
from scipy.stats import chi2

import sarvek_py as sp

from harness import best_time

SIZES = [(100_000, 10), (20_000, 50), (1_000, 5)]
REPEATS = 5


def data(n, p, seed):
    rng = np.random.default_rng(seed)
    a = rng.standard_normal((p, p))
    scatter = a @ a.T / p + np.eye(p)
    x = rng.standard_normal((n, p)) @ np.linalg.cholesky(scatter).T + 2.0
    return x, np.full(p, 2.0), scatter


def numpy_distances(x, loc, scatter):
    xc = x - loc
    return np.sqrt(np.einsum("ij,jk,ik->i", xc, np.linalg.inv(scatter), xc))


def agree(ours, theirs, rtol, what):
    difference = float(np.max(np.abs(np.asarray(ours) - np.asarray(theirs)) / np.maximum(np.abs(theirs), 1e-300)))
    if difference > rtol:
        raise SystemExit(f"{what}: results differ by {difference:.3e} (relative)")
    return difference


def row(what, ours_time, theirs_time, difference):
    print(f"{what:<34} {ours_time:>11.5f} {theirs_time:>11.5f} {theirs_time / ours_time:>8.1f}x {difference:>10.1e}")


def main():
    print(f"{'case':<34} {'sarvek_py s':>11} {'peer s':>11} {'speed-up':>9} {'max rel Δ':>10}")
    for n, p in SIZES:
        x, loc, scatter = data(n, p, seed=n + p)
        ours_time, ours = best_time(lambda: sp.mahalanobis_distances(x, loc, scatter), REPEATS)
        scipy_time, theirs = best_time(
            lambda: cdist(x, loc[None, :], "mahalanobis", VI=np.linalg.inv(scatter))[:, 0], REPEATS)
        row(f"distances n={n} p={p} / cdist", ours_time, scipy_time, agree(ours, theirs, 1e-9, "distances"))
        numpy_time, theirs = best_time(lambda: numpy_distances(x, loc, scatter), REPEATS)
        row(f"distances n={n} p={p} / numpy", ours_time, numpy_time, agree(ours, theirs, 1e-9, "distances"))

        ours_time, (mean, covariance) = best_time(lambda: sp.classical_covariance(x), REPEATS)
        numpy_time, (their_mean, their_covariance) = best_time(lambda: (x.mean(axis=0), np.cov(x, rowvar=False)), REPEATS)
        difference = max(agree(mean, their_mean, 1e-9, "mean"),
                         float(np.max(np.abs(covariance - their_covariance))) / float(np.max(np.abs(their_covariance))))
        if difference > 1e-9:
            raise SystemExit(f"covariance differs by {difference:.3e}")
        row(f"covariance n={n} p={p} / numpy", ours_time, numpy_time, difference)

    grid = [(p, q) for p in range(1, 51) for q in (0.5, 0.9, 0.975, 0.99, 0.999)]
    ours_time, ours = best_time(lambda: [sp.distance_cutoff(p, q) for p, q in grid], REPEATS)
    scipy_time, theirs = best_time(lambda: [math.sqrt(chi2.ppf(q, p)) for p, q in grid], REPEATS)
    row(f"{len(grid)} cut-offs / chi2.ppf", ours_time, scipy_time, agree(ours, theirs, 1e-10, "cut-offs"))


if __name__ == "__main__":
    main()
