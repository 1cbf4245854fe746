"""Loss and scale arguments given as objects, names or None, reached through
the real callers (m_location, MEstimator and the other estimator classes).

A name must select exactly the loss or scale that the factory with the named
constants builds, whatever the caller's default; the fits of the two are
compared (each name's loss gives a different M-location on this sample).
"""

import re

import numpy as np
import pytest

import sarvek_py as sp

SAMPLE = [2.1, -0.4, 1.3, 0.8, 3.9, -1.7, 0.2, 1.1, 25.0, 0.6, -0.9, 1.8, 0.05, 2.6, -3.2]
X = np.column_stack([np.ones(15), np.arange(15.0)])
Y = np.array(SAMPLE) + 0.5 * np.arange(15.0)


def needs(name):
    return pytest.mark.skipif(not hasattr(sp, name), reason=f"sarvek_py.{name} is not built yet")


LOSS_NAMES = [
    (["least_squares", "leastsquares", "ols", "l2", "OLS", "L2", "Least_Squares"], sp.least_squares()),
    (["l1", "lad", "median", "Median", "L1", "LAD"], sp.l1()),
    (["huber", "HUBER", "HuBeR"], sp.huber(1.345)),
    (["tukey", "biweight", "bisquare", "tukeybiweight", "BiSquare", "TukeyBiweight"], sp.tukey(4.685)),
    (["cauchy", "Cauchy"], sp.cauchy(2.3849)),
    (["welsch", "WELSCH"], sp.welsch(2.9846)),
    (["andrews", "Andrews"], sp.andrews(1.339)),
    (["hampel", "HAMPEL"], sp.hampel(2.0, 4.0, 8.0)),
]
LOSS_NAME_CASES = [(name, loss) for names, loss in LOSS_NAMES for name in names]


def location(**kwargs):
    return sp.m_location(SAMPLE, **kwargs).estimate


@needs("m_location")
@pytest.mark.parametrize("name, loss", LOSS_NAME_CASES, ids=[c[0] for c in LOSS_NAME_CASES])
def test_loss_names_in_m_location(name, loss):
    assert location(loss=name) == location(loss=loss)


@needs("m_location")
def test_each_loss_name_gives_a_different_fit():
    estimates = {location(loss=names[0]) for names, _ in LOSS_NAMES}
    assert len(estimates) == len(LOSS_NAMES)


@needs("m_location")
def test_loss_object_none_and_absent():
    assert location(loss=sp.huber(2.5)) != location()
    assert location(loss=sp.huber(2.5)) == location(loss=sp.huber(k=2.5))
    assert location(loss=None) == location() == location(loss=sp.huber(1.345))
    # a str subclass is a name too
    assert location(loss=type("Name", (str,), {})("Tukey")) == location(loss=sp.tukey())


SCALE_NAMES = [
    (["mad", "MAD", "Mad"], sp.mad(1.482602218505602)),
    (["qn", "QN"], sp.qn(2.2219, True)),
    (["sn", "Sn"], sp.sn(1.1926, True)),
    (["huber", "proposal2", "huber_proposal2", "Huber_Proposal2"], sp.huber_proposal2(1.345)),
]
SCALE_NAME_CASES = [(name, scale) for names, scale in SCALE_NAMES for name in names]


@needs("m_location")
@pytest.mark.parametrize("name, scale", SCALE_NAME_CASES, ids=[c[0] for c in SCALE_NAME_CASES])
def test_scale_names_in_m_location(name, scale):
    fit = sp.m_location(SAMPLE, scale=name)
    assert fit.scale == scale.scale(SAMPLE)
    assert fit.estimate == sp.m_location(SAMPLE, scale=scale).estimate


@needs("m_location")
def test_scale_object_none_and_absent():
    assert sp.m_location(SAMPLE, scale=sp.qn(3.0)).scale == sp.qn(3.0).scale(SAMPLE)
    assert sp.m_location(SAMPLE, scale=None).scale == sp.mad().scale(SAMPLE)


@needs("MEstimator")
@pytest.mark.parametrize("name, loss", [("Tukey", sp.tukey()), ("lad", sp.l1()), ("hampel", sp.hampel())])
def test_loss_names_in_m_estimator(name, loss):
    by_name = sp.MEstimator(loss=name, scale="QN").fit(X, Y)
    by_object = sp.MEstimator(loss=loss, scale=sp.qn()).fit(X, Y)
    assert repr(by_name) == repr(by_object)


# ---------------------------------------------------------------------------
# Failures

LOSS_TYPE_ERROR = "expected a Loss, a loss-name string, or None"
SCALE_TYPE_ERROR = "expected a ScaleEstimator, a scale-name string, or None"

WRONG_LOSS_TYPES = [b"huber", 1, 1.5, sp.mad(), ["huber"], "\ud800", "hub\udcffer"]
WRONG_SCALE_TYPES = [b"mad", 0, sp.huber(), ("qn",), "\udfff"]


@needs("m_location")
@pytest.mark.parametrize(
    "keyword, value, message",
    [("loss", v, LOSS_TYPE_ERROR) for v in WRONG_LOSS_TYPES]
    + [("scale", v, SCALE_TYPE_ERROR) for v in WRONG_SCALE_TYPES],
    ids=repr,
)
def test_argument_of_wrong_type(keyword, value, message):
    with pytest.raises(TypeError) as excinfo:
        sp.m_location(SAMPLE, **{keyword: value})
    assert str(excinfo.value) == message
    assert type(excinfo.value) is TypeError


# (name given, text after "unknown loss name "): lower-cased ASCII only, then
# quoted with escapes.
UNKNOWN_LOSS_NAMES = [
    (" huber", '" huber"'),
    ("Least-Squares", '"least-squares"'),
    ("tukey_biweight", '"tukey_biweight"'),
    ("", '""'),
    ("HUBER\n", '"huber\\n"'),
    ("Huber Loss", '"huber loss"'),
    ('a"b\\c', '"a\\"b\\\\c"'),
    ("\0\t\r", '"\\0\\t\\r"'),
    ("it's", '"it\'s"'),  # the single quote is not escaped
    ("\x01\x1f\x7f", '"\\u{1}\\u{1f}\\u{7f}"'),  # other ASCII controls
    ("ÉCOLE", '"École"'),  # non-ASCII letters neither lower-cased nor escaped
    ("e\u0301", '"e\\u{301}"'),  # combining mark (Mn)
    ("\u0301huber", '"\\u{301}huber"'),  # ... wherever it stands
    ("\u20dd", '"\\u{20dd}"'),  # enclosing mark (Me)
    ("\u09be", '"\\u{9be}"'),  # Other_Grapheme_Extend, a spacing mark (Mc)
    ("\uff9e", '"\\u{ff9e}"'),  # Other_Grapheme_Extend, a modifier letter (Lm)
    # Spacing marks that Other_Grapheme_Extend lists only after Unicode 15.0
    # (PropList.txt, 17.0): escaped even where unicodedata is older.
    ("\u0cc0\u1b3b\U0001d16d", '"\\u{cc0}\\u{1b3b}\\u{1d16d}"'),
    ("\u0903", '"\u0903"'),  # a spacing mark without Grapheme_Extend stays
    ("\u200b\u200d\ufeff", '"\\u{200b}\\u{200d}\\u{feff}"'),  # format (Cf)
    ("\xa0\u3000\u2028\u2029", '"\\u{a0}\\u{3000}\\u{2028}\\u{2029}"'),  # separators but the ASCII space
    ("\x85", '"\\u{85}"'),  # C1 control
    ("\ue000\U0010fffd", '"\\u{e000}\\u{10fffd}"'),  # private use
    ("\u0378", '"\\u{378}"'),  # unassigned
    ("\U000e0041", '"\\u{e0041}"'),  # tag character
    ("Ωμέγα😀", '"Ωμέγα😀"'),
]


@needs("m_location")
@pytest.mark.parametrize("name, shown", UNKNOWN_LOSS_NAMES, ids=repr)
def test_unknown_loss_name(name, shown):
    with pytest.raises(ValueError) as excinfo:
        sp.m_location(SAMPLE, loss=name)
    assert type(excinfo.value) is ValueError
    assert str(excinfo.value) == "unknown loss name " + shown


@needs("m_location")
@pytest.mark.parametrize(
    "name, shown", [("proposal", '"proposal"'), ("MAD ", '"mad "'), ("Q\u0308n", '"q\\u{308}n"'), ("", '""')]
)
def test_unknown_scale_name(name, shown):
    with pytest.raises(ValueError, match=re.escape("unknown scale name " + shown) + "$"):
        sp.m_location(SAMPLE, scale=name)


@needs("m_location")
def test_loss_is_coerced_before_scale():
    with pytest.raises(TypeError, match=re.escape(LOSS_TYPE_ERROR) + "$"):
        sp.m_location(SAMPLE, loss=1, scale=2)
    with pytest.raises(ValueError, match="unknown loss name"):
        sp.m_location(SAMPLE, loss="x", scale="y")


# Each caller with a loss and/or scale argument, and its keyword names.
CALLERS = [
    ("MEstimator", "loss"),
    ("MEstimator", "scale"),
    ("SEstimator", "loss"),
    ("MMEstimator", "s_loss"),
    ("MMEstimator", "m_loss"),
    ("MScatter", "loss"),
    ("Ogk", "scale"),
]


@pytest.mark.parametrize("caller, keyword", CALLERS)
def test_every_caller_coerces(caller, keyword):
    if not hasattr(sp, caller):
        pytest.skip(f"sarvek_py.{caller} is not built yet")
    make = getattr(sp, caller)
    kind = "scale" if keyword == "scale" else "loss"
    wrong_type = LOSS_TYPE_ERROR if kind == "loss" else SCALE_TYPE_ERROR
    with pytest.raises(TypeError, match=re.escape(wrong_type) + "$"):
        make(**{keyword: 3})
    with pytest.raises(ValueError, match=re.escape(f'unknown {kind} name "no such"') + "$"):
        make(**{keyword: "No Such"})
    good = sp.tukey() if kind == "loss" else sp.qn()
    make(**{keyword: good})
    make(**{keyword: "tukey" if kind == "loss" else "QN"})
