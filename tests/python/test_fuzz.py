"""A seeded, bounded fuzz of every public entry point.

The entry points are found, not listed: every function, class (constructor)
and submodule function in ``sarvek_py.__all__``, the methods and properties of
every object that a successful call returns, each called with arguments drawn
for the parameters of its text signature from a pool of good, odd and hostile
values (wrong types, NaN and infinities, empty and absurdly long sequences,
every array layout and dtype). A class registered later is fuzzed as soon as
it is exported.

Each call may succeed or raise one of the exceptions a caller can handle;
never the internal error, never anything else; and it must leave every
argument exactly as it was.
"""

import inspect
import math
import os
import random
import warnings

import numpy as np
import pytest

import sarvek_py as sp

SEED = int(os.environ.get("SARVEK_FUZZ_SEED", "20261214"))
CALLS = int(os.environ.get("SARVEK_FUZZ_CALLS", "10000"))


class _CallerError(Exception):
    """Raised by the fuzzer's own argument objects: it must pass through."""


ALLOWED = (sp.RobustError, ValueError, TypeError, OverflowError, MemoryError, NotImplementedError, _CallerError)


class _ClaimsLength:
    """A sequence whose len() is far larger than what it yields."""

    def __init__(self, claimed, values):
        self.claimed, self.values = claimed, values

    def __len__(self):
        return self.claimed

    def __getitem__(self, i):
        return self.values[i]


class _BadFloat:
    def __float__(self):
        raise _CallerError("no float")


class _BadLength(list):
    def __len__(self):
        raise RuntimeError("no length")


def _arrays():
    X, y = sp.datasets.stackloss()
    X1 = np.column_stack([np.ones(len(y)), X])
    rng = np.random.default_rng(SEED)
    z = rng.standard_normal((30, 2))
    readonly = X1.copy()
    readonly.flags.writeable = False
    matrices = [
        X1, X, np.asfortranarray(X1), X1.T.copy().T, X1[::2], z, z[:, :1], np.eye(3), np.ones((3, 3)),
        readonly, X1.astype(np.float32), X1.astype(np.int64), np.zeros((0, 3)), np.zeros((21, 0)),
        np.full((4, 2), np.nan), np.array([[np.inf, 1.0], [2.0, -np.inf], [1.0, 2.0]]), np.full((5, 2), 1e300),
        np.zeros((2, 2, 2)), X1.astype(X1.dtype.newbyteorder()),
    ]
    vectors = [
        y, y[:20], y[::-1], z[:, 0], np.zeros(0), np.array([np.nan]), np.array([1.0, np.inf, -np.inf, 2.0]),
        np.array([-0.0, 0.0, 5e-324]), np.full(21, 7.0), y.astype(np.float32), y.astype(np.int64),
        (y > 10), y.astype(y.dtype.newbyteorder()), np.array(3.0), np.arange(6.0).reshape(2, 3)[:, 1],
    ]
    return matrices, vectors


MATRICES, VECTORS = _arrays()
# Rows of one data set, so that a matrix and a vector drawn together often fit.
MATCHED = [MATRICES[0], MATRICES[1], MATRICES[2], VECTORS[0], VECTORS[2], MATRICES[1][:, 0]]
FLOATS = [0.0, -0.0, 1e-8, 0.1, 0.5, 1.345, 2.0, 4.685, -1.0, 1e308, -1e308, 5e-324, math.nan, -math.nan,
          math.inf, -math.inf, True, np.float64(0.25), 10**400]
COUNTS = [0, 1, 2, 3, 5, 50, 200, -1, 2**64, np.int64(7), 2.0]
TEXTS = ["huber", "HUBER", "tukey", "bisquare", "mad", "qn", "sn", "proposal2", "l1", "ols", "", " huber",
         "\x00", "\ud800", "weird name\n"]
SEQUENCES = [
    [1.0, 2.0, 4.0], (3, 1, 2), [1.0, 1.0, 1.0, 1.0], [math.nan, 1.0, 2.0], [math.inf, -math.inf, 0.0], [], [5.0],
    list(range(15)), range(7), [1e300, -1e300, 1e-300], [1.0, "2.0"], [_BadFloat()], _BadLength([1.0, 2.0]),
    _ClaimsLength(2**40, [1.0, 2.0, 3.0]), range(2**62), b"\x01\x02\x03", "123", {1.0, 2.0},
]
OTHERS = [None, object(), {}, {"a": 1}, [[1.0, 2.0], [3.0, 4.0]], 1j, sp, _BadFloat(), np.float32(1.5),
          np.bool_(True)]


def _loss_and_scale_values():
    values = []
    for name in ("huber", "tukey", "l1", "least_squares", "hampel", "mad", "qn", "huber_proposal2"):
        if hasattr(sp, name):
            values.append(getattr(sp, name)())
    return values


def _entry_points():
    """(name, callable) for every function and class exported, and the
    functions of the exported submodules."""
    found = []
    for name in sp.__all__:
        value = getattr(sp, name)
        if inspect.ismodule(value):
            found += [(f"{name}.{n}", getattr(value, n)) for n in getattr(value, "__all__", [])]
        elif inspect.isclass(value) and issubclass(value, BaseException):
            continue
        elif callable(value):
            found.append((name, value))
    return found


def _parameters(function):
    """The parameters of a callable from its text signature, or None if it
    has none that the interpreter can read."""
    try:
        return list(inspect.signature(function).parameters.values())
    except (ValueError, TypeError):
        return None


class Fuzzer:
    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.made = _loss_and_scale_values()  # objects returned by the module so far
        self.calls = 0
        self.good = {}  # parameter name -> values that served it in calls that succeeded

    def value(self, parameter=None):
        """Mostly a value of the kind the parameter's default suggests, or one
        that served this parameter in a call that succeeded; sometimes
        anything at all."""
        roll = self.rng.random()
        learned = self.good.get(parameter.name) if parameter is not None else None
        if learned and roll < 0.4:
            return self.rng.choice(learned)
        if parameter is not None and roll < 0.85:
            return self.rng.choice(self.pool_for(parameter.default))
        pools = [FLOATS, COUNTS, TEXTS, SEQUENCES, MATRICES, VECTORS, OTHERS, self.made]
        weights = [3, 2, 2, 3, 4, 4, 1, 3]
        pool = self.rng.choices(pools, weights)[0]
        return self.rng.choice(pool) if pool else None

    def pool_for(self, default):
        if default is inspect.Parameter.empty:  # data, or an object of the module
            pool = self.rng.choice([MATCHED, MATCHED, MATCHED, SEQUENCES + VECTORS + MATRICES, FLOATS, self.made])
            return pool or MATCHED
        if isinstance(default, bool):
            return [True, False, np.bool_(False), 1, None]
        if isinstance(default, int):
            return COUNTS
        if isinstance(default, float):
            return FLOATS
        if default is None:
            return [None] + TEXTS + self.made
        return FLOATS + TEXTS + OTHERS

    def arguments(self, parameters):
        if parameters is None:
            return [self.value() for _ in range(self.rng.randrange(4))], {}
        args, kwargs = [], {}
        positional = True  # until a parameter is left out or passed by keyword
        for parameter in parameters:
            if parameter.default is not inspect.Parameter.empty and self.rng.random() < 0.3:
                positional = False
                continue  # left to its default
            value = self.value(parameter)
            positional = positional and parameter.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
            positional = positional and self.rng.random() < 0.7
            if positional:
                args.append(value)
            else:
                kwargs[parameter.name] = value
        roll = self.rng.random()
        if roll < 0.03:
            args.append(self.value())  # one too many
        elif roll < 0.06:
            kwargs["no_such_parameter"] = self.value()
        elif roll < 0.09 and args:
            args.pop()
        return args, kwargs

    def call(self, label, function, parameters):
        args, kwargs = self.arguments(parameters)
        before = [_fingerprint(a) for a in args] + [_fingerprint(v) for v in kwargs.values()]
        self.calls += 1
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")  # NumPy's conversion warnings are not ours to test
                result = function(*args, **kwargs)
        except ALLOWED:
            result = None
        except BaseException as error:  # noqa: BLE001 - the internal error is what we hunt
            pytest.fail(f"{label}(*{args!r}, **{kwargs!r}) raised {type(error).__name__}: {error}")
        else:
            self.learn(parameters, args, kwargs)
        after = [_fingerprint(a) for a in args] + [_fingerprint(v) for v in kwargs.values()]
        assert after == before, f"{label}(*{args!r}, **{kwargs!r}) changed an argument"
        self.collect(result)

    def learn(self, parameters, args, kwargs):
        named = dict(zip([p.name for p in parameters or []], args), **kwargs)
        for name, value in named.items():
            known = self.good.setdefault(name, [])
            if len(known) < 20 and not any(v is value for v in known):
                known.append(value)

    def collect(self, result):
        for value in result if isinstance(result, tuple) else (result,):
            kind = type(value)
            if kind.__module__ == "sarvek_py" and sum(type(v) is kind for v in self.made) < 12:
                self.made.append(value)

    def poke(self, instance):
        """Reads every property, calls repr and every method of one object."""
        kind = type(instance)
        repr(instance)
        for name in dir(kind):
            if name.startswith("_"):
                continue
            member = inspect.getattr_static(kind, name)
            if inspect.isgetsetdescriptor(member) or inspect.ismemberdescriptor(member):
                self.call(f"{kind.__name__}.{name}", lambda: getattr(instance, name), [])
            elif callable(member):
                method = getattr(instance, name)
                self.call(f"{kind.__name__}.{name}", method, _parameters(method))


def _fingerprint(value):
    if isinstance(value, np.ndarray):
        return ("array", value.dtype.str, value.shape, value.strides, value.flags.writeable, value.tobytes())
    if isinstance(value, (list, tuple)):
        return (type(value).__name__, [(id(v), repr(v)) for v in value])
    if isinstance(value, _ClaimsLength):
        return ("claims", value.claimed, list(value.values))
    return ("other", id(value))


def test_fuzz_every_entry_point():
    fuzzer = Fuzzer(SEED)
    entries = [(label, fn, _parameters(fn)) for label, fn in _entry_points()]
    assert len(entries) >= 20  # the module's functions and classes were found
    while fuzzer.calls < CALLS:
        label, function, parameters = fuzzer.rng.choice(entries)
        fuzzer.call(label, function, parameters)
        if fuzzer.made and fuzzer.rng.random() < 0.2:
            fuzzer.poke(fuzzer.rng.choice(fuzzer.made))
    # the estimators were really exercised: results of several kinds came back
    assert len({type(v).__name__ for v in fuzzer.made}) >= 4


def test_discovery_finds_the_classes_and_their_members():
    labels = {label for label, _ in _entry_points()}
    assert {"MEstimator", "m_location", "theil_sen", "mad", "datasets.stackloss"} <= labels
    assert _parameters(sp.m_location)[0].name == "data"
