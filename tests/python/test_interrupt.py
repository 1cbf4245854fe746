"""Ctrl-C during a long call: the call ends with KeyboardInterrupt soon after
the signal, and the interpreter and the library stay usable.

Each case runs in its own interpreter, which says when it is about to make the
call; the test then sends SIGINT from outside, as a terminal would. A call
that ignored the signal would run until the timeout below."""

import os
import signal
import textwrap

import pytest

from reference import interrupt_child

pytestmark = pytest.mark.skipif(not hasattr(signal, "SIGINT") or os.name != "posix", reason="POSIX signals")

PRELUDE = """
import numpy as np
import sarvek_py as sp
X, y = sp.datasets.stackloss()
X1 = np.column_stack([np.ones(len(y)), X])
"""

# (call that would run for ages, call that must still work afterwards, its printed result)
CASES = [
    ("sp.m_location([1.0, 2.0, 4.0], tol=-1.0, max_iter=2**63)",
     "sp.m_location([1.0, 2.0, 3.0]).estimate", "2.0"),
    ("sp.MEstimator(tol=-1.0, max_iter=2**63).fit(X1, y)",
     "sp.MEstimator().fit(X1, y).coefficients.shape", "(4,)"),
    # one M-scale of the search never meets a negative tolerance
    ("sp.SEstimator(tol=-1.0, max_iter=2**63).fit(X1, y)",
     "sp.SEstimator().fit(X1, y).coefficients.shape", "(4,)"),
    ("sp.mad().scale(range(2**59))",  # only the element-wise read runs long
     "sp.mad().scale(range(5))", "1.482602218505602"),
]


@pytest.mark.parametrize("call, after, printed", CASES, ids=["m_location", "MEstimator", "SEstimator", "long sequence"])
def test_sigint_stops_a_long_call(call, after, printed):
    script = PRELUDE + textwrap.dedent(f"""
        try:
            print("calling", flush=True)
            {call}
        except KeyboardInterrupt:
            print("KeyboardInterrupt")
        print({after})
        """)
    done = interrupt_child(script, delay=0.3, timeout=60)  # well inside the call by then
    assert done.returncode == 0, done.stderr
    assert done.stdout.split("\n")[:2] == ["KeyboardInterrupt", printed], (done.stdout, done.stderr)
    # (not a timing test: the bound only separates "stopped" from "ran on")
    assert done.after_signal < 30
