"""Compares the outcomes of two builds bit for bit and prints a summary per
estimator, then every difference with a reproducer."""

import pickle
import sys
from collections import Counter, defaultdict
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
import corpus  # noqa: E402
import fits  # noqa: E402
import options  # noqa: E402

# In the order of concern, as the differences are printed.
CLASSES = [
    ("old-fits-new-fails", "the old build's fit was sound, the new build raises"),
    ("differs-both-sound", "both fit soundly, with different bits"),
    ("differs", "different bits or errors, and at least one fit unsound"),
    ("old-fails-new-fits", "the old build raised, the new one fits"),
    ("old-unsound-new-fails", "the old build returned an unsound fit, the new one raises"),
    ("same-unsound", "the same bits, and unsound in both (printed with --unsound)"),
    ("both-fail-same", "both raise the same error"),
    ("same", "the same bits"),
]
SHORT = {
    "same": "same",
    "same-unsound": "same-unsound",
    "both-fail-same": "fail=",
    "differs-both-sound": "diff-sound",
    "old-fails-new-fits": "now-fits",
    "old-fits-new-fails": "NOW-FAILS",
    "old-unsound-new-fails": "unsound>fail",
    "differs": "diff",
}


def same_bits(a, b):
    if isinstance(a, str) or isinstance(b, str):
        return a == b
    return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()


def classify(old, new):
    if "error" in old and "error" in new:
        return "both-fail-same" if old["error"] == new["error"] else "differs"
    if "error" in new:
        return "old-unsound-new-fails" if old["unsound"] else "old-fits-new-fails"
    if "error" in old:
        return "old-fails-new-fits"
    a, b = old["values"], new["values"]
    if a.keys() == b.keys() and all(same_bits(a[k], b[k]) for k in a):
        return "same-unsound" if old["unsound"] else "same"
    return "differs" if old["unsound"] or new["unsound"] else "differs-both-sound"


def _describe_value(a, b):
    if isinstance(a, str) or isinstance(b, str) or a.shape != b.shape or a.dtype != b.dtype:
        return f"{_short(a)} -> {_short(b)}"
    if a.ndim == 0:
        return f"{a.item()!r} -> {b.item()!r}"
    a, b = a.ravel(), b.ravel()
    bytes_a, bytes_b = (np.ascontiguousarray(v).view(np.uint8).reshape(v.size, v.itemsize) for v in (a, b))
    changed = np.flatnonzero(np.any(bytes_a != bytes_b, axis=1))
    if len(changed) <= 3:
        return ", ".join(f"[{i}] {a[i].item()!r} -> {b[i].item()!r}" for i in changed)
    text = f"{len(changed)} of {a.size} entries changed"
    if a.dtype.kind == "f":
        with np.errstate(all="ignore"):
            diff = np.abs(a[changed] - b[changed])
            rel = diff / np.maximum(np.abs(a[changed]), np.abs(b[changed]))
        if np.any(np.isfinite(diff)):
            text += f", largest |change| {np.nanmax(diff[np.isfinite(diff)]):.3g}"
            text += f" (relative {np.nanmax(rel[np.isfinite(diff)]):.3g})"
    return text


def _short(value):
    if isinstance(value, str):
        return value
    text = np.array2string(value, threshold=6, precision=17)
    return text if len(text) < 200 else text[:197] + "..."


def _fit_summary(outcome):
    if "error" in outcome:
        return outcome["error"]
    values = outcome["values"]
    scalars = [f"{k}={v.item()!r}" for k, v in values.items() if not isinstance(v, str) and v.ndim == 0]
    text = "fits" + (f" ({', '.join(scalars[:4])})" if scalars else "")
    return text + (f"; unsound: {outcome['unsound']}" if outcome["unsound"] else "")


def describe(old, new, labels):
    """The lines that say how two outcomes differ."""
    if "error" in old or "error" in new:
        return [f"{labels[0]}: {_fit_summary(old)}", f"{labels[1]}: {_fit_summary(new)}"]
    a, b = old["values"], new["values"]
    lines = [f"{k}: {_describe_value(a[k], b[k])}" for k in sorted(a.keys() & b.keys()) if not same_bits(a[k], b[k])]
    lines += [f"{k}: only in {labels[0]}" for k in sorted(a.keys() - b.keys())]
    lines += [f"{k}: only in {labels[1]}" for k in sorted(b.keys() - a.keys())]
    for label, outcome in zip(labels, (old, new)):
        if outcome["unsound"]:
            lines.append(f"{label} unsound: {outcome['unsound']}")
    return lines


REPRODUCER_SETUP = """\
Each difference ends with its reproducer: two lines of Python, run in
scripts/compare_builds after
    import numpy as np, sarvek_py as sp
    from corpus import make, design"""


def family_of(data_call):
    """The family of a data set, marked when a sample is taken from it."""
    family = data_call.split('"')[1]
    return family + "/column" if "column=" in data_call else family


def summary(classes, seconds, labels, by):
    if by == "estimator":
        order = [e.name for e in fits.ESTIMATORS]
    else:
        order = [f + suffix for f in corpus.FAMILIES for suffix in ("", "/column")]
    names = [n for n in order if n in classes]
    heads = [SHORT[c] for c, _ in CLASSES]
    width = max(len(n) for n in names + [by, "total"])
    lines = [f"{by:<{width}} " + " ".join(f"{h:>12}" for h in heads) + f"  seconds {labels[0]} / {labels[1]}"]
    totals = Counter()
    for name in names:
        counts = classes[name]
        totals.update(counts)
        row = " ".join(f"{counts.get(c, 0) or '.':>12}" for c, _ in CLASSES)
        times = f"{seconds[name][0]:8.2f} / {seconds[name][1]:.2f}"
        lines.append(f"{name:<{width}} {row}  {times}")
    row = " ".join(f"{totals.get(c, 0):>12}" for c, _ in CLASSES)
    total_times = [sum(seconds[n][i] for n in names) for i in (0, 1)]
    lines.append(f"{'total':<{width}} {row}  {total_times[0]:8.2f} / {total_times[1]:.2f}")
    return lines


def tally(old, new, by):
    """Counts of each class per row of the summary, the seconds each build
    spent, and every fit that is not the same in both (by class)."""
    classes = defaultdict(Counter)
    seconds = defaultdict(lambda: [0.0, 0.0])
    found = {kind: [] for kind, _ in CLASSES}
    by_name = {e.name: e for e in fits.ESTIMATORS}
    for key in sorted(old["fits"].keys() & new["fits"].keys()):
        data_call, name = key
        a, b = old["fits"][key], new["fits"][key]
        kind = classify(a, b)
        group = name if by == "estimator" else family_of(data_call)
        classes[group][kind] += 1
        seconds[group][0] += a["seconds"]
        seconds[group][1] += b["seconds"]
        found[kind].append((data_call, by_name[name], a, b))
    return classes, seconds, found


def print_fits(found, kinds, labels, show):
    """Each fit of these classes with how it differs and its reproducer."""
    listed = [(kind, *fit) for kind in kinds for fit in sorted(found[kind], key=lambda d: (d[1].name, d[0]))]
    if listed:
        print("\n" + REPRODUCER_SETUP)
    for kind, data_call, estimator, a, b in listed[:show]:
        print(f"\n[{kind}] {estimator.name} on {data_call}")
        for line in describe(a, b, labels):
            print(f"    {line}")
        print(f"  x = {data_call}\n  {estimator.call}")
    if show is not None and len(listed) > show:
        print(f"\n... {len(listed) - show} more (--show)")


def main():
    args = options.parse(sys.argv[1:])
    if args.list:
        print("estimators:", ", ".join(e.name for e in fits.ESTIMATORS))
        print("families:  ", ", ".join(corpus.FAMILIES))
        return 0
    labels = [f"old ({args.labels[0]})", f"new ({args.labels[1]})"]
    old, new = (pickle.load(open(path, "rb")) for path in args.results)
    classes, seconds, found = tally(old, new, args.by)

    for label, run in zip(labels, (old, new)):
        print(f"{label}: sarvek_py {run['version']} at {run['module']} (numpy {run['numpy']})")
    print(f"{len(old['digests'])} data sets, {sum(sum(c.values()) for c in classes.values())} fits compared\n")
    mismatched = [name for name in old["digests"] if old["digests"][name] != new["digests"].get(name)]
    if mismatched:
        print(f"WARNING: {len(mismatched)} data sets were generated differently by the two environments,")
        print(f"so their fits cannot be compared: first {mismatched[0]}\n")
    print("\n".join(summary(classes, seconds, labels, args.by)))
    print()
    for kind, meaning in CLASSES:
        print(f"  {SHORT[kind]:>12} = {kind}: {meaning}")

    kinds = [kind for kind, _ in CLASSES if kind not in {"same", "same-unsound", "both-fail-same"}]
    differences = sum(len(found[kind]) for kind in kinds)
    print(f"\n{differences} differences")
    print_fits(found, kinds + (["same-unsound"] if args.unsound else []), labels, args.show)
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
