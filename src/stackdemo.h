#ifndef STACKDEMO_H
#define STACKDEMO_H

#include <cstddef>
#include <cstdint>

// A last-in, first-out stack of int with a capacity fixed at construction. It allocates one
// array of exactly that many elements in its constructor, owns it alone and releases it in its
// destructor. Out-of-range operations are absorbed silently: nothing is reported.
class lifo {
public:
    // The capacity in elements, as given to the constructor. Unlike the standard containers'
    // max_size(), it is what this stack holds, not the most any stack could.
    const std::size_t max_size;

    lifo() = delete;
    // Allocates an uninitialised array of max_size_ ints; a capacity of 0 is accepted.
    // Throws std::bad_alloc if the array cannot be allocated.
    explicit lifo(std::size_t max_size_);
    // The array has exactly one owner. A copy would share it, and the second destructor would
    // release it again, so a stack can be neither copied nor assigned.
    lifo(const lifo&) = delete;
    lifo& operator=(const lifo&) = delete;
    ~lifo();

    // Puts v on top. On a full stack v is dropped and the stack is unchanged. A stack is full when
    // it holds max_size elements, or 4,294,967,295, the most its 32-bit count can reach.
    void push(int v);
    // Removes the top element and returns it. On an empty stack returns 0 and changes nothing,
    // so an empty-stack result cannot be told from a stored 0.
    int pop();

private:
    // Number of elements held, which is also the index of the next free slot.
    std::uint32_t m_top;
    // The array of max_size elements; slots at or above m_top are never read.
    int* m_storage;
};

#endif
