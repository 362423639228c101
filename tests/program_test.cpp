// Runs the built programs as a user would and checks everything they show of themselves:
// standard output, standard error and the exit status.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Where the program's standard output goes.
enum class output { pipe, full_device, closed };

struct run_result {
    std::string out;
    std::string err;
    int status = 0;
};

// Owns the two ends of a pipe.
class pipe_pair {
public:
    pipe_pair()
    {
        if (pipe2(m_fds.data(), O_CLOEXEC) != 0) {
            throw std::system_error(errno, std::generic_category(), "pipe2");
        }
    }
    pipe_pair(const pipe_pair&) = delete;
    pipe_pair& operator=(const pipe_pair&) = delete;
    ~pipe_pair()
    {
        close_read_end();
        close_write_end();
    }

    [[nodiscard]] int read_end() const
    {
        return m_fds[0];
    }
    [[nodiscard]] int write_end() const
    {
        return m_fds[1];
    }
    void close_write_end()
    {
        close_fd(m_fds[1]);
    }

    // Reads until every writer has closed its end.
    [[nodiscard]] std::string drain() const
    {
        std::string text;
        std::array<char, 4096> buffer{};
        for (;;) {
            const ssize_t n = read(read_end(), buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return text;
            }
            text.append(buffer.data(), static_cast<std::size_t>(n));
        }
    }

private:
    void close_read_end()
    {
        close_fd(m_fds[0]);
    }
    static void close_fd(int& fd)
    {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }

    std::array<int, 2> m_fds{-1, -1};
};

run_result run(const std::string& path, const std::vector<std::string>& args, output where)
{
    pipe_pair out;
    pipe_pair err;

    posix_spawn_file_actions_t actions{};
    posix_spawn_file_actions_init(&actions);
    switch (where) {
    case output::pipe:
        posix_spawn_file_actions_adddup2(&actions, out.write_end(), STDOUT_FILENO);
        break;
    case output::full_device:
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
        break;
    case output::closed:
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
        break;
    }
    posix_spawn_file_actions_adddup2(&actions, err.write_end(), STDERR_FILENO);

    std::vector<std::string> words{path};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::system_error(spawned, std::generic_category(), "posix_spawn " + path);
    }

    out.close_write_end();
    err.close_write_end();
    run_result result;
    result.out = out.drain();
    result.err = err.drain();
    while (waitpid(pid, &result.status, 0) < 0) {
        if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "waitpid");
        }
    }
    return result;
}

testing::AssertionResult exited_with_zero(int status)
{
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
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
    const char* expected_output;
};

constexpr std::array programs = {
    program{"stackdemo", STACKDEMO_PATH, "5\n4\n3\n2\n1\n"},
    program{"vecdemo", VECDEMO_PATH, "0\n"},
};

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
        const run_result result = run(GetParam().path, args, output::pipe);
        EXPECT_EQ(result.out, GetParam().expected_output);
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(exited_with_zero(result.status));
    }
}

TEST_P(ProgramTest, ExitsZeroWhenStandardOutputFails)
{
    for (const output where : {output::full_device, output::closed}) {
        SCOPED_TRACE(where == output::closed ? "closed" : "/dev/full");
        const run_result result = run(GetParam().path, {}, where);
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(exited_with_zero(result.status));
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramTest, testing::ValuesIn(programs),
                         [](const testing::TestParamInfo<program>& test) {
                             return std::string(test.param.name);
                         });

} // namespace
