// The tests of capture::run, on small shell commands whose output says what they were given.

#include "capture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using capture::exited_with;
using capture::killed_by;
using capture::output;

// Runs a shell command line as the program.
capture::shown sh(const std::string& command, capture::launch how = {})
{
    how.args.insert(how.args.begin(), {"-c", command});
    return capture::run(SH_PATH, how);
}

TEST(CaptureTest, KeepsOutputErrorAndStatusApart)
{
    const capture::shown result = sh("printf out; printf err >&2; exit 3");
    EXPECT_EQ(result.out(), "out");
    EXPECT_EQ(result.err, "err");
    EXPECT_EQ(result.end, exited_with(3));
}

// Both channels are read as they fill: a child that waits for the first to be read while the
// second is full would otherwise never end.
TEST(CaptureTest, ReadsMoreThanAPipeHolds)
{
    const capture::shown result =
        sh("head -c 1048576 /dev/zero >&2; head -c 1048576 /dev/zero; echo end >&2");
    EXPECT_EQ(result.out(), std::string(1048576, '\0'));
    EXPECT_EQ(result.err, std::string(1048576, '\0') + "end\n");
    EXPECT_EQ(result.end, exited_with(0));
}

TEST(CaptureTest, ReportsADeathBySignal)
{
    const capture::shown result = sh("kill -s TERM $$");
    EXPECT_EQ(result.end, killed_by(SIGTERM));
    EXPECT_EQ(capture::describe(result.end), "killed by signal 15 (Terminated)");
}

TEST(CaptureTest, ReportsAProgramThatCannotBeStarted)
{
    try {
        capture::run("/nonexistent/program");
        ADD_FAILURE() << "a program that does not exist was started";
    }
    catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
        EXPECT_STREQ(error.what(), "execve /nonexistent/program: No such file or directory");
    }
}

TEST(CaptureTest, LeadsStandardOutputWhereAsked)
{
    struct lead {
        output where;
        const char* name;
        const char* command;
        capture::shown expected;
    };
    const std::vector<lead> leads{
        {output::pipe, "pipe", "printf a; printf b", {{"a", "b"}, "", exited_with(0)}},
        {output::messages, "messages", "printf a; printf b", {{"a", "b"}, "", exited_with(0)}},
        {output::full_device,
         "full device",
         "echo \"$(readlink /proc/$$/fd/1)\" >&2",
         {{}, "/dev/full\n", exited_with(0)}},
        {output::closed,
         "closed",
         "test -e /proc/$$/fd/1 || echo closed >&2",
         {{}, "closed\n", exited_with(0)}},
        {output::no_reader, "no reader", "echo lost", {{}, "", killed_by(SIGPIPE)}},
    };
    for (const lead& l : leads) {
        SCOPED_TRACE(l.name);
        const capture::shown result = sh(l.command, {.where = l.where});
        // Only a message socket keeps the writes apart; a pipe may join them.
        EXPECT_EQ(result.out(), l.expected.out());
        if (l.where == output::messages) {
            EXPECT_EQ(result.writes, l.expected.writes);
        }
        EXPECT_EQ(result.err, l.expected.err);
        EXPECT_EQ(result.end, l.expected.end);
    }
}

TEST(CaptureTest, SetsTheEnvironmentPreloadsAndLimitAsked)
{
    const capture::shown result = sh("echo \"$CAPTURE_SETTING $HOME $LD_PRELOAD\"; ulimit -v",
                                     {.environment = {"CAPTURE_SETTING=set", "HOME=/elsewhere"},
                                      .preload = {"/lib/one.so", "/lib/two.so"},
                                      .address_space = std::size_t{256} << 20});
    // The loader reports the libraries that it cannot find, and starts the program all the same.
    EXPECT_EQ(result.out(), "set /elsewhere /lib/one.so:/lib/two.so\n262144\n");
    EXPECT_EQ(result.end, exited_with(0));
}

// Sets what this process does with SIGPIPE and SIGINT, and restores it when it goes out of
// scope. A child inherits what is blocked and what is ignored, unless it is started otherwise.
class signal_setting {
public:
    enum mode { as_it_is, blocked, ignored };

    explicit signal_setting(mode m)
    {
        sigset_t both{};
        sigemptyset(&both);
        sigaddset(&both, SIGPIPE);
        sigaddset(&both, SIGINT);
        pthread_sigmask(m == blocked ? SIG_BLOCK : SIG_SETMASK, m == blocked ? &both : nullptr,
                        &m_mask);
        struct sigaction action {};
        action.sa_handler = m == ignored ? SIG_IGN : SIG_DFL;
        for (const int signal : {SIGPIPE, SIGINT}) {
            sigaction(signal, m == as_it_is ? nullptr : &action, &m_actions.at(index(signal)));
        }
    }
    signal_setting(const signal_setting&) = delete;
    signal_setting& operator=(const signal_setting&) = delete;
    ~signal_setting()
    {
        for (const int signal : {SIGPIPE, SIGINT}) {
            sigaction(signal, &m_actions.at(index(signal)), nullptr);
        }
        pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
    }

private:
    static std::size_t index(int signal)
    {
        return signal == SIGPIPE ? 0 : 1;
    }

    sigset_t m_mask{};
    std::array<struct sigaction, 2> m_actions{};
};

// The child starts as from a terminal, whatever the test's runner blocks or ignores: the kernel
// lists the signals that a process blocks and ignores, as bit masks, in /proc/PID/status.
TEST(CaptureTest, StartsTheChildWithNoSignalBlockedOrIgnored)
{
    constexpr std::array runners{"runner as it is", "runner blocks SIGPIPE and SIGINT",
                                 "runner ignores SIGPIPE and SIGINT"};
    for (const auto mode :
         {signal_setting::as_it_is, signal_setting::blocked, signal_setting::ignored}) {
        SCOPED_TRACE(runners.at(mode));
        const signal_setting runner(mode);
        const capture::shown result =
            capture::run(GREP_PATH, {.args = {"^Sig[BI]", "/proc/self/status"}});
        EXPECT_EQ(result.out(), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
    }
}

TEST(CaptureTest, KillsAProgramThatOutlivesItsDeadline)
{
    constexpr std::chrono::milliseconds deadline{200};
    const auto started = std::chrono::steady_clock::now();
    try {
        capture::run(SLEEP_PATH, {.args = {"60"}, .deadline = deadline});
        ADD_FAILURE() << "a child that sleeps for 60 s was not stopped at its deadline";
    }
    catch (const capture::deadline_passed& error) {
        EXPECT_EQ(std::string(error.what()),
                  std::string(SLEEP_PATH) +
                      " had not ended after 200 ms, and was killed with its group");
        // The sleeping child was reaped: it is no longer a child of this process.
        EXPECT_EQ(waitpid(error.pid(), nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }
    // Stopped long before its sleep would have ended; the bound leaves room for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds{30});
}

// Whether the process pid still runs, within a few seconds: a killed process is gone, or a zombie
// that waits for its parent, once the kernel has delivered SIGKILL.
bool still_runs(pid_t pid)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds{5};
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line) || line.substr(line.rfind(')') + 2, 1) == "Z") {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    return true;
}

// The program has ended, but what it started in the background still holds its output: the
// deadline says so, and ends that too.
TEST(CaptureTest, KillsWhatTheProgramLeftHoldingItsOutput)
{
    const std::string pid_file = testing::TempDir() + "capture_test_left_behind";
    try {
        sh("sleep 60 & echo $! >" + pid_file, {.deadline = std::chrono::milliseconds{1000}});
        ADD_FAILURE() << "a run whose output was held open for 60 s ended before its deadline";
    }
    catch (const capture::deadline_passed& error) {
        EXPECT_EQ(std::string(error.what()),
                  std::string(SH_PATH) + " had ended, but a process it left still held its "
                                         "output after 1000 ms, and was killed with its group");
    }
    std::ifstream file(pid_file);
    pid_t left = 0;
    ASSERT_TRUE(file >> left) << "the shell wrote no process ID to " << pid_file;
    EXPECT_FALSE(still_runs(left)) << "the sleep that the shell left, process " << left;
    std::filesystem::remove(pid_file);
}

// A caller with its standard input and output closed gets the pipes' ends at descriptors 0 and 1,
// where the child's own standard descriptors go. The run is made in a child of the test, which
// ends with status 0 if the program's output reached the capture.
TEST(CaptureTest, WorksForACallerWithItsStandardDescriptorsClosed)
{
    EXPECT_EXIT(
        {
            close(STDIN_FILENO);
            close(STDOUT_FILENO);
            const capture::shown result = sh("echo out; echo err >&2");
            std::cerr << "standard output: \"" << result.out() << "\", standard error: \""
                      << result.err << "\", " << capture::describe(result.end) << "\n";
            _exit(result.out() == "out\n" && result.err == "err\n" && result.end == exited_with(0)
                      ? 0
                      : 1);
        },
        testing::ExitedWithCode(0), "");
}

// With SIGCHLD ignored, the system reaps every child at once and keeps no status: a run would
// have nothing to report, so none is started.
TEST(CaptureTest, RefusesACallerThatIgnoresSigchld)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction saved {};
    sigaction(SIGCHLD, &ignore, &saved);
    std::optional<std::string> refusal;
    try {
        sh("exit 0");
    }
    catch (const std::exception& error) {
        refusal = error.what();
    }
    sigaction(SIGCHLD, &saved, nullptr);
    EXPECT_EQ(refusal, "capture::run: this process ignores SIGCHLD, so the system reaps its "
                       "children and how " +
                           std::string(SH_PATH) + " ended would be lost");
}

// An empty write on a message socket reads as empty, as the end of the channel does; it is
// dropped, and the writes after it are kept.
TEST(CaptureTest, GoesOnPastAnEmptyWrite)
{
    const capture::shown result =
        capture::run(WRITE_EACH_PATH, {.where = output::messages, .args = {"a", "", "b", "c"}});
    EXPECT_EQ(result.writes, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(result.end, exited_with(0));
}

// setenv and putenv make only NAME=value entries, so the test hands the run an environment of its
// own, with an entry that has no '=', which the program must get as it is.
TEST(CaptureTest, PassesOnEnvironmentEntriesWithoutAName)
{
    std::string bare = "CAPTURE_ENTRY_WITHOUT_EQUALS";
    std::string named = "CAPTURE_NAMED=kept";
    std::array<char*, 3> entries{bare.data(), named.data(), nullptr};
    char** const saved = environ;
    environ = entries.data();
    const capture::shown result = capture::run(ENV_PATH, {.environment = {"CAPTURE_SETTING=set"}});
    environ = saved;
    EXPECT_EQ(result.out(),
              "CAPTURE_ENTRY_WITHOUT_EQUALS\nCAPTURE_NAMED=kept\nCAPTURE_SETTING=set\n");
}

// The search for the smallest limit at which a program runs, on programs that need a known
// number of bytes: it finds the first whole page at or above that need.
TEST(CaptureLimitTest, FindsTheSmallestPageAtWhichAProgramRuns)
{
    constexpr std::size_t page = 4096;
    struct need {
        const char* name;
        std::size_t bytes;
        std::optional<std::size_t> found;
    };
    const std::vector<need> needs{
        {"a byte", 1, page},
        {"1 MiB, where the search starts", std::size_t{1} << 20, std::size_t{1} << 20},
        {"between pages", 5'000'123, 5'001'216},
        {"4 GiB, the most it tries", std::size_t{1} << 32, std::size_t{1} << 32},
        {"more than 4 GiB", (std::size_t{1} << 32) + 1, std::nullopt},
    };
    for (const need& n : needs) {
        SCOPED_TRACE(n.name);
        std::size_t tries = 0;
        const auto runs = [&](std::size_t limit) {
            ++tries;
            EXPECT_EQ(limit % page, 0U) << limit;
            return limit >= n.bytes;
        };
        EXPECT_EQ(capture::smallest_limit(runs, page), n.found);
        // Doubling up to 4 GiB, then halving a gap of at most 4 GiB down to one page.
        EXPECT_LE(tries, 13U + 20U);
    }
}

TEST(CaptureTest, LeavesOtherChildrenAlone)
{
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        _exit(7);
    }
    const capture::shown result = sh("exit 0");
    EXPECT_EQ(result.end, exited_with(0));
    // The other child, which has ended by now, is still there to be reaped, with its own status.
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
}

} // namespace
