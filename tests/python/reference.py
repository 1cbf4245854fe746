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
