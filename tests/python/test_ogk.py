"""Ogk: the raw estimate against R's covOGK, the median-rescaled hard
reweighting, one column, the settings and defaults, every error, Ctrl-C, and
the texts of the class."""

import inspect
import math
import re
import textwrap

import numpy as np
import pytest
from scipy import stats

import sarvek_py as sp
from sarvek_py import RobustError

from reference import assert_raises_exactly, interrupt_child

QN_CONSISTENCY = 2.2219

# R 4.2.2, robustbase 0.95.0. covOGK with Qn for the columns and for the pairs,
# where Qn is written out exactly as ours computes it (robustbase's own Qn()
# rounds some near-tied values to single precision, which moves the estimate
# by about 1e-6):
#
#   qn_exact <- function(x, ...) {
#     n <- length(x); h <- n %/% 2 + 1; k <- h * (h - 1) / 2
#     d <- abs(outer(x, x, "-")[lower.tri(diag(n))])
#     f <- if (n %% 2 == 1) n / (n + 1.4) else n / (n + 3.8)
#     sort(d, partial = k)[k] * (f * 2.2219)
#   }
#   s_qn_exact <- function(x, mu.too = FALSE, ...) c(if (mu.too) median(x), qn_exact(x))
#   gk_qn_exact <- function(x, y, ...) covGK(x, y, scalefn = qn_exact)
#   f <- covOGK(X, n.iter = it, sigmamu = s_qn_exact, rcov = gk_qn_exact)
#
# with X <- as.matrix(starsCYG) or as.matrix(stackloss[, 1:3]). Stored:
# f$center, f$cov (row by row), f$distances (squared distances under the raw
# estimate), f$weights (hard.rejection, beta = 0.9: d² ≤ median(d²) ·
# qchisq(0.9, p) / qchisq(0.5, p)), and f$wcenter, f$wcov (the mean and the
# covariance with divisor Σw of the retained rows).
COVOGK = {
    ("stars", 1): dict(
        center=[4.375, 4.9199999999999946],
        cov=[0.025400851268969026, 0.06808475597867969, 0.068084755978679717, 0.40641362030350053],
        distances=[
            0.46806907892924526, 1.8165675088016198, 0.97296582285975053, 1.8165675088016198, 1.2123019070485941,
            0.71962887240403162, 17.319384646434738, 1.6301639992495711, 4.6214230643815668, 0.20436384474018904,
            76.05720370262442, 0.77274560838600248, 0.64736396055753553, 5.2973320334410552, 1.118522346052043,
            1.0272519833835272, 2.3893829568324803, 3.3874637831403605, 1.379000152666904, 80.719137658910682,
            0.71962887240400564, 1.2800686780391433, 1.7998456586597422, 1.1595949300595871, 0.034475003816678687,
            0.72670066805869171, 0.28905964738595075, 0.0059668275836526402, 1.0044205806155415, 87.152151271740522,
            1.1781169573505188, 1.7929948566192428, 0.26519233705133288, 93.374336976614472, 0.99123002426740647,
            2.3714824740815019, 1.1934391812690353, 0.26519233705133288, 1.0537712170886722, 1.2471084012865861,
            0.43962996320063302, 0.23808378704163335, 0.64736396055752643, 0.43557841360681904, 1.3073982216630493,
            0.31027503435004683, 1.3849669802505458,
        ],
        weights=[1, 1, 1, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1, 0, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 0,
                 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1],
        wcenter=[4.41275, 4.9335000000000004],
        wcov=[0.011219937499999989, 0.037550374999999976, 0.037550374999999976, 0.23498775000000011],
    ),
    ("stars", 2): dict(
        center=[4.4194618055555539, 5.0384027777777733],
        cov=[0.022541109218541407, 0.064938521113066458, 0.064938521113066472, 0.41460828917625192],
        distances=[
            0.59909911345482036, 1.2631797160880345, 1.669520895420499, 1.2631797160880345, 1.7133015662868503,
            0.48124980062564826, 22.107910033392976, 1.1848434641828121, 5.4443050332083747, 0.32924100370396259,
            88.218522522677944, 0.64371699229483192, 0.35126243205419694, 7.5986144084903655, 1.4660058452973082,
            0.92982188201521487, 2.9344886902862588, 3.2502575121525732, 2.0218945841421823, 93.069669437871994,
            1.1016324270306255, 1.6155921359523548, 1.6892252266732548, 0.89477768773190003, 0.10898596099162348,
            0.63450566338465664, 0.74367626431605416, 0.071769384242579906, 1.788919058672191, 99.912863323344141,
            1.1886848827233025, 1.3941361621078801, 0.079893970581436796, 106.18203368567261, 1.6947833590409924,
            1.7841646297976621, 0.83201753260644384, 0.079893970581436796, 0.6795249481291108, 1.1091426551252537,
            0.47717918506915713, 0.060738535598994246, 0.30903406934946043, 0.24193509079057487, 0.82521929628032376,
            0.13554627180622758, 1.2813950697780738,
        ],
        weights=[1, 1, 1, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1, 0, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 0,
                 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1],
        wcenter=[4.41275, 4.9335000000000004],
        wcov=[0.011219937499999989, 0.037550374999999976, 0.037550374999999976, 0.23498775000000011],
    ),
    ("stackloss", 1): dict(
        center=[61.286626798390657, 21.767527855046236, 86.512932404276711],
        cov=[
            88.619899894987498, 22.676697721868617, 41.073255049399044,
            22.676697721868617, 10.089946664146478, 10.500975092900376,
            41.073255049399044, 10.500975092900374, 44.670439740049112,
        ],
        distances=[
            5.4899957862760882, 6.0115855954621615, 2.4610870084390095, 0.98691098300882785, 0.0072799645606907862,
            0.26384663561555127, 2.4665790482700349, 2.4665790482700349, 1.2830545419345671, 3.0932272784792181,
            2.7450090279534396, 4.0695771440498305, 2.4696942072824779, 3.4881732787471553, 3.9405971288240185,
            2.4855847390484329, 4.8015525570363726, 1.6439315844867313, 1.7942129626311885, 0.52162012854789741,
            4.5909775532290995,
        ],
        weights=[1] * 21,
        wcenter=[60.428571428571431, 21.095238095238095, 86.285714285714292],
        wcov=[
            80.054421768707499, 21.578231292517, 23.401360544217688,
            21.578231292517, 9.5147392290249453, 6.3061224489795924,
            23.401360544217688, 6.3061224489795924, 27.346938775510207,
        ],
    ),
    ("stackloss", 2): dict(
        center=[60.024886925745911, 21.172771147343333, 86.415666255813292],
        cov=[
            79.033057337567769, 20.682648825610425, 37.8266548806412,
            20.682648825610421, 9.4627164695911432, 10.409986530172407,
            37.826654880641208, 10.409986530172413, 41.722217578071842,
        ],
        distances=[
            7.2487015839967173, 7.8899532745993497, 3.3810999135290811, 1.3853385736330091, 0.079938895597342088,
            0.48505850540612205, 2.5813904136893879, 2.5813904136893879, 1.4906944134178086, 2.886448524899913,
            2.4178704415466061, 3.7138527374864001, 2.1879222291769778, 3.2754070741214854, 3.7036514912725802,
            2.1874998489024811, 5.2954953063810857, 1.625429645087209, 1.9288674494383899, 0.46840814869406416,
            4.7963931513478295,
        ],
        weights=[0, 0] + [1] * 19,
        wcenter=[58.368421052631582, 20.473684210526315, 86.05263157894737],
        wcov=[
            43.91689750692521, 10.404432132963988, 20.822714681440441,
            10.404432132963988, 6.4598337950138536, 5.4487534626038796,
            20.822714681440441, 5.4487534626038796, 29.628808864265928,
        ],
    ),
}

CASES = sorted(COVOGK)
CASE_IDS = [f"{name}-n_iter{n_iter}" for name, n_iter in CASES]


def data(name):
    if name == "stars":
        x, y = sp.datasets.stars_cyg()
        return np.column_stack([x, y])
    x, _ = sp.datasets.stackloss()
    return np.array(x)


def exact_qn(values):
    """Qn with our constants: 2.2219 · f_n times the k-th smallest |x_i − x_j|."""
    v = np.asarray(values, dtype=float)
    n = v.size
    h = n // 2 + 1
    k = h * (h - 1) // 2
    differences = np.sort(np.abs(v[:, None] - v[None, :])[np.triu_indices(n, 1)])
    factor = n / (n + 1.4) if n % 2 else n / (n + 3.8)
    return differences[k - 1] * (factor * QN_CONSISTENCY)


def mahalanobis(x, location, scatter):
    centred = x - location
    return np.sqrt(np.einsum("ij,ij->i", centred @ np.linalg.inv(scatter), centred))


# ------------------------------------------------------- the raw estimate ---


@pytest.mark.parametrize("name, n_iter", CASES, ids=CASE_IDS)
def test_raw_estimate_matches_covogk_with_an_exact_qn(name, n_iter):
    x = data(name)
    p = x.shape[1]
    reference = COVOGK[(name, n_iter)]
    fit = sp.Ogk(n_iter=n_iter, reweight=False).fit(x)
    # the eigenvectors come from another solver, in another order and with
    # other signs: the estimate is the same up to rounding
    np.testing.assert_allclose(fit.location, reference["center"], rtol=1e-12)
    np.testing.assert_allclose(fit.scatter, np.reshape(reference["cov"], (p, p)), rtol=1e-11)
    np.testing.assert_allclose(fit.distances**2, reference["distances"], rtol=1e-10, atol=1e-12)
    np.testing.assert_array_equal(fit.weights, np.ones(len(x)))
    assert np.all(np.linalg.eigvalsh(fit.scatter) > 0)


@pytest.mark.parametrize("name, n_iter", CASES, ids=CASE_IDS)
def test_reweighting_keeps_the_rows_within_the_median_rescaled_cutoff(name, n_iter):
    x = data(name)
    n, p = x.shape
    reference = COVOGK[(name, n_iter)]
    fit = sp.Ogk(n_iter=n_iter).fit(x)
    weights = np.array(reference["weights"], dtype=float)
    np.testing.assert_array_equal(fit.weights, weights)
    kept = int(weights.sum())
    # covOGK divides by Σw and applies no correction; ours is the sample
    # covariance (divisor k − 1) times the χ² consistency factor for keeping a
    # fraction r = k/n at the normal model
    r = kept / n
    consistency = r / stats.chi2.cdf(stats.chi2.ppf(r, p), p + 2) if r < 1 else 1.0
    scatter = np.reshape(reference["wcov"], (p, p)) * (kept / (kept - 1)) * consistency
    np.testing.assert_allclose(fit.location, reference["wcenter"], rtol=1e-14)
    np.testing.assert_allclose(fit.scatter, scatter, rtol=1e-10)
    np.testing.assert_allclose(fit.distances, mahalanobis(x, reference["wcenter"], scatter), rtol=1e-10)


def test_the_cutoff_is_rescaled_by_the_median_squared_distance():
    # Heavy tails: the median squared distance is far below χ²₃(0.5), so the
    # rescaled cut-off keeps other rows than χ²₃(0.9) itself would.
    x = np.random.default_rng(2).standard_t(2, (40, 3))
    d2 = sp.Ogk(reweight=False).fit(x).distances ** 2
    kept = d2 <= np.median(d2) * stats.chi2.ppf(0.9, 3) / stats.chi2.ppf(0.5, 3)
    assert np.any(kept != (d2 <= stats.chi2.ppf(0.9, 3)))
    fit = sp.Ogk().fit(x)
    np.testing.assert_array_equal(fit.weights, kept)
    r = kept.sum() / len(x)
    scatter = np.cov(x[kept], rowvar=False) * r / stats.chi2.cdf(stats.chi2.ppf(r, 3), 5)
    np.testing.assert_allclose(fit.location, x[kept].mean(axis=0), rtol=1e-13, atol=1e-15)
    np.testing.assert_allclose(fit.scatter, scatter, rtol=1e-12)
    np.testing.assert_allclose(fit.distances, mahalanobis(x, fit.location, scatter), rtol=1e-11)


def test_reweighting_is_the_default_and_its_cutoff_follows_the_data():
    x = data("stars")
    default = sp.Ogk().fit(x)
    assert 0 < default.weights.sum() < len(x)
    # the cut-off scales with the median distance: stretching the data
    # changes neither the kept rows nor the shape of the estimate
    stretched = sp.Ogk().fit(x * 1000.0)
    np.testing.assert_array_equal(stretched.weights, default.weights)
    np.testing.assert_allclose(stretched.scatter, default.scatter * 1e6, rtol=1e-10)


def test_zero_passes_run_as_one():
    x = data("stackloss")
    for reweight in (False, True):
        zero = sp.Ogk(n_iter=0, reweight=reweight).fit(x)
        one = sp.Ogk(n_iter=1, reweight=reweight).fit(x)
        for name in ("location", "scatter", "distances", "weights"):
            np.testing.assert_array_equal(getattr(zero, name), getattr(one, name))


@pytest.mark.parametrize("n_iter", [1, 3])
def test_one_column_gives_the_median_and_the_squared_qn(n_iter):
    column = data("stars")[:, 1]
    fit = sp.Ogk(n_iter=n_iter, reweight=False).fit(column[:, None])
    assert fit.location[0] == pytest.approx(np.median(column), rel=1e-14)
    assert fit.scatter[0, 0] == pytest.approx(exact_qn(column) ** 2, rel=1e-14)
    np.testing.assert_array_equal(fit.weights, np.ones(len(column)))


@pytest.mark.parametrize(
    "make",
    [lambda: sp.Ogk(), lambda: sp.Ogk(None), lambda: sp.Ogk("QN"), lambda: sp.Ogk(sp.qn()),
     lambda: sp.Ogk(scale=sp.qn(2.2219, True), n_iter=2, reweight=True)],
    ids=["no-arguments", "none", "name", "factory", "explicit"],
)
def test_the_default_is_two_passes_of_qn_then_reweighting(make):
    x = data("stackloss")
    fit = make().fit(x)
    reference = sp.Ogk(sp.qn(), n_iter=2, reweight=True).fit(x)
    np.testing.assert_array_equal(fit.scatter, reference.scatter)
    np.testing.assert_array_equal(fit.weights, COVOGK[("stackloss", 2)]["weights"])


def test_other_scales_are_used_for_columns_and_pairs():
    x = data("stars")
    qn = sp.Ogk(reweight=False).fit(x)
    mad = sp.Ogk("mad", reweight=False).fit(x)
    assert not np.allclose(qn.scatter, mad.scatter, rtol=1e-3)
    # one column: the squared MAD
    column = x[:, 1]
    single = sp.Ogk("mad", reweight=False).fit(column[:, None])
    expected = (1.482602218505602 * np.median(np.abs(column - np.median(column)))) ** 2
    assert single.scatter[0, 0] == pytest.approx(expected, rel=1e-14)


def test_the_estimate_is_deterministic_and_the_input_untouched():
    x = np.asfortranarray(data("stackloss"))
    before = x.copy()
    estimator = sp.Ogk()
    first, second = estimator.fit(x), estimator.fit(np.ascontiguousarray(x))
    np.testing.assert_array_equal(first.scatter, second.scatter)
    np.testing.assert_array_equal(first.distances, second.distances)
    np.testing.assert_array_equal(x, before)
    assert first is not second


# ----------------------------------------------------------------- errors ---

SINGULAR = "design matrix is singular or rank-deficient"
DEGENERATE = "scale estimate is zero or non-finite (degenerate data)"


def with_column(x, j, values):
    x = np.array(x)
    x[:, j] = values
    return x


def nearly_collinear(noise):
    rng = np.random.default_rng(0)
    a = rng.standard_normal(30)
    return np.column_stack([a, a + noise * rng.standard_normal(30)])


@pytest.mark.parametrize(
    "x, message",
    [
        (np.zeros((5, 0)), SINGULAR),
        (np.zeros((0, 0)), SINGULAR),
        (np.arange(9.0).reshape(3, 3), "insufficient data: needed 4, got 3"),
        (with_column(data("stackloss"), 1, 7.0), DEGENERATE),
        # equal after standardising: every pairwise difference is 0
        (with_column(data("stackloss"), 2, data("stackloss")[:, 0]), DEGENERATE),
        (with_column(data("stackloss"), 2, 4.0 * data("stackloss")[:, 0]), DEGENERATE),
        (np.ones((1, 1)), "insufficient data: needed 2, got 1"),
        # all Γ_j > 0, yet the second is 1e-18 of the first: no Cholesky factor
        (nearly_collinear(1e-9), SINGULAR),
    ],
    ids=["no-columns", "empty", "n<p+1", "constant-column", "twin-columns", "proportional-columns", "one-row",
         "nearly-collinear"],
)
def test_library_failures(x, message):
    for reweight in (True, False):
        with pytest.raises(RobustError, match=re.escape(message) + "$"):
            sp.Ogk(reweight=reweight).fit(x)


def test_p_plus_one_rows_suffice():
    for reweight in (True, False):
        fit = sp.Ogk(reweight=reweight).fit(np.array([[1.0], [3.0]]))
        assert fit.location[0] == 2.0


MATRIX = "2-D float64 array"


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: sp.Ogk("qn", 2), TypeError, "Ogk.__new__() takes from 0 to 1 positional arguments but 2 were given"),
        (lambda: sp.Ogk(n_iter=-1), OverflowError, None),
        (lambda: sp.Ogk(0.5), TypeError, "expected a ScaleEstimator, a scale-name string, or None"),
        (lambda: sp.Ogk(sp.huber()), TypeError, "expected a ScaleEstimator, a scale-name string, or None"),
        (lambda: sp.Ogk("no-such-scale"), ValueError, 'unknown scale name "no-such-scale"'),
        # n_iter, then reweight, then the scale
        (lambda: sp.Ogk("no-such-scale", n_iter=1.5), TypeError, "argument 'n_iter': 'float' object cannot be interpreted as an integer"),
        (lambda: sp.Ogk("no-such-scale", n_iter="2", reweight="yes"), TypeError, "argument 'n_iter': "),
        (lambda: sp.Ogk("no-such-scale", reweight=None), TypeError, "argument 'reweight': "),
        (lambda: sp.Ogk().fit(), TypeError, "Ogk.fit() missing 1 required positional argument: 'x'"),
        (lambda: sp.Ogk().fit([[1.0, 2.0], [3.0, 4.0], [5.0, 7.0]]), TypeError, f"argument 'x': 'list' object cannot be converted to '{MATRIX}'"),
        (lambda: sp.Ogk().fit(np.ones(5)), TypeError, f"argument 'x': 'ndarray' object cannot be converted to '{MATRIX}'"),
        (lambda: sp.Ogk().fit(np.ones((5, 2), dtype=np.int64)), TypeError, f"argument 'x': 'ndarray' object cannot be converted to '{MATRIX}'"),
    ],
)
def test_argument_errors_in_order(call, error, message):
    # a message ending in a blank is the start of the binder's text
    assert_raises_exactly(call, error, message, prefix=message is not None and message.endswith(" "))


# -------------------------------------------------------------- Ctrl-C ---


def test_ctrl_c_stops_a_long_fit():
    # A child interpreter gets SIGINT 0.3 s into a fit of some millions of
    # passes; it reports how the fit ended and how long it took.
    script = textwrap.dedent(
        """
        import time
        import numpy as np
        import sarvek_py as sp
        x = np.random.default_rng(1).standard_normal((400, 6))
        start = time.monotonic()
        try:
            print("calling", flush=True)
            sp.Ogk(n_iter=10**9).fit(x)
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
    assert sp.Ogk.__doc__ == (
        "OGK: a fast, deterministic, positive-definite robust covariance. ``scale``\ndefaults to ``Qn``."
    )
    assert sp.Ogk.__text_signature__ == "(scale=None, *, n_iter=2, reweight=True)"
    signature = inspect.signature(sp.Ogk)
    assert [(p.name, p.kind, p.default) for p in signature.parameters.values()] == [
        ("scale", inspect.Parameter.POSITIONAL_OR_KEYWORD, None),
        ("n_iter", inspect.Parameter.KEYWORD_ONLY, 2),
        ("reweight", inspect.Parameter.KEYWORD_ONLY, True),
    ]
    assert sp.Ogk.fit.__text_signature__ == "($self, x)"
    assert sp.Ogk.fit.__doc__ == "Fit to the ``n × p`` data matrix ``X``."
    assert sp.Ogk.__module__ == "sarvek_py"
    assert [name for name in vars(sp.Ogk) if not name.startswith("__")] == ["fit"]
    assert repr(sp.Ogk()).startswith("<sarvek_py.Ogk object at ")
    with pytest.raises(AttributeError):
        sp.Ogk().n_iter = 3
    assert math.isfinite(sp.Ogk().fit(data("stars")).distance_cutoff(0.975))
