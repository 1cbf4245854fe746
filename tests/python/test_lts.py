"""Lts and LtsFit: the FAST-LTS fit against an exhaustive search and R's
ltsReg, the coverage rule, reproducibility, every error, the repr, the
docstrings and Ctrl-C."""

import inspect
import math
import re
import threading

import numpy as np
import pytest

import sarvek_py as sp
from sarvek_py import RobustError

from reference import assert_fresh_array, assert_raises_exactly, interrupt_child, total_order_median

MAD_CONSISTENCY = 1.482602218505602

# The exact LTS optimum of stack loss with a column of ones and h = 13: the
# least-squares fit of every one of the C(21, 13) = 203490 subsets of 13 rows
# (NumPy 2.4.6, stacked np.linalg.qr, then np.linalg.lstsq on the best
# subsets), the smallest residual sum of squares kept. The runner-up subset
# has 4.539253513030589, so the optimum is clear. At these coefficients the 13
# smallest squared residuals are those of the subset, so the criterion is the
# same number.
STACKLOSS_OPTIMUM_SUBSET = [4, 5, 6, 7, 8, 9, 10, 11, 14, 15, 16, 17, 18]
STACKLOSS_OPTIMUM_OBJECTIVE = 2.9323912461199733
STACKLOSS_OPTIMUM_COEFFICIENTS = [
    -37.32332647093266,
    0.7409210642267348,
    0.3915267227795001,
    0.011134539770810359,
]
# R 4.2.2, robustbase 0.95.0: ltsReg(stack.loss ~ ., data = stackloss)$raw.coefficients
# (h = quan = 13; $best is the same subset, 1-based). nsamp = "exact" gives the same.
R_LTSREG_STACKLOSS = [-37.323326470932699, 0.74092106422673476, 0.39152672277949829, 0.011134539770811672]
# R 4.2.2, robustbase 0.95.0: ltsReg(log.light ~ log.Te, data = starsCYG) with
# h = quan = 25; $raw.coefficients and $best - 1 (0-based). nsamp = "exact"
# gives the same.
R_LTSREG_STARS = [-13.6239903044815946, 4.2191821020259788]
R_LTSREG_STARS_SUBSET = [1, 3, 5, 9, 12, 14, 16, 18, 20, 21, 24, 26, 27, 28, 32, 34, 35, 37, 38, 40, 41, 42, 43, 44, 45]


def with_ones(x, y):
    return np.column_stack([np.ones(len(y)), x]), y


def stackloss():
    return with_ones(*sp.datasets.stackloss())


def stars():
    return with_ones(*sp.datasets.stars_cyg())


def mad(r):
    """MAD about the median, medians in IEEE total order."""
    centre = total_order_median(list(r))
    return MAD_CONSISTENCY * total_order_median([abs(v - centre) for v in r])


def trimmed_sum(r, h):
    return float(np.sum(np.sort(np.abs(r))[:h] ** 2))


def list_element(v):
    text = repr(float(v))
    if "e" in text:
        mantissa, exponent = text.split("e")
        return f"{mantissa}e{int(exponent)}"
    return text


def assert_consistent(fit, x, y, h):
    """What every record satisfies, recomputed here."""
    r = y - x @ fit.coefficients
    np.testing.assert_allclose(fit.residuals, r, rtol=0, atol=1e-10 * np.max(np.abs(y)))
    assert fit.coverage == h
    assert fit.breakdown_point == (len(y) - h + 1) / len(y)
    assert fit.scale == pytest.approx(mad(fit.residuals), rel=1e-14)
    # the subset: the h rows of smallest |residual| (ties to the lower row), ascending
    order = sorted(range(len(y)), key=lambda i: (abs(fit.residuals[i]), i))
    assert fit.subset == sorted(order[:h])
    assert fit.objective == pytest.approx(float(np.sum(fit.residuals[fit.subset] ** 2)), rel=1e-12)


# ---------------------------------------------------------------- the fit ---


def test_stackloss_reaches_the_exact_optimum():
    x, y = stackloss()
    fit = sp.Lts().fit(x, y)
    assert fit.coverage == 13
    assert fit.subset == STACKLOSS_OPTIMUM_SUBSET
    assert fit.objective == pytest.approx(STACKLOSS_OPTIMUM_OBJECTIVE, rel=1e-12)
    np.testing.assert_allclose(fit.coefficients, STACKLOSS_OPTIMUM_COEFFICIENTS, rtol=1e-11)
    np.testing.assert_allclose(fit.coefficients, R_LTSREG_STACKLOSS, rtol=1e-11)
    assert fit.breakdown_point == 9 / 21
    assert_consistent(fit, x, y, 13)


def test_stars_match_ltsreg():
    x, y = stars()
    fit = sp.Lts().fit(x, y)
    assert fit.subset == R_LTSREG_STARS_SUBSET
    np.testing.assert_allclose(fit.coefficients, R_LTSREG_STARS, rtol=1e-11)
    assert fit.objective == pytest.approx(trimmed_sum(y - x @ np.array(R_LTSREG_STARS), 25), rel=1e-11)
    assert_consistent(fit, x, y, 25)


def test_coverage_one_is_least_squares():
    x, y = stackloss()
    fit = sp.Lts(coverage=1.0).fit(x, y)
    beta, rss = np.linalg.lstsq(x, y, rcond=None)[:2]
    np.testing.assert_allclose(fit.coefficients, beta, rtol=1e-10)
    assert fit.objective == pytest.approx(rss[0], rel=1e-10)
    assert fit.subset == list(range(21))
    assert fit.breakdown_point == 1 / 21
    assert_consistent(fit, x, y, 21)


def gross_outliers(n, p, seed):
    """A clean linear model with a fifth of the rows moved far off in y and in X."""
    rng = np.random.default_rng(seed)
    x = np.column_stack([np.ones(n), rng.standard_normal((n, p - 1))])
    y = x @ np.arange(1.0, p + 1.0) + 0.1 * rng.standard_normal(n)
    bad = rng.permutation(n)[: n // 5]
    x[bad, 1] += 10.0
    y[bad] += 50.0
    return x, y, sorted(bad.tolist())


def test_gross_outliers_are_trimmed():
    x, y, bad = gross_outliers(200, 3, seed=5)
    fit = sp.Lts().fit(x, y)
    np.testing.assert_allclose(fit.coefficients, [1.0, 2.0, 3.0], atol=0.05)
    assert not set(bad) & set(fit.subset)
    # The clean rows' own least-squares fit is a candidate: the search does at
    # least as well as it.
    clean = np.setdiff1d(np.arange(200), bad)
    beta_clean = np.linalg.lstsq(x[clean], y[clean], rcond=None)[0]
    assert fit.objective <= trimmed_sum(y - x @ beta_clean, fit.coverage) * (1 + 1e-12)
    assert_consistent(fit, x, y, (200 + 3 + 1) // 2)


@pytest.mark.parametrize(
    "n, p, coverage, h",
    [
        (21, 4, None, 13),  # ⌈(n + p)/2⌉
        (22, 4, None, 13),
        (5, 4, None, 5),  # ⌈(n + p)/2⌉ = n
        (21, 4, 0.5, 10),  # ⌊10.5⌋
        (21, 4, 0.7, 14),  # ⌊14.7⌋
        (30, 2, 0.1, 3),  # 0.1 · 30 = 3.0000000000000004
        (21, 4, 0.1, 4),  # ⌊2.1⌋ < p
        (21, 4, 5e-324, 4),  # a subnormal coverage passes and gives h = p
        (21, 4, 0.999, 20),
    ],
)
def test_coverage_rule(n, p, coverage, h):
    rng = np.random.default_rng(n * 100 + p)
    x = np.column_stack([np.ones(n), rng.standard_normal((n, p - 1))])
    y = rng.standard_normal(n)
    fit = sp.Lts(coverage=coverage).fit(x, y)
    assert fit.coverage == h
    assert fit.breakdown_point == (n - h + 1) / n
    assert_consistent(fit, x, y, h)


def test_n_equal_p_fits_exactly_and_reports_the_zero_scale():
    x = np.array([[1.0, 0.0], [1.0, 1.0]])
    y = np.array([1.0, 3.0])
    with pytest.raises(RobustError, match=re.escape("scale estimate is zero or non-finite (degenerate data)") + "$"):
        sp.Lts().fit(x, y)


def test_fits_are_reproducible_and_seeded():
    x, y, _ = gross_outliers(60, 3, seed=8)
    # a small search, so that different seeds land on different local optima
    fits = [sp.Lts(n_subsamples=3, max_iter=1, **kw).fit(x, y) for kw in ({}, {"seed": None}, {"seed": 24469229})]
    again = sp.Lts(n_subsamples=3, max_iter=1).fit(x, y)
    for fit in fits[1:] + [again]:
        np.testing.assert_array_equal(fit.coefficients, fits[0].coefficients)
        np.testing.assert_array_equal(fit.residuals, fits[0].residuals)
        assert (fit.subset, fit.objective, fit.scale) == (fits[0].subset, fits[0].objective, fits[0].scale)
    others = {tuple(sp.Lts(n_subsamples=3, max_iter=1, seed=s).fit(x, y).coefficients) for s in range(8)}
    assert len(others) > 1


def test_an_estimator_fits_many_data_sets_and_inputs_are_copied():
    estimator = sp.Lts()
    x, y = stackloss()
    first = estimator.fit(x, y)
    estimator.fit(*stars())
    np.testing.assert_array_equal(estimator.fit(x, y).coefficients, first.coefficients)
    kept = first.coefficients
    x[:] = 0.0
    y[:] = 0.0
    np.testing.assert_array_equal(first.coefficients, kept)


def test_strided_and_fortran_inputs_fit_like_contiguous_ones():
    x, y = stackloss()
    reference = sp.Lts().fit(x, y).coefficients
    wide = np.zeros((21, 8))
    wide[:, ::2] = x
    for xs, ys in [(np.asfortranarray(x), y), (wide[:, ::2], np.repeat(y, 2)[::2])]:
        np.testing.assert_array_equal(sp.Lts().fit(xs, ys).coefficients, reference)


def test_results_are_fresh_objects():
    fit = sp.Lts().fit(*stackloss())
    for name in ["coefficients", "residuals"]:
        assert assert_fresh_array(lambda: getattr(fit, name), fill=1e300).ndim == 1
    subset = fit.subset
    assert subset is not fit.subset and all(type(i) is int for i in subset)
    subset.clear()
    assert len(fit.subset) == 13
    assert type(fit.coverage) is int and type(fit.objective) is float and type(fit.scale) is float


def test_a_fit_may_be_read_on_another_thread():
    fit = sp.Lts().fit(*stackloss())
    seen = {}
    thread = threading.Thread(target=lambda: seen.update(subset=fit.subset, text=repr(fit)))
    thread.start()
    thread.join()
    assert seen == {"subset": STACKLOSS_OPTIMUM_SUBSET, "text": repr(fit)}


# ------------------------------------------------------------------ repr ---


def exact_fit():
    """Coefficients exactly (1, 2.5): only the two unit rows make a solvable
    pair, the 19 rows of zeros give fixed residuals (±2, ±3 and 7, fewer than
    half of them equal), and 0.62 · 21 = 13.02 keeps h = 13."""
    x = np.array([[1.0, 0.0], [0.0, 1.0]] + [[0.0, 0.0]] * 19)
    y = np.array([1.0, 2.5] + [2.0, -2.0, 3.0, -3.0] * 4 + [2.0, -3.0, 7.0])
    return sp.Lts(coverage=0.62).fit(x, y)


def test_repr():
    fit = exact_fit()
    assert fit.coefficients.tolist() == [1.0, 2.5]
    assert repr(fit) == "LtsFit(coefficients=[1.0, 2.5], coverage=13, breakdown_point=0.42857142857142855)"
    # the row of zeros only contributes its residual 3
    single = sp.Lts().fit(np.array([[1.0], [0.0]]), np.array([1.0, 3.0]))
    assert repr(single) == "LtsFit(coefficients=[1.0], coverage=2, breakdown_point=0.5)"
    real = sp.Lts().fit(*stackloss())
    elements = ", ".join(list_element(v) for v in real.coefficients)
    assert repr(real) == f"LtsFit(coefficients=[{elements}], coverage=13, breakdown_point=0.42857142857142855)"


# ---------------------------------------------------------------- errors ---

SINGULAR = "design matrix is singular or rank-deficient"
SUBSAMPLE = "subsampling failed to produce a valid subset"


def on_a_line_with_three_off():
    x = np.column_stack([np.ones(10), np.arange(10.0)])
    y = 1.0 + 2.0 * np.arange(10.0)
    y[[2, 5, 8]] += [4.0, -6.0, 9.0]
    return x, y


@pytest.mark.parametrize(
    "settings, data, message",
    [
        ({}, lambda: (np.ones((5, 0)), np.ones(3)), SINGULAR),  # before the length of y
        ({}, lambda: (np.ones((5, 4)), np.ones(4)), "dimension mismatch: expected length 5, got 4"),
        ({}, lambda: (np.ones((2, 3)), np.ones(2)), "insufficient data: needed 3, got 2"),
        ({"coverage": 2.0}, lambda: (np.ones((2, 3)), np.ones(2)), "insufficient data: needed 3, got 2"),
        ({"coverage": 2.0}, lambda: (np.ones((5, 4)), np.ones(4)), "dimension mismatch: expected length 5, got 4"),
        ({"coverage": 0.0}, stackloss, "invalid tuning constant: 0"),
        ({"coverage": -0.0}, stackloss, "invalid tuning constant: -0"),
        ({"coverage": -0.5}, stackloss, "invalid tuning constant: -0.5"),
        ({"coverage": math.nan}, stackloss, "invalid tuning constant: NaN"),
        ({"coverage": math.inf}, stackloss, "invalid tuning constant: inf"),
        ({"coverage": -math.inf}, stackloss, "invalid tuning constant: -inf"),
        ({"coverage": 1.5}, stackloss, "invalid tuning constant: 1.5"),
        ({"coverage": 2.0}, stackloss, "invalid tuning constant: 2"),
        ({"coverage": 1.0000000000000002}, stackloss, "invalid tuning constant: 1.0000000000000002"),
        ({"n_subsamples": 0}, stackloss, SUBSAMPLE),
        # every pair of rows is singular: all max(20 · 2, 50) attempts fail
        ({"n_subsamples": 2}, lambda: (np.column_stack([np.ones(9), np.zeros(9)]), np.arange(9.0)), SUBSAMPLE),
        ({}, lambda: (np.column_stack([np.ones(9), np.zeros(9)]), np.arange(9.0)), SUBSAMPLE),
        # seven of ten residuals are exactly 0: the MAD is 0
        ({}, on_a_line_with_three_off, "scale estimate is zero or non-finite (degenerate data)"),
    ],
)
def test_library_failures(settings, data, message):
    x, y = data()
    estimator = sp.Lts(**settings)
    with pytest.raises(RobustError, match=re.escape(message) + "$"):
        estimator.fit(x, y)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: sp.Lts(0.5), TypeError, "Lts.__new__() takes 0 positional arguments but 1 was given"),
        (lambda: sp.Lts(alpha=0.5), TypeError, "Lts.__new__() got an unexpected keyword argument 'alpha'"),
        # converted in the order coverage, n_subsamples, seed, tol, max_iter
        (lambda: sp.Lts(coverage="half", n_subsamples=None), TypeError, "argument 'coverage': must be real number, not str"),
        (lambda: sp.Lts(n_subsamples=None, seed=-1), TypeError, "argument 'n_subsamples': 'NoneType' object cannot be interpreted as an integer"),
        (lambda: sp.Lts(n_subsamples=-1), OverflowError, None),
        (lambda: sp.Lts(seed=-1, tol=None), OverflowError, None),
        (lambda: sp.Lts(seed=2**64), OverflowError, None),
        (lambda: sp.Lts(tol=None, max_iter=None), TypeError, "argument 'tol': must be real number, not NoneType"),
        (lambda: sp.Lts(max_iter=None), TypeError, "argument 'max_iter': 'NoneType' object cannot be interpreted as an integer"),
        (lambda: sp.Lts(max_iter=2.0), TypeError, "argument 'max_iter': 'float' object cannot be interpreted as an integer"),
        (lambda: sp.Lts().fit(), TypeError, "Lts.fit() missing 2 required positional arguments: 'x' and 'y'"),
        (lambda: sp.Lts().fit(np.ones(3), np.ones(3)), TypeError, "argument 'x': 'ndarray' object cannot be converted to '2-D float64 array'"),
        (lambda: sp.Lts().fit(np.ones((3, 1)), [1.0, 2.0, 3.0]), TypeError, "argument 'y': 'list' object cannot be converted to '1-D float64 array'"),
        (lambda: sp.LtsFit(), TypeError, "No constructor defined for LtsFit"),
        (lambda: exact_fit().gaussian_efficiency(), NotImplementedError, (
            "LTS efficiency is not ρ-derivable (its hard trim has no smooth ψ); it is deliberately not reported. "
            "Use MMEstimator for a fit that reports efficiency, or read this fit's coefficients/subset directly.")),
    ],
)
def test_argument_errors(call, error, message):
    assert_raises_exactly(call, error, message)


def test_settings_are_not_tested_before_the_fit():
    estimator = sp.Lts(coverage=2.0, n_subsamples=0, tol=math.nan, max_iter=0, seed=2**64 - 1)
    with pytest.raises(RobustError, match="^invalid tuning constant: 2$"):
        estimator.fit(*stackloss())
    # a negative or NaN tolerance never stops a concentration; max_iter bounds it
    fit = sp.Lts(tol=math.nan, max_iter=3).fit(*stackloss())
    assert fit.objective >= STACKLOSS_OPTIMUM_OBJECTIVE * (1 - 1e-12)
    with pytest.raises(AttributeError):
        fit.scale = 1.0
    with pytest.raises(TypeError):
        type("Sub", (sp.Lts,), {})


# -------------------------------------------------- docstrings, signatures ---


def test_docstrings_and_signatures():
    assert sp.Lts.__doc__ == (
        "Least Trimmed Squares (FAST-LTS): a high-breakdown initializer that minimises\n"
        "the sum of the ``h`` smallest squared residuals."
    )
    assert sp.Lts.__text_signature__ == "(*, coverage=None, n_subsamples=500, seed=None, tol=1e-8, max_iter=100)"
    parameters = inspect.signature(sp.Lts).parameters.values()
    assert [(p.name, p.kind, p.default) for p in parameters] == [
        ("coverage", inspect.Parameter.KEYWORD_ONLY, None),
        ("n_subsamples", inspect.Parameter.KEYWORD_ONLY, 500),
        ("seed", inspect.Parameter.KEYWORD_ONLY, None),
        ("tol", inspect.Parameter.KEYWORD_ONLY, 1e-8),
        ("max_iter", inspect.Parameter.KEYWORD_ONLY, 100),
    ]
    assert sp.Lts.fit.__text_signature__ == "($self, x, y)"
    assert sp.Lts.fit.__doc__ == "Fit to design matrix ``X`` (``n × p``) and response ``y`` (``n``)."
    assert {name for name in vars(sp.Lts) if not name.startswith("__")} == {"fit"}
    assert "__repr__" not in vars(sp.Lts)

    assert sp.LtsFit.__doc__ == "A fitted Least Trimmed Squares regression."
    assert sp.LtsFit.__text_signature__ is None
    properties = {
        "coefficients": "Estimated coefficients.",
        "scale": "Robust residual scale (MAD of the residuals).",
        "residuals": "Residuals ``y − Xβ̂`` for all ``n`` observations.",
        "subset": "The retained ``h``-subset: indices of the smallest-residual observations.",
        "objective": "The LTS objective: Σ of the ``h`` smallest squared residuals.",
        "coverage": "Coverage ``h``: the number of observations retained.",
        "breakdown_point": "Breakdown point ``(n − h + 1)/n``.",
    }
    members = {name for name in vars(sp.LtsFit) if not name.startswith("__")}
    assert members == set(properties) | {"gaussian_efficiency"}
    for name, text in properties.items():
        assert vars(sp.LtsFit)[name].__doc__ == text
    method = sp.LtsFit.gaussian_efficiency
    assert method.__text_signature__ == "($self)"
    assert method.__doc__ == (
        "Not reported: LTS's Gaussian efficiency is **not** ρ-derivable (a hard\n"
        "0/1 trim has no smooth ψ), unlike an M/S/MM :class:`RegressionFit`. Raises\n"
        "``NotImplementedError``."
    )
    for cls in (sp.Lts, sp.LtsFit):
        assert cls.__module__ == "sarvek_py"


# ---------------------------------------------------------------- Ctrl-C ---


def test_ctrl_c_stops_a_long_search():
    # A search that would run for hours: every attempt succeeds and a billion
    # are wanted. SIGINT arrives from another process while the call holds the
    # interpreter lock.
    script = (
        "import numpy as np, sarvek_py as sp\n"
        "rng = np.random.default_rng(1)\n"
        "x = rng.standard_normal((2000, 5)); y = rng.standard_normal(2000)\n"
        "try:\n"
        "    print('calling', flush=True)\n"
        "    sp.Lts(n_subsamples=10**9).fit(x, y)\n"
        "except KeyboardInterrupt:\n"
        "    print('interrupted')\n"
    )
    done = interrupt_child(script, delay=0.5, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["interrupted"]
