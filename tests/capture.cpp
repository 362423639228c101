#include "capture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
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

// The same file, at a descriptor above the three standard ones. A caller whose standard
// descriptors are closed gets its new descriptors there; the child would then put one of its own
// standard descriptors in place of another's, or keep one that closes at execve.
descriptor above_standard(descriptor fd)
{
    if (fd.get() > STDERR_FILENO) {
        return fd;
    }
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): fcntl is variadic in C's own header.
    descriptor moved(fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (moved.get() < 0) {
        fail(errno, "fcntl");
    }
    return moved;
}

channel make_pipe()
{
    std::array<int, 2> fds{};
    if (pipe2(fds.data(), O_CLOEXEC) != 0) {
        fail(errno, "pipe2");
    }
    channel made{descriptor(fds[0]), descriptor(fds[1])};
    return {above_standard(std::move(made.read_end)), above_standard(std::move(made.write_end))};
}

// A socket pair that keeps the boundary of every write: each read returns one write, whole.
channel make_message_channel()
{
    std::array<int, 2> fds{};
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds.data()) != 0) {
        fail(errno, "socketpair");
    }
    channel made{descriptor(fds[0]), descriptor(fds[1])};
    return {above_standard(std::move(made.read_end)), above_standard(std::move(made.write_end))};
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

// A started process, which leads a process group of its own. Unless it has been reaped, it is
// killed with its group and reaped when this goes out of scope, so that no path out of run(), an
// exception included, leaves it behind.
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
            // The group, which outlives its leader while any of its processes is left, and the
            // child itself, in case it could not make the group.
            kill(-m_pid, SIGKILL);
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

// The child's part, between fork and execve. A child of a process with threads may make only
// async-signal-safe calls here: each call below is on POSIX's list of them, but setrlimit, which
// glibc makes one system call, as it makes the others.
[[noreturn]] void start(int out, int err, int report, const launch& how, char* const* argv,
                        char* const* envp) noexcept
{
    const auto failed = [report](const char* call) { give_up(report, call); };
    // A group of its own, so that a deadline ends whatever the program has started too.
    if (setpgid(0, 0) != 0) {
        failed("setpgid");
    }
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

// How many bytes wait to be read from fd.
int queued(int fd) noexcept
{
    int bytes = 0;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): ioctl is variadic in C's own header.
    return ioctl(fd, FIONREAD, &bytes) == 0 ? bytes : 0;
}

// One read from a channel that poll has just watched, into buffer: its bytes, or nothing if it
// was not ready or the read was empty. A read of a message socket is empty for an empty write as
// well as at the end, so an empty read is the end only once every writer has closed the channel
// and nothing is left in it; poll then stops watching it. An empty write is dropped.
std::optional<std::string> read_ready(pollfd& p, std::vector<char>& buffer)
{
    if (p.fd < 0 || p.revents == 0) {
        return std::nullopt;
    }
    ssize_t n = 0;
    do {
        n = read(p.fd, buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0 || (n == 0 && (p.revents & POLLHUP) != 0 && queued(p.fd) == 0)) {
        p.fd = -1;
    }
    if (n <= 0) {
        return std::nullopt;
    }
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

// How far a run got by its deadline.
enum class progress { done, running, output_held };

// Reads both channels until every writer has closed them and the process has ended, which its
// pidfd tells. If the deadline passes first, says whether the process was still running, or had
// ended while another process still held its output.
progress drain(const descriptor& out, const descriptor& err, const descriptor& ended,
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
            return fds[2].fd >= 0 ? progress::running : progress::output_held;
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
    return progress::done;
}

// This process's environment, with each NAME=value of settings in place of its NAME.
std::vector<std::string> environment_with(const std::vector<std::string>& settings)
{
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const std::size_t equals = entry.find('=');
        // An entry without '=' has no name that a setting could replace; it is passed on as is.
        if (equals == std::string_view::npos) {
            entries.emplace_back(entry);
            continue;
        }
        const std::string_view name = entry.substr(0, equals + 1);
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

// Whether the system reaps this process's children itself, as it does when SIGCHLD is ignored,
// so that how a child ended is lost.
bool children_reaped_by_the_system()
{
    struct sigaction action {};
    sigaction(SIGCHLD, nullptr, &action);
    const bool ignored = (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
    return ignored || (action.sa_flags & SA_NOCLDWAIT) != 0;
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
                                 pid_t pid, bool ended)
    : std::runtime_error(
          ended ? path + " had ended, but a process it left still held its output after " +
                      std::to_string(deadline.count()) + " ms, and was killed with its group"
                : path + " had not ended after " + std::to_string(deadline.count()) +
                      " ms, and was killed with its group"),
      m_pid(pid)
{
}

shown run(const std::string& path, const launch& how)
{
    if (children_reaped_by_the_system()) {
        throw std::logic_error("capture::run: this process ignores SIGCHLD, so the system reaps "
                               "its children and how " +
                               path + " ended would be lost");
    }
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
        full = above_standard(std::move(full));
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
    if (const progress got = drain(out.read_end, err.read_end, ended, deadline, result);
        got != progress::done) {
        process.kill_and_reap();
        throw deadline_passed(path, how.deadline, pid, got == progress::output_held);
    }
    result.end = ending_of(process.reap());
    return result;
}

std::optional<std::size_t> smallest_limit(const std::function<bool(std::size_t)>& runs,
                                          std::size_t page)
{
    constexpr std::size_t largest = std::size_t{1} << 32;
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

} // namespace capture
