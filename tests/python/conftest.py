"""Fixtures shared by the Python tests."""

import importlib
import os
import sys

import pytest

import sarvek_py

# Helpers shared by several test modules (reference.py) are imported by name;
# pytest's importlib import mode does not put this folder on sys.path.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
pytest.register_assert_rewrite("reference")


@pytest.fixture(scope="session")
def probe():
    """The development-only probe module `_sarvek_binding_probe`: <build>/probe of
    a plain CMake build (found beside a development tree's <build>/python, or
    named by SARVEK_BINDING_PROBE_DIR); never installed, so the tests that use it
    skip otherwise."""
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
