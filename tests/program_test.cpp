// Runs the built programs as a user would and checks everything they show of themselves:
// standard output, standard error and the exit status, wherever standard output leads.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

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

// Reads both channels until every writer has closed them, whichever the child fills first.
void drain(const descriptor& out, const descriptor& err, run_result& result)
{
    std::array<pollfd, 2> fds{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0}};
    std::array<char, 4096> buffer{};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("poll");
        }
        for (pollfd& p : fds) {
            if (p.fd < 0 || p.revents == 0) {
                continue;
            }
            const ssize_t n = read(p.fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                p.fd = -1;
                continue;
            }
            const std::string text(buffer.data(), static_cast<std::size_t>(n));
            if (&p == fds.data()) {
                result.writes.push_back(text);
            }
            else {
                result.err += text;
            }
        }
    }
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

// Runs the program at path with the given arguments, standard output leading where, and the
// test's environment with each NAME=value of environment set in it.
run_result run(const std::string& path, output where, const std::vector<std::string>& args = {},
               const std::vector<std::string>& environment = {})
{
    channel out = where == output::messages ? make_message_channel() : make_pipe();
    channel err = make_pipe();

    posix_spawn_file_actions_t actions{};
    posix_spawn_file_actions_init(&actions);
    switch (where) {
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

    // The child starts with SIGPIPE at its default, whatever the test runner does with it.
    posix_spawnattr_t attributes{};
    posix_spawnattr_init(&attributes);
    sigset_t default_signals{};
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &default_signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> words{path};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<std::string> settings = environment_with(environment);
    const std::vector<char*> argv = pointers_to(words);
    const std::vector<char*> envp = pointers_to(settings);

    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        throw std::system_error(spawned, std::generic_category(), "posix_spawn " + path);
    }

    out.write_end.reset();
    err.write_end.reset();
    run_result result;
    drain(out.read_end, err.read_end, result);
    while (waitpid(pid, &result.status, 0) < 0) {
        if (errno != EINTR) {
            fail("waitpid");
        }
    }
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
};

std::vector<program> programs()
{
    return {
        {"stackdemo", STACKDEMO_PATH, {"5\n", "4\n", "3\n", "2\n", "1\n"}},
        {"vecdemo", VECDEMO_PATH, {"0\n"}},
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
        const run_result result = run(GetParam().path, output::pipe, args);
        EXPECT_EQ(result.out(), joined(GetParam().lines));
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(exited_with(result.status, 0));
    }
}

// Each line is flushed as soon as it is ended, so it reaches the reader in a write of its own.
TEST_P(ProgramTest, WritesEachLineByItself)
{
    const run_result result = run(GetParam().path, output::messages);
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
        const run_result result = run(GetParam().path, f.where);
        EXPECT_TRUE(exited_with(result.status, 1));
        // One line, naming the program and the system's reason.
        EXPECT_EQ(result.err, std::string(GetParam().name) +
                                  ": cannot write to standard output: " + f.reason + "\n");
    }
}

// As with other tools that write to a pipe, a reader that has gone ends the program quietly by
// SIGPIPE.
TEST_P(ProgramTest, EndsBySigpipeWhenTheReaderHasGone)
{
    const run_result result = run(GetParam().path, output::no_reader);
    EXPECT_TRUE(WIFSIGNALED(result.status) && WTERMSIG(result.status) == SIGPIPE)
        << "status " << result.status;
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramTest, testing::ValuesIn(programs()),
                         [](const testing::TestParamInfo<program>& test) {
                             return std::string(test.param.name);
                         });

TEST(StackdemoTest, ReportsThatTheStackCannotBeAllocated)
{
#if defined(__clang__) && defined(__OPTIMIZE__)
    // The language lets a compiler leave out an allocation whose memory never escapes, and clang
    // does so once it has inlined the stack into main: there is no allocation left to fail.
    GTEST_SKIP() << "clang, optimising, builds stackdemo without a heap allocation";
#endif
    // AddressSanitizer, where it is built in, would refuse a library loaded ahead of its own.
    // No other thread runs in this test to change the environment under getenv.
    const char* const asan = std::getenv("ASAN_OPTIONS"); // NOLINT(concurrency-mt-unsafe)
    const run_result result = run(STACKDEMO_PATH, output::pipe, {},
                                  {std::string("LD_PRELOAD=") + NO_ARRAY_MEMORY_PATH,
                                   std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                                       ":verify_asan_link_order=0"});
    EXPECT_TRUE(exited_with(result.status, 1));
    EXPECT_EQ(result.out(), "");
    EXPECT_EQ(result.err, "stackdemo: out of memory\n");
}

} // namespace
