"""Reference computations shared by the Python tests, written independently of
the library under test."""

import contextlib
import math
import operator
import struct
import sys
from fractions import Fraction

import numpy as np


def total_order_median(values):
    """The median with the values sorted in IEEE total order (a NaN with the sign
    bit set before every number, one without it after every number): the middle
    element, or (lower middle + upper middle) * 0.5 for an even count."""

    def key(v):
        (bits,) = struct.unpack("<q", struct.pack("<d", v))
        return bits ^ 0x7FFFFFFFFFFFFFFF if bits < 0 else bits

    v = sorted(values, key=key)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) * 0.5


def run_with_memory_cap(tmp_path, body):
    """Runs `body` (Python source, with `sarvek_py` imported as `sp`) in a fresh
    interpreter whose address space may grow by only 512 MiB, so that a large
    allocation fails; returns the words it printed. Linux only; skipped under
    AddressSanitizer, whose shadow memory needs far more address space."""
    import os
    import subprocess
    import sys
    import textwrap

    import pytest

    if os.environ.get("SARVEK_SANITIZERS"):
        pytest.skip("an address-space cap and AddressSanitizer do not mix")
    script = textwrap.dedent(
        """
        import resource
        import sarvek_py as sp
        with open("/proc/self/status") as status:
            vm = next(int(line.split()[1]) for line in status if line.startswith("VmSize:"))
        cap = vm * 1024 + 512 * 1024 * 1024
        resource.setrlimit(resource.RLIMIT_AS, (cap, resource.getrlimit(resource.RLIMIT_AS)[1]))
        """
    ) + textwrap.dedent(body)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    return done.stdout.split()


@contextlib.contextmanager
def reference_counts_kept(*watched):
    """The reference counts of `watched` are the same after the block as
    before it: a call that leaked or dropped a reference would change them."""
    before = [sys.getrefcount(a) for a in watched]
    yield
    assert [sys.getrefcount(a) for a in watched] == before


def traced_growth(call, counts):
    """The growth of traced memory, in bytes, over consecutive runs of `call()`,
    one figure per entry of `counts` (each run that many calls), with a full
    collection after each run. The runs share one tracing session."""
    import gc
    import tracemalloc

    gc.collect()
    tracemalloc.start()
    try:
        growth = []
        for count in counts:
            before = tracemalloc.get_traced_memory()[0]
            for _ in range(count):
                call()
            gc.collect()
            growth.append(tracemalloc.get_traced_memory()[0] - before)
        return growth
    finally:
        tracemalloc.stop()


# assert_memory_does_not_scale compares a run of LEAK_CALLS calls with one of
# LEAK_FACTOR times as many.
LEAK_CALLS = 2_000
LEAK_FACTOR = 4


def assert_memory_does_not_scale(call):
    """Memory kept by `call()` does not grow with the number of calls.

    A first run of LEAK_CALLS calls is not compared: it takes what happens once
    after tracing starts (a cache filled, a free list stocked, a table resized,
    and any block allocated before tracing and replaced, which counts whole):
    a few KB for the binding's calls, enough to fail a bound on the growth of
    a single run now and then. After it, a leak keeps something on every call:
    even one 16-byte block per call makes a run of LEAK_FACTOR × LEAK_CALLS
    calls grow by 16 × (LEAK_FACTOR − 1) × LEAK_CALLS = 96,000 bytes more than
    a run of LEAK_CALLS. Memory kept once does not widen that gap (for the
    binding's calls it stays under 1 KB), so a bound of 2 bytes per extra call
    (12,000 bytes) separates the two with room on both sides."""
    first, short, long = traced_growth(call, (LEAK_CALLS, LEAK_CALLS, LEAK_FACTOR * LEAK_CALLS))
    extra_calls = (LEAK_FACTOR - 1) * LEAK_CALLS
    assert long - short < 2 * extra_calls, (first, short, long)


def assert_fresh_array(read, fill):
    """Each `read()` makes a new float64 array: two reads are distinct objects
    with the same values (NaN matching NaN), and writing `fill` into the first
    changes neither the second nor a later read. Returns the second read."""
    first, second = read(), read()
    assert first is not second and first.dtype == np.float64
    assert np.array_equal(first, second, equal_nan=True)
    kept = second.copy()
    first[...] = fill
    assert np.array_equal(read(), kept, equal_nan=True)
    assert np.array_equal(second, kept, equal_nan=True)
    return second


def assert_raises_exactly(call, error, message, prefix=False):
    """`call()` raises `error` itself, not a subclass of it, with the text
    `message` (its start, with `prefix`; any text when `message` is None)."""
    import pytest

    with pytest.raises(error) as info:
        call()
    assert type(info.value) is error
    if message is not None:
        text = str(info.value)
        assert text.startswith(message) if prefix else text == message, (text, message)


def interrupt_child(script, delay=0.3, timeout=120, cwd=None):
    """Runs `script` (Python source) in a fresh interpreter that imports the
    `sarvek_py` under test. The script prints the line "calling" (flushed) just
    before its long call; `delay` seconds later the child gets SIGINT from
    here, as from a terminal's Ctrl-C. Returns the finished
    `subprocess.CompletedProcess` (text; stdout after the "calling" line) with
    `after_signal`, the seconds from the signal to the child's end. A call that
    ignored the signal would run until `timeout`. Run apart, the signal cannot
    reach pytest itself."""
    import os
    import signal
    import subprocess
    import sys
    import time

    import sarvek_py

    package_parent = os.path.dirname(os.path.dirname(os.path.abspath(sarvek_py.__file__)))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([package_parent, os.environ.get("PYTHONPATH", "")]))
    # A runner that starts the tests as a background job hands them SIGINT
    # ignored, and an interpreter started that way raises nothing on Ctrl-C:
    # the child restores the interpreter's usual handler first.
    script = "import signal\nsignal.signal(signal.SIGINT, signal.default_int_handler)\n" + script
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, cwd=cwd, env=env)
    try:
        first = child.stdout.readline()
        if first == "calling\n":
            time.sleep(delay)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=timeout)
        after_signal = time.monotonic() - sent
    finally:
        child.kill()
    assert first == "calling\n", (first, err)
    done = subprocess.CompletedProcess(child.args, child.returncode, out, err)
    done.after_signal = after_signal
    return done


# ---- the listed definitions, in NumPy, for the selection fast paths ---------
#
# Each estimator below forms every value its definition names (all pairwise
# distances, all Walsh averages, all slopes) and takes order statistics in
# IEEE total order, exactly as written in the estimators' definitions; the
# library must return the very same double without listing them.

_MAGNITUDE = 0x7FFFFFFFFFFFFFFF


def total_order_keys(values):
    """int64 keys whose order is IEEE total order (an involution on the bits)."""
    bits = np.ascontiguousarray(values, dtype=np.float64).view(np.int64)
    return bits ^ ((bits >> 63) & _MAGNITUDE)


def from_total_order_keys(keys):
    return (np.asarray(keys, dtype=np.int64) ^ ((np.asarray(keys, dtype=np.int64) >> 63) & _MAGNITUDE)).view(
        np.float64
    )


def order_statistic(values, k):
    """The value at 0-based index k after sorting in IEEE total order."""
    keys = np.partition(total_order_keys(values).ravel(), k)
    return float(from_total_order_keys(keys[k : k + 1])[0])


def median_rule(values, mean_of_two=lambda lower, upper: (lower + upper) * 0.5):
    values = np.asarray(values, dtype=np.float64).ravel()
    n = len(values)
    upper = order_statistic(values, n // 2)
    if n % 2:
        return upper
    return mean_of_two(order_statistic(values, n // 2 - 1), upper)


def bits(value):
    return struct.unpack("<Q", struct.pack("<d", value))[0]


def same_double(a, b, any_nan=False):
    """Equal bits; with `any_nan`, any two NaNs also match. That is for samples
    where two different NaNs can meet in one operation (a NaN datum and the
    processor's default NaN from inf - inf): IEEE 754 leaves open which one
    propagates, and a compiler may swap the operands of a sum."""
    return bits(a) == bits(b) or (any_nan and a != a and b != b)


def hard_samples(sizes=(1, 2, 3, 4, 5, 9, 10, 11, 64, 257, 2000)):
    """(name, sample) pairs: random, heavily tied, constant, two-valued,
    extreme-magnitude, signed-zero and subnormal, and NaN/inf-bearing samples
    (each with NaNs of one sign, so that no operation meets two different
    NaNs) of every size in `sizes`."""
    rng = np.random.default_rng(20261214)
    nan = float("nan")
    negative_nan = -nan if np.signbit(-nan) else nan
    inf = float("inf")

    def spiked(n, specials):
        x = rng.standard_normal(n)
        where = rng.choice(n, size=int(rng.integers(1, n + 1)), replace=False)
        x[where] = rng.choice(specials, len(where))
        return x

    kinds = {
        "random": lambda n: rng.standard_normal(n),
        "tied": lambda n: rng.integers(0, 4, n).astype(float),
        "constant": lambda n: np.full(n, 2.5),
        "two-valued": lambda n: rng.choice([-1.0, 3.0], n),
        "extreme": lambda n: rng.choice([1e300, -1e300, 1.7e308, -1.7e308, 1e-300, -1e-300, 3e-300], n),
        "zeros": lambda n: rng.choice([-0.0, 0.0, 5e-324, -5e-324, 1.0], n),
        "nan-inf": lambda n: spiked(n, [nan, inf, -inf, 1.0]),
        "negative-nan": lambda n: spiked(n, [negative_nan, -inf]),
        "infinities": lambda n: spiked(n, [inf, -inf]),
    }
    for name, make in kinds.items():
        for n in sizes:
            yield f"{name}-{n}", make(n)


# ---- units: powers of two ---------------------------------------------------
#
# Multiplying by 2^k changes only exponents, so every estimator that is
# equivariant in exact arithmetic must give f(x·2^k) == 2^k·f(x) bit for bit
# while x·2^k stays normal and finite.


def unit_families():
    """(name, sample) pairs for rescaling tests: Gaussian, t(2) with gross
    outliers, heavy ties with zeros, and a large offset with a small spread."""
    rng = np.random.default_rng(20260126)
    heavy = rng.standard_t(2, 80)
    heavy[rng.choice(80, 8, replace=False)] *= 1e3
    return [
        ("normal", rng.standard_normal(57)),
        ("t2-outliers", heavy),
        ("ties", rng.integers(-3, 5, 50).astype(float)),
        ("offset", 1e3 + rng.standard_normal(40)),
    ]


def normal_exponents(x):
    """Every k for which each nonzero |x_i|·2^k lies in [2^-1022, max double]."""
    magnitudes = np.abs(np.asarray(x, dtype=float))
    magnitudes = magnitudes[magnitudes != 0]
    lowest = -1022 - (int(np.frexp(magnitudes.min())[1]) - 1)
    highest = 1023 - (int(np.frexp(magnitudes.max())[1]) - 1)
    return range(lowest, highest + 1)


def times_power_of_two(value, k):
    """value·2^k, rounded once (to ±inf beyond the largest double)."""
    with np.errstate(over="ignore", under="ignore"):
        return float(np.ldexp(value, k))


# ---- double arithmetic whose exponent has room above the largest double -----
#
# Each operation gives the double it gives in IEEE arithmetic (subnormals
# included) when that is finite; a result beyond the largest double is its
# exact value rounded to 53 significant bits, to nearest with ties to even,
# and kept as a Fraction. The estimators promise this arithmetic where the
# plain one overflows on finite data; it is written here from the exact
# rationals, independently of the library.

_BEYOND = 2**1024


def round53(q):
    """The Fraction q rounded to 53 significant bits, the exponent unbounded."""
    if q == 0:
        return q
    magnitude = abs(q)
    e = magnitude.numerator.bit_length() - magnitude.denominator.bit_length()
    if Fraction(2) ** e > magnitude:
        e -= 1
    unit = Fraction(2) ** (e - 52)
    return (1 if q > 0 else -1) * round(magnitude / unit) * unit  # round() ties to even


def _settled(exact):
    rounded = round53(exact)
    return rounded if abs(rounded) >= _BEYOND else float(exact)


def wide_op(op, a, b):
    """op(a, b) for op in operator.add, sub, mul, truediv, on doubles or
    Fractions beyond the double range."""
    if isinstance(a, float) and isinstance(b, float):
        result = op(a, b)
        if math.isfinite(result) or not (math.isfinite(a) and math.isfinite(b)):
            return result
    return _settled(op(Fraction(a), Fraction(b)))


def wide_half(v):
    return v * 0.5 if isinstance(v, float) else _settled(v / 2)


def wide_midpoint(a, b):
    """(a + b) * 0.5 with room above the range: the exact mean correctly
    rounded where the sum of two finite doubles overflows."""
    return wide_half(wide_op(operator.add, a, b))


def wide_key(v):
    """A sort key in IEEE total order (-0 before +0) for doubles and Fractions."""
    if isinstance(v, float):
        return (Fraction(v), 0 if math.copysign(1.0, v) < 0 else 1)
    return (v, 1)


def wide_median(values):
    """The median rule on doubles and Fractions beyond the range."""
    v = sorted(values, key=wide_key)
    n = len(v)
    return v[n // 2] if n % 2 else wide_half(wide_op(operator.add, v[n // 2 - 1], v[n // 2]))
