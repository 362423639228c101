// Writes each of its arguments to standard output in a write of its own, an empty argument as an
// empty write, and ends with status 1 if a write fails. capture's tests run it.

#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <span>

int main(int argc, char** argv)
{
    for (const char* word : std::span(argv, static_cast<std::size_t>(argc)).subspan(1)) {
        if (write(STDOUT_FILENO, word, std::strlen(word)) < 0) {
            return 1;
        }
    }
    return 0;
}
