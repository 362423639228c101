// The child processes that run the model test's programs: one after another, in one process for
// as long as each passes, each within a deadline, with what a failing one wrote kept, and read
// for the lines of a sanitizer's report that say what went wrong.
//
// They need POSIX's fork, which every system that the sanitize preset builds on has.

#ifndef CHILD_PROGRAMS_H
#define CHILD_PROGRAMS_H

#include "address_sanitizer.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lifo_model {

// How a program ran in its child process: whether it passed, and where it did not, its exit
// status, or the signal that ended it, and what it wrote to standard error, where the model's
// words and the sanitizers' reports go. A program passes only once the child says so: one that
// ended the child before it finished, with any status, failed.
struct child_run {
    bool passed = false;
    bool exited = false;
    int status = 0;
    bool timed_out = false;
    std::string words;
};

// The exit status of a program that the model found wrong; a sanitizer exits with 1.
inline constexpr int wrong = 3;
// The most of a child's words that are kept.
inline constexpr std::size_t words_kept = 1U << 16U;

// Reads or writes all of the bytes, through a pipe; false where the other end has gone.
inline bool read_all(int fd, void* data, std::size_t size)
{
    auto* at = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::read(fd, at, size);
        if (got <= 0) {
            return false;
        }
        at += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

inline bool write_all(int fd, const void* data, std::size_t size)
{
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t put = ::write(fd, at, size);
        if (put <= 0) {
            return false;
        }
        at += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

// A program, as its statements' numbers.
using encoded_program = std::vector<std::array<std::uint64_t, 6>>;

// A child process that runs programs one after another, for as long as each passes: a run of
// passing programs costs one fork, and each failing program, which ends the child, one more. A
// program that passes leaves nothing behind it: its stacks are destroyed, and every array that
// it allocated is released. run_program runs one program, and returns 0 where it passes, or the
// child's exit status, having written what went wrong to standard error.
template <class runner>
class worker {
public:
    explicit worker(runner run_program) : m_run(std::move(run_program))
    {
    }
    worker(const worker&) = delete;
    worker& operator=(const worker&) = delete;
    worker(worker&&) = delete;
    worker& operator=(worker&&) = delete;
    ~worker()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            static_cast<void>(ended());
        }
    }

    // Runs the program in the child, within the deadline, and says how it ended.
    child_run run(const encoded_program& program, std::chrono::milliseconds deadline)
    {
        if (m_pid <= 0) {
            start();
        }
        const std::uint64_t count = program.size();
        static_cast<void>(write_all(m_programs, &count, sizeof count) &&
                          write_all(m_programs, program.data(), count * sizeof(program[0])));
        child_run run;
        const auto end = std::chrono::steady_clock::now() + deadline;
        std::array<pollfd, 2> wait{pollfd{m_replies, POLLIN, 0}, pollfd{m_words, POLLIN, 0}};
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 ||
                ::poll(wait.data(), wait.size(), static_cast<int>(left.count())) == 0) {
                run.timed_out = true;
                ::kill(m_pid, SIGKILL);
                break;
            }
            if (wait[1].revents != 0 && !take_words(run.words)) {
                wait[1].fd = -1;
            }
            if (wait[0].revents != 0) {
                char passed = 0;
                if (::read(m_replies, &passed, 1) == 1) {
                    return {true, true, 0, false, {}};
                }
                break;
            }
        }
        // The child has ended, or been ended: what it wrote last, and how it ended.
        while (!run.timed_out && take_words(run.words)) {
        }
        const int status = ended();
        run.exited = WIFEXITED(status);
        run.status = run.exited ? WEXITSTATUS(status) : WTERMSIG(status);
        return run;
    }

private:
    void start()
    {
        std::array<int, 2> programs{};
        std::array<int, 2> replies{};
        std::array<int, 2> words{};
        if (::pipe(programs.data()) != 0 || ::pipe(replies.data()) != 0 ||
            ::pipe(words.data()) != 0) {
            throw std::runtime_error("no pipe for a child process");
        }
        // What is buffered is written once, by the parent, not again by the child as it ends.
        static_cast<void>(std::fflush(nullptr));
        m_pid = ::fork();
        if (m_pid < 0) {
            throw std::runtime_error("no child process");
        }
        if (m_pid == 0) {
            ::close(programs[1]);
            ::close(replies[0]);
            ::close(words[0]);
            ::dup2(words[1], STDERR_FILENO);
#ifdef EXERCISES_ADDRESS_SANITIZER
            // To the pipe, not to the report files of the test.
            __sanitizer_set_report_path("stderr");
#endif
            serve(programs[0], replies[1]);
        }
        ::close(programs[0]);
        ::close(replies[1]);
        ::close(words[1]);
        m_programs = programs[1];
        m_replies = replies[0];
        m_words = words[0];
    }

    // The child's loop: each program that it is given, run, until one fails or none is left.
    [[noreturn]] void serve(int programs, int replies)
    {
        std::uint64_t count = 0;
        while (read_all(programs, &count, sizeof count)) {
            encoded_program program(count);
            if (!read_all(programs, program.data(), count * sizeof(program[0]))) {
                break;
            }
            const int status = m_run(program);
            const char passed = 1;
            if (status != 0 || !write_all(replies, &passed, 1)) {
                ::_exit(status);
            }
        }
        ::_exit(0);
    }

    // Reads what the child wrote, where it wrote more; false at its end.
    bool take_words(std::string& words) const
    {
        std::array<char, 4096> chunk{};
        const ssize_t got = ::read(m_words, chunk.data(), chunk.size());
        if (got <= 0) {
            return false;
        }
        if (words.size() < words_kept) {
            words.append(chunk.data(), static_cast<std::size_t>(got));
        }
        return true;
    }

    // Reaps the child, closes its pipes, and returns its status.
    int ended()
    {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        for (const int fd : {m_programs, m_replies, m_words}) {
            ::close(fd);
        }
        m_pid = -1;
        return status;
    }

    runner m_run;
    pid_t m_pid = -1;
    int m_programs = -1;
    int m_replies = -1;
    int m_words = -1;
};

// The lines of a sanitizer's report that say what went wrong, and where in the learner's code:
// its ERROR or runtime error line, the access it names, and the frames of the first stack that
// are in stackdemo.cpp or stackdemo.h.
inline std::string sanitizer_words(const std::string& report)
{
    std::istringstream lines(report);
    std::string line;
    std::string said;
    bool in_stack = false;
    bool stack_done = false;
    while (std::getline(lines, line)) {
        const std::size_t error = line.find("ERROR: ");
        if (said.empty() && error != std::string::npos) {
            std::string headline = line.substr(error + 7);
            for (const char* cut : {" on address", " on unknown address", " on 0x", " (pc "}) {
                headline = headline.substr(0, headline.find(cut));
            }
            said = "    " + headline + "\n";
        }
        else if (said.empty() && line.find("runtime error: ") != std::string::npos) {
            said = "    " + line + "\n";
        }
        else if (line.starts_with("READ of") || line.starts_with("WRITE of")) {
            said += "    " + line.substr(0, line.find(" at 0x")) + "\n";
        }
        else if (!said.empty() && line.starts_with("    #") && !stack_done) {
            // A frame is "#N 0x... in FUNCTION FILE:LINE", or as the runner's
            // stack_trace_format shapes it, "#N FUNCTION FILE:LINE".
            in_stack = true;
            std::string frame = line.substr(std::min(line.find(' ', 5), line.size() - 1) + 1);
            if (frame.starts_with("0x") && frame.find(" in ") != std::string::npos) {
                frame = frame.substr(frame.find(" in ") + 4);
            }
            if (frame.find("stackdemo.") != std::string::npos) {
                said += "      in " + frame + "\n";
            }
        }
        else if (in_stack) {
            stack_done = true;
        }
    }
    if (said.empty()) {
        std::istringstream all(report.substr(0, std::min<std::size_t>(report.size(), 2000)));
        for (std::string kept; std::getline(all, kept);) {
            said += "    " + kept + "\n";
        }
    }
    return said;
}

// The name of a signal that may end a program.
inline std::string signal_name(int signal)
{
    for (const auto& [number, name] : {std::pair{SIGABRT, "SIGABRT"},
                                       {SIGSEGV, "SIGSEGV"},
                                       {SIGBUS, "SIGBUS"},
                                       {SIGFPE, "SIGFPE"},
                                       {SIGILL, "SIGILL"},
                                       {SIGKILL, "SIGKILL"}}) {
        if (number == signal) {
            return name;
        }
    }
    return "signal " + std::to_string(signal);
}

} // namespace lifo_model

#endif
