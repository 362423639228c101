"""Tests of the benchmarks' report on small runs made up here, each with known ratios."""

import contextlib
import importlib.util
import io
import json
import random
import subprocess
import sys

import pytest

from lessons import bench, blocks, charts, cli
from lessons.project import ROOT

SIZES = [8, 64, 512]
CONTEXT = {
    "date": "2026-12-01T10:00:00+00:00", "num_cpus": 2, "mhz_per_cpu": 3000,
    "processor": "Test CPU", "compiler": "g++ 12.2.0", "build_type": "Release", "lto": "on",
    "cxx_flags": "-O3 -DNDEBUG", "source_commit": "0123456789abcdef0123456789abcdef01234567",
    "source_tree": "clean",
}


def make_run(scale=None, noise=0.0, repetitions=bench.FULL_REPETITIONS, seed=1,
             context=CONTEXT, suffix=""):
    """A run in which every case takes 1 ns per operation, times its factor in scale, with a
    multiplicative normal noise of the given relative size on every repetition."""
    scale = scale or {}
    rng = random.Random(seed)
    benchmarks = []
    for name in bench.STYLES:
        for n in SIZES:
            for repetition in range(repetitions):
                per_op = scale.get(name, 1.0) * (1 + rng.gauss(0, noise))
                benchmarks.append({
                    "name": f"{name}/{n}{suffix}", "run_name": f"{name}/{n}{suffix}",
                    "run_type": "iteration", "repetitions": repetitions,
                    "repetition_index": repetition, "cpu_time": per_op * n, "time_unit": "ns",
                    "ops": n,
                })
    return {"context": dict(context), "benchmarks": benchmarks}


def row(results, subject, peer):
    rows = bench.summary_rows(bench.per_op_times(results))
    return next(r for r in rows if r["subject"] == subject and r["peer"] == peer)


# The interval decides: (lifo's factor, the noise on every case, the verdict against the bounded
# std::stack). With this seed, the straddling run's ratio lies below the target and its interval
# reaches above it: a verdict from the ratio alone would say met.
@pytest.mark.parametrize("factor, noise, expected", [
    (0.80, 0.02, "met"),
    (1.10, 0.02, "missed"),
    (0.97, 0.15, "does not decide"),
])
def test_the_interval_decides(factor, noise, expected):
    r = row(make_run({"lifo": factor}, noise, seed=5), "lifo", "bounded_std_stack")
    assert bench.verdict(r, smoke=False) == f"≤ 1.00, {expected}"
    assert r["low"] <= r["ratio"] <= r["high"]
    assert (r["ratio"] < 1.0) == (factor < 1.0)


def test_ratio_is_of_medians_over_unpaired_repetitions():
    # Repetition i of one case and repetition i of the other ran at unrelated times. Here lifo's
    # slowest repetitions come first and the peer's last: a ratio of pairs would spread from 0.5
    # to 2, while each case's median is the same.
    results = make_run(repetitions=3)
    for run in results["benchmarks"]:
        index = run["repetition_index"]
        if run["run_name"].startswith("lifo/"):
            run["cpu_time"] *= [2.0, 1.0, 0.5][index]
        elif run["run_name"].startswith("bounded_std_stack/"):
            run["cpu_time"] *= [0.5, 1.0, 2.0][index]
    r = row(results, "lifo", "bounded_std_stack")
    assert r["ratio"] == pytest.approx(1.0)


def test_a_short_run_is_a_smoke_run_and_states_no_verdict():
    r = row(make_run({"lifo": 0.5}), "lifo", "bounded_std_stack")
    assert bench.verdict(r, smoke=True) == "≤ 1.00, no verdict from a smoke run"
    for_scale = row(make_run(), "lifo", "unchecked_std_stack")
    assert bench.verdict(for_scale, smoke=False) == "none, for scale"


@pytest.mark.parametrize("run_name, expected", [
    ("lifo/8", ("lifo", 8)),
    ("bounded_static_vector/32768", ("bounded_static_vector", 32768)),
    ("vec3i_dot/512/min_time:0.020", ("vec3i_dot", 512)),
    ("eigen_dot/8/repeats:3/threads:1", ("eigen_dot", 8)),
])
def test_names_with_any_suffix(run_name, expected):
    assert bench.parse_run_name(run_name) == expected


def test_a_run_with_suffixes_reads_as_one_without():
    plain = bench.per_op_times(make_run())
    suffixed = bench.per_op_times(make_run(suffix="/min_time:0.020"))
    assert plain == suffixed


@pytest.mark.parametrize("run_name", ["lifo", "lifo/", "lifo/eight", "/8", ""])
def test_names_without_a_size(run_name):
    with pytest.raises(bench.ReportError):
        bench.parse_run_name(run_name)


# Bad arguments and bad input give one line on standard error and status 2.

def run_report(*args):
    return subprocess.run([sys.executable, str(ROOT / "bench" / "report.py"), *args],
                          capture_output=True, text=True)


def written(folder, name, content):
    """The path of a file of folder that holds content, text or JSON, as a string."""
    path = folder / name
    path.write_text(content if isinstance(content, str) else json.dumps(content))
    return str(path)


def incomplete():
    """A run that lacks one case."""
    run = make_run()
    run["benchmarks"] = [b for b in run["benchmarks"] if not b["run_name"].startswith("eigen_dot/")]
    return run


def unknown():
    """A run that holds a case this report does not know."""
    run = make_run()
    run["benchmarks"][0]["run_name"] = "quick_sort/8"
    return run


def apart():
    """A run whose lifo was run at other sizes than its peers."""
    run = make_run()
    for b in run["benchmarks"]:
        if b["run_name"].startswith("lifo/"):
            b["run_name"] = b["run_name"].replace("lifo/", "lifo/1")
    return run


def nameless():
    """A run with one repetition that has no name."""
    run = make_run()
    del run["benchmarks"][0]["run_name"]
    return run


# Each case: its arguments, made in a folder of its own, and what its line says.
ERRORS = {
    "a missing file": (lambda folder: ["--json", str(folder / "missing.json")], "cannot read"),
    "a file that is not JSON": (lambda folder: ["--json", written(folder, "text.json",
                                                                  "not json")], "is not JSON"),
    "JSON that is not a run": (lambda folder: ["--json", written(folder, "list.json", [1, 2])],
                               "is not the JSON output of a Google Benchmark run"),
    "--brief without --run": (lambda folder: ["--brief", "--json",
                                              written(folder, "ok.json", make_run())],
                              "--brief describes a run, and needs --run"),
    "no --json": (lambda folder: [], "the following arguments are required: --json"),
    "an unknown case": (lambda folder: ["--json", written(folder, "unknown.json", unknown())],
                        "'quick_sort', which this report does not know"),
    "a missing case": (lambda folder: ["--json", written(folder, "incomplete.json",
                                                         incomplete())],
                       "no repetitions of 'eigen_dot'"),
    "no N in common": (lambda folder: ["--json", written(folder, "apart.json", apart())],
                       "lifo and bounded_std_stack were run at no N in common"),
    "a run without its name": (lambda folder: ["--json", written(folder, "nameless.json",
                                                                 nameless())],
                               "lacks 'run_name'"),
    "a binary that cannot be run": (lambda folder: ["--run", str(folder / "none"), "--json",
                                                    str(folder / "out.json")], "cannot run"),
}


@pytest.mark.parametrize("what", list(ERRORS))
def test_one_line_and_status_2(tmp_path, what):
    arguments, message = ERRORS[what]
    finished = run_report(*arguments(tmp_path))
    assert finished.returncode == 2, finished.stderr
    assert finished.stderr.count("\n") == 1, finished.stderr
    assert finished.stderr.startswith("report.py: "), finished.stderr
    assert message in finished.stderr


def test_help_ends_in_a_full_sentence():
    finished = run_report("--help")
    assert finished.returncode == 0
    assert "confidence interval." in " ".join(finished.stdout.split())


# What is published from a run: the block of the benchmarks' document, the README's headline,
# and the charts.

EXPECTED_BLOCK = """\
Measured on Test CPU (2 logical processors at 3000 MHz), g++ 12.2.0, 2026-12-01, of commit
0123456789ab, on a clean tree; at least 20 interleaved repetitions of every case. Release build,
link-time optimisation on, flags: -O3 -DNDEBUG.

| comparison | ratio | 95 % confidence interval | target |
| --- | --- | --- | --- |
| lifo / bounded std::stack | 0.80 | 0.80 to 0.80 | ≤ 1.00, met |
| lifo / bounded boost::container::static_vector | 0.80 | 0.80 to 0.80 | ≤ 1.00, met |
| lifo / unchecked std::stack | 0.80 | 0.80 to 0.80 | none, for scale |
| math::vec3i::dot / inline expression | 1.10 | 1.10 to 1.10 | ≤ 1.05, missed |
| math::vec3i::dot / Eigen::Vector3i::dot | 1.10 | 1.10 to 1.10 | ≤ 1.05, missed |"""
BEGIN, END = blocks.begin_marker(charts.TOOL, charts.RESULTS), blocks.end_marker(charts.RESULTS)
HEADLINE_BEGIN = blocks.begin_marker(charts.TOOL, charts.HEADLINE)
HEADLINE_END = blocks.end_marker(charts.HEADLINE)


def publish(results, folder):
    """Publishes results into folder, which is made to hold the documents that take them, and
    returns its docs/."""
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "run.json").write_text(json.dumps(results))
    docs = folder / "docs"
    docs.mkdir()
    (docs / "benchmarks.md").write_text(
        f"# Benchmarks\n\nBefore.\n\n{BEGIN}\nold figures\n{END}\n\nAfter.\n")
    (folder / "README.md").write_text(
        f"# Demo\n\n{HEADLINE_BEGIN}\nold\n{HEADLINE_END}\n\nMore.\n")
    with contextlib.redirect_stdout(io.StringIO()):
        charts.report(cli.parser().parse_args(
            ["bench", "--json", str(folder / "run.json"), "--publish", str(folder)]))
    return docs


@pytest.fixture
def matplotlib():
    if importlib.util.find_spec("matplotlib") is None:
        pytest.skip("no matplotlib, to draw the charts")


def test_the_block_and_charts_are_the_same_bytes_from_the_same_run(tmp_path, matplotlib):
    results = make_run({"lifo": 0.8, "vec3i_dot": 1.1})
    first, second = tmp_path / "first", tmp_path / "second"
    docs = publish(results, first)
    again = publish(results, second)
    assert (docs / "benchmarks.md").read_text() == \
        f"# Benchmarks\n\nBefore.\n\n{BEGIN}\n{EXPECTED_BLOCK}\n{END}\n\nAfter.\n"
    assert (first / "README.md").read_text() == (
        f"# Demo\n\n{HEADLINE_BEGIN}\nIn the run of 2026-12-01, of"
        " commit 0123456789ab, on a clean tree, the time per operation as a"
        " ratio to each peer, and its target:\n\n"
        "- lifo / bounded std::stack: 0.80, target ≤ 1.00, met\n"
        "- lifo / bounded boost::container::static_vector: 0.80,"
        " target ≤ 1.00, met\n"
        "- math::vec3i::dot / inline expression: 1.10, target ≤ 1.05, missed\n"
        "- math::vec3i::dot / Eigen::Vector3i::dot: 1.10, target ≤ 1.05,"
        " missed\n"
        f"{HEADLINE_END}\n\nMore.\n")
    for chart in ["stack.svg", "dot.svg"]:
        svg = (docs / chart).read_bytes()
        assert svg == (again / chart).read_bytes()
        # The text is text: the caption can be searched for.
        assert b"Test CPU" in svg
        assert b"<text" in svg


@pytest.mark.parametrize("tree", ["with uncommitted changes", "not recorded"])
def test_a_run_on_a_tree_with_uncommitted_changes_is_not_published(tmp_path, tree):
    results = make_run(context=dict(CONTEXT, source_tree=tree))
    with pytest.raises(bench.ReportError, match=f"takes a run made on a clean tree of a commit,"
                                                f" and this one's tree is {tree}"):
        publish(results, tmp_path)
    assert "old figures" in (tmp_path / "docs" / "benchmarks.md").read_text()


def test_a_run_records_the_commit_it_measured(tmp_path):
    run = tmp_path / "run.json"
    fake = tmp_path / "bench"
    fake.write_text(f"#!/bin/sh\nfor a; do case $a in --benchmark_out=*)"
                    f" echo '{json.dumps(make_run(repetitions=1))}' > ${{a#*=}};;"
                    f" esac; done\n")
    fake.chmod(0o755)
    with contextlib.redirect_stdout(io.StringIO()):
        bench.run_benchmark(str(fake), str(run), brief=True)
    context = json.loads(run.read_text())["context"]
    head = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "HEAD"], capture_output=True,
                          text=True).stdout.strip()
    assert context["source_commit"] == head
    assert context["source_tree"] in ["clean", "with uncommitted changes"]


def test_a_build_without_link_time_optimisation_is_flagged():
    context = dict(CONTEXT, lto="off")
    results = make_run(context=context)
    block = charts.results_block(results, bench.summary_rows(bench.per_op_times(results)),
                                 smoke=False)
    assert f"**{bench.WARNING}**" in block
    assert "link-time optimisation off" in block
    assert bench.WARNING not in EXPECTED_BLOCK
