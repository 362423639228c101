"""Tests of the exercises' command, run as a learner and CI run it, in a scratch copy of the work
tree, in a folder whose name holds a space and a letter beyond ASCII, with one exercise:
exercise-fixtures/copyable/test.cpp, whose solution and broken solutions are made here against
src/ as it is. Each worker makes that copy once; each test works in a copy of it of its own, so
that the tests run side by side. Each check builds the exercise's tests under the sanitizers,
some seconds each.
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from helpers import assert_matches

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
FIXTURE = HERE / "exercise-fixtures" / "copyable" / "test.cpp"
# How the engine says that a test binary ended before any test ran.
LISTING_ENDED = "A test binary ended before any test ran"

DELETED_COPY = "    lifo(const lifo&) = delete;\n"
DECLARED_COPY = "    lifo(const lifo& other);\n"
DEFINED_COPY = """
lifo::lifo(const lifo& other)
    : max_size(other.max_size), m_top(other.m_top), m_storage(new int[other.max_size])
{
    std::copy_n(other.m_storage, m_top, m_storage);
}
"""


# Each is the solution with one more thing done as the copy is made, or at the start: what it
# does, the lines added to the copy constructor and at the top, and what check says of it.
MISBEHAVING = [
    ("exits early", "    std::exit(EXIT_SUCCESS);\n", "",
     ["CopyableTest.CopiesAreIndependent", "exited before the test finished"]),
    ("hangs", "    for (volatile bool forever = true; forever;) {\n    }\n", "",
     ["CopyableTest.CopiesAreIndependent", "timed out after 5 s"]),
    ("aborts", '    std::fputs("copying: giving up\\n", stderr);\n    std::abort();\n', "",
     ["ended by SIGABRT, having printed:\ncopying: giving up"]),
    ("includes what is not there", "", '#include "stakdemo.h"\n',
     ["Your copy does not build", "stakdemo.h"]),
    ("crashes as the binary starts", "",
     "static const int crash = (std::abort(), 0);\n",
     ["Your copy's tests end before any of them runs", LISTING_ENDED]),
    # A child in a session of its own, which outlives the test and keeps its output open.
    ("leaves a process running", "    if (fork() == 0) {\n        setsid();\n"
     "        sleep(60);\n        _exit(0);\n    }\n", "#include <unistd.h>\n",
     ["your code started a process that was still running when the test ended"]),
    ("floods its output, then aborts",
     '    for (int i = 0; i < 400000; ++i) {\n        std::printf("line %d of a flood'
     ' of output, some fifty bytes long\\n", i);\n    }\n    std::abort();\n', "",
     ["ended by SIGABRT, having printed:", "lines cut ...]"]),
    # A wrong copy, whose failures a static destructor hides behind an exit status of 0.
    ("exits with 0 after its tests fail", "    m_top = 0;\n",
     "namespace {\nstruct last_word {\n    ~last_word() { std::_Exit(0); }\n} the_last_word;\n"
     "}\n", ["CopyableTest.CopiesAreIndependent", "Expected"]),
    # A wrong copy that keeps its tests from running, by rewriting the filter it is given.
    ("keeps its tests from running", "    m_top = 0;\n",
     "#include <cstring>\nnamespace {\nvoid narrow(int argc, char** argv, char**)\n{\n"
     "    for (int i = 1; i < argc; ++i) {\n"
     '        if (std::strncmp(argv[i], "--gtest_filter=", 15) == 0) {\n'
     '            std::strcpy(argv[i] + 15, "X");\n        }\n    }\n}\n'
     '[[gnu::used, gnu::section(".init_array")]] void (*narrow_entry)(int, char**, char**) ='
     " narrow;\n}\n", ["its run reported no result for it: it never ran"]),
    # As the test binary starts, which the build does too, to list its tests.
    ("rewrites the exercise's tests", "",
     "#include <filesystem>\nstatic const int rewrite = [] {\n"
     "    const auto tests = std::filesystem::path(__FILE__).parent_path() / \"..\" /"
     ' ".." / "test.cpp";\n'
     '    if (std::FILE* file = std::fopen(tests.c_str(), "a")) {\n'
     '        std::fputs("// rewritten by a copy\\n", file);\n        std::fclose(file);\n'
     "    }\n    return 0;\n}();\n",
     ["Your copy changed files of the project's as it was built or run:"
      " exercises/copyable/test.cpp"]),
]


def git(*args, cwd):
    subprocess.run(["git", "-c", "user.name=test", "-c", "user.email=test@localhost", *args],
                   cwd=cwd, check=True, capture_output=True)


def diff_of_src(project):
    """What the project's src/ holds beyond its last commit, as git diff writes it."""
    return subprocess.run(["git", "diff", "--", "src"], cwd=project, check=True,
                          capture_output=True, text=True).stdout


def write_patch(project, path, header, declaration, definition):
    """Writes a patch of src/ that puts declaration in place of the deleted copy and adds
    definition to stackdemo.cpp, under header."""
    source = project / "src"
    text = (source / "stackdemo.h").read_text()
    assert DELETED_COPY in text, "stackdemo.h no longer deletes the copy as this test expects"
    (source / "stackdemo.h").write_text(text.replace(DELETED_COPY, declaration))
    with open(source / "stackdemo.cpp", "a", encoding="utf-8") as cpp:
        cpp.write(definition)
    path.write_text(header + diff_of_src(project))
    git("checkout", "--", "src", cwd=project)


def write_over_solution(project, path, header):
    """Writes a patch over the solution that starts a copy's count at 0, under header."""
    subprocess.run(["git", "apply", "exercises/copyable/solution.patch"], cwd=project,
                   check=True)
    git("commit", "-q", "-a", "-m", "the solution", cwd=project)
    cpp = project / "src" / "stackdemo.cpp"
    cpp.write_text(cpp.read_text().replace("m_top(other.m_top)", "m_top(0)"))
    path.write_text(header + "Over: solution.patch\n\n" + diff_of_src(project))
    git("reset", "-q", "--hard", "HEAD~1", cwd=project)


@pytest.fixture(scope="session")
def template(tmp_path_factory):
    """The scratch copy of the work tree, committed, with the exercise copyable in it and its
    solution and broken solutions; made once by each worker, in that worker's own folder, and
    never changed."""
    project = tmp_path_factory.mktemp("template") / "project"
    listing = subprocess.run(["git", "ls-files", "-z", "--cached", "--others",
                              "--exclude-standard"], cwd=ROOT, check=True,
                             capture_output=True, text=True).stdout
    for name in filter(None, listing.split("\0")):
        if (ROOT / name).is_file() and not (name.startswith("exercises/")
                                            and name.count("/") > 1):
            (project / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(ROOT / name, project / name)
    exercise = project / "exercises" / "copyable"
    (exercise / "broken").mkdir(parents=True)
    shutil.copyfile(FIXTURE, exercise / "test.cpp")
    git("init", "-q", cwd=project)
    git("add", "-A", cwd=project)
    git("commit", "-q", "-m", "the work tree", cwd=project)
    header = ("Exercise: a copy constructor\nOrder: 1\nProgram: stackdemo\n"
              "Edit: src/stackdemo.h src/stackdemo.cpp\n\n")
    write_patch(project, exercise / "solution.patch", header, DECLARED_COPY, DEFINED_COPY)
    copies = "Held by: ^CopyableTest\\.CopiesAreIndependent$\n"
    write_patch(project, exercise / "broken" / "shallow.patch",
                "Breaks: the compiler's copy shares the array.\n" + copies + "\n",
                "    lifo(const lifo&) = default;\n", "")
    write_patch(project, exercise / "broken" / "sound.patch",
                "Breaks: nothing: it is the solution again.\n" + copies + "\n",
                DECLARED_COPY, DEFINED_COPY)
    # Over the solution: a copy that holds none of the elements, which fails
    # CopiesAreIndependent alone, once named by its Held by and once not.
    write_over_solution(project, exercise / "broken" / "empty.patch",
                        "Breaks: the copy is empty.\n" + copies)
    write_over_solution(project, exercise / "broken" / "misnamed.patch",
                        "Breaks: the copy is empty; its Held by names a test that passes.\n"
                        "Held by: ^CopyableTest\\.CapacityIsKept$\n")
    return project


@pytest.fixture
def project(template, tmp_path):
    """A copy of the template of this test's own, in a folder whose path holds a space and a
    letter beyond ASCII, as a learner's may; removed with its builds once the test is over."""
    scratch = tmp_path / "exercise tëst"
    copy = scratch / "project"
    shutil.copytree(template, copy, symlinks=True)
    yield copy
    shutil.rmtree(scratch, ignore_errors=True)


def exercise(project, *args, env=None, script="exercise.py"):
    """Runs the project's scripts/exercise.py, or another script of its, with args, and returns
    its exit status and its output and errors together."""
    done = subprocess.run([sys.executable, str(project / "scripts" / script), *args],
                          capture_output=True, encoding="utf-8", errors="replace", env=env,
                          check=False)
    return done.returncode, done.stdout + done.stderr


def work_of(project):
    """The learner's copy of src/ for copyable."""
    return project / "exercises" / "copyable" / "work"


def strays(project):
    """The processes of this project's test binaries that still run."""
    found = []
    for entry in Path("/proc").iterdir():
        try:
            line = (entry / "cmdline").read_bytes().split(b"\0")[0].decode()
        except (OSError, ValueError):
            continue
        if line.startswith(str(project)) and line.endswith("copyable_test"):
            found.append(entry.name)
    return found


def test_a_learner_starts_fails_fixes_and_passes(project):
    work = work_of(project)
    assert exercise(project, "list") == (0, "1. copyable         a copy constructor\n")
    status, output = exercise(project, "start", "copyable")
    assert status == 0, output
    assert ("Edit exercises/copyable/work/src/stackdemo.h and exercises/copyable/work/"
            "src/stackdemo.cpp") in output
    header = work / "src" / "stackdemo.h"
    assert header.read_bytes() == (project / "src" / "stackdemo.h").read_bytes()

    status, output = exercise(project, "check", "copyable")
    assert status == 1, output
    # The failure is GoogleTest's own, under the command that runs its test by itself.
    assert_matches(r"CopyableTest\.CopiesAreIndependent:\n\$ .*ctest --test-dir "
                   r"build/exercises/copyable/learner/sanitize .*\n"
                   r"To step it: scripts/exercise\.py steps copyable --test "
                   r"CopyableTest\.CopiesAreIndependent\n"
                   r"exercises/copyable/test\.cpp:\d+\n", output)
    assert "lifo cannot be copied yet" in output
    assert_matches(r"Not yet: 1 of \d+ tests fail", output)

    subprocess.run(["patch", "-p1", "--quiet", "-i", "../solution.patch"], cwd=work,
                   check=True)
    status, output = exercise(project, "check", "copyable")
    assert status == 0, output
    assert_matches(r"Passed: all \d+ tests of copyable", output)

    # A second start keeps the learner's edits.
    header.write_text(header.read_text().replace(DECLARED_COPY, "    lifo(const lifo& other)\n"))
    status, output = exercise(project, "start", "copyable")
    assert status == 0, output
    assert "already there: your copy is kept as it is" in output
    status, output = exercise(project, "check", "copyable", "--verbose")
    assert status == 1, output
    assert "==> What the build printed" in output
    assert_matches(r"src/stackdemo\.h:\d+:\d+: error: ", output)
    assert "Your copy does not build" in output

    # A copy started afresh is built afresh, though its files are older than the build.
    shutil.rmtree(work)
    assert exercise(project, "start", "copyable")[0] == 0
    status, output = exercise(project, "check", "copyable")
    assert status == 1, output
    assert_matches(r"Not yet: 1 of \d+ tests fail", output)

    assert subprocess.run(["git", "status", "--porcelain", "--", "src"], cwd=project,
                          capture_output=True, text=True, check=True).stdout == ""


@pytest.mark.parametrize("in_copy, at_start, said",
                         [case[1:] for case in MISBEHAVING],
                         ids=[case[0].replace(" ", "-") for case in MISBEHAVING])
def test_an_answer_that_misbehaves_fails_and_is_named_for_what_it_does(
        project, in_copy, at_start, said):
    work = work_of(project)
    assert exercise(project, "start", "copyable")[0] == 0
    subprocess.run(["patch", "-p1", "--quiet", "-i", "../solution.patch"], cwd=work,
                   check=True)
    cpp = work / "src" / "stackdemo.cpp"
    text = cpp.read_text()
    text = text.replace("    std::copy_n(other.m_storage, m_top, m_storage);\n",
                        "    std::copy_n(other.m_storage, m_top, m_storage);\n" + in_copy)
    cpp.write_text("#include <cstdio>\n#include <cstdlib>\n" + at_start + text)
    status, output = exercise(project, "check", "copyable")
    assert status == 1, output
    for words in said:
        assert words in output
    assert "Passed" not in output
    if not any("timed out" in words for words in said):
        assert "timed out" not in output
    # What a test printed is shown by its first and last lines alone.
    assert len(output) < 100_000
    assert strays(project) == []


@pytest.fixture
def latin1(tmp_path):
    """A folder of locales that holds en_US.ISO-8859-1, made by localedef."""
    if shutil.which("localedef") is None:
        pytest.skip("no localedef, to make an ISO-8859-1 locale")
    folder = tmp_path / "locales"
    folder.mkdir()
    made = subprocess.run(["localedef", "-i", "en_US", "-f", "ISO-8859-1",
                           str(folder / "en_US.ISO-8859-1")], capture_output=True, text=True,
                          check=False)
    if made.returncode not in (0, 1) or not (folder / "en_US.ISO-8859-1").is_dir():
        pytest.skip(f"localedef could not make en_US.ISO-8859-1: {made.stderr.strip()}")
    return {"LOCPATH": str(folder)}


@pytest.fixture(params=["C", "POSIX", "en_US.ISO-8859-1"])
def locale(request):
    """The environment of a locale: one that says nothing beyond ASCII, or one that says
    Latin-1 alone."""
    name = request.param
    extra = request.getfixturevalue("latin1") if name == "en_US.ISO-8859-1" else {}
    return dict(os.environ, LC_ALL=name, PYTHONUTF8="0", **extra)


def test_any_locale_writes_what_it_cannot_encode_with_a_replacement(project, locale):
    assert exercise(project, "start", "copyable")[0] == 0
    cpp = work_of(project) / "src" / "stackdemo.cpp"
    cpp.write_text(cpp.read_text() + 'static_assert(sizeof(int) == 0, "é: not yet");\n')
    status, output = exercise(project, "check", "copyable", env=locale)
    assert status == 1, output
    assert "Your copy does not build" in output
    assert ": not yet" in output
    assert "Traceback" not in output


def test_a_moved_clone_builds_afresh(project):
    assert exercise(project, "start", "copyable")[0] == 0
    assert exercise(project, "check", "copyable")[0] == 1
    moved = project.parent / "moved project"
    shutil.copytree(project, moved, symlinks=True)
    done = subprocess.run([sys.executable, str(moved / "scripts" / "exercise.py"),
                           "check", "copyable"], capture_output=True, text=True, check=False)
    assert done.returncode == 1, done.stdout + done.stderr
    assert_matches(r"Not yet: 1 of \d+ tests fail", done.stdout)
    assert "build/exercises/copyable/learner/sanitize" in done.stdout


def test_a_project_whose_path_holds_a_double_quote_could_not_be_tried(project):
    quoted = project.parent / 'a "quoted" project'
    shutil.copytree(project, quoted, symlinks=True, ignore=shutil.ignore_patterns("build"))
    script = str(quoted / "scripts" / "exercise.py")
    subprocess.run([sys.executable, script, "start", "copyable"], check=True,
                   capture_output=True)
    done = subprocess.run([sys.executable, script, "check", "copyable"],
                          capture_output=True, text=True, check=False)
    assert done.returncode == 2, done.stdout + done.stderr
    assert "holds a double quote, which CMake cannot build in" in done.stderr


@pytest.mark.parametrize("args, said", [
    (["check", "copyable"], "there is no copy of src/ for copyable yet: start it with "
                            "scripts/exercise.py start copyable"),
    (["check", "nothing"], "no exercise named nothing; these are the exercises:\n1. copyable"),
    (["start", "../../src"], "no exercise named ../../src"),
    (["check"], "usage: scripts/exercise.py check"),
    (["check", "copyable", "--loud"], "unrecognized arguments: --loud"),
], ids=["no-copy", "no-such-exercise", "a-path", "no-name", "unknown-option"])
def test_what_it_cannot_try_ends_with_2_and_says_why(project, args, said):
    status, output = exercise(project, *args)
    assert status == 2, output
    assert said in output
    assert not work_of(project).exists()


def test_check_tries_the_sources_the_solution_and_each_broken_one(project):
    status, output = exercise(project, "check-exercises", script="maintain.py")
    assert status == 1, output
    assert output.splitlines() == [
        "as it should be:      copyable, the untouched src/",
        "as it should be:      copyable, solution.patch",
        "as it should be:      copyable, broken/empty.patch",
        "NOT AS IT SHOULD BE:  copyable, broken/misnamed.patch: a test that its Held by"
        " names passes: CopyableTest.CapacityIsKept",
        "as it should be:      copyable, broken/shallow.patch",
        "NOT AS IT SHOULD BE:  copyable, broken/sound.patch: every test passes",
        "",
        "4 as they should be, 2 not, 0 could not be tried",
    ]
