"""OGK with Qn: sarvek_py's Ogk against R's covOGK (robustbase).

Both run two orthogonalisation passes with Qn for the columns and for the
pairwise sums and differences on the same n = 10,000 × p = 10 sample (normal
data with 10% shifted rows). robustbase's Qn() is handed our constants: the
consistency 2.2219 and our small-sample factor n/(n + 3.8) for even n. R is
timed inside R (system.time around covOGK only, best of the repeats), so the
start of Rscript and the transfer of the data do not count.

The check: the raw estimates (location and scatter before reweighting)
agree to a relative 1e-5 (robustbase's Qn rounds some near-tied values to
single precision, so no closer), and both reweighting steps keep the same
rows. Prints both times and the ratio.

    python bench/bench_ogk.py
"""

import os
import subprocess
import tempfile
import textwrap

import numpy as np

import sarvek_py as sp

from harness import best_time

N, P = 10_000, 10
REPEATS = 3

R_SCRIPT = textwrap.dedent(
    """
    suppressMessages(library(robustbase))
    args <- commandArgs(trailingOnly = TRUE)
    n <- as.integer(args[2]); p <- as.integer(args[3]); repeats <- as.integer(args[4])
    X <- matrix(readBin(args[1], "double", n * p), n, p)
    qn_ours <- function(x, ...) {
      m <- length(x)
      Qn(x, constant = 2.2219) * (if (m %% 2 == 1) m / (m + 1.4) else m / (m + 3.8))
    }
    s_qn_ours <- function(x, mu.too = FALSE, ...) c(if (mu.too) median(x), qn_ours(x))
    gk_qn_ours <- function(x, y, ...) covGK(x, y, scalefn = qn_ours)
    best <- Inf
    for (r in seq_len(repeats)) {
      t <- system.time(f <- covOGK(X, n.iter = 2, sigmamu = s_qn_ours, rcov = gk_qn_ours))[["elapsed"]]
      best <- min(best, t)
    }
    cat(best, "\\n")
    cat(sprintf("%.17g", f$center), "\\n")
    cat(sprintf("%.17g", f$cov), "\\n")
    cat(sprintf("%.17g", f$weights), "\\n")
    """
)


def simulated(n, p, seed):
    rng = np.random.default_rng(seed)
    mixing = rng.standard_normal((p, p)) / np.sqrt(p) + np.eye(p)
    x = rng.standard_normal((n, p)) @ mixing.T
    outliers = rng.random(n) < 0.1
    x[outliers] += 6.0
    return x


def covogk(x):
    n, p = x.shape
    with tempfile.TemporaryDirectory() as folder:
        data = os.path.join(folder, "x.bin")
        script = os.path.join(folder, "ogk.R")
        x.ravel(order="F").astype("<f8").tofile(data)  # column after column, as R stores it
        with open(script, "w") as f:
            f.write(R_SCRIPT)
        done = subprocess.run(["Rscript", script, data, str(n), str(p), str(REPEATS)],
                              capture_output=True, text=True, check=True)
    lines = done.stdout.strip().split("\n")
    seconds = float(lines[0])
    center = np.array(lines[1].split(), dtype=float)
    cov = np.array(lines[2].split(), dtype=float).reshape(p, p, order="F")
    weights = np.array(lines[3].split(), dtype=float)
    return seconds, center, cov, weights


def main():
    x = simulated(N, P, seed=N + P)
    ours_time, ours = best_time(lambda: sp.Ogk().fit(x), REPEATS)
    raw = sp.Ogk(reweight=False).fit(x)
    theirs_time, center, cov, weights = covogk(x)

    location_error = np.max(np.abs(raw.location - center) / np.abs(center).clip(min=1.0))
    scatter_error = np.max(np.abs(raw.scatter - cov)) / np.max(np.abs(cov))
    kept_differently = int(np.sum(ours.weights != weights))
    print(f"{'n':>7} {'p':>3} {'sarvek_py s':>12} {'covOGK s':>9} {'speed-up':>9} {'raw rel. diff':>14} {'weights differ':>15}")
    print(f"{N:>7} {P:>3} {ours_time:>12.4f} {theirs_time:>9.3f} {theirs_time / ours_time:>8.1f}x "
          f"{max(location_error, scatter_error):>14.2e} {kept_differently:>15}")
    if max(location_error, scatter_error) > 1e-5 or kept_differently:
        raise SystemExit("Ogk and covOGK disagree")


if __name__ == "__main__":
    main()
