"""Reference computations shared by the Python tests, written independently of
the library under test."""

import struct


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
