#include "capture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

// The environment of this process, as POSIX has an application declare it. glibc declares it
// as well, but only when _GNU_SOURCE is defined, which g++ and clang++ happen to do for C++.
// NOLINTNEXTLINE(readability-redundant-declaration,cppcoreguidelines-avoid-non-const-global-variables)
extern char** environ;

namespace capture {

namespace {

using clock_type = std::chrono::steady_clock;

constexpr std::size_t max_write = std::size_t{64} << 10;

[[noreturn]] void fail(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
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

// The two ends of a pipe or a socket pair: the child writes into one, run() reads the other.
struct channel {
    descriptor read_end;
    descriptor write_end;
};

channel make_pipe()
{
    std::array<int, 2> fds{};
    if (pipe2(fds.data(), O_CLOEXEC) != 0) {
        fail(errno, "pipe2");
    }
    return {descriptor(fds[0]), descriptor(fds[1])};
}

// A socket pair that keeps the boundary of every write: each read returns one write, whole.
channel make_message_channel()
{
    std::array<int, 2> fds{};
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds.data()) != 0) {
        fail(errno, "socketpair");
    }
    return {descriptor(fds[0]), descriptor(fds[1])};
}

// The status of pid once it has ended, or nothing, with errno set, if it cannot be waited for.
std::optional<int> wait_for(pid_t pid) noexcept
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return std::nullopt;
        }
    }
    return status;
}

// A started process. Unless it has been reaped, it is killed and reaped when this goes out of
// scope, so that no path out of run(), an exception included, leaves it behind.
class child {
public:
    explicit child(pid_t pid) : m_pid(pid)
    {
    }
    child(const child&) = delete;
    child& operator=(const child&) = delete;
    ~child()
    {
        kill_and_reap();
    }

    [[nodiscard]] pid_t pid() const
    {
        return m_pid;
    }

    void kill_and_reap() noexcept
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            static_cast<void>(wait_for(std::exchange(m_pid, -1)));
        }
    }

    // Waits for the process to end and returns its status.
    int reap()
    {
        const std::optional<int> status = wait_for(std::exchange(m_pid, -1));
        if (!status) {
            fail(errno, "waitpid");
        }
        return *status;
    }

private:
    pid_t m_pid;
};

// What the child sends back when it cannot start the program: the call that failed, and its
// errno. The call's name is a literal, at the same address in the child and in this process.
struct start_failure {
    const char* call;
    int error;
};

// Sends the call that failed and its errno through report, and ends the child.
[[noreturn]] void give_up(int report, const char* call) noexcept
{
    const start_failure failure{call, errno};
    [[maybe_unused]] const ssize_t sent = write(report, &failure, sizeof failure);
    _exit(127);
}

// The child's part, between fork and execve, where only async-signal-safe calls are allowed.
[[noreturn]] void start(int out, int err, int report, const launch& how, char* const* argv,
                        char* const* envp) noexcept
{
    const auto failed = [report](const char* call) { give_up(report, call); };
    if (how.where == output::closed) {
        close(STDOUT_FILENO);
    }
    else if (dup2(out, STDOUT_FILENO) < 0) {
        failed("dup2");
    }
    if (dup2(err, STDERR_FILENO) < 0) {
        failed("dup2");
    }
    // A handler does not outlive execve, but an ignored signal and the mask do.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        // SIGKILL, SIGSTOP and the C library's own signals refuse; the rest are reset.
        sigaction(signal, &default_action, nullptr);
    }
    sigset_t none{};
    sigemptyset(&none);
    if (const int error = pthread_sigmask(SIG_SETMASK, &none, nullptr); error != 0) {
        errno = error;
        failed("pthread_sigmask");
    }
    if (how.address_space) {
        const rlimit limit{*how.address_space, *how.address_space};
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            failed("setrlimit");
        }
    }
    execve(argv[0], argv, envp);
    give_up(report, "execve");
}

// One read from a channel that poll has just watched, into buffer: its bytes, or nothing if it
// was not ready. At the end of the channel, once every writer has closed it, poll stops watching
// it.
std::optional<std::string> read_ready(pollfd& p, std::vector<char>& buffer)
{
    if (p.fd < 0 || p.revents == 0) {
        return std::nullopt;
    }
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

// Reads both channels until every writer has closed them and the process has ended, which its
// pidfd tells. Returns false if the deadline passes first.
bool drain(const descriptor& out, const descriptor& err, const descriptor& ended,
           clock_type::time_point deadline, shown& result)
{
    std::array<pollfd, 3> fds{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0},
                              pollfd{ended.get(), POLLIN, 0}};
    // A read from a message socket returns one write, cut to the size of the buffer.
    std::vector<char> buffer(max_write);
    while (fds[0].fd >= 0 || fds[1].fd >= 0 || fds[2].fd >= 0) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_type::now());
        if (left.count() <= 0) {
            return false;
        }
        const int ready = poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            fail(errno, "poll");
        }
        if (ready <= 0) {
            continue;
        }
        if (fds[2].revents != 0) {
            fds[2].fd = -1;
        }
        if (std::optional<std::string> text = read_ready(fds[0], buffer)) {
            result.writes.push_back(std::move(*text));
        }
        if (std::optional<std::string> text = read_ready(fds[1], buffer)) {
            result.err += *text;
        }
    }
    return true;
}

// This process's environment, with each NAME=value of settings in place of its NAME.
std::vector<std::string> environment_with(const std::vector<std::string>& settings)
{
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& setting : settings) {
            replaced = replaced || setting.starts_with(name);
        }
        if (!replaced) {
            entries.emplace_back(entry);
        }
    }
    entries.insert(entries.end(), settings.begin(), settings.end());
    return entries;
}

// The settings that how asks for, its preloads among them.
std::vector<std::string> settings_of(const launch& how)
{
    std::vector<std::string> settings = how.environment;
    if (!how.preload.empty()) {
        std::string libraries;
        for (const std::string& library : how.preload) {
            libraries += (libraries.empty() ? "" : ":") + library;
        }
        settings.push_back("LD_PRELOAD=" + libraries);
        // run() starts one child at a time, and no other thread changes the environment.
        const char* const asan = std::getenv("ASAN_OPTIONS"); // NOLINT(concurrency-mt-unsafe)
        settings.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                           ":verify_asan_link_order=0");
    }
    return settings;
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

ending ending_of(int status)
{
    return WIFSIGNALED(status) ? killed_by(WTERMSIG(status)) : exited_with(WEXITSTATUS(status));
}

} // namespace

ending exited_with(int status)
{
    return {ending::exited, status};
}

ending killed_by(int signal)
{
    return {ending::killed, signal};
}

std::string describe(const ending& end)
{
    if (end.how == ending::exited) {
        return "exit status " + std::to_string(end.number);
    }
    const char* name = sigdescr_np(end.number);
    return "killed by signal " + std::to_string(end.number) + " (" +
           (name != nullptr ? name : "unknown") + ")";
}

void PrintTo(const ending& end, std::ostream* os)
{
    *os << describe(end);
}

std::string shown::out() const
{
    std::string text;
    for (const std::string& piece : writes) {
        text += piece;
    }
    return text;
}

deadline_passed::deadline_passed(const std::string& path, std::chrono::milliseconds deadline,
                                 pid_t pid)
    : std::runtime_error(path + " had not ended after " + std::to_string(deadline.count()) +
                         " ms, and was killed"),
      m_pid(pid)
{
}

shown run(const std::string& path, const launch& how)
{
    channel out = how.where == output::messages ? make_message_channel() : make_pipe();
    channel err = make_pipe();
    channel report = make_pipe();
    descriptor full;
    if (how.where == output::full_device) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): open is variadic in C's own header.
        full.reset(open("/dev/full", O_WRONLY | O_CLOEXEC));
        if (full.get() < 0) {
            fail(errno, "open /dev/full");
        }
    }
    else if (how.where == output::no_reader) {
        out.read_end.reset();
    }
    const int child_out = how.where == output::full_device ? full.get() : out.write_end.get();

    std::vector<std::string> words{path};
    words.insert(words.end(), how.args.begin(), how.args.end());
    std::vector<std::string> settings = environment_with(settings_of(how));
    const std::vector<char*> argv = pointers_to(words);
    const std::vector<char*> envp = pointers_to(settings);

    const auto deadline = clock_type::now() + how.deadline;
    const pid_t pid = fork();
    if (pid < 0) {
        fail(errno, "fork");
    }
    if (pid == 0) {
        start(child_out, err.write_end.get(), report.write_end.get(), how, argv.data(),
              envp.data());
    }
    child process(pid);
    out.write_end.reset();
    err.write_end.reset();
    full.reset();
    report.write_end.reset();

    // The report channel closes at execve, or carries the reason the program did not start.
    start_failure failure{};
    ssize_t n = 0;
    do {
        n = read(report.read_end.get(), &failure, sizeof failure);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        fail(errno, "read");
    }
    if (n > 0) {
        fail(failure.error, std::string(failure.call) + " " + path);
    }

    // A descriptor that becomes readable when the process ends, so that one poll waits for its
    // output and its end together. It is asked of the kernel directly: glibc 2.36 declares its
    // pidfd_open without C linkage, so a C++ program cannot link it.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): syscall is the kernel's own interface.
    const descriptor ended(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (ended.get() < 0) {
        fail(errno, "pidfd_open");
    }
    shown result;
    if (!drain(out.read_end, err.read_end, ended, deadline, result)) {
        process.kill_and_reap();
        throw deadline_passed(path, how.deadline, pid);
    }
    result.end = ending_of(process.reap());
    return result;
}

} // namespace capture
