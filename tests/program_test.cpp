// What the built programs show of themselves, run as a user would run them: standard output,
// standard error and how they end. Each scenario is one row of the table below: how a program is
// run, and what each program must show then. capture.h holds the machinery that runs them.

#include "capture.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using capture::exited_with;
using capture::killed_by;
using capture::output;

// What a program must show: its standard output as one write for each line, its standard error
// and its ending.
using expected = capture::shown;

expected stackdemo_results()
{
    return {{"5\n", "4\n", "3\n", "2\n", "1\n"}, "", exited_with(0)};
}

expected vecdemo_results()
{
    return {{"0\n"}, "", exited_with(0)};
}

expected write_error(const std::string& program, const std::string& reason)
{
    return {{}, program + ": cannot write to standard output: " + reason + "\n", exited_with(1)};
}

expected stackdemo_out_of_memory()
{
    return {{}, "stackdemo: out of memory\n", exited_with(1)};
}

struct scenario {
    const char* name;
    capture::launch how;
    expected stackdemo;
    expected vecdemo;
};

std::vector<scenario> scenarios()
{
    // clang-format off
    return {
        {"WithNoArguments", {},
         stackdemo_results(), vecdemo_results()},
        // Arguments are ignored, whatever they look like.
        {"WithArguments", {.args = {"ignored", "--help", "-v", ""}},
         stackdemo_results(), vecdemo_results()},
        // Each line is flushed as soon as it is ended, so it reaches the reader in a write of
        // its own.
        {"WritingEachLineByItself", {.where = output::messages},
         stackdemo_results(), vecdemo_results()},
        // Output that cannot be written is reported, in one line with the system's reason.
        {"OnAFullDevice", {.where = output::full_device},
         write_error("stackdemo", "No space left on device"),
         write_error("vecdemo", "No space left on device")},
        {"OnAClosedDescriptor", {.where = output::closed},
         write_error("stackdemo", "Bad file descriptor"),
         write_error("vecdemo", "Bad file descriptor")},
        // As with other tools that write to a pipe, a reader that has gone ends the program
        // quietly.
        {"WhenTheReaderHasGone", {.where = output::no_reader},
         {{}, "", killed_by(SIGPIPE)}, {{}, "", killed_by(SIGPIPE)}},
        // Both ways an array allocation can fail: an exhausted heap, which calls the program's
        // new-handler, and an allocator that throws std::bad_alloc without calling it, as a
        // replacement may. vecdemo allocates no array.
        {"WhenTheHeapIsExhausted", {.preload = {EXHAUSTED_HEAP_PATH}},
         stackdemo_out_of_memory(), vecdemo_results()},
        {"WhenNewThrows", {.preload = {THROWING_NEW_PATH}},
         stackdemo_out_of_memory(), vecdemo_results()},
    };
    // clang-format on
}

// One scenario, for one program.
struct run_case {
    const char* path;
    const char* name;
    capture::launch how;
    expected should;
};

void PrintTo(const run_case& c, std::ostream* os)
{
    *os << c.name;
}

template <expected scenario::*program>
std::vector<run_case> cases_of(const char* path)
{
    const std::vector<scenario> rows = scenarios();
    std::vector<run_case> cases;
    cases.reserve(rows.size());
    for (const scenario& row : rows) {
        cases.push_back({path, row.name, row.how, row.*program});
    }
    return cases;
}

std::string case_name(const testing::TestParamInfo<run_case>& info)
{
    return info.param.name;
}

class ProgramTest : public testing::TestWithParam<run_case> {};

TEST_P(ProgramTest, ShowsWhatItShould)
{
    const run_case& c = GetParam();
    const expected& should = c.should;
    const capture::shown actual = capture::run(c.path, c.how);
    // Only a message socket keeps the writes apart; a pipe may join them.
    EXPECT_EQ(actual.out(), should.out());
    if (c.how.where == output::messages) {
        EXPECT_EQ(actual.writes, should.writes);
    }
    EXPECT_EQ(actual.err, should.err);
    EXPECT_EQ(actual.end, should.end);
}

INSTANTIATE_TEST_SUITE_P(Stackdemo, ProgramTest,
                         testing::ValuesIn(cases_of<&scenario::stackdemo>(STACKDEMO_PATH)),
                         case_name);
INSTANTIATE_TEST_SUITE_P(Vecdemo, ProgramTest,
                         testing::ValuesIn(cases_of<&scenario::vecdemo>(VECDEMO_PATH)), case_name);

// A real limit on memory, as `ulimit -v` sets. Under every limit, a program either cannot be
// loaded at all, and the dynamic loader ends it with status 127, or it shows what it shows with
// no limit, or it ends with status 1 and one of the reports below. It is never ended by a signal.
struct limit_scenario {
    const char* name;
    output where;
    std::vector<std::string> stackdemo;
    std::vector<std::string> vecdemo;
};

std::vector<limit_scenario> limit_scenarios()
{
    // clang-format off
    return {
        {"OnAPipe", output::pipe,
         {stackdemo_out_of_memory().err},
         {}},
        // Once the stack is there, the write fails first, and is what is reported.
        {"OnAFullDevice", output::full_device,
         {stackdemo_out_of_memory().err, write_error("stackdemo", "No space left on device").err},
         {write_error("vecdemo", "No space left on device").err}},
    };
    // clang-format on
}

// One limit scenario, for one program.
struct limit_case {
    const char* path;
    const char* name;
    output where;
    std::vector<std::string> reports;
};

void PrintTo(const limit_case& c, std::ostream* os)
{
    *os << c.name;
}

template <std::vector<std::string> limit_scenario::*program>
std::vector<limit_case> limit_cases_of(const char* path)
{
    const std::vector<limit_scenario> rows = limit_scenarios();
    std::vector<limit_case> cases;
    cases.reserve(rows.size());
    for (const limit_scenario& row : rows) {
        cases.push_back({path, row.name, row.where, row.*program});
    }
    return cases;
}

std::string limit_case_name(const testing::TestParamInfo<limit_case>& info)
{
    return info.param.name;
}

class MemoryLimitTest : public testing::TestWithParam<limit_case> {
protected:
    void SetUp() override
    {
#if defined(PROGRAMS_UNDER_ADDRESS_SANITIZER)
        GTEST_SKIP() << "AddressSanitizer reserves far more address space than any limit here";
#endif
#if defined(PROGRAMS_UNDER_COVERAGE)
        // The new-handler is still covered, through the preload that exhausts the heap.
        GTEST_SKIP() << "the coverage runtime reports on standard error when it cannot allocate";
#endif
        m_unlimited = capture::run(GetParam().path, {.where = GetParam().where});
    }

    // What the program shows with its address space limited to limit bytes.
    [[nodiscard]] static capture::shown run_under(std::size_t limit)
    {
        return capture::run(GetParam().path, {.where = GetParam().where, .address_space = limit});
    }

    // Whether a run under a limit ended as it may.
    [[nodiscard]] testing::AssertionResult ended_by_itself(const capture::shown& result) const
    {
        if (result.end.how == capture::ending::killed) {
            return testing::AssertionFailure()
                   << capture::describe(result.end) << ", standard error: " << result.err;
        }
        if (same_as_unlimited(result)) {
            return testing::AssertionSuccess();
        }
        const std::vector<std::string>& reports = GetParam().reports;
        const bool loader_failed = result.end == exited_with(127);
        const bool reported =
            result.end == exited_with(1) &&
            std::find(reports.begin(), reports.end(), result.err) != reports.end();
        if (result.out().empty() && (loader_failed || reported)) {
            return testing::AssertionSuccess();
        }
        return testing::AssertionFailure()
               << capture::describe(result.end) << ", standard output: \"" << result.out()
               << "\", standard error: \"" << result.err << "\"";
    }

    [[nodiscard]] bool same_as_unlimited(const capture::shown& result) const
    {
        return result.out() == m_unlimited.out() && result.err == m_unlimited.err &&
               result.end == m_unlimited.end;
    }

    // The smallest limit, a whole number of pages, at which the program shows what it shows with
    // no limit; or nothing, if a limit of 4 GiB is not enough.
    [[nodiscard]] std::optional<std::size_t> smallest_limit_that_runs() const
    {
        return capture::smallest_limit(
            [this](std::size_t limit) { return same_as_unlimited(run_under(limit)); }, page);
    }

    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // What the program shows with no limit.
    capture::shown m_unlimited;
};

// Page by page from the smallest limit at which the program runs down to the largest at which
// it cannot be loaded, then in steps of 16 pages from half the limit at which it cannot be
// loaded to twice the one at which it runs.
TEST_P(MemoryLimitTest, EndsByItselfUnderEveryLimit)
{
    const std::optional<std::size_t> runs = smallest_limit_that_runs();
    ASSERT_TRUE(runs) << "it did not run under any limit up to 4 GiB";

    std::optional<std::size_t> unloadable;
    for (std::size_t limit = *runs; !unloadable && limit > page; limit -= page) {
        const capture::shown result = run_under(limit);
        ASSERT_TRUE(ended_by_itself(result)) << "under " << limit / 1024 << " KiB";
        if (result.end == exited_with(127)) {
            unloadable = limit;
        }
    }
    ASSERT_TRUE(unloadable) << "the loader worked under every limit";
    const std::size_t step = 16 * page;
    for (std::size_t limit = *unloadable / 2; limit < 2 * *runs; limit += step) {
        EXPECT_TRUE(ended_by_itself(run_under(limit))) << "under " << limit / 1024 << " KiB";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stackdemo, MemoryLimitTest,
    testing::ValuesIn(limit_cases_of<&limit_scenario::stackdemo>(STACKDEMO_PATH)), limit_case_name);
INSTANTIATE_TEST_SUITE_P(Vecdemo, MemoryLimitTest,
                         testing::ValuesIn(limit_cases_of<&limit_scenario::vecdemo>(VECDEMO_PATH)),
                         limit_case_name);

} // namespace
