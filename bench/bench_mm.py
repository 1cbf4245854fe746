"""Regression MM-estimation: sarvek_py against robustbase's lmrob (R).

Both fits solve the same problem: an S-estimate by FAST-S with the biweight
(c = 1.547, δ = half its supremum), 500 elemental starts, two concentration
steps each, the best five refined; then a fixed-scale M-step with the
biweight (c = 4.685). lmrob divides its M-scale equation by n − p where ours
divides by n, so it gets bb = 0.5·n/(n − p), which makes the two equations the
same; large n is not subsampled (fast.s.large.n = Inf). The tolerances and
iteration limits are ours (1e-8, 100). R runs the same data, written to a
temporary CSV, and times lmrob inside R (system.time), so reading the file
and starting R are not counted. R's BLAS is single-threaded (Debian's
reference BLAS); sarvek_py runs on one thread too.

Data: n = 10,000, p = 10 (an intercept and nine standard normal columns),
20% vertical outliers (y shifted by N(30, 5²)) and 5% bad leverage points
(rows moved far out in X, with y on another plane).

    python bench/bench_mm.py

Without Rscript and robustbase only our time is printed. The script also
times how long a design whose every subset is singular takes to fail.
"""

import os

# NumPy's BLAS threads would otherwise spin beside the single-threaded fits.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

import subprocess  # noqa: E402
import tempfile  # noqa: E402
import textwrap  # noqa: E402
import time  # noqa: E402

import numpy as np  # noqa: E402

import sarvek_py as sp  # noqa: E402

from harness import best_time, robustbase_available  # noqa: E402

N, P = 10_000, 10
REPEATS = 3

R_SCRIPT = textwrap.dedent(
    """
    suppressPackageStartupMessages(library(robustbase))
    args <- commandArgs(trailingOnly = TRUE)
    data <- as.matrix(read.csv(args[1], header = FALSE))
    y <- data[, 1]; x <- data[, -1]
    n <- nrow(x); p <- ncol(x)
    ctrl <- lmrob.control(psi = "bisquare", tuning.chi = 1.547, tuning.psi = 4.685,
                          bb = 0.5 * n / (n - p), nResample = 500, k.fast.s = 2, best.r.s = 5,
                          refine.tol = 1e-8, rel.tol = 1e-8, scale.tol = 1e-8,
                          k.max = 100, maxit.scale = 100, max.it = 100,
                          fast.s.large.n = Inf, seed = 1)
    best <- Inf
    for (i in seq_len(as.integer(args[2]))) {
      elapsed <- system.time(fit <- lmrob(y ~ x - 1, control = ctrl))[["elapsed"]]
      best <- min(best, elapsed)
    }
    cat(best, "\\n")
    cat(format(coef(fit), digits = 17), "\\n")
    cat(format(fit$scale, digits = 17), "\\n")
    """
)


def simulated(n, p, seed):
    rng = np.random.default_rng(seed)
    x = np.column_stack([np.ones(n), rng.standard_normal((n, p - 1))])
    beta = np.linspace(1.0, 2.0, p)
    y = x @ beta + rng.standard_normal(n)
    rows = rng.permutation(n)
    vertical = rows[: n // 5]
    leverage = rows[n // 5 : n // 5 + n // 20]
    y[vertical] += rng.normal(30.0, 5.0, len(vertical))
    x[leverage, 1:] = rng.normal(10.0, 1.0, (len(leverage), p - 1))
    y[leverage] = rng.normal(-50.0, 1.0, len(leverage))
    return x, y


def lmrob_fit(x, y):
    with tempfile.TemporaryDirectory() as directory:
        data = os.path.join(directory, "data.csv")
        script = os.path.join(directory, "bench.R")
        np.savetxt(data, np.column_stack([y, x]), delimiter=",", fmt="%.17g")
        with open(script, "w") as handle:
            handle.write(R_SCRIPT)
        env = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
        done = subprocess.run(
            ["Rscript", script, data, str(REPEATS)], capture_output=True, text=True, check=True, env=env
        )
    lines = done.stdout.split("\n")
    return float(lines[0]), np.array([float(v) for v in lines[1].split()]), float(lines[2])


def unsubsampleable_failure():
    """A zero column makes every elemental subset singular: the search must
    give up after its attempt budget (10,000 attempts), quickly."""
    rng = np.random.default_rng(0)
    x = np.column_stack([np.ones(1000), rng.standard_normal(1000), np.zeros(1000)])
    y = rng.standard_normal(1000)
    start = time.perf_counter()
    try:
        sp.MMEstimator().fit(x, y)
        message = "no error"
    except sp.RobustError as error:
        message = str(error)
    return time.perf_counter() - start, message


def main():
    seconds, message = unsubsampleable_failure()
    print(f"n = 1000 with a zero column: {seconds:.3f} s to {message!r}")
    x, y = simulated(N, P, seed=2024)
    ours_time, ours = best_time(lambda: sp.MMEstimator().fit(x, y), REPEATS)
    truth = np.linspace(1.0, 2.0, P)
    print(f"n = {N}, p = {P}, 20% vertical outliers, 5% bad leverage points; best of {REPEATS}")
    print(f"sarvek_py MMEstimator: {ours_time:8.3f} s   max |β − β_true| = {np.max(np.abs(ours.coefficients - truth)):.3f}")
    if not robustbase_available():
        print("Rscript with robustbase not found: lmrob not run")
        return
    theirs_time, theirs, theirs_scale = lmrob_fit(x, y)
    difference = np.max(np.abs(ours.coefficients - theirs))
    print(f"robustbase lmrob:      {theirs_time:8.3f} s")
    print(f"speed-up: {theirs_time / ours_time:.2f}x   max |Δβ| = {difference:.2e}   "
          f"scales {ours.scale:.10g} / {theirs_scale:.10g}")
    if difference > 1e-4:
        raise SystemExit(f"coefficients differ by {difference:.3e}")


if __name__ == "__main__":
    main()
