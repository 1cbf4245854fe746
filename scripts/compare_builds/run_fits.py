"""Runs every selected estimator on every selected data set of the corpus
with the sarvek_py that this interpreter imports, and pickles the outcomes:
per (data set, estimator) the outputs or the error, the soundness and the
time. scripts/compare-builds runs it once in each build's environment."""

import hashlib
import multiprocessing
import pickle
import signal
import sys
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
import corpus  # noqa: E402
import fits  # noqa: E402
import options  # noqa: E402

import sarvek_py as sp  # noqa: E402


class FitTimeout(Exception):
    pass


def _alarm(signum, frame):
    # The library polls for signals as it does for Ctrl-C, so a fit that
    # overruns stops with this error and is reported like any other.
    raise FitTimeout("the fit took longer than the time limit")


def run_one(estimator, x, on_plane, timeout):
    names = {"sp": sp, "np": np, "design": corpus.design}
    signal.setitimer(signal.ITIMER_REAL, timeout)
    start = time.perf_counter()
    try:
        result = eval(estimator.call, names, {"x": x.copy()})
        outcome = {"values": fits.outputs(result)}
    except Exception as error:
        outcome = {"error": f"{type(error).__name__}: {error}"}
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
    # The time of the fit alone: judging it (exact moments of its rows) is
    # not the library's cost, and runs without the time limit.
    outcome["seconds"] = time.perf_counter() - start
    if "values" in outcome:
        outcome["unsound"] = fits.unsound(estimator, x, outcome["values"], on_plane)
    return outcome


def run_entry(job):
    (family, params), estimators, timeout = job
    x = corpus.make(family, **params)
    name = corpus.call(family, params)
    digest = hashlib.sha1(repr((x.dtype.str, x.shape)).encode() + x.tobytes()).hexdigest()
    on_plane = corpus.on_plane(family, params)
    outcomes = {e.name: run_one(e, x, on_plane, timeout) for e in estimators if e.takes(x)}
    return name, digest, outcomes


def main():
    args = options.parse(sys.argv[1:], with_out=True)
    estimators = fits.select(args.only)
    data = options.corpus_entries(args)
    signal.signal(signal.SIGALRM, _alarm)
    jobs = [(entry, estimators, args.timeout) for entry in data]
    if args.jobs > 1:
        with multiprocessing.get_context("fork").Pool(args.jobs) as pool:
            done = list(pool.imap(run_entry, jobs, chunksize=1))
    else:
        done = [run_entry(job) for job in jobs]
    results = {
        "version": sp.__version__,
        "module": sp.__file__,
        "numpy": np.__version__,
        "digests": {name: digest for name, digest, _ in done},
        "fits": {(name, est): outcome for name, _, outcomes in done for est, outcome in outcomes.items()},
    }
    with open(args.out, "wb") as f:
        pickle.dump(results, f)


if __name__ == "__main__":
    main()
