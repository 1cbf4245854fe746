"""Regression M-estimation: sarvek_py against statsmodels' RLM.

Both fits solve the same equations: Huber's loss with k = 1.345, the
residual scale fixed for the whole fit. Our MEstimator takes the MAD of the
least-squares residuals about their median; statsmodels' default MAD is
centred at 0, so RLM is handed our scale as a constant instead
(update_scale=False then keeps it). The script checks that the coefficients
agree to 1e-6 and prints the time ratio.

    python bench/bench_m_estimator.py
"""


import numpy as np
import statsmodels.api as sm

import sarvek_py as sp

from harness import best_time

SIZES = [(100_000, 10), (1_000, 5)]
REPEATS = 5


def simulated(n, p, seed):
    rng = np.random.default_rng(seed)
    x = np.column_stack([np.ones(n), rng.standard_normal((n, p - 1))])
    beta = np.linspace(1.0, 2.0, p)
    y = x @ beta + rng.standard_normal(n)
    outliers = rng.random(n) < 0.1
    y[outliers] += rng.normal(15.0, 5.0, outliers.sum())
    return x, y


def statsmodels_fit(x, y, scale):
    model = sm.RLM(y, x, M=sm.robust.norms.HuberT(t=1.345))
    return model.fit(scale_est=lambda _model, _resid: scale, update_scale=False)


def main():
    estimator = sp.MEstimator()  # Huber k = 1.345, MAD, tol 1e-8
    print(f"{'n':>8} {'p':>3} {'sarvek_py s':>12} {'statsmodels s':>14} {'speed-up':>9} {'max |Δβ|':>10}")
    for n, p in SIZES:
        x, y = simulated(n, p, seed=n + p)
        ours_time, ours = best_time(lambda: estimator.fit(x, y), REPEATS)
        theirs_time, theirs = best_time(lambda: statsmodels_fit(x, y, ours.scale), REPEATS)
        difference = np.max(np.abs(ours.coefficients - theirs.params))
        print(f"{n:>8} {p:>3} {ours_time:>12.4f} {theirs_time:>14.4f} {theirs_time / ours_time:>8.1f}x {difference:>10.2e}")
        if difference > 1e-6:
            raise SystemExit(f"coefficients differ by {difference:.3e} at n={n}, p={p}")


if __name__ == "__main__":
    main()
