"""The ScaleEstimator class and its factories mad, qn, sn, huber_proposal2.

References: the worked examples of the estimators' definitions, brute-force
NumPy versions of MAD, Qn and Sn written from their definitions, Huber's
Proposal 2 iterated to its fixed point in NumPy, and statsmodels 0.15
(`statsmodels.robust.scale.mad` / `qn_scale`) numbers stored below.
"""

import inspect
import math
import re

import numpy as np
import pytest
from scipy import special, stats

import sarvek_py as sp
from reference import (bits, hard_samples, median_rule, normal_exponents, order_statistic, times_power_of_two,
                       total_order_keys, unit_families)

MAD_CONSISTENCY = 1.482602218505602
SAMPLE = np.array([2.1, -0.4, 1.3, 0.8, 3.9, -1.7, 0.2, 1.1, 25.0, 0.6, -0.9, 1.8, 0.05, 2.6, -3.2])

QN_SMALL = {2: 0.399, 3: 0.994, 4: 0.512, 5: 0.844, 6: 0.611, 7: 0.857, 8: 0.669, 9: 0.872}
SN_SMALL = {2: 0.743, 3: 1.851, 4: 0.954, 5: 1.351, 6: 0.993, 7: 1.198, 8: 1.005, 9: 1.131}


def brute_mad(x, consistency=MAD_CONSISTENCY):
    return consistency * np.median(np.abs(x - np.median(x)))


def brute_qn(x, consistency=2.2219, correction=True):
    n = len(x)
    diffs = np.sort([abs(x[i] - x[j]) for i in range(n) for j in range(i + 1, n)])
    h = n // 2 + 1
    q = diffs[h * (h - 1) // 2 - 1]
    f = 1.0 if not correction else QN_SMALL[n] if n <= 9 else n / (n + 1.4) if n % 2 else n / (n + 3.8)
    return q * f * consistency


def brute_sn(x, consistency=1.1926, correction=True):
    n = len(x)
    inner = [np.sort(np.abs(x[i] - x))[n // 2] for i in range(n)]
    med = np.sort(inner)[(n - 1) // 2]
    f = 1.0 if not correction else SN_SMALL[n] if n <= 9 else n / (n - 0.9) if n % 2 else 1.0
    return med * f * consistency


def fixed_point_proposal2(x, k, passes=5000):
    phi, Phi = stats.norm.pdf(k), stats.norm.cdf(k)
    beta = 2 * k * k * (1 - Phi) + (2 * Phi - 1) - 2 * k * phi  # E[psi_k(Z)^2]
    mu = np.median(x)
    s = MAD_CONSISTENCY * np.median(np.abs(x - mu))
    for _ in range(passes):
        y = np.clip(x, mu - k * s, mu + k * s)
        mu = y.mean()
        s = math.sqrt(((y - mu) ** 2).sum() / (len(x) * beta))
    return s


def test_worked_examples():
    assert sp.qn().scale([1, 2, 3, 4]) == pytest.approx(1.1376128, rel=1e-14)
    assert sp.sn().scale([1, 2, 3, 4]) == pytest.approx(1.1377404, rel=1e-14)
    assert sp.mad().scale([1, 2, 3, 4, 100]) == pytest.approx(MAD_CONSISTENCY, rel=1e-15)


SAMPLES = [
    SAMPLE,
    np.array([3.0, 1.0]),
    np.array([5.0, -1.0, 2.0]),
    np.arange(9.0) ** 2,
    np.random.default_rng(7).standard_normal(10),
    np.random.default_rng(8).standard_cauchy(11),
    np.random.default_rng(9).standard_normal(12),
    np.random.default_rng(10).standard_normal(13),
    np.random.default_rng(11).standard_t(3, 40),
]


@pytest.mark.parametrize("x", SAMPLES, ids=lambda x: f"n={len(x)}")
@pytest.mark.parametrize("correction", [True, False])
def test_against_brute_force(x, correction):
    assert sp.qn(finite_sample_correction=correction).scale(x) == pytest.approx(
        brute_qn(x, correction=correction), rel=1e-14
    )
    assert sp.sn(1.1926, correction).scale(list(x)) == pytest.approx(brute_sn(x, correction=correction), rel=1e-14)
    assert sp.mad(2.0).scale(tuple(x)) == pytest.approx(brute_mad(x, 2.0), rel=1e-14)
    assert sp.mad().scale(x) == pytest.approx(stats.median_abs_deviation(x, scale=1 / MAD_CONSISTENCY), rel=1e-14)


def test_against_statsmodels():
    # statsmodels 0.15: robust.scale.mad(SAMPLE) and robust.scale.qn_scale(SAMPLE)
    # (the latter with its consistency 1/(sqrt(2) * Phi^-1(5/8)) and no
    # small-sample factor).
    assert sp.mad().scale(SAMPLE) == pytest.approx(1.7791226622067227, rel=1e-14)
    qn_consistency = 1 / (math.sqrt(2) * special.ndtri(5 / 8))
    assert sp.qn(qn_consistency, False).scale(SAMPLE) == pytest.approx(2.4410589125835838, rel=1e-14)


@pytest.mark.parametrize("k", [1.345, 1.5, 2.0, 0.8])
def test_huber_proposal2_is_the_fixed_point(k):
    # The library stops when a pass changes mu and s by < 1e-8 * s.
    assert sp.huber_proposal2(k).scale(SAMPLE) == pytest.approx(fixed_point_proposal2(SAMPLE, k), rel=1e-7)


def test_huber_proposal2_default_k():
    assert sp.huber_proposal2().scale(SAMPLE) == sp.huber_proposal2(1.345).scale(SAMPLE)


REPRS = [
    (sp.mad(), "Mad(consistency=1.482602218505602)"),
    (sp.mad(consistency=0), "Mad(consistency=0)"),
    (sp.qn(), "Qn(consistency=2.2219, finite_sample_correction=true)"),
    (sp.qn(1e-5, False), "Qn(consistency=0.00001, finite_sample_correction=false)"),
    (sp.sn(), "Sn(consistency=1.1926, finite_sample_correction=true)"),
    (sp.sn(consistency=2, finite_sample_correction=False), "Sn(consistency=2, finite_sample_correction=false)"),
    (sp.huber_proposal2(), "HuberProposal2(k=1.345)"),
    (sp.huber_proposal2(float("nan")), "HuberProposal2(k=NaN)"),
    (sp.huber_proposal2(-float("inf")), "HuberProposal2(k=-inf)"),
    (sp.qn(np.float64(2.5), np.True_), "Qn(consistency=2.5, finite_sample_correction=true)"),
]


@pytest.mark.parametrize("scale, text", REPRS, ids=lambda v: v if isinstance(v, str) else None)
def test_repr(scale, text):
    assert repr(scale) == text
    assert type(scale) is sp.ScaleEstimator


FAILURES = [
    (sp.mad(), [], "insufficient data: needed 1, got 0"),
    (sp.mad(), [4.0], "scale estimate is zero or non-finite (degenerate data)"),
    (sp.mad(), [5, 5, 5, 1], "scale estimate is zero or non-finite (degenerate data)"),
    (sp.mad(0), [1, 2, 3], "scale estimate is zero or non-finite (degenerate data)"),
    (sp.qn(-1), [1, 2, 3], "scale estimate is zero or non-finite (degenerate data)"),
    (sp.qn(), [1.0], "insufficient data: needed 2, got 1"),
    (sp.sn(), [3.0], "insufficient data: needed 2, got 1"),
    (sp.sn(), [], "insufficient data: needed 2, got 0"),
    (sp.huber_proposal2(-1), [1, 2, 3], "invalid tuning constant: -1"),
    (sp.huber_proposal2(-1), [], "insufficient data: needed 1, got 0"),
    (sp.huber_proposal2(0), [1, 2, 3], "invalid tuning constant: 0"),
    (sp.huber_proposal2(float("nan")), [1, 2, 3], "invalid tuning constant: NaN"),
    (sp.huber_proposal2(), [1, 2, float("nan"), 4], "scale estimate is zero or non-finite (degenerate data)"),
    # A NumPy run of the same iteration meets the stopping rule only in pass 126.
    (sp.huber_proposal2(), [3, 1, 2, 9], "solver did not converge within 100 iterations"),
]


@pytest.mark.parametrize("scale, data, message", FAILURES, ids=repr)
def test_library_failures(scale, data, message):
    with pytest.raises(sp.RobustError) as excinfo:
        scale.scale(data)
    assert excinfo.value.args == (message,)


def test_nan_orders_last_so_mad_stays_finite():
    # median 4 (the NaN sorts last); deviations 3, 2, 0, 3, NaN -> median 3
    x = [1.0, 2.0, 4.0, 7.0, float("nan")]
    assert sp.mad().scale(x) == pytest.approx(MAD_CONSISTENCY * 3.0, rel=1e-15)


@pytest.mark.parametrize("data", [(1.0, 2.0, 4.0), range(1, 5), np.array([1.0, 2.0, 4.0]), [1, 2, 4]])
def test_data_kinds(data):
    assert sp.mad().scale(data) == sp.mad().scale(list(map(float, data)))


def test_data_is_not_changed():
    x = SAMPLE.copy()
    sp.sn().scale(x)
    sp.huber_proposal2().scale(data=x)
    assert x.tolist() == SAMPLE.tolist()


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: sp.mad().scale(), "ScaleEstimator.scale() missing 1 required positional argument: 'data'"),
        (lambda: sp.mad().scale([1], [2]), "ScaleEstimator.scale() takes 1 positional arguments but 2 were given"),
        (lambda: sp.mad().scale(values=[1]), "ScaleEstimator.scale() got an unexpected keyword argument 'values'"),
        (lambda: sp.mad().scale({1.0, 2.0}), "argument 'data': 'set' object cannot be converted to 'Sequence'"),
        (lambda: sp.ScaleEstimator(), "No constructor defined for ScaleEstimator"),
    ],
)
def test_type_errors(call, message):
    with pytest.raises(TypeError) as excinfo:
        call()
    assert str(excinfo.value) == message


@pytest.mark.parametrize(
    "call, prefix",
    [
        (lambda: sp.mad().scale("123"), "argument 'data': "),
        (lambda: sp.mad().scale([1.0, "x"]), "argument 'data': "),
        (lambda: sp.mad(consistency="1"), "argument 'consistency': "),
        (lambda: sp.mad(None), "argument 'consistency': "),
        (lambda: sp.qn(finite_sample_correction=1), "argument 'finite_sample_correction': 'int' object cannot be converted to "),
        (lambda: sp.sn(1.0, 0), "argument 'finite_sample_correction': 'int' object cannot be converted to "),
        (lambda: sp.huber_proposal2(k=[1]), "argument 'k': "),
    ],
)
def test_conversion_errors(call, prefix):
    with pytest.raises(TypeError) as excinfo:
        call()
    assert str(excinfo.value).startswith(prefix)


def test_class():
    assert sp.ScaleEstimator.__module__ == "sarvek_py"
    assert sp.ScaleEstimator.__doc__ == (
        "A robust scale estimator: given a sample, return a Gaussian-consistent\n"
        "estimate of its spread `s` (used to standardise residuals as `r/s`).\n\n"
        "Construct one with a factory: :func:`mad`, :func:`qn`, :func:`sn`,\n"
        ":func:`huber_proposal2` (or the aliases ``Mad``, ``Qn``, ``Sn`` …)."
    )
    assert sp.ScaleEstimator.scale.__text_signature__ == "($self, data)"
    assert sp.ScaleEstimator.scale.__doc__ == "The robust scale of ``data`` (raises ``RobustError`` on degenerate input)."
    public = {name for name in vars(sp.ScaleEstimator) if not name.startswith("__")}
    assert public == {"scale"}
    with pytest.raises(AttributeError):
        sp.mad().consistency = 2.0


FACTORY_DOCS = [
    (sp.mad, "(consistency=1.482602218505602)",
     "Median absolute deviation, ``s = consistency · median|rᵢ − median r|`` (the\n"
     "default ``consistency = 1.4826`` makes it consistent for σ at the Gaussian)."),
    (sp.qn, "(consistency=2.2219, finite_sample_correction=True)",
     "Rousseeuw & Croux's ``Qn`` scale (≈ 82% efficiency, 50% breakdown)."),
    (sp.sn, "(consistency=1.1926, finite_sample_correction=True)",
     "Rousseeuw & Croux's ``Sn`` scale (≈ 58% efficiency, 50% breakdown)."),
    (sp.huber_proposal2, "(k=1.345)",
     "Huber's \"Proposal 2\" simultaneous location–scale estimate with tuning ``k``\n(default ``1.345``)."),
]


@pytest.mark.parametrize("function, signature, doc", FACTORY_DOCS, ids=lambda v: getattr(v, "__name__", None))
def test_factory_docs(function, signature, doc):
    assert function.__text_signature__ == signature
    assert str(inspect.signature(function)) == signature
    assert function.__doc__ == doc


def test_positional_limit_of_factories():
    with pytest.raises(TypeError, match=re.escape("qn() takes from 0 to 2 positional arguments but 3 were given") + "$"):
        sp.qn(1.0, True, 3)


# ---- Qn, Sn and MAD without the quadratic lists, bit for bit -------------
#
# The library sorts once and selects in the sorted matrix of distances; these
# references list every distance in NumPy and take the definitions' order
# statistics in IEEE total order. Both must give the same double, including
# when infinities and NaNs sort above every finite distance.

DEGENERATE = "scale estimate is zero or non-finite (degenerate data)"


def accepted(s):
    return s if math.isfinite(s) and s > 0 else DEGENERATE


def at_exact_scale(listed, x, *args):
    """A listed definition evaluated on x·2^e and scaled back by 2^-e, which
    changes only exponents. e moves a sample whose largest finite magnitude
    reaches 2^1021 (where a sum of two differences can overflow) down below
    it, and a sample below 2^-511 (where midpoints of its values can fall
    below the normal range) up to [1, 2); other samples are taken as they are."""
    finite = np.abs(x[np.isfinite(x)])
    top = float(finite.max()) if len(finite) else 0.0
    e = 0 if top == 0.0 else -2 if top >= 2.0**1021 else -math.frexp(top)[1] + 1 if top < 2.0**-511 else 0
    s = listed(np.ldexp(x, e), *args)
    if isinstance(s, str):
        return s
    with np.errstate(over="ignore", under="ignore"):
        return accepted(float(np.ldexp(s, -e)))


def listed_qn(x, consistency, correction):
    n = len(x)
    i, j = np.triu_indices(n, 1)
    with np.errstate(invalid="ignore", over="ignore"):
        distances = np.abs(x[i] - x[j])
    h = n // 2 + 1
    q = order_statistic(distances, h * (h - 1) // 2 - 1)
    f = 1.0 if not correction else QN_SMALL[n] if n <= 9 else n / (n + 1.4) if n % 2 else n / (n + 3.8)
    return accepted(q * (f * consistency))


def listed_sn(x, consistency, correction):
    n = len(x)
    with np.errstate(invalid="ignore", over="ignore"):
        distances = np.abs(x[:, None] - x[None, :])
    # Each point's high median; the keys of values with a clear sign bit (all
    # of these) are their bits.
    keys = np.partition(total_order_keys(distances), n // 2, axis=1)[:, n // 2]
    med = order_statistic(np.ascontiguousarray(keys).view(np.float64), (n - 1) // 2)
    f = 1.0 if not correction else SN_SMALL[n] if n <= 9 else n / (n - 0.9) if n % 2 else 1.0
    return accepted(med * (f * consistency))


def listed_mad(x, consistency):
    center = median_rule(x)
    with np.errstate(invalid="ignore", over="ignore"):
        return accepted(median_rule(np.abs(x - center)) * consistency)


def outcome(scale, x):
    try:
        return scale.scale(x)
    except sp.RobustError as error:
        return str(error)


@pytest.mark.parametrize("name, x", list(hard_samples()), ids=lambda v: v if isinstance(v, str) else "")
def test_selection_equals_the_listed_definition_bit_for_bit(name, x):
    cases = [(sp.mad(), at_exact_scale(listed_mad, x, MAD_CONSISTENCY))]
    if len(x) >= 2:
        cases += [
            (sp.qn(), at_exact_scale(listed_qn, x, 2.2219, True)),
            (sp.qn(1.0, False), at_exact_scale(listed_qn, x, 1.0, False)),
            (sp.sn(), at_exact_scale(listed_sn, x, 1.1926, True)),
            (sp.sn(1.0, False), at_exact_scale(listed_sn, x, 1.0, False)),
        ]
    for scale, want in cases:
        got = outcome(scale, x)
        if isinstance(want, str) or isinstance(got, str):
            assert got == want, (scale, got, want)
        else:
            assert bits(got) == bits(want), (scale, got, want)


# ---- any units: powers of two and the edges of the double range -------------

UNIT_SCALES = [sp.mad(), sp.qn(), sp.sn(), sp.huber_proposal2(), sp.huber_proposal2(2.5)]


@pytest.mark.parametrize("scale", UNIT_SCALES, ids=repr)
@pytest.mark.parametrize("name, x", unit_families(), ids=lambda v: v if isinstance(v, str) else "")
def test_rescaling_by_a_power_of_two_rescales_the_scale_bit_for_bit(scale, name, x):
    base = scale.scale(x)
    wrong = []
    for k in normal_exponents(x):
        got = outcome(scale, np.ldexp(x, k))
        want = accepted(times_power_of_two(base, k))
        if got != want or bits(got) != bits(want):
            wrong.append((k, got, want))
    assert not wrong, f"{len(wrong)} exponents, first {wrong[:3]}"


@pytest.mark.parametrize("factor", [1e155, 1e200, 1e300, 1e-165, 1e-200, 1e-300])
def test_huber_proposal2_serves_the_data_that_mad_and_qn_serve(factor):
    # Squares of the deviations overflow from about 1e154 and leave the normal
    # range below about 1e-154; the fixed point is the one of the unscaled data.
    x = np.random.default_rng(0).standard_normal(101)
    assert sp.mad().scale(x * factor) == pytest.approx(factor * sp.mad().scale(x), rel=1e-15)
    assert sp.qn().scale(x * factor) == pytest.approx(factor * sp.qn().scale(x), rel=1e-15)
    assert sp.huber_proposal2().scale(x * factor) == pytest.approx(factor * fixed_point_proposal2(x, 1.345), rel=1e-7)


NEAR_MAX = [-1.7e308, -1.6e308, 1.6e308, 1.7e308]


@pytest.mark.parametrize(
    "scale, data, expected",
    [
        # Middle values whose sum overflows: median 1.65e308, deviations
        # 0.05e308 and 0.15e308 (twice each), MAD 1e307.
        (sp.mad(), [1.7e308, 1.5e308, 1.8e308, 1.6e308], MAD_CONSISTENCY * 1e307),
        (sp.mad(1.0), [1.7e308, 1.6e308], 0.05e308),
        # The third smallest distance, and the low median of the high medians
        # of distances, are 1.6e308 - (-1.6e308), beyond the largest double;
        # half of it is 1.6e308.
        (sp.qn(0.5, False), NEAR_MAX, 1.6e308),
        (sp.sn(0.5, False), NEAR_MAX, 1.6e308),
        # Not representable: 3.2e308 * 0.512 * 2.2219.
        (sp.qn(), NEAR_MAX, DEGENERATE),
    ],
    ids=lambda v: repr(v) if isinstance(v, sp.ScaleEstimator) else "",
)
def test_a_representable_scale_is_returned_when_a_sum_would_overflow(scale, data, expected):
    got = outcome(scale, data)
    if isinstance(expected, str):
        assert got == expected
    else:
        assert got == pytest.approx(expected, rel=1e-15)
