"""Tyler's shape: Tyler and TylerFit.

No peer package here ships Tyler's estimator (robustbase and rrcov have none),
so the references are independent NumPy computations written from the
definition: the fixed point

    V ∝ Σ_{qᵢ > 1e-12} yᵢ yᵢᵀ / qᵢ,   qᵢ = yᵢᵀ V⁻¹ yᵢ,   det V = 1,

iterated from V = I with np.linalg.inv, np.linalg.slogdet and the same
stopping rule (relative Frobenius change ≤ tol), and closed forms (p = 1, the
coordinatewise median, scale and affine equivariance).
"""

import itertools
import math
import re
import textwrap

import numpy as np
import pytest
from scipy import stats

import sarvek_py as sp
from sarvek_py import RobustError

from reference import assert_fresh_array, assert_raises_exactly, interrupt_child, total_order_median


def numpy_tyler(x, location=None, tol=1e-8, max_iter=100):
    """The fixed point in plain NumPy; returns (location, shape, iterations)."""
    n, p = x.shape
    mu = np.array([total_order_median(list(c)) for c in x.T]) if location is None else np.asarray(location, float)
    y = x - mu
    v = np.eye(p)
    for k in range(1, max_iter + 1):
        q = np.einsum("ij,jk,ik->i", y, np.linalg.inv(v), y)
        kept = y[q > 1e-12]
        s = (kept / q[q > 1e-12, None]).T @ kept
        sign, logdet = np.linalg.slogdet(s)
        assert sign > 0
        new = s / np.exp(logdet / p)
        change = math.sqrt(np.sum((new - v) ** 2) / max(np.sum(v**2), 1e-30))
        v = new
        if tol >= change:
            return mu, v, k
    raise AssertionError("no convergence")


def numpy_distances(x, location, shape):
    y = x - location
    return np.sqrt(np.einsum("ij,jk,ik->i", y, np.linalg.inv(shape), y))


def elliptical(n, p, seed, df=None):
    """Rows of an elliptical law about (1, 2, ...): Gaussian, or Student t with `df`."""
    rng = np.random.default_rng(seed)
    mix = rng.standard_normal((p, p)) + 2.0 * np.eye(p)
    z = rng.standard_normal((n, p))
    if df is not None:
        z /= np.sqrt(rng.chisquare(df, n) / df)[:, None]
    return z @ mix.T + np.arange(1.0, p + 1.0)


def _cases():
    stack_x, _ = sp.datasets.stackloss()
    spoiled = elliptical(300, 3, 11)
    spoiled[:40] = 50.0 + 5.0 * np.random.default_rng(12).standard_normal((40, 3))
    return {
        "gaussian-200x3": (elliptical(200, 3, 1), None),
        "cauchy-500x4": (elliptical(500, 4, 2, df=1), None),
        "t3-1000x6-given-centre": (elliptical(1000, 6, 3, df=3), np.arange(1.0, 7.0)),
        "13%-outliers-300x3": (spoiled, None),
        "stackloss": (stack_x, None),
        # block edges of the row pass
        "64x2": (elliptical(64, 2, 4), None),
        "65x2": (elliptical(65, 2, 5), None),
        "129x5": (elliptical(129, 5, 6), None),
        "80x16": (elliptical(80, 16, 7), None),
    }


CASES = _cases()


@pytest.mark.parametrize("name", sorted(CASES))
def test_agrees_with_a_numpy_fixed_point(name):
    x, location = CASES[name]
    mu, v, _ = numpy_tyler(x, location)
    fit = sp.Tyler(location=location).fit(x)
    np.testing.assert_array_equal(fit.location, mu)
    np.testing.assert_allclose(fit.shape, v, rtol=1e-10, atol=1e-13)
    np.testing.assert_allclose(fit.distances, numpy_distances(x, mu, v), rtol=1e-10)


@pytest.mark.parametrize("name", sorted(CASES))
def test_shape_solves_the_fixed_point_equation_with_unit_determinant(name):
    x, location = CASES[name]
    fit = sp.Tyler(location=location, tol=1e-13, max_iter=1000).fit(x)
    v = fit.shape
    p = v.shape[0]
    np.testing.assert_array_equal(v, v.T)
    assert np.linalg.det(v) == pytest.approx(1.0, abs=1e-12)
    y = x - fit.location
    q = np.einsum("ij,jk,ik->i", y, np.linalg.inv(v), y)
    s = (y / q[:, None]).T @ y
    # With det V = 1 the equation reads V = (p/n) Σ yyᵀ/q exactly, no rescaling.
    np.testing.assert_allclose(s * p / len(x), v, rtol=1e-10, atol=1e-12)
    np.testing.assert_allclose(fit.distances, np.sqrt(q), rtol=1e-12)


def test_centre_is_the_coordinatewise_median_in_total_order():
    x = np.array([[3.0, -0.0], [1.0, 0.0], [2.0, 5.0], [10.0, -7.0], [-4.0, 0.5], [6.0, 2.0]])
    fit = sp.Tyler().fit(x)
    np.testing.assert_array_equal(fit.location, [(2.0 + 3.0) * 0.5, (0.0 + 0.5) * 0.5])
    odd = x[:5]
    np.testing.assert_array_equal(sp.Tyler().fit(odd).location, [2.0, 0.0])


def test_p1_shape_is_one_and_distances_are_absolute_deviations():
    x = np.array([[4.0], [-1.5], [9.0], [2.0], [2.5], [100.0], [3.0]])
    fit = sp.Tyler(max_iter=1).fit(x)  # converges in its first iteration
    assert fit.shape.shape == (1, 1)
    assert fit.shape[0, 0] == pytest.approx(1.0, abs=1e-15)
    assert fit.location[0] == 3.0
    np.testing.assert_allclose(fit.distances, np.abs(x[:, 0] - 3.0), rtol=1e-15)


def test_rows_at_the_centre_are_skipped_and_get_distance_zero():
    x = elliptical(40, 2, 21)
    centre = np.array([0.25, -1.0])
    with_centre_rows = np.vstack([x[:10], [centre] * 5, x[10:], [centre + 1e-9]])  # q far below 1e-12
    reference = numpy_tyler(x, centre)[1]
    fit = sp.Tyler(location=centre).fit(with_centre_rows)
    np.testing.assert_allclose(fit.shape, reference, rtol=1e-9)
    assert np.all(fit.distances[10:15] == 0.0)
    assert 0.0 < fit.distances[-1] < 1e-7


def test_scale_and_affine_equivariance():
    x = elliptical(150, 3, 31, df=2)
    centre = np.array([1.0, 2.0, 3.0])
    base = sp.Tyler(location=centre, tol=1e-12, max_iter=500).fit(x)
    scaled = sp.Tyler(location=centre, tol=1e-12, max_iter=500).fit(centre + 7.5 * (x - centre))
    np.testing.assert_allclose(scaled.shape, base.shape, rtol=1e-9)
    np.testing.assert_allclose(scaled.distances, 7.5 * base.distances, rtol=1e-9)
    a = np.array([[2.0, 0.0, 0.0], [1.0, 0.5, 0.0], [-1.0, 3.0, 1.0]])
    moved = sp.Tyler(location=a @ centre + 4.0, tol=1e-12, max_iter=500).fit(x @ a.T + 4.0)
    expected = a @ base.shape @ a.T
    expected /= np.linalg.det(expected) ** (1.0 / 3.0)
    np.testing.assert_allclose(moved.shape, expected, rtol=1e-8)
    # Distances are affine invariant up to the common factor |det A|^(1/p).
    factor = abs(np.linalg.det(a)) ** (1.0 / 3.0)
    np.testing.assert_allclose(moved.distances, factor * base.distances, rtol=1e-8)


# Units: the cut-off on q is 1e-12 in the data's unit, a power of two taken
# from the data, so no fit depends on the units it is given in. Closed forms:
# an exact rescale by 2^k changes no bit of the shape and multiplies the
# distances by 2^k; another rescale moves the shape by rounding only; columns
# in units D give the shape D V D / det(D V D)^(1/p) and the distances times
# |det D|^(1/p).


def powers_keeping_normal(*arrays):
    """The least and largest k for which every finite nonzero value of the
    arrays times 2^k is a normal double, the largest ones up to the top
    binade."""
    values = np.abs(np.concatenate([np.ravel(a) for a in arrays]))
    exponents = np.frexp(values[np.isfinite(values) & (values > 0.0)])[1]  # 2^(E-1) <= |v| < 2^E
    return int(-1021 - exponents.min()), int(1024 - exponents.max())


def _rescale_cases():
    spoiled = elliptical(300, 3, 51, df=2)
    spoiled[:30] = 50.0 + np.random.default_rng(52).standard_normal((30, 3))
    centre = np.array([0.5, -1.0, 2.0])
    with_centre_rows = np.vstack([elliptical(100, 3, 53), [centre] * 5])
    infinite = elliptical(200, 3, 54)
    infinite[[3, 90]] = [[math.inf, -math.inf, 0.0], [1.0, math.inf, 2.0]]
    # Small spreads about an offset: rescaled to the top binade, the centre
    # of an even count is the midpoint of two values there.
    near = 1.5 + 0.1 * np.random.default_rng(0).standard_normal((100, 2))
    ten = 10.0 + np.random.default_rng(59).standard_normal((101, 3))
    # Two clusters of either sign: rescaled to the top binade, the deviations
    # of one from the centre in the other overflow.
    signs = np.where(np.arange(101) < 61, 1.0, -1.0)[:, None]
    clusters = signs + 0.1 * np.random.default_rng(60).standard_normal((101, 2))
    # Most nonzero deviations of the middle column lie in the other cluster,
    # so in the top binade its median deviation overflows; the last row is
    # at the centre or not by the unit that median gives.
    rng = np.random.default_rng(61)
    middle = np.where(np.arange(101) < 58, 1.75, -1.75 + 0.05 * rng.standard_normal(101))
    split = np.column_stack([rng.uniform(-0.15, 0.15, 101), middle, rng.uniform(-0.15, 0.15, 101)])
    split = np.vstack([split, [2.0**-23, 1.75, 0.0]])
    return {
        "t2-with-13%-outliers-300x3": (spoiled, None),
        "gaussian-1000x8": (elliptical(1000, 8, 55), None),
        "rows-at-a-given-centre": (with_centre_rows, centre),
        "one-column": (elliptical(51, 1, 56), None),
        "infinite-rows": (infinite, None),
        "columns-in-mixed-units": (elliptical(150, 4, 57) * [1e-6, 1.0, 1e3, 1e6], None),
        "offset-1.5-100x2": (near, None),
        "offset-1.5-99x2": (near[:99], None),
        "offset-10-100x3": (ten[:100], None),
        "offset-10-101x3": (ten, None),
        "clusters-of-either-sign": (clusters, None),
        "median-deviation-beyond-the-range": (split, np.array([0.0, 1.75, 0.0])),
    }


RESCALE_CASES = _rescale_cases()


@pytest.mark.parametrize("name", sorted(RESCALE_CASES))
def test_a_power_of_two_rescale_keeps_the_shape_bits_and_scales_the_distances_exactly(name):
    x, location = RESCALE_CASES[name]
    base = sp.Tyler(location=location).fit(x)
    lowest, highest = powers_keeping_normal(x, base.location)
    for k in sorted({lowest, highest - 3, highest - 2, highest - 1, highest, -1, 1, *range(lowest, highest, 29)}):
        scaled = sp.Tyler(location=None if location is None else np.ldexp(location, k)).fit(np.ldexp(x, k))
        assert scaled.shape.tobytes() == base.shape.tobytes(), k
        assert scaled.location.tobytes() == np.ldexp(base.location, k).tobytes(), k
        with np.errstate(over="ignore"):  # a distance beyond the largest double is +inf
            assert scaled.distances.tobytes() == np.ldexp(base.distances, k).tobytes(), k


@pytest.mark.parametrize("factor", [1e-6, 1e-7, 1e-8, 1e-9, 1e-10])
def test_data_in_small_units_fit_with_the_shape_of_the_data(factor):
    x = RESCALE_CASES["t2-with-13%-outliers-300x3"][0]
    base = sp.Tyler().fit(x)
    fit = sp.Tyler().fit(x * factor)
    np.testing.assert_allclose(fit.shape, base.shape, rtol=1e-12)
    np.testing.assert_allclose(fit.location, base.location * factor, rtol=1e-15)
    np.testing.assert_allclose(fit.distances, base.distances * factor, rtol=1e-12)


def test_columns_in_other_units_give_the_shape_the_change_of_units_predicts():
    x = elliptical(300, 3, 58, df=3)
    settings = {"tol": 1e-12, "max_iter": 500}
    base = sp.Tyler(**settings).fit(x)
    for units in itertools.product([1e-12, 1.0, 1e12], repeat=3):
        d = np.array(units)
        fit = sp.Tyler(**settings).fit(x * d)
        expected = base.shape * np.outer(d, d)
        expected /= np.prod(d) ** (2.0 / 3.0)  # det(D V D)^(1/p) with det V = 1
        np.testing.assert_allclose(fit.shape, expected, rtol=1e-10, err_msg=str(units))
        np.testing.assert_allclose(fit.distances, base.distances * np.prod(d) ** (1.0 / 3.0), rtol=1e-10,
                                   err_msg=str(units))


def test_columns_in_units_too_far_apart_raise():
    # The shape's condition number is about the square of the factor between
    # the columns' units: 1e150 fits, 1e160 is beyond the largest double.
    x = elliptical(300, 3, 58, df=3)
    settings = {"tol": 1e-12, "max_iter": 500}
    base = sp.Tyler(**settings).fit(x)
    d = np.array([1e-75, 1.0, 1e75])
    expected = base.shape * np.outer(d, d)  # det D = 1
    np.testing.assert_allclose(sp.Tyler(**settings).fit(x * d).shape, expected, rtol=1e-10)
    assert_raises_exactly(lambda: sp.Tyler(**settings).fit(x * [1e-80, 1.0, 1e80]), RobustError,
                          "design matrix is singular or rank-deficient")


@pytest.mark.parametrize("factor", [2.0**-1000, 1e-9, 2.0**-40])
def test_rows_exactly_at_the_centre_are_skipped_in_any_units(factor):
    # Rows at the end of the data, after every other row, leave the sums of
    # the others in the same order: the fit is the fit without them.
    x = elliptical(120, 3, 59) * factor
    centre = np.array([0.5, -1.0, 2.0]) * factor
    fit = sp.Tyler(location=centre).fit(np.vstack([x, [centre] * 7]))
    without = sp.Tyler(location=centre).fit(x)
    assert fit.shape.tobytes() == without.shape.tobytes()
    assert fit.distances[:120].tobytes() == without.distances.tobytes()
    assert (fit.distances[120:] == 0.0).all()
    # Three rows off the centre are too few for three columns.
    with pytest.raises(RobustError, match=r"^insufficient data: needed 4, got 3$"):
        sp.Tyler(location=centre).fit(np.vstack([x[:3], [centre] * 50]))


def _edge_cases():
    rng = np.random.default_rng(61)
    angle, radius = rng.uniform(0.0, 2.0 * np.pi, 80), 1.9 - 0.1 * rng.random(80)
    return {
        # rows on a ring of radius near 2^1024: the typical |x_ij| lie in
        # [2^1023, 2^1024), so the unit is 2^1024, which is not a double
        "ring-at-the-largest-doubles": (np.ldexp(np.column_stack([radius * np.cos(angle), radius * np.sin(angle)]), 1023), -1000),
        # subnormal multiples of the least double: the unit is below 2^-1023
        "subnormal": (np.ldexp(rng.integers(-1000, 1001, (60, 2)).astype(float), -1074), 1074),
    }


EDGE_CASES = _edge_cases()


@pytest.mark.parametrize("name", sorted(EDGE_CASES))
def test_data_at_the_ends_of_the_double_range_fit_as_their_exact_rescales(name):
    # About the centre 0 every rescale below is exact, the subnormal values
    # included, so the two fits are the same fit.
    x, k = EDGE_CASES[name]
    fit = sp.Tyler(location=[0.0, 0.0]).fit(x)
    rescaled = sp.Tyler(location=[0.0, 0.0]).fit(np.ldexp(x, k))
    assert fit.shape.tobytes() == rescaled.shape.tobytes()
    with np.errstate(over="ignore"):  # a distance beyond the largest double is +inf
        assert fit.distances.tobytes() == np.ldexp(rescaled.distances, -k).tobytes()
    assert np.isfinite(fit.distances).any()


def test_a_row_beyond_the_double_range_in_the_data_unit_counts_with_its_direction():
    # Data near 2^-900 with a row near 2^130: in the data's unit that row
    # lies past the largest double. It counts as the same row brought in to
    # 2^30, whose squared distance overflows there too, so it enters both
    # fits as its direction; its distance is +inf in both.
    x = np.ldexp(elliptical(200, 3, 60), -900)
    direction = np.array([1.0, -0.375, 0.5])
    far, near = np.vstack([x, np.ldexp(direction, 130)]), np.vstack([x, np.ldexp(direction, 30)])
    fit, reference = sp.Tyler().fit(far), sp.Tyler().fit(near)
    assert fit.shape.tobytes() == reference.shape.tobytes()
    assert fit.distances.tobytes() == reference.distances.tobytes()
    assert fit.distances[-1] == math.inf


def test_outlier_flags_use_the_chi2_cutoff_of_the_shape_dimension():
    x = CASES["13%-outliers-300x3"][0]
    fit = sp.Tyler().fit(x)
    for quantile in (0.5, 0.975, 0.999):
        flags = fit.outliers_assuming_chi2_radial(quantile)
        assert type(flags) is list and all(type(f) is bool for f in flags)
        cutoff = math.sqrt(stats.chi2.ppf(quantile, 3))
        assert len(flags) == len(x) and any(flags) and not all(flags)
        for flag, distance in zip(flags, fit.distances):
            if abs(distance - cutoff) > 1e-9 * cutoff:  # clear of the two quantiles' rounding
                assert flag == (distance > cutoff)
    assert fit.outliers_assuming_chi2_radial(quantile=0.5) == fit.outliers_assuming_chi2_radial(0.5)
    # The planted cluster at 50 sits far out along every direction.
    assert all(fit.outliers_assuming_chi2_radial(0.999)[:40])


@pytest.mark.parametrize(
    "x, settings, message",
    [
        # p = 0 is tested before the row count
        (np.empty((0, 0)), {}, "design matrix is singular or rank-deficient"),
        (np.empty((5, 0)), {"max_iter": 0}, "design matrix is singular or rank-deficient"),
        # too few rows, before the location is looked at
        (np.ones((2, 2)), {}, "insufficient data: needed 3, got 2"),
        (np.ones((2, 2)), {"location": [1.0, 2.0, 3.0], "max_iter": 0}, "insufficient data: needed 3, got 2"),
        (np.ones((0, 1)), {}, "insufficient data: needed 2, got 0"),
        # the location, before max_iter
        (np.ones((5, 2)), {"location": [1.0, 2.0, 3.0]}, "dimension mismatch: expected length 2, got 3"),
        (np.ones((5, 2)), {"location": [], "max_iter": 0}, "dimension mismatch: expected length 2, got 0"),
        # max_iter = 0 fails even for data that would converge at once, and
        # before any row is counted
        (np.arange(10.0).reshape(10, 1), {"max_iter": 0}, "solver did not converge within 0 iterations"),
        (np.full((3, 1), 5.0), {"max_iter": 0}, "solver did not converge within 0 iterations"),
        # too few rows away from the centre (a NaN row counts)
        (np.full((3, 1), 5.0), {}, "insufficient data: needed 2, got 0"),
        (np.array([[1.0], [1.0], [math.nan]]), {}, "insufficient data: needed 2, got 1"),
        (np.array([[0.0, 0.0], [0.0, 0.0], [1.0, 1.0], [2.0, 0.0]]), {"location": [0.0, 0.0]},
         "insufficient data: needed 3, got 2"),
        # S not positive definite: rows on a line, or a NaN entry (an infinite
        # one is an outlier like any other: test_nonfinite_rows.py)
        (np.column_stack([np.arange(-3.0, 4.0), np.zeros(7)]), {}, "design matrix is singular or rank-deficient"),
        (np.vstack([elliptical(20, 2, 41), [[math.nan, 0.0]]]), {}, "design matrix is singular or rank-deficient"),
        (elliptical(20, 2, 42), {"location": [0.0, math.nan]}, "design matrix is singular or rank-deficient"),
        # a tolerance that is never met
        (elliptical(20, 2, 43), {"tol": -1.0, "max_iter": 7}, "solver did not converge within 7 iterations"),
        (elliptical(20, 2, 44), {"tol": math.nan, "max_iter": 3}, "solver did not converge within 3 iterations"),
        (elliptical(200, 4, 45, df=1), {"tol": 1e-14, "max_iter": 2}, "solver did not converge within 2 iterations"),
    ],
)
def test_failures_and_their_order(x, settings, message):
    with pytest.raises(RobustError) as info:
        sp.Tyler(**settings).fit(x)
    assert str(info.value) == message
    assert info.value.args == (message,)


def test_settings_are_kept_and_refits_repeat():
    x = CASES["cauchy-500x4"][0]
    estimator = sp.Tyler(location=(1, 2, 3, 4), tol=1e-10, max_iter=1000)
    first, second = estimator.fit(x), estimator.fit(x=x)
    np.testing.assert_array_equal(first.location, [1.0, 2.0, 3.0, 4.0])
    np.testing.assert_array_equal(first.shape, second.shape)
    np.testing.assert_array_equal(first.distances, second.distances)
    # a fortran-ordered, strided view of the same numbers gives the same bits
    strided = np.asfortranarray(np.repeat(x, 2, axis=0))[::2]
    np.testing.assert_array_equal(estimator.fit(strided).shape, first.shape)


def test_properties_return_fresh_copies():
    fit = sp.Tyler().fit(CASES["gaussian-200x3"][0])
    for name, ndim in (("location", 1), ("shape", 2), ("distances", 1)):
        value = assert_fresh_array(lambda: getattr(fit, name), fill=-1.0)
        assert value.ndim == ndim
        with pytest.raises(AttributeError):
            setattr(fit, name, value.copy())
    assert fit.shape.shape == (3, 3) and fit.distances.shape == (200,)


MATRIX = "2-D float64 array"


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: sp.Tyler(None), TypeError, "Tyler.__new__() takes 0 positional arguments but 1 was given"),
        (lambda: sp.Tyler(location="12"), TypeError, "argument 'location': a str cannot be converted into a list of numbers"),
        # converted in the order location, tol, max_iter
        (lambda: sp.Tyler(max_iter=-1, tol="x", location=["a"]), TypeError, "argument 'location': must be real number, not str"),
        (lambda: sp.Tyler(max_iter=-1, tol="x"), TypeError, "argument 'tol': must be real number, not str"),
        (lambda: sp.Tyler(max_iter=-1), OverflowError, None),
        (lambda: sp.Tyler(max_iter=2**64), OverflowError, None),
        (lambda: sp.Tyler(foo=1), TypeError, "Tyler.__new__() got an unexpected keyword argument 'foo'"),
        (lambda: sp.Tyler().fit(), TypeError, "Tyler.fit() missing 1 required positional argument: 'x'"),
        (lambda: sp.Tyler().fit([[1.0, 2.0]] * 4), TypeError, f"argument 'x': 'list' object cannot be converted to '{MATRIX}'"),
        (lambda: sp.Tyler().fit(np.ones(4)), TypeError, f"argument 'x': 'ndarray' object cannot be converted to '{MATRIX}'"),
        (lambda: sp.Tyler().fit(np.ones((4, 2), dtype=np.int64)), TypeError, f"argument 'x': 'ndarray' object cannot be converted to '{MATRIX}'"),
        (lambda: sp.Tyler().fit(np.ones((4, 1)), np.ones((4, 1))), TypeError, "Tyler.fit() takes 1 positional arguments but 2 were given"),
        (lambda: sp.Tyler().fit(np.arange(4.0).reshape(4, 1)).outliers_assuming_chi2_radial("0.9"), TypeError,
         "argument 'quantile': must be real number, not str"),
    ],
)
def test_argument_errors(call, error, message):
    assert_raises_exactly(call, error, message)


def test_docstrings():
    assert sp.Tyler.__doc__ == (
        "Tyler's distribution-free M-estimator of *shape* (unit determinant). A robust\n"
        "centre may be supplied via ``location``; the default is the coordinatewise\n"
        "median.")
    assert sp.Tyler.__text_signature__ == "(*, location=None, tol=1e-8, max_iter=100)"
    assert sp.Tyler.fit.__doc__ == "Fit to the ``n × p`` data matrix ``X``."
    assert sp.Tyler.fit.__text_signature__ == "($self, x)"
    assert sp.TylerFit.__doc__ == (
        "A fitted Tyler shape estimate (shape only; distances rank but are not\nχ²-calibrated).")
    assert [n for n in vars(sp.Tyler) if not n.startswith("__")] == ["fit"]
    assert sp.TylerFit.location.__doc__ == "The robust centre ``μ̂``."
    assert sp.TylerFit.shape.__doc__ == "The unit-determinant shape matrix ``V̂`` (``det V̂ = 1``)."
    assert sp.TylerFit.distances.__doc__ == "Robust distances from the shape (good for ranking, not χ²-calibrated)."
    assert sp.TylerFit.outliers_assuming_chi2_radial.__text_signature__ == "($self, quantile)"
    assert sp.TylerFit.outliers_assuming_chi2_radial.__doc__ == (
        "Flag outliers assuming a χ²-radial (e.g. Gaussian) model, an opt-in that\n"
        "disregards the unidentified scale; for distribution-free use, threshold\n"
        ":attr:`distances` directly.")
    assert type(sp.Tyler().fit(np.arange(3.0).reshape(3, 1))).__repr__ is object.__repr__


def test_ctrl_c_stops_a_long_fit(tmp_path):
    # A fit that never converges (tol < 0) runs until SIGINT arrives.
    script = textwrap.dedent(
        """
        import numpy as np
        import sarvek_py as sp
        x = np.random.default_rng(0).standard_normal((20000, 8))
        try:
            print("calling", flush=True)
            sp.Tyler(tol=-1.0, max_iter=10**9).fit(x)
        except KeyboardInterrupt:
            print("KeyboardInterrupt")
        print(sp.Tyler().fit(x[:50]).shape.shape)
        """
    )
    done = interrupt_child(script, delay=0.3, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split("\n")[:2] == ["KeyboardInterrupt", "(8, 8)"]
