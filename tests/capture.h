#ifndef CAPTURE_H
#define CAPTURE_H

// Runs a program as a user would from a terminal, and captures everything it shows of itself:
// its standard output, its standard error and how it ended.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace capture {

// Where the program's standard output leads.
enum class output {
    pipe,        // a pipe that run() reads
    messages,    // a socket that keeps each write apart, so that each read returns one write
    full_device, // /dev/full, where every write fails with ENOSPC
    closed,      // no descriptor at all, so that every write fails with EBADF
    no_reader,   // a pipe whose reading end is already closed, so that a write raises SIGPIPE
};

// How a program is started. Standard input is this process's own; standard error is a pipe that
// run() reads.
struct launch {
    output where = output::pipe;
    // The arguments after the program's own name.
    std::vector<std::string> args;
    // NAME=value settings, each replacing any setting of that NAME in this process's environment,
    // which the program gets besides.
    std::vector<std::string> environment;
    // Libraries that the dynamic loader loads ahead of all others (LD_PRELOAD). AddressSanitizer's
    // check that it is loaded first is turned off for them, as it would refuse to start.
    std::vector<std::string> preload;
    // A limit on the program's address space in bytes, as `ulimit -v` sets in KiB, set in the
    // child itself before the program is loaded.
    std::optional<std::size_t> address_space;
    // When the program has not ended by then, it is killed and run() throws deadline_passed.
    std::chrono::milliseconds deadline{10'000};
};

// How a run ended: with an exit status, or killed by a signal.
struct ending {
    enum kind { exited, killed } how = exited;
    int number = 0;

    bool operator==(const ending&) const = default;
};

ending exited_with(int status);
ending killed_by(int signal);
// "exit status 1", "killed by signal 13 (Broken pipe)".
std::string describe(const ending& end);
void PrintTo(const ending& end, std::ostream* os);

// What a run showed of itself.
struct shown {
    // Standard output as the reads returned it. On output::messages each entry is one write,
    // of which only the first 64 KiB are kept; on a pipe, writes may be joined or split.
    std::vector<std::string> writes;
    std::string err;
    ending end;

    // Standard output, whole.
    [[nodiscard]] std::string out() const;
};

// The program had not ended by its deadline. It has been killed and reaped by the time this is
// thrown, so that it is no longer a child of this process.
class deadline_passed : public std::runtime_error {
public:
    deadline_passed(const std::string& path, std::chrono::milliseconds deadline, pid_t pid);

    [[nodiscard]] pid_t pid() const
    {
        return m_pid;
    }

private:
    pid_t m_pid;
};

// Starts the program at path as asked, with every signal at its default action and none blocked,
// whatever this process blocks or ignores. Reads its standard output and standard error as it
// writes them, whatever their size, until it has ended, then reaps it. Only that child is waited
// for; any other child of this process is left alone.
//
// Throws std::system_error when the program cannot be started (execve's error, such as ENOENT),
// or when a call of the run's own fails; the child, if there is one, has been killed and reaped
// by then. A status of 127 is therefore never this function's: it is the program's, or the
// dynamic loader's when it could not load the program's libraries.
shown run(const std::string& path, const launch& how = {});

} // namespace capture

#endif
