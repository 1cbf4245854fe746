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


# The one-dimensional functions on a sample of uniform values large enough that
# their sorts, selections and pair counts run for a few seconds.
# (call on the sample x, call that must still work afterwards, its printed result worked out by hand)
SAMPLE_CASES = [
    # median 2, absolute deviations 1, 0, 2
    ("sp.mad().scale(x)", 3 * 10**7, "sp.mad().scale([1.0, 2.0, 4.0])", "1.482602218505602"),
    # the smallest of the distances 1, 2, 3
    ("sp.qn().scale(x)", 10**7, "sp.qn(1.0, False).scale([1.0, 2.0, 4.0])", "1.0"),
    # high medians of the distances 1, 1, 2; their low median
    ("sp.sn().scale(x)", 10**7, "sp.sn(1.0, False).scale([1.0, 2.0, 4.0])", "1.0"),
    # k = 100 clips nothing: the standard deviation sqrt(2/3) about the mean
    ("sp.huber_proposal2().scale(x)", 2 * 10**7, "sp.huber_proposal2(100.0).scale([1.0, 2.0, 3.0])",
     "0.816496580927726"),
    # Walsh averages 1, 1.5, 2, 2.5, 3, 4
    ("sp.hodges_lehmann(x)", 10**7, "sp.hodges_lehmann([1.0, 2.0, 4.0]).estimate", "2.25"),
    # (2 + 3)/2
    ("sp.trimmed_mean(x, 0.1)", 2 * 10**7, "sp.trimmed_mean([1.0, 2.0, 3.0, 10.0], 0.25)", "2.5"),
    # (2 + 2 + 3 + 4 + 4)/5
    ("sp.winsorized_mean(x, 0.1)", 2 * 10**7, "sp.winsorized_mean([1.0, 2.0, 3.0, 4.0, 10.0], 0.2)", "3.0"),
    # its scale and starting median are the long parts (no step follows them,
    # so only a poll inside them can stop the call); symmetric data stay at the median
    ("sp.m_location(x, max_iter=0)", 2 * 10**7, "sp.m_location([1.0, 2.0, 3.0]).estimate", "2.0"),
]


@pytest.mark.parametrize("call, size, after, printed", SAMPLE_CASES,
                         ids=[case[0].split("(")[0].replace("sp.", "") for case in SAMPLE_CASES])
def test_sigint_stops_a_one_dimensional_function_before_it_ends(call, size, after, printed):
    # A call that ignored the signal would still end in KeyboardInterrupt, raised
    # by the interpreter once the call returned. A profile hook tells the two
    # apart: the interpreter runs a pending handler as soon as it enters Python
    # code, so after a call that ran to its end the handler runs inside the hook
    # that reports the return, and during the call in the caller's own frame.
    script = PRELUDE + textwrap.dedent(f"""
        import sys
        x = np.random.default_rng(0).random({size})
        handled_in = []

        def on_sigint(signum, frame):
            handled_in.append(frame.f_code.co_name)
            raise KeyboardInterrupt

        signal.signal(signal.SIGINT, on_sigint)
        try:
            print("calling", flush=True)
            sys.setprofile(lambda frame, event, arg: None)
            {call}
        except KeyboardInterrupt:
            sys.setprofile(None)
            print("KeyboardInterrupt", handled_in)
        sys.setprofile(None)
        print({after})
        """)
    done = interrupt_child(script, delay=0.3, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split("\n")[:2] == ["KeyboardInterrupt ['<module>']", printed], (done.stdout, done.stderr)
