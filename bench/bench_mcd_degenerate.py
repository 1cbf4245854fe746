"""FAST-MCD on data without spread in some direction, at n = 100,000:
sarvek_py's Mcd against R's covMcd and scikit-learn's MinCovDet.

The data are counts with ties whose last column is the sum of the first two
(one of them up to 10⁶), so every subset of rows lies on a hyperplane: in raw
units, with the columns in units 10⁻¹² … 10¹² or 2⁻⁶⁰ … 2⁶⁰ apart, with a
common offset of 10⁹, and with one row moved far off the plane. No MCD
estimate with a positive definite scatter exists.

- sarvek_py fails with "subsampling failed to produce a valid subset": at
  once when the first start needs more rows than p + 1 and the finite rows
  all together do not span; with one row off the plane, only after every start
  has grown to that row, taken a C-step, and found its subset singular.
- R's covMcd (robustbase, when Rscript has it; timed inside R) reports an exact
  fit ($singularity$kind "on.hyperplane") and stops at the first singular
  subset.
- scikit-learn's MinCovDet returns a covariance whose least eigenvalue, in
  correlation units, is rounding; it warns that the determinant increased.

The script prints the times and ratios and fails when one of them does not
find the data singular.

    python bench/bench_mcd_degenerate.py
"""

import os

for _variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_variable] = "1"

import warnings  # noqa: E402

import numpy as np  # noqa: E402
from sklearn.covariance import MinCovDet  # noqa: E402

import sarvek_py as sp  # noqa: E402

from harness import best_time, robustbase_available, run_rscript  # noqa: E402

N = 100_000
NO_SUBSET = "subsampling failed to produce a valid subset"

R_SCRIPT = r"""
args <- commandArgs(trailingOnly = TRUE)
n <- as.integer(args[2]); p <- as.integer(args[3])
x <- matrix(readBin(args[1], "double", n * p, endian = "little"), n, p)
suppressMessages(library(robustbase))
elapsed <- system.time(m <- suppressWarnings(covMcd(x, nsamp = 500, nmini = n, use.correction = FALSE)))[["elapsed"]]
kind <- if (is.null(m$singularity)) "none" else m$singularity$kind
writeLines(c(format(elapsed, digits = 17), kind), args[4])
"""


def collinear(p, units=None, far=False):
    rng = np.random.default_rng(0)
    a = rng.integers(0, 10**6, N).astype(float)
    b = rng.integers(0, 4, N).astype(float)
    x = np.column_stack([a, b] + [rng.integers(0, 4, N).astype(float) for _ in range(p - 3)] + [a + b])
    if far:
        x[0] = 1e9
    scale = np.random.default_rng(p)
    if units == "10^k":
        x = x * 10.0 ** scale.integers(-12, 13, p)
    elif units == "2^k":
        x = x * 2.0 ** scale.integers(-60, 61, p)
    elif units == "offset":
        x = x + 1e9
    return x


CASES = [(3, None, False), (5, None, False), (9, None, False), (5, "10^k", False), (9, "2^k", False),
         (5, "offset", False), (3, None, True), (5, None, True)]


def ours(x):
    try:
        sp.Mcd().fit(x)
    except sp.RobustError as error:
        return str(error)
    return "fit"


def r_covmcd(x):
    """(seconds inside R, the kind of singularity it reports)."""
    elapsed, kind = run_rscript(R_SCRIPT, x)[:2]
    return float(elapsed), kind


def sklearn_least_correlation_eigenvalue(x):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        covariance = MinCovDet(random_state=0).fit(x).covariance_
    root = np.sqrt(np.diag(covariance))
    return np.linalg.eigvalsh(covariance / np.outer(root, root)).min()


def main():
    with_r = robustbase_available()
    if not with_r:
        print("# Rscript with robustbase not found: R's covMcd is left out")
    header = f"{'p':>2} {'units':>7} {'far row':>7} {'sarvek_py s':>11} {'sklearn s':>10} {'ratio':>7}"
    if with_r:
        header += f" {'R s':>7} {'ratio':>7}"
    print(header + "  ours / sklearn's least eigenvalue / R")
    failures = []
    for p, units, far in CASES:
        x = collinear(p, units, far)
        ours_time, outcome = best_time(lambda: ours(x), 1)
        theirs_time, least = best_time(lambda: sklearn_least_correlation_eigenvalue(x), 1)
        line = (f"{p:>2} {units or 'raw':>7} {'yes' if far else 'no':>7} {ours_time:>11.3f} {theirs_time:>10.3f}"
                f" {theirs_time / ours_time:>6.1f}x")
        kind = ""
        if with_r:
            r_time, kind = r_covmcd(x)
            line += f" {r_time:>7.3f} {r_time / ours_time:>6.2f}x"
        print(f"{line}  {outcome[:20]} / {least:.1e} / {kind}")
        if outcome != NO_SUBSET or abs(least) > 1e-9 or (with_r and kind != "on.hyperplane"):
            failures.append((p, units, far))
    if failures:
        raise SystemExit(f"not found singular by every estimator: {failures}")


if __name__ == "__main__":
    main()
