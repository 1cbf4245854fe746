"""FAST-MCD on data with gross outliers: sarvek_py's Mcd on heavy-tailed rows
of which 10–40 % sit 1e8 out, against the same rows moved by only 10, and
against R's covMcd on the gross data.

A fit should cost about the same whatever the size of the outliers: starts
that hold a few of them are thin but genuine, and the search judges such
subsets from a few of their rows. The table gives the time of our fit on each
data set (best of five), the ratio of the gross to the moderate one, and R's
covMcd (robustbase, when Rscript has it; timed inside R) on the gross data.
Both must leave every gross row out of their support; the objectives (log
det of the support's covariance, R's crit) are printed side by side.

    python bench/bench_mcd_outliers.py
"""

import os

for _variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_variable] = "1"

import numpy as np  # noqa: E402

import sarvek_py as sp  # noqa: E402

from harness import best_time, robustbase_available, run_rscript  # noqa: E402

N, P = 5000, 8
REPEATS = 5

R_SCRIPT = r"""
args <- commandArgs(trailingOnly = TRUE)
n <- as.integer(args[2]); p <- as.integer(args[3])
x <- matrix(readBin(args[1], "double", n * p, endian = "little"), n, p)
suppressMessages(library(robustbase))
elapsed <- system.time(m <- suppressWarnings(covMcd(x, nsamp = 500, use.correction = FALSE)))[["elapsed"]]
writeLines(c(format(elapsed, digits = 17), format(m$crit, digits = 17), paste(m$best - 1, collapse = " ")), args[4])
"""


def data(fraction, shift):
    rng = np.random.default_rng(7)
    mixing = np.tril(rng.uniform(-0.5, 1, (P, P))) + np.eye(P)
    x = rng.standard_t(2, (N, P)) @ mixing.T
    x[: int(fraction * N)] += shift
    return x


def main():
    with_r = robustbase_available()
    if not with_r:
        print("# Rscript with robustbase not found: R's covMcd is left out")
    header = f"{'outliers':>8} {'at 1e8 s':>9} {'at 10 s':>8} {'ratio':>6}"
    if with_r:
        header += f" {'R s':>7} {'R/ours':>7}"
    print(header + "  objective: ours / R")
    failures = []
    for fraction in (0.1, 0.2, 0.3, 0.4):
        gross, moderate = data(fraction, 1e8), data(fraction, 10.0)
        gross_time, fit = best_time(lambda: sp.Mcd().fit(gross), REPEATS)
        moderate_time, _ = best_time(lambda: sp.Mcd().fit(moderate), REPEATS)
        shifted = set(range(int(fraction * N)))
        line = f"{fraction:>8.0%} {gross_time:>9.3f} {moderate_time:>8.3f} {gross_time / moderate_time:>6.2f}"
        r_objective = ""
        if with_r:
            r_time, r_crit, r_best = run_rscript(R_SCRIPT, gross)[:3]
            line += f" {float(r_time):>7.3f} {float(r_time) / gross_time:>6.1f}x"
            r_objective = f" / {float(r_crit):.10g}"
            if shifted & {int(i) for i in r_best.split()}:
                failures.append((fraction, "R"))
        print(f"{line}  {fit.objective:.10g}{r_objective}")
        if shifted & set(fit.support):
            failures.append((fraction, "sarvek_py"))
    if failures:
        raise SystemExit(f"a gross row in the support: {failures}")


if __name__ == "__main__":
    main()
