"""Robust statistics with a C++ engine.

Robust location and scale, robust regression (M, S, MM, least trimmed
squares, Theil-Sen), robust location-scatter (FAST-MCD, OGK, M-scatter,
Tyler), Mahalanobis distances, outlier flags and the asymptotic theory of the
losses. Everything is implemented in the compiled module ``_sarvek_py`` and
re-exported here.
"""

import sys as _sys

from . import _sarvek_py
from ._sarvek_py import *  # noqa: F401,F403

__all__ = list(_sarvek_py.__all__)
__version__ = _sarvek_py.__version__
datasets = _sarvek_py.datasets
# `import sarvek_py.datasets` resolves through this entry, which the module
# sets up at import.
_sys.modules.setdefault("sarvek_py.datasets", datasets)
