"""Mcd and McdFit: FAST-MCD against R's covMcd and against closed forms, the
reweighting rule, reproducibility, every error, Ctrl-C and the texts.

The R numbers were taken once with R 4.2.2 and robustbase 0.95.0 (Debian's
r-cran-robustbase):

    library(robustbase); options(digits = 17)
    m <- covMcd(x, alpha = 0.5, nsamp = "best", use.correction = FALSE)
    m$crit; sort(m$best) - 1; m$raw.center; m$raw.cov; m$center; m$cov
    which(m$raw.weights == 0) - 1

with x <- as.matrix(starsCYG) (log.Te, log.light) and
x <- as.matrix(stackloss[, 1:3]). alpha = 0.5 gives h = (n + p + 1) %/% 2,
our default ⌈(n + p)/2⌉ for both (25 and 12); nsamp = "best" starts from every
(p + 1)-subset, and nsamp = 500 gives the same numbers. crit is the log of the
determinant of the support's covariance (divisor h − 1), our objective;
raw.cov is that covariance times the factor MCDcons(p, h/n), our
chi2_consistency_factor(h, n, p); R's reweighting keeps the rows with
mah < qchisq(0.975, p) and multiplies their covariance by MCDcons(p, k/n), as
ours does (with ≤, which no row here meets with equality).

The stack-loss optimum is also the global one: all choose(21, 12) = 293930
subsets, each scored with NumPy 2.4.6 as np.linalg.slogdet(np.cov(x[s].T)),
give 5.472581042681673 for this support and 6.016904072421456 for the next.
"""

import math
import textwrap

import numpy as np
import pytest
from scipy import stats

import sarvek_py as sp
from sarvek_py import RobustError

from reference import assert_fresh_array, assert_raises_exactly, interrupt_child, reference_counts_kept

DEFAULT_SEED = 298671853
REWEIGHT_QUANTILE = 0.975

R_COVMCD = {
    "stars": {
        "crit": -8.0312151977239576,
        "best": [0, 1, 3, 5, 7, 9, 11, 12, 15, 23, 24, 25, 27, 31, 32, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45],
        "raw_center": [4.4648000000000003, 5.1883999999999997],
        "raw_cov": [[0.012955308244372511, 0.031087016678922639], [0.031087016678922639, 0.302312614889143072]],
        "center": [4.4090243902439026, 4.9490243902439026],
        "cov": [[0.016871048764909486, 0.050344033258672878], [0.050344033258672878, 0.350427407285917758]],
        "rejected": [6, 10, 13, 19, 29, 33],
    },
    "stackloss": {
        "crit": 5.4725810426816732,
        "best": [3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 19],
        "raw_center": [59.5, 20.833333333333332, 87.333333333333329],
        "raw_cov": [
            [11.194597915102143, 10.409012096498484, 10.212615641847570],
            [10.409012096498484, 16.431836705793206, 10.932735975567590],
            [10.212615641847570, 10.932735975567590, 41.374186446459383],
        ],
        "center": [59.499999999999993, 20.833333333333332, 87.333333333333329],
        "cov": [
            [11.194597915102142, 10.409012096498481, 10.212615641847570],
            [10.409012096498481, 16.431836705793206, 10.932735975567590],
            [10.212615641847570, 10.932735975567590, 41.374186446459376],
        ],
        "rejected": [0, 1, 2, 14, 15, 16, 17, 18, 20],
    },
}
STACKLOSS_EXHAUSTIVE_OPTIMUM = 5.472581042681673


def reference_data(name):
    if name == "stars":
        x, y = sp.datasets.stars_cyg()
        return np.column_stack([x[:, 0], y])
    return sp.datasets.stackloss()[0]


def contaminated(n=200, p=3, seed=20261214):
    """Correlated normal rows, the first fifth shifted away."""
    rng = np.random.default_rng(seed)
    a = np.tril(rng.uniform(-0.5, 1.0, (p, p))) + np.eye(p)
    x = rng.standard_normal((n, p)) @ a.T
    x[: n // 5] += np.linspace(4.0, -3.0, p)
    return x


def consistency_factor(k, n, p):
    """r / P(χ²_{p+2} ≤ χ²_p quantile of r), r = k/n, with SciPy; 1 at r = 1."""
    r = k / n
    return 1.0 if r >= 1 else r / stats.chi2.cdf(stats.chi2.ppf(r, p), p + 2)


def mahalanobis(x, location, scatter):
    centred = x - location
    return np.sqrt(np.einsum("ij,ij->i", centred @ np.linalg.inv(scatter), centred))


# ---- against R's covMcd ----------------------------------------------------------


@pytest.mark.parametrize("name", sorted(R_COVMCD))
def test_raw_and_reweighted_estimates_match_covmcd(name):
    ref = R_COVMCD[name]
    fit = sp.Mcd().fit(reference_data(name))
    assert fit.support == ref["best"]
    assert fit.objective == pytest.approx(ref["crit"], rel=1e-12)
    np.testing.assert_allclose(fit.raw_location, ref["raw_center"], rtol=1e-13)
    np.testing.assert_allclose(fit.raw_scatter, ref["raw_cov"], rtol=1e-11)
    np.testing.assert_allclose(fit.location, ref["center"], rtol=1e-13)
    np.testing.assert_allclose(fit.scatter, ref["cov"], rtol=1e-11)
    assert np.flatnonzero(fit.weights == 0.0).tolist() == ref["rejected"]


def test_stackloss_objective_is_the_exhaustive_optimum():
    assert sp.Mcd().fit(reference_data("stackloss")).objective == pytest.approx(
        STACKLOSS_EXHAUSTIVE_OPTIMUM, rel=1e-12)


# ---- the raw estimate, the C-step and the reweighting, from their definitions -----


@pytest.mark.parametrize("coverage", [None, 0.75, 0.9])
def test_raw_estimate_is_the_supports_mean_and_scaled_covariance(coverage):
    x = contaminated()
    n, p = x.shape
    fit = sp.Mcd(coverage=coverage, reweight=False).fit(x)
    rows = x[fit.support]
    h = fit.coverage
    np.testing.assert_allclose(fit.raw_location, rows.mean(axis=0), rtol=1e-13, atol=1e-15)
    np.testing.assert_allclose(fit.raw_scatter, np.cov(rows.T) * consistency_factor(h, n, p), rtol=1e-12)
    assert fit.objective == pytest.approx(np.linalg.slogdet(np.cov(rows.T))[1], rel=1e-12)


# Shapes whose C-steps run over several blocks of rows with a ragged last
# one, besides the small default.
SHAPES = [(200, 3), (2999, 10), (2001, 1), (1500, 17)]


@pytest.mark.parametrize("n, p", SHAPES)
def test_support_is_a_fixed_point_of_the_c_step(n, p):
    # The refinement stops when a C-step returns the subset it started from:
    # the h rows nearest to the support's own mean and covariance.
    x = contaminated(n, p)
    fit = sp.Mcd(reweight=False, n_subsamples=50).fit(x)
    rows = x[fit.support]
    d = mahalanobis(x, rows.mean(axis=0), np.atleast_2d(np.cov(rows.T)))
    nearest = np.sort(np.argsort(d, kind="stable")[: fit.coverage])
    assert fit.support == nearest.tolist()
    if p > 1:  # a shift of 4 on one variable leaves the two groups overlapping
        assert set(fit.support).isdisjoint(range(n // 5))  # none of the shifted rows
    h = fit.coverage
    np.testing.assert_allclose(fit.raw_location, rows.mean(axis=0), rtol=1e-12, atol=1e-14)
    np.testing.assert_allclose(fit.raw_scatter, np.atleast_2d(np.cov(rows.T)) * consistency_factor(h, n, p),
                               rtol=1e-11, atol=1e-15)


def test_reweighting_keeps_the_rows_within_the_chi2_cutoff():
    x = contaminated()
    n, p = x.shape
    fit = sp.Mcd().fit(x)
    raw_d = mahalanobis(x, fit.raw_location, fit.raw_scatter)
    kept = raw_d**2 <= stats.chi2.ppf(REWEIGHT_QUANTILE, p)
    np.testing.assert_array_equal(fit.weights, kept.astype(float))
    location = x[kept].mean(axis=0)
    scatter = np.cov(x[kept].T) * consistency_factor(kept.sum(), n, p)
    np.testing.assert_allclose(fit.location, location, rtol=1e-12, atol=1e-14)
    np.testing.assert_allclose(fit.scatter, scatter, rtol=1e-11)
    np.testing.assert_allclose(fit.distances, mahalanobis(x, location, scatter), rtol=1e-10)
    assert fit.outliers(REWEIGHT_QUANTILE)[:40] == [True] * 40


def test_without_reweighting_the_raw_estimate_is_primary():
    x = contaminated()
    fit = sp.Mcd(reweight=False).fit(x)
    np.testing.assert_array_equal(fit.location, fit.raw_location)
    np.testing.assert_array_equal(fit.scatter, fit.raw_scatter)
    np.testing.assert_array_equal(fit.weights, np.ones(len(x)))
    np.testing.assert_allclose(fit.distances, mahalanobis(x, fit.raw_location, fit.raw_scatter), rtol=1e-10)
    # The raw estimate does not depend on the reweighting.
    reweighted = sp.Mcd().fit(x)
    assert reweighted.support == fit.support
    np.testing.assert_array_equal(reweighted.raw_scatter, fit.raw_scatter)


def test_full_coverage_gives_the_classical_covariance():
    x = contaminated(n=30)
    fit = sp.Mcd(coverage=1.0, reweight=False).fit(x)
    assert fit.support == list(range(30)) and fit.coverage == 30
    np.testing.assert_allclose(fit.raw_scatter, np.cov(x.T), rtol=1e-12)  # factor 1
    assert fit.objective == pytest.approx(np.linalg.slogdet(np.cov(x.T))[1], rel=1e-12)
    assert fit.breakdown_point == 1 / 30


@pytest.mark.parametrize(
    "n, p, coverage, h",
    [
        (20, 2, None, 11),  # ⌈(n + p)/2⌉
        (21, 2, None, 12),
        (20, 2, 0.75, 15),  # ⌊c·n⌋
        (10, 5, 0.51, 6),  # ⌊5.1⌋ = 5, raised to p + 1
        (20, 2, 1.0, 20),
    ],
)
def test_subset_size_and_breakdown_point(n, p, coverage, h):
    fit = sp.Mcd(coverage=coverage).fit(contaminated(n, p))
    assert fit.coverage == h
    assert len(fit.support) == h and fit.support == sorted(set(fit.support))
    assert all(type(i) is int for i in fit.support)
    assert fit.breakdown_point == (n - h + 1) / n


def test_single_variable_takes_the_same_road():
    # 50 zeros and 1 … 50: the tightest 51 rows are the zeros and 1, whose
    # variance is 50/51 / 50 = 1/51.
    x = np.concatenate([np.zeros(50), np.arange(1.0, 51.0)]).reshape(-1, 1)
    fit = sp.Mcd(reweight=False).fit(x)
    assert fit.support == list(range(51))
    assert fit.objective == pytest.approx(math.log(1 / 51), rel=1e-13)


# ---- reproducibility ----------------------------------------------------------------


def test_the_default_seed_and_repeated_fits_give_identical_results():
    x = contaminated()
    fits = [sp.Mcd().fit(x), sp.Mcd(seed=None).fit(x), sp.Mcd(seed=DEFAULT_SEED).fit(x), sp.Mcd().fit(x)]
    for fit in fits[1:]:
        assert fit.support == fits[0].support and fit.objective == fits[0].objective
        np.testing.assert_array_equal(fit.scatter, fits[0].scatter)
        np.testing.assert_array_equal(fit.distances, fits[0].distances)


def test_a_step_budget_of_zero_acts_as_one():
    x = contaminated()
    zero, one = sp.Mcd(max_iter=0).fit(x), sp.Mcd(max_iter=1).fit(x)
    assert zero.support == one.support and zero.objective == one.objective
    np.testing.assert_array_equal(zero.raw_scatter, one.raw_scatter)


def test_other_seeds_search_other_starts():
    # The search is randomised: every seed reaches the same optimum on
    # well-separated data, but through different starts.
    x = contaminated()
    objectives = {sp.Mcd(seed=seed, n_subsamples=5, max_iter=1).fit(x).objective for seed in range(6)}
    assert len(objectives) > 1


# ---- rows with NaN -------------------------------------------------------------------


@pytest.mark.parametrize("value", [math.nan, math.inf, -math.inf])
def test_a_row_with_nan_or_infinity_is_never_selected(value):
    # NumPy's NaN has no sign bit: in IEEE total order it sorts after every
    # distance, as an infinite distance does.
    x = contaminated()
    x[100, 1] = value
    fit = sp.Mcd().fit(x)
    assert 100 not in fit.support and fit.weights[100] == 0.0
    assert not math.isfinite(fit.distances[100])
    assert np.isfinite(fit.scatter).all()
    assert fit.outliers(0.975)[:40] == [True] * 40  # the shifted rows


def test_a_nan_with_the_sign_bit_sorts_first_and_fails_every_start():
    # In total order such a NaN is the smallest distance, so every C-step
    # selects its row and gets a NaN covariance.
    x = contaminated()
    x[100, 1] = math.copysign(math.nan, -1.0)
    with pytest.raises(RobustError, match="^subsampling failed to produce a valid subset$"):
        sp.Mcd().fit(x)


# ---- one far outlier ------------------------------------------------------------------

FAR_VALUES = [1e6, 1e9, 1e20, 1e160, 1e200, 1e300]
# Row 0 of standard normal data, moved far out in one, two or every column.
FAR_OUTLIER_CASES = [
    (p, seed, columns, value)
    for p, seed, column_sets in [(2, 0, [[0], [0, 1]]), (3, 4, [[2], [0, 1], [0, 1, 2]])]
    for columns in column_sets
    for value in FAR_VALUES
]


def far_outlier_data(p, seed, columns, value):
    x = np.random.default_rng(seed).normal(size=(50, p))
    x[0, columns] = value
    return x


def far_distance(row, location, scatter):
    """The Mahalanobis distance with NumPy, in units of the largest centred
    coordinate so that nothing overflows on the way; inf when its square does
    not fit in a double."""
    centred = row - location
    unit = np.abs(centred).max()
    distance = unit * np.linalg.norm(np.linalg.solve(np.linalg.cholesky(scatter), centred / unit))
    with np.errstate(over="ignore"):
        return distance if np.isfinite(distance * distance) else math.inf


@pytest.mark.parametrize("p, seed, columns, value", FAR_OUTLIER_CASES)
def test_one_far_outlier_is_left_out_and_flagged(p, seed, columns, value):
    # Starts without row 0 never see its value, and no C-step selects it: on
    # these data the fit is, bit for bit, the one for the same row at a
    # moderate 1e3.
    x = far_outlier_data(p, seed, columns, value)
    fit = sp.Mcd().fit(x)
    moderate = sp.Mcd().fit(far_outlier_data(p, seed, columns, 1e3))
    assert 0 not in fit.support and fit.support == moderate.support
    assert fit.objective == moderate.objective
    for name in ("raw_location", "raw_scatter", "location", "scatter", "weights"):
        np.testing.assert_array_equal(getattr(fit, name), getattr(moderate, name))
    np.testing.assert_array_equal(fit.distances[1:], moderate.distances[1:])
    assert fit.weights[0] == 0.0 and fit.outliers(REWEIGHT_QUANTILE)[0]
    # Its squared distance may overflow, to +inf, never to a NaN.
    assert fit.distances[0] == pytest.approx(far_distance(x[0], fit.location, fit.scatter), rel=1e-12)


@pytest.mark.parametrize("columns", [[0, 1], [0, 1, 2]])
def test_a_sentinel_value_in_several_columns_of_one_row_is_an_outlier(columns):
    # A missing-value code such as 1e20 left in the data.
    for seed in range(20):
        x = np.random.default_rng(seed).normal(size=(50, 3))
        x[0, columns] = 1e20
        fit = sp.Mcd().fit(x)
        assert 0 not in fit.support and fit.outliers(REWEIGHT_QUANTILE)[0], seed


def correlated_normal(seed, n, p):
    """Normal rows with correlated variables and a centre of their own."""
    rng = np.random.default_rng(seed)
    mixing = np.triu(rng.uniform(-1, 1, (p, p)) + 2 * np.eye(p))
    return rng.standard_normal((n, p)) @ mixing + rng.standard_normal(p)


# n, p, seed, the far row (never the first) and its far columns
FAR_ROW_PLACES = [(30, 3, 2, 28, [1, 2]), (300, 10, 1521, 150, [1, 2, 4, 7, 8]), (300, 6, 3, 299, [0, 5]),
                  (300, 8, 4, 297, [2, 3, 7])]


@pytest.mark.parametrize("value", [1e35, 1e100, 1e300, 1.7976931348623157e308, -1.7976931348623157e308])
@pytest.mark.parametrize("n, p, seed, row, columns", FAR_ROW_PLACES)
def test_one_far_row_in_any_place_is_left_out_and_flagged(n, p, seed, row, columns, value):
    # Wherever the row stands, no start that holds it can win and no C-step
    # selects it: the fit is, bit for bit, the one for the row at 1e6.
    x = correlated_normal(seed, n, p)
    x[row, columns] = value
    moderate = x.copy()
    moderate[row, columns] = 1e6
    fit = sp.Mcd().fit(x)
    expected = sp.Mcd().fit(moderate)
    assert fit.support == expected.support and row not in fit.support
    assert fit.objective == expected.objective
    for name in ("raw_location", "raw_scatter", "location", "scatter", "weights"):
        np.testing.assert_array_equal(getattr(fit, name), getattr(expected, name))
    others = np.arange(n) != row
    np.testing.assert_array_equal(fit.distances[others], expected.distances[others])
    assert fit.distances[row] > 1e15 and fit.weights[row] == 0.0 and fit.outliers(REWEIGHT_QUANTILE)[row]


def support_offsets(x, support):
    """The support's rows less its first row: exact where all values share an
    offset far beyond their spread, so that NumPy's moments stay accurate."""
    rows = x[support]
    return rows - rows[0]


@pytest.mark.parametrize("offset", [1e13, 1e14, 3e14])
@pytest.mark.parametrize("n, p", [(400, 3), (200, 6)])
def test_rows_at_a_large_common_offset_fit(offset, n, p):
    # These rows spread over only a few units in the last place of their
    # values, more than any plane computed in floating point does. The fit
    # is an MCD fit all the same: its support is the fixed point of a C-step
    # and its objective the log-determinant of the support's covariance.
    x = offset + np.random.default_rng(p).standard_normal((n, p))
    fit = sp.Mcd(reweight=False).fit(x)
    centred = support_offsets(x, fit.support)
    covariance = np.cov(centred.T)
    assert fit.objective == pytest.approx(np.linalg.slogdet(covariance)[1], rel=1e-10)
    # The values are whole multiples of 1/16 here: ties in distance
    # are common, and NumPy may order them otherwise than the C-step.
    d = mahalanobis(x - x[fit.support[0]], centred.mean(axis=0), covariance)
    inside = np.isin(np.arange(n), fit.support)
    assert d[inside].max() <= d[~inside].min() * (1 + 1e-9)
    assert np.isfinite(fit.distances).all()


def test_rotated_rows_of_very_unequal_spread_at_an_offset_fit():
    # Spreads from 1 down to 1e-4 along rotated axes, at an offset of 1e10:
    # 1e14 times the least spread.
    rng = np.random.default_rng(2)
    q = np.linalg.qr(rng.standard_normal((10, 10)))[0]
    x = 1e10 + (rng.standard_normal((1000, 10)) * np.geomspace(1, 1e-4, 10)) @ q
    fit = sp.Mcd(reweight=False).fit(x)
    covariance = np.cov(support_offsets(x, fit.support).T)
    assert fit.objective == pytest.approx(np.linalg.slogdet(covariance)[1], rel=1e-10)


def plane_in_floating_point(kind, offset, seed, n=200, p=5):
    rng = np.random.default_rng(seed)
    if kind == "rows summing to 1":
        return rng.dirichlet(np.ones(p), n) + offset
    x = offset + rng.standard_normal((n, p))
    if kind == "sum of two columns":
        x[:, -1] = x[:, 0] + x[:, 1]
    else:
        x[:, -1] = x[:, :-1] @ rng.uniform(-1, 1, p - 1)
    return x


@pytest.mark.parametrize("offset", [0.0, 1e3, 1e6, 1e12, 3e14, 1e15])
@pytest.mark.parametrize("kind", ["sum of two columns", "combination of all columns", "rows summing to 1"])
def test_rows_on_a_plane_computed_in_floating_point_fail_at_any_offset(kind, offset):
    # Such rows sit within their rounding of the plane, below what genuine
    # rows at the largest offsets above leave.
    for seed in range(3):
        with pytest.raises(RobustError) as info:
            sp.Mcd().fit(plane_in_floating_point(kind, offset, seed))
        assert str(info.value) == NO_SUBSET


# ---- errors -----------------------------------------------------------------------------

SINGULAR = "design matrix is singular or rank-deficient"
NO_SUBSET = "subsampling failed to produce a valid subset"


@pytest.mark.parametrize(
    "settings, x, message",
    [
        ({}, np.empty((5, 0)), SINGULAR),
        ({}, np.empty((0, 0)), SINGULAR),
        ({}, np.ones((3, 2)), "insufficient data: needed 4, got 3"),
        ({"coverage": 0.5}, contaminated(20, 2), "invalid tuning constant: 0.5"),
        ({"coverage": 1.5}, contaminated(20, 2), "invalid tuning constant: 1.5"),
        ({"coverage": math.nan}, contaminated(20, 2), "invalid tuning constant: NaN"),
        ({"coverage": math.inf}, contaminated(20, 2), "invalid tuning constant: inf"),
        ({"coverage": 0.5}, np.empty((3, 0)), SINGULAR),  # p = 0 is tested first
        ({"coverage": 0.5}, np.ones((3, 2)), "insufficient data: needed 4, got 3"),  # then n
        ({"n_subsamples": 0}, contaminated(20, 2), NO_SUBSET),
        ({}, np.full((2000, 3), 0.1), NO_SUBSET),  # every row equal: no start has spread
        ({}, np.full((2000, 3), np.nan), NO_SUBSET),
        # The raw support is the 50 zeros and 1; reweighting rejects the 1 and
        # leaves rows without spread.
        ({}, np.concatenate([np.zeros(50), np.arange(1.0, 51.0)]).reshape(-1, 1), SINGULAR),
    ],
)
def test_library_failures(settings, x, message):
    estimator = sp.Mcd(**settings)
    with pytest.raises(RobustError) as info:
        estimator.fit(x)
    assert str(info.value) == message


def no_spread(kind, n=100_000):
    rng = np.random.default_rng(3)
    x = np.full((n, 3), 0.1)
    if kind == "equal rows and a NaN row":
        x[n // 2, 1] = math.nan
    elif kind == "equal rows and rows of infinities":
        x[::3] = math.inf
    elif kind == "one variable constant":
        x[:, [0, 2]] = rng.standard_normal((n, 2))
    elif kind == "three finite rows":
        x[3:] = math.nan
        x[:3] = rng.standard_normal((3, 3))
    elif kind == "three distinct rows":
        x[[5, n - 1]] = rng.standard_normal((2, 3))
    elif kind == "rows on a plane":
        x[:, :2] = rng.standard_normal((n, 2))
        x[:, 2] = x[:, 0] + x[:, 1]
    elif kind == "a repeated variable":
        x[:, :2] = rng.standard_normal((n, 2))
        x[:, 2] = x[:, 0]
    return x


@pytest.mark.parametrize("kind", ["equal rows", "equal rows and a NaN row", "equal rows and rows of infinities",
                                  "one variable constant", "three finite rows", "three distinct rows",
                                  "rows on a plane", "a repeated variable"])
def test_data_without_spread_in_every_direction_fail_on_large_samples(kind):
    # No subset of the finite rows spans the three dimensions, so no start
    # can succeed; the fit says so without trying every start on every row
    # (rows on a plane: after the first start that grows through all of them).
    with pytest.raises(RobustError) as info:
        sp.Mcd().fit(no_spread(kind))
    assert str(info.value) == NO_SUBSET


def collinear(p, n=100_000, far=False):
    """Counts with ties whose last column is the sum of the first two, one of
    them up to 10⁶: every subset lies on a hyperplane."""
    rng = np.random.default_rng(0)
    a = rng.integers(0, 10**6, n).astype(float)
    b = rng.integers(0, 4, n).astype(float)
    x = np.column_stack([a, b] + [rng.integers(0, 4, n).astype(float) for _ in range(p - 3)] + [a + b])
    if far:
        x[0] = 1e9  # off the hyperplane, far from every other row
    return x


@pytest.mark.parametrize("p, n, units, far", [(9, 100_000, None, False), (5, 100_000, "10^k", False),
                                               (5, 100_000, "2^k", False), (3, 100_000, "offset", False),
                                               (3, 20_000, None, True)])
def test_rows_on_a_hyperplane_fail_whatever_the_units(p, n, units, far):
    # No start can succeed: the fit says so as soon as a start needs more
    # than p + 1 rows (with one row off the plane, once every start has
    # grown to it). bench/bench_mcd_degenerate.py times these at n = 100,000.
    x = collinear(p, n, far)
    rng = np.random.default_rng(p)
    if units == "10^k":
        x = x * 10.0 ** rng.integers(-12, 13, p)
    elif units == "2^k":
        x = x * 2.0 ** rng.integers(-60, 61, p)
    elif units == "offset":
        x = x + 1e9
    with pytest.raises(RobustError) as info:
        sp.Mcd().fit(x)
    assert str(info.value) == NO_SUBSET


# ---- units of the columns ---------------------------------------------------------------


def units_cases():
    z = np.random.default_rng(0).standard_normal((100, 2))
    p = 17
    equicorrelated = np.random.default_rng(15).standard_normal((200, p)) @ np.linalg.cholesky(
        0.5 * np.eye(p) + 0.5).T
    pair = np.random.default_rng(2).standard_normal((150, 3))
    pair[:, 1] = pair[:, 0] + 1e-5 * pair[:, 1]  # correlation 1 − 5e-11
    counts = np.random.default_rng(3).poisson(3.0, (300, 4)).astype(float)
    gross = contaminated(200, 4)
    gross[:20] *= 1e4
    return {"rows twice": np.vstack([z, z]), "equicorrelated, p = 17": equicorrelated,
            "a pair at correlation 1 - 5e-11, rows twice": np.vstack([pair, pair]), "counts with ties": counts,
            "gross outliers": gross}


UNITS_CASES = units_cases()


@pytest.mark.parametrize("name", UNITS_CASES)
def test_columns_in_other_units_give_the_same_fit_in_those_units(name):
    # Multiplying a column by a power of two is exact, and so is every step
    # of the fit that it passes through: the fit in new units is the old one
    # in those units, bit for bit, however far apart the units are.
    x = UNITS_CASES[name]
    fit = sp.Mcd().fit(x)
    rng = np.random.default_rng(len(name))
    for exponents in [np.arange(x.shape[1]) * 40 % 121 - 60] + [rng.integers(-60, 61, x.shape[1]) for _ in range(3)]:
        units = 2.0 ** exponents
        scaled = sp.Mcd().fit(x * units)
        assert scaled.support == fit.support, exponents
        for field in ("raw_location", "location"):
            np.testing.assert_array_equal(getattr(scaled, field), getattr(fit, field) * units)
        for field in ("raw_scatter", "scatter"):
            np.testing.assert_array_equal(getattr(scaled, field), getattr(fit, field) * np.outer(units, units))
        np.testing.assert_array_equal(scaled.distances, fit.distances)
        assert scaled.outliers(REWEIGHT_QUANTILE) == fit.outliers(REWEIGHT_QUANTILE)
        assert scaled.objective == pytest.approx(fit.objective + 2 * math.log(2) * exponents.sum(), abs=1e-9)


@pytest.mark.parametrize("seed", [15, 16, 26])
def test_full_rank_data_in_units_twelve_orders_apart_fit(seed):
    p = 17
    z = np.random.default_rng(seed).standard_normal((200, p)) @ np.linalg.cholesky(0.5 * np.eye(p) + 0.5).T
    units = 10.0 ** np.arange(-8, 9)
    fit = sp.Mcd().fit(z * units)
    same = sp.Mcd().fit(z)
    assert fit.support == same.support
    np.testing.assert_allclose(fit.raw_scatter / np.outer(units, units), same.raw_scatter, rtol=1e-9)


# ---- thin but genuine subsets --------------------------------------------------------


def cond_gaussian(seed, n=60, p=20, cond=1e13):
    """Normal rows whose covariance has eigenvalues 1 … 1/cond along random axes."""
    rng = np.random.default_rng(seed)
    q = np.linalg.qr(rng.standard_normal((p, p)))[0]
    return rng.standard_normal((n, p)) * np.sqrt(np.geomspace(1.0, 1.0 / cond, p)) @ q.T


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_a_population_of_condition_number_1e13_fits(seed):
    # Subsets of 21 of these 20-variable rows have covariances whose pivots
    # carry a few significant bits only; the rows themselves span their 20
    # dimensions plainly, and those subsets are used.
    x = cond_gaussian(seed)
    for fit in (sp.Mcd().fit(x), sp.Ogk().fit(x)):
        units = np.sqrt(np.diag(fit.scatter))
        assert np.linalg.eigvalsh(fit.scatter / np.outer(units, units)).min() > 0
        assert np.isfinite(fit.distances).all()


def test_no_start_beside_gross_outliers_is_refused():
    # Six rows 1e4 times further out: starts that hold some of them are thin
    # but genuine, and the best fit grows from one of them. Its objective is
    # the log-determinant of its support's covariance (NumPy), and lower than
    # the -3.7576 of a search that refuses such starts.
    x = np.random.default_rng(156).standard_normal((60, 6))
    x[:6] *= 1e4
    fit = sp.Mcd().fit(x)
    assert fit.objective == pytest.approx(np.linalg.slogdet(np.cov(x[fit.support].T))[1], abs=1e-12)
    assert fit.objective < -3.79


@pytest.mark.parametrize(
    "arguments, error, message",
    [
        ((1.0,), TypeError, "Mcd.__new__() takes 0 positional arguments but 1 was given"),
        ({"reweight": 1}, TypeError, "argument 'reweight': 'int' object cannot be converted to "),
        ({"seed": -1}, OverflowError, ""),
        ({"n_subsamples": 2.0}, TypeError, "argument 'n_subsamples': "),
        ({"tol": None}, TypeError, "argument 'tol': "),
        ({"max_iter": None}, TypeError, "argument 'max_iter': "),
        ({"coverage": "0.75"}, TypeError, "argument 'coverage': "),
        ({"alpha": 0.75}, TypeError, "Mcd.__new__() got an unexpected keyword argument 'alpha'"),
    ],
)
def test_constructor_refuses_bad_arguments(arguments, error, message):
    args, kwargs = (arguments, {}) if isinstance(arguments, tuple) else ((), arguments)
    assert_raises_exactly(lambda: sp.Mcd(*args, **kwargs), error, message, prefix=True)


def test_constructor_accepts_numpy_scalars():
    fit = sp.Mcd(reweight=np.bool_(False), seed=np.uint64(DEFAULT_SEED), n_subsamples=np.int64(500)).fit(
        contaminated())
    assert fit.support == sp.Mcd(reweight=False).fit(contaminated()).support


@pytest.mark.parametrize("x", [[[1.0, 2.0]] * 5, np.ones((5, 2), dtype=np.float32), np.ones(5)])
def test_fit_takes_a_two_dimensional_float64_array_only(x):
    with pytest.raises(TypeError) as info:
        sp.Mcd().fit(x)
    assert str(info.value).startswith("argument 'x': ")


def test_fit_reads_strided_and_read_only_views_like_copies():
    x = contaminated()
    wide = np.asfortranarray(np.column_stack([x, x]))[:, ::2]
    frozen = x.copy()
    frozen.flags.writeable = False
    for view in (wide, frozen):
        assert sp.Mcd().fit(view).support == sp.Mcd().fit(x).support


# ---- the result object --------------------------------------------------------------------


def test_cutoff_and_outlier_flags():
    x = contaminated(p=2)
    fit = sp.Mcd().fit(x)
    assert fit.distance_cutoff(0.975) == pytest.approx(math.sqrt(-2 * math.log(0.025)), rel=1e-12)
    assert fit.distance_cutoff(quantile=0.5) == pytest.approx(math.sqrt(2 * math.log(2)), rel=1e-12)
    for q in (0.5, 0.9, 0.975, 0.999):
        assert fit.outliers(q) == (fit.distances > fit.distance_cutoff(q)).tolist()
    with pytest.raises(TypeError, match="^argument 'quantile': "):
        fit.outliers("0.975")
    with pytest.raises(TypeError, match=r"^McdFit.distance_cutoff\(\) missing 1 required positional argument"):
        fit.distance_cutoff()


def test_properties_are_fresh_copies_of_the_right_shape():
    x = contaminated()
    fit = sp.Mcd().fit(x)
    n, p = x.shape
    shapes = {"location": (p,), "scatter": (p, p), "distances": (n,), "weights": (n,),
              "raw_location": (p,), "raw_scatter": (p, p)}
    for name, shape in shapes.items():
        assert assert_fresh_array(lambda: getattr(fit, name), fill=0.0).shape == shape
    support = fit.support
    support.clear()
    assert len(fit.support) == fit.coverage
    with pytest.raises(AttributeError):
        fit.objective = 0.0


def test_reference_counts_stay_flat():
    x = contaminated()
    estimator = sp.Mcd()
    fit = estimator.fit(x)
    with reference_counts_kept(x, estimator, fit):
        for _ in range(20):
            estimator.fit(x)
            fit.scatter, fit.support, fit.outliers(0.975), fit.distance_cutoff(0.9)


def test_texts():
    assert sp.Mcd.__doc__ == (
        "FAST-MCD: affine-equivariant, 50%-breakdown robust covariance, reweighted\n"
        "(RMCD) by default. Reproducible by default; set ``seed`` for another run.")
    assert sp.Mcd.__text_signature__ == (
        "(*, coverage=None, n_subsamples=500, reweight=True, seed=None, tol=1e-8, max_iter=100)")
    assert sp.Mcd.fit.__text_signature__ == "($self, x)"
    assert sp.Mcd.fit.__doc__ == "Fit to the ``n × p`` data matrix ``X``."
    assert sp.McdFit.__doc__ == "A fitted Minimum Covariance Determinant estimate."
    for name in ("distance_cutoff", "outliers"):
        assert getattr(sp.McdFit, name).__text_signature__ == "($self, quantile)"
    assert sp.McdFit.distance_cutoff.__doc__ == "The distance cutoff ``√χ²_{p, quantile}``."
    assert sp.McdFit.outliers.__doc__ == "Flag each fitted row as an outlier (distance above the cutoff)."
    properties = [name for name, value in vars(sp.McdFit).items() if type(value).__name__ == "getset_descriptor"]
    assert properties == ["location", "scatter", "distances", "weights", "raw_location", "raw_scatter",
                          "support", "coverage", "objective", "breakdown_point"]
    assert sp.McdFit.objective.__doc__ == "The MCD objective: ``log det`` of the raw subset covariance."
    assert sp.McdFit.breakdown_point.__doc__ == "Breakdown point ``(n − h + 1)/n``."


# ---- Ctrl-C ---------------------------------------------------------------------------------


LONG_FITS = {
    "many starts": ("np.random.default_rng(1).standard_normal((20000, 4))", "sp.Mcd(n_subsamples=10**9)"),
    # The test of whether all finite rows span, on rows that lie on a plane.
    "rows on a plane": ("np.random.default_rng(1).standard_normal((100000, 99))"
                        " @ np.hstack([np.eye(99), np.eye(99)[:, :1] + np.eye(99)[:, 1:2]])", "sp.Mcd()"),
}


@pytest.mark.parametrize("data, estimator", LONG_FITS.values(), ids=LONG_FITS.keys())
def test_ctrl_c_stops_a_long_fit(tmp_path, data, estimator):
    script = textwrap.dedent(
        f"""
        import numpy as np
        import sarvek_py as sp
        x = {data}
        try:
            print("calling", flush=True)
            {estimator}.fit(x)
            print("finished")
        except KeyboardInterrupt:
            print("interrupted")
        except sp.RobustError:
            print("failed")
        """
    )
    done = interrupt_child(script, delay=0.1, cwd=tmp_path)
    assert done.stdout.split() == ["interrupted"], done.stderr
