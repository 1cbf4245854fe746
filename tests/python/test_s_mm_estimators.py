"""SEstimator and MMEstimator: FAST-S and MM fits against robustbase's lmrob,
the equations that hold at their results, reproducibility for a seed, every
error in its order, the constructors and their texts."""

import math
import re
import textwrap

import numpy as np
import pytest

import sarvek_py as sp
from sarvek_py import RobustError

from reference import interrupt_child

S_C = 1.547
M_C = 4.685
DEFAULT_SEED = 4200029933

# robustbase 0.95.0 (Debian r-cran-robustbase, R 4.2.2), taken once with
# settings matched to ours:
#
#   ctrl <- lmrob.control(psi = "bisquare", tuning.chi = 1.547, tuning.psi = 4.685,
#                         bb = 0.5 * n / (n - p), nResample = 500, k.fast.s = 2, best.r.s = 5,
#                         refine.tol = 1e-12, rel.tol = 1e-12, scale.tol = 1e-14, k.max = 1000,
#                         maxit.scale = 1000, max.it = 1000, fast.s.large.n = Inf, seed = 1)
#   fit <- lmrob(stack.loss ~ ., data = stackloss, control = ctrl)        # n = 21, p = 4
#   fit <- lmrob(log.light ~ log.Te, data = starsCYG, control = ctrl)     # n = 47, p = 2
#   fit$init.S$coefficients; fit$init.S$scale; coef(fit); fit$scale
#
# lmrob divides its M-scale equation by n − p where ours divides by n; the bb
# above makes the two equations the same (with lmrob's default bb = 0.5 the
# stack-loss S-scale would be 1.913, not 1.086).
LMROB = {
    "stackloss": {
        "s_coefficients": [-36.01984762445678, 0.7385812743521475, 0.3525797305886476, 0.006037252479711393],
        "s_scale": 1.0856050965337827,
        "mm_coefficients": [-37.13065052276699, 0.8181750627645166, 0.5198665476210463, -0.07258094078940851],
    },
    "stars": {
        "s_coefficients": [-10.927190728112294, 3.5927890983587494],
        "s_scale": 0.44843056015415272,
        "mm_coefficients": [-5.122050353203804, 2.287636216172891],
    },
}


def with_intercept(x, y):
    return np.column_stack([np.ones(len(y)), x]), y


DATA = {
    "stackloss": lambda: with_intercept(*sp.datasets.stackloss()),
    "stars": lambda: with_intercept(*sp.datasets.stars_cyg()),
}


def tukey_rho(r, c):
    u = np.minimum((r / c) ** 2, 1.0)
    return c * c / 6.0 * (1.0 - (1.0 - u) ** 3)


def tukey_weight(r, c):
    return np.where(np.abs(r) <= c, (1.0 - (r / c) ** 2) ** 2, 0.0)


def tukey_psi(r, c):
    return r * tukey_weight(r, c)


def s_criterion(x, y, beta, c=S_C):
    """The M-scale of y − Xβ (mean ρ(r/s) = sup ρ / 2), solved by bisection:
    independent of the library's fixed-point iteration."""
    r = y - x @ beta
    target = c * c / 12.0
    lo, hi = 1e-12, 1e6 * (np.abs(r).max() + 1.0)
    for _ in range(200):
        mid = math.sqrt(lo * hi)
        if np.mean(tukey_rho(r / mid, c)) > target:
            lo = mid
        else:
            hi = mid
    return math.sqrt(lo * hi)


# ------------------------------------------------------------- references ---


@pytest.mark.parametrize("name", ["stackloss", "stars"])
def test_s_and_mm_fits_match_lmrob(name):
    x, y = DATA[name]()
    reference = LMROB[name]
    s = sp.SEstimator().fit(x, y)
    mm = sp.MMEstimator().fit(x, y)
    assert s.scale == pytest.approx(reference["s_scale"], rel=1e-7)
    assert mm.scale == s.scale
    np.testing.assert_allclose(mm.coefficients, reference["mm_coefficients"], rtol=1e-6)
    # The scale is flat at its minimum, so the S coefficients settle only at a
    # tight tolerance (as lmrob's did, at 1e-12).
    tight = sp.SEstimator(tol=1e-12, max_iter=1000).fit(x, y)
    np.testing.assert_allclose(tight.coefficients, reference["s_coefficients"], rtol=2e-5)
    assert tight.scale == pytest.approx(reference["s_scale"], rel=1e-9)
    assert s.breakdown_point == mm.breakdown_point == 0.5


@pytest.mark.parametrize("name", ["stackloss", "stars"])
def test_the_s_scale_solves_its_equation_and_is_minimal(name):
    x, y = DATA[name]()
    fit = sp.SEstimator().fit(x, y)
    r = y - x @ fit.coefficients
    np.testing.assert_allclose(fit.residuals, r, rtol=0, atol=1e-10)
    # mean ρ(rᵢ/s) = δ = sup ρ / 2 at the returned scale
    assert np.mean(tukey_rho(r / fit.scale, S_C)) == pytest.approx(S_C**2 / 12.0, rel=1e-7)
    assert fit.scale == pytest.approx(s_criterion(x, y, fit.coefficients), rel=1e-7)
    # a local minimum: no coordinate move lowers the scale
    for j in range(x.shape[1]):
        for step in (1e-3, -1e-3):
            moved = fit.coefficients.copy()
            moved[j] += step * max(1.0, abs(moved[j]))
            assert s_criterion(x, y, moved) > fit.scale * (1 - 1e-9)
    # weights of the final residuals at the reported scale: 0 beyond c·s
    np.testing.assert_allclose(fit.weights, tukey_weight(r / fit.scale, S_C), rtol=1e-12, atol=1e-15)
    assert np.all(fit.weights[np.abs(r) > S_C * fit.scale] == 0.0)


@pytest.mark.parametrize("name", ["stackloss", "stars"])
def test_mm_coefficients_solve_the_m_equations_at_the_s_scale(name):
    x, y = DATA[name]()
    s = sp.SEstimator().fit(x, y)
    fit = sp.MMEstimator(tol=1e-12).fit(x, y)
    assert fit.scale == s.scale
    r = y - x @ fit.coefficients
    np.testing.assert_allclose(fit.residuals, r, rtol=0, atol=1e-10)
    psi = tukey_psi(r / fit.scale, M_C)
    # Σ ψ(rᵢ/s)·xᵢ = 0, relative to the size of the terms summed
    np.testing.assert_array_less(np.abs(x.T @ psi), 1e-9 * (np.abs(x).T @ np.abs(psi)))
    np.testing.assert_allclose(fit.weights, tukey_weight(r / fit.scale, M_C), rtol=1e-12, atol=1e-15)
    # the final loss is the M loss: the biweight with c = 4.685 is 95% efficient
    assert fit.gaussian_efficiency() == pytest.approx(0.95, abs=2e-3)
    assert s.gaussian_efficiency() == pytest.approx(0.287, abs=2e-3)


def test_mm_resists_bad_leverage_points_that_carry_least_squares_away():
    rng = np.random.default_rng(5)
    n = 200
    x = np.column_stack([np.ones(n), rng.standard_normal((n, 2))])
    beta = np.array([1.0, 2.0, -1.0])
    y = x @ beta + 0.5 * rng.standard_normal(n)
    bad = rng.choice(n, 60, replace=False)  # 30%: far out in X, on another line
    x[bad, 1:] = rng.normal(8.0, 0.5, (60, 2))
    y[bad] = -20.0 + rng.standard_normal(60)
    least_squares = np.linalg.lstsq(x, y, rcond=None)[0]
    assert np.max(np.abs(least_squares - beta)) > 1.5
    for estimator in (sp.SEstimator(), sp.MMEstimator()):
        fit = estimator.fit(x, y)
        np.testing.assert_allclose(fit.coefficients, beta, atol=0.3)
        assert np.all(fit.weights[bad] == 0.0)


def test_fits_are_equivariant():
    x, y = DATA["stackloss"]()
    base = sp.MMEstimator().fit(x, y)
    # Doubling y doubles every residual exactly, so the same subsets win and
    # the fit doubles bit for bit.
    doubled = sp.MMEstimator().fit(x, 2.0 * y)
    np.testing.assert_array_equal(doubled.coefficients, 2.0 * base.coefficients)
    assert doubled.scale == 2.0 * base.scale
    # Adding Xv to y shifts β by v (up to rounding).
    v = np.array([3.0, -0.5, 0.25, 1.0])
    shifted = sp.MMEstimator().fit(x, y + x @ v)
    np.testing.assert_allclose(shifted.coefficients, base.coefficients + v, rtol=1e-7)
    assert shifted.scale == pytest.approx(base.scale, rel=1e-9)


# ------------------------------------------------------- reproducibility ---


def test_a_seed_reproduces_its_fit_and_none_is_the_default_seed():
    x, y = DATA["stackloss"]()
    for make in (sp.SEstimator, sp.MMEstimator):
        first = make().fit(x, y)
        again = make().fit(x, y)
        explicit = make(seed=DEFAULT_SEED).fit(x, y)
        for other in (again, explicit):
            np.testing.assert_array_equal(other.coefficients, first.coefficients)
            assert other.scale == first.scale
        np.testing.assert_array_equal(make(seed=None).fit(x, y).weights, first.weights)


@pytest.mark.parametrize("seed", [0, 1, 2, 2**64 - 1])
def test_another_seed_reaches_a_criterion_nearly_as_low(seed):
    x, y = DATA["stackloss"]()
    default = sp.SEstimator().fit(x, y).scale
    fit = sp.SEstimator(seed=seed).fit(x, y)
    assert fit.scale <= 1.05 * default
    assert fit.scale == pytest.approx(s_criterion(x, y, fit.coefficients), rel=1e-7)


def test_s_and_mm_share_the_s_stage():
    x, y = DATA["stars"]()
    for seed in (None, 7):
        s = sp.SEstimator(sp.tukey(1.9), seed=seed, n_subsamples=40).fit(x, y)
        # the M stage's own tol and max_iter leave the S stage alone
        mm = sp.MMEstimator(sp.tukey(1.9), seed=seed, n_subsamples=40, tol=1e-3, max_iter=50).fit(x, y)
        assert mm.scale == s.scale
        assert mm.breakdown_point == s.breakdown_point == 0.5


@pytest.mark.parametrize(
    "fraction, breakdown",
    [(0.5, 0.5), (0.25, 0.25), (0.75, 0.25), (0.1, 0.1)],
)
def test_breakdown_point_follows_delta(fraction, breakdown):
    x, y = DATA["stackloss"]()
    rho_sup = sp.tukey(S_C).rho_sup
    fit = sp.SEstimator(delta=fraction * rho_sup).fit(x, y)
    assert fit.breakdown_point == pytest.approx(breakdown, rel=1e-12)
    r = y - x @ fit.coefficients
    assert np.mean(tukey_rho(r / fit.scale, S_C)) == pytest.approx(fraction * rho_sup, rel=1e-7)


def test_an_estimator_fits_many_data_sets_and_default_losses_are_the_biweights():
    x, y = DATA["stackloss"]()
    estimator = sp.MMEstimator()
    first = estimator.fit(x, y)
    estimator.fit(*DATA["stars"]())
    np.testing.assert_array_equal(estimator.fit(x, y).coefficients, first.coefficients)
    explicit = sp.MMEstimator(sp.tukey(S_C), sp.tukey(M_C), n_subsamples=500, tol=1e-8, max_iter=100)
    np.testing.assert_array_equal(explicit.fit(x, y).coefficients, first.coefficients)
    # The name "tukey" selects c = 4.685, not the S default 1.547.
    assert sp.SEstimator("tukey").fit(x, y).scale == sp.SEstimator(sp.tukey(4.685)).fit(x, y).scale
    assert sp.SEstimator("tukey").fit(x, y).scale != sp.SEstimator().fit(x, y).scale


# ------------------------------------------------------------------ errors ---

UNBOUNDED = "loss has unbounded ρ (rho_sup is None); it cannot define an S-scale"
SUBSAMPLE_FAILED = "subsampling failed to produce a valid subset"
RHO_SUP = S_C * S_C / 6.0


def stackloss():
    return DATA["stackloss"]()


def short_y():
    x, y = stackloss()
    return x, y[:20]


def zero_column():
    rng = np.random.default_rng(0)
    x = np.column_stack([np.ones(1000), rng.standard_normal(1000), np.zeros(1000)])
    return x, rng.standard_normal(1000)


@pytest.mark.parametrize(
    "estimator, data, message",
    [
        # the loss first, whatever delta and the data are
        (lambda: sp.SEstimator("huber"), stackloss, UNBOUNDED),
        (lambda: sp.SEstimator("huber", delta=float("nan")), short_y, UNBOUNDED),
        (lambda: sp.SEstimator(sp.l1(), n_subsamples=0), stackloss, UNBOUNDED),
        (lambda: sp.MMEstimator("cauchy", max_iter=0), short_y, UNBOUNDED),
        # then delta, before the data
        (lambda: sp.SEstimator(delta=RHO_SUP), stackloss, f"invalid tuning constant: {RHO_SUP!r}"),
        (lambda: sp.SEstimator(delta=0.0), short_y, "invalid tuning constant: 0"),
        (lambda: sp.SEstimator(delta=-1.0), short_y, "invalid tuning constant: -1"),
        (lambda: sp.SEstimator(delta=float("nan")), stackloss, "invalid tuning constant: NaN"),
        (lambda: sp.SEstimator(delta=float("inf")), stackloss, "invalid tuning constant: inf"),
        (lambda: sp.SEstimator(delta=-0.0, n_subsamples=0), stackloss, "invalid tuning constant: -0"),
        # the data
        (lambda: sp.SEstimator(), short_y, "dimension mismatch: expected length 21, got 20"),
        (lambda: sp.MMEstimator(max_iter=0), short_y, "dimension mismatch: expected length 21, got 20"),
        (lambda: sp.SEstimator(n_subsamples=0), lambda: (np.ones((5, 0)), np.ones(5)),
         "design matrix is singular or rank-deficient"),
        (lambda: sp.SEstimator(n_subsamples=0), lambda: (np.ones((2, 3)), np.ones(2)),
         "insufficient data: needed 3, got 2"),
        # the search
        (lambda: sp.SEstimator(n_subsamples=0), stackloss, SUBSAMPLE_FAILED),
        (lambda: sp.MMEstimator(n_subsamples=0, max_iter=0), stackloss, SUBSAMPLE_FAILED),
        (lambda: sp.SEstimator(), zero_column, SUBSAMPLE_FAILED),
        (lambda: sp.MMEstimator(), zero_column, SUBSAMPLE_FAILED),
        # more than half of y equal and a constant fit: every candidate's MAD start is 0
        (lambda: sp.SEstimator(), lambda: (np.ones((21, 1)), np.r_[np.full(11, 3.0), np.arange(10.0)]), SUBSAMPLE_FAILED),
        # the S scale's iteration limit leaves no candidate either
        (lambda: sp.SEstimator(max_iter=0), stackloss, SUBSAMPLE_FAILED),
        # the M stage, after a successful S stage
        (lambda: sp.MMEstimator(max_iter=0), stackloss, "solver did not converge within 0 iterations"),
        (lambda: sp.MMEstimator(max_iter=1), stackloss, "solver did not converge within 1 iterations"),
        (lambda: sp.MMEstimator(tol=float("nan")), stackloss, "solver did not converge within 100 iterations"),
        (lambda: sp.MMEstimator(tol=-1.0, max_iter=7), stackloss, "solver did not converge within 7 iterations"),
        # a biweight this narrow gives every row weight 0 at the S-scale
        (lambda: sp.MMEstimator(m_loss=sp.tukey(1e-9)), stackloss, "design matrix is singular or rank-deficient"),
    ],
)
def test_library_failures_in_order(estimator, data, message):
    x, y = data()
    with pytest.raises(RobustError, match=re.escape(message) + "$"):
        estimator().fit(x, y)


def test_an_unbounded_m_loss_is_accepted():
    x, y = stackloss()
    fit = sp.MMEstimator(m_loss="huber").fit(x, y)
    assert fit.scale == sp.SEstimator().fit(x, y).scale
    r = y - x @ fit.coefficients
    psi = np.clip(r / fit.scale, -1.345, 1.345)
    np.testing.assert_array_less(np.abs(x.T @ psi), 1e-6 * (np.abs(x).T @ np.abs(psi)))


@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
@pytest.mark.parametrize("where", ["x", "y"])
def test_non_finite_data_ends_in_an_error_or_says_so(bad, where):
    x, y = stackloss()
    x, y = x.copy(), y.copy()
    if where == "x":
        x[4, 2] = bad
    else:
        y[4] = bad
    for estimator in (sp.SEstimator(), sp.MMEstimator()):
        try:
            fit = estimator.fit(x, y)
        except RobustError:
            continue
        # A result must show the unusable row: no finite residual claims to fit it.
        assert not np.isfinite(fit.residuals[4]) or fit.weights[4] == 0.0
        assert np.all(np.isfinite(fit.coefficients)) or not np.all(np.isfinite(fit.residuals))


# ------------------------------------------------------- constructors ---


@pytest.mark.parametrize(
    "make, error, text",
    [
        (lambda: sp.SEstimator(3, delta="x"), TypeError, "delta"),
        (lambda: sp.SEstimator(3, n_subsamples=None), TypeError, "n_subsamples"),
        (lambda: sp.SEstimator(3, seed=-1), OverflowError, None),
        (lambda: sp.SEstimator(3, tol=None), TypeError, "tol"),
        (lambda: sp.SEstimator(3, max_iter="100"), TypeError, "max_iter"),
        (lambda: sp.SEstimator(3), TypeError, "expected a Loss, a loss-name string, or None"),
        (lambda: sp.SEstimator("nope"), ValueError, 'unknown loss name "nope"'),
        (lambda: sp.MMEstimator(3, 4, n_subsamples=-1), OverflowError, None),
        (lambda: sp.MMEstimator(3, 4, seed="1"), TypeError, "seed"),
        (lambda: sp.MMEstimator(3, 4, tol="x"), TypeError, "tol"),
        (lambda: sp.MMEstimator(3, 4, max_iter=None), TypeError, "max_iter"),
        # s_loss before m_loss; m_loss only once s_loss is good
        (lambda: sp.MMEstimator("Nope", 4), ValueError, 'unknown loss name "nope"'),
        (lambda: sp.MMEstimator(None, "Nope"), ValueError, 'unknown loss name "nope"'),
        (lambda: sp.SEstimator(None, None), TypeError, None),
        (lambda: sp.MMEstimator(None, None, 500), TypeError, None),
    ],
)
def test_constructor_conversions_in_order(make, error, text):
    with pytest.raises(error) as raised:
        make()
    if text is not None:
        assert text in str(raised.value)


def test_constructors_accept_unvalidated_settings():
    # nothing is tested until fit
    sp.SEstimator("huber", delta=-1.0, n_subsamples=0, tol=float("nan"), max_iter=0)
    sp.MMEstimator("welsch", "l1", n_subsamples=0, seed=2**64 - 1, tol=-1.0, max_iter=0)


def test_texts():
    assert sp.SEstimator.__text_signature__ == (
        "(loss=None, *, delta=None, n_subsamples=500, seed=None, tol=1e-8, max_iter=100)"
    )
    assert sp.MMEstimator.__text_signature__ == (
        "(s_loss=None, m_loss=None, *, n_subsamples=500, seed=None, tol=1e-8, max_iter=100)"
    )
    assert sp.SEstimator.__doc__ == (
        "S-estimator (FAST-S): 50% breakdown by minimising a robust M-scale of the\n"
        "residuals. Lower efficiency than MM (which builds on it). Reproducible by\n"
        "default; set ``seed`` for a different reproducible run."
    )
    assert sp.MMEstimator.__doc__.endswith(
        "Start here\nfor regression when contamination may sit in ``X`` as well as ``y``."
    )
    for cls in (sp.SEstimator, sp.MMEstimator):
        assert cls.__module__ == "sarvek_py"
        assert cls.fit.__text_signature__ == "($self, x, y)"
        assert cls.fit.__doc__ == "Fit to design matrix ``X`` (``n × p``) and response ``y`` (``n``)."
    names = sp.__all__
    assert names.index("MEstimator") + 1 == names.index("SEstimator") == names.index("MMEstimator") - 1


def test_objects_are_immutable_and_fits_take_arrays_only():
    estimator = sp.SEstimator()
    with pytest.raises((AttributeError, TypeError)):
        estimator.seed = 3
    x, y = stackloss()
    with pytest.raises(TypeError, match="x"):
        estimator.fit(x.tolist(), y)
    with pytest.raises(TypeError, match="y"):
        sp.MMEstimator().fit(x, y.astype(np.float32))
    fit = sp.MMEstimator().fit(y=y, x=np.asfortranarray(x))
    np.testing.assert_array_equal(fit.coefficients, sp.MMEstimator().fit(x, y).coefficients)


def test_ctrl_c_stops_a_long_fit():
    script = textwrap.dedent(
        """
        import time, numpy as np, sarvek_py as sp
        rng = np.random.default_rng(1)
        x = rng.standard_normal((100000, 20)); y = rng.standard_normal(100000)
        start = time.perf_counter()
        try:
            print("calling", flush=True)
            sp.MMEstimator(n_subsamples=100000).fit(x, y)
            print("finished")
        except KeyboardInterrupt:
            print("interrupted after", round(time.perf_counter() - start, 1), "s")
        """
    )
    out = interrupt_child(script, delay=0.5, timeout=60).stdout
    assert out.split()[0] == "interrupted"
