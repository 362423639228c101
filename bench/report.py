#!/usr/bin/env python3
"""Runs class_bench, or reads a run of it, and reports: the time of one operation of each case,
a chart per class, and the ratio of each class to its peers with its spread over the
repetitions.

    report.py --run BINARY --json FILE [--brief] [--charts DIR] [--readme FILE] [--verbose]
    report.py --json FILE [--charts DIR] [--readme FILE] [--verbose]

With --run, BINARY is run first, its results written to FILE. --charts writes one SVG per class
into DIR, and --readme rewrites the generated part of that file. The summary is printed last.
"""

import argparse
import json
import math
import statistics
import subprocess
import sys
import textwrap
import time
from collections import defaultdict
from pathlib import Path

# The repetitions of every case are shuffled together, so that a slow spell of a shared machine
# falls on every case alike.
FULL_RUN = ["--benchmark_repetitions=20", "--benchmark_min_time=0.02"]
BRIEF_RUN = ["--benchmark_repetitions=3", "--benchmark_min_time=0.001"]
COMMON = ["--benchmark_enable_random_interleaving=true", "--benchmark_out_format=json"]

# Each class, its chart, and the implementations drawn on it, in the order of the legend.
CLASSES = {
    "stack": {
        "title": "N pushes, then N pops",
        "lines": {
            "lifo": "lifo",
            "bounded_std_stack": "bounded std::stack",
            "bounded_static_vector": "bounded boost::container::static_vector",
            "unchecked_std_stack": "unchecked std::stack",
        },
    },
    "dot": {
        "title": "Sum of N dot products",
        "lines": {
            "vec3i_dot": "math::vec3i::dot",
            "inline_dot": "inline expression",
            "eigen_dot": "Eigen::Vector3i::dot",
        },
    },
}

# (subject, peer, target): a target is for reading; None marks a floor, reported for scale.
COMPARISONS = [
    ("lifo", "bounded_std_stack", 1.0),
    ("lifo", "bounded_static_vector", 1.0),
    ("lifo", "unchecked_std_stack", None),
    ("vec3i_dot", "inline_dot", 1.05),
    ("vec3i_dot", "eigen_dot", 1.05),
]

BEGIN = "<!-- benchmark results: written by bench/report.py from one run; do not edit -->"
END = "<!-- end of benchmark results -->"


def run_benchmark(binary, json_path, brief):
    """Runs the benchmark into json_path and returns how long it took, in seconds."""
    flags = (BRIEF_RUN if brief else FULL_RUN) + COMMON + [f"--benchmark_out={json_path}"]
    print(f"Running {binary} ({'briefly' if brief else 'this takes about a minute'}) ...",
          flush=True)
    start = time.monotonic()
    # The benchmark's console table and its notes on standard error would only repeat, out of
    # order, what the JSON file holds; they are shown if it fails.
    finished = subprocess.run([binary, *flags], capture_output=True, text=True)
    if finished.returncode != 0:
        sys.exit(f"report.py: {binary} failed with status {finished.returncode}:\n"
                 f"{finished.stdout}{finished.stderr}")
    return time.monotonic() - start


def per_op_times(results):
    """{name: {n: {repetition: nanoseconds per operation}}}, from the CPU time of each run."""
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    times = defaultdict(lambda: defaultdict(dict))
    for run in results["benchmarks"]:
        if run["run_type"] != "iteration" or run.get("error_occurred"):
            continue
        name, n = run["run_name"].split("/")
        cpu_ns = run["cpu_time"] * scale[run["time_unit"]]
        times[name][int(n)][run.get("repetition_index", 0)] = cpu_ns / run["ops"]
    return times


def quartiles(values):
    if len(values) < 2:
        return values[0], values[0]
    q1, _, q3 = statistics.quantiles(values, n=4, method="inclusive")
    return q1, q3


def ratios(times, subject, peer):
    """The geometric mean over N of subject/peer, one for each repetition both have."""
    sizes = sorted(set(times[subject]) & set(times[peer]))
    repetitions = set.intersection(*(set(times[name][n]) for name in (subject, peer)
                                     for n in sizes))
    return [math.exp(statistics.fmean(math.log(times[subject][n][r] / times[peer][n][r])
                                      for n in sizes))
            for r in sorted(repetitions)]


def summary_rows(times):
    rows = []
    for subject, peer, target in COMPARISONS:
        if subject not in times or peer not in times:
            continue
        values = ratios(times, subject, peer)
        q1, q3 = quartiles(values)
        rows.append({
            "subject": subject, "peer": peer, "target": target,
            "median": statistics.median(values), "q1": q1, "q3": q3,
            "low": min(values), "high": max(values), "repetitions": len(values),
        })
    return rows


def verdict(row):
    if row["target"] is None:
        return "floor, no target"
    met = "met" if row["median"] <= row["target"] else "missed"
    return f"≤ {row['target']:.2f}, {met}"


def print_cases(times):
    print(f"\n{'case':<28}{'N':>8}{'ns/op median':>14}{'min':>8}{'max':>8}")
    for name in (name for c in CLASSES.values() for name in c["lines"]):
        for n, by_rep in sorted(times.get(name, {}).items()):
            values = list(by_rep.values())
            print(f"{name:<28}{n:>8}{statistics.median(values):>14.3f}"
                  f"{min(values):>8.3f}{max(values):>8.3f}")


def print_summary(rows):
    print("\nCPU time ratios: median over the repetitions of the geometric mean over N,"
          " with the interquartile range")
    for row in rows:
        print(f"  {row['subject']} / {row['peer']}: {row['median']:.2f}"
              f" (IQR {row['q1']:.2f}-{row['q3']:.2f}, range {row['low']:.2f}-{row['high']:.2f},"
              f" {row['repetitions']} repetitions); target {verdict(row)}")


def draw_charts(times, directory):
    import matplotlib

    matplotlib.use("svg")
    import matplotlib.pyplot as plt

    # The same data draws the same file: no date, and ids that do not change from run to run.
    plt.rcParams["svg.hashsalt"] = "class-demos"
    directory.mkdir(parents=True, exist_ok=True)
    for chart, drawing in CLASSES.items():
        figure, axes = plt.subplots(figsize=(7, 4.2))
        for name, label in drawing["lines"].items():
            if name not in times:
                continue
            sizes = sorted(times[name])
            medians = [statistics.median(times[name][n].values()) for n in sizes]
            spreads = [quartiles(list(times[name][n].values())) for n in sizes]
            (line,) = axes.plot(sizes, medians, marker="o", label=label)
            axes.fill_between(sizes, [q1 for q1, _ in spreads], [q3 for _, q3 in spreads],
                              color=line.get_color(), alpha=0.2)
        axes.set_xscale("log", base=2)
        axes.set_xticks(sizes, [f"{n:,}" for n in sizes])
        axes.minorticks_off()
        axes.set_ylim(bottom=0)
        axes.set_xlabel("N")
        axes.set_ylabel("CPU time per operation (ns)")
        axes.set_title(f"{drawing['title']}: median and interquartile range")
        axes.grid(True, alpha=0.3)
        axes.legend(loc="lower right")
        figure.tight_layout()
        path = directory / f"{chart}.svg"
        figure.savefig(path, metadata={"Date": None})
        plt.close(figure)
        print(f"Wrote {path}")


def readme_section(results, rows, seconds):
    context = results["context"]
    took = f" The run took {seconds:.0f} s." if seconds is not None else ""
    record = (f"Measured on {context['date'][:10]} on"
              f" {context.get('processor', 'an unknown processor')}"
              f" ({context['num_cpus']} logical processors at {context['mhz_per_cpu']} MHz),"
              f" built with {context.get('compiler', 'an unknown compiler')};"
              f" {rows[0]['repetitions'] if rows else 0} interleaved repetitions of every"
              f" case.{took}")
    lines = [
        BEGIN,
        textwrap.fill(record, width=100),
        "",
        "| comparison | median ratio | interquartile range | range | target |",
        "| --- | --- | --- | --- | --- |",
    ]
    labels = {name: label for c in CLASSES.values() for name, label in c["lines"].items()}
    for row in rows:
        lines.append(f"| {labels[row['subject']]} / {labels[row['peer']]} | {row['median']:.2f}"
                     f" | {row['q1']:.2f} to {row['q3']:.2f} | {row['low']:.2f} to {row['high']:.2f}"
                     f" | {verdict(row)} |")
    lines.append(END)
    return "\n".join(lines)


def rewrite_readme(path, section):
    text = path.read_text()
    begin = text.find(BEGIN)
    end = text.find(END)
    if begin < 0 or end < begin:
        sys.exit(f"report.py: {path} has no generated section to rewrite")
    path.write_text(text[:begin] + section + text[end + len(END):])
    print(f"Wrote the benchmark results into {path}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--run", metavar="BINARY", help="run this benchmark first")
    parser.add_argument("--brief", action="store_true", help="with --run: a brief run, for CI")
    parser.add_argument("--json", metavar="FILE", required=True, type=Path,
                        help="the benchmark's JSON output")
    parser.add_argument("--charts", metavar="DIR", type=Path, help="write the SVG charts here")
    parser.add_argument("--readme", metavar="FILE", type=Path,
                        help="rewrite the generated section of this file")
    parser.add_argument("--verbose", action="store_true", help="print every case")
    args = parser.parse_args()

    seconds = run_benchmark(args.run, args.json, args.brief) if args.run else None
    results = json.loads(args.json.read_text())
    times = per_op_times(results)
    rows = summary_rows(times)
    if args.charts:
        draw_charts(times, args.charts)
    if args.readme:
        rewrite_readme(args.readme, readme_section(results, rows, seconds))
    if args.verbose:
        print_cases(times)
    print_summary(rows)


if __name__ == "__main__":
    main()
