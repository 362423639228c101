"""The benchmarks' report: the header and the summary of a run on the terminal, its charts, and
the blocks that a published run writes into the documents."""

import statistics
import textwrap

from . import blocks
from .bench import (CLASSES, FULL_REPETITIONS, STYLES, WARNING, ReportError, build,
                    common_sizes, load, measured, per_op_times, quartiles, ratio_of_medians,
                    record, run_benchmark, summary_rows, verdict)
from .blocks import begin_marker, end_marker

TOOL = "bench/report.py --publish"
RESULTS, HEADLINE = "benchmark results", "benchmark headline"
BLOCK = "results.md"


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
    """Writes one SVG per class: the time per operation of each implementation on the left, and
    on the right the class's ratio to each peer, where lines that lie together on the left part."""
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
        _plot_times(times_axes, times, drawing["lines"])
        _plot_ratios(ratio_axes, times, drawing["lines"])
        subject = next(iter(drawing["lines"]))
        ticks = sorted(times[subject])
        for axes in (times_axes, ratio_axes):
            axes.set_xscale("log", base=2)
            axes.set_xticks(ticks, [f"{n:,}" for n in ticks], fontsize=8)
            axes.minorticks_off()
            axes.set_xlabel("N")
            axes.grid(True, alpha=0.3)
            axes.legend(loc="best", fontsize=8)
        ratio_axes.set_ylabel(f"{STYLES[subject][0]}'s median time / the peer's")
        figure.suptitle(drawing["title"])
        figure.text(0.01, 0.01, textwrap.fill(caption, width=180), fontsize=7, va="bottom")
        figure.tight_layout(rect=(0, 0.06, 1, 1))
        path = directory / f"{chart}.svg"
        figure.savefig(path, metadata={"Date": None})
        plt.close(figure)
        print(f"Wrote {path}")


def _plot_times(axes, times, lines):
    """The median time per operation of each implementation, its interquartile range shaded."""
    for name in lines:
        label, colour, marker, style = STYLES[name]
        sizes = sorted(times[name])
        medians = [statistics.median(times[name][n]) for n in sizes]
        spreads = [quartiles(times[name][n]) for n in sizes]
        axes.plot(sizes, medians, color=colour, marker=marker, linestyle=style,
                  fillstyle="none", label=label)
        axes.fill_between(sizes, [q1 for q1, _ in spreads], [q3 for _, q3 in spreads],
                          color=colour, alpha=0.15, linewidth=0)
    axes.set_ylim(bottom=0)
    axes.set_ylabel("CPU time per operation (ns)")
    axes.set_title("Median, with the interquartile range shaded", fontsize=10)


def _plot_ratios(axes, times, lines):
    """The ratio of the subject, the first implementation, to each of its peers."""
    subject, *peers = lines
    for peer in peers:
        label, colour, marker, style = STYLES[peer]
        sizes = common_sizes(times, subject, peer)
        axes.plot(sizes, [ratio_of_medians(times[subject], times[peer], [n]) for n in sizes],
                  color=colour, marker=marker, linestyle=style, fillstyle="none",
                  label=f"{STYLES[subject][0]} / {label}")
    axes.axhline(1.0, color="black", linewidth=0.8)
    axes.set_title("Ratio to each peer (below 1: faster than the peer)", fontsize=10)


def results_block(results, rows, smoke):
    context = results["context"]
    described, optimised = build(context)
    repetitions = min(row["repetitions"] for row in rows)
    lines = []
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
    return "\n".join(lines)


def headline(results, rows, smoke):
    """The run's ratios against their targets, with the verdicts, for the README."""
    if smoke:
        return "The published run was a smoke run, and decides nothing."
    date = str(results["context"].get("date", "an unknown date"))[:10]
    _, optimised = build(results["context"])
    lines = []
    if not optimised:
        lines += [f"**{WARNING}**", ""]
    lines += [f"In the run of {date}, of {measured(results['context'])}, the time per operation"
              " as a ratio to each peer, and its target:", ""]
    lines += [f"- {STYLES[row['subject']][0]} / {STYLES[row['peer']][0]}: {row['ratio']:.2f},"
              f" target {verdict(row, smoke)}" for row in rows if row["target"] is not None]
    return "\n".join(lines)


def report(args):
    """Runs the benchmark, where args say so, and reports on the run, as --help says."""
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
        (args.out / BLOCK).write_text(
            "\n".join([begin_marker(TOOL, RESULTS), results_block(results, rows, smoke),
                       end_marker(RESULTS)]) + "\n")
        print(f"Wrote {args.out / BLOCK}")
    if args.publish:
        publish(args.publish, results, times, rows, smoke)
    print_summary(rows, smoke)


def publish(root, results, times, rows, smoke):
    """Writes a run's charts into root's docs/, its results block into docs/benchmarks.md and its
    headline into README.md, where it was made on a clean tree."""
    tree = results["context"].get("source_tree", "not recorded")
    if tree != "clean":
        raise ReportError(f"--publish takes a run made on a clean tree of a commit, and this"
                          f" one's tree is {tree}: commit, then run again")
    draw_charts(times, results["context"], root / "docs")
    for path, name, block in [(root / "docs" / "benchmarks.md", RESULTS,
                               results_block(results, rows, smoke)),
                              (root / "README.md", HEADLINE, headline(results, rows, smoke))]:
        blocks.rewrite(path, TOOL, name, block)
        print(f"Wrote {path}")
