"""The Theil–Sen line: theil_sen and TheilSenFit.

Finite data are checked against SciPy's ``theilslopes`` (its slope is the
median over pairs with distinct x, as ours; ``method="joint"`` takes the
intercept as median(y - slope * x), as ours). Data with NaNs are checked against
a brute-force computation in the test that orders NaNs by their sign bit.
"""

import inspect
import math
import operator
import re
import sys
from fractions import Fraction

import numpy as np
import pytest
from scipy import stats

import sarvek_py as sp
from reference import (assert_raises_exactly, hard_samples, interrupt_child, median_rule, order_statistic,
                       reference_counts_kept, run_with_memory_cap, same_double, total_order_median, wide_median,
                       wide_midpoint, wide_op)

POS_NAN = math.copysign(math.nan, 1.0)
NEG_NAN = math.copysign(math.nan, -1.0)
BREAKDOWN = 0.2928932188134524  # 1 - sqrt(0.5) in doubles
SINGULAR = "design matrix is singular or rank-deficient"
NO_EFFICIENCY = (
    "Theil–Sen's Gaussian efficiency is a known constant but is not ρ-derivable, so it is not reported "
    "here; only breakdown_point() is."
)


def _samples():
    rng = np.random.default_rng(7301)
    x = rng.uniform(0.0, 10.0, 40)
    y = 1.5 - 0.75 * x + rng.normal(0.0, 0.3, 40)
    y_spoiled = y.copy()
    y_spoiled[:9] += 50.0  # 22% gross outliers
    x_ties = np.repeat(np.arange(6.0), 3)
    y_ties = 2.0 * x_ties + rng.normal(0.0, 1.0, x_ties.size)
    stars_x, stars_y = sp.datasets.stars_cyg()
    return {
        "clean-40": (x, y),
        "outliers-40": (x, y_spoiled),
        "tied-x-18": (x_ties, y_ties),
        "stars-cyg": (stars_x[:, 0], stars_y),
        "three": (np.array([0.0, 1.0, 2.0]), np.array([1.0, 3.0, 5.5])),
        "descending-x": (np.arange(10.0)[::-1].copy(), np.arange(10.0) ** 2),
    }


SAMPLES = _samples()


def brute_force_theil_sen(x, y):
    n = len(x)
    slopes = [(y[j] - y[i]) / (x[j] - x[i]) for i in range(n) for j in range(i + 1, n) if x[j] - x[i] != 0]
    slope = total_order_median(slopes)
    return slope, total_order_median([y[i] - x[i] * slope for i in range(n)])


@pytest.mark.parametrize("name", sorted(SAMPLES))
def test_matches_scipy_theilslopes(name):
    x, y = SAMPLES[name]
    reference = stats.theilslopes(y, x, method="joint")
    fit = sp.theil_sen(x, y)
    assert fit.slope == pytest.approx(reference.slope, rel=1e-12)
    assert fit.intercept == pytest.approx(reference.intercept, rel=1e-12, abs=1e-12)


def test_resists_outliers():
    x, y = SAMPLES["outliers-40"]
    fit = sp.theil_sen(x, y)
    assert fit.slope == pytest.approx(-0.75, abs=0.3)
    assert fit.intercept == pytest.approx(1.5, abs=1.5)


@pytest.mark.parametrize(
    "x, y, slope, intercept",
    [
        ([0, 1, 2], [1, 3, 5], 2.0, 1.0),
        # Two points: the one slope, and the mean of the two offsets.
        ([1, 3], [2, 7], 2.5, -0.5),
        ([0, 1], [-0.5, 1.5], 2.0, -0.5),
        # The pair with equal x is dropped; the slope is the mean of 5 and 3.
        ([0, 0, 1], [0, 2, 5], 4.0, 1.0),
        # A difference of -0 counts as zero too.
        ([0.0, -0.0, 1.0], [0, 2, 5], 4.0, 1.0),
        # A NaN in x keeps its pairs: 6 finite slopes (1, 1.5, 2, 2, 2.5, 3) and
        # 4 NaN slopes, last when the sign bit is clear, first when it is set.
        ([0, 1, 2, 3, POS_NAN], [0, 1, 3, 6, 0], 2.75, -1.75),
        ([0, 1, 2, 3, NEG_NAN], [0, 1, 3, 6, 0], 1.25, 0.0),
        # Infinite inputs are not errors either.
        ([0, 1, 2, 3, 4], [0, 1, 2, 3, math.inf], 1.0, 0.0),
    ],
)
def test_worked_examples(x, y, slope, intercept):
    fit = sp.theil_sen(x, y)
    assert (fit.slope, fit.intercept) == (slope, intercept)
    assert brute_force_theil_sen([float(v) for v in x], [float(v) for v in y]) == (slope, intercept)


def test_nan_slope_can_be_the_median():
    fit = sp.theil_sen([0.0, 1.0, POS_NAN], [0.0, 1.0, 2.0])  # slopes 1, NaN, NaN
    assert math.isnan(fit.slope) and math.isnan(fit.intercept)
    assert math.isnan(fit.predict(1.0))


def test_reordering_points_changes_nothing():
    x, y = SAMPLES["outliers-40"]
    fit = sp.theil_sen(x, y)
    for seed in range(5):
        order = np.random.default_rng(seed).permutation(x.size)
        other = sp.theil_sen(x[order], y[order])
        assert same_double(other.slope, fit.slope) and same_double(other.intercept, fit.intercept)


def test_affine_equivariance():
    x, y = SAMPLES["clean-40"]
    fit = sp.theil_sen(x, y)
    moved = sp.theil_sen(x, 3.0 * y + 0.5 * x - 2.0)
    assert moved.slope == pytest.approx(3.0 * fit.slope + 0.5, rel=1e-12)
    assert moved.intercept == pytest.approx(3.0 * fit.intercept - 2.0, rel=1e-10)


def test_accepts_sequences():
    expected = sp.theil_sen([0.0, 1.0, 2.0, 5.0], [1.0, 3.0, 5.0, 4.0])
    for x, y in [
        ((0, 1, 2, 5), (1, 3, 5, 4)),
        (np.array([0.0, 1.0, 2.0, 5.0]), [1, 3, 5, 4]),
        (range(3), np.array([1.0, 3.0, 5.0])),
    ]:
        fit = sp.theil_sen(x, y)
        if len(x) == 4:
            assert (fit.slope, fit.intercept) == (expected.slope, expected.intercept)
        else:
            assert (fit.slope, fit.intercept) == (2.0, 1.0)
    assert sp.theil_sen(y=[1, 3, 5], x=[0, 1, 2]).slope == 2.0


# ---- TheilSenFit --------------------------------------------------------


def test_predict():
    fit = sp.theil_sen([0, 1, 2], [1, 3, 5])
    assert fit.predict(10) == 21.0
    assert fit.predict(x=-0.5) == 0.0
    assert type(fit.predict(True)) is float and fit.predict(True) == 3.0
    # The product is rounded before the sum, as Python evaluates it.
    x, y = SAMPLES["stars-cyg"]
    fit = sp.theil_sen(x, y)
    for t in np.random.default_rng(3).normal(4.0, 1.0, 50).tolist() + [math.inf, 0.0]:
        assert same_double(fit.predict(t), t * fit.slope + fit.intercept)


def test_breakdown_point_is_the_same_constant_for_every_fit():
    assert BREAKDOWN == 1.0 - math.sqrt(0.5)
    assert BREAKDOWN != 1.0 - 1.0 / math.sqrt(2.0)
    for name in ("clean-40", "three"):
        assert sp.theil_sen(*SAMPLES[name]).breakdown_point() == BREAKDOWN


def test_gaussian_efficiency_is_not_reported():
    fit = sp.theil_sen([0, 1, 2], [1, 3, 5])
    with pytest.raises(NotImplementedError) as info:
        fit.gaussian_efficiency()
    assert type(info.value) is NotImplementedError
    assert str(info.value) == NO_EFFICIENCY
    assert fit.slope == 2.0  # the object is untouched


@pytest.mark.parametrize(
    "x, y, text",
    [
        ([1, 1], [0, 5], "design matrix is singular or rank-deficient"),
        ([2.0, 2.0, 2.0], [1.0, math.nan, 3.0], "design matrix is singular or rank-deficient"),
        ([1], [2], "insufficient data: needed 2, got 1"),
        ([], [], "insufficient data: needed 2, got 0"),
        ([1, 2, 3], [1, 2, 3, 4], "dimension mismatch: expected length 3, got 4"),
        ([1], [], "dimension mismatch: expected length 1, got 0"),
        ([], [1, 1, 1], "dimension mismatch: expected length 0, got 3"),
        # Infinities whose line is not finite: the middle slopes are -inf and
        # 0, or the slope 0 meets x = inf in an offset (NaN).
        ([0, 1, 2, 3], [0, math.inf, -math.inf, 0], SINGULAR),
        ([0, math.inf, math.inf, 1], [0, 1, 2, 3], SINGULAR),
    ],
)
def test_library_errors(x, y, text):
    with pytest.raises(sp.RobustError) as info:
        sp.theil_sen(x, y)
    assert info.value.args == (text,)


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda: sp.theil_sen(), "theil_sen() missing 2 required positional arguments: 'x' and 'y'"),
        (lambda: sp.theil_sen([1, 2]), "theil_sen() missing 1 required positional argument: 'y'"),
        (lambda: sp.theil_sen([1, 2], x=[3, 4]), "theil_sen() got multiple values for argument 'x'"),
        (lambda: sp.theil_sen([1], [2], [3]), "theil_sen() takes 2 positional arguments but 3 were given"),
        (lambda: sp.theil_sen([1, 2], [3, 4], z=1), "theil_sen() got an unexpected keyword argument 'z'"),
        (lambda: sp.theil_sen({1, 2}, "ab"), "argument 'x': 'set' object cannot be converted to 'Sequence'"),
        (lambda: sp.theil_sen([1, 2], {3, 4}), "argument 'y': 'set' object cannot be converted to 'Sequence'"),
        (lambda: sp.theil_sen(SAMPLES["three"][0], SAMPLES["three"][0]).predict(),
         "TheilSenFit.predict() missing 1 required positional argument: 'x'"),
        (lambda: sp.theil_sen([0, 1], [0, 1]).predict(1.0, 2.0),
         "TheilSenFit.predict() takes 1 positional arguments but 2 were given"),
        (lambda: sp.TheilSenFit(), "No constructor defined for TheilSenFit"),
    ],
)
def test_binding_errors(call, text):
    assert_raises_exactly(call, TypeError, text)


@pytest.mark.parametrize(
    "call, argument",
    [
        (lambda: sp.theil_sen("ab", [1, 2]), "x"),
        (lambda: sp.theil_sen([1, 2], "ab"), "y"),
        (lambda: sp.theil_sen(["1", 2], "ab"), "x"),
        (lambda: sp.theil_sen([1, 2], [1, None]), "y"),
        (lambda: sp.theil_sen([0, 1], [0, 1]).predict("1"), "x"),
        (lambda: sp.theil_sen([0, 1], [0, 1]).predict(None), "x"),
    ],
)
def test_conversion_errors_name_the_argument(call, argument):
    with pytest.raises(TypeError, match="^" + re.escape(f"argument '{argument}': ")):
        call()


def test_no_argument_methods_refuse_arguments():
    fit = sp.theil_sen([0, 1], [0, 1])
    with pytest.raises(TypeError):
        fit.breakdown_point(1)
    with pytest.raises(TypeError):
        fit.gaussian_efficiency(1)


def test_repr_and_immutability():
    assert repr(sp.theil_sen([0, 1], [-0.5, 1.5])) == "TheilSenFit(slope=2, intercept=-0.5)"
    assert repr(sp.theil_sen([0, 4], [0, 1e-7])) == "TheilSenFit(slope=0.000000025, intercept=0)"
    fit = sp.theil_sen(*SAMPLES["clean-40"])
    assert repr(fit) == f"TheilSenFit(slope={fit.slope!r}, intercept={fit.intercept!r})"
    assert type(fit) is sp.TheilSenFit and sp.TheilSenFit.__module__ == "sarvek_py"
    with pytest.raises(AttributeError):
        fit.slope = 1.0
    with pytest.raises(AttributeError):
        fit.anything = 1.0


def test_repeated_calls_leave_reference_counts_flat():
    x, y = [0.0, 1.0, 2.0], [1.0, 3.0, 5.0]
    with reference_counts_kept(x, y):
        for _ in range(200):
            sp.theil_sen(x, y).predict(2.0)
            with pytest.raises(sp.RobustError):
                sp.theil_sen(x, y[:2])


# ---- docstrings and text signatures -------------------------------------


@pytest.mark.parametrize(
    "member, signature, doc",
    [
        (sp.theil_sen, "(x, y)", "Fit a Theil–Sen line (median of pairwise slopes) to paired ``(x, y)`` data."),
        (sp.TheilSenFit, None, "A fitted Theil–Sen simple-regression line ``y ≈ intercept + slope·x``."),
        (sp.TheilSenFit.predict, "($self, x)", "The predicted response at ``x``."),
        (sp.TheilSenFit.breakdown_point, "($self)", "Asymptotic breakdown point ``1 − 1/√2 ≈ 0.293``."),
        (sp.TheilSenFit.gaussian_efficiency, "($self)",
         "Not reported: Theil–Sen's Gaussian efficiency is a known constant but is\n"
         "**not** ρ-derivable, so only :meth:`breakdown_point` is exposed. Raises\n"
         "``NotImplementedError``."),
    ],
)
def test_docs_and_text_signatures(member, signature, doc):
    assert member.__text_signature__ == signature
    assert member.__doc__ == doc


def test_property_docs_and_signature_kinds():
    assert sp.TheilSenFit.slope.__doc__ == "The median-of-pairwise-slopes estimate."
    assert sp.TheilSenFit.intercept.__doc__ == "The intercept, ``median(yᵢ − slope·xᵢ)``."
    params = inspect.signature(sp.theil_sen).parameters
    assert [(n, p.kind, p.default) for n, p in params.items()] == [
        ("x", inspect.Parameter.POSITIONAL_OR_KEYWORD, inspect.Parameter.empty),
        ("y", inspect.Parameter.POSITIONAL_OR_KEYWORD, inspect.Parameter.empty),
    ]
    assert sp.theil_sen.__module__ == sp._sarvek_py.__name__


# ---- a quadratic buffer that cannot be allocated ------------------------


# ---- counting passes instead of the slope list, bit for bit ----------------
#
# The library never holds all slopes: it counts them in passes and lists only
# a bracket around the middle ranks. The reference lists every slope of the
# definition in NumPy, in (i, j) order, and applies the median rule in IEEE
# total order; both must give the same doubles.


def listed_theil_sen(x, y):
    """The listed definition, the mean of two middle values halved first
    where their sum overflows; data with an infinity but no NaN whose line
    is not finite are SingularMatrix."""
    i, j = np.triu_indices(len(x), 1)
    with np.errstate(invalid="ignore", over="ignore", divide="ignore"):
        dx = x[j] - x[i]
        keep = dx != 0
        slopes = (y[j][keep] - y[i][keep]) / dx[keep]
        if len(slopes) == 0:
            return SINGULAR
        slope = median_rule(slopes, wide_midpoint)
        line = slope, median_rule(y - x * slope, wide_midpoint)
    if not np.isfinite(line).all() and not (np.isnan(x).any() or np.isnan(y).any()):
        return SINGULAR
    return line



def wide_theil_sen(x, y):
    """The listed definition for finite data in the arithmetic with room above
    the double range (reference.wide_op): the plain doubles wherever they are
    finite, so that only the pairs and offsets that overflow are formed again
    exactly. A slope or intercept beyond the range is SingularMatrix."""
    i, j = np.triu_indices(len(x), 1)
    with np.errstate(invalid="ignore", over="ignore", divide="ignore"):
        dx = x[j] - x[i]
        dy = y[j] - y[i]
        slopes = dy / dx
    keep = dx != 0
    if not keep.any():
        return SINGULAR
    i, j, dx, dy, slopes = i[keep], j[keep], dx[keep], dy[keep], slopes[keep]

    def exact_slope(k):
        a, b = int(i[k]), int(j[k])
        rise = wide_op(operator.sub, float(y[b]), float(y[a]))
        run = wide_op(operator.sub, float(x[b]), float(x[a]))
        slope = wide_op(operator.truediv, rise, run)
        # A Fraction has no signed zero: a zero quotient, exact or rounded,
        # is negative where one operand is, as in IEEE division.
        negative = [v < 0 or (v == 0 and math.copysign(1.0, v) < 0) for v in (rise, run)]
        return (-0.0 if negative[0] != negative[1] else 0.0) if slope == 0 else slope

    # Differences that overflow: the slope is formed again, in range or not.
    # A quotient that overflows from finite differences lies beyond the range
    # on its side; those are formed exactly only if a middle rank needs them.
    beyond = {-1: [], 1: []}
    for k in np.flatnonzero(~(np.isfinite(dx) & np.isfinite(dy))):
        slope = exact_slope(k)
        if isinstance(slope, Fraction):
            beyond[1 if slope > 0 else -1].append(k)
        else:
            slopes[k] = slope
    for k in np.flatnonzero(np.isinf(slopes) & np.isfinite(dx) & np.isfinite(dy)):
        beyond[1 if slopes[k] > 0 else -1].append(k)
    out_of_range = np.zeros(len(slopes), dtype=bool)
    out_of_range[beyond[-1] + beyond[1]] = True
    in_range = slopes[~out_of_range]
    below, above = len(beyond[-1]), len(beyond[1])

    def ranked(r):
        if below <= r < below + len(in_range):
            return order_statistic(in_range, r - below)
        side = -1 if r < below else 1
        values = sorted(exact_slope(k) for k in beyond[side])
        return values[r] if side < 0 else values[r - below - len(in_range)]

    count = len(slopes)
    slope = ranked(count // 2) if count % 2 else wide_midpoint(ranked(count // 2 - 1), ranked(count // 2))
    if isinstance(slope, Fraction):
        return SINGULAR
    offsets = [wide_op(operator.sub, float(y[k]), wide_op(operator.mul, float(x[k]), slope)) for k in range(len(x))]
    intercept = wide_median(offsets)
    return SINGULAR if isinstance(intercept, Fraction) else (slope, intercept)


def theil_sen_outcome(x, y):
    try:
        fit = sp.theil_sen(x, y)
    except sp.RobustError as error:
        return str(error)
    return fit.slope, fit.intercept


def theil_sen_samples():
    rng = np.random.default_rng(5)
    for name, x in hard_samples(sizes=(2, 3, 4, 5, 10, 11, 64, 257, 2000)):
        n = len(x)
        yield name + "/noise", x, 0.5 * x + rng.standard_normal(n)
        if n < 2000:  # the largest size once per kind keeps the test fast
            yield name + "/tied", x, rng.integers(0, 3, n).astype(float)
            yield name + "/as-y", rng.integers(0, 5, n).astype(float), x
    # More pairs than the library lists at once (4 Mi), so that the slopes are
    # narrowed by sampled brackets before the middle ones are listed.
    x = rng.standard_normal(3000)
    yield "narrowed/noise", x, 2.0 * x + rng.standard_normal(3000)
    yield "narrowed/ties", rng.integers(0, 40, 3000).astype(float), rng.integers(0, 9, 3000).astype(float)
    yield "narrowed/flat", x, np.full(3000, 7.0)
    # A few differences of x and y overflow, beside subnormal x: the slopes
    # are formed with room all through the narrowing.
    largest = sys.float_info.max
    wide_x, wide_y = x.copy(), 2.0 * x + rng.standard_normal(3000)
    wide_x[:4] = [0.9 * largest, -0.9 * largest, 3 * 5e-324, 5e-324]
    wide_y[4:6] = [largest, -largest]
    yield "narrowed/wide", wide_x, wide_y


@pytest.mark.parametrize("name, x, y", list(theil_sen_samples()), ids=lambda v: v if isinstance(v, str) else "")
def test_counting_passes_equal_the_listed_definition_bit_for_bit(name, x, y):
    got = theil_sen_outcome(x, y)
    finite = np.isfinite(x).all() and np.isfinite(y).all()
    want = wide_theil_sen(x, y) if finite else listed_theil_sen(x, y)
    if isinstance(want, str) or isinstance(got, str):
        assert got == want
    else:
        any_nan = name.startswith("nan-inf")
        assert same_double(got[0], want[0], any_nan) and same_double(got[1], want[1], any_nan), (got, want)


def test_ctrl_c_stops_a_long_fit():
    # 10^5 points (5 * 10^9 pairs) take seconds; a SIGINT sent 0.3 s into the
    # call must raise KeyboardInterrupt promptly and leave the interpreter
    # usable.
    import textwrap

    script = textwrap.dedent(
        """
        import time
        import numpy as np
        import sarvek_py as sp
        x = np.random.default_rng(1).standard_normal(100000)
        start = time.perf_counter()
        try:
            print("calling", flush=True)
            sp.theil_sen(x, 2.0 * x)
            print("finished")
        except KeyboardInterrupt:
            print("KeyboardInterrupt", time.perf_counter() - start < 2.5)
        print(sp.theil_sen([0.0, 1.0, 2.0], [1.0, 3.0, 5.0]).predict(10.0))
        """
    )
    done = interrupt_child(script, delay=0.3)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["KeyboardInterrupt", "True", "21.0"]


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="address-space limit via RLIMIT_AS")
def test_slopes_are_never_all_held(tmp_path):
    # 30 000 points have 449 985 000 slopes (3.6 GB if listed); with the
    # address space capped at 512 MiB more, the fit must still succeed, since
    # the slopes are counted and narrowed rather than held. Run apart so the
    # cap stays there. y = 3x - 1 on integers: every slope is exactly 3.
    printed = run_with_memory_cap(
        tmp_path,
        """
        x = [float(i) for i in range(30000)]
        fit = sp.theil_sen(x, [3.0 * v - 1.0 for v in x])
        print(fit.slope, fit.intercept)
        print(sp.theil_sen([0.0, 1.0, 2.0], [1.0, 3.0, 5.0]).predict(10.0))
        """,
    )
    assert printed == ["3.0", "-1.0", "21.0"]


# ---- data up to the edges of the double range ------------------------------
#
# Finite data get the line of the definition's arithmetic with room above the
# largest double, and very small y the line of the same data raised by a
# power of two, so rescaling y by 2^k rescales slope and intercept by exactly
# 2^k from the smallest normal doubles to the largest; a slope or an
# intercept that is itself beyond the range fails with SingularMatrix.

DBL_MAX = sys.float_info.max

# y spans [2^1, 2^5) in magnitude, with both signs: 2^k y is normal and finite
# for k in [-1023, 1019]; from k = 1018 its differences overflow, and at the
# bottom slopes and products x * slope would fall below the normal doubles.
EDGE_X = np.arange(1.0, 11.0)
EDGE_Y = np.array([-20.3, -18.6, -16.4, -14.3, -12.7, 18.5, -8.4, -6.3, -24.5, -2.4])
# scipy.stats.theilslopes(EDGE_Y, EDGE_X, method="joint"), SciPy 1.17.1.
EDGE_SCIPY = (1.9999999999999996, -22.4)
SPREAD_X = np.array([0.004, 0.75, 1.5, 3.0, 3.25, 7.0, 8.5, 9.0, 12.125, 40.0])
WIDE_X = np.array([1e-300, 0.75, 1.5, 3.0, 3.25, 7.0, 8.5, 9.0, 12.125, 1e300])


@pytest.mark.parametrize(
    "x, reference",
    [(EDGE_X, EDGE_SCIPY), (SPREAD_X, None), (WIDE_X, None)],
    ids=["1-to-10", "spread", "1e-300-to-1e300"],
)
def test_rescaling_y_rescales_the_line_exactly_at_every_scale(x, reference):
    fit = sp.theil_sen(x, EDGE_Y)
    if reference is not None:
        assert (fit.slope, fit.intercept) == pytest.approx(reference, rel=1e-15)
    for k in range(-1023, 1020):
        scaled = sp.theil_sen(x, np.ldexp(EDGE_Y, k))
        assert same_double(scaled.slope, math.ldexp(fit.slope, k)), k
        assert same_double(scaled.intercept, math.ldexp(fit.intercept, k)), k


def test_rescaling_x_rescales_the_slope_exactly():
    # x - 5.5 spans [2^-1, 2^3) with both signs; from 2^1021 its differences
    # overflow. The intercept stays, the slope takes the inverse factor.
    x = EDGE_X - 5.5
    fit = sp.theil_sen(x, EDGE_Y)
    for k in [-1021, -1000, -1, 1, 1000, 1020, 1021]:
        scaled = sp.theil_sen(np.ldexp(x, k), EDGE_Y)
        assert same_double(scaled.slope, math.ldexp(fit.slope, -k)), k
        assert same_double(scaled.intercept, fit.intercept), k


def exact_slopes(x, y):
    x = [Fraction(v) for v in x]
    y = [Fraction(v) for v in y]
    return sorted((y[j] - y[i]) / (x[j] - x[i]) for i in range(len(x)) for j in range(i + 1, len(x)) if x[j] != x[i])


@pytest.mark.parametrize(
    "x, y",
    [
        # The largest doubles in y: the two middle slopes are about -1.80e308,
        # beyond the range, and -1.26e308; their mean is a slope in range.
        ([-1.144, 0.855, -0.652, 0.281], [DBL_MAX, -DBL_MAX, -0.850, -3.097]),
        # Differences of y overflow; the slopes do not.
        ([-1.144, 0.855, -0.652, 0.281], [1.7e308, -1.7e308, -0.850, -3.097]),
        # x one ulp apart: every slope is beyond the range, the middle two
        # -2^1052 and +2^1052, whose mean is 0.
        ([1.0, 1.0 + 2.0**-52, 1.0 + 2.0**-51, 1.0 + 3 * 2.0**-52], [0.0, 5 * 2.0**1000, -2 * 2.0**1000, 3 * 2.0**1000]),
        # Differences of x overflow.
        ([-DBL_MAX, DBL_MAX, 0.0, 1.0], [1.0, 2.0, 3.0, 5.0]),
    ],
)
def test_middle_slopes_beyond_the_range(x, y):
    fit = sp.theil_sen(x, y)
    assert (fit.slope, fit.intercept) == wide_theil_sen(np.array(x), np.array(y))
    assert math.isfinite(fit.slope) and math.isfinite(fit.intercept)
    # The exact rational median of the exact slopes, to the roundings of the
    # differences and quotients.
    slopes = exact_slopes(x, y)
    m = len(slopes)
    exact = slopes[m // 2] if m % 2 else (slopes[m // 2 - 1] + slopes[m // 2]) / 2
    assert abs(Fraction(fit.slope) - exact) <= 4 * Fraction(math.ulp(max(abs(fit.slope), 2.0**-1022)))


TINY = 5e-324  # the least subnormal double


@pytest.mark.parametrize(
    "x, y, slope",
    [
        # Slopes -DBL_MAX (three), 0.75 (three), DBL_MAX/2 (three) and one
        # beyond the range: the middle two are 0.75.
        ([0.0, 4 * TINY, 8 * TINY, 1.0, 2.0], [0.0, 3 * TINY, 6 * TINY, -DBL_MAX, DBL_MAX], 0.75),
        # Slopes 0, 0.25, 0.25, 0.375, 0.5, 0.5: the pair (0, TINY) counts.
        ([0.0, TINY, -DBL_MAX, DBL_MAX], [0.0, 0.0, -DBL_MAX / 4, DBL_MAX / 2], 0.3125),
    ],
)
def test_subnormal_values_beside_differences_that_overflow_keep_their_slopes(x, y, slope):
    fit = sp.theil_sen(x, y)
    assert fit.slope == slope
    assert (fit.slope, fit.intercept) == wide_theil_sen(np.array(x), np.array(y))


@pytest.mark.parametrize(
    "x, y",
    [
        ([0.0, 1e-300], [0.0, 1e300]),  # slope 1e600
        ([0.0, 1e-300, 2e-300], [0.0, 1e300, 3e300]),
        ([1.0, 1.0 + 2.0**-52, 2.0], [-1.7e308, 1.7e308, 0.0]),
        # Slope 2^43 through points near x = 2^997: the intercept is -2^1040.
        ([2.0**997, 2.0**997 * (1 + 2.0**-40)], [0.0, 2.0**1000]),
    ],
)
def test_a_line_beyond_the_range_is_singular(x, y):
    assert wide_theil_sen(np.array(x), np.array(y)) == SINGULAR
    assert_raises_exactly(lambda: sp.theil_sen(x, y), sp.RobustError, SINGULAR)


def mixed_magnitudes(rng, n):
    """Values of either sign, each subnormal (a small multiple of the least
    double), ordinary, or within a factor 2 of the largest double."""
    pools = np.array([rng.integers(1, 64, n) * 5e-324, rng.standard_normal(n), rng.uniform(0.5, 1.0, n) * DBL_MAX])
    return pools[rng.integers(0, 3, n), np.arange(n)] * rng.choice([-1.0, 1.0], n)


def mixed_points(rng, n):
    x, y = mixed_magnitudes(rng, n), mixed_magnitudes(rng, n)
    y[0] = rng.standard_normal()  # y not all tiny, which would be raised first
    return x, y


EDGE_KINDS = {
    "huge-y": lambda rng, n: (rng.standard_normal(n), rng.uniform(-1.0, 1.0, n) * DBL_MAX),
    "huge-x": lambda rng, n: (rng.uniform(-1.0, 1.0, n) * DBL_MAX, rng.standard_normal(n)),
    "huge-both": lambda rng, n: (rng.uniform(-1.0, 1.0, n) * DBL_MAX, rng.uniform(-1.0, 1.0, n) * DBL_MAX),
    "steep": lambda rng, n: (1.0 + rng.integers(-40, 40, n) * 2.0**-52, rng.standard_normal(n) * 1e300),
    "max-and-ordinary": lambda rng, n: tuple(rng.choice([DBL_MAX, -DBL_MAX, 1.0, -3.0, 1e-300], (2, n))),
    "subnormal-ordinary-largest": mixed_points,
}


@pytest.mark.parametrize("kind", sorted(EDGE_KINDS))
def test_finite_points_at_the_edge_give_the_definition_with_room_above(kind):
    rng = np.random.default_rng(2026)
    for n in (2, 3, 4, 5, 8, 21, 60):
        x, y = EDGE_KINDS[kind](rng, n)
        got = theil_sen_outcome(x, y)
        assert got == SINGULAR or (math.isfinite(got[0]) and math.isfinite(got[1])), (n, got)
        want = wide_theil_sen(x, y)
        if isinstance(want, str) or isinstance(got, str):
            assert got == want, n
        else:
            assert same_double(got[0], want[0]) and same_double(got[1], want[1]), (n, got, want)
