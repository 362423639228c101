#ifndef CAPTURE_H
#define CAPTURE_H

// Runs a program as a user would from a terminal, and captures everything it shows of itself:
// its standard output, its standard error and how it ended.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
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
    // which the program gets besides; an entry of it without '=' is passed on as it is.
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
    // of which only the first 64 KiB are kept, and an empty write is dropped; on a pipe, writes
    // may be joined or split.
    std::vector<std::string> writes;
    std::string err;
    ending end;

    // Standard output, whole.
    [[nodiscard]] std::string out() const;
};

// The program had not ended by its deadline, or had ended but left a process that still held
// its output open. It ran in a process group of its own, which has been killed by the time this
// is thrown, and the program has been reaped, so that it is no longer a child of this process.
class deadline_passed : public std::runtime_error {
public:
    deadline_passed(const std::string& path, std::chrono::milliseconds deadline, pid_t pid,
                    bool ended);

    [[nodiscard]] pid_t pid() const
    {
        return m_pid;
    }

private:
    pid_t m_pid;
};

// Starts the program at path as asked, in a process group of its own, with every signal at its
// default action and none blocked, whatever this process blocks or ignores, and works whichever
// of this process's standard descriptors are closed. Reads its standard output and standard
// error as it writes them, whatever their size, until it has ended and every process that held
// them has closed them, then reaps it. Only that child is waited for; any other child of this
// process is left alone.
//
// Throws std::system_error when the program cannot be started (execve's error, such as ENOENT),
// or when a call of the run's own fails; the child, if there is one, has been killed and reaped
// by then. A status of 127 is therefore never this function's: it is the program's, or the
// dynamic loader's when it could not load the program's libraries. Throws std::logic_error,
// starting nothing, when this process ignores SIGCHLD: the system then reaps its children
// itself, and how the program ended could not be known.
shown run(const std::string& path, const launch& how = {});

// The smallest limit on the address space, a whole number of pages, at which runs holds: found by
// doubling from 1 MiB until it holds, then halving the gap. Nothing if it does not hold at 4 GiB.
// runs must hold at every limit above one at which it holds, as a program that runs under a
// limit runs under a larger one.
std::optional<std::size_t> smallest_limit(const std::function<bool(std::size_t)>& runs,
                                          std::size_t page);

} // namespace capture

#endif
