// C++ exceptions with iostream: std::invalid_argument and std::out_of_range
// thrown through std::string temporaries, caught by a base class in main,
// and lines written with std::cout, flushed at the program's end as well.
// Prints what happens and exits with 0.
#include <cerrno>
#include <cstddef>
#include <iostream>
#include <stdexcept>
#include <string>

// libstdc++ asks the C library for entropy, which newlib does not give.
extern "C" int getentropy(void *, size_t)
{
    errno = ENOSYS;
    return -1;
}

int __attribute__((noinline)) parse(const std::string &text)
{
    if (text.empty() || text[0] < '0' || text[0] > '9')
        throw std::invalid_argument("not a number: '" + text + "'");
    const int value = std::stoi(text);
    if (value > 100)
        throw std::out_of_range("above 100: " + text);
    return value;
}

int main()
{
    const char *words[] = {"12", "x", "30", "250", ""};
    int sum = 0;
    for (const char *w : words) {
        try {
            sum += parse(w);
        } catch (const std::exception &e) {
            std::cout << "caught " << e.what() << std::endl;
        }
    }
    std::cout << "sum " << sum << std::endl;
    std::cout << "last line\n";
    return 0;
}
