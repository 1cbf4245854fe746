"""MEstimator and RegressionFit: the IRLS fit, its sampling theory, the repr,
every error, the docstrings and the thread binding of RegressionFit."""

import copy
import inspect
import math
import pickle
import re
import sys
import threading

import numpy as np
import pytest

import sarvek_py as sp
from sarvek_py import RobustError

from reference import assert_fresh_array, assert_raises_exactly

HUBER_K = 1.345
MAD_CONSISTENCY = 1.482602218505602

# statsmodels 0.15.0, RLM(y, [1, X], M=HuberT(t=1.345)).fit(scale_est=<constant
# 2.7683745076969055>, update_scale=False, conv="coefs", tol=1e-14,
# maxiter=1000) on the stack-loss data: Huber's M-estimate with the scale held
# at the MAD of the least-squares residuals, as our MEstimator does.
STATSMODELS_HUBER_STACKLOSS = [
    -41.11694331836655,
    0.8193799735686277,
    0.971714193113081,
    -0.13068276989036626,
]


def stackloss():
    X, y = sp.datasets.stackloss()
    return np.column_stack([np.ones(len(y)), X]), y


def huber_psi(u):
    return np.clip(u, -HUBER_K, HUBER_K)


def least_squares_residuals(x, y):
    beta = np.linalg.lstsq(x, y, rcond=None)[0]
    return y - x @ beta


def mad(r):
    return MAD_CONSISTENCY * np.median(np.abs(r - np.median(r)))


def list_element(v):
    """The coefficient-list element text, derived from Python's own float repr
    (which switches to an exponent at the same bounds)."""
    v = float(v)
    if math.isnan(v):
        return "NaN"
    if math.isinf(v):
        return "inf" if v > 0 else "-inf"
    text = repr(v)
    if "e" in text:
        mantissa, exponent = text.split("e")
        return f"{mantissa}e{int(exponent)}"
    return text


# ---------------------------------------------------------------- the fit ---


def test_huber_fit_solves_the_estimating_equations_at_the_mad_scale():
    x, y = stackloss()
    fit = sp.MEstimator(tol=1e-12).fit(x, y)
    beta = fit.coefficients
    assert fit.scale == pytest.approx(mad(least_squares_residuals(x, y)), rel=1e-12)
    r = y - x @ beta
    np.testing.assert_allclose(fit.residuals, r, rtol=0, atol=1e-10)
    psi = huber_psi(r / fit.scale)
    # Σ ψ(rᵢ/s)·xᵢ = 0, relative to the size of the terms summed
    np.testing.assert_array_less(np.abs(x.T @ psi), 1e-9 * (np.abs(x).T @ np.abs(psi)))
    u = np.abs(r / fit.scale)
    np.testing.assert_allclose(fit.weights, np.minimum(1.0, HUBER_K / u), rtol=1e-12)
    assert fit.breakdown_point == 0.0
    np.testing.assert_allclose(beta, STATSMODELS_HUBER_STACKLOSS, rtol=1e-9)


@pytest.mark.parametrize(
    "make",
    [
        lambda: sp.MEstimator(),
        lambda: sp.MEstimator(None, None, tol=1e-8, max_iter=100),
        lambda: sp.MEstimator("huber", "mad"),
        lambda: sp.MEstimator(loss="HUBER", scale="Mad"),
    ],
    ids=["defaults", "explicit-none", "names", "names-mixed-case"],
)
def test_defaults_are_huber_1_345_with_the_mad(make):
    x, y = stackloss()
    fit = make().fit(x, y)
    reference = sp.MEstimator(tol=1e-12).fit(x, y)
    assert fit.scale == reference.scale
    # tol 1e-8 on the relative step; the step contracts, so this is ample
    np.testing.assert_allclose(fit.coefficients, STATSMODELS_HUBER_STACKLOSS, rtol=1e-6)


@pytest.mark.parametrize("loss", ["least_squares", "ols", "l2"])
def test_least_squares_loss_reproduces_lstsq(loss):
    x, y = stackloss()
    fit = sp.MEstimator(loss).fit(x, y)
    np.testing.assert_allclose(fit.coefficients, np.linalg.lstsq(x, y, rcond=None)[0], rtol=1e-10)
    np.testing.assert_array_equal(fit.weights, np.ones(len(y)))
    assert fit.asymptotic_variance() == pytest.approx(1.0, rel=1e-10)
    assert fit.gaussian_efficiency() == pytest.approx(1.0, rel=1e-10)
    s = mad(least_squares_residuals(x, y))
    np.testing.assert_allclose(fit.coef_covariance(x), s**2 * np.linalg.inv(x.T @ x), rtol=1e-9)
    assert fit.influence(2.5) == pytest.approx(2.5, rel=1e-10)


def test_huber_theory_against_closed_forms():
    x, y = stackloss()
    fit = sp.MEstimator().fit(x, y)
    # Huber at the standard normal: E[ψ'] = P(|Z| ≤ k) and
    # E[ψ²] = P(|Z| ≤ k) − 2kφ(k) + 2k²P(Z > k).
    inside = math.erf(HUBER_K / math.sqrt(2.0))
    density = math.exp(-HUBER_K**2 / 2.0) / math.sqrt(2.0 * math.pi)
    psi_squared = inside - 2.0 * HUBER_K * density + HUBER_K**2 * (1.0 - inside)
    v = psi_squared / inside**2
    # the quadrature meets ψ's kinks (and ψ' jumps), so agreement is to a few
    # digits only
    assert fit.asymptotic_variance() == pytest.approx(v, rel=1e-3)
    assert fit.gaussian_efficiency() == pytest.approx(1.0 / v, rel=1e-3)
    assert fit.gaussian_efficiency() == pytest.approx(1.0 / fit.asymptotic_variance(), rel=1e-12)
    e_psi_prime = HUBER_K / fit.influence(10.0)  # ψ(10) = k
    assert e_psi_prime == pytest.approx(inside, rel=3e-3)
    assert fit.influence(0.5) == pytest.approx(0.5 / e_psi_prime, rel=1e-12)
    assert fit.influence(-10.0) == -fit.influence(10.0)
    assert fit.influence(0.0) == 0.0


def test_coef_covariance_is_s2_v_times_the_inverse_gram():
    x, y = stackloss()
    fit = sp.MEstimator().fit(x, y)
    expected = fit.scale**2 * fit.asymptotic_variance() * np.linalg.inv(x.T @ x)
    np.testing.assert_allclose(fit.coef_covariance(x), expected, rtol=1e-9)
    # any design goes: its column count sets the size, strides do not matter
    other = np.asfortranarray(np.random.default_rng(3).standard_normal((9, 2)))
    expected_other = fit.scale**2 * fit.asymptotic_variance() * np.linalg.inv(other.T @ other)
    np.testing.assert_allclose(fit.coef_covariance(other), expected_other, rtol=1e-9)
    np.testing.assert_allclose(fit.coef_covariance(x[:, ::-1]), expected[::-1, ::-1], rtol=1e-9)
    assert fit.coef_covariance(np.zeros((3, 0))).shape == (0, 0)


def test_strided_and_read_only_inputs_fit_like_contiguous_ones():
    x, y = stackloss()
    reference = sp.MEstimator().fit(x, y).coefficients
    x_fortran = np.asfortranarray(x)
    wide = np.zeros((x.shape[0], 2 * x.shape[1]))
    wide[:, ::2] = x
    y_strided = np.repeat(y, 2)[::2]
    y_read_only = y.copy()
    y_read_only.flags.writeable = False
    for xs, ys in [(x_fortran, y), (wide[:, ::2], y_strided), (x, y_read_only)]:
        np.testing.assert_array_equal(sp.MEstimator().fit(xs, ys).coefficients, reference)


def test_results_are_fresh_arrays_and_inputs_are_copied():
    x, y = stackloss()
    fit = sp.MEstimator().fit(x=x, y=y)
    for name in ["coefficients", "residuals", "weights"]:
        value = assert_fresh_array(lambda: getattr(fit, name), fill=1e300)
        assert value.ndim == 1 and value.flags.writeable
    kept = fit.coefficients
    x[:] = 0.0
    y[:] = 0.0
    np.testing.assert_array_equal(fit.coefficients, kept)


def test_an_estimator_fits_many_data_sets():
    estimator = sp.MEstimator("least_squares")
    x, y = stackloss()
    first = estimator.fit(x, y).coefficients
    estimator.fit(x[:10], y[:10])
    np.testing.assert_array_equal(estimator.fit(x, y).coefficients, first)


# ------------------------------------------------------------------ repr ---


def exact_fit(a, b, scale="mad"):
    """A least-squares fit whose coefficients are exactly (a, b): the two
    identity rows are solved exactly, the rows of zeros only give residuals
    (2, −2, 2, −2, 5, whose MAD is 2)."""
    x = np.array([[1.0, 0.0], [0.0, 1.0]] + [[0.0, 0.0]] * 5)
    y = np.array([a, b, 2.0, -2.0, 2.0, -2.0, 5.0])
    return sp.MEstimator("least_squares", scale).fit(x, y)


@pytest.mark.parametrize(
    "a, b, text",
    [
        (1.0, 2.5, "[1.0, 2.5]"),
        (1e16, -1e16, "[1e16, -1e16]"),
        (1.5e-5, -2e-6, "[1.5e-5, -2e-6]"),
        (-0.0, 0.0, "[-0.0, 0.0]"),
        (1e-4, 9.999999999999999e-5, "[0.0001, 9.999999999999999e-5]"),
        (0.1 + 0.2, 9999999999999998.0, "[0.30000000000000004, 9999999999999998.0]"),
        (-42.0, 1.2345e20, "[-42.0, 1.2345e20]"),
    ],
)
def test_repr_coefficient_list(a, b, text):
    fit = exact_fit(a, b)
    coefficients = fit.coefficients
    assert coefficients.tolist() == [a, b]
    assert math.copysign(1.0, coefficients[0]) == math.copysign(1.0, a)
    assert "[" + ", ".join(list_element(v) for v in coefficients) + "]" == text
    assert repr(fit) == f"RegressionFit(coefficients={text}, scale=2.965204437011204, breakdown_point=0)"


@pytest.mark.skipif(not hasattr(sp, "mad"), reason="the scale factories are not registered yet")
def test_repr_example_with_an_integral_scale():
    fit = exact_fit(1.0, 2.5, sp.mad(1.0))
    assert repr(fit) == "RegressionFit(coefficients=[1.0, 2.5], scale=2, breakdown_point=0)"


def test_repr_of_a_real_fit_uses_the_float_forms():
    x, y = stackloss()
    fit = sp.MEstimator().fit(x, y)
    elements = ", ".join(list_element(v) for v in fit.coefficients)
    assert repr(fit) == f"RegressionFit(coefficients=[{elements}], scale={fit.scale!r}, breakdown_point=0)"


# ---------------------------------------------------------------- errors ---


def singular_design():
    x, y = stackloss()
    return np.column_stack([x, x[:, 1]]), y


@pytest.mark.parametrize(
    "estimator, data, message",
    [
        (lambda: sp.MEstimator(max_iter=0), stackloss, "solver did not converge within 0 iterations"),
        (lambda: sp.MEstimator(max_iter=0), singular_design, "design matrix is singular or rank-deficient"),
        (
            lambda: sp.MEstimator(max_iter=0),
            lambda: (stackloss()[0], stackloss()[1][:20]),
            "dimension mismatch: expected length 21, got 20",
        ),
        (lambda: sp.MEstimator(max_iter=1), stackloss, "solver did not converge within 1 iterations"),
        (lambda: sp.MEstimator(tol=-1.0), stackloss, "solver did not converge within 100 iterations"),
        (lambda: sp.MEstimator(tol=float("nan"), max_iter=3), stackloss, "solver did not converge within 3 iterations"),
        (
            lambda: sp.MEstimator(),
            lambda: (np.ones((1, 1)), np.ones(1)),
            "scale estimate is zero or non-finite (degenerate data)",
        ),
        (
            lambda: sp.MEstimator(),
            lambda: (np.ones((2, 3)), np.ones(2)),
            "insufficient data: needed 3, got 2",
        ),
    ],
    ids=["max-iter-0", "singular-first", "y-length-first", "max-iter-1", "negative-tol", "nan-tol", "one-row", "n<p"],
)
def test_library_failures(estimator, data, message):
    x, y = data()
    with pytest.raises(RobustError, match=re.escape(message) + "$"):
        estimator().fit(x, y)


@pytest.mark.parametrize("tol", [1e-8, 0.0], ids=["default-tol", "zero-tol"])
def test_least_squares_converges_in_one_iteration(tol):
    # The first reweighted solve repeats the start exactly: a step of 0, which
    # even tol 0 accepts (the test is not strict).
    x, y = stackloss()
    fit = sp.MEstimator("least_squares", tol=tol, max_iter=1).fit(x, y)
    np.testing.assert_allclose(fit.coefficients, np.linalg.lstsq(x, y, rcond=None)[0], rtol=1e-10)


@pytest.mark.parametrize(
    "design",
    [np.zeros((0, 2)), np.column_stack([np.arange(5.0), np.arange(5.0)]), np.zeros((4, 3))],
    ids=["no-rows", "twin-columns", "zero-design"],
)
def test_coef_covariance_of_a_singular_design_is_returned_unchecked(design):
    x, y = stackloss()
    covariance = sp.MEstimator().fit(x, y).coef_covariance(design)
    assert covariance.shape == (design.shape[1], design.shape[1])
    assert not np.all(np.isfinite(covariance)) or np.max(np.abs(covariance)) > 1e12


def test_a_fit_cannot_be_pickled_or_copied():
    x, y = stackloss()
    fit = sp.MEstimator().fit(x, y)
    for action in (pickle.dumps, copy.copy, copy.deepcopy):
        with pytest.raises(TypeError):
            action(fit)


VECTOR = "1-D float64 array"
MATRIX = "2-D float64 array"


@pytest.mark.parametrize(
    "x, y, message",
    [
        (np.ones((21, 2), dtype=np.float32), np.ones(21), f"argument 'x': 'ndarray' object cannot be converted to '{MATRIX}'"),
        ([[1.0, 2.0], [3.0, 4.0]], np.ones(2), f"argument 'x': 'list' object cannot be converted to '{MATRIX}'"),
        (np.ones(21), np.ones(21), f"argument 'x': 'ndarray' object cannot be converted to '{MATRIX}'"),
        (np.ones((21, 2), dtype=np.int64), np.ones(21), f"argument 'x': 'ndarray' object cannot be converted to '{MATRIX}'"),
        (np.ones((21, 2)), np.ones((21, 1)), f"argument 'y': 'ndarray' object cannot be converted to '{VECTOR}'"),
        (np.ones((21, 2)), [1.0] * 21, f"argument 'y': 'list' object cannot be converted to '{VECTOR}'"),
        # x is refused before y is looked at
        ("x", "y", f"argument 'x': 'str' object cannot be converted to '{MATRIX}'"),
    ],
)
def test_fit_refuses_other_argument_types(x, y, message):
    with pytest.raises(TypeError, match=re.escape(message) + "$"):
        sp.MEstimator().fit(x, y)


@pytest.mark.parametrize(
    "call, error, message",
    [
        # tol and max_iter convert first, then the loss, then the scale
        (lambda: sp.MEstimator("no-such-loss", tol="1e-8"), TypeError, "argument 'tol': must be real number, not str"),
        (lambda: sp.MEstimator("no-such-loss", 5, max_iter=1.5), TypeError, "argument 'max_iter': 'float' object cannot be interpreted as an integer"),
        (lambda: sp.MEstimator("no-such-loss", 5, max_iter=-1), OverflowError, None),
        (lambda: sp.MEstimator("no-such-loss", 5), ValueError, 'unknown loss name "no-such-loss"'),
        (lambda: sp.MEstimator(5, "no-such-scale"), TypeError, "expected a Loss, a loss-name string, or None"),
        (lambda: sp.MEstimator("huber", 5), TypeError, "expected a ScaleEstimator, a scale-name string, or None"),
        (lambda: sp.MEstimator(scale="no-such-scale"), ValueError, 'unknown scale name "no-such-scale"'),
        (lambda: sp.MEstimator(tol=None), TypeError, "argument 'tol': must be real number, not NoneType"),
        (lambda: sp.MEstimator(None, None, None), TypeError, "MEstimator.__new__() takes from 0 to 2 positional arguments but 3 were given"),
        (lambda: sp.MEstimator(foo=1), TypeError, "MEstimator.__new__() got an unexpected keyword argument 'foo'"),
        (lambda: sp.MEstimator(None, loss=None), TypeError, "MEstimator.__new__() got multiple values for argument 'loss'"),
        (lambda: sp.MEstimator().fit(), TypeError, "MEstimator.fit() missing 2 required positional arguments: 'x' and 'y'"),
        (lambda: sp.MEstimator().fit(np.ones((2, 1))), TypeError, "MEstimator.fit() missing 1 required positional argument: 'y'"),
        (lambda: sp.RegressionFit(), TypeError, "No constructor defined for RegressionFit"),
    ],
)
def test_argument_errors_in_order(call, error, message):
    assert_raises_exactly(call, error, message)


def test_fit_methods_refuse_bad_arguments():
    x, y = stackloss()
    fit = sp.MEstimator().fit(x, y)
    with pytest.raises(TypeError, match=re.escape("argument 'x': must be real number, not str") + "$"):
        fit.influence("1")
    with pytest.raises(TypeError, match=re.escape(f"argument 'x': 'list' object cannot be converted to '{MATRIX}'") + "$"):
        fit.coef_covariance([[1.0]])
    with pytest.raises(TypeError):
        fit.gaussian_efficiency(1)
    with pytest.raises(AttributeError):
        fit.scale = 1.0


# -------------------------------------------------- docstrings, signatures ---

M_ESTIMATOR_DOC = (
    "Regression M-estimator (IRLS). Convex/unique for a monotone loss, but has\n"
    "**0 breakdown** against leverage; reach for :class:`MMEstimator` when\n"
    "outliers may also sit in ``X``.\n"
    "\n"
    "``loss`` defaults to Huber (k=1.345), ``scale`` to the MAD."
)


def test_m_estimator_signature_and_docstrings():
    assert sp.MEstimator.__doc__ == M_ESTIMATOR_DOC
    assert sp.MEstimator.__text_signature__ == "(loss=None, scale=None, *, tol=1e-8, max_iter=100)"
    signature = inspect.signature(sp.MEstimator)
    assert [(p.name, p.kind, p.default) for p in signature.parameters.values()] == [
        ("loss", inspect.Parameter.POSITIONAL_OR_KEYWORD, None),
        ("scale", inspect.Parameter.POSITIONAL_OR_KEYWORD, None),
        ("tol", inspect.Parameter.KEYWORD_ONLY, 1e-8),
        ("max_iter", inspect.Parameter.KEYWORD_ONLY, 100),
    ]
    assert sp.MEstimator.fit.__text_signature__ == "($self, x, y)"
    assert sp.MEstimator.fit.__doc__ == "Fit to design matrix ``X`` (``n × p``) and response ``y`` (``n``)."
    assert sp.MEstimator.__module__ == "sarvek_py"
    assert "__repr__" not in vars(sp.MEstimator)
    assert repr(sp.MEstimator()).startswith("<sarvek_py.MEstimator object at ")


def test_regression_fit_docstrings():
    doc = sp.RegressionFit.__doc__
    lines = doc.split("\n")
    assert lines[:5] == [
        "A fitted robust regression that can report its sampling theory.",
        "",
        "Returned by :class:`MEstimator`, :class:`SEstimator` and :class:`MMEstimator`.",
        "",
        ".. note::",
    ]
    assert lines[-2:] == [
        "   Read its arrays out first if you need to move results across threads. The",
        "   other fit types (:class:`LtsFit`, scatter fits, …) have no such limit.",
    ]
    assert all(line.startswith("   ") and len(line) <= 80 for line in lines[5:])
    assert "**tied to the thread that created it** and cannot be shared across threads\n" in doc
    assert "\n   or sent to another process (e.g. ``multiprocessing``); doing so raises.\n" in doc
    assert sp.RegressionFit.__text_signature__ is None
    assert sp.RegressionFit.__module__ == "sarvek_py"

    properties = {
        "coefficients": "Estimated coefficients ``β̂`` (a ``p``-vector).",
        "scale": "Estimated residual scale ``ŝ``.",
        "residuals": "Residuals ``y − Xβ̂``.",
        "weights": "Final IRLS weights (near 0 for down-weighted outliers).",
        "breakdown_point": "Asymptotic breakdown point (0 for a plain M-estimator; 0.5 for S/MM).",
    }
    for name, text in properties.items():
        assert vars(sp.RegressionFit)[name].__doc__ == text
    methods = {
        "gaussian_efficiency": ("($self)", "Efficiency relative to the Gaussian MLE (from the final-stage loss)."),
        "asymptotic_variance": ("($self)", "Asymptotic variance ``E[ψ²]/(E[ψ'])²``."),
        "influence": ("($self, x)", "The influence function ``x ↦ ψ(x)/E[ψ']`` evaluated at ``x``."),
        "coef_covariance": (
            "($self, x)",
            "Approximate coefficient covariance ``ŝ²·V·(XᵀX)⁻¹`` for the design ``X``.",
        ),
    }
    for name, (signature, text) in methods.items():
        method = getattr(sp.RegressionFit, name)
        assert (method.__text_signature__, method.__doc__) == (signature, text)
    public = {name for name in vars(sp.RegressionFit) if not name.startswith("__")}
    assert public == set(properties) | set(methods)


# --------------------------------------------------------- thread binding ---


def run_in_thread(function):
    outcome = {}

    def target():
        try:
            outcome["value"] = function()
        except BaseException as error:  # the internal error is no Exception
            # Without its traceback the error holds no frame of this thread, so
            # no reference cycle keeps a fit alive until the cyclic collector
            # happens to run (perhaps on another thread, which would release
            # the fit there).
            outcome["error"] = error.with_traceback(None)

    thread = threading.Thread(target=target)
    thread.start()
    thread.join()
    return outcome


@pytest.mark.parametrize(
    "use",
    [
        lambda fit: fit.coefficients,
        lambda fit: fit.scale,
        lambda fit: fit.breakdown_point,
        lambda fit: fit.gaussian_efficiency(),
        lambda fit: fit.influence(1.0),
        lambda fit: fit.coef_covariance(np.eye(2)),
        repr,
    ],
    ids=["coefficients", "scale", "breakdown_point", "gaussian_efficiency", "influence", "coef_covariance", "repr"],
)
def test_a_fit_is_bound_to_its_creating_thread(use, capfd):
    x, y = stackloss()
    fit = sp.MEstimator().fit(x, y)
    outcome = run_in_thread(lambda: use(fit))
    error = outcome.get("error")
    assert error is not None and "value" not in outcome
    assert not isinstance(error, Exception)
    assert type(error).__name__ == "InternalError" and type(error).__bases__ == (BaseException,)
    assert "RegressionFit" in str(error) and "thread" in str(error)
    assert "RegressionFit" in capfd.readouterr().err  # the report on standard error
    use(fit)  # still fine on its own thread
    np.testing.assert_array_equal(fit.coefficients, sp.MEstimator().fit(x, y).coefficients)


def test_binding_does_not_touch_identity_and_type_tests():
    x, y = stackloss()
    fit = sp.MEstimator().fit(x, y)
    outcome = run_in_thread(lambda: (isinstance(fit, sp.RegressionFit), type(fit).__name__, fit is fit))
    assert outcome == {"value": (True, "RegressionFit", True)}


def test_a_fit_made_on_another_thread_belongs_to_that_thread():
    x, y = stackloss()
    estimator = sp.MEstimator()  # estimators are shared freely
    outcome = run_in_thread(lambda: (lambda fit: (fit, fit.coefficients))(estimator.fit(x, y)))
    fit, coefficients = outcome["value"]
    np.testing.assert_array_equal(coefficients, estimator.fit(x, y).coefficients)
    with pytest.raises(BaseException, match="RegressionFit") as info:
        fit.scale
    assert not isinstance(info.value, Exception)
    # released here, on a thread other than its own: reported, not destroyed
    holder = [fit]
    del fit, outcome
    reports = capture_unraisable(holder.clear)
    assert [kind for kind, _ in reports] == [RuntimeError]


def test_a_fit_from_a_finished_thread_stays_foreign_to_a_thread_with_its_ident():
    # The system hands a finished thread's ident to a later thread; the fit
    # must stay bound to the thread that made it, not to the ident.
    x, y = stackloss()
    made = run_in_thread(lambda: (sp.MEstimator().fit(x, y), threading.get_ident()))
    fit, ident = made["value"]
    reused = False
    for _ in range(200):
        outcome = run_in_thread(lambda: (threading.get_ident(), fit.scale))
        assert "value" not in outcome, f"a fit made on a finished thread was read on thread {outcome['value'][0]}"
        error = outcome["error"]
        assert not isinstance(error, Exception) and "RegressionFit" in str(error)
        if f"from thread {ident}" in str(error):
            reused = True  # the same ident, and still refused
            break
    # released here, on a thread other than its own, whatever happened above
    holder = [fit]
    del fit, made
    reports = capture_unraisable(holder.clear)
    assert [kind for kind, _ in reports] == [RuntimeError]
    if not reused:
        pytest.skip("no later thread got the finished thread's ident")


def capture_unraisable(action):
    reports = []
    previous = sys.unraisablehook
    sys.unraisablehook = lambda report: reports.append((report.exc_type, str(report.exc_value)))
    try:
        action()
    finally:
        sys.unraisablehook = previous
    return reports


def test_release_on_another_thread_is_reported():
    x, y = stackloss()
    holder = [sp.MEstimator().fit(x, y)]
    reports = capture_unraisable(lambda: run_in_thread(holder.clear))
    assert len(reports) == 1
    kind, message = reports[0]
    assert kind is RuntimeError
    assert "RegressionFit" in message and "released" in message
    # a release on the creating thread destroys quietly
    holder = [sp.MEstimator().fit(x, y)]
    assert capture_unraisable(holder.clear) == []
