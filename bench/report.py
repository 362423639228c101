#!/usr/bin/env python3
"""Runs class_bench, or reads a run of it, and reports on the run: the time of one operation of
each case, a chart per class, and the ratio of each class to its peers with a 95 % confidence
interval.

    report.py --json FILE --run BINARY [--brief] [--out DIR] [--verbose]
    report.py --json FILE [--out DIR] [--verbose]
    report.py --json FILE --publish ROOT

--run runs BINARY first and writes its results to FILE, with the commit of the sources that it
measures and whether their tree was clean; with --brief, the run is a short smoke run. A run
with fewer repetitions than a full run's is a smoke run, and states no verdicts. --out writes
the charts and the results block into DIR. --publish writes the charts into ROOT/docs, rewrites
the results block of ROOT/docs/benchmarks.md and the headline of ROOT/README.md; it is the one
step that changes tracked files, and it takes only a run made on a clean tree. The same FILE
always gives the same bytes.
"""

import argparse
import json
import math
import random
import re
import statistics
import subprocess
import sys
import textwrap
import time
from collections import defaultdict
from pathlib import Path

# The repetitions of every case are shuffled together, so that a slow spell of a shared machine
# falls on every case alike.
FULL_REPETITIONS = 20
FULL_RUN = [f"--benchmark_repetitions={FULL_REPETITIONS}", "--benchmark_min_time=0.02"]
BRIEF_RUN = ["--benchmark_repetitions=3", "--benchmark_min_time=0.001"]
COMMON = ["--benchmark_enable_random_interleaving=true", "--benchmark_out_format=json"]

# Each class, its chart, and the implementations drawn on it, in the order of the legend, each
# with a style that tells it apart without colour. The colours are from the Okabe-Ito palette,
# which readers with any common form of colour blindness can tell apart.
CLASSES = {
    "stack": {
        "title": "N pushes, then N pops",
        "lines": {
            "lifo": ("lifo", "#0072B2", "o", "-"),
            "bounded_std_stack": ("bounded std::stack", "#D55E00", "s", "--"),
            "bounded_static_vector": ("bounded boost::container::static_vector", "#009E73",
                                      "^", "-."),
            "unchecked_std_stack": ("unchecked std::stack", "#CC79A7", "D", ":"),
        },
    },
    "dot": {
        "title": "Sum of N dot products",
        "lines": {
            "vec3i_dot": ("math::vec3i::dot", "#0072B2", "o", "-"),
            "inline_dot": ("inline expression", "#D55E00", "s", "--"),
            "eigen_dot": ("Eigen::Vector3i::dot", "#009E73", "^", "-."),
        },
    },
}
STYLES = {name: style for c in CLASSES.values() for name, style in c["lines"].items()}

# (subject, peer, target): a target is for reading; None marks a peer reported for scale alone.
COMPARISONS = [
    ("lifo", "bounded_std_stack", 1.0),
    ("lifo", "bounded_static_vector", 1.0),
    ("lifo", "unchecked_std_stack", None),
    ("vec3i_dot", "inline_dot", 1.05),
    ("vec3i_dot", "eigen_dot", 1.05),
]

# The confidence interval: the 2.5th and 97.5th percentiles of the ratio over this many bootstrap
# resamples, each drawn with a seed of its comparison's own, so that the same run always gives
# the same interval.
RESAMPLES = 2000
CONFIDENCE = 0.95

BEGIN = "<!-- benchmark results: written by bench/report.py --publish; do not edit -->"
END = "<!-- end of benchmark results -->"
HEADLINE_BEGIN = "<!-- benchmark headline: written by bench/report.py --publish; do not edit -->"
HEADLINE_END = "<!-- end of benchmark headline -->"
BLOCK = "results.md"

# A benchmark's run name is its name and N, with anything Google Benchmark appends after them.
RUN_NAME = re.compile(r"(?P<name>[A-Za-z_][A-Za-z0-9_]*)/(?P<n>[0-9]+)(?:/.*)?")


class ReportError(Exception):
    """Bad arguments or input: reported in one line, with status 2."""


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise ReportError(f"{message} (see --help)")


# The project, whose commit a run records.
PROJECT = Path(__file__).resolve().parent.parent


def sources():
    """The commit of the project's sources and whether its tree is clean, or "not recorded"
    where git cannot tell: {"source_commit": ..., "source_tree": ...}."""
    try:
        head = subprocess.run(["git", "-C", str(PROJECT), "rev-parse", "HEAD"],
                              capture_output=True, text=True)
        status = subprocess.run(["git", "-C", str(PROJECT), "status", "--porcelain"],
                                capture_output=True, text=True)
    except OSError:
        return {"source_commit": "not recorded", "source_tree": "not recorded"}
    if head.returncode != 0 or status.returncode != 0:
        return {"source_commit": "not recorded", "source_tree": "not recorded"}
    return {"source_commit": head.stdout.strip(),
            "source_tree": "clean" if not status.stdout else "with uncommitted changes"}


def run_benchmark(binary, json_path, brief):
    """Runs the benchmark into json_path, records there the sources it measured, and returns how
    long it took, in seconds."""
    flags = (BRIEF_RUN if brief else FULL_RUN) + COMMON + [f"--benchmark_out={json_path}"]
    print(f"Running {binary} ({'briefly' if brief else 'this takes about a minute'}) ...",
          flush=True)
    start = time.monotonic()
    # The benchmark's console table and its notes on standard error would only repeat, out of
    # order, what the JSON file holds; they are shown if it fails.
    try:
        finished = subprocess.run([binary, *flags], capture_output=True, text=True)
    except OSError as error:
        raise ReportError(f"cannot run {binary}: {error.strerror}") from None
    if finished.returncode != 0:
        sys.exit(f"report.py: {binary} failed with status {finished.returncode}:\n"
                 f"{finished.stdout}{finished.stderr}")
    seconds = time.monotonic() - start
    results = load(Path(json_path))
    results["context"].update(sources())
    Path(json_path).write_text(json.dumps(results, indent=2) + "\n")
    return seconds


def load(path):
    """The run in the JSON file at path, checked to be a run of a Google Benchmark program."""
    try:
        results = json.loads(path.read_text())
    except OSError as error:
        raise ReportError(f"cannot read {path}: {error.strerror}") from None
    except (UnicodeDecodeError, json.JSONDecodeError) as error:
        raise ReportError(f"{path} is not JSON: {error}") from None
    if not (isinstance(results, dict) and isinstance(results.get("context"), dict)
            and isinstance(results.get("benchmarks"), list)):
        raise ReportError(f"{path} is not the JSON output of a Google Benchmark run")
    return results


def parse_run_name(run_name):
    """(name, N) of a run name such as "lifo/512" or "lifo/512/min_time:0.020"."""
    match = RUN_NAME.fullmatch(run_name)
    if not match:
        raise ReportError(f"the benchmark name {run_name!r} is not of the form NAME/N")
    return match["name"], int(match["n"])


def per_op_times(results):
    """{name: {n: [nanoseconds per operation, one per repetition]}}, from each run's CPU time."""
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    times = defaultdict(lambda: defaultdict(list))
    for run in results["benchmarks"]:
        if run.get("run_type") != "iteration" or run.get("error_occurred"):
            continue
        try:
            name, n = parse_run_name(run["run_name"])
            cpu_ns = run["cpu_time"] * scale[run["time_unit"]]
            ops = run["ops"]
        except (KeyError, TypeError) as missing:
            raise ReportError(f"a benchmark run lacks {missing}, or has it of the wrong type")
        if name not in STYLES:
            raise ReportError(f"the run has a case {name!r}, which this report does not know")
        times[name][n].append(cpu_ns / ops)
    for name in STYLES:
        if name not in times:
            raise ReportError(f"the run has no repetitions of {name!r}")
    return times


def quartiles(values):
    if len(values) < 2:
        return values[0], values[0]
    q1, _, q3 = statistics.quantiles(values, n=4, method="inclusive")
    return q1, q3


def common_sizes(times, subject, peer):
    sizes = sorted(set(times[subject]) & set(times[peer]))
    if not sizes:
        raise ReportError(f"{subject} and {peer} were run at no N in common")
    return sizes


def ratio_of_medians(subject, peer, sizes):
    """The geometric mean over N of the median time of subject over the median time of peer."""
    return math.exp(statistics.fmean(
        math.log(statistics.median(subject[n]) / statistics.median(peer[n])) for n in sizes))


def resample(values, rng):
    # random.Random, seeded with a string, gives the same random() on every Python 3 from 3.2
    # on, so the same run gives the same intervals wherever it is reported.
    return [values[int(rng.random() * len(values))] for _ in values]


def confidence_interval(times, subject, peer, sizes):
    """The bootstrap interval of ratio_of_medians. The repetitions of two cases ran at unrelated
    times, so the two are resampled separately, never as pairs."""
    rng = random.Random(f"{subject}/{peer}")
    estimates = sorted(
        ratio_of_medians({n: resample(times[subject][n], rng) for n in sizes},
                         {n: resample(times[peer][n], rng) for n in sizes}, sizes)
        for _ in range(RESAMPLES))
    tail = (1 - CONFIDENCE) / 2
    return (estimates[math.floor(tail * (RESAMPLES - 1))],
            estimates[math.ceil((1 - tail) * (RESAMPLES - 1))])


def summary_rows(times):
    rows = []
    for subject, peer, target in COMPARISONS:
        sizes = common_sizes(times, subject, peer)
        low, high = confidence_interval(times, subject, peer, sizes)
        rows.append({
            "subject": subject, "peer": peer, "target": target,
            "ratio": ratio_of_medians(times[subject], times[peer], sizes),
            "low": low, "high": high,
            "repetitions": min(len(times[name][n]) for name in (subject, peer) for n in sizes),
        })
    return rows


def verdict(row, smoke):
    """met only when the whole interval lies at or below the target, missed only when the whole
    interval lies above it; otherwise the run does not decide."""
    if row["target"] is None:
        return "none, for scale"
    if smoke:
        return f"≤ {row['target']:.2f}, no verdict from a smoke run"
    if row["high"] <= row["target"]:
        return f"≤ {row['target']:.2f}, met"
    if row["low"] > row["target"]:
        return f"≤ {row['target']:.2f}, missed"
    return f"≤ {row['target']:.2f}, does not decide"


def build(context):
    """What the run recorded of its build, and whether its ratios measure the classes."""
    lto = context.get("lto", "not recorded")
    build_type = context.get("build_type", "not recorded")
    flags = " ".join(str(context.get("cxx_flags", "not recorded")).split())
    described = f"{build_type} build, link-time optimisation {lto}, flags: {flags}"
    optimised = lto == "on" and build_type == "Release"
    return described, optimised


WARNING = ("WARNING: this run was not a Release build with link-time optimisation, so its"
           " ratios do not measure the classes as they are used: without it, every member of"
           " lifo and math::vec3i, defined out of line, is a call, which the peers' members,"
           " defined inline, need not be.")


def record(context):
    return (f"{context.get('processor', 'an unknown processor')}"
            f" ({context.get('num_cpus', '?')} logical processors at"
            f" {context.get('mhz_per_cpu', '?')} MHz),"
            f" {context.get('compiler', 'an unknown compiler')},"
            f" {str(context.get('date', 'an unknown date'))[:10]}")


def measured(context):
    """The sources that a run measured: "commit 0123456789ab, on a clean tree"."""
    commit = str(context.get("source_commit", "not recorded"))
    tree = str(context.get("source_tree", "not recorded"))
    if commit == "not recorded":
        return "sources not recorded"
    return f"commit {commit[:12]}, on a {tree} tree" if tree == "clean" else \
        f"commit {commit[:12]}, on a tree {tree}"


def print_header(context, smoke):
    described, optimised = build(context)
    print(f"\nRun: {record(context)}\nSources: {measured(context)}\nBuild: {described}")
    if smoke:
        print("This is a smoke run: it shows that the chain works, and decides nothing.")
    if not optimised:
        print(f"\n{'!' * 100}\n{textwrap.fill(WARNING, width=100)}\n{'!' * 100}")


def print_cases(times):
    print(f"\n{'case':<28}{'N':>8}{'ns/op median':>14}{'min':>8}{'max':>8}")
    for name in STYLES:
        for n, values in sorted(times[name].items()):
            print(f"{name:<28}{n:>8}{statistics.median(values):>14.3f}"
                  f"{min(values):>8.3f}{max(values):>8.3f}")


def print_summary(rows, smoke):
    print(f"\n{'Smoke run: ' if smoke else ''}CPU time ratios: the geometric mean over N of the"
          " ratio of medians, with its 95 % bootstrap confidence interval")
    for row in rows:
        print(f"  {row['subject']} / {row['peer']}: {row['ratio']:.2f}"
              f" (95 % CI {row['low']:.2f}-{row['high']:.2f}, {row['repetitions']} repetitions);"
              f" target {verdict(row, smoke)}")


def draw_charts(times, context, directory):
    """Writes one SVG per class: the time per operation of each implementation on the left,
    and on the right the class's ratio to each peer, where lines that lie on one another on the
    left come apart."""
    import matplotlib

    matplotlib.use("svg")
    import matplotlib.pyplot as plt

    # The same data draws the same file: no date, and ids that do not change from run to run.
    # Text stays text, so that it can be searched, selected and read aloud.
    plt.rcParams["svg.hashsalt"] = "class-demos"
    plt.rcParams["svg.fonttype"] = "none"
    directory.mkdir(parents=True, exist_ok=True)
    described, optimised = build(context)
    caption = f"Run: {record(context)}. {described}."
    if not optimised:
        caption += " Not a Release build with link-time optimisation: see the warning."
    for chart, drawing in CLASSES.items():
        figure, (times_axes, ratio_axes) = plt.subplots(1, 2, figsize=(11, 4.6))
        subject, *peers = drawing["lines"]
        for name in drawing["lines"]:
            label, colour, marker, style = STYLES[name]
            sizes = sorted(times[name])
            medians = [statistics.median(times[name][n]) for n in sizes]
            spreads = [quartiles(times[name][n]) for n in sizes]
            times_axes.plot(sizes, medians, color=colour, marker=marker, linestyle=style,
                            fillstyle="none", label=label)
            times_axes.fill_between(sizes, [q1 for q1, _ in spreads], [q3 for _, q3 in spreads],
                                    color=colour, alpha=0.15, linewidth=0)
        ticks = sorted(times[subject])
        for peer in peers:
            label, colour, marker, style = STYLES[peer]
            sizes = common_sizes(times, subject, peer)
            ratio_axes.plot(
                sizes, [ratio_of_medians(times[subject], times[peer], [n]) for n in sizes],
                color=colour, marker=marker, linestyle=style, fillstyle="none",
                label=f"{STYLES[subject][0]} / {label}")
        ratio_axes.axhline(1.0, color="black", linewidth=0.8)
        for axes in (times_axes, ratio_axes):
            axes.set_xscale("log", base=2)
            axes.set_xticks(ticks, [f"{n:,}" for n in ticks], fontsize=8)
            axes.minorticks_off()
            axes.set_xlabel("N")
            axes.grid(True, alpha=0.3)
            axes.legend(loc="best", fontsize=8)
        times_axes.set_ylim(bottom=0)
        times_axes.set_ylabel("CPU time per operation (ns)")
        times_axes.set_title("Median, with the interquartile range shaded", fontsize=10)
        ratio_axes.set_ylabel(f"{STYLES[subject][0]}'s median time / the peer's")
        ratio_axes.set_title("Ratio to each peer (below 1: faster than the peer)", fontsize=10)
        figure.suptitle(drawing["title"])
        figure.text(0.01, 0.01, textwrap.fill(caption, width=180), fontsize=7, va="bottom")
        figure.tight_layout(rect=(0, 0.06, 1, 1))
        path = directory / f"{chart}.svg"
        figure.savefig(path, metadata={"Date": None})
        plt.close(figure)
        print(f"Wrote {path}")


def results_block(results, rows, smoke):
    context = results["context"]
    described, optimised = build(context)
    repetitions = min(row["repetitions"] for row in rows)
    lines = [BEGIN]
    if not optimised:
        lines += [f"**{WARNING}**", ""]
    if smoke:
        lines += ["**A smoke run, too short to decide anything.**", ""]
    lines += [
        textwrap.fill(f"Measured on {record(context)}, of {measured(context)}; at least"
                      f" {repetitions} interleaved repetitions of every case. {described}.",
                      width=100, break_on_hyphens=False),
        "",
        "| comparison | ratio | 95 % confidence interval | target |",
        "| --- | --- | --- | --- |",
    ]
    for row in rows:
        lines.append(f"| {STYLES[row['subject']][0]} / {STYLES[row['peer']][0]}"
                     f" | {row['ratio']:.2f} | {row['low']:.2f} to {row['high']:.2f}"
                     f" | {verdict(row, smoke)} |")
    lines.append(END)
    return "\n".join(lines) + "\n"


def headline(results, rows, smoke):
    """The run's ratios against their targets, with the verdicts, for the README."""
    if smoke:
        sentence = "The published run was a smoke run, and decides nothing."
        return f"{HEADLINE_BEGIN}\n{sentence}\n{HEADLINE_END}\n"
    date = str(results["context"].get("date", "an unknown date"))[:10]
    _, optimised = build(results["context"])
    lines = [HEADLINE_BEGIN]
    if not optimised:
        lines += [f"**{WARNING}**", ""]
    lines += [f"In the run of {date}, of {measured(results['context'])}, the time per operation"
              " as a ratio to each peer, and its target:", ""]
    lines += [f"- {STYLES[row['subject']][0]} / {STYLES[row['peer']][0]}: {row['ratio']:.2f},"
              f" target {verdict(row, smoke)}" for row in rows if row["target"] is not None]
    lines.append(HEADLINE_END)
    return "\n".join(lines) + "\n"


def rewrite_block(path, begin_marker, end_marker, block):
    """Replaces, in the file at path, the block from the line begin_marker through the line
    end_marker after it with block, which holds both markers and ends with a newline."""
    try:
        text = path.read_text()
    except OSError as error:
        raise ReportError(f"cannot read {path}: {error.strerror}") from None
    begin = text.find(begin_marker)
    if begin < 0:
        raise ReportError(f"{path} has no line {begin_marker}")
    end = text.find(end_marker, begin + len(begin_marker))
    if end < 0:
        raise ReportError(f"{path} has no line {end_marker} after {begin_marker}")
    end += len(end_marker)
    if text.startswith("\n", end):
        end += 1
    path.write_text(text[:begin] + block + text[end:])
    print(f"Wrote {path}")


def report(argv):
    parser = Parser(description=__doc__.split("\n\n")[0].replace("\n", " "))
    parser.add_argument("--json", metavar="FILE", required=True, type=Path,
                        help="the benchmark's JSON output; written first with --run")
    parser.add_argument("--run", metavar="BINARY", help="run this benchmark first")
    parser.add_argument("--brief", action="store_true",
                        help="with --run: a brief smoke run, which states no verdicts")
    parser.add_argument("--out", metavar="DIR", type=Path,
                        help=f"write the charts and {BLOCK}, the results block, into DIR")
    parser.add_argument("--publish", metavar="ROOT", type=Path,
                        help="write the charts into ROOT/docs, the results block into"
                        " ROOT/docs/benchmarks.md and the headline into ROOT/README.md")
    parser.add_argument("--verbose", action="store_true", help="print every case")
    args = parser.parse_args(argv)
    if args.brief and not args.run:
        raise ReportError("--brief describes a run, and needs --run (see --help)")
    if args.publish and (args.run or args.out):
        raise ReportError("--publish takes a finished run, with --json alone (see --help)")

    seconds = run_benchmark(args.run, args.json, args.brief) if args.run else None
    results = load(args.json)
    times = per_op_times(results)
    rows = summary_rows(times)
    smoke = min(row["repetitions"] for row in rows) < FULL_REPETITIONS
    print_header(results["context"], smoke)
    if seconds is not None:
        print(f"The run took {seconds:.0f} s.")
    if args.verbose:
        print_cases(times)
    if args.out:
        draw_charts(times, results["context"], args.out)
        (args.out / BLOCK).write_text(results_block(results, rows, smoke))
        print(f"Wrote {args.out / BLOCK}")
    if args.publish:
        tree = results["context"].get("source_tree", "not recorded")
        if tree != "clean":
            raise ReportError(f"--publish takes a run made on a clean tree of a commit, and this"
                              f" one's tree is {tree}: commit, then run again")
        docs = args.publish / "docs"
        draw_charts(times, results["context"], docs)
        rewrite_block(docs / "benchmarks.md", BEGIN, END, results_block(results, rows, smoke))
        rewrite_block(args.publish / "README.md", HEADLINE_BEGIN, HEADLINE_END,
                      headline(results, rows, smoke))
    print_summary(rows, smoke)


def main():
    try:
        report(sys.argv[1:])
    except ReportError as error:
        print(f"report.py: {error}", file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    main()
