// Runs the built programs as a user would and checks everything they show of themselves:
// standard output, standard error and the exit status, wherever standard output leads, under a
// limit on memory, and whatever the runner does with SIGPIPE.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

// The environment of this process, as POSIX has an application declare it. glibc declares it
// as well, but only when _GNU_SOURCE is defined, which g++ and clang++ happen to do for C++.
// NOLINTNEXTLINE(readability-redundant-declaration,cppcoreguidelines-avoid-non-const-global-variables)
extern char** environ;

namespace {

using std::chrono::milliseconds;
using clock_type = std::chrono::steady_clock;

[[noreturn]] void fail(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// Owns one file descriptor.
class descriptor {
public:
    descriptor() = default;
    explicit descriptor(int fd) : m_fd(fd)
    {
    }
    descriptor(descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    descriptor& operator=(descriptor&& other) noexcept
    {
        reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    ~descriptor()
    {
        reset();
    }

    [[nodiscard]] int get() const
    {
        return m_fd;
    }
    void reset(int fd = -1)
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

// The two ends of a pipe or a socket pair: the child writes into one, the test reads the other.
struct channel {
    descriptor read_end;
    descriptor write_end;
};

channel make_pipe()
{
    std::array<int, 2> fds{};
    if (pipe2(fds.data(), O_CLOEXEC) != 0) {
        fail("pipe2");
    }
    return {descriptor(fds[0]), descriptor(fds[1])};
}

// A socket pair that keeps the boundary of every write: each read returns one write, whole.
channel make_message_channel()
{
    std::array<int, 2> fds{};
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds.data()) != 0) {
        fail("socketpair");
    }
    return {descriptor(fds[0]), descriptor(fds[1])};
}

// A started process. Unless it has been waited for, it is killed and reaped when this goes out of
// scope, so that no path out of a test, an exception included, leaves it behind.
class child {
public:
    child(pid_t pid, descriptor pidfd) : m_pid(pid), m_pidfd(std::move(pidfd))
    {
    }
    child(const child&) = delete;
    child& operator=(const child&) = delete;
    ~child()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            static_cast<void>(wait_for(m_pid));
        }
    }

    // Readable once the process has ended.
    [[nodiscard]] int pidfd() const
    {
        return m_pidfd.get();
    }

    // Waits for the process to end and returns its status.
    int reap()
    {
        const std::optional<int> status = wait_for(std::exchange(m_pid, -1));
        if (!status) {
            fail("waitpid");
        }
        return *status;
    }

private:
    // The status of pid once it has ended, or nothing, with errno set, if it cannot be waited for.
    static std::optional<int> wait_for(pid_t pid) noexcept
    {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                return std::nullopt;
            }
        }
        return status;
    }

    pid_t m_pid;
    descriptor m_pidfd;
};

// Where the program's standard output leads.
enum class output {
    pipe,        // a pipe that the test reads
    messages,    // a socket that keeps each write apart
    full_device, // /dev/full, where every write fails with ENOSPC
    closed,      // no descriptor at all
    no_reader,   // a pipe whose reading end is already closed
};

std::string joined(const std::vector<std::string>& pieces)
{
    std::string text;
    for (const std::string& piece : pieces) {
        text += piece;
    }
    return text;
}

struct run_result {
    // Standard output as the reads returned it; on a message socket, one entry per write.
    std::vector<std::string> writes;
    std::string err;
    int status = 0;

    [[nodiscard]] std::string out() const
    {
        return joined(writes);
    }
};

// One read from a channel that poll has just watched: its bytes, or nothing if it was not ready.
// At the end of the channel, once every writer has closed it, poll stops watching it.
std::optional<std::string> read_ready(pollfd& p)
{
    if (p.fd < 0 || p.revents == 0) {
        return std::nullopt;
    }
    std::array<char, 4096> buffer{};
    ssize_t n = 0;
    do {
        n = read(p.fd, buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        p.fd = -1;
        return std::nullopt;
    }
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

// Reads both channels until every writer has closed them and the process has ended. Returns false
// if the deadline passes first.
bool drain(const descriptor& out, const descriptor& err, const child& process,
           clock_type::time_point deadline, run_result& result)
{
    std::array<pollfd, 3> fds{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0},
                              pollfd{process.pidfd(), POLLIN, 0}};
    while (fds[0].fd >= 0 || fds[1].fd >= 0 || fds[2].fd >= 0) {
        const auto left = std::chrono::ceil<milliseconds>(deadline - clock_type::now());
        if (left.count() <= 0) {
            return false;
        }
        const int ready = poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            fail("poll");
        }
        if (ready <= 0) {
            continue;
        }
        if (fds[2].revents != 0) {
            fds[2].fd = -1;
        }
        if (std::optional<std::string> text = read_ready(fds[0])) {
            result.writes.push_back(std::move(*text));
        }
        if (std::optional<std::string> text = read_ready(fds[1])) {
            result.err += *text;
        }
    }
    return true;
}

// The test's environment, with each NAME=value of extra set in it.
std::vector<std::string> environment_with(const std::vector<std::string>& extra)
{
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& setting : extra) {
            replaced = replaced || setting.starts_with(name);
        }
        if (!replaced) {
            entries.emplace_back(entry);
        }
    }
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& words)
{
    std::vector<char*> pointers;
    pointers.reserve(words.size() + 1);
    for (std::string& word : words) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// How a program is started.
struct launch {
    output where = output::pipe;
    std::vector<std::string> args;
    // The run fails, and the program is killed, if it has not ended by then.
    milliseconds deadline{10'000};
    // NAME=value settings added to the test's own environment.
    std::vector<std::string> environment;
    // A limit on the program's address space, in bytes, set by prlimit before it starts.
    std::optional<std::size_t> address_space;
};

// Runs the program at path as asked, and returns what it showed of itself.
run_result run(const std::string& path, const launch& how = {})
{
    channel out = how.where == output::messages ? make_message_channel() : make_pipe();
    channel err = make_pipe();

    posix_spawn_file_actions_t actions{};
    posix_spawn_file_actions_init(&actions);
    switch (how.where) {
    case output::pipe:
    case output::messages:
        posix_spawn_file_actions_adddup2(&actions, out.write_end.get(), STDOUT_FILENO);
        break;
    case output::no_reader:
        out.read_end.reset();
        posix_spawn_file_actions_adddup2(&actions, out.write_end.get(), STDOUT_FILENO);
        break;
    case output::full_device:
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
        break;
    case output::closed:
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
        break;
    }
    posix_spawn_file_actions_adddup2(&actions, err.write_end.get(), STDERR_FILENO);

    // The child starts with no signal blocked and SIGPIPE at its default, as from a terminal,
    // whatever the test's runner blocks or ignores.
    posix_spawnattr_t attributes{};
    posix_spawnattr_init(&attributes);
    sigset_t signals{};
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigaddset(&signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> words;
    if (how.address_space) {
        words = {PRLIMIT_PATH, "--as=" + std::to_string(*how.address_space), "--"};
    }
    words.push_back(path);
    words.insert(words.end(), how.args.begin(), how.args.end());
    std::vector<std::string> settings = environment_with(how.environment);
    const std::vector<char*> argv = pointers_to(words);
    const std::vector<char*> envp = pointers_to(settings);

    const auto deadline = clock_type::now() + how.deadline;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        throw std::system_error(spawned, std::generic_category(), "posix_spawn " + path);
    }
    // A descriptor that becomes readable when the process ends, so that one poll waits for its
    // output and its end together. It is asked of the kernel directly: glibc 2.36 declares its
    // pidfd_open without C linkage, so a C++ program cannot link it.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): syscall is the kernel's own interface.
    descriptor pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd.get() < 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        fail("pidfd_open");
    }
    child process(pid, std::move(pidfd));

    out.write_end.reset();
    err.write_end.reset();
    run_result result;
    if (!drain(out.read_end, err.read_end, process, deadline, result)) {
        throw std::runtime_error(path + " had not ended after " +
                                 std::to_string(how.deadline.count()) + " ms, and was killed");
    }
    result.status = process.reap();
    return result;
}

testing::AssertionResult exited_with(int status, int code)
{
    if (WIFEXITED(status) && WEXITSTATUS(status) == code) {
        return testing::AssertionSuccess();
    }
    if (WIFSIGNALED(status)) {
        return testing::AssertionFailure() << "killed by signal " << WTERMSIG(status);
    }
    return testing::AssertionFailure() << "exit status " << WEXITSTATUS(status);
}

struct program {
    const char* name;
    const char* path;
    std::vector<std::string> lines;
    // What it reports when memory runs out, if it allocates at all.
    const char* out_of_memory;
};

std::vector<program> programs()
{
    return {
        {"stackdemo",
         STACKDEMO_PATH,
         {"5\n", "4\n", "3\n", "2\n", "1\n"},
         "stackdemo: out of memory\n"},
        {"vecdemo", VECDEMO_PATH, {"0\n"}, nullptr},
    };
}

void PrintTo(const program& p, std::ostream* os)
{
    *os << p.name;
}

class ProgramTest : public testing::TestWithParam<program> {};

TEST_P(ProgramTest, PrintsItsResultsWhateverTheArguments)
{
    const std::vector<std::vector<std::string>> argument_lists = {
        {},
        {"ignored"},
        {"--help", "-v", ""},
        {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"},
    };
    for (const auto& args : argument_lists) {
        SCOPED_TRACE(testing::PrintToString(args));
        const run_result result = run(GetParam().path, {.args = args});
        EXPECT_EQ(result.out(), joined(GetParam().lines));
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(exited_with(result.status, 0));
    }
}

// Each line is flushed as soon as it is ended, so it reaches the reader in a write of its own.
TEST_P(ProgramTest, WritesEachLineByItself)
{
    const run_result result = run(GetParam().path, {.where = output::messages});
    EXPECT_EQ(result.writes, GetParam().lines);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(exited_with(result.status, 0));
}

TEST_P(ProgramTest, ReportsOutputThatCannotBeWritten)
{
    struct failure {
        output where;
        const char* name;
        const char* reason;
    };
    for (const failure& f : {failure{output::full_device, "/dev/full", "No space left on device"},
                             failure{output::closed, "closed", "Bad file descriptor"}}) {
        SCOPED_TRACE(f.name);
        const run_result result = run(GetParam().path, {.where = f.where});
        EXPECT_TRUE(exited_with(result.status, 1));
        // One line, naming the program and the system's reason.
        EXPECT_EQ(result.err, std::string(GetParam().name) +
                                  ": cannot write to standard output: " + f.reason + "\n");
    }
}

// Sets what this process does with SIGPIPE, and restores it when it goes out of scope. A child
// inherits what is blocked and what is ignored, unless it is started otherwise.
class sigpipe_setting {
public:
    enum mode { as_it_is, blocked, ignored };

    explicit sigpipe_setting(mode m)
    {
        sigset_t pipe_only{};
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        pthread_sigmask(m == blocked ? SIG_BLOCK : SIG_SETMASK, m == blocked ? &pipe_only : nullptr,
                        &m_mask);
        struct sigaction action {};
        action.sa_handler = m == ignored ? SIG_IGN : SIG_DFL;
        sigaction(SIGPIPE, m == as_it_is ? nullptr : &action, &m_action);
    }
    sigpipe_setting(const sigpipe_setting&) = delete;
    sigpipe_setting& operator=(const sigpipe_setting&) = delete;
    ~sigpipe_setting()
    {
        sigaction(SIGPIPE, &m_action, nullptr);
        pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
    }

private:
    sigset_t m_mask{};
    struct sigaction m_action {};
};

// As with other tools that write to a pipe, a reader that has gone ends the program quietly by
// SIGPIPE, however the test runner itself treats the signal.
TEST_P(ProgramTest, EndsBySigpipeWhenTheReaderHasGone)
{
    constexpr std::array runners{"runner as it is", "runner blocks SIGPIPE",
                                 "runner ignores SIGPIPE"};
    for (const auto mode :
         {sigpipe_setting::as_it_is, sigpipe_setting::blocked, sigpipe_setting::ignored}) {
        SCOPED_TRACE(runners.at(mode));
        const sigpipe_setting runner(mode);
        const run_result result = run(GetParam().path, {.where = output::no_reader});
        EXPECT_TRUE(WIFSIGNALED(result.status) && WTERMSIG(result.status) == SIGPIPE)
            << "status " << result.status << ", standard error: " << result.err;
        EXPECT_EQ(result.err, "");
    }
}

// The unit in which the address space is limited.
constexpr std::size_t page = 4096;

// The smallest limit on the address space, in bytes and a multiple of a page, at which the
// program runs as it does without one, or nothing if even a large limit is not enough.
std::optional<std::size_t> smallest_limit_that_runs(const program& p)
{
    constexpr std::size_t largest = std::size_t{1} << 32;
    const auto runs = [&p](std::size_t limit) {
        const run_result result = run(p.path, {.address_space = limit});
        return exited_with(result.status, 0) && result.out() == joined(p.lines);
    };
    std::size_t enough = std::size_t{1} << 20;
    while (!runs(enough)) {
        if (enough >= largest) {
            return std::nullopt;
        }
        enough *= 2;
    }
    std::size_t too_little = 0;
    while (enough - too_little > page) {
        const std::size_t middle = (too_little + enough) / 2 / page * page;
        (runs(middle) ? enough : too_little) = middle;
    }
    return enough;
}

// A real limit on memory, as `ulimit -v` sets. Page by page, from the largest limit at which the
// program cannot even be loaded to the smallest at which it runs, every run must end by itself:
// with its results, with its one line saying memory ran out, or with the loader's own failure,
// and never by a signal.
TEST_P(ProgramTest, EndsByItselfWhenMemoryRunsOut)
{
#if defined(PROGRAMS_UNDER_ADDRESS_SANITIZER)
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than any limit here allows";
#endif
#if defined(PROGRAMS_UNDER_COVERAGE)
    // The handler's path is still covered, through the preload that exhausts the heap.
    GTEST_SKIP() << "the coverage runtime reports on standard error when it cannot allocate";
#endif
    const program& p = GetParam();
    const std::optional<std::size_t> runs = smallest_limit_that_runs(p);
    ASSERT_TRUE(runs) << p.name << " did not run under any limit up to 4 GiB";

    constexpr int loader_status = 127;
    constexpr std::size_t most_pages = 4096;
    bool loader_failed = false;
    for (std::size_t pages = 1; !loader_failed && pages <= most_pages; ++pages) {
        const std::size_t limit = *runs - pages * page;
        SCOPED_TRACE("address space limited to " + std::to_string(limit / 1024) + " KiB");
        const run_result result = run(p.path, {.address_space = limit});
        ASSERT_FALSE(WIFSIGNALED(result.status))
            << p.name << " was killed by signal " << WTERMSIG(result.status)
            << "; standard error: " << result.err;
        const int status = WEXITSTATUS(result.status);
        loader_failed = status == loader_status;
        if (status == 0) {
            EXPECT_EQ(result.out(), joined(p.lines));
            EXPECT_EQ(result.err, "");
        }
        else if (!loader_failed) {
            ASSERT_NE(p.out_of_memory, nullptr)
                << p.name << " ended with status " << status << ": " << result.err;
            EXPECT_EQ(status, 1);
            EXPECT_EQ(result.out(), "");
            EXPECT_EQ(result.err, p.out_of_memory);
        }
    }
    EXPECT_TRUE(loader_failed) << "the loader still worked " << most_pages
                               << " pages below the smallest limit at which " << p.name << " runs";
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramTest, testing::ValuesIn(programs()),
                         [](const testing::TestParamInfo<program>& test) {
                             return std::string(test.param.name);
                         });

// Makes every array allocation fail in the real stackdemo, through a library preloaded into it,
// and returns what it showed.
run_result run_stackdemo_preloaded(const char* library)
{
    // AddressSanitizer, where it is built in, would refuse a library loaded ahead of its own.
    // No other thread runs in this test to change the environment under getenv.
    const char* const asan = std::getenv("ASAN_OPTIONS"); // NOLINT(concurrency-mt-unsafe)
    return run(STACKDEMO_PATH,
               {.environment = {std::string("LD_PRELOAD=") + library,
                                std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                                    ":verify_asan_link_order=0"}});
}

// Both ways an allocation can fail: an exhausted heap, which calls the program's new-handler,
// and an allocator that throws std::bad_alloc without calling it, as a replacement may.
TEST(StackdemoTest, ReportsThatTheStackCannotBeAllocated)
{
#if defined(__clang__) && defined(__OPTIMIZE__)
    // The language lets a compiler leave out an allocation whose memory never escapes, and clang
    // does so once it has inlined the stack into main: there is no allocation left to fail.
    GTEST_SKIP() << "clang, optimising, builds stackdemo without a heap allocation";
#endif
    for (const char* library : {EXHAUSTED_HEAP_PATH, THROWING_NEW_PATH}) {
        SCOPED_TRACE(library);
        const run_result result = run_stackdemo_preloaded(library);
        EXPECT_TRUE(exited_with(result.status, 1));
        EXPECT_EQ(result.out(), "");
        EXPECT_EQ(result.err, "stackdemo: out of memory\n");
    }
}

TEST(RunnerTest, KillsAProgramThatOutlivesItsDeadline)
{
    constexpr milliseconds deadline{200};
    const auto started = clock_type::now();
    try {
        run(SLEEP_PATH, {.args = {"60"}, .deadline = deadline});
        ADD_FAILURE() << "a child that sleeps for 60 s was not stopped at its deadline";
    }
    catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  std::string(SLEEP_PATH) + " had not ended after 200 ms, and was killed");
    }
    // Stopped long before its sleep would have ended; the bound leaves room for a busy machine.
    EXPECT_LT(clock_type::now() - started, std::chrono::seconds{30});
    // Nothing is left to wait for: the sleeping child was reaped.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

} // namespace
