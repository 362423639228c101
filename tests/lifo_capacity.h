// A stack's capacity, for the tests that read it of src/'s lifo and of the exercises' alike.
#ifndef LIFO_CAPACITY_H
#define LIFO_CAPACITY_H

#include <cstddef>

namespace lifo_capacity {

// Its capacity(), once the exercise assignment has made the capacity a private member, or else
// its public max_size.
template <class stack>
std::size_t of(const stack& s)
{
    if constexpr (requires { s.capacity(); }) {
        return s.capacity();
    }
    else {
        return s.max_size;
    }
}

} // namespace lifo_capacity

#endif
