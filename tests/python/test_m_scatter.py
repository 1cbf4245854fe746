"""MScatter: the least-squares case against its closed form, the calibration
to the χ² median, the fixed point of Huber's weights, the settings and
defaults, every error, Ctrl-C, and the texts of the class."""

import inspect
import re
import textwrap

import numpy as np
import pytest
from scipy import stats

import sarvek_py as sp
from sarvek_py import RobustError

from reference import assert_raises_exactly, interrupt_child

HUBER_K = 1.345


def stackloss_regressors():
    x, _ = sp.datasets.stackloss()
    return np.array(x)


def stars():
    x, y = sp.datasets.stars_cyg()
    return np.column_stack([x, y])


def squared_distances(x, location, scatter):
    centred = x - location
    return np.einsum("ij,ij->i", centred @ np.linalg.inv(scatter), centred)


# ---------------------------------------------------------------- the fit ---


@pytest.mark.parametrize("data", [stackloss_regressors, stars], ids=["stackloss", "stars"])
def test_least_squares_gives_the_calibrated_sample_covariance(data):
    x = data()
    n, p = x.shape
    mean = x.mean(axis=0)
    covariance = np.cov(x, rowvar=False, bias=True)  # divisor n
    c50 = stats.chi2.ppf(0.5, p)
    expected = covariance * np.median(squared_distances(x, mean, covariance)) / c50
    fit = sp.MScatter("least_squares").fit(x)
    np.testing.assert_allclose(fit.location, mean, rtol=1e-13)
    np.testing.assert_allclose(fit.scatter, expected, rtol=1e-12)
    np.testing.assert_allclose(fit.distances**2, squared_distances(x, mean, expected), rtol=1e-10)
    assert np.median(fit.distances**2) == pytest.approx(c50, rel=1e-12)
    np.testing.assert_array_equal(fit.weights, np.ones(n))


def test_least_squares_repeats_itself_exactly_in_the_second_iteration():
    # every weight is 1, so the second step reproduces the first bit for bit:
    # δ = 0 meets even tol = 0, and one iteration alone does not
    x = stackloss_regressors()
    two = sp.MScatter("ols", tol=0.0, max_iter=2).fit(x)
    np.testing.assert_array_equal(two.scatter, sp.MScatter("ols").fit(x).scatter)
    with pytest.raises(RobustError, match=re.escape("solver did not converge within 1 iterations") + "$"):
        sp.MScatter("ols", tol=0.0, max_iter=1).fit(x)


@pytest.mark.parametrize("data", [stackloss_regressors, stars], ids=["stackloss", "stars"])
def test_huber_fit_is_a_fixed_point_of_its_weights(data):
    x = data()
    p = x.shape[1]
    fit = sp.MScatter(tol=1e-13, max_iter=1000).fit(x)
    location, scatter = fit.location, fit.scatter
    d = np.sqrt(squared_distances(x, location, scatter))
    u = d / np.median(d)
    weights = np.minimum(1.0, HUBER_K / u)
    # the returned weights belong to the step that produced the estimate, so
    # they agree with the weights of the estimate itself to the tolerance
    np.testing.assert_allclose(fit.weights, weights, rtol=1e-9)
    mean = weights @ x / weights.sum()
    centred = x - mean
    covariance = (centred * weights[:, None]).T @ centred / weights.sum()
    covariance *= np.median(squared_distances(x, mean, covariance)) / stats.chi2.ppf(0.5, p)
    np.testing.assert_allclose(mean, location, rtol=1e-9)
    np.testing.assert_allclose(covariance, scatter, rtol=1e-9)
    np.testing.assert_allclose(fit.distances, d, rtol=1e-12)
    assert np.median(fit.distances**2) == pytest.approx(stats.chi2.ppf(0.5, p), rel=1e-9)
    assert 0.0 < fit.weights.min() < 1.0 == fit.weights.max()


def test_the_weights_are_those_that_made_the_estimate():
    # at the default tol the last step still moves the estimate by up to 1e-8
    # relative, so weights recomputed from the result would not reproduce it
    x = stars()
    fit = sp.MScatter().fit(x)
    w = fit.weights
    mean = w @ x / w.sum()
    np.testing.assert_allclose(fit.location, mean, rtol=1e-15)
    centred = x - mean
    covariance = (centred * w[:, None]).T @ centred / w.sum()
    ratio = fit.scatter / covariance  # the calibration factor, the same for every entry
    np.testing.assert_allclose(ratio, ratio[0, 0], rtol=1e-13)


def test_huber_downweights_the_giant_stars():
    # rows 11, 20, 30 and 34 (1-based) are the four red giants of CYG OB1
    fit = sp.MScatter().fit(stars())
    assert sorted(np.argsort(fit.weights)[:4]) == [10, 19, 29, 33]
    assert np.all(fit.weights[[10, 19, 29, 33]] < 0.3)


@pytest.mark.parametrize(
    "make",
    [lambda: sp.MScatter(), lambda: sp.MScatter(None), lambda: sp.MScatter("Huber"), lambda: sp.MScatter(sp.huber()),
     lambda: sp.MScatter(loss=sp.huber(1.345), tol=1e-8, max_iter=100)],
    ids=["no-arguments", "none", "name", "factory", "explicit"],
)
def test_the_default_is_huber_1_345(make):
    x = stars()
    np.testing.assert_array_equal(make().fit(x).scatter, sp.MScatter(sp.huber(1.345)).fit(x).scatter)


def test_loss_names_take_their_own_constants():
    x = stars()
    tukey = sp.MScatter("TUKEY").fit(x)
    np.testing.assert_array_equal(tukey.scatter, sp.MScatter(sp.tukey(4.685)).fit(x).scatter)
    assert not np.array_equal(tukey.scatter, sp.MScatter().fit(x).scatter)


# ----------------------------------------------------------------- errors ---

SINGULAR = "design matrix is singular or rank-deficient"
DEGENERATE = "scale estimate is zero or non-finite (degenerate data)"
# Column medians (0, 0), MADs 1 and 2: the first row sits at the start's
# centre, every other row far from it.
ONE_ROW_AT_THE_CENTRE = np.array([[0.0, 0.0], [1.0, 2.0], [-1.0, -2.0], [2.0, -1.0], [-2.0, 1.0]])
# Column medians (0, 0); no row sits there.
NO_ROW_AT_THE_CENTRE = np.array([[1.0, 2.0], [-1.0, -2.0], [2.0, -1.0], [-2.0, 1.0], [3.0, 3.0], [-3.0, -4.0]])


@pytest.mark.parametrize(
    "estimator, x, message",
    [
        (sp.MScatter(), np.zeros((5, 0)), SINGULAR),
        (sp.MScatter(max_iter=0), np.zeros((2, 2)), "insufficient data: needed 3, got 2"),
        (sp.MScatter(), np.column_stack([np.arange(6.0), np.full(6, 2.0)]), DEGENERATE),
        # the start comes before the iteration limit
        (sp.MScatter(max_iter=0), np.column_stack([np.arange(6.0), np.full(6, 2.0)]), DEGENERATE),
        (sp.MScatter(max_iter=0), stars(), "solver did not converge within 0 iterations"),
        (sp.MScatter(tol=-1.0), stars(), "solver did not converge within 100 iterations"),
        (sp.MScatter(tol=float("nan"), max_iter=3), stars(), "solver did not converge within 3 iterations"),
        (sp.MScatter(max_iter=1), stars(), "solver did not converge within 1 iterations"),
        # a tiny biweight keeps only a row at distance 0: one row has no scatter
        (sp.MScatter(sp.tukey(1e-3)), ONE_ROW_AT_THE_CENTRE, SINGULAR),
        # ... and none at all: the weights sum to 0
        (sp.MScatter(sp.tukey(1e-3)), NO_ROW_AT_THE_CENTRE, DEGENERATE),
    ],
    ids=["no-columns", "n<p+1", "constant-column", "start-before-limit", "max-iter-0", "negative-tol", "nan-tol",
         "max-iter-1", "one-weighted-row", "no-weighted-row"],
)
def test_library_failures(estimator, x, message):
    with pytest.raises(RobustError, match=re.escape(message) + "$"):
        estimator.fit(x)


MATRIX = "2-D float64 array"


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: sp.MScatter("huber", 1e-8), TypeError, "MScatter.__new__() takes from 0 to 1 positional arguments but 2 were given"),
        (lambda: sp.MScatter(max_iter=-1), OverflowError, None),
        (lambda: sp.MScatter(sp.qn()), TypeError, "expected a Loss, a loss-name string, or None"),
        (lambda: sp.MScatter("no-such-loss"), ValueError, 'unknown loss name "no-such-loss"'),
        # tol, then max_iter, then the loss
        (lambda: sp.MScatter("no-such-loss", tol="1e-8"), TypeError, "argument 'tol': must be real number, not str"),
        (lambda: sp.MScatter(5, max_iter=1.5), TypeError, "argument 'max_iter': 'float' object cannot be interpreted as an integer"),
        (lambda: sp.MScatter().fit(), TypeError, "MScatter.fit() missing 1 required positional argument: 'x'"),
        (lambda: sp.MScatter().fit([[1.0, 2.0], [3.0, 4.0], [5.0, 7.0]]), TypeError, f"argument 'x': 'list' object cannot be converted to '{MATRIX}'"),
        (lambda: sp.MScatter().fit(np.ones(5)), TypeError, f"argument 'x': 'ndarray' object cannot be converted to '{MATRIX}'"),
        (lambda: sp.MScatter().fit(np.ones((5, 2), dtype=np.int32)), TypeError, f"argument 'x': 'ndarray' object cannot be converted to '{MATRIX}'"),
    ],
)
def test_argument_errors_in_order(call, error, message):
    assert_raises_exactly(call, error, message)


# -------------------------------------------------------------- Ctrl-C ---


def test_ctrl_c_stops_a_long_fit():
    # A child interpreter gets SIGINT 0.3 s into a fit that never converges
    # (tol < 0) and may run 2⁶³ − 1 iterations.
    script = textwrap.dedent(
        """
        import time
        import numpy as np
        import sarvek_py as sp
        x = np.random.default_rng(1).standard_normal((2000, 5))
        start = time.monotonic()
        try:
            print("calling", flush=True)
            sp.MScatter(tol=-1.0, max_iter=2**63 - 1).fit(x)
            print("finished")
        except KeyboardInterrupt:
            print("interrupted", time.monotonic() - start)
        """
    )
    done = interrupt_child(script, delay=0.3)
    assert done.returncode == 0, done.stderr
    outcome, elapsed = done.stdout.split()
    assert outcome == "interrupted"
    assert float(elapsed) < 60.0


# ------------------------------------------------------------------ texts ---


def test_signature_and_docstrings():
    assert sp.MScatter.__doc__ == (
        "A monotone M-estimator of location and scatter (low breakdown ≈ ``1/(p+1)``;\n"
        "the multivariate analogue of regression M-estimation). ``loss`` defaults to\n"
        "Huber."
    )
    assert sp.MScatter.__text_signature__ == "(loss=None, *, tol=1e-8, max_iter=100)"
    signature = inspect.signature(sp.MScatter)
    assert [(p.name, p.kind, p.default) for p in signature.parameters.values()] == [
        ("loss", inspect.Parameter.POSITIONAL_OR_KEYWORD, None),
        ("tol", inspect.Parameter.KEYWORD_ONLY, 1e-8),
        ("max_iter", inspect.Parameter.KEYWORD_ONLY, 100),
    ]
    assert sp.MScatter.fit.__text_signature__ == "($self, x)"
    assert sp.MScatter.fit.__doc__ == "Fit to the ``n × p`` data matrix ``X``."
    assert sp.MScatter.__module__ == "sarvek_py"
    assert [name for name in vars(sp.MScatter) if not name.startswith("__")] == ["fit"]
    assert repr(sp.MScatter()).startswith("<sarvek_py.MScatter object at ")
    with pytest.raises(AttributeError):
        sp.MScatter().tol = 1.0
