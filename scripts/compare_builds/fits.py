"""The calls compared between two builds, their outputs and their soundness.

Each estimator is a line of Python run on a data set ``x``; the same line is
what a reproducer prints. ``kind`` says which data sets it takes: one-
dimensional samples, matrices, or matrices as regression data (column 0 on
an intercept and the other columns; at most ``MAX_REGRESSION_P`` of them, so
that the subsampling fits stay fast). ``kept`` says which rows a location
and scatter come from, so that they can be checked against the exact mean
and covariance of those rows (exact.py), whatever the data's offset.
"""

from dataclasses import dataclass

import numpy as np

import exact

MAX_REGRESSION_P = 20
LOSSES = ["huber", "tukey", "cauchy", "welsch", "andrews", "hampel", "l1", "least_squares"]


@dataclass(frozen=True)
class Kept:
    """A location output and the rows (or values) it comes from: every
    column's estimate lies within that column's range over the finite rows
    (for a sample, over the values it keeps); with ``mean`` it is their exact
    mean, and ``scatter`` names an output that must be one factor times their
    exact covariance."""

    location: str
    # "all"; a matrix fit's "support" or "weights" (its rows of weight 1); a
    # sample's "trimmed" or "winsorized" values, alpha of them cut or clamped
    # at each end.
    rows: str = "all"
    alpha: float = 0.0
    mean: bool = False
    scatter: str = ""


# The reweighted fits (Mcd, Ogk) and Mcd's raw one: means and multiples of
# the covariance of the rows they keep.
MCD_KEPT = (
    Kept("raw_location", rows="support", mean=True, scatter="raw_scatter"),
    Kept("location", rows="weights", mean=True, scatter="scatter"),
)
OGK_KEPT = (Kept("location", rows="weights", mean=True, scatter="scatter"),)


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
    kept: tuple = ()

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
    *[
        Estimator(
            f"m_location_{loss}", "sample", f'sp.m_location(x, loss="{loss}")',
            kept=(Kept("estimate", mean=loss == "least_squares"),),
        )
        for loss in LOSSES
    ],
    *[
        Estimator(name, "sample", f"sp.{function}(x, {alpha})", kept=(Kept("value", rows, alpha, mean=True),))
        for name, function, rows, alpha in [
            ("trimmed_mean", "trimmed_mean", "trimmed", 0.2),
            ("trimmed_mean_0", "trimmed_mean", "trimmed", 0.0),
            ("winsorized_mean", "winsorized_mean", "winsorized", 0.2),
        ]
    ],
    Estimator("hodges_lehmann", "sample", "sp.hodges_lehmann(x)", kept=(Kept("value"),)),
    Estimator("m_estimator", "regression", "sp.MEstimator().fit(*design(x))"),
    Estimator("s_estimator", "regression", "sp.SEstimator().fit(*design(x))"),
    Estimator("mm_estimator", "regression", "sp.MMEstimator().fit(*design(x))"),
    Estimator("lts", "regression", "sp.Lts().fit(*design(x))"),
    Estimator("theil_sen", "regression", "sp.theil_sen(x[:, 1], x[:, 0])"),
    Estimator("mcd", "matrix", "sp.Mcd().fit(x)", kept=MCD_KEPT),
    Estimator("mcd_raw", "matrix", "sp.Mcd(reweight=False).fit(x)", kept=MCD_KEPT),
    Estimator("mcd_seed1", "matrix", "sp.Mcd(seed=1).fit(x)", kept=MCD_KEPT),
    Estimator("mcd_seed2", "matrix", "sp.Mcd(seed=2).fit(x)", kept=MCD_KEPT),
    Estimator("ogk_qn", "matrix", 'sp.Ogk(scale="qn").fit(x)', kept=OGK_KEPT),
    Estimator("ogk_mad", "matrix", 'sp.Ogk(scale="mad").fit(x)', kept=OGK_KEPT),
    Estimator("mscatter_huber", "matrix", 'sp.MScatter(loss="huber").fit(x)', kept=(Kept("location"),)),
    Estimator("mscatter_tukey", "matrix", 'sp.MScatter(loss="tukey").fit(x)', kept=(Kept("location"),)),
    Estimator("tyler", "matrix", "sp.Tyler().fit(x)", fits_planes=True, kept=(Kept("location"),)),
    Estimator(
        "classical_covariance", "matrix", "sp.classical_covariance(x)", robust=False,
        kept=(Kept("[0]", mean=True, scatter="[1]"),),
    ),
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


# A mean within this many units in the last place of its column's largest
# magnitude, plus this fraction of the column's spread, is the exact one; a
# scatter within this relative distance of a multiple of the exact covariance
# is that multiple.
MEAN_ULPS = 4
MEAN_SPREADS = 1e-9
SCATTER_RTOL = 1e-6


def _kept_rows(kept, x, values):
    """The rows a location and scatter come from (k × p; a sample's values
    as one column) and their name, or None where the fit does not say."""
    if x.ndim == 1:
        v = np.sort(x)
        g = int(np.floor(kept.alpha * len(v)))
        if kept.rows == "trimmed":
            return v[g : len(v) - g, None], f"the values kept after trimming {g} at each end"
        if kept.rows == "winsorized":
            return np.clip(v, v[g], v[len(v) - g - 1])[:, None], f"the sample winsorized at {g} from each end"
        return x[:, None], "the sample"
    if kept.rows == "all":
        return x, "all rows"
    if kept.rows == "support":
        return x[values["support"]], "its support"
    weights = values["weights"]
    if np.all(weights == 1):
        # Weights all 1 also mark the estimate before reweighting, where too
        # few rows passed the cut-off: Mcd's raw one (judged on its support),
        # or Ogk's when fewer than p + 1 of n rows can pass (at least half do).
        raw = values.get("raw_location")
        if x.shape[0] <= 2 * (x.shape[1] + 1) or (raw is not None and _same(raw, values[kept.location])):
            return None
    return x[weights == 1], "its rows of weight 1"


def _same(a, b):
    return a.shape == b.shape and a.tobytes() == b.tobytes()


def _outside(name, location, rows, label):
    """Which coordinate of a location leaves its column's range, if any."""
    low, high = rows.min(axis=0), rows.max(axis=0)
    out = np.flatnonzero((location < low) | (location > high))
    if len(out) == 0:
        return ""
    j = out[0]
    return (
        f"{name} leaves its data: coordinate {j} is {float(location[j])!r}, "
        f"outside [{float(low[j])!r}, {float(high[j])!r}] of {label}"
    )


def _not_mean(name, location, rows, mean, covariance, label):
    """Which coordinate of a mean is off the exact mean of its rows, if any."""
    spread = np.sqrt(np.diag(covariance)) if covariance is not None else np.zeros(len(mean))
    with np.errstate(all="ignore"):
        ulp = np.spacing(np.max(np.abs(rows), axis=0))
        excess = np.abs(location - mean) / (MEAN_ULPS * ulp + MEAN_SPREADS * spread)
    j = int(np.argmax(np.where(np.isnan(excess), np.inf, excess)))
    if not excess[j] > 1:
        return ""
    return (
        f"{name} is not the mean of {label}: coordinate {j} is {float(location[j])!r}, "
        f"the exact mean {float(mean[j])!r} ({abs(location[j] - mean[j]) / ulp[j]:.3g} units in the last place; "
        f"spread {spread[j]:.3g})"
    )


def _not_multiple(name, scatter, covariance, label):
    """Where a scatter is not one factor times the exact covariance of its
    rows, if anywhere. The factor is read off the diagonal; an entry is off
    by its distance from the factor times the covariance, relative to the
    factor times the geometric mean of the two variances. A covariance that
    is not normal and finite in doubles cannot be judged."""
    variances = np.diag(covariance)
    if not (np.all(np.isfinite(covariance)) and np.all(variances >= np.finfo(float).tiny)):
        return ""
    if not np.all(np.isfinite(scatter)):
        return ""
    with np.errstate(all="ignore"):
        factor = np.median(np.diag(scatter) / variances)
        off = np.abs(scatter - factor * covariance) / (factor * np.sqrt(np.outer(variances, variances)))
    if not np.all(np.isfinite(off)) or off.max() <= SCATTER_RTOL:
        return ""
    j, k = np.unravel_index(np.argmax(off), off.shape)
    return (
        f"{name} is not a multiple of the covariance of {label}: entry [{j}, {k}] is {scatter[j, k]:.9g}, "
        f"{factor:.9g} times the exact {covariance[j, k]:.9g} (off by {off[j, k]:.2g} of the scale)"
    )


def _kept_problem(kept, x, values):
    """Why a location or scatter does not fit the rows it keeps ("" when it
    does): a location outside its data, a mean that is not the exact mean of
    its rows, a scatter that is not a multiple of their exact covariance."""
    location = values.get(kept.location)
    if location is None or isinstance(location, str) or location.dtype.kind != "f":
        return ""
    location = np.atleast_1d(location)
    found = _kept_rows(kept, x, values)
    if found is None:
        return ""
    rows, label = found
    if x.ndim == 2:
        finite = x[np.all(np.isfinite(x), axis=1)]
        problem = _outside(kept.location, location, finite, "the finite rows") if len(finite) else ""
    else:
        problem = _outside(kept.location, location, rows, label)
    if problem or not (kept.mean or kept.scatter) or len(rows) == 0:
        return problem
    if not np.all(np.isfinite(rows)):
        return f"{label} hold a value that is not finite"
    mean, covariance = exact.moments(rows)
    problems = [_not_mean(kept.location, location, rows, mean, covariance, label)] if kept.mean else []
    scatter = values.get(kept.scatter)
    if scatter is not None and covariance is not None and not isinstance(scatter, str):
        problems.append(_not_multiple(kept.scatter, scatter, covariance, label))
    return "; ".join(p for p in problems if p)


def unsound(estimator, x, values, on_plane=False):
    """Why a fit's outputs cannot be trusted ("" when they can): a scatter
    that is not finite and positive definite, a NaN, an infinity on ordinary
    rows, a gross outlier that a robust fit did not flag or kept in its
    support, a fit of rows on a hyperplane, a location outside its data, a
    mean or scatter that is not the exact mean or a multiple of the exact
    covariance of the rows it keeps. A sample with an infinite value, and the
    classical moments of such data, may have any answer."""
    if not np.all(np.isfinite(x)) and (x.ndim == 1 or not estimator.robust):
        return ""
    if on_plane and estimator.kind == "matrix" and estimator.robust and not estimator.fits_planes:
        return "a fit of rows that lie on a hyperplane"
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
    for kept in estimator.kept:
        problem = _kept_problem(kept, x, values)
        if problem:
            return problem
    return ""
