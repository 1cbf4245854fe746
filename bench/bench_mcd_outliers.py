"""FAST-MCD on data with gross outliers: sarvek_py's Mcd on heavy-tailed rows
of which 10 to 40 % sit far out (moved by 1e8 up to 1e300, and by the
sentinel 9,999,999,999), against the same rows moved by only 10, and against
R's covMcd.

A start that holds one of them is judged from its rows; one whose covariance
a gross outlier keeps from factoring grows a row at a time until it
qualifies or holds every row, and from about 3e8 most never qualify. That
growth is exact (stopping it early would move a few fits to other local
optima) but cheap: the sets of the next few rows are folded in turn and
their first pivots tested side by side, so such fits cost about what the
moderate ones do, and rows at 1e155 or more, whose variances overflow, stop
a start at once. The table gives the time of our fit on each data set (best
of five, taken in turn with the moderate fit) and the ratio of the gross to
the moderate one.
R's covMcd (robustbase, when Rscript has it; timed inside R) runs on the
rows moved by 1e8, where it fits 10 % of such rows and takes 20 % or more
for singular (crit -Inf), as it takes any share moved by 3e8 or more; at
1e100 it does not finish. Every fit must leave every gross row out of its
support; the objectives (log det of the support's covariance, R's crit at
1e8) are printed side by side.
Times are steadiest on one idle core:

    taskset -c 3 python bench/bench_mcd_outliers.py
"""

import os

for _variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_variable] = "1"

import numpy as np  # noqa: E402

import sarvek_py as sp  # noqa: E402

from harness import best_times, robustbase_available, run_rscript  # noqa: E402

N, P = 5000, 8
REPEATS = 5
FRACTIONS = (0.1, 0.2, 0.3, 0.4)
MODERATE = 10.0
GROSS = (1e8, 3e8, 1e9, 9_999_999_999.0, 1e12, 1e20, 1e100, 1e300)

R_SCRIPT = r"""
args <- commandArgs(trailingOnly = TRUE)
n <- as.integer(args[2]); p <- as.integer(args[3])
x <- matrix(readBin(args[1], "double", n * p, endian = "little"), n, p)
suppressMessages(library(robustbase))
elapsed <- system.time(m <- suppressWarnings(covMcd(x, nsamp = 500, use.correction = FALSE)))[["elapsed"]]
writeLines(c(format(elapsed, digits = 17), format(m$crit, digits = 17), paste(m$best - 1, collapse = " ")), args[4])
"""
R_SHIFT = 1e8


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
    header = f"{'outliers':>8} {'moved by':>12} {'ours s':>7} {'at 10 s':>7} {'ratio':>6}"
    if with_r:
        header += f" {'R s':>7} {'R/ours':>7}"
    print(header + "  objective: ours / R")
    failures = []
    for fraction in FRACTIONS:
        shifted = set(range(int(fraction * N)))
        moderate = data(fraction, MODERATE)
        r_time, r_objective = None, ""
        if with_r:
            r_time, r_crit, r_best = run_rscript(R_SCRIPT, data(fraction, R_SHIFT))[:3]
            r_time = float(r_time)
            r_objective = " / R: singular" if float(r_crit) == -np.inf else f" / {float(r_crit):.10g}"
            if shifted & {int(i) for i in r_best.split()}:
                failures.append((fraction, R_SHIFT, "R"))
        for shift in GROSS:
            gross = data(fraction, shift)
            # Each gross fit is timed in turn with the moderate one.
            (gross_time, moderate_time), (fit, _) = best_times(
                [lambda: sp.Mcd().fit(gross), lambda: sp.Mcd().fit(moderate)], REPEATS
            )
            line = f"{fraction:>8.0%} {shift:>12.10g} {gross_time:>7.3f} {moderate_time:>7.3f}"
            line += f" {gross_time / moderate_time:>6.2f}"
            if r_time is not None and shift == R_SHIFT:
                line += f" {r_time:>7.3f} {r_time / gross_time:>6.1f}x"
            elif r_time is not None:
                line += f" {'':>7} {'':>7}"
            print(f"{line}  {fit.objective:.10g}{r_objective}", flush=True)
            if shifted & set(fit.support):
                failures.append((fraction, shift, "sarvek_py"))
    if failures:
        raise SystemExit(f"a gross row in the support: {failures}")


if __name__ == "__main__":
    main()
