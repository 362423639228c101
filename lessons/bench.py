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

import json
import math
import random
import re
import statistics
import sys
import time
from collections import defaultdict
from pathlib import Path

from . import processes
from .git import git
from .project import ROOT, CouldNotTry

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

# A benchmark's run name is its name and N, with anything Google Benchmark appends after them.
RUN_NAME = re.compile(r"(?P<name>[A-Za-z_][A-Za-z0-9_]*)/(?P<n>[0-9]+)(?:/.*)?")


class ReportError(CouldNotTry):
    """Bad arguments or input: reported in one line, with status 2."""


def sources():
    """The commit of the project's sources and whether its tree is clean, each "not recorded"
    where git cannot tell."""
    try:
        commit = git("rev-parse", "HEAD", cwd=ROOT)
        changes = git("status", "--porcelain", cwd=ROOT)
    except (CouldNotTry, OSError):
        return {"source_commit": "not recorded", "source_tree": "not recorded"}
    return {"source_commit": commit.strip(),
            "source_tree": "clean" if not changes else "with uncommitted changes"}


def run_benchmark(binary, json_path, brief):
    """Runs the benchmark into json_path, with the sources it measured, and returns its seconds."""
    flags = (BRIEF_RUN if brief else FULL_RUN) + COMMON + [f"--benchmark_out={json_path}"]
    print(f"Running {binary} ({'briefly' if brief else 'this takes about a minute'}) ...",
          flush=True)
    start = time.monotonic()
    # Its console table would only repeat, out of order, what the JSON file holds.
    try:
        status, output = processes.run([binary, *flags], None)
    except OSError as error:
        raise ReportError(f"cannot run {binary}: {error.strerror}") from None
    if status != 0:
        sys.exit(f"report.py: {binary} failed with status {status}:\n{output}")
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
    """The bootstrap interval of ratio_of_medians, the two cases resampled separately, never as
    pairs, since their repetitions ran at unrelated times."""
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
    """met when the whole interval lies at or below the target, missed when it lies above it."""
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
    return f"commit {commit[:12]}, on a {'clean tree' if tree == 'clean' else f'tree {tree}'}"
