"""The compiled module as a whole: registration, __all__, the datasets entry in
sys.modules, repeated import and the refusal of a second interpreter."""

import importlib.machinery
import inspect
import importlib.util
import subprocess
import sys
import types

import pytest

import sarvek_py
from sarvek_py import _sarvek_py

# The registration order of the finished module; names that later parts of the
# module have not registered yet are simply absent, so we compare the order of
# what is there.
REGISTRATION_ORDER = [
    "__version__", "RobustError",
    "Loss", "ScaleEstimator", "LocationFit", "HodgesLehmannFit", "RegressionFit", "LtsFit",
    "TheilSenFit", "ScatterFit", "McdFit", "TylerFit", "MEstimator", "SEstimator",
    "MMEstimator", "Lts", "Mcd", "Ogk", "MScatter", "Tyler",
    "least_squares", "l1", "huber", "tukey", "cauchy", "welsch", "andrews", "hampel",
    "gaussian_efficiency", "asymptotic_variance", "breakdown_point",
    "mad", "qn", "sn", "huber_proposal2",
    "m_location", "trimmed_mean", "winsorized_mean", "hodges_lehmann",
    "theil_sen",
    "mahalanobis_distances", "classical_covariance", "distance_cutoff", "outlier_flags",
    "datasets",
]


def test_all_follows_the_registration_order():
    names = list(_sarvek_py.__all__)
    assert names == [n for n in REGISTRATION_ORDER if n in names]
    assert names[:2] == ["__version__", "RobustError"] and names[-1] == "datasets"
    assert len(names) == len(set(names))
    for name in names:
        assert hasattr(_sarvek_py, name)


def test_complete_module_has_all_45_names():
    if len(_sarvek_py.__all__) < len(REGISTRATION_ORDER):
        pytest.skip("not every class and function is registered yet")
    assert list(_sarvek_py.__all__) == REGISTRATION_ORDER


def test_version_doc_and_package_reexports():
    assert _sarvek_py.__version__ == "0.1.0"
    assert sarvek_py.__version__ == "0.1.0"
    assert _sarvek_py.__doc__ == (
        "The compiled extension module. Registered classes and functions are surfaced\n"
        "to users through the `sarvek_py` Python package.")
    assert sarvek_py.__all__ == list(_sarvek_py.__all__)
    for name in _sarvek_py.__all__:
        assert getattr(sarvek_py, name) is getattr(_sarvek_py, name)


def test_datasets_submodule_and_sys_modules_entry():
    import sarvek_py.datasets as via_import
    from sarvek_py import datasets

    assert sys.modules["sarvek_py.datasets"] is _sarvek_py.datasets
    assert via_import is datasets is _sarvek_py.datasets
    assert datasets.__name__ == "datasets"
    assert datasets.__all__ == ["stackloss", "stars_cyg"]
    assert datasets.stackloss.__module__ == "datasets"
    assert datasets.stars_cyg.__module__ == "datasets"


def test_robust_error_import_forms():
    from sarvek_py import RobustError

    assert RobustError is _sarvek_py.RobustError


def test_second_initialisation_returns_the_same_module():
    import _imp

    spec = importlib.util.spec_from_file_location(_sarvek_py.__name__, _sarvek_py.__file__)
    again = _imp.create_dynamic(spec)
    assert again is _sarvek_py
    assert list(again.__all__) == list(_sarvek_py.__all__)  # the body did not run twice


def test_sub_interpreter_is_refused(tmp_path):
    # A fresh process, so that the module's first interpreter is the main one.
    package_parent = str(importlib.machinery.PathFinder.find_spec("sarvek_py").submodule_search_locations[0])
    package_parent = package_parent.rsplit("/", 1)[0]
    out = tmp_path / "result.txt"
    inner = (
        "import sys\n"
        f"sys.path.insert(0, {package_parent!r})\n"
        "try:\n"
        "    import sarvek_py\n"
        "    outcome = 'imported'\n"
        "except ImportError as error:\n"
        "    outcome = 'ImportError: ' + str(error)\n"
        f"open({str(out)!r}, 'w').write(outcome)\n")
    code = (
        "import sys\n"
        "try:\n"
        "    import _testcapi\n"
        "except ImportError:\n"
        f"    open({str(out)!r}, 'w').write('no _testcapi')\n"
        "    raise SystemExit(0)\n"
        f"sys.path.insert(0, {package_parent!r})\n"
        "import sarvek_py\n"
        f"_testcapi.run_in_subinterp({inner!r})\n")
    subprocess.run([sys.executable, "-c", code], check=True, capture_output=True)
    result = out.read_text()
    if result == "no _testcapi":
        pytest.skip("this interpreter has no _testcapi")
    assert result.startswith("ImportError: ") and "sub-interpreters" in result


def test_no_constructor_and_type_identity_of_robust_error():
    assert _sarvek_py.RobustError.__module__ == "sarvek_py"
    assert _sarvek_py.RobustError.__qualname__ == "RobustError"


WITHOUT_CONSTRUCTOR = ["Loss", "ScaleEstimator", "LocationFit", "HodgesLehmannFit", "RegressionFit", "LtsFit",
                       "TheilSenFit", "ScatterFit", "McdFit", "TylerFit"]
WITH_CONSTRUCTOR = ["MEstimator", "SEstimator", "MMEstimator", "Lts", "Mcd", "Ogk", "MScatter", "Tyler"]


@pytest.mark.parametrize("name", WITHOUT_CONSTRUCTOR + WITH_CONSTRUCTOR)
def test_features_shared_by_every_class(name):
    if not hasattr(_sarvek_py, name):
        pytest.skip(f"{name} is not registered yet")
    cls = getattr(_sarvek_py, name)
    assert cls.__module__ == "sarvek_py" and cls.__name__ == cls.__qualname__ == name
    assert cls.__bases__ == (object,)
    assert cls.__dictoffset__ == 0 and cls.__weakrefoffset__ == 0  # no __dict__, no weak references
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})
    if name in WITHOUT_CONSTRUCTOR:
        assert cls.__text_signature__ is None and cls.__doc__
        with pytest.raises(TypeError) as info:
            cls()
        assert str(info.value) == f"No constructor defined for {name}"
    else:
        assert cls.__text_signature__.startswith("(")
        assert str(inspect.signature(cls)) == cls.__text_signature__.replace("1e-8", "1e-08")


def test_functions_are_builtins_bound_to_their_module():
    functions = [getattr(_sarvek_py, n) for n in _sarvek_py.__all__
                 if isinstance(getattr(_sarvek_py, n), types.BuiltinFunctionType)]
    assert functions
    for function in functions:
        assert function.__self__ is _sarvek_py and function.__module__ == _sarvek_py.__name__
        assert function.__text_signature__.startswith("(")
        inspect.signature(function)  # readable by the interpreter's tools
    for function in (_sarvek_py.datasets.stackloss, _sarvek_py.datasets.stars_cyg):
        assert function.__self__ is _sarvek_py.datasets and function.__module__ == "datasets"
