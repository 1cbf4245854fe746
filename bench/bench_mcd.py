"""FAST-MCD: sarvek_py's Mcd against scikit-learn's MinCovDet and R's covMcd.

All three run on one thread (the thread variables below are set before NumPy
loads; R's covMcd is single-threaded). Each data set has 20% of its rows
shifted by 5 in every coordinate. The three estimators search differently:

- sarvek_py: 500 random starts, every one on all n rows, coverage h = ⌈(n + p)/2⌉;
- scikit-learn: splits large data into subsets of about 300 rows, pools the
  best candidates, and refines on all rows; the same h (it takes
  int(support_fraction · n) rows);
- R (robustbase::covMcd, when Rscript and robustbase are installed):
  nsamp = 500, nmini = n, so that it does not split the data either; timed
  inside R, so that the start-up of R and the transfer of the data are not
  counted. use.correction = FALSE, as ours has no small-sample factor.

Each flags the rows whose squared robust distance under its reweighted
estimate exceeds the χ² 0.975 quantile. Ours and R's reweight by the same
rule (the χ² consistency factor of the retained fraction); scikit-learn
rescales its raw covariance by the median distance instead and leaves the
reweighted one uncorrected, so it flags a few per cent more rows. The script
prints the times and ratios, how many rows each flags, on how many rows the
flags of ours and R's differ, how much of our raw h-subset the others' raw
subsets share, and the planted outliers each one missed. It fails when a
planted outlier goes unflagged, when ours and R's flags differ on more than
0.1% of rows, or when a raw subset shares less than 95% of ours.

    python bench/bench_mcd.py
"""

import os

for _variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_variable] = "1"

import numpy as np  # noqa: E402
from scipy.stats import chi2  # noqa: E402
from sklearn.covariance import MinCovDet  # noqa: E402

import sarvek_py as sp  # noqa: E402

from harness import best_time, robustbase_available, run_rscript  # noqa: E402

SIZES = [(10_000, 10), (100_000, 5)]
SHIFT = 5.0
OUTLIER_FRACTION = 0.2
REPEATS = 3  # ours is timed best of REPEATS; the peers once (they take seconds)

R_SCRIPT = r"""
args <- commandArgs(trailingOnly = TRUE)
n <- as.integer(args[2]); p <- as.integer(args[3])
x <- matrix(readBin(args[1], "double", n * p, endian = "little"), n, p)
suppressMessages(library(robustbase))
elapsed <- system.time(m <- covMcd(x, nsamp = 500, nmini = n, use.correction = FALSE))[["elapsed"]]
flagged <- which(m$mah > qchisq(0.975, p)) - 1L
writeLines(c(format(elapsed, digits = 17), paste(flagged, collapse = " "), paste(m$best - 1L, collapse = " ")),
           args[4])
"""


def simulated(n, p, seed):
    rng = np.random.default_rng(seed)
    x = rng.standard_normal((n, p))
    planted = np.zeros(n, dtype=bool)
    planted[rng.choice(n, int(OUTLIER_FRACTION * n), replace=False)] = True
    x[planted] += SHIFT
    return x, planted


def r_covmcd(x):
    """(seconds inside R, flags, raw subset mask) from robustbase::covMcd."""
    n = x.shape[0]
    elapsed, flagged, best = run_rscript(R_SCRIPT, x)[:3]
    flags = np.zeros(n, dtype=bool)
    flags[np.array(flagged.split(), dtype=int)] = True
    support = np.zeros(n, dtype=bool)
    support[np.array(best.split(), dtype=int)] = True
    return float(elapsed), flags, support


def main():
    try:
        from threadpoolctl import threadpool_info

        for pool in threadpool_info():
            print(f"# {pool['internal_api']} {pool.get('version')} threads={pool['num_threads']}")
    except ImportError:
        pass
    with_r = robustbase_available()
    if not with_r:
        print("# Rscript with robustbase not found: R's covMcd is left out")
    header = f"{'n':>7} {'p':>3} {'sarvek_py s':>11} {'sklearn s':>10} {'ratio':>7}"
    if with_r:
        header += f" {'R s':>8} {'ratio':>7}"
    print(header + "  flagged (ours/sklearn/R), ours≠R, raw subset shared (sklearn/R), planted missed")
    failures = []
    for n, p in SIZES:
        x, planted = simulated(n, p, seed=n + p)
        cutoff = chi2.ppf(0.975, p)
        ours_time, ours = best_time(lambda: sp.Mcd().fit(x), REPEATS)
        ours_flags = np.array(ours.outliers(0.975))
        ours_support = np.zeros(n, dtype=bool)
        ours_support[ours.support] = True
        h = ours.coverage
        theirs_time, theirs = best_time(lambda: MinCovDet(support_fraction=(h + 0.5) / n, random_state=0).fit(x), 1)
        flags = [ours_flags, theirs.dist_ > cutoff]
        shared = [np.sum(ours_support & theirs.raw_support_) / h]
        line = f"{n:>7} {p:>3} {ours_time:>11.3f} {theirs_time:>10.3f} {theirs_time / ours_time:>6.1f}x"
        differ = 0
        if with_r:
            r_time, r_flags, r_support = r_covmcd(x)
            flags.append(r_flags)
            shared.append(np.sum(ours_support & r_support) / h)
            differ = int(np.sum(ours_flags != r_flags))
            line += f" {r_time:>8.3f} {r_time / ours_time:>6.1f}x"
        counts = "/".join(str(int(f.sum())) for f in flags)
        missed = [int(np.sum(planted & ~f)) for f in flags]
        share_text = "/".join(f"{100 * s:.1f}%" for s in shared)
        print(f"{line}  {counts}, {differ}, {share_text}, {missed}")
        if any(missed) or differ > 0.001 * n or min(shared) < 0.95:
            failures.append((n, p))
    if failures:
        raise SystemExit(f"the estimators disagree on {failures}")


if __name__ == "__main__":
    main()
