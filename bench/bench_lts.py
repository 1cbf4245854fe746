"""Least trimmed squares: sarvek_py's Lts against R's ltsReg (robustbase).

Both fit the same data: n = 10,000 rows, an intercept and 9 normal
regressors, a fifth of the rows moved far off in y and in the first
regressor. ltsReg runs with its defaults (h = ⌊(n + p + 1)/2⌋, 500 starts,
and for n > 1500 its nested-subset scheme that concentrates on subsets of the
data before the full set); Lts runs with its defaults (h = ⌈(n + p)/2⌉, 500
starts, every concentration on all n rows). R is run through Rscript on the
same data written to a temporary CSV and timed inside R (system.time), so the
R start-up and the CSV read are not counted.

Printed: both times, the ratio, the largest coefficient difference between
the two raw LTS fits, and how both flag outliers (|rᵢ| > 2.5 · scale for
ours, raw.weights = 0 for ltsReg) against the rows that were moved.

    python bench/bench_lts.py
"""

import os
import subprocess
import tempfile

import numpy as np

import sarvek_py as sp

from harness import best_time

N, P = 10_000, 10
REPEATS = 3

R_SCRIPT = r"""
library(robustbase)
args <- commandArgs(trailingOnly = TRUE)
d <- read.csv(args[1])
set.seed(1)
best <- Inf
for (k in 1:%d) {
  t <- system.time(fit <- ltsReg(y ~ ., data = d))[["elapsed"]]
  best <- min(best, t)
}
write(sprintf("%%.17g", best), args[2])
write(sprintf("%%.17g", fit$raw.coefficients), args[3], ncolumns = 1)
write(fit$raw.weights, args[4], ncolumns = 1)
write(fit$quan, args[5])
"""


def simulated(seed=2026):
    rng = np.random.default_rng(seed)
    x = np.column_stack([np.ones(N), rng.standard_normal((N, P - 1))])
    beta = np.linspace(1.0, 2.0, P)
    y = x @ beta + rng.standard_normal(N)
    bad = rng.permutation(N)[: N // 5]
    x[bad, 1] += rng.normal(10.0, 2.0, bad.size)
    y[bad] += rng.normal(50.0, 10.0, bad.size)
    moved = np.zeros(N, dtype=bool)
    moved[bad] = True
    return x, y, moved


def ours(x, y):
    return best_time(lambda: sp.Lts().fit(x, y), REPEATS)


def ltsreg(x, y):
    with tempfile.TemporaryDirectory() as folder:
        paths = [os.path.join(folder, name) for name in ["data.csv", "time", "coef", "weights", "quan", "fit.R"]]
        header = ",".join(["y"] + [f"x{j}" for j in range(1, P)])
        np.savetxt(paths[0], np.column_stack([y, x[:, 1:]]), delimiter=",", header=header, comments="", fmt="%.17g")
        with open(paths[5], "w") as script:
            script.write(R_SCRIPT % REPEATS)
        subprocess.run(["Rscript", paths[5], *paths[:5]], check=True, capture_output=True)
        seconds = float(np.loadtxt(paths[1]))
        return seconds, np.loadtxt(paths[2]), np.loadtxt(paths[3]) == 0, int(np.loadtxt(paths[4]))


def agreement(name, flagged, moved):
    caught = np.sum(flagged & moved)
    false = np.sum(flagged & ~moved)
    return f"{name}: flags {flagged.sum():>5}, of them moved {caught:>5}/{moved.sum()}, clean rows flagged {false:>4}"


def main():
    x, y, moved = simulated()
    ours_time, fit = ours(x, y)
    r_time, r_coefficients, r_flagged, r_h = ltsreg(x, y)
    ours_flagged = np.abs(fit.residuals) > 2.5 * fit.scale
    difference = np.max(np.abs(fit.coefficients - r_coefficients))
    print(f"n = {N}, p = {P}, 20% outliers; h: ours {fit.coverage}, ltsReg {r_h}")
    print(f"{'sarvek_py Lts s':>16} {'ltsReg s':>9} {'speed-up':>9} {'max |Δβ|':>9}")
    print(f"{ours_time:>16.3f} {r_time:>9.3f} {r_time / ours_time:>8.2f}x {difference:>9.2e}")
    print(agreement("sarvek_py", ours_flagged, moved))
    print(agreement("ltsReg   ", r_flagged, moved))
    print(f"rows flagged by exactly one of the two: {np.sum(ours_flagged != r_flagged)}")
    print(f"objective at our β {fit.objective:.6g}, at ltsReg's β "
          f"{np.sum(np.sort((y - x @ r_coefficients) ** 2)[:fit.coverage]):.6g} (h = {fit.coverage})")
    if difference > 0.05 or np.any(ours_flagged[moved] != r_flagged[moved]):
        raise SystemExit("the two fits disagree")


if __name__ == "__main__":
    main()
