"""Tests of the exercises' command, run as a learner and CI run it, in a scratch copy of the work
tree, in a folder whose name holds a space, with one exercise:
exercise-fixtures/copyable/test.cpp, whose solution and broken solutions are made here against
src/ as it is. Each check builds the exercise's tests under the sanitizers, some seconds each.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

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


class ExerciseTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        # A path with a space and a letter beyond ASCII, as a learner's may be.
        cls.scratch = tempfile.TemporaryDirectory(prefix="exercise tëst ")
        cls.project = Path(cls.scratch.name) / "project"
        listing = subprocess.run(["git", "ls-files", "-z", "--cached", "--others",
                                  "--exclude-standard"], cwd=ROOT, check=True,
                                 capture_output=True, text=True).stdout
        for name in filter(None, listing.split("\0")):
            if (ROOT / name).is_file() and not (name.startswith("exercises/")
                                                and name.count("/") > 1):
                (cls.project / name).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(ROOT / name, cls.project / name)
        exercise = cls.project / "exercises" / "copyable"
        (exercise / "broken").mkdir(parents=True)
        shutil.copyfile(FIXTURE, exercise / "test.cpp")
        git("init", "-q", cwd=cls.project)
        git("add", "-A", cwd=cls.project)
        git("commit", "-q", "-m", "the work tree", cwd=cls.project)
        header = ("Exercise: a copy constructor\nOrder: 1\nProgram: stackdemo\n"
                  "Edit: src/stackdemo.h src/stackdemo.cpp\n\n")
        cls.patch(exercise / "solution.patch", header, DECLARED_COPY, DEFINED_COPY)
        copies = "Held by: ^CopyableTest\\.CopiesAreIndependent$\n"
        cls.patch(exercise / "broken" / "shallow.patch",
                  "Breaks: the compiler's copy shares the array.\n" + copies + "\n",
                  "    lifo(const lifo&) = default;\n", "")
        cls.patch(exercise / "broken" / "sound.patch",
                  "Breaks: nothing: it is the solution again.\n" + copies + "\n",
                  DECLARED_COPY, DEFINED_COPY)
        # Over the solution: a copy that holds none of the elements, which fails
        # CopiesAreIndependent alone, once named by its Held by and once not.
        cls.over_solution(exercise / "broken" / "empty.patch",
                          "Breaks: the copy is empty.\n" + copies)
        cls.over_solution(exercise / "broken" / "misnamed.patch",
                          "Breaks: the copy is empty; its Held by names a test that passes.\n"
                          "Held by: ^CopyableTest\\.CapacityIsKept$\n")

    @classmethod
    def patch(cls, path, header, declaration, definition):
        """Writes a patch of src/ that puts declaration in place of the deleted copy and adds
        definition to stackdemo.cpp, under header."""
        source = cls.project / "src"
        text = (source / "stackdemo.h").read_text()
        assert DELETED_COPY in text, "stackdemo.h no longer deletes the copy as this test expects"
        (source / "stackdemo.h").write_text(text.replace(DELETED_COPY, declaration))
        with open(source / "stackdemo.cpp", "a", encoding="utf-8") as cpp:
            cpp.write(definition)
        diff = subprocess.run(["git", "diff", "--", "src"], cwd=cls.project, check=True,
                              capture_output=True, text=True).stdout
        path.write_text(header + diff)
        git("checkout", "--", "src", cwd=cls.project)

    @classmethod
    def over_solution(cls, path, header):
        """Writes a patch over the solution that starts a copy's count at 0, under header."""
        subprocess.run(["git", "apply", "exercises/copyable/solution.patch"], cwd=cls.project,
                       check=True)
        git("commit", "-q", "-a", "-m", "the solution", cwd=cls.project)
        cpp = cls.project / "src" / "stackdemo.cpp"
        cpp.write_text(cpp.read_text().replace("m_top(other.m_top)", "m_top(0)"))
        diff = subprocess.run(["git", "diff", "--", "src"], cwd=cls.project, check=True,
                              capture_output=True, text=True).stdout
        path.write_text(header + "Over: solution.patch\n\n" + diff)
        git("reset", "-q", "--hard", "HEAD~1", cwd=cls.project)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def exercise(self, *args, env=None):
        done = subprocess.run([sys.executable, str(self.project / "scripts" / "exercise.py"),
                               *args], capture_output=True, encoding="utf-8", errors="replace",
                              env=env, check=False)
        return done.returncode, done.stdout + done.stderr

    def strays(self):
        """The processes of this project's test binaries that still run."""
        found = []
        for entry in Path("/proc").iterdir():
            try:
                line = (entry / "cmdline").read_bytes().split(b"\0")[0].decode()
            except (OSError, ValueError):
                continue
            if line.startswith(str(self.project)) and line.endswith("copyable_test"):
                found.append(entry.name)
        return found

    def setUp(self):
        self.work = self.project / "exercises" / "copyable" / "work"
        shutil.rmtree(self.work, ignore_errors=True)

    def test_a_learner_starts_fails_fixes_and_passes(self):
        self.assertEqual(self.exercise(), (0, "1. copyable         a copy constructor\n"))
        status, output = self.exercise("start", "copyable")
        self.assertEqual(status, 0, output)
        self.assertIn("Edit exercises/copyable/work/src/stackdemo.h and exercises/copyable/work/"
                      "src/stackdemo.cpp", output)
        header = self.work / "src" / "stackdemo.h"
        self.assertEqual(header.read_bytes(), (self.project / "src" / "stackdemo.h").read_bytes())

        status, output = self.exercise("check", "copyable")
        self.assertEqual(status, 1, output)
        # The failure is GoogleTest's own, under the command that runs its test by itself.
        self.assertRegex(output, r"CopyableTest\.CopiesAreIndependent:\n\$ .*ctest --test-dir "
                                 r"build/exercises/copyable/learner/sanitize .*\n"
                                 r"exercises/copyable/test\.cpp:\d+\n")
        self.assertIn("lifo cannot be copied yet", output)
        self.assertRegex(output, r"Not yet: 1 of \d+ tests fail")

        subprocess.run(["patch", "-p1", "--quiet", "-i", "../solution.patch"], cwd=self.work,
                       check=True)
        status, output = self.exercise("check", "copyable")
        self.assertEqual(status, 0, output)
        self.assertRegex(output, r"Passed: all \d+ tests of copyable")

        # A second start keeps the learner's edits.
        header.write_text(header.read_text().replace(DECLARED_COPY,
                                                     "    lifo(const lifo& other)\n"))
        status, output = self.exercise("start", "copyable")
        self.assertEqual(status, 0, output)
        self.assertIn("already there: your copy is kept as it is", output)
        status, output = self.exercise("check", "copyable", "--verbose")
        self.assertEqual(status, 1, output)
        self.assertIn("==> What the build printed", output)
        self.assertRegex(output, r"src/stackdemo\.h:\d+:\d+: error: ")
        self.assertIn("Your copy does not build", output)

        # A copy started afresh is built afresh, though its files are older than the build.
        shutil.rmtree(self.work)
        self.assertEqual(self.exercise("start", "copyable")[0], 0)
        status, output = self.exercise("check", "copyable")
        self.assertEqual(status, 1, output)
        self.assertRegex(output, r"Not yet: 1 of \d+ tests fail")

        self.assertEqual(subprocess.run(["git", "status", "--porcelain", "--", "src"],
                                        cwd=self.project, capture_output=True, text=True,
                                        check=True).stdout, "")

    def test_an_answer_that_misbehaves_fails_and_is_named_for_what_it_does(self):
        for label, in_copy, at_start, said in MISBEHAVING:
            with self.subTest(label):
                shutil.rmtree(self.work, ignore_errors=True)
                self.assertEqual(self.exercise("start", "copyable")[0], 0)
                subprocess.run(["patch", "-p1", "--quiet", "-i", "../solution.patch"],
                               cwd=self.work, check=True)
                cpp = self.work / "src" / "stackdemo.cpp"
                text = cpp.read_text()
                text = text.replace("    std::copy_n(other.m_storage, m_top, m_storage);\n",
                                    "    std::copy_n(other.m_storage, m_top, m_storage);\n" +
                                    in_copy)
                cpp.write_text("#include <cstdio>\n#include <cstdlib>\n" + at_start + text)
                status, output = self.exercise("check", "copyable")
                git("checkout", "--", "exercises", cwd=self.project)
                self.assertEqual(status, 1, output)
                for words in said:
                    self.assertIn(words, output)
                self.assertNotIn("Passed", output)
                if not any("timed out" in words for words in said):
                    self.assertNotIn("timed out", output)
                # What a test printed is shown by its first and last lines alone.
                self.assertLess(len(output), 100_000)
                self.assertEqual(self.strays(), [])

    def test_any_locale_writes_what_it_cannot_encode_with_a_replacement(self):
        locales = [("C", {}), ("POSIX", {})]
        with tempfile.TemporaryDirectory() as folder:
            made = subprocess.run(["localedef", "-i", "en_US", "-f", "ISO-8859-1",
                                   str(Path(folder) / "en_US.ISO-8859-1")], capture_output=True,
                                  check=False) if shutil.which("localedef") else None
            if made is not None and made.returncode in (0, 1) and \
                    (Path(folder) / "en_US.ISO-8859-1").is_dir():
                locales.append(("en_US.ISO-8859-1", {"LOCPATH": folder}))
            else:
                print("no ISO-8859-1 locale could be made with localedef here; C and POSIX alone")
            self.assertEqual(self.exercise("start", "copyable")[0], 0)
            cpp = self.work / "src" / "stackdemo.cpp"
            cpp.write_text(cpp.read_text() + 'static_assert(sizeof(int) == 0, "é: not yet");\n')
            for name, extra in locales:
                with self.subTest(locale=name):
                    env = dict(os.environ, LC_ALL=name, PYTHONUTF8="0", **extra)
                    status, output = self.exercise("check", "copyable", env=env)
                    self.assertEqual(status, 1, output)
                    self.assertIn("Your copy does not build", output)
                    self.assertIn(": not yet", output)
                    self.assertNotIn("Traceback", output)

    def test_a_moved_clone_builds_afresh(self):
        self.assertEqual(self.exercise("start", "copyable")[0], 0)
        self.assertEqual(self.exercise("check", "copyable")[0], 1)
        moved = Path(self.scratch.name) / "moved project"
        shutil.copytree(self.project, moved, symlinks=True)
        try:
            done = subprocess.run([sys.executable, str(moved / "scripts" / "exercise.py"),
                                   "check", "copyable"], capture_output=True, text=True,
                                  check=False)
            self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
            self.assertRegex(done.stdout, r"Not yet: 1 of \d+ tests fail")
            self.assertIn("build/exercises/copyable/learner/sanitize", done.stdout)
        finally:
            shutil.rmtree(moved)

    def test_a_project_whose_path_holds_a_double_quote_could_not_be_tried(self):
        quoted = Path(self.scratch.name) / 'a "quoted" project'
        shutil.copytree(self.project, quoted, symlinks=True,
                        ignore=shutil.ignore_patterns("build"))
        try:
            script = str(quoted / "scripts" / "exercise.py")
            subprocess.run([sys.executable, script, "start", "copyable"], check=True,
                           capture_output=True)
            done = subprocess.run([sys.executable, script, "check", "copyable"],
                                  capture_output=True, text=True, check=False)
            self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
            self.assertIn("holds a double quote, which CMake cannot build in", done.stderr)
        finally:
            shutil.rmtree(quoted)

    def test_what_it_cannot_try_ends_with_2_and_says_why(self):
        cases = [
            (["check", "copyable"], "there is no copy of src/ for copyable yet: start it with "
                                    "scripts/exercise.py start copyable"),
            (["check", "nothing"], "no exercise named nothing; these are the exercises:\n"
                                   "1. copyable"),
            (["start", "../../src"], "no exercise named ../../src"),
            (["check"], "usage: scripts/exercise.py check"),
            (["check", "copyable", "--loud"], "unrecognized arguments: --loud"),
        ]
        for args, said in cases:
            with self.subTest(args=args):
                status, output = self.exercise(*args)
                self.assertEqual(status, 2, output)
                self.assertIn(said, output)
        self.assertFalse(self.work.exists())

    def test_check_tries_the_sources_the_solution_and_each_broken_one(self):
        status, output = self.exercise("--check")
        self.assertEqual(status, 1, output)
        self.assertEqual(output.splitlines(), [
            "as it should be:      copyable, the untouched src/",
            "as it should be:      copyable, solution.patch",
            "as it should be:      copyable, broken/empty.patch",
            "NOT AS IT SHOULD BE:  copyable, broken/misnamed.patch: a test that its Held by"
            " names passes: CopyableTest.CapacityIsKept",
            "as it should be:      copyable, broken/shallow.patch",
            "NOT AS IT SHOULD BE:  copyable, broken/sound.patch: every test passes",
            "",
            "4 as they should be, 2 not, 0 could not be tried",
        ])
