"""Argument binding, conversion and result conventions shared by every entry
point, with their exact messages.

Public entry points are used where they exist; the kinds that no public entry
point reaches yet are driven through the development probe module
`_sarvek_binding_probe` (built by a plain CMake build next to the package,
never installed; those tests skip against an installed package)."""

import ctypes
import gc
import importlib
import inspect
import struct
import sys
import threading
import weakref

import numpy as np
import pytest

import sarvek_py

from reference import assert_memory_does_not_scale


def public(name):
    if not hasattr(sarvek_py, name):
        pytest.skip(f"{name} is not registered yet")
    return getattr(sarvek_py, name)


def _numpy_named(name, **members):
    """A class that passes for one of NumPy's bool scalar types by its names."""
    return type(name, (), dict(members, __module__="numpy"))


def _raise(error):
    def method(self):
        raise error

    return method


class _Text(str):
    pass


class _IndexOnly:
    def __index__(self):
        return 3


class _FloatSub(float):
    pass


class _IntSub(int):
    pass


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
    ("matrix", (np.zeros((2, 2), dtype=">f4"),), {}, TypeError,
     "argument 'x': 'ndarray' object cannot be converted to '2-D float64 array'"),
    ("matrix", (np.zeros((2, 2), dtype=">c16"),), {}, TypeError,
     "argument 'x': 'ndarray' object cannot be converted to '2-D float64 array'"),
    ("matrix", ([[1.0, 2.0]],), {}, TypeError, "argument 'x': 'list' object cannot be converted to '2-D float64 array'"),
    ("matrix", (np.zeros((1, 1, 1)),), {}, TypeError,
     "argument 'x': 'ndarray' object cannot be converted to '2-D float64 array'"),
    ("floats", (1.0,), {"\u00e9": 1}, TypeError, "floats() got an unexpected keyword argument '\u00e9'"),
    ("three", (1.0, 2.0), {}, TypeError, "three() missing 1 required positional argument: 'scatter'"),
    ("floats", (1.0, 2.0, 3.0), {}, TypeError, "floats() takes from 1 to 2 positional arguments but 3 were given"),
    ("counts", (np.float64(2.0),), {}, TypeError,
     "argument 'n': 'numpy.float64' object cannot be interpreted as an integer"),
    ("counts", (None,), {}, TypeError, "argument 'n': 'NoneType' object cannot be interpreted as an integer"),
    ("counts", (np.int64(-1),), {}, OverflowError, "can't convert negative int to unsigned"),
    ("flag", (np.array(True),), {}, TypeError, "argument 'reweight': 'ndarray' object cannot be converted to 'bool'"),
    ("flag", (_numpy_named("bool_")(),), {}, TypeError,
     "argument 'reweight': object of type '<class 'numpy.bool_'>' does not define a '__bool__' conversion"),
    ("flag", (_numpy_named("bool", __bool__=lambda self: 1)(),), {}, TypeError,
     "argument 'reweight': 'int' object cannot be converted to 'bool'"),
    ("flag", (_numpy_named("bool", __bool__=_raise(ValueError("no truth")))(),), {}, ValueError, "no truth"),
    ("flag", (_numpy_named("bool8", __bool__=lambda self: True)(),), {}, TypeError,
     "argument 'reweight': 'bool8' object cannot be converted to 'bool'"),
    ("sequence", ((v for v in [1.0]),), {}, TypeError,
     "argument 'data': 'generator' object cannot be converted to 'Sequence'"),
    ("sequence", (_Text("12"),), {}, TypeError, "argument 'data': a str cannot be converted into a list of numbers"),
    ("sequence", (np.array(1.0),), {}, TypeError, "argument 'data': iteration over a 0-d array"),
    ("vector", (np.zeros(3, dtype=">i8"),), {}, TypeError,
     "argument 'y': 'ndarray' object cannot be converted to '1-D float64 array'"),
    ("vector", (np.float64(1.0),), {}, TypeError,
     "argument 'y': 'float64' object cannot be converted to '1-D float64 array'"),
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
def test_binding_and_conversion_messages(probe, name, args, kwargs, exc, message):
    with pytest.raises(exc) as info:
        getattr(probe, name)(*args, **kwargs)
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


def test_cause_of_a_prefixed_conversion_error_is_kept(probe):
    class Bad:
        def __float__(self):
            raise TypeError("no float here") from KeyError("origin")

    with pytest.raises(TypeError) as info:
        probe.floats(Bad())
    assert str(info.value) == "argument 'a': no float here"
    assert isinstance(info.value.__cause__, KeyError)


def test_other_exception_classes_pass_unchanged(probe):
    class Odd:
        def __float__(self):
            raise ZeroDivisionError("odd")

    with pytest.raises(ZeroDivisionError, match="^odd$"):
        probe.floats(Odd())


@pytest.mark.parametrize("value, expected", [
    (True, 1.0), (False, 0.0), (3, 3.0), (np.float64(2.5), 2.5), (np.int64(4), 4.0),
    (float("inf"), float("inf")), (_IndexOnly(), 3.0), (_FloatSub(1.5), 1.5), (np.float32(0.5), 0.5),
    (2**53 + 1, 9007199254740992.0),
])
def test_float_accepts_what_the_interpreter_converts(probe, value, expected):
    assert probe.floats(value)[0] == expected


def test_float_keeps_nan_and_defaults_come_from_the_signature(probe):
    assert np.isnan(probe.floats(float("nan"))[0])
    assert probe.floats(1.0) == (1.0, 2.5, 1e-8)
    assert probe.floats(1.0, c=3) == (1.0, 2.5, 3.0)


@pytest.mark.parametrize("value, expected", [
    (0, 0), (True, 1), (np.int64(7), 7), (np.uint64(2**64 - 1), 2**64 - 1), (2**64 - 1, 2**64 - 1),
    (_IntSub(5), 5), (_IndexOnly(), 3), (np.uint8(200), 200),
])
def test_count_conversion(probe, value, expected):
    assert probe.counts(value)[0] == expected


def test_optional_seed_takes_none_as_absent(probe):
    assert probe.counts(1) == (1, None)
    assert probe.counts(1, None) == (1, None)
    assert probe.counts(1, seed=5) == (1, 5.0)


@pytest.mark.parametrize("value, expected", [
    (True, True), (False, False), (np.True_, True), (np.False_, False),
])
def test_flag_conversion(probe, value, expected):
    assert probe.flag(value) is expected
    assert probe.flag() is True


@pytest.mark.parametrize("data", [
    [1.0, 2.0, 3.0], (1, 2, 3), range(1, 4), np.array([1.0, 2.0, 3.0]), np.array([1, 2, 3]),
    np.arange(6.0)[::2] + 1 - np.array([0, 1, 2]),
])
def test_number_sequences(probe, data):
    np.testing.assert_array_equal(probe.sequence(data), [1.0, 2.0, 3.0])


def test_sequence_with_a_broken_length_is_still_read(probe):
    class Seq:
        def __len__(self):
            raise RuntimeError("no length")

        def __getitem__(self, i):
            if i < 2:
                return float(i)
            raise IndexError

    assert list(probe.sequence(Seq())) == [0.0, 1.0]


def _swapped_dtype():
    return np.dtype(np.float64).newbyteorder()


def _swapped(array):
    """The same float64 values, stored in the byte order the machine does not use."""
    return array.astype(_swapped_dtype())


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
        # the other byte order than the machine's, alone and with the layouts above
        "swapped": _swapped(base),
        "swapped fortran": np.asfortranarray(_swapped(base)),
        "swapped reversed": _swapped(base)[::-1, ::-2],
        "swapped unaligned": np.frombuffer(b"\0" + _swapped(np.arange(12.0)).tobytes(), dtype=_swapped_dtype(),
                                           offset=1).reshape(3, 4),
    }


@pytest.mark.parametrize("name", list(_layouts()))
def test_matrix_arguments_of_every_layout_are_copied(probe, name):
    x = _layouts()[name]
    out = probe.matrix(x)
    assert type(out) is np.ndarray and out.dtype == np.float64 and out.shape == x.shape
    np.testing.assert_array_equal(out, np.asarray(x))
    assert not np.shares_memory(out, x)
    assert out.flags.writeable


@pytest.mark.parametrize("y", [np.arange(5.0), np.arange(10.0)[::-2], np.zeros(0), _swapped(np.arange(5.0)),
                               _swapped(np.arange(10.0))[::-2]])
def test_vector_arguments_of_every_layout(probe, y):
    out = probe.vector(y)
    np.testing.assert_array_equal(out, y)
    assert out.ndim == 1 and not np.shares_memory(out, y)


def test_result_layouts(probe):
    x = np.arange(12.0).reshape(3, 4)
    column_major = probe.matrix(x)  # an Eigen matrix: contiguous column-major
    assert column_major.flags.f_contiguous
    row_major = probe.row_major(x)
    assert row_major.flags.c_contiguous
    np.testing.assert_array_equal(row_major, x)
    strided = probe.every_other_row(x)  # neither layout: copied row-major
    assert strided.flags.c_contiguous
    np.testing.assert_array_equal(strided, x[::2])


def test_list_tuple_none_and_str_results(probe):
    assert probe.lists() == ([0, 2, 5], [True, False], None, "text")


def test_no_argument_entry_points_refuse_arguments(probe):
    with pytest.raises(TypeError, match="takes no arguments"):
        probe.nothing(1)
    thing = probe.make_thing(1.5)
    with pytest.raises(TypeError, match="takes no arguments"):
        thing.doubled(1)


def test_class_features(probe):
    thing = probe.make_thing(2.5)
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
    with pytest.raises(TypeError):
        cls.extra = 1


def test_thing_method_binding_messages(probe):
    thing = probe.make_thing(1.0)
    with pytest.raises(TypeError) as info:
        thing.scaled(1, 2)
    assert str(info.value) == "Thing.scaled() takes 1 positional arguments but 2 were given"
    with pytest.raises(TypeError) as info:
        thing.scaled("a")
    assert str(info.value) == "argument 'factor': must be real number, not str"


def test_constructor_signature_and_object_argument(probe):
    assert probe.Box.__doc__ == "A box around a Thing."
    assert probe.Box.__text_signature__ == "(thing=None, *, n=3)"
    assert str(inspect.signature(probe.Box)) == "(thing=None, *, n=3)"
    assert probe.Box().contents == (-1.0, 3)
    assert probe.Box(None, n=np.int64(4)).contents == (-1.0, 4)
    assert probe.Box(probe.make_thing(2.0)).contents == (2.0, 3)
    assert probe.object(probe.make_thing(7.0)) == 7.0


def test_function_signatures_and_docstrings(probe):
    assert probe.floats.__text_signature__ == "(a, b=2.5, *, c=1e-8)"
    assert str(inspect.signature(probe.floats)) == "(a, b=2.5, *, c=1e-08)"
    assert probe.floats.__doc__ == "Three floats."
    assert probe.nothing.__text_signature__ == "()"
    assert probe.floats.__module__ == "_sarvek_binding_probe"


def test_raw_object_argument(probe):
    assert probe.loose() is False and probe.loose(None) is False and probe.loose("x") is True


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

    def test_use_from_another_thread_is_the_internal_error(self, probe, capsys):
        bound = probe.make_bound([1.0, 2.0])
        for use in (bound.total, lambda: bound.values):
            error = self.run_elsewhere(use)
            assert isinstance(error, BaseException) and not isinstance(error, Exception)
            text = str(error)
            assert "Bound" in text and str(threading.get_ident()) in text
        assert "internal error" in capsys.readouterr().err
        assert bound.total() == 3.0  # still fine on its own thread
        assert isinstance(bound, probe.Bound)  # type tests are not affected

    def test_release_on_another_thread_goes_to_the_unraisable_hook(self, probe):
        gc.collect()  # cycles of earlier tests must not be released on the other thread
        seen = []
        old_hook = sys.unraisablehook
        sys.unraisablehook = seen.append
        try:
            holder = [probe.make_bound([1.0])]

            def release():
                holder.pop()
                gc.collect()

            self.run_elsewhere(release)
        finally:
            sys.unraisablehook = old_hook
        assert len(seen) == 1
        assert seen[0].exc_type is RuntimeError
        assert "released on thread" in str(seen[0].exc_value)


class TestSharedBorrowTable:
    """Array arguments are read-borrowed in the borrow table that NumPy-using
    extensions share (a capsule on NumPy's core module), from their conversion
    until the call returns; we play the other extension through ctypes."""

    NAME = "_RUST_NUMPY_BORROW_CHECKING_API"

    @pytest.fixture()
    def table(self, probe):
        probe.matrix(np.zeros((1, 1)))  # the first array argument attaches the table if nobody did
        core = importlib.import_module(
            "numpy._core.multiarray" if np.lib.NumpyVersion(np.__version__).major >= 2 else "numpy.core.multiarray")
        capsule = getattr(core, self.NAME)
        get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
        get_pointer.restype, get_pointer.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]
        acquire = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
        release = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p)

        class Shared(ctypes.Structure):
            _fields_ = [("version", ctypes.c_uint64), ("flags", ctypes.c_void_p),
                        ("acquire", acquire), ("acquire_mut", acquire),
                        ("release", release), ("release_mut", release)]

        shared = Shared.from_address(get_pointer(capsule, self.NAME.encode()))
        assert shared.version >= 1
        return shared

    @staticmethod
    def write(table, array):
        return table.acquire_mut(table.flags, id(array))

    def test_a_write_borrow_elsewhere_is_the_internal_error(self, probe, table, capsys):
        x = np.arange(6.0).reshape(2, 3)
        assert self.write(table, x) == 0
        try:
            for argument in (x, x[:, 1:], x.T):  # the array and views that overlap it
                with pytest.raises(BaseException) as info:
                    probe.matrix(argument)
                assert not isinstance(info.value, Exception)
                assert "borrowed for writing" in str(info.value)
            np.testing.assert_array_equal(probe.matrix(x.copy()), x)  # other memory is free
        finally:
            table.release_mut(table.flags, id(x))
        assert "internal error" in capsys.readouterr().err
        np.testing.assert_array_equal(probe.matrix(x), x)

    def test_read_borrow_lasts_until_the_call_returns(self, probe, table):
        x = np.ones((2, 2))
        seen = []

        class Late:
            def __float__(self):  # converted after x: x is read-borrowed now
                seen.append(TestSharedBorrowTable.write(table, x))
                return 2.0

        assert probe.matrix_then_float(x, Late())[1] == 2.0
        assert seen == [-1]
        assert self.write(table, x) == 0  # released at return, also after a failed call
        table.release_mut(table.flags, id(x))
        with pytest.raises(TypeError):
            probe.matrix_then_float(x, "no float")
        assert self.write(table, x) == 0
        table.release_mut(table.flags, id(x))

    def test_readers_share(self, probe, table):
        x = np.ones((2, 2))
        assert table.acquire(table.flags, id(x)) == 0
        try:
            np.testing.assert_array_equal(probe.matrix(x), x)
            y = x.copy()
            y.flags.writeable = False
            assert self.write(table, y) == -2  # the table refuses to write a read-only array
        finally:
            table.release(table.flags, id(x))


def _assert_flat(fn, make_args):
    """Calls fn many times: the memory it keeps does not grow with the number of
    calls, and the reference counts of the argument objects end where they
    started."""
    args = make_args()
    # the arguments and the elements of container arguments: a reference
    # leaked on an element allocates nothing that tracemalloc would see
    watched = list(args) + [item for a in args if isinstance(a, (list, tuple)) for item in a]
    for _ in range(200):
        fn(*args)
    gc.collect()
    refs = [sys.getrefcount(a) for a in watched]
    assert_memory_does_not_scale(lambda: fn(*args))
    assert [sys.getrefcount(a) for a in watched] == refs


def _failing(fn):
    def call(*args):
        try:
            fn(*args)
        except (TypeError, OverflowError, ValueError):
            pass

    return call


@pytest.mark.parametrize("case", ["set", "str", "array", "object", "element", "count", "flag", "robust", "ok",
                                  "sequence", "keyword", "borrowed"])
def test_failing_conversions_do_not_leak(probe, case):
    fn, make_args = {
        "set": (_failing(probe.sequence), lambda: ({1.0, 2.0},)),
        "str": (_failing(probe.sequence), lambda: ("abc",)),
        "array": (_failing(probe.matrix), lambda: (np.zeros(3, dtype=np.float32),)),
        "object": (_failing(probe.object), lambda: ("huber",)),
        "element": (_failing(probe.sequence), lambda: ([1.0, object()],)),
        "count": (_failing(probe.counts), lambda: (-1,)),
        "flag": (_failing(probe.flag), lambda: (np.int64(1),)),
        "robust": (_failing(probe.robust), lambda: (0.0,)),
        "ok": (probe.matrix, lambda: (np.arange(12.0).reshape(3, 4).T,)),
        "sequence": (probe.sequence, lambda: ([1.5, 2.5, 3.5],)),
        "keyword": (_failing(lambda *a: probe.floats(*a, d=1.0)), lambda: (1.5,)),
        "borrowed": (probe.matrix_then_float, lambda: (np.ones((2, 2)), 1.5)),
    }[case]
    _assert_flat(fn, make_args)


# ------------------------------------------------ number-sequence fast path ---


def _bits(values):
    return [struct.pack("<d", float(v)) for v in values]


def _real_dtype_samples():
    """One 1-D array per real numeric dtype, with the values where a cast and
    float() could part: extremes, int64 beyond 2**53, negative zero, NaN of
    either sign and with a payload, subnormals and values that round."""
    for code in np.typecodes["AllInteger"]:
        info = np.iinfo(code)
        values = [info.min, info.max, 0, 1, info.max // 3, info.max - 1]
        if info.bits == 64:
            values += [2**53 + 1, 2**62 + 3, 2**63 - 513 if info.min < 0 else 2**64 - 1025]
        yield np.dtype(code).name, np.array(values, dtype=code)
    yield "bool", np.array([True, False, True])
    nan_patterns = {
        np.float16: [0x7E00, 0xFE00, 0x7C01, 0x7D55],
        np.float32: [0x7FC00000, 0xFFC00000, 0x7F800001, 0x7FC12345],
        np.float64: [0x7FF8000000000000, 0xFFF8000000000000, 0x7FF0000000000001, 0x7FF800000000BEEF],
    }
    for code in np.typecodes["Float"]:
        dtype = np.dtype(code)
        finfo = np.finfo(dtype)
        values = np.array([0.0, -0.0, np.inf, -np.inf, 1 / 3, -2 / 3, finfo.max, finfo.tiny, finfo.tiny / 4, 1e-300],
                          dtype=dtype)
        if dtype.type in nan_patterns:
            bits = np.array(nan_patterns[dtype.type], dtype=f"u{dtype.itemsize}").view(dtype)
            values = np.concatenate([values, bits])
        else:  # long double: NaNs of both signs by arithmetic
            values = np.concatenate([values, np.array([np.nan, -np.nan], dtype=dtype)])
        yield dtype.name, values


REAL_DTYPE_SAMPLES = list(_real_dtype_samples())


@pytest.mark.parametrize("name, array", REAL_DTYPE_SAMPLES, ids=[name for name, _ in REAL_DTYPE_SAMPLES])
def test_real_arrays_convert_as_float_of_each_element(probe, name, array):
    # float() of each element is the sequence rule the fast path must keep,
    # bit for bit; also for a reversed strided view and the other byte order.
    before = array.tobytes()
    swapped = array.byteswap().view(array.dtype.newbyteorder())
    for sample in (array, array[::-2], swapped, array[:0]):
        out = probe.sequence(sample)
        assert _bits(out) == _bits([float(v) for v in sample]), name
    assert array.tobytes() == before  # the input is untouched


class _Float64Subclass(np.ndarray):
    def __iter__(self):
        return iter([7.0, 8.0])


@pytest.mark.parametrize("data, expected", [
    (np.array([1.0, 2.0]).view(_Float64Subclass), [7.0, 8.0]),  # a subclass keeps the element path
    (np.array([1 + 0j, 2 + 0j])[:0], []),
    (np.array([1.5, 2], dtype=object), [1.5, 2.0]),
])
def test_other_arrays_keep_the_element_path(probe, data, expected):
    assert list(probe.sequence(data)) == expected


@pytest.mark.parametrize("data", [
    np.array([1 + 2j]), np.array(["1.5"]), np.array([1.0, None], dtype=object), np.zeros((2, 2)),
    np.array(["2001-01-01"], dtype="datetime64[D]"),
], ids=["complex", "str", "object", "2-D", "datetime"])
def test_other_arrays_fail_as_the_list_of_their_elements_does(probe, data):
    with pytest.raises(Exception) as expected:  # noqa: PT011 - whatever the elements give
        probe.sequence(list(data))
    with pytest.raises(type(expected.value)) as got:
        probe.sequence(data)
    assert str(got.value) == str(expected.value)


# Every public entry point that takes a number sequence, as a function of
# that one argument (three values).
SEQUENCE_ENTRY_POINTS = {
    "trimmed_mean": lambda v: sarvek_py.trimmed_mean(v, 0.0),
    "winsorized_mean": lambda v: sarvek_py.winsorized_mean(v, 0.0),
    "m_location": lambda v: sarvek_py.m_location(v),
    "hodges_lehmann": lambda v: sarvek_py.hodges_lehmann(v).estimate,
    "ScaleEstimator.scale": lambda v: sarvek_py.mad().scale(v),
    "theil_sen x": lambda v: sarvek_py.theil_sen(v, [1.0, 2.0, 4.0]).slope,
    "theil_sen y": lambda v: sarvek_py.theil_sen([1.0, 2.0, 4.0], v).slope,
    "mahalanobis_distances loc": lambda v: sarvek_py.mahalanobis_distances(np.ones((2, 3)), v, np.eye(3)),
    "outlier_flags": lambda v: sarvek_py.outlier_flags(v, 2, 0.975),
}

COMPLEX_ARRAYS = {
    "complex128": np.array([1 + 5j, 2, 4]),
    "complex64": np.array([1 + 5j, 2, 4], dtype=np.complex64),
    "clongdouble": np.array([1 + 5j, 2, 4], dtype=np.clongdouble),
    "zero imaginary parts": np.array([1 + 0j, 2, 4]),
    "reversed view": np.array([4, 0, 2, 0, 1 + 5j])[::-2],
    "swapped": np.array([1 + 5j, 2, 4], dtype=np.dtype(np.complex128).newbyteorder()),
}


@pytest.mark.parametrize("array", COMPLEX_ARRAYS.values(), ids=COMPLEX_ARRAYS.keys())
@pytest.mark.parametrize("name", SEQUENCE_ENTRY_POINTS)
def test_complex_arrays_are_refused_as_complex_lists_are(name, array):
    # A complex array must not lose its imaginary parts to a ComplexWarning:
    # it fails with the TypeError of the list of the same Python numbers.
    call = SEQUENCE_ENTRY_POINTS[name]
    with pytest.raises(TypeError) as expected:
        call([complex(v) for v in array])
    with pytest.raises(TypeError) as got:
        call(array)
    assert str(got.value) == str(expected.value)
    assert str(got.value).endswith(": must be real number, not complex")


# Array arguments of every kind with their data in either byte order, and
# views of such data: the values are the same, so every bit of the result is.
_ROWS = np.random.default_rng(20260530).standard_normal((40, 3)) @ np.array([[2.0, 0.5, 0.0], [0.0, 1.0, 0.3],
                                                                             [0.0, 0.0, 0.7]])
_Y = _ROWS @ np.array([1.0, -2.0, 0.5]) + np.random.default_rng(7).standard_normal(40)

ARRAY_ENTRY_POINTS = {
    "sample": lambda order: sarvek_py.trimmed_mean(order(_Y), 0.1),
    "theil_sen": lambda order: sarvek_py.theil_sen(order(_ROWS[:, 0]), order(_Y)).slope,
    "classical_covariance": lambda order: sarvek_py.classical_covariance(order(_ROWS)),
    "mahalanobis_distances": lambda order: sarvek_py.mahalanobis_distances(order(_ROWS), np.zeros(3),
                                                                           order(np.cov(_ROWS.T))),
    "Mcd.fit": lambda order: sarvek_py.Mcd(seed=1).fit(order(_ROWS)).scatter,
    "Tyler.fit": lambda order: sarvek_py.Tyler().fit(order(_ROWS)).shape,
    "MEstimator.fit": lambda order: sarvek_py.MEstimator().fit(order(_ROWS), order(_Y)).coefficients,
}


def _strided_copy(array):
    """A view with negative strides over a bigger buffer, holding `array`'s values."""
    view = np.empty(tuple(2 * n for n in array.shape), dtype=array.dtype)[(slice(None, None, -2),) * array.ndim]
    view[...] = array
    return view


BYTE_ORDERS = {
    "big-endian": lambda a: a.astype(">f8"),
    "little-endian": lambda a: a.astype("<f8"),
    "swapped, Fortran order": lambda a: np.asfortranarray(_swapped(a)),
    "swapped, reversed strided view": lambda a: _strided_copy(_swapped(a)),
}


@pytest.mark.parametrize("order", BYTE_ORDERS.values(), ids=BYTE_ORDERS.keys())
@pytest.mark.parametrize("name", ARRAY_ENTRY_POINTS)
def test_float64_arrays_in_either_byte_order_give_the_native_result(name, order):
    call = ARRAY_ENTRY_POINTS[name]
    native = call(lambda a: a)
    got = call(order)
    for a, b in zip(*(v if isinstance(v, tuple) else (v,) for v in (native, got))):
        assert np.asarray(a).tobytes() == np.asarray(b).tobytes()


class _ClaimsLength:
    """A sequence whose len() is a bold claim: it yields only three numbers."""

    def __init__(self, claimed):
        self.claimed = claimed

    def __len__(self):
        return self.claimed

    def __getitem__(self, i):
        if i < 3:
            return float(i) + 1.0
        raise IndexError(i)


@pytest.mark.parametrize("claimed", [0, 2, 2**24, 2**40, 2**59])
def test_a_length_is_only_a_capacity_hint(probe, claimed):
    assert list(probe.sequence(_ClaimsLength(claimed))) == [1.0, 2.0, 3.0]
    assert sarvek_py.hodges_lehmann(_ClaimsLength(claimed)).estimate == 2.0


@pytest.mark.parametrize("data", [range(2**62), range(2**60), _ClaimsLength(2**62)])
def test_a_length_no_vector_can_hold_is_memory_error(probe, data):
    # an Exception, so `except Exception` handlers see it (the internal error is not)
    with pytest.raises(MemoryError):
        probe.sequence(data)
    with pytest.raises(MemoryError):
        sarvek_py.hodges_lehmann(data)


@pytest.mark.parametrize("call, memory", [
    (lambda p: p.no_memory(), True),
    (lambda p: p.no_room(), True),  # std::length_error
    (lambda p: p.result_fails(True), True),  # the interpreter out of memory while a result is built
    (lambda p: p.result_fails(False), False),  # any other failure there is a broken invariant
], ids=["bad_alloc", "length_error", "result out of memory", "result failed"])
def test_allocation_failures_are_memory_errors_and_only_they(probe, call, memory, capsys):
    with pytest.raises(BaseException) as info:
        call(probe)
    if memory:
        assert type(info.value) is MemoryError
    else:
        assert type(info.value).__name__ == "InternalError" and "no result" in str(info.value)
        assert "internal error" in capsys.readouterr().err
    assert probe.nothing() == 1.0
