"""The multivariate module functions: mahalanobis_distances,
classical_covariance, distance_cutoff and outlier_flags.

References are computed independently at run time: SciPy's chi2.ppf for the χ²
quantile behind every cut-off, and NumPy's mean, cov, inv and eigh for
distances and covariances. The cut-offs of the lowest and highest
probabilities come from the closed form of the χ² law with two degrees of
freedom."""

import math
from fractions import Fraction

import numpy as np
import pytest
from scipy.stats import chi2

import sarvek_py as sp

from reference import assert_raises_exactly, reference_counts_kept

SINGULAR = "design matrix is singular or rank-deficient"


def numpy_distances(x, loc, scatter):
    xc = x - loc
    return np.sqrt(np.einsum("ij,jk,ik->i", xc, np.linalg.inv(scatter), xc))


def random_spd(rng, eigenvalues):
    q, _ = np.linalg.qr(rng.standard_normal((len(eigenvalues), len(eigenvalues))))
    return (q * eigenvalues) @ q.T, q


# ---- distance_cutoff: the χ² quantile against SciPy ----------------------

QUANTILES = [1e-12, 1e-9, 1e-6, 1e-3, 0.01, 0.1, 0.25, 0.5, 0.75, 0.9, 0.975, 0.99, 0.999,
             1 - 1e-6, 1 - 1e-9, 1 - 1e-12]


def test_cutoff_squared_is_the_scipy_chi2_quantile():
    # The quantile is computed as where chi2_cdf crosses q, and chi2_cdf near 1
    # is 1 − (upper tail) with a rounding error of about 2⁻⁵³. So beside the
    # relative 1e-10, the answer may be off by what such an error in q moves the
    # quantile: 2⁻⁵² / density. That matters only in the far upper tail
    # (q = 1 − 1e-12: a relative 2e-6 at one degree of freedom).
    failures = []
    for k in range(1, 201):
        reference = chi2.ppf(QUANTILES, k)
        slack = 2.0**-52 / chi2.pdf(reference, k)
        for q, ref, extra in zip(QUANTILES, reference, slack):
            got = sp.distance_cutoff(k, q) ** 2
            if not abs(got - ref) <= 1e-10 * ref + extra:
                failures.append((k, q, got, ref))
    assert failures == []


def test_cutoff_relative_accuracy_in_the_lower_tail():
    # Tiny quantiles keep their digits: χ²₁(1e-12) = π·1e-24/2 to O(q⁴) (the
    # square of a normal quantile), χ²₂(q) = −2·ln(1 − q).
    assert sp.distance_cutoff(1, 1e-12) ** 2 == pytest.approx(math.pi / 2 * 1e-24, rel=1e-10)
    assert sp.distance_cutoff(2, 1e-12) ** 2 == pytest.approx(-2 * math.log1p(-1e-12), rel=1e-10)
    assert sp.distance_cutoff(1, 1e-6) ** 2 == pytest.approx(chi2.ppf(1e-6, 1), rel=1e-10)


@pytest.mark.parametrize(
    "p, quantile, expected",
    [
        (1, 0.975, 2.241402727604947),     # √5.0239: the normal quantile at 0.9875
        (2, 0.975, 2.716203031481239),     # √(−2 ln 0.025)
        (2, 0.5, 1.1774100225154747),      # √(2 ln 2)
    ],
)
def test_cutoff_examples(p, quantile, expected):
    assert sp.distance_cutoff(p, quantile) == pytest.approx(expected, rel=1e-12)
    assert type(sp.distance_cutoff(p, quantile)) is float


# ---- quantiles outside (0, 1) -------------------------------------------------

# A percentage typed for a fraction, the two ends of the interval, and values
# with no meaning as a probability. The χ² quantile behind every cut-off still
# returns a number for each (its edge values are tested in chi2_test.cpp), but
# no cut-off or flag list may be built from it.
BAD_QUANTILES = [(97.5, "97.5"), (1.0, "1"), (0.0, "0"), (-0.0, "-0"), (-0.5, "-0.5"),
                 (math.nan, "NaN"), (math.inf, "inf"), (-math.inf, "-inf")]


@pytest.fixture(scope="module")
def cutoff_entry_points():
    """Every user-facing function that turns a quantile into a cut-off, each
    as a function of the quantile alone."""
    log_te, log_light = sp.datasets.stars_cyg()
    x = np.column_stack([log_te, log_light])
    mcd, ogk, m_scatter, tyler = (cls().fit(x) for cls in (sp.Mcd, sp.Ogk, sp.MScatter, sp.Tyler))
    return {
        "distance_cutoff": lambda q: sp.distance_cutoff(2, q),
        "outlier_flags": lambda q: sp.outlier_flags([1.0, 3.0], 2, q),
        "outlier_flags empty": lambda q: sp.outlier_flags([], 2, q),
        "McdFit.distance_cutoff": mcd.distance_cutoff,
        "McdFit.outliers": mcd.outliers,
        "ScatterFit.distance_cutoff (Ogk)": ogk.distance_cutoff,
        "ScatterFit.outliers (Ogk)": ogk.outliers,
        "ScatterFit.distance_cutoff (MScatter)": m_scatter.distance_cutoff,
        "ScatterFit.outliers (MScatter)": lambda q: m_scatter.outliers(quantile=q),
        "TylerFit.outliers_assuming_chi2_radial": tyler.outliers_assuming_chi2_radial,
    }


@pytest.mark.parametrize("quantile, text", BAD_QUANTILES)
def test_every_cutoff_refuses_a_quantile_outside_the_open_interval(cutoff_entry_points, quantile, text):
    message = f"invalid quantile: {text} (must lie in (0, 1))"
    for name, entry_point in cutoff_entry_points.items():
        with pytest.raises(sp.RobustError) as info:
            entry_point(quantile)
        assert info.value.args == (message,), name


def test_quantiles_just_inside_the_interval_are_accepted(cutoff_entry_points):
    smallest, largest = 5e-324, 1 - 2.0**-53
    for name, entry_point in cutoff_entry_points.items():
        for q in (smallest, 1e-300, 0.975, largest):
            entry_point(q)
    # With two degrees of freedom the χ² quantile is −2·ln(1 − q) = 2q for a
    # tiny q; the lowest probabilities keep their digits.
    assert sp.distance_cutoff(2, 1e-300) == pytest.approx(math.sqrt(2e-300), rel=1e-12)
    assert sp.distance_cutoff(2, smallest) == pytest.approx(math.sqrt(2 * smallest), rel=1e-12)
    # 1 − 2⁻⁵³ is the largest double below 1. There chi2_cdf, computed as
    # 1 − (upper tail), cannot resolve the tail of 1.1e-16, so the cut-off
    # lies beyond that of 1 − 1e-12 and below the bracket end of q = 1.
    assert sp.distance_cutoff(2, 1 - 1e-12) < sp.distance_cutoff(2, largest) < math.sqrt(128.0)
    assert sp.distance_cutoff(2, largest) == pytest.approx(math.sqrt(chi2.isf(2.0**-53, 2)), rel=0.02)


# p = 0 has no χ² law to cut at (the χ² quantile with no degrees of freedom
# bisects to 1 − 2⁻⁴¹ for every q), so the cut-off and the flags refuse it
# with the error every estimator gives data without variables. The count
# comes before the quantile, so it is refused before any quantile is judged.
NO_VARIABLES = {
    "distance_cutoff": lambda q: sp.distance_cutoff(0, q),
    "outlier_flags": lambda q: sp.outlier_flags([0.5, 3.0], 0, q),
    "outlier_flags empty": lambda q: sp.outlier_flags([], 0, q),
}


@pytest.mark.parametrize("quantile", [1e-300, 0.5, 0.975, 1 - 2.0**-53] + [q for q, _ in BAD_QUANTILES])
@pytest.mark.parametrize("name", NO_VARIABLES)
def test_no_variables_are_refused_before_the_quantile(name, quantile):
    assert_raises_exactly(lambda: NO_VARIABLES[name](quantile), sp.RobustError, SINGULAR)


# ---- outlier_flags -------------------------------------------------------


def test_outlier_flags_strict_rule():
    for p, q in [(1, 0.975), (2, 0.5), (5, 0.9)]:
        c = sp.distance_cutoff(p, q)
        d = [c, math.nextafter(c, math.inf), math.nextafter(c, 0.0), math.nan, -math.nan, 0.0, math.inf, -1.0]
        assert sp.outlier_flags(d, p, q) == [False, True, False, False, False, False, True, False]
    flags = sp.outlier_flags(np.array([0.5, 3.0]), 2, 0.975)
    assert flags == [False, True] and type(flags) is list and all(type(f) is bool for f in flags)
    assert sp.outlier_flags([], 2, 0.975) == []
    assert sp.outlier_flags((), 1, 0.5) == []


# ---- mahalanobis_distances -----------------------------------------------


def test_identity_scatter_gives_euclidean_norms():
    x = np.array([[3.0, 4.0], [0.0, -2.0], [1.0, 1.0]])
    d = sp.mahalanobis_distances(x, [0.0, 0.0], np.eye(2))
    assert d.dtype == np.float64 and d.shape == (3,)
    np.testing.assert_array_equal(d, [5.0, 2.0, math.sqrt(2.0)])


@pytest.mark.parametrize("n, p", [(40, 1), (60, 3), (200, 7), (1, 4), (20_000, 2), (3_000, 40)])
def test_distances_match_numpy(n, p):
    rng = np.random.default_rng(20261214 + n + p)
    x = rng.standard_normal((n, p)) * 3.0 + 1.0
    loc = rng.standard_normal(p)
    scatter, _ = random_spd(rng, rng.uniform(0.2, 5.0, p))
    np.testing.assert_allclose(sp.mahalanobis_distances(x, loc, scatter), numpy_distances(x, loc, scatter),
                               rtol=1e-12)
    # Any strides and either storage order: the arrays are read as they are.
    np.testing.assert_allclose(
        sp.mahalanobis_distances(np.asfortranarray(x)[::2], list(loc), np.ascontiguousarray(scatter)),
        numpy_distances(x[::2], loc, scatter), rtol=1e-12)


def test_distances_under_an_ill_conditioned_scatter():
    # Condition number 1e10. The reference uses the exact eigenvectors:
    # d² = Σ_k (q_kᵀ(x − loc))² / λ_k. Forming the scatter rounds its entries
    # by about 2⁻⁵³ of their size, which moves the distances by up to
    # cond · 2⁻⁵³ ≈ 1e-6 relative; NumPy's inverse is no closer (both land near 1e-7).
    rng = np.random.default_rng(7)
    eigenvalues = np.logspace(0.0, -10.0, 5)
    scatter, q = random_spd(rng, eigenvalues)
    x = rng.standard_normal((30, 5))
    loc = np.full(5, 0.25)
    exact = np.sqrt((((x - loc) @ q) ** 2 / eigenvalues).sum(axis=1))
    got = sp.mahalanobis_distances(x, loc, scatter)
    np.testing.assert_allclose(got, exact, rtol=1e-6)
    np.testing.assert_allclose(numpy_distances(x, loc, scatter), exact, rtol=1e-6)
    # Rows along the best-conditioned direction are not disturbed by the worst.
    along = np.outer([1.0, -2.0, 3.0], q[:, 0]) + loc
    np.testing.assert_allclose(sp.mahalanobis_distances(along, loc, scatter), [1.0, 2.0, 3.0], rtol=1e-6)


def worst_case_scatter(rng, p, cond):
    """A correlation matrix of condition number `cond` whose least eigenvector
    is (±1, …, ±1)/√p, where Cholesky's pivots come closest to their
    rounding, in units 10^-8 … 10^8."""
    basis = rng.standard_normal((p, p))
    basis[:, 0] = rng.choice([-1.0, 1.0], p)
    q = np.linalg.qr(basis)[0]
    c = (q * np.r_[1.0 / cond, np.ones(p - 1)]) @ q.T
    root = np.sqrt(np.diag(c))
    units = 10.0 ** rng.uniform(-8, 8, p)
    return c / np.outer(root, root) * np.outer(units, units)


def exact_distance(row, loc, scatter):
    """√((x − μ)ᵀ S⁻¹ (x − μ)) in exact rational arithmetic (Gauss–Jordan on
    the binary values of S and x − μ), rounded once."""
    p = len(loc)
    a = [[Fraction(v) for v in scatter[i]] + [Fraction(row[i]) - Fraction(loc[i])] for i in range(p)]
    for k in range(p):
        pivot = max(range(k, p), key=lambda i: abs(a[i][k]))
        a[k], a[pivot] = a[pivot], a[k]
        for i in range(p):
            if i != k and a[i][k]:
                factor = a[i][k] / a[k][k]
                a[i] = [u - factor * v for u, v in zip(a[i], a[k])]
    solution = [a[i][p] / a[i][i] for i in range(p)]
    return math.sqrt(sum((Fraction(row[i]) - Fraction(loc[i])) * solution[i] for i in range(p)))


@pytest.mark.parametrize("p", [2, 10, 20, 50, 100])
def test_scatters_of_condition_number_1e12_are_used_whatever_p(p):
    # Accepted at every p, and the distances are as good as such a scatter
    # allows: within about cond·ε of the exact ones.
    rng = np.random.default_rng(p)
    scatter = worst_case_scatter(rng, p, 1e12)
    loc = rng.standard_normal(p) * np.sqrt(np.diag(scatter))
    x = loc + rng.standard_normal((3, p)) @ np.linalg.cholesky(scatter).T
    x[2] = loc + (x[2] - loc) * 1e-3
    got = sp.mahalanobis_distances(x, loc, scatter)
    if p <= 20:
        exact = [exact_distance(row, loc, scatter) for row in x]
        np.testing.assert_allclose(got, exact, rtol=1e12 * 2.0**-52)
    else:
        np.testing.assert_allclose(got, numpy_distances(x, loc, scatter), rtol=1e-4)


def test_scatters_beyond_the_reach_of_double_precision_are_singular():
    rng = np.random.default_rng(3)
    for p in (2, 20, 100):
        scatter = worst_case_scatter(rng, p, 1e17)
        assert_raises_exactly(lambda: sp.mahalanobis_distances(np.zeros((1, p)), np.zeros(p), scatter),
                              sp.RobustError, SINGULAR)


def test_only_the_lower_triangle_of_the_scatter_is_read():
    rng = np.random.default_rng(3)
    scatter, _ = random_spd(rng, [1.0, 2.0, 3.0])
    junk = scatter.copy()
    junk[np.triu_indices(3, 1)] = [np.nan, 1e300, -4.0]
    x = rng.standard_normal((10, 3))
    np.testing.assert_array_equal(sp.mahalanobis_distances(x, [0, 0, 0], junk),
                                  sp.mahalanobis_distances(x, [0, 0, 0], np.tril(scatter) + np.tril(scatter, -1).T))
    np.testing.assert_allclose(sp.mahalanobis_distances(x, [0, 0, 0], junk), numpy_distances(x, 0.0, scatter),
                               rtol=1e-12)


def test_rows_without_data_and_nan_rows():
    np.testing.assert_array_equal(sp.mahalanobis_distances(np.empty((0, 2)), [0, 0], np.eye(2)), np.empty(0))
    d = sp.mahalanobis_distances(np.array([[np.nan, 0.0], [0.0, 2.0]]), [0, 0], np.eye(2) * 4)
    assert math.isnan(d[0]) and d[1] == 1.0


X3 = np.ones((4, 3))


@pytest.mark.parametrize(
    "x, loc, scatter, message",
    [
        (X3, [0, 0], np.eye(3), "dimension mismatch: expected length 3, got 2"),
        (X3, [0, 0, 0], np.ones((4, 3)), "dimension mismatch: expected length 3, got 4"),
        (X3, [0, 0, 0], np.ones((3, 5)), "dimension mismatch: expected length 3, got 5"),
        (X3, [0, 0], np.ones((4, 3)), "dimension mismatch: expected length 3, got 2"),
        (np.ones((4, 2)), [0, 0, 0], np.eye(2), "dimension mismatch: expected length 2, got 3"),
        (np.ones((4, 2)), [0, 0], np.ones((2, 2)), SINGULAR),
        (np.ones((4, 2)), [0, 0], np.zeros((2, 2)), SINGULAR),
        (np.ones((4, 2)), [0, 0], np.diag([1.0, -1.0]), SINGULAR),
        (np.ones((4, 2)), [0, 0], np.array([[1.0, 0.0], [np.nan, 1.0]]), SINGULAR),
        (np.ones((4, 2)), [0, 0], np.array([[np.nan, 0.0], [0.0, 1.0]]), SINGULAR),
        (np.ones((4, 2)), [0, 0], np.diag([1.0, np.inf]), SINGULAR),
        (np.empty((0, 2)), [0, 0], np.ones((2, 2)), SINGULAR),
        (np.empty((0, 2)), [0, 0], np.diag([np.nan, 1.0]), SINGULAR),
    ],
)
def test_mahalanobis_errors(x, loc, scatter, message):
    assert_raises_exactly(lambda: sp.mahalanobis_distances(x, loc, scatter), sp.RobustError, message)


# ---- scatters singular in exact arithmetic --------------------------------

# The third column is the sum of the first two: every covariance of these
# rows is singular, and the last pivot of its factorisation is rounding.
ON_A_PLANE = np.array([[-5, 5, 0], [-1, -2, -3], [-8, 3, -5], [2, -5, -3], [5, -6, -1], [7, -9, -2]], float)
TINY = np.random.default_rng(5).standard_normal((20, 3)) * 1e-155
SUBSAMPLE_FAILED = "subsampling failed to produce a valid subset"


@pytest.mark.parametrize(
    "x, scatter",
    [
        # Rounding leaves the smallest eigenvalue at −5.5e-15 (NumPy's eigvalsh)
        # and the last pivot positive: distances of noise.
        (ON_A_PLANE, sp.classical_covariance(ON_A_PLANE)[1]),
        # Exactly positive definite, but the pivot 2⁻⁵⁰ is within rounding of 0.
        (ON_A_PLANE[:, :2], np.array([[1.0, 1.0], [1.0, 1.0 + 2.0**-50]])),
        # The covariance underflows to subnormals; its inverse overflows.
        (TINY, sp.classical_covariance(TINY)[1]),
    ],
)
def test_distances_under_a_scatter_singular_to_rounding_fail(x, scatter):
    assert_raises_exactly(lambda: sp.mahalanobis_distances(x, x.mean(axis=0), scatter), sp.RobustError, SINGULAR)


def test_far_rows_whose_terms_overflow_get_their_distance():
    # Under a strongly correlated scatter the two terms of x'S^-1x overflow
    # with opposite signs (their sum is NaN) for the first row, whose distance
    # still fits in a double; the second row's square does not fit.
    scatter = np.array([[1.0, 0.999], [0.999, 1.0]])
    a = 7e153
    x = np.array([[a, 1.01 * a], [1e200, 3e200], [0.0, 0.0]])
    with np.errstate(over="ignore"):
        assert not np.isfinite(x[0] * np.linalg.solve(scatter, x[0])).any()
    unit = x[0] / a
    expected = a * math.sqrt(unit @ np.linalg.solve(scatter, unit))
    d = sp.mahalanobis_distances(x, [0.0, 0.0], scatter)
    assert d[0] == pytest.approx(expected, rel=1e-11)
    assert d[1] == math.inf and d[2] == 0.0


def test_nan_location_gives_nan_distances():
    d = sp.mahalanobis_distances(np.array([[1.0, 2.0], [3.0, 4.0]]), [np.nan, 0.0], np.eye(2))
    assert np.isnan(d).all()


def test_fits_of_rows_on_a_plane_fail():
    # Every subset of the rows is singular, so FAST-MCD finds no start.
    assert_raises_exactly(lambda: sp.Ogk().fit(ON_A_PLANE), sp.RobustError, SINGULAR)
    assert_raises_exactly(lambda: sp.Mcd().fit(ON_A_PLANE), sp.RobustError, SUBSAMPLE_FAILED)
    for data in (ON_A_PLANE * 3e-156, TINY):
        assert_raises_exactly(lambda: sp.Ogk().fit(data), sp.RobustError, SINGULAR)
        assert_raises_exactly(lambda: sp.Mcd().fit(data), sp.RobustError, SUBSAMPLE_FAILED)


def sound_or_refused(estimator, x):
    """A fit must have a positive-definite scatter and finite distances on
    finite rows; refusing the data (any RobustError) is also sound."""
    try:
        fit = estimator.fit(x)
    except sp.RobustError:
        return True
    scatter = fit.shape if isinstance(fit, sp.TylerFit) else fit.scatter
    return np.linalg.eigvalsh(scatter).min() > 0 and np.isfinite(fit.distances).all()


def plane_data_sets():
    rng = np.random.default_rng(11)
    near_p = rng.integers(-9, 10, size=(6, 4)).astype(float)
    near_p[:, 3] = near_p[:, 0] - 2 * near_p[:, 1] + near_p[:, 2]
    repeats = np.array([[1, 2, 3], [4, 0, -1], [2, 5, 7], [-3, 1, 1]], float)[[0, 0, 1, 1, 1, 2, 2, 0, 1, 2, 3, 3]]
    repeats[:, 2] = repeats[:, 0] + repeats[:, 1]
    mostly = np.vstack([ON_A_PLANE, ON_A_PLANE[:4] * 2 + 1, [[3.0, 1.0, 9.0], [-2.0, 4.0, -7.0]]])
    return {"plane": ON_A_PLANE, "n near p": near_p, "repeated rows": repeats, "mostly on a plane": mostly,
            "1e-155": TINY}


ESTIMATORS = {"Ogk": sp.Ogk(), "Mcd": sp.Mcd(), "MScatter": sp.MScatter(), "Tyler": sp.Tyler()}


@pytest.mark.parametrize("estimator", ESTIMATORS.values(), ids=ESTIMATORS.keys())
@pytest.mark.parametrize("name", plane_data_sets().keys())
def test_data_on_a_hyperplane_fit_soundly_or_fail(estimator, name):
    assert sound_or_refused(estimator, plane_data_sets()[name])


def test_small_integer_data_never_fit_to_a_singular_scatter():
    # Small integer data often lie on a hyperplane (few rows, repeated rows, a
    # column built from others). Before this held, some 2 % of such fits
    # succeeded with a scatter that is not positive definite or NaN distances.
    rng = np.random.default_rng(20261214)
    unsound = []
    for _ in range(300):
        p = int(rng.integers(1, 5))
        x = rng.integers(-9, 10, size=(int(rng.integers(p + 1, p + 9)), p)).astype(float)
        if p >= 3:
            x[:, 2] = x[:, 0] + x[:, 1]
        x = x[np.sort(rng.integers(0, len(x), size=len(x)))] if rng.random() < 0.3 else x
        unsound += [(name, x) for name, est in ESTIMATORS.items() if not sound_or_refused(est, x)]
    assert unsound == []


# ---- classical_covariance ------------------------------------------------


@pytest.mark.parametrize("n, p", [(2, 1), (25, 3), (300, 6)])
def test_classical_covariance_matches_numpy(n, p):
    rng = np.random.default_rng(n * 10 + p)
    x = rng.standard_normal((n, p)) * np.arange(1, p + 1) + 100.0
    mean, covariance = sp.classical_covariance(x)
    np.testing.assert_allclose(mean, x.mean(axis=0), rtol=1e-14)
    np.testing.assert_allclose(covariance, np.atleast_2d(np.cov(x, rowvar=False)), rtol=1e-11)
    np.testing.assert_array_equal(covariance, covariance.T)


def test_classical_covariance_single_row_and_fresh_arrays():
    x = np.array([[1.5, -2.0, 7.0]])
    result = sp.classical_covariance(x)
    assert type(result) is tuple and len(result) == 2
    mean, covariance = result
    np.testing.assert_array_equal(mean, [1.5, -2.0, 7.0])
    np.testing.assert_array_equal(covariance, np.zeros((3, 3)))
    assert mean.dtype == covariance.dtype == np.float64
    mean[0] = 99.0
    covariance[0, 0] = 99.0
    assert x[0, 0] == 1.5
    again = sp.classical_covariance(x)
    assert again[0][0] == 1.5 and again[1][0, 0] == 0.0
    assert not np.shares_memory(again[0], x)


@pytest.mark.parametrize("value", [0.1, -3.7, 1e300, 5e-324])
def test_a_constant_variable_has_exactly_zero_variance(value):
    # The mean of n copies of 0.1 is not always 0.1, and the variance of the
    # deviations from it is rounding noise; the scatter must show the
    # variable's lack of spread as exact zeros, so that distances refuse it.
    for n in range(3, 200):
        x = np.column_stack([np.arange(float(n)), np.arange(float(n)) % 5, np.full(n, value)])
        mean, covariance = sp.classical_covariance(x)
        assert (covariance[2] == 0.0).all() and (covariance[:, 2] == 0.0).all(), n
        np.testing.assert_allclose(covariance[:2, :2], np.cov(x[:, :2], rowvar=False), rtol=1e-13)
        assert_raises_exactly(lambda: sp.mahalanobis_distances(x, mean, covariance), sp.RobustError, SINGULAR)


def test_a_column_with_a_nan_or_an_infinity_is_not_constant():
    x = np.column_stack([np.arange(6.0), np.full(6, 0.1)])
    for value in (np.nan, np.inf):
        x[3, 1] = value
        covariance = sp.classical_covariance(x)[1]
        assert np.isnan(covariance[1, 1])


def test_classical_covariance_without_rows_is_refused():
    assert_raises_exactly(lambda: sp.classical_covariance(np.empty((0, 3))), sp.RobustError,
                          "insufficient data: needed 1, got 0")
    mean, covariance = sp.classical_covariance(np.empty((4, 0)))
    assert mean.shape == (0,) and covariance.shape == (0, 0)


# ---- binding: arguments, texts, references -------------------------------


@pytest.mark.parametrize(
    "call, exc, start",
    [
        (lambda: sp.mahalanobis_distances(np.ones((2, 2), np.float32), [0, 0], np.eye(2)), TypeError, "argument 'x': "),
        (lambda: sp.mahalanobis_distances(np.ones(2), [0, 0], np.eye(2)), TypeError, "argument 'x': "),
        (lambda: sp.mahalanobis_distances([[1.0, 2.0]], [0, 0], np.eye(2)), TypeError, "argument 'x': "),
        (lambda: sp.mahalanobis_distances(np.ones((2, 2)), "00", np.eye(2)), TypeError, "argument 'loc': "),
        (lambda: sp.mahalanobis_distances(np.ones((2, 2)), [0, None], np.eye(2)), TypeError, "argument 'loc': "),
        (lambda: sp.mahalanobis_distances(np.ones((2, 2)), [0, 0], np.ones(2)), TypeError, "argument 'scatter': "),
        (lambda: sp.mahalanobis_distances(np.ones((2, 2)), [0, 0]), TypeError, "mahalanobis_distances() "),
        (lambda: sp.classical_covariance(np.ones((2, 2), int)), TypeError, "argument 'x': "),
        (lambda: sp.classical_covariance(), TypeError, "classical_covariance() "),
        (lambda: sp.distance_cutoff(2, "0.5"), TypeError, "argument 'quantile': "),
        (lambda: sp.distance_cutoff(2.0, 0.5), TypeError, "argument 'p': "),
        (lambda: sp.distance_cutoff(-1, 0.5), OverflowError, ""),
        (lambda: sp.distance_cutoff(2**64, 0.5), OverflowError, ""),
        (lambda: sp.distance_cutoff(2, 0.5, 1), TypeError, "distance_cutoff() "),
        (lambda: sp.outlier_flags("123", 2, 0.5), TypeError, "argument 'distances': "),
        (lambda: sp.outlier_flags([1.0], -2, 0.5), OverflowError, ""),
        (lambda: sp.outlier_flags([1.0], 2, None), TypeError, "argument 'quantile': "),
        (lambda: sp.outlier_flags([1.0], 2, quantile=0.5, q=1), TypeError, "outlier_flags() "),
    ],
)
def test_argument_failures(call, exc, start):
    assert_raises_exactly(call, exc, start, prefix=True)


def test_keyword_arguments():
    x = np.array([[3.0, 4.0]])
    assert sp.mahalanobis_distances(scatter=np.eye(2), loc=[0, 0], x=x)[0] == 5.0
    assert sp.distance_cutoff(quantile=0.5, p=2) == sp.distance_cutoff(2, 0.5)
    assert sp.outlier_flags(quantile=0.5, p=2, distances=[9.0]) == [True]
    assert sp.classical_covariance(x=x)[0].tolist() == [3.0, 4.0]


@pytest.mark.parametrize(
    "function, signature, doc",
    [
        (sp.mahalanobis_distances, "(x, loc, scatter)",
         "Robust Mahalanobis distances of every row of ``X`` given a location ``loc``\n"
         "(``p``-vector) and an SPD scatter ``scatter`` (``p × p``)."),
        (sp.classical_covariance, "(x)",
         "The classical (non-robust) mean and unbiased sample covariance of ``X``,\n"
         "returned as ``(mean, covariance)``."),
        (sp.distance_cutoff, "(p, quantile)",
         "The distance cutoff ``√χ²_{p, quantile}`` for flagging outliers on ``p``\nvariables."),
        (sp.outlier_flags, "(distances, p, quantile)",
         "Flag ``distances`` exceeding ``distance_cutoff(p, quantile)``."),
    ],
)
def test_function_texts(function, signature, doc):
    assert function.__text_signature__ == signature
    assert function.__doc__ == doc


def test_inputs_untouched_and_reference_counts_flat():
    x = np.array([[1.0, 2.0], [3.0, 5.0], [4.0, 4.0]])
    scatter = np.array([[2.0, 0.5], [0.5, 1.0]])
    loc = [1.0, 1.0]
    distances = [0.5, 4.0]
    copies = (x.copy(), scatter.copy())
    with reference_counts_kept(x, scatter, loc, distances):
        for _ in range(100):
            sp.mahalanobis_distances(x, loc, scatter)
            sp.classical_covariance(x)
            sp.outlier_flags(distances, 2, 0.975)
            with pytest.raises(sp.RobustError):
                sp.mahalanobis_distances(x, loc, np.zeros((2, 2)))
    np.testing.assert_array_equal(x, copies[0])
    np.testing.assert_array_equal(scatter, copies[1])
    x[0, 0] = 10.0  # the read borrows were released
