"""Deterministic data sets for the side-by-side run of two builds.

Every data set is ``make(family, **params)``: the family's name and its
parameters (a seed among them) regenerate it bit for bit, which is what a
reproducer prints. ``column=j`` takes one column of a matrix family as a
one-dimensional sample, and ``column="all"`` flattens it.

``entries(quick)`` lists the corpus: the data the estimators had trouble
with (gross outliers in any row and any columns, large common offsets, mixed
units, hyperplanes computed in floating point and exact ones, wide data, ill
conditioning, ties, infinite values, samples at the edges of the double
range), data from 1e4 to 1e15 spreads from the origin (the ``shifted``
families: one offset or one per column, in several units, some with gross
outliers, and exact integer planes there), the reproducers of reported
faults, and the two bundled data sets.
"""

import numpy as np

LARGEST = 1.7976931348623157e308


def _rng(seed, skip=0):
    rng = np.random.default_rng(seed)
    if skip:
        # A reported case drew other numbers from the same generator first.
        rng.standard_normal(skip)
    return rng


def _base(rng, n, p, base):
    """Rows in general position: independent normal or t2 coordinates, or
    correlated normal ones (a random upper-triangular mix plus a centre)."""
    if base == "normal":
        return rng.standard_normal((n, p))
    if base == "t2":
        return rng.standard_t(2, (n, p))
    if base == "triu":
        z = rng.standard_normal((n, p))
        mix = np.triu(rng.uniform(-1, 1, (p, p)) + 2 * np.eye(p))
        return z @ mix + rng.standard_normal(p)
    if base == "tril_t2":
        mix = np.tril(rng.uniform(-0.5, 1, (p, p))) + np.eye(p)
        return rng.standard_t(2, (n, p)) @ mix.T
    raise ValueError(f"unknown base {base!r}")


def _rows(n, rows):
    return [r % n for r in rows]


# ---- matrix families -------------------------------------------------------


def clean(n, p, seed, base="normal", scale=1.0, offset=0.0):
    return offset + scale * _base(_rng(seed), n, p, base)


def contaminated(n, p, seed, frac, shift, base="normal", where="first", cols=None):
    """A fraction of the rows moved by ``shift`` in ``cols`` (all by default):
    the first rows, the last ones, or rows drawn at random."""
    rng = _rng(seed)
    x = _base(rng, n, p, base)
    k = int(round(frac * n))
    rows = {"first": np.arange(k), "last": np.arange(n - k, n), "spread": np.sort(rng.permutation(n)[:k])}[where]
    cols = list(range(p)) if cols is None else list(cols)
    x[np.ix_(rows, cols)] += shift
    return x


def far_row(n, p, seed, rows, cols, value, base="triu"):
    """Rows set to a gross value (finite or not) in some of their columns."""
    x = _base(_rng(seed), n, p, base)
    x[np.ix_(_rows(n, rows), list(cols))] = value
    return x


def offset(n, p, seed, offset, spread=1.0, base="normal"):
    """Data in general position far from the origin: offset + spread·noise."""
    return offset + spread * _base(_rng(seed), n, p, base)


def rotated(n, p, seed, decay, offset=0.0, skip=0):
    """Full-rank data of condition number 1/decay in a random rotation."""
    rng = _rng(seed, skip)
    q = np.linalg.qr(rng.standard_normal((p, p)))[0]
    return offset + (rng.standard_normal((n, p)) * np.geomspace(1, decay, p)) @ q


def units(n, p, seed, exponents, radix=10.0, base="triu"):
    """Correlated columns in mixed units: column j times radix**exponents[j]
    (the pattern repeats across the columns)."""
    x = _base(_rng(seed), n, p, base)
    factors = np.array([radix ** exponents[j % len(exponents)] for j in range(p)])
    return x * factors


def sum_plane(n, p, seed, offset=0.0):
    """The last column is the first plus the second, computed in floating
    point at an offset: a plane up to the rounding of the computed column."""
    x = offset + _rng(seed).standard_normal((n, p))
    x[:, -1] = x[:, 0] + x[:, 1]
    return x


def dirichlet(n, p, seed, offset=0.0):
    """Rows that sum to one (up to rounding), moved by an offset."""
    return offset + _rng(seed).dirichlet(np.ones(p), n)


def integer_plane(n, p, seed, high=5, far=None):
    """Integer data whose last column is exactly the sum of the first two;
    ``far`` puts one row at that value in every column, off the plane."""
    x = _rng(seed).integers(-high, high + 1, (n, p)).astype(float)
    x[:, -1] = x[:, 0] + x[:, 1]
    if far is not None:
        x[n // 2] = far
        x[n // 2, 0] = 0.0
    return x


def _per_column(values, p):
    """A number, or a list repeated across p columns."""
    return np.resize(np.asarray(values, dtype=float), p) if isinstance(values, (list, tuple)) else values


def _move_some(rng, z, outliers, shift):
    """``outliers`` rows (or values) drawn at random moved by ``shift``,
    every other one the other way: a few gross outliers."""
    if outliers:
        for i, row in enumerate(rng.permutation(len(z))[:outliers]):
            z[row] += shift if i % 2 == 0 else -shift
    return z


def shifted(n, p, seed, offset, spread=1.0, base="normal", outliers=0, shift=1e3):
    """Data far from the origin, one offset for every column:
    offset + spread·noise, ``outliers`` rows of the noise moved by ±shift."""
    rng = _rng(seed)
    return offset + spread * _move_some(rng, _base(rng, n, p, base), outliers, shift)


def shifted_columns(n, p, seed, offsets, spread=1.0, base="normal", outliers=0, shift=1e3):
    """As ``shifted``, with an offset per column (``offsets`` and ``spread``
    repeat across the columns when shorter)."""
    rng = _rng(seed)
    z = _move_some(rng, _base(rng, n, p, base), outliers, shift)
    return _per_column(offsets, p) + _per_column(spread, p) * z


def shifted_plane(n, p, seed, offset=0.0, high=50):
    """Integer rows with column 5 = column 0 + column 1 − column 2 exactly,
    moved by an integer offset (one for all columns, or a list repeated
    across them, column 5's then set to keep the plane): every value an
    integer below 2^53, so the stored rows lie exactly on the plane."""
    x = _rng(seed).integers(-high, high, (n, p)).astype(float)
    x[:, 5] = x[:, 0] + x[:, 1] - x[:, 2]
    offsets = _per_column(offset, p)
    if isinstance(offsets, np.ndarray):
        offsets[5] = offsets[0] + offsets[1] - offsets[2]
    return x + offsets


def repeated_rows(n, p, seed, frac, distinct=1):
    """A fraction of the rows are copies of ``distinct`` rows; the rest are
    in general position."""
    rng = _rng(seed)
    x = rng.standard_normal((n, p))
    k = int(round(frac * n))
    x[:k] = x[n - distinct :][np.arange(k) % distinct]
    return x


def ties(n, p, seed, decimals=0, base="normal"):
    """Data rounded to a few decimals: many tied values in every column."""
    return np.round(_base(_rng(seed), n, p, base), decimals)


def integers(n, p, seed, high=3):
    return _rng(seed).integers(-high, high + 1, (n, p)).astype(float)


def infinite(n, p, seed, rows, cols, sign=1.0, base="normal"):
    """Rows with ±inf in some columns (a negative ``sign`` alternates)."""
    x = _base(_rng(seed), n, p, base)
    values = [np.inf if sign > 0 or i % 2 == 0 else -np.inf for i in range(len(rows))]
    for row, value in zip(_rows(n, rows), values):
        x[row, list(cols)] = value
    return x


def stackloss():
    """The stack loss data with the response first: column 0 regressed on
    the other three."""
    import sarvek_py as sp

    X, y = sp.datasets.stackloss()
    return np.column_stack([y, X])


def stars():
    import sarvek_py as sp

    return np.column_stack(sp.datasets.stars_cyg())


# ---- sample families (one-dimensional) --------------------------------------


def _draw(rng, n, dist):
    return {
        "normal": lambda: rng.standard_normal(n),
        "t2": lambda: rng.standard_t(2, n),
        "cauchy": lambda: rng.standard_cauchy(n),
        "uniform": lambda: rng.uniform(-1, 1, n),
    }[dist]()


def sample(n, seed, dist="normal", scale=1.0, offset=0.0):
    """A sample times an exact or inexact scale: scale=2.0**k or 10.0**k
    moves it toward the edges of the double range."""
    return offset + scale * _draw(_rng(seed), n, dist)


def shifted_sample(n, seed, offset, spread=1.0, dist="normal", outliers=0, shift=1e3):
    """A sample far from the origin: offset + spread·noise, ``outliers``
    values of the noise moved by ±shift."""
    rng = _rng(seed)
    return offset + spread * _move_some(rng, _draw(rng, n, dist), outliers, shift)


def sample_with(n, seed, count, value, dist="normal", where="first", alternate=False):
    """A normal sample with ``count`` entries set to ``value`` (±inf, a
    huge finite value), at the start, the end or spread out; ``alternate``
    flips the sign of every other one."""
    rng = _rng(seed)
    x = sample(n, seed, dist)
    at = {"first": np.arange(count), "last": np.arange(n - count, n), "spread": rng.permutation(n)[:count]}[where]
    for i, j in enumerate(at):
        x[j] = -value if alternate and i % 2 else value
    return x


def edge_mix(n, seed, magnitude=LARGEST):
    """Values of both signs near the largest double."""
    rng = _rng(seed)
    return rng.choice([-1.0, 1.0], n) * rng.choice([1.0, 0.9, 0.6, 0.5], n) * magnitude


def literal(values):
    """Numbers as written: a sample, or a matrix from a list of rows."""
    return np.array(values, dtype=float)


FAMILIES = {
    f.__name__: f
    for f in [
        clean, contaminated, far_row, offset, rotated, units, sum_plane, dirichlet, integer_plane,
        shifted, shifted_columns, shifted_plane, repeated_rows, ties, integers, infinite, stackloss,
        stars, sample, sample_with, edge_mix, shifted_sample, literal,
    ]
}


def on_plane(family, params):
    """Whether the rows of a matrix data set all lie on a hyperplane, exactly
    or up to the rounding of a computed column."""
    if "column" in params:
        return False
    if family in {"sum_plane", "dirichlet", "shifted_plane"}:
        return True
    return family == "integer_plane" and params.get("far") is None


def make(family, column=None, **params):
    """The data set ``family(**params)``; ``column`` takes one column (an
    int) or all of them flattened ("all") as a one-dimensional sample."""
    x = FAMILIES[family](**params)
    if column is None:
        return x
    return x.ravel() if column == "all" else np.ascontiguousarray(x[:, column])


def design(x):
    """Regression on a matrix data set: column 0 on an intercept and the
    other columns."""
    return np.column_stack([np.ones(len(x)), x[:, 1:]]), np.ascontiguousarray(x[:, 0])


# ---- the corpus ----------------------------------------------------------------

GROSS = [1e8, 1e35, 1e100, 1e200, 1e300, LARGEST, -1e100, -LARGEST]


def _reported():
    """The data of reported faults, exactly as they were written."""
    yield "far_row", dict(n=30, p=3, seed=2, rows=[-2], cols=[1, 2], value=1e200, base="normal")
    for value in [1e20, 1e50, 1e100, 1e300, np.inf]:
        yield "far_row", dict(n=300, p=10, seed=1521, rows=[150], cols=[1, 2, 4, 7, 8], value=value)
    yield "offset", dict(n=400, p=3, seed=2, offset=3e14)
    yield "rotated", dict(n=1000, p=10, seed=2, decay=1e-4, offset=1e10, skip=1200)
    for shift in [1e8, 10.0]:
        yield "contaminated", dict(n=5000, p=8, seed=7, frac=0.2, shift=shift, base="tril_t2")
    for scale in [2.0**-20, 1e-6, 1e-7]:
        yield "clean", dict(n=200, p=3, seed=1, scale=scale)
    yield "sample_with", dict(n=101, seed=0, count=5, value=np.inf)
    yield "literal", dict(values=[1e308] * 3)
    yield "literal", dict(values=[1.5e308, 1e308, 1.6e308, -1e308, 1.2e308])
    yield "literal", dict(values=[LARGEST, -LARGEST, 1.7e308, -1.7e308, 1.0])
    # Theil-Sen's overflowing slope, as reported (1.798e308 reads as inf) and
    # with the largest finite doubles.
    for big in [1.798e308, LARGEST]:
        yield "literal", dict(values=[[big, -1.144], [-big, 0.855], [-0.850, -0.652], [-3.097, 0.281]])
    yield "stackloss", {}
    yield "stars", {}
    yield from _reported_far()


def _reported_far():
    """Data far from the origin that stopped m_location, moved means out of
    their data, misled Mcd's reweighting, stopped MScatter early or had an
    exact plane fitted."""
    yield "literal", dict(values=[100000000.19, 99999999.48, 99999999.59, 99999997.56, 100000001.8])
    for seed in range(4):
        yield "shifted_sample", dict(n=50, seed=seed, offset=1.7e9, spread=10.0)
    for n in [10, 100, 1000]:
        yield "shifted_sample", dict(n=n, seed=0, offset=1e8)
    yield "shifted_sample", dict(n=300, seed=0, offset=-934647086299193.1)
    for seed in range(2):
        yield "shifted_sample", dict(n=5000, seed=seed, offset=2.5e10)
    yield "shifted", dict(n=300, p=4, seed=0, offset=-934647086299193.1)
    yield "shifted_columns", dict(n=300, p=3, seed=0, offsets=COLUMN_OFFSETS[0])
    for offset in [1e8, 1e4]:
        yield "shifted", dict(n=100, p=2, seed=7, offset=offset)
    for k in [-100, 300, -600, 600]:
        yield "clean", dict(n=100, p=2, seed=7, scale=2.0**k)
    for offset in [1e12, 1e15]:
        yield "shifted_plane", dict(n=100, p=6, seed=0, offset=offset)


def _far_rows(seeds):
    """One or two far rows anywhere (first, middle, last, second to last),
    in a subset of the columns drawn for each seed."""
    pick = np.random.default_rng(12345)
    for seed in seeds:
        p = [3, 6, 8, 10][seed % 4]
        n = 30 if seed % 5 == 0 else 300
        rows = [[0], [n // 2], [-1], [-2], [-1, n // 3]][seed % 5]
        size = 1 + seed % p
        cols = sorted(int(c) for c in pick.permutation(p)[:size])
        value = GROSS[seed % len(GROSS)]
        yield "far_row", dict(n=n, p=p, seed=seed, rows=rows, cols=cols, value=value)


# Sizes of gross outliers, sentinels among them, from where a start beside
# one of them no longer factors to where the rows' variances overflow.
GROSS_SHIFTS = [3e8, 1e9, 9999999999.0, 1e20, 1e155, 1e300]


def _gross_rows():
    """Shares of the rows moved by gross amounts: the starts beside them grow
    a row at a time through all the rows, and some qualify late, by
    rounding, and win."""
    for p in [2, 3, 8, 12]:
        for k, frac in enumerate([0.1, 0.2, 0.4]):
            for m, shift in enumerate(GROSS_SHIFTS):
                where = ["first", "spread", "last"][(k + m) % 3]
                yield "contaminated", dict(n=600, p=p, seed=k, frac=frac, shift=shift, base="tril_t2", where=where)
    for shift in [-1e9, 1e12, -1e300]:
        yield "contaminated", dict(n=600, p=8, seed=5, frac=0.3, shift=shift, base="t2", where="spread", cols=[1, 5])
    for shift in [1e9, 1e12, 1e300]:
        yield "contaminated", dict(n=5000, p=8, seed=7, frac=0.2, shift=shift, base="tril_t2")


def _matrices():
    seeds = range(4)
    yield from _far_rows(range(60))
    yield from _gross_rows()
    for where in ["first", "last", "spread"]:
        for frac, shift, base in [(0.05, 1e8, "normal"), (0.2, 10.0, "t2"), (0.4, 1e8, "t2"), (0.3, 1e35, "normal")]:
            for seed in seeds[:2]:
                yield "contaminated", dict(n=400, p=5, seed=seed, frac=frac, shift=shift, base=base, where=where)
    yield "contaminated", dict(n=400, p=6, seed=3, frac=0.1, shift=1e100, cols=[2, 5], where="spread")
    for off in [1e3, 1e6, 1e9, 1e12, 1e14, 3e14, 1e15]:
        for p in [3, 10]:
            for seed in seeds[:2]:
                yield "offset", dict(n=400, p=p, seed=seed, offset=off)
    for decay in [1e-8, 1e-11, 1e-13, 1e-15]:
        for seed in seeds[:2]:
            yield "rotated", dict(n=300, p=6, seed=seed, decay=decay)
            yield "rotated", dict(n=300, p=6, seed=seed, decay=decay, offset=1e3)
    for exponents, radix in [([-12, 0, 12], 10.0), ([12, -12], 10.0), ([0, 6, -6, 12], 10.0), ([-60, 0, 60], 2.0),
                             ([60, -60], 2.0)]:
        for p in [3, 5]:
            for seed in seeds:
                yield "units", dict(n=200, p=p, seed=seed, exponents=exponents, radix=radix)
    for off in [0.0, 1.0, 1e3, 1e6]:
        for p in [3, 5]:
            for seed in seeds[:2]:
                yield "sum_plane", dict(n=200, p=p, seed=seed, offset=off)
                yield "dirichlet", dict(n=200, p=p, seed=seed, offset=off)
    for p in [3, 5]:
        for seed in seeds[:2]:
            yield "integer_plane", dict(n=200, p=p, seed=seed)
            yield "integer_plane", dict(n=200, p=p, seed=seed, far=1e12)
            yield "repeated_rows", dict(n=100, p=p, seed=seed, frac=0.6)
            yield "repeated_rows", dict(n=100, p=p, seed=seed, frac=0.3, distinct=p - 1)
            yield "ties", dict(n=150, p=p, seed=seed, decimals=0)
            yield "ties", dict(n=150, p=p, seed=seed, decimals=1, base="t2")
            yield "integers", dict(n=60, p=p, seed=seed, high=2)
    for rows, cols, sign in [([0], [0], 1.0), ([-1], [1, 2], -1.0), ([75, -3], [0, 3], -1.0), ([-1, -2, 10], [0, 1, 2, 3], 1.0)]:
        for seed in seeds[:2]:
            yield "infinite", dict(n=150, p=4, seed=seed, rows=rows, cols=cols, sign=sign)
    for n, p in [(60, 20), (120, 50), (220, 100)]:
        yield "clean", dict(n=n, p=p, seed=0)
        yield "contaminated", dict(n=n, p=p, seed=1, frac=0.1, shift=1e8, where="last")
        yield "far_row", dict(n=n, p=p, seed=2, rows=[n // 2], cols=list(range(0, p, 3)), value=1e300, base="normal")
    for n, p in [(50, 2), (500, 5)]:
        for base in ["normal", "t2", "triu"]:
            yield "clean", dict(n=n, p=p, seed=0, base=base)


# Offsets in spreads from 1e4 to 1e15, of both signs and mostly not round,
# as measured data are (coordinates, timestamps, readings on a baseline).
FAR = [
    12345.678, -1e4, 1609344.3, -1e6, -171234567.8, 1e8, 1.7e9, -25000000000.5, 1234567890123.4, -1e12,
    314159265358979.3, -1e14, -934647086299193.1, 1e15,
]
# Offsets per column, repeated across the columns: the three columns
# near -1e15, a decade per column, a column at the origin beside far ones.
COLUMN_OFFSETS = [
    [-934647086299193.1, -1011045813746774.6, -738640901945316.9],
    [12345.678, -1609344.3, 171234567.8, -25000000000.5, 1234567890123.4],
    [1e15, 0.0, -314159265358979.3, 1.7e9],
    [-1e6, 1e12, -1e4, 1e8, -1e14, 1e10],
]
# Integer offsets per column for an exact plane (column 5's follows from
# columns 0 to 2).
PLANE_OFFSETS = [[1e15, -1e12, 123456789.0, -7.0, 1e6], [-314159265358979.0, 2e15, 0.0, 1e12]]


def _shifted_matrices():
    """Data far from the origin, in general position and on exact integer
    planes, with one offset for all columns or one per column."""
    shapes = [(10, 2), (50, 3), (300, 4), (1000, 5), (100, 10), (200, 1), (40, 6)]
    bases = ["normal", "triu", "t2"]
    for i, offset in enumerate(FAR):
        n, p = shapes[i % len(shapes)]
        yield "shifted", dict(n=n, p=p, seed=i, offset=offset, base=bases[i % 3])
    # The unit far from 1 too.
    for i, offset in enumerate(FAR[::2]):
        spread = [1e-3, 1e3][i % 2]
        n, p = shapes[(i + 3) % len(shapes)]
        yield "shifted", dict(n=n, p=p, seed=i, offset=offset * spread, spread=spread)
    for i, offset in enumerate(FAR[1::3]):
        n, p = [(100, 3), (300, 5), (1000, 2), (50, 4), (300, 8)][i]
        yield "shifted", dict(n=n, p=p, seed=i, offset=offset, outliers=max(2, n // 20), shift=[1e3, 1e6][i % 2])
    for i, offsets in enumerate(COLUMN_OFFSETS):
        for j, (n, p) in enumerate([(50, 3), (300, len(offsets)), (1000, 4), (200, 10)]):
            yield "shifted_columns", dict(n=n, p=p, seed=j, offsets=offsets, base=bases[(i + j) % 3])
        yield "shifted_columns", dict(n=200, p=4, seed=i, offsets=offsets, outliers=10, shift=[1e3, 1e6][i % 2])
        # Units from 1e-3 to 1e3 across the columns, the offsets in each one's spreads.
        spread = [1e-3, 1.0, 1e3][: i + 1]
        offsets = [o * s for o, s in zip(offsets, np.resize(spread, len(offsets)))]
        yield "shifted_columns", dict(n=300, p=5, seed=i, offsets=offsets, spread=spread)
    for n, p, offset in [(200, 30, -1609344.3), (400, 20, 1e15)]:
        yield "shifted", dict(n=n, p=p, seed=0, offset=offset)
        yield "shifted_columns", dict(n=n, p=p, seed=1, offsets=COLUMN_OFFSETS[3])
    for offset in [0.0, 1e6, 1e12, 1e15]:
        for n, p, seed in [(50, 6, 1), (200, 6, 2), (300, 8, 3)]:
            yield "shifted_plane", dict(n=n, p=p, seed=seed, offset=offset)
    for offsets in PLANE_OFFSETS:
        for n, p, seed in [(100, 6, 4), (300, 10, 5)]:
            yield "shifted_plane", dict(n=n, p=p, seed=seed, offset=offsets)


def _shifted_samples():
    """Samples far from the origin, from 5 to 5000 values, some with a unit
    far from 1 and some with gross outliers."""
    sizes = [5, 10, 50, 300, 5000]
    dists = ["normal", "t2", "uniform", "cauchy"]
    for i, offset in enumerate(FAR):
        for j in range(2):
            yield "shifted_sample", dict(n=sizes[(i + 2 * j) % 5], seed=i + j, offset=offset, dist=dists[(i + j) % 4])
    for i, spread in enumerate([1e-3, 10.0, 1e3]):
        for j, offset in enumerate(FAR[i::3]):
            yield "shifted_sample", dict(n=sizes[(i + j) % 5], seed=j, offset=offset * spread, spread=spread)
    for i, offset in enumerate(FAR[::2]):
        n = [50, 300, 5000, 10, 300][i % 5]
        yield "shifted_sample", dict(n=n, seed=i, offset=offset, outliers=max(1, n // 25), shift=[1e3, 1e8][i % 2])


def _samples():
    seeds = range(4)
    for k in [-1000, -500, -60, 0, 60, 500, 1000]:
        for n in [11, 100, 1000]:
            yield "sample", dict(n=n, seed=k % 7 + n, scale=2.0**k, dist="t2")
    for k in [-300, -200, -165, -12, 12, 155, 200, 300]:
        for n in [11, 100]:
            yield "sample", dict(n=n, seed=n, scale=10.0**k)
    for n in [5, 20, 101]:
        for seed in seeds[:2]:
            yield "sample", dict(n=n, seed=seed, dist="uniform", scale=LARGEST)
            yield "edge_mix", dict(n=n, seed=seed)
            yield "sample", dict(n=n, seed=seed, offset=1.7e308, scale=1e292)
    for count, where, alternate in [(1, "first", False), (5, "last", True), (30, "spread", False), (30, "spread", True)]:
        for value in [np.inf, LARGEST, 1e300]:
            for seed in seeds[:2]:
                yield "sample_with", dict(n=101, seed=seed, count=count, value=value, where=where, alternate=alternate)
    for dist in ["normal", "cauchy"]:
        for offset in [0.0, 1e6, 3e14]:
            for seed in seeds:
                yield "sample", dict(n=200 + seed, seed=seed, dist=dist, offset=offset)
    for values in [[1.0], [1.0, 2.0], [0.0] * 5, [3.0, 3.0, 3.0, 4.0], [-LARGEST, LARGEST]]:
        yield "literal", dict(values=values)


def _columns(matrices):
    """Columns of the matrix data sets as samples: the first and the last of
    each, and small data sets flattened."""
    for family, params in matrices:
        if family in {"stackloss", "stars"} or params.get("n", 0) * params.get("p", 0) > 2000 * 8:
            continue
        yield family, dict(params, column=0)
        yield family, dict(params, column=-1)
        if params["n"] * params["p"] <= 1000:
            yield family, dict(params, column="all")


def entries(quick=False):
    """The corpus: a list of (family, params), each one data set; ``quick``
    keeps the reported cases and every sixth of the others."""
    matrices, shifted = list(_matrices()), list(_shifted_matrices())
    every = matrices + list(_samples()) + list(_columns(matrices))
    every += shifted + list(_shifted_samples()) + list(_columns(shifted))
    every = list(_reported()) + (every[::6] if quick else every)
    unique = {}
    for family, params in every:
        unique.setdefault(call(family, params), (family, params))
    return list(unique.values())


def _literal(value):
    """Python source for a parameter, as short as reads back exactly
    (3e+14, not 300000000000000.0)."""
    if isinstance(value, (list, tuple)):
        return "[" + ", ".join(_literal(v) for v in value) + "]"
    if isinstance(value, str):
        return f'"{value}"'
    if isinstance(value, float):
        if np.isinf(value):
            return "np.inf" if value > 0 else "-np.inf"
        mantissa, exponent = np.frexp(value)
        if mantissa == 0.5 and abs(exponent - 1) >= 8:
            return f"2.0**{exponent - 1}"
        text = min((f"{value:.{d}g}" for d in range(1, 18) if float(f"{value:.{d}g}") == value), key=len)
        return text if any(c in text for c in ".en") else text + ".0"
    return repr(value)


def call(family, params):
    """The Python call that makes the data set (its name in every report)."""
    args = [f'"{family}"'] + [f"{k}={_literal(v)}" for k, v in params.items()]
    return f"make({', '.join(args)})"
