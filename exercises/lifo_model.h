// The model test of the exercises on lifo: random programs of a few stacks, run against a model
// written the plain way, each checked after every statement against what the task promises.
//
// RapidCheck writes the programs: each is a sequence of statements on up to three stacks, of
// every operation that the exercise's lifo has, on stacks of capacity 0, 1 and a few, and of one
// past 2^32, which a 32-bit count cannot fill; empty, partly filled, full and moved from; any
// statement with the next array allocation made to fail. After each statement, every stack is
// checked against its model: its capacity, its elements, the array it owns, kept or replaced or
// released, and that a stack moved from holds nothing and takes nothing.
//
// The programs run in a child process, one after another for as long as each passes; one that
// fails ends its child, and the next runs in a new one, so that a sanitizer that ends a program
// ends only its child, and RapidCheck goes on with smaller programs. Where one fails, the test's
// message is the smallest failing program that RapidCheck found, as statements to paste into a
// test, with what went wrong: the model's words, or the sanitizer's. The programs come from a
// fixed seed, so each run of the test tries the same ones, and gives the same verdict.
//
// exercises/child_programs.h runs the programs.

#ifndef LIFO_MODEL_H
#define LIFO_MODEL_H

#include "lifo_checks.h"

#include <gtest/gtest.h>

namespace lifo_model {

// What the task says of a stack initialised from an rvalue, lifo b(std::move(a)), and of the
// stack moved from.
struct contract {
    // The new stack takes a's array, and a holds nothing; or else, where lifo has a copy
    // constructor and no move, b is a copy, and a is left as it was.
    bool moves = true;
    // A stack moved from keeps its capacity, which is const; or else it may tell any capacity,
    // as long as it keeps telling that one until it is given another stack.
    bool moved_from_keeps_capacity = true;
};

} // namespace lifo_model

// The programs need RapidCheck and child processes, which the build under the sanitizers, the
// one that judges an answer, defines LIFO_MODEL_PROGRAMS for. The unoptimised build for GDB and
// Memcheck, which draws the scenes of one test at a time, leaves them out, and the test skips.
#ifdef LIFO_MODEL_PROGRAMS

#include "child_programs.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <rapidcheck.h>
#include <rapidcheck/state.h>

namespace lifo_model {

// The stacks of a program.
inline constexpr std::size_t slots = 3;

// Past the reach of the 32-bit count: a stack of this capacity is never full. Its array is
// 16 GiB, which the counting heap maps, and which costs address space alone, for no test writes
// more than a few of its slots.
inline constexpr std::size_t past_32_bits = (std::size_t{1} << 32U) + 1;

// The most elements the 32-bit count can hold.
inline constexpr std::size_t count_limit = std::numeric_limits<std::uint32_t>::max();

// What a stack should be: its capacity, its elements, the first at the bottom, whether a push
// onto it is taken, and the array it owns, or nullptr.
struct expected {
    std::size_t capacity = 0;
    std::vector<int> elements;
    bool takes_pushes = true;
    const void* array = nullptr;

    [[nodiscard]] bool full() const
    {
        return !takes_pushes || elements.size() >= std::min(capacity, count_limit);
    }
};

// The name of each stack of a program: a, b, c and on, one for each stack made, whatever slot
// it is made in.
class names {
public:
    std::string make(std::size_t slot)
    {
        const std::size_t n = m_made++;
        m_current.at(slot) =
            n < 26 ? std::string(1, static_cast<char>('a' + n)) : "s" + std::to_string(n + 1);
        return m_current.at(slot);
    }
    [[nodiscard]] const std::string& of(std::size_t slot) const
    {
        return m_current.at(slot);
    }

private:
    std::array<std::string, slots> m_current;
    std::size_t m_made = 0;
};

// What a failed check throws: the model's words for what went wrong.
struct mismatch : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The stacks of a program, as they are and as they should be.
template <class stack>
struct system {
    contract rules;
    std::array<std::optional<stack>, slots> real;
    std::array<expected, slots> want;
    lifo_model::names names;
};

// Which slots hold a stack, and whether lifo b(std::move(a)) moves, which cannot fail: all that
// RapidCheck's model needs to make programs that are valid C++, with no statement on a stack
// that is not there.
struct lives {
    std::array<bool, slots> held{};
    bool moves = true;

    [[nodiscard]] bool at(std::size_t slot) const
    {
        return held.at(slot);
    }
};

enum class kind { make, push, pop, copy, move, copy_assign, move_assign, destroy };

inline std::string shown(const std::vector<int>& values)
{
    if (values.empty()) {
        return "nothing";
    }
    std::string text;
    for (const int v : values) {
        text += (text.empty() ? "" : ", ") + std::to_string(v);
    }
    return text;
}

inline std::string shown_capacity(std::size_t capacity)
{
    return capacity == past_32_bits ? "(std::size_t{1} << 32) + 1" : std::to_string(capacity);
}

struct heap_calls;
struct acted;

// One statement of a program.
template <class stack>
class statement : public rc::state::Command<lives, system<stack>> {
public:
    statement(kind k_, std::size_t target_, std::size_t source_, std::size_t capacity_, int value_,
              bool failing_)
        : m_kind(k_), m_target(target_), m_source(source_), m_capacity(capacity_), m_value(value_),
          m_failing(failing_)
    {
    }

    void checkPreconditions(const lives& s) const override
    {
        const bool creates = m_kind == kind::make || m_kind == kind::copy || m_kind == kind::move;
        const bool reads = m_kind == kind::copy || m_kind == kind::move ||
                           m_kind == kind::copy_assign || m_kind == kind::move_assign;
        const bool valid = (creates ? !s.at(m_target) : s.at(m_target)) &&
                           (!reads || s.at(m_source)) &&
                           (!creates || m_kind == kind::make || m_target != m_source);
        RC_PRE(valid);
    }

    void apply(lives& s) const override
    {
        if (m_kind == kind::destroy) {
            s.held.at(m_target) = false;
        }
        // A construction that cannot allocate makes no stack; a move allocates nothing, so it
        // cannot fail, unless it copies.
        if (m_kind == kind::make || m_kind == kind::copy || m_kind == kind::move) {
            s.held.at(m_target) = !m_failing || (m_kind == kind::move && s.moves);
        }
    }

    void run(const lives& /*s*/, system<stack>& sys) const override;

    void show(std::ostream& os) const override
    {
        os << static_cast<int>(m_kind) << ' ' << m_target << ' ' << m_source << ' ' << m_capacity
           << ' ' << m_value << ' ' << m_failing;
    }

    // The statement as six numbers, to pass to the child process that runs it, and back.
    [[nodiscard]] std::array<std::uint64_t, 6> encoded() const
    {
        return {static_cast<std::uint64_t>(m_kind),  m_target,           m_source, m_capacity,
                static_cast<std::uint64_t>(m_value), m_failing ? 1U : 0U};
    }
    static std::shared_ptr<const statement> decoded(const std::array<std::uint64_t, 6>& e)
    {
        return std::make_shared<const statement>(static_cast<kind>(e[0]), e[1], e[2], e[3],
                                                 static_cast<int>(e[4]), e[5] != 0);
    }

    [[nodiscard]] bool makes_huge() const
    {
        return m_kind == kind::make && m_capacity == past_32_bits;
    }
    [[nodiscard]] bool destroys() const
    {
        return m_kind == kind::destroy;
    }
    [[nodiscard]] std::size_t slot() const
    {
        return m_target;
    }

    // Whether the statement allocates, and so fails when the next allocation fails: a
    // construction, a copy, a copy assignment, and a move that copies.
    [[nodiscard]] bool may_fail(bool moves) const
    {
        return m_kind == kind::make || m_kind == kind::copy || m_kind == kind::copy_assign ||
               (m_kind == kind::move && !moves);
    }

    // The statement in C++, with the names that n gives; where optional holds the name of a
    // stack, it is a std::optional<lifo>, which a statement destroys with reset(). The
    // statement makes its stacks in n. line is the statement alone; text is the statement
    // with what makes the next allocation fail, where it does.
    [[nodiscard]] std::string line(names& n, const std::set<std::string>& optional) const;
    [[nodiscard]] std::string text(names& n, const std::set<std::string>& optional,
                                   bool moves) const;

private:
    void run_on(system<stack>& sys, const std::string& said) const;
    acted act(system<stack>& sys) const;
    bool failed_as_it_should(system<stack>& sys, const heap_calls& calls, bool threw, bool asked,
                             const std::string& said) const;
    void expect_pop(system<stack>& sys, const heap_calls& calls, int popped,
                    const std::string& said) const;
    void expect_copy_assign(system<stack>& sys, const heap_calls& calls,
                            const std::string& said) const;
    void expect(system<stack>& sys, const heap_calls& calls, const std::string& said) const;

    kind m_kind;
    std::size_t m_target;
    std::size_t m_source;
    std::size_t m_capacity;
    int m_value;
    bool m_failing;
};

template <class stack>
std::string statement<stack>::line(names& n, const std::set<std::string>& optional) const
{
    auto of = [&n, &optional](std::size_t slot) {
        const std::string& name = n.of(slot);
        return optional.contains(name) ? "*" + name : name;
    };
    auto member = [&n, &optional](std::size_t slot) {
        const std::string& name = n.of(slot);
        return name + (optional.contains(name) ? "->" : ".");
    };
    if (m_kind == kind::make || m_kind == kind::copy || m_kind == kind::move) {
        const std::string from = m_kind == kind::make   ? shown_capacity(m_capacity)
                                 : m_kind == kind::copy ? of(m_source)
                                                        : "std::move(" + of(m_source) + ")";
        const std::string name = n.make(m_target);
        return optional.contains(name) && !m_failing
                   ? "std::optional<lifo> " + name + "(std::in_place, " + from + ");"
                   : "lifo " + name + "(" + from + ");";
    }
    if (m_kind == kind::push) {
        return member(m_target) + "push(" + std::to_string(m_value) + ");";
    }
    if (m_kind == kind::pop) {
        return member(m_target) + "pop();";
    }
    if (m_kind == kind::copy_assign) {
        return of(m_target) + " = " + of(m_source) + ";";
    }
    if (m_kind == kind::move_assign) {
        return of(m_target) + " = std::move(" + of(m_source) + ");";
    }
    return n.of(m_target) + ".reset();";
}

template <class stack>
std::string statement<stack>::text(names& n, const std::set<std::string>& optional,
                                   bool moves) const
{
    std::string said = line(n, optional);
    if (!m_failing) {
        return said;
    }
    const std::string fail = "counting_heap::fail_next_array = true;\n";
    if (may_fail(moves)) {
        return fail + "try { " + said + " } catch (const std::bad_alloc&) {}";
    }
    return fail + said + "\ncounting_heap::fail_next_array = false;";
}

// The program of the statements, one a line.
template <class stack>
std::string program(const std::vector<const statement<stack>*>& statements, bool moves)
{
    // A stack that a statement destroys before the program ends is a std::optional<lifo>.
    std::set<std::string> optional;
    names scan;
    for (const statement<stack>* s : statements) {
        if (s->destroys()) {
            optional.insert(scan.of(s->slot()));
        }
        static_cast<void>(s->line(scan, {}));
    }
    names n;
    std::string text;
    for (const statement<stack>* s : statements) {
        std::istringstream lines(s->text(n, optional, moves));
        for (std::string line; std::getline(lines, line);) {
            text += "    " + line + "\n";
        }
    }
    return text;
}

// A count of ints, in words.
inline std::string ints(std::size_t n)
{
    return shown_capacity(n) + (n == 1 ? " int" : " ints");
}

// A count of arrays, in words.
inline std::string arrays(std::size_t n)
{
    return n == 0 ? "no array" : n == 1 ? "1 array" : std::to_string(n) + " arrays";
}

// The calls of the allocation functions that one statement made.
struct heap_calls {
    std::size_t news;
    std::size_t deletes;
    const counting_heap::allocation_log& after;
};

inline heap_calls since(const counting_heap::allocation_log& before)
{
    const counting_heap::allocation_log& after = counting_heap::heap;
    return {after.array_news - before.array_news, after.array_deletes - before.array_deletes,
            after};
}

// Checks that a statement allocated no array and released none.
inline void allocates_nothing(const heap_calls& calls, const std::string& said)
{
    if (calls.news != 0 || calls.deletes != 0) {
        throw mismatch("`" + said + "` allocated " + arrays(calls.news) + " and released " +
                       arrays(calls.deletes) + ", where it allocates none and releases none");
    }
}

// Checks that a statement released the array that a stack held, once, and nothing else: none,
// where it held none.
inline void releases(const heap_calls& calls, const void* array, const std::string& whose,
                     const std::string& said)
{
    const std::size_t wanted = array == nullptr ? 0 : 1;
    if (calls.deletes != wanted || (wanted == 1 && calls.after.last_array_deleted != array)) {
        throw mismatch(
            "`" + said + "` released " + arrays(calls.deletes) +
            (calls.deletes == 1 && wanted == 1 ? ", not the one that " + whose + " held" : "") +
            ", where it releases " +
            (wanted == 1     ? "the array that " + whose + " held, once"
             : whose.empty() ? "none"
                             : "none: " + whose + " held no array"));
    }
}

// Checks that a statement allocated one array of capacity ints, and returns it.
inline const void* allocates_one(const heap_calls& calls, std::size_t capacity,
                                 const std::string& said)
{
    if (calls.news != 1) {
        throw mismatch("`" + said + "` allocated " + arrays(calls.news) +
                       ", where it allocates one, of " + ints(capacity));
    }
    if (calls.after.last_array_bytes != capacity * sizeof(int)) {
        throw mismatch("`" + said + "` allocated an array of " +
                       std::to_string(calls.after.last_array_bytes) +
                       " bytes, where it allocates " + ints(capacity) + ", " +
                       std::to_string(capacity * sizeof(int)) + " bytes");
    }
    return calls.after.last_array;
}

// Checks a stack against its model: its capacity, and, where pops, its elements, which it pops,
// then takes back. A pop of a stack moved from would hide a count that a push left on it, which
// a later copy of it, or pop, is to show; so its elements are popped only as it is moved from.
template <class stack>
void check_stack(system<stack>& sys, std::size_t i, const std::string& said, bool pops)
{
    stack& s = *sys.real.at(i);
    const expected& want = sys.want.at(i);
    const std::string& name = sys.names.of(i);
    const std::size_t capacity = lifo_capacity::of(std::as_const(s));
    if (capacity != want.capacity) {
        throw mismatch("after `" + said + "`, " + name + "'s capacity is " +
                       shown_capacity(capacity) + ", where it should be " +
                       shown_capacity(want.capacity));
    }
    if (!pops) {
        return;
    }
    std::vector<int> popped;
    for (std::size_t j = 0; j <= want.elements.size(); ++j) {
        popped.push_back(s.pop());
    }
    std::vector<int> should(want.elements.rbegin(), want.elements.rend());
    should.push_back(0);
    if (popped != should) {
        throw mismatch("after `" + said + "`, " + std::to_string(popped.size()) + " pops of " +
                       name + " give " + shown(popped) + ", where they should give " +
                       shown(should) + ": " + name + " holds " + shown(want.elements) +
                       (want.elements.empty() ? "" : ", the first at the bottom"));
    }
    lifo_checks::fill(s, want.elements);
}

// What a stack moved from should be, from what it was and what it tells of its capacity now.
template <class stack>
expected moved_from(const system<stack>& sys, std::size_t i, const expected& was)
{
    const std::size_t told = lifo_capacity::of(*sys.real.at(i));
    return {sys.rules.moved_from_keeps_capacity ? was.capacity : told, {}, false, nullptr};
}

template <class stack>
void statement<stack>::run(const lives& /*s*/, system<stack>& sys) const
{
    const std::string said = line(sys.names, {});
    run_on(sys, said);
    for (std::size_t i = 0; i < slots; ++i) {
        if (sys.real.at(i)) {
            const bool moved_now =
                (m_kind == kind::move || m_kind == kind::move_assign) && i == m_source;
            check_stack(sys, i, said, sys.want.at(i).takes_pushes || moved_now);
        }
    }
}

// What a statement did: whether it threw std::bad_alloc, and what a pop gave.
struct acted {
    bool threw = false;
    int popped = 0;
};

template <class stack>
acted statement<stack>::act(system<stack>& sys) const
{
    std::optional<stack>& to = sys.real.at(m_target);
    std::optional<stack>& from = sys.real.at(m_source);
    acted did;
    auto attempt = [&did](auto&& action) {
        try {
            action();
        }
        catch (const std::bad_alloc&) {
            did.threw = true;
        }
    };
    switch (m_kind) {
    case kind::make:
        attempt([&to, this] { to.emplace(m_capacity); });
        break;
    case kind::copy:
        if constexpr (std::is_copy_constructible_v<stack>) {
            attempt([&to, &from] { to.emplace(std::as_const(*from)); });
        }
        break;
    case kind::move:
        // A move that copies may fail as a copy does.
        if constexpr (std::is_constructible_v<stack, stack&&>) {
            attempt([&to, &from] { to.emplace(std::move(*from)); });
        }
        break;
    case kind::copy_assign:
        if constexpr (std::is_copy_assignable_v<stack>) {
            // Through a reference, as a self-assignment happens in real code: a[i] = a[j].
            const stack& other = *from;
            attempt([&to, &other] { *to = other; });
        }
        break;
    case kind::move_assign:
        if constexpr (std::is_move_assignable_v<stack>) {
            stack& other = *from;
            *to = std::move(other);
        }
        break;
    case kind::destroy:
        to.reset();
        break;
    case kind::push:
        to->push(m_value);
        break;
    case kind::pop:
        did.popped = to->pop();
        break;
    }
    return did;
}

template <class stack>
void statement<stack>::run_on(system<stack>& sys, const std::string& said) const
{
    const counting_heap::allocation_log before = counting_heap::heap;
    counting_heap::fail_next_array = m_failing;
    const acted did = act(sys);
    const bool asked = m_failing && !counting_heap::fail_next_array;
    counting_heap::fail_next_array = false;
    const heap_calls calls = since(before);
    if (!may_fail(sys.rules.moves) && calls.news != 0) {
        allocates_nothing(calls, said);
    }
    if (failed_as_it_should(sys, calls, did.threw, asked, said)) {
        return;
    }
    if (m_kind == kind::pop) {
        expect_pop(sys, calls, did.popped, said);
    }
    else if (m_kind == kind::copy_assign) {
        expect_copy_assign(sys, calls, said);
    }
    else {
        expect(sys, calls, said);
    }
}

// Where the next allocation was made to fail: checks that the statement threw std::bad_alloc,
// and changed nothing, where it asked for an array, and says whether it did.
template <class stack>
bool statement<stack>::failed_as_it_should(system<stack>& sys, const heap_calls& calls, bool threw,
                                           bool asked, const std::string& said) const
{
    const std::string fails = "with the next array allocation failing, `" + said + "`";
    if (threw && !asked) {
        throw mismatch("`" + said + "` threw std::bad_alloc, where no allocation failed");
    }
    if (asked && !threw) {
        throw mismatch(fails + " did not throw std::bad_alloc, where it throws it and " +
                       (m_kind == kind::copy_assign
                            ? "leaves " + sys.names.of(m_target) + " as it was"
                            : "makes no stack"));
    }
    if (m_failing && !asked && m_kind != kind::copy_assign && may_fail(sys.rules.moves)) {
        throw mismatch(fails + " allocated no array, where it allocates one");
    }
    if (!threw) {
        return false;
    }
    // Nothing changed: no stack was made, or the target is as it was, which the checks of every
    // stack that follow show.
    if (calls.deletes != 0) {
        throw mismatch(fails + " threw std::bad_alloc, and released " + arrays(calls.deletes) +
                       " on the way, where it changes nothing");
    }
    if (m_kind != kind::copy_assign) {
        sys.real.at(m_target).reset();
    }
    return true;
}

template <class stack>
void statement<stack>::expect_pop(system<stack>& sys, const heap_calls& calls, int popped,
                                  const std::string& said) const
{
    expected& want = sys.want.at(m_target);
    const int should = want.elements.empty() ? 0 : want.elements.back();
    if (popped != should) {
        throw mismatch("`" + said + "` gave " + std::to_string(popped) + ", where it should give " +
                       std::to_string(should) + ": " + sys.names.of(m_target) + " held " +
                       shown(want.elements) +
                       (want.elements.empty() ? "" : ", the first at the bottom"));
    }
    allocates_nothing(calls, said);
    if (!want.elements.empty()) {
        want.elements.pop_back();
    }
}

// A copy assignment gives the target a new array of the source's capacity, and releases the
// target's old one; or, where the two capacities are equal and the target has an array, or the
// stack is assigned to itself, it may keep the target's array.
template <class stack>
void statement<stack>::expect_copy_assign(system<stack>& sys, const heap_calls& calls,
                                          const std::string& said) const
{
    expected& want = sys.want.at(m_target);
    const expected& other = sys.want.at(m_source);
    const bool reusable =
        m_target == m_source || (want.array != nullptr && want.capacity == other.capacity);
    if (calls.news == 0 && !reusable && want.array == nullptr) {
        throw mismatch("`" + said + "` allocated no array, where " + sys.names.of(m_target) +
                       ", moved from, has none of its own to take " + sys.names.of(m_source) +
                       "'s elements");
    }
    if (calls.news == 0 && reusable) {
        releases(calls, nullptr, "", said);
        want.elements = other.elements;
        return;
    }
    const void* array = allocates_one(calls, other.capacity, said);
    releases(calls, want.array, sys.names.of(m_target), said);
    want = {other.capacity, other.elements, true, array};
}

template <class stack>
void statement<stack>::expect(system<stack>& sys, const heap_calls& calls,
                              const std::string& said) const
{
    expected& want = sys.want.at(m_target);
    const bool moves = m_kind == kind::move_assign || (m_kind == kind::move && sys.rules.moves);
    if (m_kind == kind::make) {
        want = {m_capacity, {}, true, allocates_one(calls, m_capacity, said)};
        releases(calls, nullptr, "", said);
    }
    else if (m_kind == kind::copy || (m_kind == kind::move && !moves)) {
        const expected& other = sys.want.at(m_source);
        want = {other.capacity, other.elements, true, allocates_one(calls, other.capacity, said)};
        releases(calls, nullptr, "", said);
    }
    else if (moves && m_target != m_source) {
        // A move assignment releases the target's array; a new stack has none.
        releases(calls, m_kind == kind::move_assign ? want.array : nullptr, sys.names.of(m_target),
                 said);
        want = sys.want.at(m_source);
        sys.want.at(m_source) = moved_from(sys, m_source, want);
    }
    else if (moves) {
        allocates_nothing(calls, said);
    }
    else if (m_kind == kind::destroy) {
        releases(calls, want.array, sys.names.of(m_target), said);
    }
    else {
        allocates_nothing(calls, said);
        if (!want.full()) {
            want.elements.push_back(m_value);
        }
    }
}

// The kinds of statement that stack can do, where a slot is free for a new stack, and where a
// slot holds one, each as likely as it appears: pushes, so that stacks fill up, and what the
// exercises add, copies, moves and assignments.
template <class stack>
std::vector<kind> possible(bool free, bool holds)
{
    std::vector<kind> kinds;
    if (free) {
        kinds.insert(kinds.end(), {kind::make, kind::make});
    }
    if (!holds) {
        return kinds;
    }
    kinds.insert(kinds.end(),
                 {kind::push, kind::push, kind::push, kind::pop, kind::pop, kind::destroy});
    if (free && std::is_copy_constructible_v<stack>) {
        kinds.insert(kinds.end(), {kind::copy, kind::copy});
    }
    if (free && std::is_constructible_v<stack, stack&&>) {
        kinds.insert(kinds.end(), {kind::move, kind::move});
    }
    if (std::is_copy_assignable_v<stack>) {
        kinds.insert(kinds.end(), {kind::copy_assign, kind::copy_assign, kind::copy_assign});
    }
    if (std::is_move_assignable_v<stack>) {
        kinds.insert(kinds.end(), {kind::move_assign, kind::move_assign});
    }
    return kinds;
}

// An element of the values, each as likely as it appears, which shrinks to the first: an
// index that RapidCheck shrinks, where its elementOf does not, drawn from the whole range
// whatever the size that RapidCheck has reached, where its inRange would draw small ones first.
template <class value>
rc::Gen<value> one_of(const std::vector<value>& values)
{
    return rc::gen::map(
        rc::gen::resize(rc::kNominalSize, rc::gen::inRange<std::size_t>(0, values.size())),
        [values](std::size_t i) { return values.at(i); });
}

// The capacities of new stacks, each as likely as it appears, and whether the next allocation
// fails, one time in five.
inline std::vector<std::size_t> capacities()
{
    return {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 3, 5, 5, past_32_bits, past_32_bits, past_32_bits};
}
inline std::vector<bool> failings()
{
    return {false, false, false, false, true};
}

// The next statement of a program on the stacks that s holds, of any kind that stack can do.
template <class stack>
rc::Gen<std::shared_ptr<const rc::state::Command<lives, system<stack>>>> next(const lives& s)
{
    using made = std::shared_ptr<const rc::state::Command<lives, system<stack>>>;
    return rc::gen::exec([s]() -> made {
        std::vector<std::size_t> empty;
        std::vector<std::size_t> held;
        for (std::size_t i = 0; i < slots; ++i) {
            (s.at(i) ? held : empty).push_back(i);
        }
        const std::vector<kind> kinds = possible<stack>(!empty.empty(), !held.empty());
        const kind k = *one_of(kinds);
        const bool creates = k == kind::make || k == kind::copy || k == kind::move;
        const std::size_t target = *one_of(creates ? empty : held);
        const std::size_t source = held.empty() ? 0 : *one_of(held);
        // A failing program is shown with the smallest capacity, and the fewest failing
        // allocations, that fail it as well.
        const std::size_t capacity = *one_of(capacities());
        const int value = *rc::gen::inRange(1, 100);
        const bool failing = *one_of(failings());
        return std::make_shared<const statement<stack>>(k, target, source, capacity, value,
                                                        failing);
    });
}

// How long a program may run in its child process: long enough for one that does what the task
// asks, many times over.
inline constexpr std::chrono::milliseconds deadline{500};
// The longest that the search for a smaller failing program goes on, once one has failed: past
// it, a program that RapidCheck tries passes untried, and the smallest failing program found so
// far is the one shown.
inline constexpr std::chrono::milliseconds search_budget{2000};

// Runs a program's statements, in a child process, and then ends it, as a test ends, with each
// stack destroyed; returns the child's exit status, having written what the model found wrong.
template <class stack>
int run_program(const encoded_program& program, const contract& rules, const lives& none)
{
    std::vector<std::shared_ptr<const rc::state::Command<lives, system<stack>>>> commands;
    for (const auto& e : program) {
        commands.push_back(statement<stack>::decoded(e));
    }
    system<stack> sys{rules, {}, {}, {}};
    std::string said;
    try {
        rc::state::runAll(commands, none, sys);
        // The end of the program destroys each stack, which releases its array.
        for (std::size_t i = 0; i < slots; ++i) {
            if (sys.real.at(i)) {
                const counting_heap::allocation_log before = counting_heap::heap;
                sys.real.at(i).reset();
                releases(since(before), sys.want.at(i).array, sys.names.of(i),
                         "} // the end of the program, where " + sys.names.of(i) + " is destroyed");
            }
        }
        return 0;
    }
    catch (const mismatch& m) {
        said = std::string("    ") + m.what() + "\n";
    }
    catch (const std::exception& e) {
        said = std::string("    it threw ") + typeid(e).name() + ": " + e.what() + "\n";
    }
    static_cast<void>(::write(STDERR_FILENO, said.data(), said.size()));
    return wrong;
}

// What went wrong with a program of those statements that failed in its child process.
template <class stack>
std::string what_went_wrong(const child_run& run,
                            const std::vector<const statement<stack>*>& statements)
{
    if (run.timed_out) {
        const bool huge = std::any_of(statements.begin(), statements.end(),
                                      [](const statement<stack>* s) { return s->makes_huge(); });
        return "    it did not end within " + std::to_string(deadline.count()) + " ms" +
               (huge ? ". It makes a stack of capacity (std::size_t{1} << 32) + 1, whose array "
                       "is 16 GiB: a statement that reads or writes every slot of such an "
                       "array, or fills it with zeros, does not end, where the task's reads and "
                       "writes only the elements held\n"
                     : ": a statement of it runs on where the task's end at once\n");
    }
    if (run.exited && run.status == wrong) {
        return run.words;
    }
    if (run.exited && run.words.empty()) {
        return "    it ended the process, with exit status " + std::to_string(run.status) +
               ", before the program finished\n";
    }
    if (run.exited) {
        return sanitizer_words(run.words);
    }
    return "    it was ended by " + signal_name(run.status) + "\n" + sanitizer_words(run.words);
}

// RapidCheck's listener, which says nothing: the test says what failed.
class quiet : public rc::detail::TestListener {
public:
    void onTestCaseFinished(const rc::detail::CaseDescription& /*description*/) override
    {
    }
    void onShrinkTried(const rc::detail::CaseDescription& /*shrink*/, bool /*accepted*/) override
    {
    }
    void onTestFinished(const rc::detail::TestMetadata& /*metadata*/,
                        const rc::detail::TestResult& /*result*/) override
    {
    }
};

// Runs the model test of a stack under the contract, and adds a failure with the smallest
// failing program that it finds.
template <class stack>
void check(const contract& rules)
{
    using command = rc::state::Command<lives, system<stack>>;
    const lives none{{}, rules.moves};
    // When the first failing program was found: the search for a smaller one has a budget.
    bool found = false;
    std::chrono::steady_clock::time_point found_at;
    bool out_of_time = false;
    std::string smallest;
    // Symbolised once here, a sanitizer's report in a child process is symbolised from what the
    // parent has read already: fast, where each child would otherwise start afresh.
#ifdef EXERCISES_ADDRESS_SANITIZER
    std::array<char, 256> frame{};
    __sanitizer_symbolize_pc(__builtin_return_address(0), "%F", frame.data(), frame.size());
#endif
    worker runs([&rules, &none](const encoded_program& program) {
        return run_program<stack>(program, rules, none);
    });
    const auto property = [&] {
        const auto commands = *rc::state::gen::commands(none, &next<stack>);
        if (found && std::chrono::steady_clock::now() - found_at > search_budget) {
            out_of_time = true;
            return;
        }
        std::vector<const statement<stack>*> statements;
        encoded_program encoded;
        for (const std::shared_ptr<const command>& c : commands) {
            statements.push_back(static_cast<const statement<stack>*>(c.get()));
            encoded.push_back(statements.back()->encoded());
        }
        const child_run run = runs.run(encoded, deadline);
        if (run.passed) {
            return;
        }
        const std::string what = what_went_wrong(run, statements);
        if (!found) {
            found = true;
            found_at = std::chrono::steady_clock::now();
        }
        // The last program that fails is the smallest: RapidCheck tries smaller programs
        // until none of them fails.
        smallest = program(statements, rules.moves) + "\nwhat went wrong:\n" + what;
        RC_FAIL(smallest);
    };
    rc::detail::TestParams params;
    params.seed = 20270104;
    params.maxSuccess = 200;
    params.maxSize = 40;
    rc::detail::TestMetadata metadata;
    metadata.id = testing::UnitTest::GetInstance()->current_test_info()->name();
    quiet listener;
    const rc::detail::TestResult result =
        rc::detail::checkProperty(rc::detail::toProperty(property), metadata, params, listener, {});
    rc::detail::FailureResult failure;
    if (result.match(failure)) {
        ADD_FAILURE() << "This program fails, the smallest failing one found"
                      << (out_of_time ? " before the search ran out of time" : "") << ", after "
                      << failure.numSuccess
                      << (failure.numSuccess == 1 ? " program that passed"
                                                  : " programs that passed")
                      << ":\n\n"
                      << smallest;
    }
    else if (!result.template is<rc::detail::SuccessResult>()) {
        std::ostringstream said;
        rc::detail::printResultMessage(result, said);
        ADD_FAILURE() << "RapidCheck could not try the programs: " << said.str();
    }
}

} // namespace lifo_model

#else

namespace lifo_model {

template <class stack>
void check(const contract& /*rules*/)
{
    GTEST_SKIP() << "the generated programs run in the build under the sanitizers, which "
                    "scripts/exercise.py check makes";
}

} // namespace lifo_model

#endif

#endif
