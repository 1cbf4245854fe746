"""The built-in data sets, checked against the published tables (Brownlee's
stack loss as printed in R's `datasets::stackloss`; CYG OB1 as printed in
R's `robustbase::starsCYG`)."""

import sys

import numpy as np
import pytest

from sarvek_py import datasets

from reference import assert_memory_does_not_scale

# Rousseeuw & Leroy (1987), table 3 of chapter 2 / robustbase::starsCYG.
STARS_LOG_TE = [
    4.37, 4.56, 4.26, 4.56, 4.30, 4.46, 3.84, 4.57, 4.26, 4.37, 3.49, 4.43, 4.48, 4.01, 4.29, 4.42,
    4.23, 4.42, 4.23, 3.49, 4.29, 4.29, 4.42, 4.49, 4.38, 4.42, 4.29, 4.38, 4.22, 3.48, 4.38, 4.56,
    4.45, 3.49, 4.23, 4.62, 4.53, 4.45, 4.53, 4.43, 4.38, 4.45, 4.50, 4.45, 4.55, 4.45, 4.42]
STARS_LOG_LIGHT = [
    5.23, 5.74, 4.93, 5.74, 5.19, 5.46, 4.65, 5.27, 5.57, 5.12, 5.73, 5.45, 5.42, 4.05, 4.26, 4.58,
    3.94, 4.18, 4.18, 5.89, 4.38, 4.22, 4.42, 4.85, 5.02, 4.66, 4.66, 4.90, 4.39, 6.05, 4.42, 5.10,
    5.22, 6.29, 4.34, 5.62, 5.10, 5.22, 5.18, 5.57, 4.62, 5.06, 5.34, 5.34, 5.54, 4.98, 4.50]
# R datasets::stackloss (Air.Flow, Water.Temp, Acid.Conc., stack.loss).
STACKLOSS = [
    (80, 27, 89, 42), (80, 27, 88, 37), (75, 25, 90, 37), (62, 24, 87, 28), (62, 22, 87, 18),
    (62, 23, 87, 18), (62, 24, 93, 19), (62, 24, 93, 20), (58, 23, 87, 15), (58, 18, 80, 14),
    (58, 18, 89, 14), (58, 17, 88, 13), (58, 18, 82, 11), (58, 19, 93, 12), (50, 18, 89, 8),
    (50, 18, 86, 7), (50, 19, 72, 8), (50, 19, 79, 8), (50, 20, 80, 9), (56, 20, 82, 15),
    (70, 20, 91, 15)]


@pytest.mark.parametrize("load, shape, x_ref, y_ref", [
    (datasets.stackloss, (21, 3), [r[:3] for r in STACKLOSS], [r[3] for r in STACKLOSS]),
    (datasets.stars_cyg, (47, 1), [[v] for v in STARS_LOG_TE], STARS_LOG_LIGHT),
])
def test_values_shapes_and_types(load, shape, x_ref, y_ref):
    result = load()
    assert type(result) is tuple and len(result) == 2
    x, y = result
    assert type(x) is np.ndarray and type(y) is np.ndarray
    assert x.dtype == np.float64 and y.dtype == np.float64
    assert x.shape == shape and y.shape == (shape[0],)
    assert x.flags.writeable and y.flags.writeable
    np.testing.assert_array_equal(x, np.array(x_ref, dtype=float))
    np.testing.assert_array_equal(y, np.array(y_ref, dtype=float))


def test_edge_values_named_in_the_description():
    x, y = datasets.stackloss()
    assert list(x[0]) == [80, 27, 89] and list(y[:3]) == [42, 37, 37] and y[-1] == 15
    x, y = datasets.stars_cyg()
    assert x[0, 0] == 4.37 and y[-1] == 4.5
    # the four giant stars (cases 11, 20, 30, 34) are the only ones cooler than log.Te 3.5
    assert sorted(np.flatnonzero(x[:, 0] < 3.5) + 1) == [11, 20, 30, 34]


@pytest.mark.parametrize("load", [datasets.stackloss, datasets.stars_cyg])
def test_every_call_returns_new_arrays(load):
    x1, y1 = load()
    x1[:] = -1.0
    y1[:] = -1.0
    x2, y2 = load()
    assert not np.shares_memory(x1, x2) and not np.shares_memory(y1, y2)
    assert (x2 != -1.0).all() and (y2 != -1.0).all()


@pytest.mark.parametrize("load", [datasets.stackloss, datasets.stars_cyg])
def test_arguments_are_refused_by_the_interpreter(load):
    with pytest.raises(TypeError, match="takes no arguments"):
        load(1)
    with pytest.raises(TypeError, match="takes no (keyword )?arguments"):
        load(n=1)


def test_text_signature_and_docstring():
    import inspect

    assert datasets.stackloss.__text_signature__ == "()"
    assert str(inspect.signature(datasets.stars_cyg)) == "()"
    assert datasets.stackloss.__doc__ == (
        "Brownlee's stack-loss data: 21 observations. Returns ``(X, y)`` with ``X``\n"
        "shaped ``21 × 3`` (air flow, water temperature, acid concentration) and ``y``\n"
        "the stack loss.")
    assert datasets.stars_cyg.__doc__ == (
        "Hertzsprung–Russell diagram of star cluster CYG OB1: 47 stars. Returns\n"
        "``(X, y)`` with ``X`` shaped ``47 × 1`` (``log.Te``) and ``y`` (``log.light``).\n"
        "Cases 11, 20, 30, 34 are giant-star outliers.")


def test_repeated_calls_do_not_leak():
    for load in (datasets.stackloss, datasets.stars_cyg):
        load()
        refs = sys.getrefcount(load)
        for _ in range(100):
            load()
        assert_memory_does_not_scale(load)
        assert sys.getrefcount(load) == refs
