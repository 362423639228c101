"""Runs a program as a user would, through Python's subprocess, and tells what it showed of
itself: its standard output, its standard error and how it ended. program_test.py's rows use it.

What subprocess does not do is here, and only that: a socket as standard output or error, which
keeps each write apart; in the child before the program starts, its signals as a new process has
them, a descriptor closed, or a limit set; and, at the deadline, killing the program's whole
process group, not only the program.
"""

import enum
import os
import signal
import socket
import subprocess
import threading
from contextlib import ExitStack
from dataclasses import dataclass
from typing import Optional, Union

import pytest

from lessons.processes import signal_group

try:
    import resource
except ImportError:  # a system with no setrlimit, such as Windows
    resource = None

# A message socket's reads return one write each, of which this many bytes are kept.
LARGEST_WRITE = 65536

# Whether the system has signal masks, and so signals to set as a new process has them.
HAS_SIGNAL_MASKS = hasattr(signal, "pthread_sigmask")


class Output(enum.Enum):
    """Where a program's standard output, or its standard error, leads."""
    PIPE = "a pipe"
    # One write to each read, on a SOCK_SEQPACKET socket.
    MESSAGES = "a socket that keeps each write apart"
    # Every write fails with ENOSPC.
    FULL_DEVICE = "/dev/full"
    # No descriptor at all, so that every write fails with EBADF.
    CLOSED = "a closed descriptor"
    # A pipe whose reading end is closed before the program starts.
    NO_READER = "a pipe whose reader has gone"


@dataclass(frozen=True)
class Launch:
    """How a program is started. Standard input is this process's own."""
    out: Output = Output.PIPE
    # Standard error: a pipe, or a message socket where the row checks the report's one write.
    err: Output = Output.PIPE
    # The arguments after the program's own name.
    args: tuple = ()
    # The preload library, by its name in the build (program_test.py sets the loader up).
    preload: Optional[str] = None
    # Signals, by name, that the runner has blocked, and ignores, as it starts the program
    # (program_test.py makes this process such a runner).
    runner_blocks: tuple = ()


@dataclass(frozen=True)
class Shown:
    """What a program showed: each channel whole, as a string, or on a message socket as the
    tuple of its writes; and how it ended, in words: "exit status 1", "killed by SIGPIPE"."""
    out: Union[str, tuple]
    err: Union[str, tuple]
    end: str


def exited_with(status):
    return f"exit status {status}"


def killed_by(name):
    return f"killed by {name}"


def _ending(status):
    if status >= 0:
        return exited_with(status)
    try:
        return killed_by(signal.Signals(-status).name)
    except ValueError:
        return killed_by(f"signal {-status}")


class DeadlinePassed(Exception):
    """The program had not ended by its deadline, or left a process that still held its output
    open; its process group has been killed and the program reaped."""


def _channel(where, stack):
    """The child's end of a channel, and the parent's end to read, or None."""
    if where is Output.PIPE:
        read, write = os.pipe()
        stack.callback(os.close, read)
        return write, read
    if where is Output.NO_READER:
        read, write = os.pipe()
        os.close(read)
        return write, None
    if where is Output.MESSAGES:
        if not hasattr(socket, "SOCK_SEQPACKET") or not hasattr(socket, "AF_UNIX"):
            pytest.skip("this system has no SOCK_SEQPACKET socket to keep each write apart")
        try:
            mine, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        except OSError as error:
            pytest.skip(f"this system has no SOCK_SEQPACKET socket pair: {error}")
        stack.enter_context(mine)
        return theirs.detach(), mine
    if where is Output.FULL_DEVICE:
        if not os.path.exists("/dev/full"):
            pytest.skip("this system has no /dev/full")
        return os.open("/dev/full", os.O_WRONLY), None
    return None, None


def _read_all(source, into):
    """Reads a pipe until its end, or a message socket one write at a time until its end. An
    empty write on a socket reads as its end, too; the C library makes none."""
    while True:
        if isinstance(source, socket.socket):
            chunk = source.recv(LARGEST_WRITE)
        else:
            chunk = os.read(source, LARGEST_WRITE)
        if not chunk:
            return
        into.append(chunk)


def _text(chunks, where):
    texts = [chunk.decode("utf-8", errors="backslashreplace") for chunk in chunks]
    return tuple(texts) if where is Output.MESSAGES else "".join(texts)


def _default_signals():
    """Unblocks every signal and gives each that can be caught its default disposition. A
    blocked or an ignored signal stays so across exec, and a runner, a shell or a CI service,
    may have left SIGPIPE so; a caught one is reset by exec, but all are reset here alike."""
    signal.pthread_sigmask(signal.SIG_SETMASK, set())
    for number in signal.valid_signals() - {signal.SIGKILL, signal.SIGSTOP}:
        signal.signal(number, signal.SIG_DFL)


def run(command, how, env, deadline=10.0, address_space=None):
    """Runs command as how says, with the environment env and, if given, its address space
    limited to address_space bytes, and returns what it showed. Raises DeadlinePassed after
    deadline seconds. Skips the test where the system lacks what how asks for. The program
    starts with no signal blocked and each at its default, whatever this process's are."""
    needs_child_code = HAS_SIGNAL_MASKS or how.out is Output.CLOSED or address_space is not None

    def in_the_child():
        if HAS_SIGNAL_MASKS:
            _default_signals()
        if how.out is Output.CLOSED:
            os.close(1)
        if address_space is not None:
            resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))

    with ExitStack() as stack:
        out, read_out = _channel(how.out, stack)
        err, read_err = _channel(how.err, stack)
        # The readers start after the child does: code run in a child forked while other threads
        # run could wait for a lock that one of them holds.
        try:
            process = subprocess.Popen(
                command, stdout=out, stderr=err, env=env, start_new_session=True,
                preexec_fn=in_the_child if needs_child_code else None)
        except ValueError as error:
            # subprocess cannot run code in the child on this system (preexec_fn).
            pytest.skip(f"cannot prepare the child here: {error}")
        finally:
            for end in (out, err):
                if end is not None:
                    os.close(end)
        outputs, readers = _readers(read_out, read_err)
        status = _waited(process, readers, command, deadline)
    return Shown(_text(outputs["out"], how.out), _text(outputs["err"], how.err), _ending(status))


def _readers(read_out, read_err):
    """The outputs of a program as they are read, and the threads that read them, started."""
    outputs = {}
    readers = []
    for name, source in (("out", read_out), ("err", read_err)):
        outputs[name] = []
        if source is not None:
            reader = threading.Thread(target=_read_all, args=(source, outputs[name]))
            reader.start()
            readers.append(reader)
    return outputs, readers


def _waited(process, readers, command, deadline):
    """The status of a program once it has ended and its output is read whole; raises
    DeadlinePassed where either takes longer than deadline seconds, its group killed."""
    try:
        status = process.wait(timeout=deadline)
    except subprocess.TimeoutExpired:
        signal_group(process, signal.SIGKILL)
        process.wait()
        for reader in readers:
            reader.join()
        raise DeadlinePassed(f"{command} had not ended after {deadline} s, and was "
                             "killed") from None
    for reader in readers:
        reader.join(timeout=deadline)
    if any(reader.is_alive() for reader in readers):
        signal_group(process, signal.SIGKILL)
        for reader in readers:
            reader.join()
        raise DeadlinePassed(f"{command} ended, but left a process that held its output "
                             "open; its group was killed")
    return status


def why_no_limit():
    """Why an address-space limit cannot be set here, or None where it can."""
    if resource is None or not hasattr(resource, "RLIMIT_AS"):
        return "this system has no RLIMIT_AS to limit a program's address space"
    return None


def smallest_limit(runs, page):
    """The smallest limit on the address space, a whole number of pages, at which runs(limit)
    holds: found by doubling from 1 MiB until it holds, then halving the gap. None if it does not
    hold at 4 GiB. runs must hold at every limit above one at which it holds, as a program that
    runs under a limit runs under a larger one."""
    fails, holds = 0, 1 << 20
    while not runs(holds):
        if holds >= 4 << 30:
            return None
        fails, holds = holds, 2 * holds
    while holds - fails > page:
        middle = (fails + holds) // 2 // page * page
        if middle <= fails:
            break
        if runs(middle):
            holds = middle
        else:
            fails = middle
    return holds
