"""Argument binding and conversion as users meet them through the loss and
scale factories and their methods: the interpreter's wording for binding
failures, and the "argument '{}': " prefix for conversion failures."""

import re

import numpy as np
import pytest

import sarvek_py as sp

# (call, exact TypeError message)
EXACT = [
    (lambda: sp.huber(1.0, 2.0), "huber() takes from 0 to 1 positional arguments but 2 were given"),
    (lambda: sp.hampel(1, 2, 3, 4), "hampel() takes from 0 to 3 positional arguments but 4 were given"),
    (lambda: sp.huber().psi(1.0, 2.0), "Loss.psi() takes 1 positional arguments but 2 were given"),
    (lambda: sp.huber().rho(), "Loss.rho() missing 1 required positional argument: 'r'"),
    (lambda: sp.huber().influence(1.0, x=2.0), "Loss.influence() got multiple values for argument 'x'"),
    (lambda: sp.huber(c=1.0), "huber() got an unexpected keyword argument 'c'"),
    (lambda: sp.tukey(k=1.0), "tukey() got an unexpected keyword argument 'k'"),
    (lambda: sp.hampel(2.0, a=2.0), "hampel() got multiple values for argument 'a'"),
    (lambda: sp.breakdown_point(), "breakdown_point() missing 1 required positional argument: 'loss'"),
    (lambda: sp.mad().scale(), "ScaleEstimator.scale() missing 1 required positional argument: 'data'"),
    (lambda: sp.qn(finite_sample_correction=1),
     "argument 'finite_sample_correction': 'int' object cannot be converted to 'bool'"),
    (lambda: sp.mad().scale(data={1.0}), "argument 'data': 'set' object cannot be converted to 'Sequence'"),
    (lambda: sp.mad().scale(data=None), "argument 'data': 'NoneType' object cannot be converted to 'Sequence'"),
    (lambda: sp.Loss(), "No constructor defined for Loss"),
]


@pytest.mark.parametrize("call, message", EXACT, ids=[m for _, m in EXACT])
def test_exact_messages(call, message):
    with pytest.raises(TypeError) as excinfo:
        call()
    assert type(excinfo.value) is TypeError
    assert str(excinfo.value) == message


# (call, beginning of the TypeError message)
PREFIXED = [
    (lambda: sp.huber(k="1"), "argument 'k': "),
    (lambda: sp.huber(k=None), "argument 'k': "),
    (lambda: sp.hampel(c=object()), "argument 'c': "),
    (lambda: sp.huber().weight(r="0"), "argument 'r': "),
    (lambda: sp.qn(finite_sample_correction=1), "argument 'finite_sample_correction': 'int' object cannot be converted to "),
    (lambda: sp.sn(finite_sample_correction=0.0), "argument 'finite_sample_correction': 'float' object cannot be converted to "),
    (lambda: sp.mad().scale(data="1,2,3"), "argument 'data': "),
    (lambda: sp.mad().scale(data=[1.0, None]), "argument 'data': "),
    (lambda: sp.mad().scale(data=np.zeros((2, 2))), "argument 'data': "),
]


@pytest.mark.parametrize("call, prefix", PREFIXED, ids=[p for _, p in PREFIXED])
def test_conversion_errors_carry_the_argument_name(call, prefix):
    with pytest.raises(TypeError) as excinfo:
        call()
    assert str(excinfo.value).startswith(prefix)


def test_float_conversions():
    assert repr(sp.huber(k=True)) == repr(sp.huber(1.0)) == "Huber(k=1)"
    assert sp.huber(k=True).psi(5.0) == 1.0
    assert repr(sp.huber(np.float64(2.5))) == "Huber(k=2.5)"
    assert repr(sp.tukey(np.int64(5))) == "TukeyBiweight(c=5)"
    assert sp.huber().rho(np.float32(2.0)) == sp.huber().rho(2.0)


def test_too_large_int_for_a_float():
    with pytest.raises(OverflowError):
        sp.huber(10**400)


@pytest.mark.parametrize("flag, text", [(np.True_, "true"), (np.False_, "false"), (True, "true"), (False, "false")])
def test_numpy_booleans_are_flags(flag, text):
    assert repr(sp.qn(finite_sample_correction=flag)) == f"Qn(consistency=2.2219, finite_sample_correction={text})"


@pytest.mark.parametrize("data", [(1.0, 2.0, 4.0, 8.0), range(1, 5), np.array([1.0, 2.0, 4.0, 8.0]),
                                  np.array([1.0, 9.0, 2.0, 9.0, 4.0, 9.0, 8.0])[::2]])
def test_number_sequences(data):
    assert sp.mad().scale(data=data) == sp.mad().scale([float(v) for v in data])


def test_str_is_not_a_number_sequence():
    with pytest.raises(TypeError, match="^argument 'data': "):
        sp.mad().scale("1234")


def test_methods_take_their_argument_by_keyword():
    loss = sp.huber()
    assert loss.rho(r=2.0) == loss.rho(2.0)
    assert loss.influence(x=2.0) == loss.influence(2.0)


def test_no_argument_functions_are_refused_by_the_interpreter():
    with pytest.raises(TypeError, match=re.escape("least_squares() takes no arguments")):
        sp.least_squares(1)
