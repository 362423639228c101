// The tests of capture::run, on small shell commands whose output says what they were given.

#include "capture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <system_error>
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
                  std::string(SLEEP_PATH) + " had not ended after 200 ms, and was killed");
        // The sleeping child was reaped: it is no longer a child of this process.
        EXPECT_EQ(waitpid(error.pid(), nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }
    // Stopped long before its sleep would have ended; the bound leaves room for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds{30});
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
