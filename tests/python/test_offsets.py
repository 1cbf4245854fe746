"""Data far from the origin: every location estimate moves with the data and
every scale, scatter and distance stays as it is.

The reference for data x = c + z stored at an offset c is the fit of the same
stored numbers moved exactly to the origin, x - c (each difference is exact:
its operands are within a factor of two of each other), moved back. A
location must land within a few units in the last place of the offset of
c + fit(x - c), and a scale, scatter or distance within rtol 1e-6.
"""

import math
from fractions import Fraction

import numpy as np
import pytest

import sarvek_py as sp

# Offsets in spreads of the data, from where plain sums start to drift to
# where the stored values keep about three bits of their spread.
OFFSETS = [1e4, 3.3e6, -2.7e8, 7.1e10, -1e12, 2.5e13, -934647086299193.1]
LOSSES = ["least_squares", "l1", "huber", "tukey", "cauchy", "welsch", "andrews", "hampel"]
ULPS = 4
# Ogk's raw location moves by about 1e-11 spreads when its data move by 0.01
# at the origin (its rotation follows eigenvectors of nearly equal
# eigenvalues), so that much is allowed besides the offset's rounding.
SLACK = 1e-10


def moved(x, c):
    """x - c, checked to be exact."""
    d = x - c
    assert np.array_equal(d + c, x)
    return d


def offsets_per_column(offset, p):
    """Offsets of the magnitude `offset`, of mixed signs and sizes per column."""
    return offset * np.array([1.0, -0.7390851332151607, 1.3247179572447458, -0.5772156649015329][:p])


def assert_location(got, offset, expected, slack=0.0):
    """Within ULPS units in the last place of the offset, plus `slack`."""
    allowed = ULPS * np.spacing(np.abs(np.asarray(offset, dtype=float))) + slack
    assert np.all(np.abs(np.asarray(got) - np.asarray(expected)) <= allowed), (got, expected)


def sample(offset, n=300, seed=0):
    z = np.random.default_rng(seed).standard_normal(n)
    return offset + z


ONE_D = (
    [(f"m_location[{loss}]", lambda v, loss=loss: sp.m_location(v, loss=loss).estimate) for loss in LOSSES]
    + [
        ("trimmed_mean[0]", lambda v: sp.trimmed_mean(v, 0.0)),
        ("trimmed_mean[0.1]", lambda v: sp.trimmed_mean(v, 0.1)),
        ("winsorized_mean[0]", lambda v: sp.winsorized_mean(v, 0.0)),
        ("winsorized_mean[0.2]", lambda v: sp.winsorized_mean(v, 0.2)),
    ]
)


@pytest.mark.parametrize("name, estimate", ONE_D, ids=[name for name, _ in ONE_D])
@pytest.mark.parametrize("offset", OFFSETS)
def test_one_dimensional_locations_move_with_the_data(name, estimate, offset):
    for n, seed in [(5, 1), (300, 0), (5000, 2)]:
        x = sample(offset, n, seed)
        assert_location(estimate(x), offset, offset + estimate(moved(x, offset)))


@pytest.mark.parametrize("offset", OFFSETS)
def test_m_location_with_either_scale_moves_with_the_data(offset):
    x = sample(offset)
    for loss in LOSSES:
        for scale in ["mad", "huber_proposal2"]:
            got = sp.m_location(x, loss=loss, scale=scale)
            reference = sp.m_location(moved(x, offset), loss=loss, scale=scale)
            assert_location(got.estimate, offset, offset + reference.estimate)
            assert got.scale == pytest.approx(reference.scale, rel=1e-6)


@pytest.mark.parametrize("scale", ["mad", "qn", "sn", "huber_proposal2"])
@pytest.mark.parametrize("offset", OFFSETS)
def test_scales_stay_as_they_are(scale, offset):
    x = sample(offset)
    estimator = getattr(sp, scale)()
    assert estimator.scale(x) == pytest.approx(estimator.scale(moved(x, offset)), rel=1e-6)


def test_means_stay_inside_their_data():
    x = -934647086299193.1 + np.random.default_rng(0).standard_normal(300)
    # The exact mean of the stored values, rounded once.
    exact = float(sum(Fraction(v) for v in x) / len(x))
    for mean in [sp.trimmed_mean(x, 0.0), sp.winsorized_mean(x, 0.0), sp.m_location(x, loss="least_squares").estimate]:
        assert x.min() <= mean <= x.max()
        assert abs(mean - exact) <= np.spacing(abs(exact))


def test_trimmed_mean_of_a_long_sample_is_its_exact_mean():
    # n = 5000 at 2.5e10: plain sums drift by about 20 units in the last place.
    x = 2.5e10 + np.random.default_rng(5).standard_normal(5000)
    v = np.sort(x)[500:4500]
    exact = float(sum(Fraction(t) for t in v) / len(v))
    assert abs(sp.trimmed_mean(x, 0.1) - exact) <= np.spacing(exact)


@pytest.mark.parametrize(
    "data",
    [
        [100000000.19, 99999999.48, 99999999.59, 99999997.56, 100000001.8],
        *[1.7e9 + 10 * np.random.default_rng(seed).standard_normal(50) for seed in range(20)],
        *[1e8 + np.random.default_rng(seed).standard_normal(n) for seed, n in [(1, 10), (2, 100), (3, 1000)]],
    ],
)
@pytest.mark.parametrize("loss", LOSSES)
def test_m_location_converges_far_from_the_origin(data, loss):
    # Timestamps and readings on a large baseline: the step never falls below
    # tol * s in the offset's own units, yet the estimate exists.
    data = np.asarray(data)
    fit = sp.m_location(data, loss=loss)
    origin = data[0]
    assert_location(fit.estimate, origin, origin + sp.m_location(moved(data, origin), loss=loss).estimate)


@pytest.mark.parametrize("loss, seed", [("cauchy", 0), ("tukey", 1), ("l1", 1), ("cauchy", 1)])
def test_m_location_with_tol_zero_stops_within_the_rounding_of_the_estimate(loss, seed):
    # With tol = 0 these iterates end alternating in their last bit; a step
    # below the rounding of theta cannot be told from noise.
    x = np.random.default_rng(seed).standard_normal(101) + 3.0
    fit = sp.m_location(x, loss=loss, tol=0.0, max_iter=1000)
    loose = sp.m_location(x, loss=loss, tol=1e-14, max_iter=1000)
    assert abs(fit.estimate - loose.estimate) <= 4 * np.spacing(loose.estimate)


# ---- matrices ---------------------------------------------------------------


def matrix(offset, n=300, p=3, seed=0, per_column=False):
    c = offsets_per_column(offset, p) if per_column else np.full(p, float(offset))
    # Offsets themselves rounded as stored, so that x - c is exact.
    x = c + np.random.default_rng(seed).standard_normal((n, p))
    return x, c


MATRIX_FITS = [
    ("classical_covariance", lambda x: sp.classical_covariance(x)),
    ("Ogk", lambda x: _scatter(sp.Ogk().fit(x))),
    ("Ogk[raw]", lambda x: _scatter(sp.Ogk(reweight=False).fit(x))),
    ("Ogk[mad]", lambda x: _scatter(sp.Ogk(scale="mad").fit(x))),
    ("MScatter", lambda x: _scatter(sp.MScatter().fit(x))),
    ("MScatter[tukey]", lambda x: _scatter(sp.MScatter(loss="tukey").fit(x))),
]


def _scatter(fit):
    return fit.location, fit.scatter, fit.distances


@pytest.mark.parametrize("name, fit", MATRIX_FITS, ids=[name for name, _ in MATRIX_FITS])
@pytest.mark.parametrize("per_column", [False, True], ids=["common", "per_column"])
@pytest.mark.parametrize("offset", OFFSETS)
def test_location_scatter_fits_move_with_the_data(name, fit, per_column, offset):
    x, c = matrix(offset, per_column=per_column)
    got, reference = fit(x), fit(moved(x, c))
    assert_location(got[0], c, c + reference[0], SLACK)
    for value, expected in zip(got[1:], reference[1:]):
        np.testing.assert_allclose(value, expected, rtol=1e-6, atol=1e-6 * np.abs(expected).max())


def exact_mean_covariance(rows):
    """The mean and covariance (divisor k - 1) of `rows` in exact arithmetic,
    the covariance rounded once."""
    k, p = rows.shape
    columns = [[Fraction(v) for v in rows[:, j]] for j in range(p)]
    means = [sum(col) / k for col in columns]
    cov = np.empty((p, p))
    for a in range(p):
        for b in range(p):
            total = sum((u - means[a]) * (v - means[b]) for u, v in zip(columns[a], columns[b]))
            cov[a, b] = float(total / (k - 1))
    return np.array([float(m) for m in means]), cov


def assert_multiple_of_exact_covariance(x, rows, location, scatter):
    mean, cov = exact_mean_covariance(x[rows])
    assert_location(location, mean, mean)
    factor = scatter[0, 0] / cov[0, 0]
    np.testing.assert_allclose(scatter, factor * cov, rtol=1e-6, atol=1e-6 * factor * np.abs(cov).max())
    assert 1.0 <= factor < 3.0  # a consistency factor, not a stray scale


@pytest.mark.parametrize("per_column", [False, True], ids=["common", "per_column"])
@pytest.mark.parametrize("offset", [1e4, -2.7e8, 1e12, 3e14, -934647086299193.1])
def test_mcd_scatters_are_multiples_of_their_rows_covariance(per_column, offset):
    # Mcd's search may take another local optimum at an offset; whichever it
    # takes, each scatter is its consistency factor times the exact covariance
    # of the rows it keeps, and each location their exact mean.
    x, _ = matrix(offset, n=120, per_column=per_column)
    fit = sp.Mcd().fit(x)
    assert_multiple_of_exact_covariance(x, fit.support, fit.raw_location, fit.raw_scatter)
    assert_multiple_of_exact_covariance(x, np.flatnonzero(fit.weights == 1.0), fit.location, fit.scatter)


# ---- units ------------------------------------------------------------------


@pytest.mark.parametrize("k", [-1000, -600, -500, -100, -3, -1, 1, 2, 5, 100, 300, 510, 600])
def test_m_scatter_scales_by_powers_of_two_bit_for_bit(k):
    z = np.random.default_rng(7).standard_normal((100, 2))
    base = sp.MScatter().fit(z)
    if not -511 <= k <= 511:
        # The scatter, about 4^k, is not a normal double.
        with pytest.raises(sp.RobustError, match="singular"):
            sp.MScatter().fit(np.ldexp(z, k))
        return
    scaled = sp.MScatter().fit(np.ldexp(z, k))
    assert np.array_equal(scaled.location, np.ldexp(base.location, k))
    assert np.array_equal(scaled.scatter, np.ldexp(base.scatter, 2 * k))
    assert np.array_equal(scaled.distances, base.distances)


def test_m_scatter_stops_as_at_the_origin():
    # The fit at 1e8 and the fit of the data in units 2^-100 are the fit of
    # the data at hand, not an early stop.
    z = np.random.default_rng(7).standard_normal((100, 2))
    base = sp.MScatter(tol=1e-12).fit(z)
    for x, back in [(z + 1e8, lambda f: (f.location - 1e8, f.scatter)), (np.ldexp(z, -100), lambda f: (np.ldexp(f.location, 100), np.ldexp(f.scatter, 200)))]:
        location, scatter = back(sp.MScatter().fit(x))
        np.testing.assert_allclose(scatter, base.scatter, rtol=1e-6)
        np.testing.assert_allclose(location, base.location, atol=1e-6)


# ---- exact planes -------------------------------------------------------------


def integer_plane(offset, per_column=False):
    x = np.random.default_rng(3).integers(-50, 50, (60, 6)).astype(float)
    x[:, 5] = x[:, 0] + x[:, 1] - x[:, 2]
    shift = np.round(offsets_per_column(offset, 4)[[0, 1, 2, 3, 0, 1]]) if per_column else offset
    return x + shift


PLANE_FITS = [
    ("MScatter", lambda x: sp.MScatter().fit(x)),
    ("Ogk", lambda x: sp.Ogk().fit(x)),
    ("Mcd", lambda x: sp.Mcd().fit(x)),
    ("mahalanobis_distances", lambda x: sp.mahalanobis_distances(x, *sp.classical_covariance(x))),
]


@pytest.mark.parametrize("name, fit", PLANE_FITS, ids=[name for name, _ in PLANE_FITS])
@pytest.mark.parametrize("offset, per_column", [(0.0, False), (1e6, False), (1e12, False), (1e15, False), (1e12, True), (1e15, True)])
def test_exact_planes_fail_at_any_offset(name, fit, offset, per_column):
    x = integer_plane(offset, per_column)
    # The stored values lie exactly on the plane.
    intercept = x[:, 5] - x[:, 0] - x[:, 1] + x[:, 2]
    assert np.all(intercept == intercept[0])
    with pytest.raises(sp.RobustError):
        fit(x)
