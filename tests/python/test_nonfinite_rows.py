"""A row with an infinite coordinate is an outlier like any other: Mcd, Ogk,
MScatter and Tyler fit the other rows, give it the distance +inf and flag it,
and so does mahalanobis_distances under a given scatter. So are finite rows
out at the largest doubles, whose squared distances overflow.

Closed forms: a row holding ±inf (and no NaN) lies infinitely far from any
finite location under a positive definite scatter; a finite row whose true
distance d has d² beyond the largest double gets +inf too. The reference fit
for each case is the same estimator on the same data with those values at
±1e300 (a huge finite outlier, which the fits handle by their definitions),
compared bit for bit where the arithmetic of the two is the same; Tyler's
shape is also checked against a NumPy fixed point in which the row counts
with its direction, as every row does in Tyler's estimator.
"""

import math

import numpy as np
import pytest

import sarvek_py as sp
from sarvek_py import RobustError

from reference import total_order_median

INF = math.inf
BIGGEST = 1.7976931348623157e308
SINGULAR = "design matrix is singular or rank-deficient"


def normal(n, p, seed):
    return np.random.default_rng(seed).standard_normal((n, p))


def put(x, rows):
    x = x.copy()
    for i, values in rows.items():
        x[i] = values
    return x


# name: (data, rows that are infinitely or overflowingly far out)
def _cases():
    x = normal(300, 3, 0)
    several = {0: [INF, -INF, INF], 7: [-INF, 0.5, INF], 50: [INF, INF, -INF], 120: [INF] * 3, 121: [INF] * 3,
               299: [1.0, -INF, 2.0]}
    table = {
        "inf-in-one-column": {0: [INF, 0.0, 0.0]},
        "inf-in-two-columns": {0: [INF, INF, 0.0]},
        "inf-and-minus-inf": {0: [INF, -INF, 1.0]},
        "1e300-in-every-column": {0: [1e300] * 3},
        "inf-in-every-column": {0: [INF] * 3},
        "minus-inf-in-every-column": {0: [-INF] * 3},
        "several-rows-mixed-signs": several,
    }
    cases = {name: (put(x, rows), sorted(rows)) for name, rows in table.items()}
    cases["one-column"] = (put(normal(300, 1, 1), {0: [INF], 9: [-INF]}), [0, 9])
    # Mcd failed here: the C-step's square of the far row overflowed to a NaN.
    cases["largest-double-in-every-column"] = (put(normal(500, 10, 0), {0: [BIGGEST] * 10}), [0])
    mixed = {3: [-BIGGEST] * 10, 4: [BIGGEST] * 5 + [0.0] * 5, 7: [BIGGEST, -BIGGEST] * 5}
    cases["largest-doubles-mixed-signs"] = (put(normal(500, 10, 2), mixed), sorted(mixed))
    return cases


CASES = _cases()

ESTIMATORS = {
    "Mcd": sp.Mcd(),
    "Mcd-raw": sp.Mcd(reweight=False),
    "Ogk": sp.Ogk(),
    "Ogk-mad": sp.Ogk(scale="mad"),
    "MScatter": sp.MScatter(),
    "MScatter-tukey": sp.MScatter(loss="tukey"),
    "Tyler": sp.Tyler(),
}
# The estimators whose weights leave the far rows out.
WEIGHTED = {"Mcd", "Ogk", "Ogk-mad", "MScatter", "MScatter-tukey"}


def twin(x):
    """The data with every infinity and every value beyond 1e300 at ±1e300."""
    return np.where(np.abs(x) > 1e300, np.sign(x) * 1e300, x)


def scatter_of(fit):
    return fit.shape if isinstance(fit, sp.TylerFit) else fit.scatter


def flags(fit):
    if isinstance(fit, sp.TylerFit):
        return np.array(fit.outliers_assuming_chi2_radial(0.975))
    return np.array(fit.outliers(0.975))


def properties(fit):
    names = [n for n in dir(fit) if not n.startswith("_") and not callable(getattr(fit, n))]
    return {n: np.asarray(getattr(fit, n)) for n in names}


@pytest.mark.parametrize("name", ESTIMATORS)
@pytest.mark.parametrize("case", CASES)
def test_far_rows_get_infinite_distances_and_are_flagged(case, name):
    x, rows = CASES[case]
    fit = ESTIMATORS[name].fit(x)
    assert np.isfinite(fit.location).all() and np.isfinite(scatter_of(fit)).all()
    assert (fit.distances[rows] == INF).all()
    assert not np.isnan(fit.distances).any()
    assert flags(fit)[rows].all()
    if isinstance(fit, sp.McdFit):
        assert not set(rows) & set(fit.support)
    if name in WEIGHTED:
        assert (fit.weights[rows] == 0.0).all()


@pytest.mark.parametrize("name", ESTIMATORS)
@pytest.mark.parametrize("case", CASES)
def test_fits_match_those_with_the_values_at_1e300(case, name):
    x, rows = CASES[case]
    fit = properties(ESTIMATORS[name].fit(x))
    reference = properties(ESTIMATORS[name].fit(twin(x)))
    if name.startswith("Ogk"):
        # Its rotated coordinates and pairwise sums of a row meet inf − inf,
        # a NaN that sorts apart from the finite value 1e300 − 1e300 has, and
        # a largest double overflows where 1e300 does not: the medians and
        # scales may move by one rank.
        for key in ("location", "scatter"):
            np.testing.assert_allclose(fit[key], reference[key], rtol=0.0, atol=0.1)
        return
    if name.startswith("Mcd"):
        # A start that draws a far finite row fails as one that draws an
        # infinite row does; the search must not end worse.
        assert fit["objective"] <= reference["objective"]
        if fit["objective"] < reference["objective"]:
            return
    for key in fit:
        assert fit[key].tobytes() == reference[key].tobytes(), key


def numpy_tyler_with_directions(x, tol=1e-8, max_iter=100):
    """Tyler's fixed point from V = I about the coordinatewise median, in
    NumPy, each row entering as its direction u = y/max|y_a| (for an infinite
    row ±1 in its infinite coordinates, 0 elsewhere): u uᵀ/(uᵀV⁻¹u)."""
    centre = np.array([total_order_median(list(column)) for column in x.T])
    y = x - centre
    infinite = np.isinf(y)
    with np.errstate(invalid="ignore"):
        u = np.where(infinite.any(axis=1, keepdims=True), np.where(infinite, np.sign(y), 0.0),
                     y / np.abs(y).max(axis=1, keepdims=True))
    v = np.eye(x.shape[1])
    for _ in range(max_iter):
        q = np.einsum("ij,jk,ik->i", u, np.linalg.inv(v), u)
        s = (u / q[:, None]).T @ u
        new = s / np.exp(np.linalg.slogdet(s)[1] / x.shape[1])
        change = np.sqrt(np.sum((new - v) ** 2) / np.sum(v**2))
        v = new
        if change <= tol:
            return centre, v
    raise AssertionError("no convergence")


@pytest.mark.parametrize("case", ["inf-and-minus-inf", "several-rows-mixed-signs", "one-column",
                                  "largest-doubles-mixed-signs"])
def test_tyler_counts_a_far_row_with_its_direction(case):
    x, rows = CASES[case]
    fit = sp.Tyler().fit(x)
    centre, shape = numpy_tyler_with_directions(x)
    np.testing.assert_array_equal(fit.location, centre)
    np.testing.assert_allclose(fit.shape, shape, rtol=1e-7, atol=1e-9)


@pytest.mark.parametrize("case", CASES)
def test_mahalanobis_distances_of_far_rows_are_infinite(case):
    x, rows = CASES[case]
    finite = np.delete(x, rows, axis=0)
    location, scatter = finite.mean(axis=0), np.cov(finite, rowvar=False).reshape(x.shape[1], -1)
    d = sp.mahalanobis_distances(x, location, scatter)
    assert (d[rows] == INF).all()
    y = finite - location
    expected = np.sqrt(np.einsum("ij,jk,ik->i", y, np.linalg.inv(scatter), y))
    np.testing.assert_allclose(np.delete(d, rows), expected, rtol=1e-12)


def test_a_hundred_thousand_rows_with_a_few_infinite_ones():
    x = normal(100_000, 3, 5)
    rows = [0, 999, 50_000, 99_999]
    x[rows] = [[INF, -INF, 0.0], [-INF] * 3, [1.0, INF, 2.0], [INF, INF, -INF]]
    fit = sp.Mcd().fit(x)
    assert (fit.distances[rows] == INF).all() and not np.isnan(fit.distances).any()
    assert not set(rows) & set(fit.support) and fit.outliers(0.975)[0]
    # Standard normal rows: the reweighted estimate is close to (0, I).
    np.testing.assert_allclose(fit.location, 0.0, atol=0.02)
    np.testing.assert_allclose(fit.scatter, np.eye(3), atol=0.03)
    d = sp.mahalanobis_distances(x, np.zeros(3), np.eye(3))
    assert (d[rows] == INF).all()
    np.testing.assert_allclose(np.delete(d, rows), np.linalg.norm(np.delete(x, rows, axis=0), axis=1), rtol=1e-15)


def test_a_nan_keeps_its_row_distance_nan_and_least_squares_finds_no_fit():
    # NaN flows through the arithmetic: the row has a NaN distance, where
    # the fits that can hold one succeed, and MScatter's and Tyler's sums
    # turn NaN, as before.
    x = put(normal(300, 3, 0), {0: [INF, -INF, 0.0], 1: [math.nan, INF, 0.0], 2: [math.nan, 1.0, 1.0]})
    for estimator in (sp.Mcd(), sp.Ogk()):
        fit = estimator.fit(x)
        assert fit.distances[0] == INF and np.isnan(fit.distances[1:3]).all()
        assert not np.isnan(fit.distances[3:]).any() and np.isfinite(fit.scatter).all()
    for estimator in (sp.MScatter(), sp.Tyler()):
        with pytest.raises(RobustError, match=f"^{SINGULAR}$"):
            estimator.fit(x)
    d = sp.mahalanobis_distances(x[:3], np.zeros(3), np.eye(3))
    assert d[0] == INF and np.isnan(d[1:]).all()
    # A location that is not finite leaves every distance NaN.
    assert np.isnan(sp.mahalanobis_distances(x[:3], [INF, 0.0, 0.0], np.eye(3))).all()
    # The least-squares weights are all 1: an infinite row enters the mean,
    # and no finite fit exists.
    with pytest.raises(RobustError, match=f"^{SINGULAR}$"):
        sp.MScatter(loss="least_squares").fit(CASES["inf-in-one-column"][0])
