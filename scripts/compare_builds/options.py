"""The options of scripts/compare-builds, shared by its two steps (running
the fits in each build, comparing their outcomes)."""

import argparse

import corpus


def _names(text):
    return [name for name in text.split(",") if name]


def parse(argv, with_out=False):
    parser = argparse.ArgumentParser(prog="compare-builds")
    parser.add_argument("--quick", action="store_true", help="a smaller corpus")
    parser.add_argument("--only", type=_names, default=[], help="estimators, comma-separated")
    parser.add_argument("--families", type=_names, default=[], help="corpus families, comma-separated")
    parser.add_argument("-j", "--jobs", type=int, default=1, help="worker processes per build")
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds allowed for one fit")
    parser.add_argument("--show", type=int, default=None, help="print at most this many differences")
    parser.add_argument("--unsound", action="store_true", help="also print fits that are the same but unsound")
    parser.add_argument("--by", choices=["estimator", "family"], default="estimator", help="rows of the summary")
    parser.add_argument("--list", action="store_true", help="list estimators and families")
    parser.add_argument("--labels", nargs=2, default=["A", "B"], help=argparse.SUPPRESS)
    parser.add_argument("--out", required=with_out, help=argparse.SUPPRESS)
    parser.add_argument("results", nargs="*", help=argparse.SUPPRESS)
    return parser.parse_args(argv)


def corpus_entries(args):
    unknown = set(args.families) - set(corpus.FAMILIES)
    if unknown:
        raise SystemExit(f"unknown families: {', '.join(sorted(unknown))} (--list shows them)")
    return [(f, p) for f, p in corpus.entries(args.quick) if not args.families or f in args.families]
