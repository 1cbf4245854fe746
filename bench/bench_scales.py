"""One-dimensional estimators: sarvek_py against its peers, side by side.

Rows: MAD, trimmed and Winsorized means and the Huber M-location at 10^5 and
10^6 points, Qn and Sn at 10^4 to 10^6 (statsmodels' qn_scale up to 4*10^4,
beyond which it overflows), Hodges-Lehmann at 2*10^4 and 10^6,
Theil-Sen at 10^5. For each row the script prints both times (best of a few
runs), their ratio, the peak memory each call adds (its own process, VmHWM),
and how far the two results agree; it stops if they do not.

"ours" is the whole Python call as a user makes it, with a float64 array; the
"library" column takes away what the number-sequence conversion of that array
costs (timed on a call that converts the data and then fails at once, before
any work), which is the estimator itself.

Peers: SciPy's median_abs_deviation, trim_mean and mstats.winsorize;
statsmodels' estimate_location (Huber, our MAD held fixed) and qn_scale (its
consistency, no small-sample factor, so ours is called the same way); the
listed definitions in NumPy for Sn and Hodges-Lehmann (NumPy add.outer and
median); scikit-learn's TheilSenRegressor for the time at 10^5 (an
approximate, subsampled estimator, so only closeness is shown there) and
SciPy's theilslopes(method="joint"), the exact same estimator, for
agreement at 2000 points.

    python bench/bench_scales.py
"""

import os

# The peers and ours run on one thread; BLAS threads left spinning after a
# NumPy call would only steal time from whichever side runs next.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import math  # noqa: E402
import subprocess  # noqa: E402
import sys  # noqa: E402
import textwrap  # noqa: E402

import numpy as np  # noqa: E402
from scipy import special, stats  # noqa: E402
from scipy.stats import mstats  # noqa: E402
from sklearn.linear_model import TheilSenRegressor  # noqa: E402
from statsmodels.robust.norms import HuberT, estimate_location  # noqa: E402
from statsmodels.robust.scale import qn_scale  # noqa: E402

import sarvek_py as sp  # noqa: E402

from harness import best_time  # noqa: E402

MAD_CONSISTENCY = 1.482602218505602
QN_STATSMODELS = 1 / (math.sqrt(2) * special.ndtri(5 / 8))
SETUP = "import numpy as np, sarvek_py as sp\nx = np.random.default_rng({seed}).standard_normal({n})\n"


def sample(n, seed=1):
    return np.random.default_rng(seed).standard_normal(n)


def conversion_time(x, repeats):
    """A call that converts `x` and then fails on its first test (alpha out of
    range) before it copies or sorts anything."""

    def convert():
        try:
            sp.trimmed_mean(x, 0.9)
        except sp.RobustError:
            pass

    return best_time(convert, repeats)[0]


def peak_memory_mb(setup, call):
    """Peak resident memory that the last line of `call` adds over `setup` and
    the lines before it (the imports), in a fresh process."""
    *imports, call = call.split("\n")
    setup = setup + "\n".join(imports) + "\n"
    script = textwrap.dedent(
        """
        import os
        os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
        def hwm():
            with open("/proc/self/status") as status:
                return next(int(l.split()[1]) for l in status if l.startswith("VmHWM:"))
        """
    ) + setup + "\nbefore = hwm()\n" + call + "\nprint((hwm() - before) / 1024)\n"
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=3600)
    if done.returncode != 0:
        return float("nan")
    return float(done.stdout.split()[-1])


def agree(ours, theirs, tolerance):
    """Identical doubles for tolerance 0, else a difference within tolerance
    relative to the larger of |theirs| and 1 (the data's scale: a mean near 0
    summed in another order differs in its last bits relative to 1, not to
    itself)."""
    if tolerance == 0.0:
        return ours == theirs, "identical" if ours == theirs else f"{ours!r} != {theirs!r}"
    error = abs(ours - theirs) / max(abs(theirs), 1.0)
    return error <= tolerance, f"within {error:.1e}"


def numpy_sn(x, consistency=1.1926):
    n = len(x)
    highs = np.empty(n)
    for start in range(0, n, 512):
        block = np.abs(x[start : start + 512, None] - x[None, :])
        highs[start : start + 512] = np.partition(block, n // 2, axis=1)[:, n // 2]
    return np.partition(highs, (n - 1) // 2)[(n - 1) // 2] * consistency


def numpy_hodges_lehmann(x):
    """np.add.outer row by row into one buffer of the n(n + 1)/2 averages
    (half the memory of the full outer sum), then np.median."""
    n = len(x)
    walsh = np.empty(n * (n + 1) // 2)
    start = 0
    for i in range(n):
        walsh[start : start + n - i] = np.add.outer(x[i : i + 1], x[i:])[0] * 0.5
        start += n - i
    return float(np.median(walsh))


def statsmodels_location(x, scale):
    return float(estimate_location(x, scale, norm=HuberT(t=1.345), maxiter=100, tol=1e-8))


def rows():
    """(work, n, ours, peer name, peer or None, tolerance, repeats, our call, peer call) for memory."""
    for n in (10**5, 10**6):
        x = sample(n)
        yield ("mad().scale", x, lambda x: sp.mad().scale(x), "SciPy median_abs_deviation",
               lambda x: stats.median_abs_deviation(x) * MAD_CONSISTENCY, 1e-12, 5,
               "sp.mad().scale(x)", "from scipy import stats\nstats.median_abs_deviation(x)")
        yield ("trimmed_mean 0.1", x, lambda x: sp.trimmed_mean(x, 0.1), "SciPy trim_mean",
               lambda x: stats.trim_mean(x, 0.1), 1e-12, 5,
               "sp.trimmed_mean(x, 0.1)", "from scipy import stats\nstats.trim_mean(x, 0.1)")
        yield ("winsorized_mean 0.1", x, lambda x: sp.winsorized_mean(x, 0.1), "SciPy mstats.winsorize().mean()",
               lambda x: float(mstats.winsorize(x, limits=(0.1, 0.1)).mean()), 1e-12, 5,
               "sp.winsorized_mean(x, 0.1)", "from scipy.stats import mstats\nmstats.winsorize(x, limits=(0.1, 0.1)).mean()")
        scale = sp.mad().scale(x)
        yield ("m_location (Huber)", x, lambda x: sp.m_location(x).estimate, "statsmodels estimate_location",
               lambda x: statsmodels_location(x, scale), 1e-6, 3,
               "sp.m_location(x)", "from statsmodels.robust.norms import estimate_location, HuberT\n"
               f"estimate_location(x, {scale!r}, norm=HuberT(t=1.345), maxiter=100, tol=1e-8)")
    # statsmodels 0.15's qn_scale counts pairs in 32-bit integers: from about
    # 46 341 points it fails with OverflowError, so 4 * 10^4 is its last row.
    for n in (10**4, 2 * 10**4, 4 * 10**4):
        yield ("qn().scale", sample(n), lambda x: sp.qn(QN_STATSMODELS, False).scale(x), "statsmodels qn_scale",
               lambda x: float(qn_scale(x)), 1e-12, 3,
               f"sp.qn({QN_STATSMODELS!r}, False).scale(x)", "from statsmodels.robust.scale import qn_scale\nqn_scale(x)")
    for n in (10**5, 10**6):
        yield ("qn().scale", sample(n), lambda x: sp.qn().scale(x), None, None, None, 3, "sp.qn().scale(x)", None)
    yield ("sn().scale", sample(10**4), lambda x: sp.sn(1.1926, False).scale(x), "NumPy listed distances",
           numpy_sn, 0.0, 3, "sp.sn().scale(x)", "import sys\nsys.path.insert(0, 'bench')\nfrom bench_scales import numpy_sn\nnumpy_sn(x)")
    for n in (4 * 10**4, 10**6):
        yield ("sn().scale", sample(n), lambda x: sp.sn().scale(x), None, None, None, 3, "sp.sn().scale(x)", None)
    yield ("hodges_lehmann", sample(2 * 10**4), lambda x: sp.hodges_lehmann(x).estimate, "NumPy add.outer + median",
           numpy_hodges_lehmann, 0.0, 1, "sp.hodges_lehmann(x)",
           "import sys\nsys.path.insert(0, 'bench')\nfrom bench_scales import numpy_hodges_lehmann\nnumpy_hodges_lehmann(x)")
    yield ("hodges_lehmann", sample(10**6), lambda x: sp.hodges_lehmann(x).estimate, None, None, None, 3,
           "sp.hodges_lehmann(x)", None)


def theil_sen_rows():
    rng = np.random.default_rng(3)
    x = rng.standard_normal(2000)
    y = 2 * x + rng.standard_normal(2000)
    exact = stats.theilslopes(y, x, method="joint")
    fit = sp.theil_sen(x, y)
    same = fit.slope == exact.slope and fit.intercept == exact.intercept
    print(f"theil_sen n=2000 against SciPy theilslopes(method='joint'): "
          f"{'identical' if same else 'DIFFERENT'} slope and intercept")
    if not same:
        raise SystemExit("theil_sen differs from SciPy's exact theilslopes")
    n = 10**5
    x = rng.standard_normal(n)
    y = 2 * x + rng.standard_normal(n)
    ours_time, ours = best_time(lambda: sp.theil_sen(x, y), 1)
    theirs_time, theirs = best_time(lambda: TheilSenRegressor(random_state=0).fit(x[:, None], y), 1)
    setup = "import numpy as np, sarvek_py as sp\nrng = np.random.default_rng(3)\nrng.standard_normal(2000); rng.standard_normal(2000)\n" \
            f"x = rng.standard_normal({n}); y = 2 * x + rng.standard_normal({n})\n"
    ours_mb = peak_memory_mb(setup, "sp.theil_sen(x, y)")
    theirs_mb = peak_memory_mb(setup, "from sklearn.linear_model import TheilSenRegressor\n"
                                      "TheilSenRegressor(random_state=0).fit(x[:, None], y)")
    closeness = abs(ours.slope - float(theirs.coef_[0]))
    print(f"{'theil_sen':<20} {n:>8} {ours_time:>9.4f} {'':>9} {theirs_time:>9.4f} {theirs_time / ours_time:>7.1f}x "
          f"{ours_mb:>7.1f} {theirs_mb:>7.1f}  |Δslope| {closeness:.1e} (sklearn TheilSenRegressor)")


def main():
    print(f"{'work':<20} {'n':>8} {'ours s':>9} {'library s':>9} {'peer s':>9} {'ratio':>8} {'our MB':>7} {'peer MB':>7}  agreement (peer)")
    for work, x, ours_fn, peer_name, peer_fn, tolerance, repeats, our_call, peer_call in rows():
        n = len(x)
        ours_time, ours = best_time(lambda: ours_fn(x), repeats)
        library = max(ours_time - conversion_time(x, repeats), 0.0)
        setup = SETUP.format(seed=1, n=n)
        ours_mb = peak_memory_mb(setup, our_call)
        if peer_fn is None:
            print(f"{work:<20} {n:>8} {ours_time:>9.4f} {library:>9.4f} {'—':>9} {'—':>8} {ours_mb:>7.1f} {'—':>7}")
            continue
        theirs_time, theirs = best_time(lambda: peer_fn(x), repeats)
        theirs_mb = peak_memory_mb(setup, peer_call)
        ok, text = agree(ours, theirs, tolerance)
        print(f"{work:<20} {n:>8} {ours_time:>9.4f} {library:>9.4f} {theirs_time:>9.4f} {theirs_time / ours_time:>7.1f}x "
              f"{ours_mb:>7.1f} {theirs_mb:>7.1f}  {text} ({peer_name})")
        if not ok:
            raise SystemExit(f"{work} at n={n} disagrees with {peer_name}: {text}")
    theil_sen_rows()


if __name__ == "__main__":
    main()
