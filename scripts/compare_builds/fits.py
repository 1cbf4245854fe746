"""The calls compared between two builds, their outputs and their soundness.

Each estimator is a line of Python run on a data set ``x``; the same line is
what a reproducer prints. ``kind`` says which data sets it takes: one-
dimensional samples, matrices, or matrices as regression data (column 0 on
an intercept and the other columns; at most ``MAX_REGRESSION_P`` of them, so
that the subsampling fits stay fast).
"""

from dataclasses import dataclass

import numpy as np

MAX_REGRESSION_P = 20
LOSSES = ["huber", "tukey", "cauchy", "welsch", "andrews", "hampel", "l1", "least_squares"]


@dataclass(frozen=True)
class Estimator:
    name: str
    kind: str  # "sample", "matrix" or "regression"
    call: str
    # A genuine answer exists for rows on a hyperplane (Tyler's shape about a
    # centre off the plane).
    fits_planes: bool = False
    # False for the classical moments: infinite or singular where the data
    # make them so.
    robust: bool = True

    def takes(self, x):
        if self.kind == "sample":
            return x.ndim == 1
        if x.ndim != 2:
            return False
        return self.kind == "matrix" or 2 <= x.shape[1] <= MAX_REGRESSION_P


ESTIMATORS = [
    Estimator("mad", "sample", "sp.mad().scale(x)"),
    Estimator("qn", "sample", "sp.qn().scale(x)"),
    Estimator("sn", "sample", "sp.sn().scale(x)"),
    Estimator("huber_proposal2", "sample", "sp.huber_proposal2().scale(x)"),
    *[Estimator(f"m_location_{loss}", "sample", f'sp.m_location(x, loss="{loss}")') for loss in LOSSES],
    Estimator("trimmed_mean", "sample", "sp.trimmed_mean(x, 0.2)"),
    Estimator("trimmed_mean_0", "sample", "sp.trimmed_mean(x, 0.0)"),
    Estimator("winsorized_mean", "sample", "sp.winsorized_mean(x, 0.2)"),
    Estimator("hodges_lehmann", "sample", "sp.hodges_lehmann(x)"),
    Estimator("m_estimator", "regression", "sp.MEstimator().fit(*design(x))"),
    Estimator("s_estimator", "regression", "sp.SEstimator().fit(*design(x))"),
    Estimator("mm_estimator", "regression", "sp.MMEstimator().fit(*design(x))"),
    Estimator("lts", "regression", "sp.Lts().fit(*design(x))"),
    Estimator("theil_sen", "regression", "sp.theil_sen(x[:, 1], x[:, 0])"),
    Estimator("mcd", "matrix", "sp.Mcd().fit(x)"),
    Estimator("mcd_raw", "matrix", "sp.Mcd(reweight=False).fit(x)"),
    Estimator("mcd_seed1", "matrix", "sp.Mcd(seed=1).fit(x)"),
    Estimator("mcd_seed2", "matrix", "sp.Mcd(seed=2).fit(x)"),
    Estimator("ogk_qn", "matrix", 'sp.Ogk(scale="qn").fit(x)'),
    Estimator("ogk_mad", "matrix", 'sp.Ogk(scale="mad").fit(x)'),
    Estimator("mscatter_huber", "matrix", 'sp.MScatter(loss="huber").fit(x)'),
    Estimator("mscatter_tukey", "matrix", 'sp.MScatter(loss="tukey").fit(x)'),
    Estimator("tyler", "matrix", "sp.Tyler().fit(x)", fits_planes=True),
    Estimator("classical_covariance", "matrix", "sp.classical_covariance(x)", robust=False),
    Estimator("mahalanobis_classical", "matrix", "sp.mahalanobis_distances(x, *sp.classical_covariance(x))"),
]


def select(names):
    """The estimators named (a name also selects its variants: "mcd" takes
    mcd, mcd_raw, mcd_seed1, ...), or all of them."""
    if not names:
        return ESTIMATORS
    chosen = [e for e in ESTIMATORS if any(e.name == n or e.name.startswith(n + "_") for n in names)]
    unknown = [n for n in names if not any(e.name == n or e.name.startswith(n + "_") for e in ESTIMATORS)]
    if unknown:
        raise SystemExit(f"unknown estimators: {', '.join(unknown)} (--list shows them)")
    return chosen


def outputs(result):
    """Every value a result exposes, by name: the result itself when it is a
    number or an array, the items of a tuple, the properties of a fit."""
    if isinstance(result, tuple):
        return {f"[{i}]": np.asarray(v) for i, v in enumerate(result)}
    if isinstance(result, (float, int, np.ndarray, np.generic)):
        return {"value": np.asarray(result)}
    values = {}
    for name in dir(result):
        if name.startswith("_"):
            continue
        try:
            value = getattr(result, name)
        except Exception as error:  # a property that fails is an output too
            values[name] = f"{type(error).__name__}: {error}"
            continue
        if not callable(value):
            values[name] = np.asarray(value)
    return values


# ---- soundness ---------------------------------------------------------------

# A row with a value this many times its column's typical size (or ±inf) is a
# gross outlier: a sound robust fit puts it beyond FLAGGED and out of its
# support, and may give it an infinite distance or residual.
FAR = 1e20
FLAGGED = 1e15
MATRICES = {"scatter", "raw_scatter", "shape"}
PER_ROW = {"distances", "residuals", "value"}  # value: mahalanobis_distances


def far_rows(x):
    """The rows of a matrix with a value FAR times its column's median size."""
    size = np.abs(x)
    with np.errstate(invalid="ignore"):
        typical = np.nanmedian(np.where(np.isfinite(size), size, np.nan), axis=0)
        return np.any(~np.isfinite(size) | (size / FAR > np.maximum(typical, 1e-300)), axis=1)


def _positive_definite(a):
    if a.ndim != 2 or not np.all(np.isfinite(a)):
        return False
    try:
        np.linalg.cholesky(a)
        return True
    except np.linalg.LinAlgError:
        return False


def _per_row(name, value, far, finite):
    # A residual of a row with an infinite coordinate may be NaN (∞ − ∞); a
    # distance is +inf there.
    nan = np.isnan(value) & (finite if name == "residuals" else True)
    if np.any(nan):
        return f"{name}: NaN in rows {np.flatnonzero(nan)[:5].tolist()}"
    if not np.all(np.isfinite(value[~far])):
        return f"{name}: infinite on rows without gross outliers"
    if name == "distances" and np.any(value[far] <= FLAGGED):
        return f"a gross outlier at distance {np.min(value[far]):.3g}"
    return ""


def unsound(estimator, x, values, on_plane=False):
    """Why a fit's outputs cannot be trusted ("" when they can): a scatter
    that is not finite and positive definite, a NaN, an infinity on ordinary
    rows, a gross outlier that a robust fit did not flag or kept in its
    support, a scatter of rows on a hyperplane. A sample with an infinite
    value, and the classical moments of such data, may have any answer."""
    if not np.all(np.isfinite(x)) and (x.ndim == 1 or not estimator.robust):
        return ""
    if on_plane and estimator.kind == "matrix" and estimator.robust and not estimator.fits_planes:
        return "a scatter of rows that lie on a hyperplane"
    far = far_rows(x) if x.ndim == 2 else None
    finite = np.all(np.isfinite(x), axis=-1)
    for name, value in values.items():
        if isinstance(value, str):
            continue
        if name == "support" and far is not None and np.any(far[value]):
            return "a gross outlier in the support"
        if value.dtype.kind != "f":
            continue
        if name in MATRICES and value.ndim == 2:
            if not _positive_definite(value):
                return f"{name} is not finite and positive definite"
        elif name in PER_ROW and far is not None and value.shape == far.shape:
            problem = _per_row(name, value, far, finite)
            if problem:
                return problem
        elif not np.all(np.isfinite(value)):
            return f"{name} is not finite"
    return ""
