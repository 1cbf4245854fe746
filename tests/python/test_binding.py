"""Argument binding, conversion and result conventions shared by every entry
point, with their exact messages.

Public entry points are used where they exist; the kinds that no public entry
point reaches yet are driven through the development probe module
`_sarvek_binding_probe` (built by a plain CMake build next to the package,
never installed; those tests skip against an installed package)."""

import gc
import importlib
import inspect
import os
import sys
import threading
import tracemalloc
import weakref

import numpy as np
import pytest

import sarvek_py


def load_probe():
    """The development-only probe module: <build>/probe of a plain CMake build
    (found beside a development tree's <build>/python, or named by
    SARVEK_BINDING_PROBE_DIR); never installed, so its tests skip otherwise."""
    places = [os.environ.get("SARVEK_BINDING_PROBE_DIR", "")]
    package_dir = os.path.dirname(os.path.abspath(sarvek_py.__file__))
    places.append(os.path.join(os.path.dirname(os.path.dirname(package_dir)), "probe"))
    for place in places:
        if place and os.path.isdir(place) and place not in sys.path:
            sys.path.append(place)
    try:
        return importlib.import_module("_sarvek_binding_probe")
    except ImportError:
        pytest.skip("the binding probe is only built by a development build")


@pytest.fixture(scope="module")
def p():
    return load_probe()


def public(name):
    if not hasattr(sarvek_py, name):
        pytest.skip(f"{name} is not registered yet")
    return getattr(sarvek_py, name)


# (callable on the probe or a public name, args, kwargs, exception, exact message)
BINDING_CASES = [
    ("floats", (), {}, TypeError, "floats() missing 1 required positional argument: 'a'"),
    ("two", (), {}, TypeError, "two() missing 2 required positional arguments: 'x' and 'y'"),
    ("three", (), {}, TypeError, "three() missing 3 required positional arguments: 'x', 'loc', and 'scatter'"),
    ("three", (1.0,), {"scatter": 2.0}, TypeError, "three() missing 1 required positional argument: 'loc'"),
    ("floats", (1, 2, 3), {}, TypeError, "floats() takes from 1 to 2 positional arguments but 3 were given"),
    ("two", (1, 2, 3), {}, TypeError, "two() takes 2 positional arguments but 3 were given"),
    ("object", (1, 2), {}, TypeError, "object() takes 1 positional arguments but 2 were given"),
    ("flag", (1, 2), {}, TypeError, "flag() takes from 0 to 1 positional arguments but 2 were given"),
    ("two", ([1],), {"x": 2}, TypeError, "two() got multiple values for argument 'x'"),
    ("floats", (1,), {"d": 2}, TypeError, "floats() got an unexpected keyword argument 'd'"),
    # an unknown keyword stops binding at once, before a missing argument is noticed
    ("two", (), {"z": 1}, TypeError, "two() got an unexpected keyword argument 'z'"),
    ("floats", (), {"c": 1}, TypeError, "floats() missing 1 required positional argument: 'a'"),
    # conversions, in parameter order, with the argument prefix for TypeError only
    ("floats", ("1",), {}, TypeError, "argument 'a': must be real number, not str"),
    ("floats", (1.0, None), {}, TypeError, "argument 'b': must be real number, not NoneType"),
    ("floats", ("x", "y"), {}, TypeError, "argument 'a': must be real number, not str"),
    ("floats", (1.0,), {"c": "y"}, TypeError, "argument 'c': must be real number, not str"),
    ("floats", (10**400,), {}, OverflowError, "int too large to convert to float"),
    ("counts", (-1,), {}, OverflowError, "can't convert negative int to unsigned"),
    ("counts", (2**64,), {}, OverflowError, "int too big to convert"),
    ("counts", (2.0,), {}, TypeError, "argument 'n': 'float' object cannot be interpreted as an integer"),
    ("counts", (1, -3), {}, OverflowError, "can't convert negative int to unsigned"),
    ("flag", (1,), {}, TypeError, "argument 'reweight': 'int' object cannot be converted to 'bool'"),
    ("flag", (0,), {}, TypeError, "argument 'reweight': 'int' object cannot be converted to 'bool'"),
    ("flag", (None,), {}, TypeError, "argument 'reweight': 'NoneType' object cannot be converted to 'bool'"),
    ("sequence", ({1.0},), {}, TypeError, "argument 'data': 'set' object cannot be converted to 'Sequence'"),
    ("sequence", ({1: 2},), {}, TypeError, "argument 'data': 'dict' object cannot be converted to 'Sequence'"),
    ("sequence", ("12",), {}, TypeError, "argument 'data': a str cannot be converted into a list of numbers"),
    ("sequence", ([1.0, "a"],), {}, TypeError, "argument 'data': must be real number, not str"),
    ("sequence", ([1.0, 10**400],), {}, OverflowError, "int too large to convert to float"),
    ("vector", ([1.0, 2.0],), {}, TypeError, "argument 'y': 'list' object cannot be converted to '1-D float64 array'"),
    ("vector", (np.zeros((2, 2)),), {}, TypeError,
     "argument 'y': 'ndarray' object cannot be converted to '1-D float64 array'"),
    ("matrix", (np.zeros(3),), {}, TypeError, "argument 'x': 'ndarray' object cannot be converted to '2-D float64 array'"),
    ("matrix", (np.zeros((2, 2), dtype=np.float32),), {}, TypeError,
     "argument 'x': 'ndarray' object cannot be converted to '2-D float64 array'"),
    ("matrix", (np.zeros((2, 2), dtype=np.int64),), {}, TypeError,
     "argument 'x': 'ndarray' object cannot be converted to '2-D float64 array'"),
    ("matrix", (np.zeros((2, 2), dtype=">f8"),), {}, TypeError,
     "argument 'x': 'ndarray' object cannot be converted to '2-D float64 array'"),
    ("matrix", ([[1.0, 2.0]],), {}, TypeError, "argument 'x': 'list' object cannot be converted to '2-D float64 array'"),
    ("matrix", (np.zeros((1, 1, 1)),), {}, TypeError,
     "argument 'x': 'ndarray' object cannot be converted to '2-D float64 array'"),
    ("object", ("huber",), {}, TypeError, "argument 'thing': 'str' object cannot be converted to 'Thing'"),
    ("object", (None,), {}, TypeError, "argument 'thing': 'NoneType' object cannot be converted to 'Thing'"),
    ("Thing", (), {}, TypeError, "No constructor defined for Thing"),
    ("Bound", (1,), {}, TypeError, "No constructor defined for Bound"),
    ("Box", (1.0,), {}, TypeError, "argument 'thing': 'float' object cannot be converted to 'Thing'"),
    ("Box", (None, 3), {}, TypeError, "Box.__new__() takes from 0 to 1 positional arguments but 2 were given"),
    ("Box", (), {"n": -1}, OverflowError, "can't convert negative int to unsigned"),
]


@pytest.mark.parametrize("name, args, kwargs, exc, message", BINDING_CASES,
                         ids=[f"{c[0]}-{i}" for i, c in enumerate(BINDING_CASES)])
def test_binding_and_conversion_messages(p, name, args, kwargs, exc, message):
    with pytest.raises(exc) as info:
        getattr(p, name)(*args, **kwargs)
    assert type(info.value) is exc
    assert str(info.value) == message


PUBLIC_CASES = [
    ("huber", (1.0, 2.0), {}, TypeError, "huber() takes from 0 to 1 positional arguments but 2 were given"),
    ("huber", (), {"c": 1.0}, TypeError, "huber() got an unexpected keyword argument 'c'"),
    ("huber", (None,), {}, TypeError, "argument 'k': must be real number, not NoneType"),
    ("m_location", (), {}, TypeError, "m_location() missing 1 required positional argument: 'data'"),
    ("mahalanobis_distances", (), {}, TypeError,
     "mahalanobis_distances() missing 3 required positional arguments: 'x', 'loc', and 'scatter'"),
    ("theil_sen", (), {}, TypeError, "theil_sen() missing 2 required positional arguments: 'x' and 'y'"),
    ("theil_sen", ([1.0],), {"x": [1.0]}, TypeError, "theil_sen() got multiple values for argument 'x'"),
    ("Lts", (1,), {}, TypeError, "Lts.__new__() takes 0 positional arguments but 1 was given"),
    ("Loss", (), {}, TypeError, "No constructor defined for Loss"),
    ("RegressionFit", (), {}, TypeError, "No constructor defined for RegressionFit"),
    ("breakdown_point", ("huber",), {}, TypeError, "argument 'loss': 'str' object cannot be converted to 'Loss'"),
]


@pytest.mark.parametrize("name, args, kwargs, exc, message", PUBLIC_CASES,
                         ids=[f"{c[0]}-{i}" for i, c in enumerate(PUBLIC_CASES)])
def test_public_binding_messages(name, args, kwargs, exc, message):
    with pytest.raises(exc) as info:
        public(name)(*args, **kwargs)
    assert type(info.value) is exc
    assert str(info.value) == message


def test_cause_of_a_prefixed_conversion_error_is_kept(p):
    class Bad:
        def __float__(self):
            raise TypeError("no float here") from KeyError("origin")

    with pytest.raises(TypeError) as info:
        p.floats(Bad())
    assert str(info.value) == "argument 'a': no float here"
    assert isinstance(info.value.__cause__, KeyError)


def test_other_exception_classes_pass_unchanged(p):
    class Odd:
        def __float__(self):
            raise ZeroDivisionError("odd")

    with pytest.raises(ZeroDivisionError, match="^odd$"):
        p.floats(Odd())


@pytest.mark.parametrize("value, expected", [
    (True, 1.0), (False, 0.0), (3, 3.0), (np.float64(2.5), 2.5), (np.int64(4), 4.0),
    (float("inf"), float("inf")),
])
def test_float_accepts_what_the_interpreter_converts(p, value, expected):
    assert p.floats(value)[0] == expected


def test_float_keeps_nan_and_defaults_come_from_the_signature(p):
    assert np.isnan(p.floats(float("nan"))[0])
    assert p.floats(1.0) == (1.0, 2.5, 1e-8)
    assert p.floats(1.0, c=3) == (1.0, 2.5, 3.0)


@pytest.mark.parametrize("value, expected", [
    (0, 0), (True, 1), (np.int64(7), 7), (np.uint64(2**64 - 1), 2**64 - 1), (2**64 - 1, 2**64 - 1),
])
def test_count_conversion(p, value, expected):
    assert p.counts(value)[0] == expected


def test_optional_seed_takes_none_as_absent(p):
    assert p.counts(1) == (1, None)
    assert p.counts(1, None) == (1, None)
    assert p.counts(1, seed=5) == (1, 5.0)


@pytest.mark.parametrize("value, expected", [
    (True, True), (False, False), (np.True_, True), (np.False_, False),
])
def test_flag_conversion(p, value, expected):
    assert p.flag(value) is expected
    assert p.flag() is True


@pytest.mark.parametrize("data", [
    [1.0, 2.0, 3.0], (1, 2, 3), range(1, 4), np.array([1.0, 2.0, 3.0]), np.array([1, 2, 3]),
    np.arange(6.0)[::2] + 1 - np.array([0, 1, 2]),
])
def test_number_sequences(p, data):
    np.testing.assert_array_equal(p.sequence(data), [1.0, 2.0, 3.0])


def test_sequence_with_a_broken_length_is_still_read(p):
    class Seq:
        def __len__(self):
            raise RuntimeError("no length")

        def __getitem__(self, i):
            if i < 2:
                return float(i)
            raise IndexError

    assert list(p.sequence(Seq())) == [0.0, 1.0]


def _layouts():
    base = np.arange(30.0).reshape(5, 6)
    readonly = base.copy()
    readonly.flags.writeable = False
    return {
        "c": base,
        "fortran": np.asfortranarray(base),
        "transposed": base.T,
        "strided": base[::2, ::3],
        "reversed": base[::-1, ::-1],
        "readonly": readonly,
        "empty": np.zeros((0, 3)),
        "unaligned": np.frombuffer(b"\0" + np.arange(12.0).tobytes(), dtype=np.float64, offset=1).reshape(3, 4),
        "subclass": base.view(np.matrix),
    }


@pytest.mark.parametrize("name", list(_layouts()))
def test_matrix_arguments_of_every_layout_are_copied(p, name):
    x = _layouts()[name]
    out = p.matrix(x)
    assert type(out) is np.ndarray and out.dtype == np.float64 and out.shape == x.shape
    np.testing.assert_array_equal(out, np.asarray(x))
    assert not np.shares_memory(out, x)
    assert out.flags.writeable


@pytest.mark.parametrize("y", [np.arange(5.0), np.arange(10.0)[::-2], np.zeros(0)])
def test_vector_arguments_of_every_layout(p, y):
    out = p.vector(y)
    np.testing.assert_array_equal(out, y)
    assert out.ndim == 1 and not np.shares_memory(out, y)


def test_result_layouts(p):
    x = np.arange(12.0).reshape(3, 4)
    column_major = p.matrix(x)  # an Eigen matrix: contiguous column-major
    assert column_major.flags.f_contiguous
    row_major = p.row_major(x)
    assert row_major.flags.c_contiguous
    np.testing.assert_array_equal(row_major, x)
    strided = p.every_other_row(x)  # neither layout: copied row-major
    assert strided.flags.c_contiguous
    np.testing.assert_array_equal(strided, x[::2])


def test_list_tuple_none_and_str_results(p):
    assert p.lists() == ([0, 2, 5], [True, False], None, "text")


def test_no_argument_entry_points_refuse_arguments(p):
    with pytest.raises(TypeError, match="takes no arguments"):
        p.nothing(1)
    thing = p.make_thing(1.5)
    with pytest.raises(TypeError, match="takes no arguments"):
        thing.doubled(1)


def test_class_features(p):
    thing = p.make_thing(2.5)
    cls = type(thing)
    assert cls.__module__ == "sarvek_py" and cls.__name__ == "Thing" and cls.__qualname__ == "Thing"
    assert cls.__bases__ == (object,)
    assert repr(thing) == "Thing(x=2.5)"
    assert thing.x == 2.5 and thing.scaled(2) == 5.0 and thing.scaled(factor=4) == 10.0
    assert cls.__doc__ == "A probe value."
    assert cls.__text_signature__ is None
    assert cls.scaled.__doc__ == "``x * factor``."
    assert cls.scaled.__text_signature__ == "($self, factor)"
    assert str(inspect.signature(thing.scaled)) == "(factor)"
    assert cls.x.__doc__ == "The held number."
    with pytest.raises(AttributeError):
        thing.other = 1
    with pytest.raises(AttributeError):
        thing.x = 1.0
    assert not hasattr(thing, "__dict__")
    assert not hasattr(cls, "__weakref__")
    with pytest.raises(TypeError):
        weakref.ref(thing)
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    if sys.version_info >= (3, 10):
        with pytest.raises(TypeError):
            cls.extra = 1


def test_thing_method_binding_messages(p):
    thing = p.make_thing(1.0)
    with pytest.raises(TypeError) as info:
        thing.scaled(1, 2)
    assert str(info.value) == "Thing.scaled() takes 1 positional arguments but 2 were given"
    with pytest.raises(TypeError) as info:
        thing.scaled("a")
    assert str(info.value) == "argument 'factor': must be real number, not str"


def test_constructor_signature_and_object_argument(p):
    assert p.Box.__text_signature__ == "(thing=None, *, n=3)"
    assert p.Box.__doc__ == "A box around a Thing."
    assert str(inspect.signature(p.Box)) == "(thing=None, *, n=3)"
    assert p.Box().contents == (-1.0, 3)
    assert p.Box(None, n=np.int64(4)).contents == (-1.0, 4)
    assert p.Box(p.make_thing(2.0)).contents == (2.0, 3)
    assert p.object(p.make_thing(7.0)) == 7.0


def test_function_signatures_and_docstrings(p):
    assert p.floats.__text_signature__ == "(a, b=2.5, *, c=1e-08)" or p.floats.__text_signature__ == "(a, b=2.5, *, c=1e-8)"
    assert str(inspect.signature(p.floats)) == "(a, b=2.5, *, c=1e-08)"
    assert p.floats.__doc__ == "Three floats."
    assert p.nothing.__text_signature__ == "()"
    assert p.floats.__module__ == "_sarvek_binding_probe"


def test_raw_object_argument(p):
    assert p.loose() is False and p.loose(None) is False and p.loose("x") is True


class TestThreadBound:
    def run_elsewhere(self, fn):
        box = []

        def target():
            try:
                box.append(fn())
            except BaseException as error:  # noqa: BLE001 - the point of the test
                box.append(error)

        thread = threading.Thread(target=target)
        thread.start()
        thread.join()
        return box[0]

    def test_use_from_another_thread_is_the_internal_error(self, p, capsys):
        bound = p.make_bound([1.0, 2.0])
        for use in (bound.total, lambda: bound.values):
            error = self.run_elsewhere(use)
            assert isinstance(error, BaseException) and not isinstance(error, Exception)
            text = str(error)
            assert "Bound" in text and str(threading.get_ident()) in text
        assert "internal error" in capsys.readouterr().err
        assert bound.total() == 3.0  # still fine on its own thread
        assert isinstance(bound, p.Bound)  # type tests are not affected

    def test_release_on_another_thread_goes_to_the_unraisable_hook(self, p):
        gc.collect()  # cycles of earlier tests must not be released on the other thread
        seen = []
        old_hook = sys.unraisablehook
        sys.unraisablehook = seen.append
        try:
            holder = [p.make_bound([1.0])]

            def release():
                holder.pop()
                gc.collect()

            self.run_elsewhere(release)
        finally:
            sys.unraisablehook = old_hook
        assert len(seen) == 1
        assert seen[0].exc_type is RuntimeError
        assert "released on thread" in str(seen[0].exc_value)


def _flat(fn, make_args):
    """Calls fn 10,000 times; returns the growth of traced memory and the
    reference counts of the argument objects after and before."""
    args = make_args()
    for _ in range(200):
        fn(*args)
    gc.collect()
    refs = [sys.getrefcount(a) for a in args]
    tracemalloc.start()
    before = tracemalloc.get_traced_memory()[0]
    for _ in range(10_000):
        fn(*args)
    gc.collect()
    after = tracemalloc.get_traced_memory()[0]
    tracemalloc.stop()
    return after - before, [sys.getrefcount(a) for a in args], refs


def _failing(fn):
    def call(*args):
        try:
            fn(*args)
        except (TypeError, OverflowError, ValueError):
            pass

    return call


@pytest.mark.parametrize("case", ["set", "str", "array", "object", "element", "count", "flag", "robust", "ok"])
def test_failing_conversions_do_not_leak(p, case):
    fn, make_args = {
        "set": (_failing(p.sequence), lambda: ({1.0, 2.0},)),
        "str": (_failing(p.sequence), lambda: ("abc",)),
        "array": (_failing(p.matrix), lambda: (np.zeros(3, dtype=np.float32),)),
        "object": (_failing(p.object), lambda: ("huber",)),
        "element": (_failing(p.sequence), lambda: ([1.0, object()],)),
        "count": (_failing(p.counts), lambda: (-1,)),
        "flag": (_failing(p.flag), lambda: (np.int64(1),)),
        "robust": (_failing(p.robust), lambda: (0.0,)),
        "ok": (p.matrix, lambda: (np.arange(12.0).reshape(3, 4).T,)),
    }[case]
    grown, refs_after, refs_before = _flat(fn, make_args)
    assert grown < 4096
    assert refs_after == refs_before
