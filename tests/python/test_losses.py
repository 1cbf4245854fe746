"""The Loss class, its eight factories and the loss-theory functions.

Expected values are written from the closed forms of each loss (rho, psi,
weight, psi'), not read back from the module; the theory is checked against
closed forms (least squares, L1, Huber) and against SciPy's adaptive `quad`
integration of the same formulas under the standard normal density.
"""

import inspect
import math
import re

import numpy as np
import pytest
from scipy import integrate, stats

import sarvek_py as sp

INF = math.inf
NAN = math.nan
PI = 3.141592653589793

K = 1.345  # huber default
CT = 4.685  # tukey default
CC = 2.3849  # cauchy default
CW = 2.9846  # welsch default
CA = 1.339  # andrews default
A, B, C = 2.0, 4.0, 8.0  # hampel defaults


def _tukey(r, c=CT):
    u = (r / c) ** 2
    return ((c * c / 6) * (1 - (1 - u) ** 3), (1 - u) ** 2 * r, (1 - u) ** 2, (1 - 5 * u) * (1 - u))


def _cauchy(r, c=CC):
    u = (r / c) ** 2
    return (math.log1p(u) * c * c / 2, r / (1 + u), 1 / (1 + u), (1 - u) / (1 + u) ** 2)


def _welsch(r, c=CW):
    e = math.exp(-((r / c) ** 2))
    return ((1 - e) * c * c / 2, e * r, e, (1 - 2 * (r / c) ** 2) * e)


# (factory, r, (rho, psi, weight, psi_prime)), from the closed forms.
POINT_CASES = [
    (sp.least_squares, 0.0, (0.0, 0.0, 1.0, 1.0)),
    (sp.least_squares, -3.0, (4.5, -3.0, 1.0, 1.0)),
    (sp.least_squares, INF, (INF, INF, 1.0, 1.0)),
    (sp.least_squares, -INF, (INF, -INF, 1.0, 1.0)),
    (sp.least_squares, NAN, (NAN, NAN, 1.0, 1.0)),
    (sp.l1, 0.0, (0.0, 0.0, 1.0, 0.0)),
    (sp.l1, -2.5, (2.5, -1.0, 0.4, 0.0)),
    (sp.l1, 4.0, (4.0, 1.0, 0.25, 0.0)),
    (sp.l1, INF, (INF, 1.0, 0.0, 0.0)),
    (sp.l1, -INF, (INF, -1.0, 0.0, 0.0)),
    (sp.l1, NAN, (NAN, NAN, NAN, 0.0)),
    (sp.huber, 0.0, (0.0, 0.0, 1.0, 1.0)),
    (sp.huber, 1.0, (0.5, 1.0, 1.0, 1.0)),
    (sp.huber, K, (K * K / 2, K, 1.0, 1.0)),  # boundary is inside (psi' = 1)
    (sp.huber, -K, (K * K / 2, -K, 1.0, 1.0)),
    (sp.huber, 2.0, (2 * K - K * K / 2, K, K / 2, 0.0)),
    (sp.huber, -3.0, (3 * K - K * K / 2, -K, K / 3, 0.0)),
    (sp.huber, INF, (INF, K, 0.0, 0.0)),
    (sp.huber, -INF, (INF, -K, 0.0, 0.0)),
    (sp.huber, NAN, (NAN, NAN, 1.0, 0.0)),
    (sp.tukey, 0.0, (0.0, 0.0, 1.0, 1.0)),
    (sp.tukey, 1.0, _tukey(1.0)),
    (sp.tukey, -2.0, _tukey(-2.0)),
    (sp.tukey, CT, (CT * CT / 6, 0.0, 0.0, 0.0)),
    (sp.tukey, -CT, (CT * CT / 6, 0.0, 0.0, 0.0)),
    (sp.tukey, 10.0, (CT * CT / 6, 0.0, 0.0, 0.0)),
    (sp.tukey, -INF, (CT * CT / 6, 0.0, 0.0, 0.0)),
    (sp.tukey, NAN, (CT * CT / 6, 0.0, 0.0, 0.0)),
    (sp.cauchy, 0.0, (0.0, 0.0, 1.0, 1.0)),
    (sp.cauchy, CC, (math.log(2) * CC * CC / 2, CC / 2, 0.5, 0.0)),
    (sp.cauchy, -2 * CC, (math.log(5) * CC * CC / 2, -2 * CC / 5, 0.2, -3 / 25)),
    (sp.cauchy, 1.0, _cauchy(1.0)),
    # psi = r/(u + 1) and psi' = (1 - u)/(u + 1)^2 are inf/inf at infinity.
    (sp.cauchy, INF, (INF, NAN, 0.0, NAN)),
    (sp.cauchy, NAN, (NAN, NAN, NAN, NAN)),
    (sp.welsch, 0.0, (0.0, 0.0, 1.0, 1.0)),
    (sp.welsch, CW, ((1 - math.exp(-1)) * CW * CW / 2, CW * math.exp(-1), math.exp(-1), -math.exp(-1))),
    (sp.welsch, -1.5, _welsch(-1.5)),
    # psi = e * r and psi' = (1 - 2u) e are 0 * inf at infinity.
    (sp.welsch, -INF, (CW * CW / 2, NAN, 0.0, NAN)),
    (sp.welsch, NAN, (NAN, NAN, NAN, NAN)),
    (sp.andrews, 0.0, (0.0, 0.0, 1.0, 1.0)),
    (sp.andrews, PI * CA / 2, (CA * CA, CA, 2 / PI, math.cos(PI / 2))),
    (sp.andrews, -PI * CA / 2, (CA * CA, -CA, 2 / PI, math.cos(PI / 2))),
    # t = pi c is still inside: psi' = cos(pi) = -1 there.
    (sp.andrews, PI * CA, (2 * CA * CA, math.sin(PI) * CA, math.sin(PI) / PI, -1.0)),
    (sp.andrews, -4 * CA, (2 * CA * CA, 0.0, 0.0, 0.0)),
    (sp.andrews, INF, (2 * CA * CA, 0.0, 0.0, 0.0)),
    (sp.andrews, NAN, (2 * CA * CA, 0.0, 0.0, 0.0)),
    (sp.hampel, 0.0, (0.0, 0.0, 1.0, 1.0)),
    (sp.hampel, 1.0, (0.5, 1.0, 1.0, 1.0)),
    (sp.hampel, A, (2.0, 2.0, 1.0, 0.0)),  # psi' strict: 0 at t = a
    (sp.hampel, -3.0, (4.0, -2.0, 2 / 3, 0.0)),
    (sp.hampel, B, (6.0, 2.0, 0.5, -0.5)),  # psi' strict: -a/(c-b) at t = b
    (sp.hampel, 6.0, (9.0, 1.0, 1 / 6, -0.5)),
    (sp.hampel, -6.0, (9.0, -1.0, 1 / 6, -0.5)),
    (sp.hampel, C, (10.0, 0.0, 0.0, 0.0)),  # psi' strict: 0 at t = c
    (sp.hampel, 9.0, (10.0, 0.0, 0.0, 0.0)),
    (sp.hampel, -INF, (10.0, 0.0, 0.0, 0.0)),
    (sp.hampel, NAN, (10.0, NAN, 0.0, 0.0)),
]


@pytest.mark.parametrize("factory, r, expected", POINT_CASES, ids=lambda v: repr(v))
def test_values_at_points(factory, r, expected):
    loss = factory()
    got = (loss.rho(r), loss.psi(r), loss.weight(r), loss.psi_prime(r))
    for name, g, e in zip(("rho", "psi", "weight", "psi_prime"), got, expected):
        assert type(g) is float
        assert g == pytest.approx(e, rel=1e-14, abs=1e-15, nan_ok=True), name


def _q2(r, c):
    q = r / c  # divided first, then squared
    return q * q


def _e(r, c):
    return math.exp((-(r / c)) * (r / c))


# The formulas in their documented floating-point grouping, evaluated in
# Python floats (the same IEEE doubles and C math library): the module must
# agree to the last bit, so a regrouped expression or a fused multiply-add
# shows up here although it stays within the tolerance of the tests above.
# (factory, method, formula, residuals inside the formula's region)
GROUPING_CASES = [
    (sp.huber, "rho", lambda r: (r * r) * 0.5, [0.3, -0.9, 1.3]),
    (sp.huber, "rho", lambda r: (K * K) * (-0.5) + abs(r) * K, [1.9, -2.7, 13.1, 100.3]),
    (sp.huber, "weight", lambda r: K / abs(r), [1.9, -2.7, 13.1]),
    (sp.tukey, "rho", lambda r: ((CT * CT) / 6) * (1 - ((1 - _q2(r, CT)) * (1 - _q2(r, CT))) * (1 - _q2(r, CT))),
     [0.7, -1.9, 3.1, 4.4]),
    (sp.tukey, "psi", lambda r: ((1 - _q2(r, CT)) * (1 - _q2(r, CT))) * r, [0.7, -1.9, 3.1, 4.4]),
    (sp.tukey, "weight", lambda r: (1 - _q2(r, CT)) * (1 - _q2(r, CT)), [0.7, -1.9, 3.1, 4.4]),
    (sp.tukey, "psi_prime", lambda r: (_q2(r, CT) * (-5) + 1) * (1 - _q2(r, CT)), [0.7, -1.9, 3.1, 4.4]),
    (sp.cauchy, "rho", lambda r: math.log(_q2(r, CC) + 1) * ((CC * CC) * 0.5), [0.3, -1.7, 5.2, 40.0]),
    (sp.cauchy, "psi", lambda r: r / (_q2(r, CC) + 1), [0.3, -1.7, 5.2, 40.0]),
    (sp.cauchy, "weight", lambda r: 1 / (_q2(r, CC) + 1), [0.3, -1.7, 5.2, 40.0]),
    (sp.cauchy, "psi_prime", lambda r: (1 - _q2(r, CC)) / ((_q2(r, CC) + 1) * (_q2(r, CC) + 1)), [0.3, -1.7, 5.2]),
    (sp.welsch, "rho", lambda r: (1 - _e(r, CW)) * ((CW * CW) * 0.5), [0.4, -2.2, 5.9]),
    (sp.welsch, "psi", lambda r: _e(r, CW) * r, [0.4, -2.2, 5.9]),
    (sp.welsch, "psi_prime", lambda r: (1 - (_q2(r, CW) + _q2(r, CW))) * _e(r, CW), [0.4, -2.2, 5.9]),
    (sp.andrews, "rho", lambda r: (CA * CA) * (1 - math.cos(r / CA)), [0.3, -1.1, 2.9, 3.9]),
    (sp.andrews, "psi", lambda r: math.sin(r / CA) * CA, [0.3, -1.1, 2.9, 3.9]),
    (sp.andrews, "weight", lambda r: (math.sin(r / CA) * CA) / r, [0.3, -1.1, 2.9, 3.9]),
    (sp.hampel, "rho", lambda r: (A * A) * (-0.5) + abs(r) * A, [2.3, -3.3, 3.9]),
    (sp.hampel, "rho",
     lambda r: ((r * r - B * B) * (-0.5) + (abs(r) - B) * C) * (A / (C - B)) + ((A * A) * (-0.5) + A * B),
     [4.3, -5.1, 6.7, 7.9]),
    (sp.hampel, "psi", lambda r: math.copysign((A * (C - abs(r))) / (C - B), r), [4.3, -5.1, 6.7, 7.9]),
    (sp.hampel, "weight", lambda r: (A * (C - abs(r))) / ((C - B) * abs(r)), [4.3, -5.1, 6.7, 7.9]),
]


@pytest.mark.parametrize(
    "factory, method, formula, residuals", GROUPING_CASES, ids=[f"{c[0].__name__}.{c[1]}" for c in GROUPING_CASES]
)
def test_values_in_their_documented_grouping(factory, method, formula, residuals):
    evaluate = getattr(factory(), method)
    assert [evaluate(r) for r in residuals] == [formula(r) for r in residuals]


@pytest.mark.parametrize(
    "loss, psi_of_negative_zero",
    [(sp.least_squares(), -0.0), (sp.l1(), 0.0), (sp.huber(), -0.0), (sp.hampel(), -0.0)],
    ids=repr,
)
def test_sign_of_psi_at_negative_zero(loss, psi_of_negative_zero):
    assert math.copysign(1.0, loss.psi(-0.0)) == math.copysign(1.0, psi_of_negative_zero)


def test_hampel_without_flat_part_jumps_straight_to_the_descent():
    loss = sp.hampel(3.0, 3.0, 4.0)
    assert [loss.psi_prime(t) for t in (2.9, 3.0, 3.5, 4.0)] == [1.0, -3.0, -3.0, 0.0]


def test_non_default_constants_are_used():
    assert sp.huber(2.0).psi(5.0) == 2.0
    assert sp.tukey(2.0).rho(3.0) == pytest.approx(4 / 6)
    assert sp.hampel(1.0, 2.0, 3.0).rho(10.0) == pytest.approx((2 + 3 - 1) * 0.5)
    assert sp.andrews(1.0).psi(PI / 2) == pytest.approx(1.0)


ALL_DEFAULT = [sp.least_squares(), sp.l1(), sp.huber(), sp.tukey(), sp.cauchy(), sp.welsch(), sp.andrews(), sp.hampel()]
GRID = [x for x in np.linspace(-12.0, 12.0, 97) if x != 0.0]


@pytest.mark.parametrize("loss", ALL_DEFAULT, ids=repr)
def test_weight_is_psi_over_r_and_psi_is_the_slope_of_rho(loss):
    h = 1e-6
    for r in GRID:
        assert loss.weight(r) == pytest.approx(loss.psi(r) / r, rel=1e-12, abs=1e-15)
        slope = (loss.rho(r + h) - loss.rho(r - h)) / (2 * h)
        assert slope == pytest.approx(loss.psi(r), rel=1e-5, abs=1e-6)
        curvature = (loss.psi(r + h) - loss.psi(r - h)) / (2 * h)
        if not any(abs(abs(r) - kink) < 2 * h for kink in (K, A, B, C)):
            assert curvature == pytest.approx(loss.psi_prime(r), rel=1e-5, abs=1e-6)


# (loss, tuning, is_redescending, rho_sup, name, repr)
DESCRIPTION_CASES = [
    (sp.least_squares(), NAN, False, None, "LeastSquares", "LeastSquares()"),
    (sp.l1(), NAN, False, None, "L1", "L1()"),
    (sp.huber(), 1.345, False, None, "Huber", "Huber(k=1.345)"),
    (sp.huber(k=2), 2.0, False, None, "Huber", "Huber(k=2)"),
    (sp.tukey(), 4.685, True, 4.685 * 4.685 / 6, "TukeyBiweight", "TukeyBiweight(c=4.685)"),
    (sp.tukey(5), 5.0, True, 25 / 6, "TukeyBiweight", "TukeyBiweight(c=5)"),
    (sp.cauchy(), 2.3849, True, None, "Cauchy", "Cauchy(c=2.3849)"),
    (sp.welsch(), 2.9846, True, 2.9846 * 2.9846 / 2, "Welsch", "Welsch(c=2.9846)"),
    (sp.welsch(0.5), 0.5, True, 0.125, "Welsch", "Welsch(c=0.5)"),
    (sp.andrews(), 1.339, True, 2 * 1.339 * 1.339, "Andrews", "Andrews(c=1.339)"),
    (sp.andrews(1e-7), 1e-7, True, 2e-14, "Andrews", "Andrews(c=0.0000001)"),
    (sp.hampel(), 2.0, True, 10.0, "Hampel", "Hampel(a=2, b=4, c=8)"),
    (sp.hampel(1.5, 3.25, 1e16), 1.5, True, (3.25 + 1e16 - 1.5) * 0.75, "Hampel",
     "Hampel(a=1.5, b=3.25, c=10000000000000000)"),
]


@pytest.mark.parametrize("loss, tuning, redescending, rho_sup, name, text", DESCRIPTION_CASES, ids=repr)
def test_description(loss, tuning, redescending, rho_sup, name, text):
    assert loss.tuning == pytest.approx(tuning, nan_ok=True)
    assert loss.is_redescending is redescending
    if rho_sup is None:
        assert loss.rho_sup is None
    else:
        assert type(loss.rho_sup) is float and loss.rho_sup == pytest.approx(rho_sup, rel=1e-15)
    assert loss.name == name
    assert repr(loss) == text


def test_smallest_subnormal_constant_is_accepted():
    loss = sp.huber(5e-324)
    assert loss.tuning == 5e-324
    assert repr(loss) == "Huber(k=0." + "0" * 323 + "5)"


# ---------------------------------------------------------------------------
# Factory checks: RobustError "invalid tuning constant: {}" with the value.

FACTORY_REFUSALS = [
    (sp.huber, (0.0,), "0"),
    (sp.huber, (-0.0,), "-0"),
    (sp.huber, (-1.0,), "-1"),
    (sp.huber, (NAN,), "NaN"),
    (sp.huber, (INF,), "inf"),
    (sp.tukey, (-INF,), "-inf"),
    (sp.cauchy, (0,), "0"),
    (sp.welsch, (-2.5,), "-2.5"),
    (sp.andrews, (NAN,), "NaN"),
    # hampel always names a, whichever condition failed
    (sp.hampel, (2.0, 5.0, 4.0), "2"),
    (sp.hampel, (2.0, 4.0, 4.0), "2"),
    (sp.hampel, (5.0, 4.0, 8.0), "5"),
    (sp.hampel, (0.0, 4.0, 8.0), "0"),
    (sp.hampel, (-1.0, 4.0, 8.0), "-1"),
    (sp.hampel, (2.0, 4.0, INF), "2"),
    (sp.hampel, (2.0, NAN, 8.0), "2"),
    (sp.hampel, (NAN, 4.0, 8.0), "NaN"),
    (sp.hampel, (-INF, -INF, 8.0), "-inf"),
]


@pytest.mark.parametrize("factory, args, shown", FACTORY_REFUSALS, ids=repr)
def test_factory_refuses_bad_constants(factory, args, shown):
    with pytest.raises(sp.RobustError) as excinfo:
        factory(*args)
    assert excinfo.value.args == ("invalid tuning constant: " + shown,)


def test_hampel_accepts_a_equal_to_b():
    assert repr(sp.hampel(a=3, b=3, c=4)) == "Hampel(a=3, b=3, c=4)"


@pytest.mark.parametrize(
    "call, prefix",
    [
        (lambda: sp.huber(k=None), "argument 'k': "),
        (lambda: sp.hampel(2.0, "4", 8.0), "argument 'b': "),
        (lambda: sp.huber().rho("1"), "argument 'r': "),
        (lambda: sp.huber().influence(x=None), "argument 'x': "),
    ],
)
def test_conversion_errors_name_the_argument(call, prefix):
    with pytest.raises(TypeError) as excinfo:
        call()
    assert str(excinfo.value).startswith(prefix)


def test_no_constructor():
    with pytest.raises(TypeError, match=re.escape("No constructor defined for Loss") + "$"):
        sp.Loss()


def test_class_identity():
    loss = sp.huber()
    assert type(loss) is sp.Loss
    assert sp.Loss.__module__ == "sarvek_py"
    assert sp.Loss.__name__ == "Loss"
    with pytest.raises(AttributeError):
        loss.k = 2.0
    with pytest.raises(TypeError):

        class Sub(sp.Loss):  # noqa: F841 - not subclassable
            pass


# ---------------------------------------------------------------------------
# Theory

SQRT_2_OVER_PI = math.sqrt(2 / math.pi)


def _huber_theory(k):
    phi, Phi = stats.norm.pdf(k), stats.norm.cdf(k)
    slope = 2 * Phi - 1
    second = slope - 2 * k * phi + 2 * k * k * (1 - Phi)
    return second / slope**2


def _normal_expectation(f, kinks=()):
    points = sorted({-x for x in kinks} | set(kinks))
    total, _ = integrate.quad(lambda z: f(z) * stats.norm.pdf(z), -40, 40, points=points or None, limit=400)
    return total


def _quad_variance(psi, kinks=()):
    second = _normal_expectation(lambda z: psi(z) ** 2, kinks)
    slope = _normal_expectation(lambda z: z * psi(z), kinks)  # Stein: E[Z psi(Z)] = E[psi'(Z)]
    return second / slope**2


def _psi_andrews(z, c=CA):
    return c * math.sin(z / c) if abs(z) <= PI * c else 0.0


def _psi_hampel(z, a=A, b=B, c=C):
    t = abs(z)
    m = t if t <= a else a if t <= b else a * (c - t) / (c - b) if t <= c else 0.0
    return math.copysign(m, z)


def _psi_tukey(z, c=CT):
    return (1 - (z / c) ** 2) ** 2 * z if abs(z) <= c else 0.0


# (loss, asymptotic variance, relative tolerance). A 128-node Gauss-Hermite
# rule is exact-ish for smooth psi and only ~1e-3 accurate where psi has a
# kink or a jump.
THEORY_CASES = [
    (sp.least_squares(), 1.0, 1e-12),
    (sp.l1(), math.pi / 2, 1e-2),  # psi jumps at 0
    (sp.huber(), _huber_theory(1.345), 2e-3),
    (sp.huber(0.5), _huber_theory(0.5), 5e-3),  # a kink near the centre costs the rule more accuracy
    (sp.tukey(), _quad_variance(_psi_tukey, (CT,)), 2e-3),
    (sp.cauchy(), _quad_variance(lambda z: z / (1 + (z / CC) ** 2)), 1e-9),
    (sp.welsch(), _quad_variance(lambda z: z * math.exp(-((z / CW) ** 2))), 1e-9),
    (sp.andrews(), _quad_variance(_psi_andrews, (PI * CA,)), 2e-3),
    (sp.hampel(), _quad_variance(_psi_hampel, (A, B, C)), 2e-3),
]


@pytest.mark.parametrize("loss, variance, rel", THEORY_CASES, ids=repr)
def test_asymptotic_variance_and_efficiency(loss, variance, rel):
    assert loss.asymptotic_variance() == pytest.approx(variance, rel=rel)
    assert loss.gaussian_efficiency() == pytest.approx(1 / variance, rel=rel)
    # the module functions are the same computation
    assert sp.asymptotic_variance(loss) == loss.asymptotic_variance()
    assert sp.gaussian_efficiency(loss=loss) == loss.gaussian_efficiency()
    assert loss.gaussian_efficiency() * loss.asymptotic_variance() == pytest.approx(1.0, rel=1e-15)


def test_published_efficiencies_of_the_default_constants():
    # The defaults are chosen for 95% efficiency at the normal model.
    for loss in (sp.huber(), sp.tukey(), sp.cauchy(), sp.welsch(), sp.andrews()):
        assert loss.gaussian_efficiency() == pytest.approx(0.95, abs=2e-3), repr(loss)
    assert sp.l1().gaussian_efficiency() == pytest.approx(2 / math.pi, rel=1e-2)


def test_influence_of_huber():
    loss = sp.huber()
    slope = 2 * stats.norm.cdf(K) - 1  # E[psi'] for Huber
    for x in (0.0, 0.7, K, 3.0, 1e300, INF):
        value = loss.influence(x)
        assert value == pytest.approx(min(x, K) / slope, rel=2e-3)
        assert loss.influence(x=-x) == -value
    assert loss.influence(INF) <= K / slope * (1 + 2e-3)


def test_influence_of_smooth_and_redescending_losses():
    slope = _normal_expectation(lambda z: z * z / (1 + (z / CC) ** 2))
    assert sp.cauchy().influence(1.5) == pytest.approx((1.5 / (1 + (1.5 / CC) ** 2)) / slope, rel=1e-9)
    assert sp.tukey().influence(10.0) == 0.0
    assert math.isnan(sp.least_squares().influence(NAN))


def test_breakdown_point():
    for loss in ALL_DEFAULT:
        assert sp.breakdown_point(loss) == 0.0
        assert type(sp.breakdown_point(loss=loss)) is float


@pytest.mark.parametrize("function", [sp.gaussian_efficiency, sp.asymptotic_variance, sp.breakdown_point])
@pytest.mark.parametrize("value, type_name", [("huber", "str"), (None, "NoneType"), (sp.mad(), "ScaleEstimator")])
def test_theory_functions_take_only_a_loss(function, value, type_name):
    with pytest.raises(TypeError) as excinfo:
        function(value)
    assert str(excinfo.value) == f"argument 'loss': '{type_name}' object cannot be converted to 'Loss'"


def test_theory_methods_take_no_arguments():
    with pytest.raises(TypeError):
        sp.huber().gaussian_efficiency(1)


# ---------------------------------------------------------------------------
# Docstrings and text signatures

LOSS_DOC = (
    "A robust loss function `ρ`, together with the quantities derived from it: its\n"
    "score `ψ = ρ'`, IRLS weight `w(r) = ψ(r)/r`, and the influence-function /\n"
    "efficiency / variance theory.\n\n"
    "Construct one with a factory: :func:`huber`, :func:`tukey`, :func:`l1`, … (or\n"
    "their capitalised aliases ``Huber``, ``Tukey`` …)."
)

MEMBER_DOCS = [
    ("rho", "($self, r)", "``ρ(r)``: the loss at residual ``r``."),
    ("psi", "($self, r)", "``ψ(r) = ρ'(r)``: the score, i.e. the (unstandardised) influence shape."),
    ("weight", "($self, r)", "``w(r) = ψ(r)/r``: the IRLS weight (``w(0) = 1`` by convention)."),
    ("psi_prime", "($self, r)", "``ψ'(r) = ρ''(r)``: the curvature of the loss."),
    ("tuning", None, "The tuning constant (``nan`` for losses without one, e.g. L1/least squares)."),
    ("is_redescending", None, "Whether ``ψ`` redescends to zero (⇒ ``ρ`` non-convex ⇒ needs a good start)."),
    ("rho_sup", None, "``sup ρ = ρ(∞)``: a float for bounded (redescending) losses, else ``None``."),
    ("name", None, 'The loss family name, e.g. ``"Huber"``.'),
    ("gaussian_efficiency", "($self)", "Asymptotic efficiency at the Gaussian, ``(E[ψ'])² / E[ψ²]``."),
    ("asymptotic_variance", "($self)", "Asymptotic variance ``E[ψ²] / (E[ψ'])²``."),
    (
        "influence",
        "($self, x)",
        "The influence function ``x ↦ ψ(x)/E[ψ']`` evaluated at ``x`` (bounded for\n"
        "every loss here, so an extreme residual cannot blow the estimate up).",
    ),
]


def test_class_doc():
    assert sp.Loss.__doc__ == LOSS_DOC
    assert sp.Loss.__text_signature__ is None


@pytest.mark.parametrize("name, signature, doc", MEMBER_DOCS)
def test_member_docs(name, signature, doc):
    member = getattr(sp.Loss, name)
    assert member.__doc__ == doc
    if signature is None:
        assert isinstance(member, property) or type(member).__name__ == "getset_descriptor"
    else:
        assert member.__text_signature__ == signature


def test_every_member_is_there():
    expected = {name for name, _, _ in MEMBER_DOCS}
    assert expected <= set(vars(sp.Loss))
    assert "__repr__" in vars(sp.Loss)


FACTORY_DOCS = [
    (sp.least_squares, "()",
     "The least-squares (L2) loss ``ρ(r) = r²/2``: the efficient, zero-breakdown\nbaseline (gives the mean / OLS)."),
    (sp.l1, "()", "The L1 (absolute-value) loss ``ρ(r) = |r|``: gives the median / L1 regression."),
    (sp.huber, "(k=1.345)",
     "Huber's loss (monotone, convex): quadratic near 0, linear in the tails.\n"
     "``k`` defaults to ``1.345`` (≈ 95% Gaussian efficiency)."),
    (sp.tukey, "(c=4.685)",
     "Tukey's biweight (redescending). ``c`` defaults to ``4.685`` (≈ 95%\n"
     "efficiency as an M-step; use ``c ≈ 1.547`` for a 50%-breakdown S-scale)."),
    (sp.cauchy, "(c=2.3849)", "The Cauchy (Lorentzian) soft redescender. ``c`` defaults to ``2.3849``."),
    (sp.welsch, "(c=2.9846)", "Welsch's (Leclerc's) smooth bounded redescender. ``c`` defaults to ``2.9846``."),
    (sp.andrews, "(c=1.339)", "Andrews' sine-wave redescender (hard cutoff at ``cπ``). ``c`` defaults to ``1.339``."),
    (sp.hampel, "(a=2.0, b=4.0, c=8.0)",
     "Hampel's three-part linear redescender with break-points ``0 < a ≤ b < c``\n(defaults ``(2, 4, 8)``)."),
    (sp.gaussian_efficiency, "(loss)", "Asymptotic Gaussian efficiency of an M-estimator using this `loss`."),
    (sp.asymptotic_variance, "(loss)", "Asymptotic variance ``E[ψ²]/(E[ψ'])²`` of this `loss`."),
    (sp.breakdown_point, "(loss)",
     "Breakdown point of a plain regression M-estimator using this `loss`: always\n"
     "``0.0`` (a single high-leverage point can carry the fit). The high-breakdown\n"
     "estimators report their own design breakdown instead."),
]


@pytest.mark.parametrize("function, signature, doc", FACTORY_DOCS, ids=lambda v: getattr(v, "__name__", None))
def test_function_docs(function, signature, doc):
    assert function.__text_signature__ == signature
    assert function.__doc__ == doc
    assert function.__module__ == sp._sarvek_py.__name__
    assert str(inspect.signature(function)) == signature


def test_factories_without_parameters_refuse_arguments():
    with pytest.raises(TypeError):
        sp.least_squares(1.0)
    with pytest.raises(TypeError):
        sp.l1(c=1.0)
