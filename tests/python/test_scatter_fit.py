"""The ScatterFit result class as Python sees it before any estimator returns
one: its texts, members and refusal to be constructed. Its outlier rule on real
numbers is tested in tests/cpp/mahalanobis_test.cpp (ScatterFitRule) and, once
Ogk and MScatter return ScatterFit objects, through their fits."""

import inspect

import pytest

import sarvek_py as sp
from reference import assert_raises_exactly


@pytest.mark.parametrize(
    "member, doc",
    [
        (sp.ScatterFit, "A fitted robust location–scatter pair (shared by :class:`Ogk` and\n:class:`MScatter`)."),
        (sp.ScatterFit.location, "Robust location estimate ``μ̂`` (a ``p``-vector)."),
        (sp.ScatterFit.scatter, "Robust scatter (covariance) estimate ``Σ̂`` (``p × p``, SPD)."),
        (sp.ScatterFit.distances, "Robust Mahalanobis distances of the fitted rows."),
        (sp.ScatterFit.weights, "Final per-observation weights."),
        (sp.ScatterFit.distance_cutoff, "The distance cutoff ``√χ²_{p, quantile}``."),
        (sp.ScatterFit.outliers, "Flag each fitted row as an outlier (distance above the cutoff)."),
    ],
)
def test_texts(member, doc):
    assert member.__doc__ == doc


def test_class_shape():
    cls = sp.ScatterFit
    assert cls.__module__ == "sarvek_py"
    assert cls.__text_signature__ is None
    for name in ("distance_cutoff", "outliers"):
        method = getattr(cls, name)
        assert method.__text_signature__ == "($self, quantile)"
        (param,) = list(inspect.signature(method).parameters.values())[1:]
        assert (param.name, param.kind) == ("quantile", inspect.Parameter.POSITIONAL_OR_KEYWORD)
    properties = ["location", "scatter", "distances", "weights"]
    assert [name for name in vars(cls) if name in properties] == properties
    assert [name for name in vars(cls) if not name.startswith("__")] == ["distance_cutoff", "outliers"] + properties
    assert "__repr__" not in vars(cls)


def test_no_constructor_and_no_subclass():
    assert_raises_exactly(sp.ScatterFit, TypeError, "No constructor defined for ScatterFit")
    with pytest.raises(TypeError):
        type("Derived", (sp.ScatterFit,), {})
