// How lifo and math::vec3i compare with what a user would write instead. Each case runs over
// N = 8 ... 65,536 elements; the complexity report fits the time of one pass to N, and the
// per_op counter gives the time of one operation. After the tables, the ratios between the
// classes and their standard-library or inline peers are printed, measured in the same run.

#include "stackdemo.h"
#include "vecdemo.h"

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <stack>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr std::int64_t smallest_n = 8;
constexpr std::int64_t largest_n = 65'536;

// An empty vector with room for capacity elements, for a standard stack to start from, so that
// no push in a measured pass reallocates.
std::vector<int> reserved(std::size_t capacity)
{
    std::vector<int> items;
    items.reserve(capacity);
    return items;
}

// The bounded semantics of lifo, written on a standard container with its capacity reserved:
// a push beyond the capacity is dropped and a pop on empty returns 0.
class bounded_std_stack {
public:
    explicit bounded_std_stack(std::size_t capacity)
        : m_capacity(capacity), m_stack(reserved(capacity))
    {
    }

    void push(int v)
    {
        if (m_stack.size() < m_capacity) {
            m_stack.push(v);
        }
    }

    int pop()
    {
        if (m_stack.empty()) {
            return 0;
        }
        const int v = m_stack.top();
        m_stack.pop();
        return v;
    }

private:
    std::size_t m_capacity;
    std::stack<int, std::vector<int>> m_stack;
};

// A standard stack with no checks at all: the caller never overfills it nor pops it empty.
class unchecked_std_stack {
public:
    explicit unchecked_std_stack(std::size_t capacity) : m_stack(reserved(capacity))
    {
    }

    void push(int v)
    {
        m_stack.push(v);
    }

    int pop()
    {
        const int v = m_stack.top();
        m_stack.pop();
        return v;
    }

private:
    std::stack<int, std::vector<int>> m_stack;
};

// Counts every one of the operations a pass performs, and reports the time of each.
void report_operations(benchmark::State& state, std::int64_t operations_per_pass)
{
    state.SetComplexityN(state.range(0));
    state.counters["per_op"] = benchmark::Counter(static_cast<double>(operations_per_pass),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}

// One pass fills a stack of capacity N and empties it again: N pushes, then N pops.
template <class Stack>
void fill_and_drain(benchmark::State& state)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    Stack stack(n);
    for (auto _ : state) {
        for (std::size_t i = 0; i < n; ++i) {
            stack.push(static_cast<int>(i));
        }
        // Every pop feeds a sum that the compiler must keep, one pop at a time: each pop reads
        // its element, and the loop cannot be turned into a vectorised reduction.
        std::int64_t sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            sum += stack.pop();
            benchmark::DoNotOptimize(sum);
        }
    }
    report_operations(state, 2 * state.range(0));
}

// Two arrays of N vectors with small components, so that no sum leaves the range of int.
std::pair<std::vector<math::vec3i>, std::vector<math::vec3i>> vectors(std::size_t n)
{
    std::vector<math::vec3i> a;
    std::vector<math::vec3i> b;
    a.reserve(n);
    b.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto k = static_cast<int>(i % 64);
        a.emplace_back(k - 32, 7 - k, k % 5);
        b.emplace_back(3 - k % 7, k - 20, 11 - k);
    }
    return {std::move(a), std::move(b)};
}

// One pass sums the dot products of N pairs of vectors, through vec3i::dot or written inline.
template <bool inline_expression>
void sum_of_dots(benchmark::State& state)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto [a, b] = vectors(n);
    for (auto _ : state) {
        int sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if constexpr (inline_expression) {
                sum += a[i].x * b[i].x + a[i].y * b[i].y + a[i].z * b[i].z;
            }
            else {
                sum += a[i].dot(b[i]);
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    report_operations(state, state.range(0));
}

void over_sizes(benchmark::internal::Benchmark* b)
{
    b->RangeMultiplier(2)->Range(smallest_n, largest_n)->Complexity(benchmark::oN);
}

BENCHMARK_TEMPLATE(fill_and_drain, lifo)->Name("lifo")->Apply(over_sizes);
BENCHMARK_TEMPLATE(fill_and_drain, bounded_std_stack)->Name("bounded_std_stack")->Apply(over_sizes);
BENCHMARK_TEMPLATE(fill_and_drain, unchecked_std_stack)
    ->Name("unchecked_std_stack")
    ->Apply(over_sizes);
BENCHMARK_TEMPLATE(sum_of_dots, false)->Name("vec3i_dot")->Apply(over_sizes);
BENCHMARK_TEMPLATE(sum_of_dots, true)->Name("inline_dot")->Apply(over_sizes);

struct comparison {
    const char* subject;
    const char* peer;
    double target;
};

constexpr std::array comparisons = {
    comparison{"lifo", "bounded_std_stack", 1.0},
    comparison{"lifo", "unchecked_std_stack", 1.1},
    comparison{"vec3i_dot", "inline_dot", 1.05},
};

// The console report, followed by the ratio of each class to its peer: the geometric mean over N
// of the ratio of their CPU times (the medians, where the runs are repeated).
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, as the library's own console report does.
    ratio_reporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular)
    {
    }

    void ReportRuns(const std::vector<Run>& reports) override
    {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports) {
            // A single run stands for itself; repeated runs are represented by their median.
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!run.error_occurred && (single || median)) {
                m_times[run.run_name.function_name][run.run_name.args] = run.GetAdjustedCPUTime();
            }
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        out << "\nCPU time ratios, geometric mean over N (targets are for reading, not checked):\n";
        for (const comparison& c : comparisons) {
            const auto subject = m_times.find(c.subject);
            const auto peer = m_times.find(c.peer);
            if (subject == m_times.end() || peer == m_times.end()) {
                continue;
            }
            double log_sum = 0;
            int sizes = 0;
            for (const auto& [args, time] : subject->second) {
                const auto peer_time = peer->second.find(args);
                if (peer_time != peer->second.end()) {
                    log_sum += std::log(time / peer_time->second);
                    ++sizes;
                }
            }
            if (sizes > 0) {
                out << "  " << c.subject << " / " << c.peer << ": " << std::exp(log_sum / sizes)
                    << " (target <= " << c.target << ")\n";
            }
        }
    }

private:
    // CPU time per pass, by benchmark name, then by N.
    std::map<std::string, std::map<std::string, double>> m_times;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
