"""Location estimators: m_location, trimmed/Winsorized means, Hodges–Lehmann.

References are computed independently in each test: SciPy's ``trim_mean`` and
``mstats.winsorize`` (both cut ``int(alpha * n)`` values per tail, as we do), a
brute-force Walsh-average median in NumPy, and a direct NumPy IRLS of the
M-location with the MAD held fixed.
"""

import functools
import inspect
import math
import operator
import re
import sys
from fractions import Fraction

import numpy as np
import pytest
from scipy import stats
from scipy.stats import mstats

import sarvek_py as sp
from reference import (assert_raises_exactly, bits, hard_samples, median_rule, normal_exponents, reference_counts_kept,
                       run_with_memory_cap, same_double, times_power_of_two, total_order_keys, total_order_median,
                       unit_families, wide_midpoint, wide_op)

MAD_CONSISTENCY = 1.482602218505602
NEG_NAN = math.copysign(math.nan, -1.0)
POS_NAN = math.copysign(math.nan, 1.0)


def _samples():
    rng = np.random.default_rng(20240611)
    contaminated = np.concatenate([rng.normal(10.0, 2.0, 40), rng.normal(60.0, 1.0, 7)])
    return {
        "normal-25": rng.normal(0.0, 1.0, 25),
        "contaminated-47": rng.permutation(contaminated),
        "heavy-tail-30": rng.standard_t(2, 30),
        "ties-12": np.array([3.0, 1.0, 3.0, 3.0, 2.0, 8.0, 3.0, 1.0, 9.0, 2.0, 3.0, 100.0]),
        "two": np.array([4.0, -1.5]),
        "skewed-9": rng.exponential(3.0, 9),
    }


SAMPLES = _samples()


def walsh_median(x):
    x = np.asarray(x, dtype=float)
    i, j = np.triu_indices(len(x))
    return float(np.median((x[j] + x[i]) * 0.5))


def mad(x):
    x = np.asarray(x, dtype=float)
    return MAD_CONSISTENCY * float(np.median(np.abs(x - np.median(x))))


def huber_weight(k):
    return lambda r: np.minimum(1.0, k / np.maximum(np.abs(r), 1e-300))


def tukey_weight(c):
    return lambda r: np.where(np.abs(r) < c, (1.0 - (r / c) ** 2) ** 2, 0.0)


def irls_location(x, weight, s, tol=1e-8, max_iter=100):
    """theta <- sum(w x)/sum(w) from the median, the scale s held fixed."""
    x = np.asarray(x, dtype=float)
    theta = float(np.median(x))
    for iteration in range(1, max_iter + 1):
        w = weight((x - theta) / s)
        new = float(np.sum(w * x) / np.sum(w))
        if tol * s >= abs(new - theta):
            return new, iteration
        theta = new
    raise AssertionError("reference IRLS did not converge")


# ---- trimmed and Winsorized means ---------------------------------------

ALPHAS = [0.0, 0.1, 0.2, 0.25, 0.3, 0.49]


@pytest.mark.parametrize("alpha", ALPHAS)
@pytest.mark.parametrize("name", sorted(SAMPLES))
def test_trimmed_mean_matches_scipy(name, alpha):
    x = SAMPLES[name]
    assert sp.trimmed_mean(x, alpha) == pytest.approx(stats.trim_mean(x, alpha), rel=1e-12, abs=1e-14)


@pytest.mark.parametrize("alpha", ALPHAS)
@pytest.mark.parametrize("name", sorted(SAMPLES))
def test_winsorized_mean_matches_scipy(name, alpha):
    x = SAMPLES[name]
    expected = float(mstats.winsorize(x, limits=(alpha, alpha)).mean())
    assert sp.winsorized_mean(x, alpha) == pytest.approx(expected, rel=1e-12, abs=1e-14)


@pytest.mark.parametrize(
    "function, data, alpha, expected",
    [
        # g = floor(0.2 * 5) = 1: the 1 and the 100 are cut (trimmed) or clamped to 2 and 4.
        (sp.trimmed_mean, [1, 2, 3, 4, 100], 0.2, 3.0),
        (sp.winsorized_mean, [1, 2, 3, 4, 100], 0.2, 3.0),
        (sp.trimmed_mean, [5.0], 0.49, 5.0),
        (sp.winsorized_mean, [5.0], 0.49, 5.0),
        # alpha 0 keeps everything: the plain mean.
        (sp.trimmed_mean, [4, 1, 7], 0.0, 4.0),
        # A positive NaN sorts last and is cut; a negative one sorts first.
        (sp.trimmed_mean, [POS_NAN, 1, 2, 3, 4], 0.2, 3.0),
        (sp.trimmed_mean, [NEG_NAN, 1, 2, 3, 4], 0.2, 2.0),
        (sp.winsorized_mean, [POS_NAN, 1, 2, 3, 4], 0.2, 3.0),
        (sp.winsorized_mean, [NEG_NAN, 1, 2, 3, 4], 0.2, 2.0),
        # Nothing clamped at alpha 0: an infinite extreme gives the infinite
        # mean, not the NaN of an infinite value times a count of 0.
        (sp.winsorized_mean, [1, math.inf], 0.0, math.inf),
        (sp.winsorized_mean, [-math.inf, 1, 2], 0.0, -math.inf),
        (sp.trimmed_mean, [-math.inf, 1, 2], 0.0, -math.inf),
    ],
)
def test_trimmed_worked_examples(function, data, alpha, expected):
    result = function(data, alpha)
    assert type(result) is float
    assert result == expected


def test_trimmed_mean_of_negative_zeros_keeps_the_sign():
    assert math.copysign(1.0, sp.trimmed_mean([-0.0, -0.0], 0.0)) == -1.0
    assert math.copysign(1.0, sp.winsorized_mean([-0.0, -0.0, -0.0], 0.4)) == -1.0


# ---- Hodges–Lehmann -----------------------------------------------------


@pytest.mark.parametrize("name", sorted(SAMPLES))
def test_hodges_lehmann_matches_brute_force_walsh_median(name):
    x = SAMPLES[name]
    assert sp.hodges_lehmann(x).estimate == pytest.approx(walsh_median(x), rel=1e-13, abs=1e-14)


@pytest.mark.parametrize(
    "data, expected",
    [
        ([1, 2, 3], 2.0),  # averages 1, 1.5, 2, 2, 2.5, 3
        ([0, 10], 5.0),  # averages 0, 5, 10
        ([7.5], 7.5),
        # 10 finite averages and 5 NaN ones; the 8th of 15 in total order.
        ([1, 2, 3, 4, POS_NAN], 3.0),
        ([1, 2, 3, 4, NEG_NAN], 2.0),
    ],
)
def test_hodges_lehmann_worked_examples(data, expected):
    assert sp.hodges_lehmann(data).estimate == expected
    walsh = [(data[j] + data[i]) * 0.5 for i in range(len(data)) for j in range(i, len(data))]
    assert total_order_median(walsh) == expected


def test_hodges_lehmann_fit_methods_are_constants():
    expected_breakdown = 0.2928932188134524  # 1 - sqrt(0.5) in doubles
    expected_efficiency = 0.954929658551372  # nearest double to 3/pi
    assert expected_breakdown == 1.0 - math.sqrt(0.5)
    assert expected_breakdown != 1.0 - 1.0 / math.sqrt(2.0)
    assert expected_efficiency == 3.0 / math.pi
    for data in ([1, 2, 3], [0.0, 1e6, -4.0, 2.5]):
        fit = sp.hodges_lehmann(data)
        assert fit.breakdown_point() == expected_breakdown
        assert fit.gaussian_efficiency() == expected_efficiency
    with pytest.raises(TypeError):
        fit.breakdown_point(1)


# ---- M-location ---------------------------------------------------------


@pytest.mark.parametrize("name", sorted(SAMPLES))
def test_m_location_huber_matches_numpy_irls(name):
    x = SAMPLES[name]
    s = mad(x)
    expected, iterations = irls_location(x, huber_weight(1.345), s)
    fit = sp.m_location(x)
    assert fit.scale == pytest.approx(s, rel=1e-15)
    assert fit.estimate == pytest.approx(expected, rel=1e-10, abs=1e-12)
    assert fit.iters == iterations
    assert type(fit.iters) is int


@pytest.mark.parametrize(
    "loss, weight, tol, max_iter",
    [
        (lambda: "HUBER", huber_weight(1.345), 1e-8, 100),
        (lambda: sp.huber(2.5), huber_weight(2.5), 1e-8, 100),
        (lambda: "tukey", tukey_weight(4.685), 1e-8, 100),
        (lambda: "Bisquare", tukey_weight(4.685), 1e-12, 500),
        (lambda: None, huber_weight(1.345), 1e-4, 100),
    ],
)
def test_m_location_loss_and_settings_match_numpy_irls(loss, weight, tol, max_iter):
    x = SAMPLES["contaminated-47"]
    expected, iterations = irls_location(x, weight, mad(x), tol=tol, max_iter=max_iter)
    fit = sp.m_location(x, loss(), tol=tol, max_iter=max_iter)
    assert fit.estimate == pytest.approx(expected, rel=1e-10)
    assert fit.iters == iterations


@pytest.mark.parametrize(
    "scale, factory",
    [("qn", lambda: sp.qn()), ("sn", lambda: sp.sn()), ("HUBER", lambda: sp.huber_proposal2()), ("mad", sp.mad)],
)
def test_m_location_scale_by_name_is_that_estimator(scale, factory):
    x = SAMPLES["heavy-tail-30"]
    s = factory().scale(x)
    fit = sp.m_location(x, scale=scale)
    assert fit.scale == s
    expected, iterations = irls_location(x, huber_weight(1.345), s)
    assert fit.estimate == pytest.approx(expected, rel=1e-10)
    assert fit.iters == iterations
    # The same estimator passed as an object gives the same fit.
    same = sp.m_location(x, None, factory())
    assert (same.estimate, same.scale, same.iters) == (fit.estimate, fit.scale, fit.iters)


def test_m_location_convergence_test_is_not_strict():
    # Symmetric data: the first step lands exactly on the median, a change of
    # 0 that tol 0 accepts.
    fit = sp.m_location([1.0, 2.0, 3.0], tol=0.0, max_iter=1)
    assert (fit.estimate, fit.iters) == (2.0, 1)


def test_m_location_is_equivariant_and_resists_outliers():
    x = SAMPLES["normal-25"]
    base = sp.m_location(x)
    moved = sp.m_location(3.0 * x + 7.0)
    assert moved.estimate == pytest.approx(3.0 * base.estimate + 7.0, rel=1e-9)
    assert moved.scale == pytest.approx(3.0 * base.scale, rel=1e-12)
    spoiled = np.concatenate([x, [1e6, 1e6, -1e6 + 1.0]])
    assert abs(sp.m_location(spoiled).estimate - base.estimate) < 0.5


def test_m_location_accepts_sequences():
    expected = sp.m_location([1.0, 2.0, 4.0, 8.0, 50.0]).estimate
    for data in ((1, 2, 4, 8, 50), np.array([1.0, 2.0, 4.0, 8.0, 50.0]), [np.float64(v) for v in (1, 2, 4, 8, 50)]):
        assert sp.m_location(data).estimate == expected
    assert sp.m_location(range(5), max_iter=np.int64(100)).estimate == pytest.approx(2.0, abs=1e-12)


# ---- M-location in any units, and infinite values -----------------------

SINGULAR = "design matrix is singular or rank-deficient"
# Each loss once, each scale twice.
UNIT_FITS = [
    (None, None),
    ("tukey", "qn"),
    ("cauchy", "sn"),
    ("welsch", "huber"),
    ("andrews", "mad"),
    ("hampel", "qn"),
    ("l1", "sn"),
    ("least_squares", "huber"),
]


def fit_outcome(x, loss, scale):
    try:
        fit = sp.m_location(x, loss, scale)
    except sp.RobustError as error:
        return str(error)
    return bits(fit.estimate), bits(fit.scale), fit.iters


@pytest.mark.parametrize("loss, scale", UNIT_FITS, ids=str)
@pytest.mark.parametrize("name, x", unit_families(), ids=lambda v: v if isinstance(v, str) else "")
def test_m_location_rescales_bit_for_bit(name, x, loss, scale):
    base = sp.m_location(x, loss, scale)
    wrong = []
    for k in normal_exponents(x):
        got = fit_outcome(np.ldexp(x, k), loss, scale)
        want = (bits(times_power_of_two(base.estimate, k)), bits(times_power_of_two(base.scale, k)), base.iters)
        if got != want:
            wrong.append((k, got, want))
    assert not wrong, f"{len(wrong)} exponents, first {wrong[:3]}"


@pytest.mark.parametrize("loss", ["huber", "least_squares"])
def test_m_location_returns_a_mean_whose_sum_would_overflow(loss):
    # Every point has weight 1 (the MAD scale puts all three within k·s), so
    # the estimate is the mean, which is representable though the sum is not.
    data = [1.7e308, 1.5e308, 1.6e308]
    expected = float(sum(Fraction(v) for v in data) / 3)
    assert sp.m_location(data, loss).estimate == pytest.approx(expected, rel=1e-15)


BOUNDED_PSI = ["huber", "tukey", "cauchy", "welsch", "andrews", "hampel", "l1"]
# Where the far values go in a sample of 101, and their signs.
FAR_PLACES = {
    "one": {0: 1.0},
    "five": {0: 1.0, 1: 1.0, 2: 1.0, 3: 1.0, 4: 1.0},
    "mixed-signs": {0: 1.0, 17: -1.0, 40: 1.0, 41: -1.0, 90: -1.0},
    "one-negative": {50: -1.0},
}


def with_far_values(x, places, far):
    y = np.array(x, dtype=float)
    for i, sign in places.items():
        y[i] = sign * far
    return y


@pytest.mark.parametrize("scale", [None, "huber"])
@pytest.mark.parametrize("places", sorted(FAR_PLACES))
@pytest.mark.parametrize("loss", BOUNDED_PSI)
def test_m_location_counts_an_infinite_value_as_a_far_one(loss, places, scale):
    # With psi bounded, the term x·w of a value going to infinity tends to
    # s·psi(±inf) and its weight to 0: the fit with ±inf is the fit with ±1e300.
    x = np.random.default_rng(0).standard_normal(101)
    fit = sp.m_location(with_far_values(x, FAR_PLACES[places], math.inf), loss, scale)
    far = sp.m_location(with_far_values(x, FAR_PLACES[places], 1e300), loss, scale)
    assert fit.scale == far.scale
    assert fit.estimate == pytest.approx(far.estimate, rel=1e-14, abs=1e-14 * far.scale)


@pytest.mark.parametrize("scale", [None, "huber"])
@pytest.mark.parametrize("places", sorted(FAR_PLACES))
def test_m_location_least_squares_refuses_an_infinite_value(places, scale):
    # Least squares has no such limit: its weight stays 1 and its sum infinite.
    x = np.random.default_rng(0).standard_normal(101)
    data = with_far_values(x, FAR_PLACES[places], math.inf)
    assert_raises_exactly(lambda: sp.m_location(data, "least_squares", scale), sp.RobustError, SINGULAR)


@pytest.mark.parametrize("loss", BOUNDED_PSI)
def test_m_location_counts_a_residual_beyond_the_double_range_as_its_limit(loss):
    # With a scale of about 1e-3, (1.7e308 - θ)/s overflows while (1e300 - θ)/s
    # does not; both values, and an infinite one, are far out alike.
    x = np.random.default_rng(1).standard_normal(60) * 1e-3
    places = {3: 1.0, 30: 1.0, 7: -1.0}
    fits = [sp.m_location(with_far_values(x, places, far), loss) for far in (1e300, 1.7e308, math.inf)]
    for fit in fits[1:]:
        assert fit.scale == fits[0].scale
        assert fit.estimate == pytest.approx(fits[0].estimate, rel=1e-14, abs=1e-14 * fits[0].scale)


# ---- errors, in the order they are tested -------------------------------

INSUFFICIENT = "insufficient data: needed 1, got 0"
DATA = [1.0, 2.0, 3.0, 4.0, 10.0]


@pytest.mark.parametrize(
    "call, exc, text",
    [
        (lambda: sp.m_location([]), sp.RobustError, INSUFFICIENT),
        (lambda: sp.m_location([5.0]), sp.RobustError, "scale estimate is zero or non-finite (degenerate data)"),
        (lambda: sp.m_location(DATA, max_iter=0), sp.RobustError, "solver did not converge within 0 iterations"),
        (lambda: sp.m_location(DATA, tol=-1.0), sp.RobustError, "solver did not converge within 100 iterations"),
        (lambda: sp.m_location(DATA, tol=math.nan, max_iter=7), sp.RobustError,
         "solver did not converge within 7 iterations"),
        # Every standardised residual lies beyond c: all weights 0, the iterate 0/0.
        (lambda: sp.m_location([0, 1, 10, 11], "tukey", sp.mad(0.001)), sp.RobustError,
         "design matrix is singular or rank-deficient"),
        (lambda: sp.m_location(DATA, loss="nope"), ValueError, 'unknown loss name "nope"'),
        (lambda: sp.m_location(DATA, scale="Proposal"), ValueError, 'unknown scale name "proposal"'),
        (lambda: sp.m_location(DATA, loss=1), TypeError, "expected a Loss, a loss-name string, or None"),
        (lambda: sp.m_location(DATA, scale=sp.huber()), TypeError,
         "expected a ScaleEstimator, a scale-name string, or None"),
        # The coercions come before any library work, the loss before the scale.
        (lambda: sp.m_location([], loss="nope"), ValueError, 'unknown loss name "nope"'),
        (lambda: sp.m_location([], "nope", 3), ValueError, 'unknown loss name "nope"'),
        (lambda: sp.m_location([], scale=3), TypeError, "expected a ScaleEstimator, a scale-name string, or None"),
        # ... and after data, tol and max_iter are converted.
        (lambda: sp.m_location(DATA, loss="nope", max_iter=-1), OverflowError, None),
        (lambda: sp.m_location(DATA, loss="nope", tol=None), TypeError, None),
        (lambda: sp.m_location(DATA, max_iter=2.0), TypeError, None),
        (lambda: sp.m_location({1.0}, loss="nope"), TypeError,
         "argument 'data': 'set' object cannot be converted to 'Sequence'"),
        (lambda: sp.m_location(), TypeError, "m_location() missing 1 required positional argument: 'data'"),
        (lambda: sp.m_location(DATA, None, None, 1e-8), TypeError,
         "m_location() takes from 1 to 3 positional arguments but 4 were given"),
        (lambda: sp.m_location(DATA, iters=3), TypeError, "m_location() got an unexpected keyword argument 'iters'"),
        (lambda: sp.trimmed_mean([1, 2, 3], 0.5), sp.RobustError, "invalid tuning constant: 0.5"),
        (lambda: sp.trimmed_mean([1, 2, 3], -0.1), sp.RobustError, "invalid tuning constant: -0.1"),
        (lambda: sp.trimmed_mean([1, 2, 3], math.nan), sp.RobustError, "invalid tuning constant: NaN"),
        (lambda: sp.trimmed_mean([], 0.9), sp.RobustError, INSUFFICIENT),
        (lambda: sp.winsorized_mean([1, 2, 3], 0.5), sp.RobustError, "invalid tuning constant: 0.5"),
        (lambda: sp.winsorized_mean([1, 2], math.inf), sp.RobustError, "invalid tuning constant: inf"),
        (lambda: sp.winsorized_mean([], -1.0), sp.RobustError, INSUFFICIENT),
        (lambda: sp.trimmed_mean([1, 2, 3]), TypeError, "trimmed_mean() missing 1 required positional argument: 'alpha'"),
        (lambda: sp.winsorized_mean(), TypeError,
         "winsorized_mean() missing 2 required positional arguments: 'data' and 'alpha'"),
        (lambda: sp.trimmed_mean([1, 2], "0.1"), TypeError, None),
        (lambda: sp.hodges_lehmann([]), sp.RobustError, INSUFFICIENT),
        (lambda: sp.hodges_lehmann(), TypeError, "hodges_lehmann() missing 1 required positional argument: 'data'"),
        (lambda: sp.hodges_lehmann([1.0], [2.0]), TypeError,
         "hodges_lehmann() takes 1 positional arguments but 2 were given"),
        (lambda: sp.hodges_lehmann([1.0, "2"]), TypeError, None),
        (lambda: sp.hodges_lehmann("123"), TypeError, None),
    ],
)
def test_errors(call, exc, text):
    assert_raises_exactly(call, exc, text)


@pytest.mark.parametrize(
    "call, argument",
    [
        (lambda: sp.m_location(DATA, loss="nope", tol=None), "tol"),
        (lambda: sp.m_location(DATA, max_iter=2.0), "max_iter"),
        (lambda: sp.m_location("12", loss="nope"), "data"),
        (lambda: sp.trimmed_mean([1, 2], "0.1"), "alpha"),
        (lambda: sp.winsorized_mean("12", "0.1"), "data"),
        (lambda: sp.hodges_lehmann([1.0, "2"]), "data"),
    ],
)
def test_conversion_errors_name_the_argument(call, argument):
    with pytest.raises(TypeError, match="^" + re.escape(f"argument '{argument}': ")):
        call()


def test_robust_errors_are_value_errors_with_one_argument():
    with pytest.raises(ValueError) as info:
        sp.hodges_lehmann([])
    assert isinstance(info.value, sp.RobustError)
    assert info.value.args == (INSUFFICIENT,)


# ---- the result classes -------------------------------------------------


def test_reprs():
    assert repr(sp.m_location([1, 2, 3])) == "LocationFit(estimate=2, scale=1.482602218505602, iters=1)"
    assert repr(sp.m_location([2, 1, 3], scale=sp.mad(0.5))) == "LocationFit(estimate=2, scale=0.5, iters=1)"
    assert repr(sp.hodges_lehmann([1, 2, 3])) == "HodgesLehmannFit(estimate=2)"
    assert repr(sp.hodges_lehmann([0.1, 0.2])) == "HodgesLehmannFit(estimate=0.15000000000000002)"
    assert repr(sp.hodges_lehmann([-1e-7])) == "HodgesLehmannFit(estimate=-0.0000001)"
    fit = sp.m_location(SAMPLES["skewed-9"])
    assert repr(fit) == f"LocationFit(estimate={fit.estimate!r}, scale={fit.scale!r}, iters={fit.iters})"


@pytest.mark.parametrize("cls", [sp.LocationFit, sp.HodgesLehmannFit])
def test_result_classes_have_no_constructor_and_are_immutable(cls):
    assert cls.__module__ == "sarvek_py"
    assert_raises_exactly(cls, TypeError, f"No constructor defined for {cls.__name__}")
    fit = sp.m_location(DATA) if cls is sp.LocationFit else sp.hodges_lehmann(DATA)
    assert type(fit) is cls
    with pytest.raises(AttributeError):
        fit.estimate = 1.0
    with pytest.raises(AttributeError):
        fit.other = 1.0


def test_results_are_plain_python_numbers():
    fit = sp.m_location(DATA)
    assert (type(fit.estimate), type(fit.scale), type(fit.iters)) == (float, float, int)
    assert type(sp.hodges_lehmann(DATA).estimate) is float


def test_repeated_calls_leave_reference_counts_flat():
    data = [1.0, 2.0, 3.0, 4.0, 10.0]
    with reference_counts_kept(data):
        for _ in range(200):
            sp.m_location(data)
            sp.hodges_lehmann(data)
            sp.trimmed_mean(data, 0.2)
            with pytest.raises(sp.RobustError):
                sp.trimmed_mean(data, 0.7)


# ---- docstrings and text signatures -------------------------------------

M_LOCATION_DOC = (
    "M-estimate of location by IRLS: iterate ``θ ← Σ wᵢxᵢ / Σ wᵢ`` with\n"
    "``wᵢ = loss.weight((xᵢ − θ)/s)`` until convergence.\n"
    "\n"
    "``loss`` defaults to Huber (k=1.345), ``scale`` to the MAD."
)


@pytest.mark.parametrize(
    "function, signature, doc",
    [
        (sp.m_location, "(data, loss=None, scale=None, *, tol=1e-8, max_iter=100)", M_LOCATION_DOC),
        (sp.trimmed_mean, "(data, alpha)",
         "The ``alpha``-trimmed mean (drop the lowest and highest ``alpha`` fraction);\n``alpha ∈ [0, 0.5)``."),
        (sp.winsorized_mean, "(data, alpha)",
         "The ``alpha``-Winsorized mean (clamp the tails instead of dropping them);\n``alpha ∈ [0, 0.5)``."),
        (sp.hodges_lehmann, "(data)",
         "The Hodges–Lehmann location estimate: the median of the Walsh averages\n``(xᵢ + xⱼ)/2`` over ``i ≤ j``."),
    ],
)
def test_function_docs(function, signature, doc):
    assert function.__text_signature__ == signature
    assert function.__doc__ == doc
    assert function.__module__ == sp._sarvek_py.__name__


def test_m_location_signature_kinds():
    params = inspect.signature(sp.m_location).parameters
    kinds = {name: (p.kind, p.default) for name, p in params.items()}
    assert kinds == {
        "data": (inspect.Parameter.POSITIONAL_OR_KEYWORD, inspect.Parameter.empty),
        "loss": (inspect.Parameter.POSITIONAL_OR_KEYWORD, None),
        "scale": (inspect.Parameter.POSITIONAL_OR_KEYWORD, None),
        "tol": (inspect.Parameter.KEYWORD_ONLY, 1e-8),
        "max_iter": (inspect.Parameter.KEYWORD_ONLY, 100),
    }


@pytest.mark.parametrize(
    "member, doc",
    [
        (sp.LocationFit, "A fitted M-estimate of location."),
        (sp.LocationFit.estimate, "The location estimate ``θ̂``."),
        (sp.LocationFit.scale, "The robust scale used to standardise residuals."),
        (sp.LocationFit.iters, "IRLS iterations performed."),
        (sp.HodgesLehmannFit, "A Hodges–Lehmann location estimate (median of the Walsh averages)."),
        (sp.HodgesLehmannFit.estimate, "The location estimate."),
        (sp.HodgesLehmannFit.gaussian_efficiency, "Gaussian efficiency ``3/π ≈ 0.955`` (the Wilcoxon ARE)."),
        (sp.HodgesLehmannFit.breakdown_point, "Asymptotic breakdown point ``1 − 1/√2 ≈ 0.293``."),
    ],
)
def test_class_docs(member, doc):
    assert member.__doc__ == doc


def test_class_text_signatures():
    assert sp.LocationFit.__text_signature__ is None
    assert sp.HodgesLehmannFit.__text_signature__ is None
    assert sp.HodgesLehmannFit.breakdown_point.__text_signature__ == "($self)"
    assert sp.HodgesLehmannFit.gaussian_efficiency.__text_signature__ == "($self)"


# ---- selection and radix sort, bit for bit ---------------------------------
#
# hodges_lehmann selects in the sorted matrix of Walsh averages and the
# trimmed means sort by radix on the total-order key; these references list
# every average in NumPy and sort with NumPy's stable sort of the keys, as the
# definitions read. Both must give the same double, NaN placement included.


@functools.lru_cache(maxsize=None)
def walsh_average(a, b):
    return wide_midpoint(a, b)


def listed_hodges_lehmann(x):
    i, j = np.triu_indices(len(x))
    with np.errstate(invalid="ignore", over="ignore"):
        averages = (x[j] + x[i]) * 0.5
    # Where the sum of two finite values overflows, the average is the one
    # the sum gives with room above the range.
    over = np.isinf(averages) & np.isfinite(x[i]) & np.isfinite(x[j])
    averages[over] = [walsh_average(float(a), float(b)) for a, b in zip(x[j][over], x[i][over])]
    return median_rule(averages, wide_midpoint)


def total_order_sorted(x):
    return x[np.argsort(total_order_keys(x), kind="stable")]


def finite_mean(value):
    """A mean of finite values past the range only by its rounding: the
    largest double."""
    return math.copysign(sys.float_info.max, value) if isinstance(value, Fraction) else value


def listed_trimmed_and_winsorized(x, alpha):
    v = [float(value) for value in total_order_sorted(x)]
    n = len(v)
    g = math.floor(alpha * n)
    kept = v[g : n - g]
    middle = -0.0
    for value in kept:
        middle += value
    trimmed = middle / (n - 2 * g)
    winsorized = middle / n if g == 0 else (v[n - g - 1] * g + (v[g] * g + middle)) / n
    if not all(map(math.isfinite, kept)):
        return trimmed, winsorized
    # Finite values: the same steps with room above the range where a sum
    # overflows (the steps that stay in range give the same doubles).
    middle = -0.0
    for value in kept:
        middle = wide_op(operator.add, middle, value)
    trimmed = finite_mean(wide_op(operator.truediv, middle, float(n - 2 * g)))
    if g:
        low = wide_op(operator.add, wide_op(operator.mul, v[g], float(g)), middle)
        middle = wide_op(operator.add, wide_op(operator.mul, v[n - g - 1], float(g)), low)
    return trimmed, finite_mean(wide_op(operator.truediv, middle, float(n)))


@pytest.mark.parametrize("name, x", list(hard_samples()), ids=lambda v: v if isinstance(v, str) else "")
def test_fast_paths_equal_the_listed_definitions_bit_for_bit(name, x):
    any_nan = name.startswith("nan-inf")
    assert same_double(sp.hodges_lehmann(x).estimate, listed_hodges_lehmann(x), any_nan)
    for alpha in (0.0, 0.1, 0.25, 0.49):
        trimmed, winsorized = listed_trimmed_and_winsorized(x, alpha)
        assert same_double(sp.trimmed_mean(x, alpha), trimmed, any_nan), alpha
        assert same_double(sp.winsorized_mean(x, alpha), winsorized, any_nan), alpha


# ---- data up to the edges of the double range ------------------------------
#
# A sum that overflows is taken as if the exponent had room above the largest
# double, so finite data have finite estimates, and rescaling the data by 2^k
# rescales them by exactly 2^k from the smallest normal doubles to the
# largest; sums that stay in range keep their bits.

DBL_MAX = sys.float_info.max

# Values of few bits in [2^-2, 2^4): every sum of them is exact, so each mean
# is its exact rational value rounded once, and every Walsh average is exact.
EIGHTHS = [9.5, 12.25, 8.75, 15.5, 10.0, 11.125, 14.0, -0.375, 13.5, 8.25, 15.875, 12.0, 0.25]
# SciPy 1.17.1 on EIGHTHS: scipy.stats.trim_mean(x, alpha) and
# scipy.stats.mstats.winsorize(x, limits=(alpha, alpha)).mean().
EIGHTHS_SCIPY = {
    0.0: (10.048076923076923, 10.048076923076923),
    0.1: (10.465909090909092, 10.067307692307692),
    0.2: (11.041666666666666, 11.067307692307692),
    0.3: (11.017857142857142, 11.067307692307692),
    0.45: (11.041666666666666, 11.009615384615385),
}
# NumPy 2.4.6 on EIGHTHS: np.median of the listed Walsh averages.
EIGHTHS_WALSH_MEDIAN = 10.875
# 2^k times data in [2^-2, 2^4) is normal and finite for k in [-1020, 1020];
# from about k = 1016 their sums overflow, and at 1020 those of two values.
SCALES = range(-1020, 1021)


def exact_trimmed_and_winsorized(x, alpha):
    """Both means in exact rationals, rounded once."""
    v = sorted(Fraction(value) for value in x)
    n = len(v)
    g = math.floor(alpha * n)
    kept = v[g : n - g]
    return float(sum(kept) / len(kept)), float((g * v[g] + g * v[n - g - 1] + sum(kept)) / n)


def exact_walsh_median(x):
    v = [Fraction(value) for value in x]
    averages = sorted((v[i] + v[j]) / 2 for i in range(len(v)) for j in range(i, len(v)))
    m = len(averages)
    return float(averages[m // 2] if m % 2 else (averages[m // 2 - 1] + averages[m // 2]) / 2)


@pytest.mark.parametrize("alpha", sorted(EIGHTHS_SCIPY))
def test_trimmed_means_are_the_exact_means_at_every_scale(alpha):
    trimmed, winsorized = exact_trimmed_and_winsorized(EIGHTHS, alpha)
    assert (trimmed, winsorized) == pytest.approx(EIGHTHS_SCIPY[alpha], rel=1e-15)
    for k in SCALES:
        x = [math.ldexp(v, k) for v in EIGHTHS]
        assert sp.trimmed_mean(x, alpha) == math.ldexp(trimmed, k), k
        assert sp.winsorized_mean(x, alpha) == math.ldexp(winsorized, k), k


def test_hodges_lehmann_is_the_exact_walsh_median_at_every_scale():
    assert exact_walsh_median(EIGHTHS) == EIGHTHS_WALSH_MEDIAN
    for k in SCALES:
        x = [math.ldexp(v, k) for v in EIGHTHS]
        assert sp.hodges_lehmann(x).estimate == math.ldexp(EIGHTHS_WALSH_MEDIAN, k), k


def full_mantissa_sample():
    """31 values in [2^-2, 2^4) with all 53 bits, five negative: sums round,
    cancel across zero, and at the bottom of the range a value halved before
    it is added would lose its last bit."""
    x = np.random.default_rng(26).uniform(8.0, 16.0, 31)
    x[:5] *= -1.0
    x[7] = 0.3
    return x


@pytest.mark.parametrize(
    "estimate",
    [functools.partial(sp.trimmed_mean, alpha=alpha) for alpha in (0.0, 0.1, 0.3)]
    + [functools.partial(sp.winsorized_mean, alpha=alpha) for alpha in (0.0, 0.1, 0.3)]
    + [lambda x: sp.hodges_lehmann(x).estimate],
    ids=["trimmed-0", "trimmed-0.1", "trimmed-0.3", "winsorized-0", "winsorized-0.1", "winsorized-0.3", "hl"],
)
def test_rescaling_by_a_power_of_two_rescales_exactly(estimate):
    x = full_mantissa_sample()
    base = estimate(x)
    for k in SCALES:
        assert bits(estimate(np.ldexp(x, k))) == bits(math.ldexp(base, k)), k


NEAR_MAX_MIXTURE = [1.7e308, 1.7e308, -1.7e308, 1.0, -1.7e308, 1.7e308, -1.7e308, -1.7e308]


@pytest.mark.parametrize(
    "name, data, alpha",
    [
        ("trimmed", [1e308] * 3, 0.0),
        ("trimmed", [1.5e308, 1e308, 1.6e308, -1e308, 1.2e308], 0.2),
        ("trimmed", [DBL_MAX] * 7, 0.0),
        ("trimmed", NEAR_MAX_MIXTURE, 0.0),
        ("winsorized", NEAR_MAX_MIXTURE, 0.3),
        ("winsorized", [-DBL_MAX] * 5 + [DBL_MAX], 0.2),
        ("winsorized", [DBL_MAX] * 9, 0.2),
        ("hodges-lehmann", [1e308] * 3, None),
        ("hodges-lehmann", [DBL_MAX, DBL_MAX, 1.0], None),
        ("hodges-lehmann", [-1.7e308, -1.6e308, -1.5e308, 2.0], None),
    ],
)
def test_values_near_the_largest_double_have_their_finite_estimate(name, data, alpha):
    # Exact rationals, against which only the sums' own roundings count.
    if name == "hodges-lehmann":
        got, exact = sp.hodges_lehmann(data).estimate, exact_walsh_median(data)
    else:
        function = sp.trimmed_mean if name == "trimmed" else sp.winsorized_mean
        got, exact = function(data, alpha), exact_trimmed_and_winsorized(data, alpha)[name != "trimmed"]
    assert math.isfinite(got)
    assert abs(got - exact) <= 4 * math.ulp(exact), (got, exact)


EDGE_KINDS = {
    "near-max": lambda rng, n: rng.uniform(-1.0, 1.0, n) * DBL_MAX,
    "one-sign": lambda rng, n: rng.uniform(0.5, 1.0, n) * DBL_MAX,
    "max-and-ordinary": lambda rng, n: rng.choice([DBL_MAX, -DBL_MAX, 1.7e308, -1.7e308, 1.0, -2.5, 1e-300], n),
}


@pytest.mark.parametrize("kind", sorted(EDGE_KINDS))
def test_finite_data_at_the_edge_give_the_definition_with_room_above(kind):
    rng = np.random.default_rng(2026)
    for n in (1, 2, 3, 5, 8, 21, 100):
        x = EDGE_KINDS[kind](rng, n)
        hodges_lehmann = sp.hodges_lehmann(x).estimate
        assert math.isfinite(hodges_lehmann), n
        assert same_double(hodges_lehmann, listed_hodges_lehmann(x)), n
        for alpha in (0.0, 0.1, 0.25, 0.45):
            trimmed, winsorized = sp.trimmed_mean(x, alpha), sp.winsorized_mean(x, alpha)
            assert math.isfinite(trimmed) and math.isfinite(winsorized), (n, alpha)
            assert (bits(trimmed), bits(winsorized)) == tuple(map(bits, listed_trimmed_and_winsorized(x, alpha))), (
                n, alpha)


# ---- a quadratic buffer that cannot be allocated ------------------------


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="address-space limit via RLIMIT_AS")
def test_walsh_buffer_too_large_raises_memory_error(tmp_path):
    # 20 000 values have 200 010 000 Walsh averages (1.6 GB). A sample with a
    # NaN still lists them all (a NaN average's bits depend on its operands'
    # order); with the address space capped that allocation fails, which must
    # surface as MemoryError and leave the interpreter usable. A finite sample
    # of the same size is selected without the list, well inside the cap; its
    # median average, for the values i % 97, is 48. Run apart so the cap stays.
    printed = run_with_memory_cap(
        tmp_path,
        """
        data = [float(i % 97) for i in range(20000)]
        try:
            sp.hodges_lehmann(data[:-1] + [float("nan")])
        except MemoryError:
            print("MemoryError")
        print(sp.hodges_lehmann(data).estimate)
        print(sp.hodges_lehmann([1.0, 2.0, 3.0]).estimate)
        """,
    )
    assert printed == ["MemoryError", "48.0", "2.0"]
