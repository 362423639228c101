#include "lifo_capacity.h"
#include "stackdemo.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

// The exercises run these tests against a learner's lifo, built with DEMO_EXERCISE_CLASS, and
// pin its declarations in their own tests, at run time, so that an answer that changes one still
// builds, and hears which; the exercises give it copies, moves and a private capacity.
#ifndef DEMO_EXERCISE_CLASS
// A stack needs a capacity, and a size_t does not turn into one unasked.
static_assert(!std::is_default_constructible_v<lifo>);
static_assert(std::is_constructible_v<lifo, std::size_t>);
static_assert(!std::is_convertible_v<std::size_t, lifo>);
// It owns its array alone: it can be neither copied nor moved (moving would fall back on the
// deleted copy).
static_assert(!std::is_copy_constructible_v<lifo>);
static_assert(!std::is_copy_assignable_v<lifo>);
static_assert(!std::is_move_constructible_v<lifo>);
static_assert(!std::is_move_assignable_v<lifo>);
static_assert(std::is_same_v<decltype(lifo::max_size), const std::size_t>);
static_assert(std::is_same_v<decltype(std::declval<lifo&>().pop()), int>);
static_assert(!std::is_polymorphic_v<lifo>);
#endif

namespace {

// One step of a scripted run: push a value, or pop and expect a value.
struct step {
    enum kind { push, pop } what;
    int value;
};

step push(int v)
{
    return {step::push, v};
}

step pop(int expected)
{
    return {step::pop, expected};
}

struct script {
    std::string name;
    std::size_t capacity;
    std::vector<step> steps;
};

// A failing case names its script and every step, rather than the bytes of the struct.
void PrintTo(const script& run, std::ostream* os)
{
    *os << run.name << ": capacity " << run.capacity;
    for (const step& s : run.steps) {
        *os << (s.what == step::push ? ", push " : ", pop gives ") << s.value;
    }
}

constexpr int int_min = std::numeric_limits<int>::min();
constexpr int int_max = std::numeric_limits<int>::max();

std::vector<script> scripts()
{
    return {
        {"FillDrainAndOneMorePop",
         5,
         {push(1), push(2), push(3), push(4), push(5), pop(5), pop(4), pop(3), pop(2), pop(1),
          pop(0)}},
        {"PushOnFullStackIsDropped",
         5,
         {push(1), push(2), push(3), push(4), push(5), push(6), pop(5), pop(4), pop(3), pop(2),
          pop(1), pop(0)}},
        {"ZeroCapacityDropsEveryPush", 0, {push(1), pop(0), push(2), push(3), pop(0), pop(0)}},
        {"CapacityOneHoldsOneValue", 1, {push(7), push(8), pop(7), pop(0), push(9), pop(9)}},
        {"InterleavedPushesAndPops",
         5,
         {push(1), push(2), pop(2), push(3), pop(3), pop(1), pop(0)}},
        {"PopOnEmptyStackChangesNothing", 2, {pop(0), pop(0), push(4), push(5), pop(5), pop(4)}},
        {"ValuesComeBackUnchanged",
         4,
         {push(0), push(-1), push(int_min), push(int_max), pop(int_max), pop(int_min), pop(-1),
          pop(0), pop(0)}},
        {"RefillAfterDrainTakesFullCapacity",
         3,
         {push(1), push(2), push(3), pop(3), pop(2), pop(1), push(4), push(5), push(6), push(7),
          pop(6), pop(5), pop(4), pop(0)}},
    };
}

class LifoScriptTest : public testing::TestWithParam<script> {};

TEST_P(LifoScriptTest, PopsReturnTheExpectedValues)
{
    const script& run = GetParam();
    lifo stack(run.capacity);
    for (std::size_t i = 0; i < run.steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        const step& s = run.steps[i];
        if (s.what == step::push) {
            stack.push(s.value);
        }
        else {
            EXPECT_EQ(stack.pop(), s.value);
        }
        EXPECT_EQ(lifo_capacity::of(stack), run.capacity);
    }
}

INSTANTIATE_TEST_SUITE_P(Scripts, LifoScriptTest, testing::ValuesIn(scripts()),
                         [](const testing::TestParamInfo<script>& test) {
                             return test.param.name;
                         });

// What a bounded stack must do, written the plain way on std::vector.
class reference_stack {
public:
    explicit reference_stack(std::size_t capacity) : m_capacity(capacity)
    {
    }

    void push(int v)
    {
        if (m_items.size() < m_capacity) {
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
    std::size_t m_capacity;
    std::vector<int> m_items;
};

TEST(LifoModelTest, RandomOperationsMatchAReferenceStack)
{
    constexpr int operations = 20'000;
    // Runs of mostly pushes alternate with runs of mostly pops, so that every stack keeps
    // reaching both full and empty.
    constexpr int phase_length = 150;

    for (const std::size_t capacity : {0U, 1U, 2U, 7U, 64U}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        std::mt19937 random(20261222U);
        lifo stack(capacity);
        reference_stack reference(capacity);
        for (int i = 0; i < operations; ++i) {
            const bool pushing_phase = (i / phase_length) % 2 == 0;
            const bool push = random() % 4 < (pushing_phase ? 3U : 1U);
            if (push) {
                const int v = static_cast<int>(random());
                stack.push(v);
                reference.push(v);
            }
            else {
                ASSERT_EQ(stack.pop(), reference.pop()) << "operation " << i;
            }
        }
    }
}

} // namespace
