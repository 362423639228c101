// How lifo and math::vec3i compare with what a user would pick instead. Each case runs over
// N = 8 ... 32,768 elements and reports its CPU time per pass, with the number of operations in
// a pass as the counter "ops". This program only measures: bench/report.py reads its JSON
// output (--benchmark_out) and draws the charts and the table of ratios.

#include "stackdemo.h"
#include "vecdemo.h"

#include <Eigen/Core>
#include <boost/container/static_vector.hpp>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <stack>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr std::size_t smallest_n = 8;
constexpr std::size_t largest_n = 32'768;
constexpr std::size_t n_multiplier = 4;

// Makes the compiler treat v as read and changed at this point, in a register, without touching
// memory. One of these per operation keeps each push, pop and dot a scalar operation of its own:
// the loop cannot be vectorised, folded or strength-reduced around it, and, unlike
// benchmark::DoNotOptimize, it is no memory clobber that would force other values to be
// reloaded. It compiles to no instruction.
template <class T>
void keep(T& v)
{
    asm volatile("" : "+r"(v));
}

// An empty vector with room for capacity elements, for a standard stack to start from, so that
// no push in a measured pass reallocates.
std::vector<int> reserved(std::size_t capacity)
{
    std::vector<int> items;
    items.reserve(capacity);
    return items;
}

// The bounded semantics of lifo on a standard stack with its capacity reserved: a push beyond
// the capacity is dropped and a pop on empty returns 0.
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

// The same bounded semantics on the fixed-capacity container people reach for, whose capacity
// is part of its type and whose elements live inside it.
template <std::size_t capacity>
class bounded_static_vector {
public:
    void push(int v)
    {
        if (m_items.size() < capacity) {
            m_items.push_back(v);
        }
    }

    int pop()
    {
        if (m_items.empty()) {
            return 0;
        }
        const int v = m_items.back();
        m_items.pop_back();
        return v;
    }

private:
    boost::container::static_vector<int, capacity> m_items;
};

// A standard stack with no bound of its own, for scale: the caller never overfills it nor pops it
// empty. Its pop tests nothing; its push, the vector's push_back, still tests the capacity.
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

// One pass fills a stack of capacity n and empties it again: n pushes, then n pops whose sum is
// kept.
template <class Stack>
void fill_and_drain(benchmark::State& state, Stack& stack, std::size_t n)
{
    for (auto _ : state) {
        for (std::size_t i = 0; i < n; ++i) {
            auto v = static_cast<int>(i);
            keep(v);
            stack.push(v);
        }
        std::int64_t sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            int v = stack.pop();
            keep(v);
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["ops"] = static_cast<double>(2 * n);
}

// A stack whose capacity is given when it is made, as lifo's is.
template <class Stack>
void fill_and_drain(benchmark::State& state)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    Stack stack(n);
    fill_and_drain(state, stack, n);
}

// A static_vector, whose capacity is part of its type: one instantiation for each capacity. The
// pass still takes its length from the run, as the other cases do, and not from the type.
template <std::size_t capacity>
void fill_and_drain_static_vector(benchmark::State& state)
{
    bounded_static_vector<capacity> stack;
    fill_and_drain(state, stack, static_cast<std::size_t>(state.range(0)));
}

// n pairs of vectors with small components, so that no sum leaves the range of int, in the
// vector type of each implementation. Each pair lies together, so that a pass walks one array
// with one pointer whatever the implementation.
template <class Vector>
std::vector<std::pair<Vector, Vector>> vector_pairs(std::size_t n)
{
    std::vector<std::pair<Vector, Vector>> pairs;
    pairs.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto k = static_cast<int>(i % 64);
        pairs.emplace_back(Vector(k - 32, 7 - k, k % 5), Vector(3 - k % 7, k - 20, 11 - k));
    }
    return pairs;
}

int inline_dot(const math::vec3i& a, const math::vec3i& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

int member_dot(const math::vec3i& a, const math::vec3i& b)
{
    return a.dot(b);
}

int eigen_dot(const Eigen::Vector3i& a, const Eigen::Vector3i& b)
{
    return a.dot(b);
}

// One pass sums the dot products of n pairs of vectors.
template <class Vector, int (*dot)(const Vector&, const Vector&)>
void sum_of_dots(benchmark::State& state)
{
    const auto pairs = vector_pairs<Vector>(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (const auto& [a, b] : pairs) {
            int d = dot(a, b);
            keep(d);
            sum += d;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["ops"] = static_cast<double>(pairs.size());
}

// N = 8, 32, 128, ... 32,768.
void over_sizes(benchmark::internal::Benchmark* b)
{
    for (std::size_t n = smallest_n; n <= largest_n; n *= n_multiplier) {
        b->Arg(static_cast<std::int64_t>(n));
    }
    b->Unit(benchmark::kNanosecond);
}

BENCHMARK_TEMPLATE(fill_and_drain, lifo)->Name("lifo")->Apply(over_sizes);
BENCHMARK_TEMPLATE(fill_and_drain, bounded_std_stack)->Name("bounded_std_stack")->Apply(over_sizes);
BENCHMARK_TEMPLATE(fill_and_drain, unchecked_std_stack)
    ->Name("unchecked_std_stack")
    ->Apply(over_sizes);
// A static_vector's capacity is part of its type, so it has a case of its own for each N of
// over_sizes, all under one name.
template <std::size_t capacity>
void static_vector_case(benchmark::internal::Benchmark* b)
{
    b->Name("bounded_static_vector")
        ->Arg(static_cast<std::int64_t>(capacity))
        ->Unit(benchmark::kNanosecond);
}

BENCHMARK_TEMPLATE(fill_and_drain_static_vector, 8)->Apply(static_vector_case<8>);
BENCHMARK_TEMPLATE(fill_and_drain_static_vector, 32)->Apply(static_vector_case<32>);
BENCHMARK_TEMPLATE(fill_and_drain_static_vector, 128)->Apply(static_vector_case<128>);
BENCHMARK_TEMPLATE(fill_and_drain_static_vector, 512)->Apply(static_vector_case<512>);
BENCHMARK_TEMPLATE(fill_and_drain_static_vector, 2048)->Apply(static_vector_case<2048>);
BENCHMARK_TEMPLATE(fill_and_drain_static_vector, 8192)->Apply(static_vector_case<8192>);
BENCHMARK_TEMPLATE(fill_and_drain_static_vector, 32768)->Apply(static_vector_case<32768>);
static_assert(smallest_n == 8 && largest_n == 32'768 && n_multiplier == 4,
              "the static_vector cases list the sizes of over_sizes");

BENCHMARK_TEMPLATE(sum_of_dots, math::vec3i, member_dot)->Name("vec3i_dot")->Apply(over_sizes);
BENCHMARK_TEMPLATE(sum_of_dots, math::vec3i, inline_dot)->Name("inline_dot")->Apply(over_sizes);
BENCHMARK_TEMPLATE(sum_of_dots, Eigen::Vector3i, eigen_dot)->Name("eigen_dot")->Apply(over_sizes);

// The processor's model, as the kernel names it, for the record of the run.
std::string processor_model()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    const std::string key = "model name";
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.starts_with(key)) {
            return line.substr(line.find(':') + 2);
        }
    }
    return "unknown";
}

} // namespace

int main(int argc, char** argv)
{
#if defined(__clang__)
    benchmark::AddCustomContext("compiler", "clang++ " __clang_version__);
#else
    benchmark::AddCustomContext("compiler", "g++ " __VERSION__);
#endif
    benchmark::AddCustomContext("processor", processor_model());
    // How this binary was built, as CMake defined it.
    benchmark::AddCustomContext("build_type", DEMO_BUILD_TYPE);
    benchmark::AddCustomContext("lto", DEMO_LTO ? "on" : "off");
    benchmark::AddCustomContext("cxx_flags", DEMO_CXX_FLAGS);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
