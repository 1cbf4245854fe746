"""A response of ±∞ is an outlier like any other: Lts, SEstimator and
MMEstimator trim it exactly as they trim a response of ±1e300, and a NaN
response is trimmed like ±1e300 of its sign and shows as a NaN residual.

The reference for every case is the same estimator on the same data with the
non-finite responses replaced by ±1e300 (a huge finite outlier, which the
estimators handle by their definition); fits are compared bit for bit."""

import numpy as np
import pytest

import sarvek_py as sp
from sarvek_py import RobustError

ESTIMATORS = [sp.Lts, sp.SEstimator, sp.MMEstimator]


def stackloss():
    x, y = sp.datasets.stackloss()
    return np.column_stack([np.ones(len(y)), x]), y


def gaussian_1000():
    rng = np.random.default_rng(20240519)
    x = np.column_stack([np.ones(1000), rng.standard_normal((1000, 4))])
    return x, x @ np.array([0.5, 1.0, -0.3, -0.6, 0.2]) + rng.standard_normal(1000)


DATA = {"stackloss": stackloss, "gaussian_1000": gaussian_1000}

# Rows spread over each data set; the signs alternate along them.
ROWS = {
    "stackloss": [1, 20, 9, 3, 14],
    "gaussian_1000": [1, 998, 500, 17, 250, 733, 64, 380, 901, 129],
}


def contaminate(y, rows, values):
    y = y.copy()
    y[rows] = values
    return y


def assert_same_fit(fit, reference, rows):
    """Bit for bit on everything but the residuals of the replaced rows."""
    kept = np.setdiff1d(np.arange(len(fit.residuals)), rows)
    assert fit.coefficients.tobytes() == reference.coefficients.tobytes()
    assert np.float64(fit.scale).tobytes() == np.float64(reference.scale).tobytes()
    assert fit.residuals[kept].tobytes() == reference.residuals[kept].tobytes()
    if isinstance(fit, sp.LtsFit):
        assert fit.subset == reference.subset
        assert fit.objective == reference.objective
    else:
        assert fit.weights.tobytes() == reference.weights.tobytes()


# R 4.2.2, robustbase 0.95.0 on the clean stack loss data, where row 1 (stack
# loss 37) is already an outlier that both fits leave out:
# ltsReg(stack.loss ~ ., data = stackloss)$raw.coefficients (h = 13), and the
# S-scale of lmrob with the settings in test_s_mm_estimators.py.
R_LTSREG_STACKLOSS = [-37.323326470932699, 0.74092106422673476, 0.39152672277949829, 0.011134539770811672]
LMROB_S_SCALE_STACKLOSS = 1.0856050965337827
M_C = 4.685  # MMEstimator's default biweight


def test_the_stackloss_reproducer_fits():
    x, y = stackloss()
    y[1] = np.inf
    lts = sp.Lts().fit(x, y)
    np.testing.assert_allclose(lts.coefficients, R_LTSREG_STACKLOSS, rtol=1e-11)
    assert 1 not in lts.subset
    s = sp.SEstimator().fit(x, y)
    assert s.scale == pytest.approx(LMROB_S_SCALE_STACKLOSS, rel=1e-7)
    assert s.weights[1] == 0.0
    # The MM fit solves its M equations Σ ψ(rᵢ/s)·xᵢ = 0 on the finite rows,
    # with ψ the biweight and s the S-scale; the infinite row has weight 0.
    mm = sp.MMEstimator().fit(x, y)
    assert mm.scale == s.scale and mm.weights[1] == 0.0
    finite = np.arange(len(y)) != 1
    u = mm.residuals[finite] / mm.scale
    psi = np.where(np.abs(u) <= M_C, u * (1.0 - (u / M_C) ** 2) ** 2, 0.0)
    np.testing.assert_array_less(np.abs(x[finite].T @ psi), 1e-6 * (np.abs(x[finite]).T @ np.abs(psi)))


CASES = [("stackloss", k) for k in (1, 2, 5)] + [("gaussian_1000", k) for k in (1, 2, 5, 10)]


@pytest.mark.parametrize("estimator", ESTIMATORS, ids=lambda e: e.__name__)
@pytest.mark.parametrize("data, k", CASES)
def test_infinite_responses_are_trimmed_like_huge_ones(estimator, data, k):
    x, y = DATA[data]()
    rows = ROWS[data][:k]
    signs = np.resize([1.0, -1.0], k)
    fit = estimator().fit(x, contaminate(y, rows, signs * np.inf))
    reference = estimator().fit(x, contaminate(y, rows, signs * 1e300))
    assert_same_fit(fit, reference, rows)
    assert np.array_equal(fit.residuals[rows], signs * np.inf)


@pytest.mark.parametrize("estimator", ESTIMATORS, ids=lambda e: e.__name__)
@pytest.mark.parametrize("data, k", [("stackloss", 2), ("gaussian_1000", 5)])
@pytest.mark.parametrize("sign", [1.0, -1.0], ids=["nan", "negative_nan"])
def test_nan_responses_are_trimmed_and_show_in_the_residuals(estimator, data, k, sign):
    # A negative NaN is what x86 arithmetic produces (∞ − ∞, 0 · ∞).
    x, y = DATA[data]()
    rows = ROWS[data][:k]
    fit = estimator().fit(x, contaminate(y, rows, np.copysign(np.nan, sign)))
    reference = estimator().fit(x, contaminate(y, rows, sign * 1e300))
    assert_same_fit(fit, reference, rows)
    assert np.isnan(fit.residuals[rows]).all()


@pytest.mark.parametrize("estimator", ESTIMATORS, ids=lambda e: e.__name__)
@pytest.mark.parametrize("value", [np.inf, -np.nan], ids=["inf", "negative_nan"])
def test_too_many_non_finite_responses_fail_the_search(estimator, value):
    # 10 of 21 rows: more than the 21 − 13 = 8 rows LTS can trim (with
    # ±1e300 its criterion overflows and it fails the same way), and for S so
    # near half that no clean candidate's M-scale converges within max_iter;
    # with ±1e300, S and MM return broken-down fits (coefficients near
    # 1e300). Non-finite responses cannot break a fit down that way: the
    # search reports that it found nothing, never a singular design.
    x, y = stackloss()
    rows = [0, 1, 2, 6, 7, 8, 11, 12, 15, 19]
    with pytest.raises(RobustError, match="^subsampling failed to produce a valid subset$"):
        estimator().fit(x, contaminate(y, rows, value))
