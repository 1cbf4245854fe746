"""The exact mean and covariance of rows of doubles, rounded once to doubles:
each column is read as integers times one power of two, so that every sum
and product is an exact Python integer, whatever the offset or the unit."""

from fractions import Fraction

import numpy as np


def _integers(column):
    """Python integers m_i and one exponent e with column_i = m_i · 2^e."""
    mantissa, exponent = np.frexp(column)
    # 53 bits hold every mantissa, so these products and casts are exact.
    digits = (mantissa * 2.0**53).astype(np.int64)
    exponent = exponent.astype(np.int64) - 53
    nonzero = digits != 0
    low = int(exponent[nonzero].min()) if np.any(nonzero) else 0
    return [int(d) << int(e - low) if d else 0 for d, e in zip(digits, exponent)], low


def _double(numerator, denominator, exponent):
    """numerator / denominator · 2^exponent, correctly rounded; ±inf past
    the largest double."""
    if exponent >= 0:
        numerator <<= exponent
    else:
        denominator <<= -exponent
    try:
        return float(Fraction(numerator, denominator))
    except OverflowError:
        return np.inf if numerator > 0 else -np.inf


def moments(rows):
    """The mean of k finite rows (k × p) and their covariance (divisor
    k − 1; None for one row), each entry the exact value rounded once."""
    k, p = rows.shape
    columns = [_integers(rows[:, j]) for j in range(p)]
    exponents = [e for _, e in columns]
    a = np.array([m for m, _ in columns], dtype=object).T.reshape(k, p)
    sums = a.sum(axis=0)
    mean = np.array([_double(int(sums[j]), k, exponents[j]) for j in range(p)])
    if k < 2:
        return mean, None
    products = a.T.dot(a)
    # k Σ a_j a_l − Σ a_j Σ a_l = k (k − 1) times the covariance of the integers.
    covariance = np.array([
        [_double(k * products[j, l] - sums[j] * sums[l], k * (k - 1), exponents[j] + exponents[l]) for l in range(p)]
        for j in range(p)
    ])
    return mean, covariance
