// C++ exceptions as firmware in C++ uses them, without iostream: a throw
// through a frame whose object's destructor runs on the way (a cleanup), a
// catch that passes the exception on with "throw;", and a catch in main.
// Prints what happens and exits with 0.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <stdexcept>

// libstdc++ asks the C library for entropy, which newlib does not give.
extern "C" int getentropy(void *, size_t)
{
    errno = ENOSYS;
    return -1;
}

struct Guard {
    int id;
    explicit Guard(int i) : id(i) {}
    ~Guard() { std::printf("guard %d released\n", id); }
};

int __attribute__((noinline)) check(int v)
{
    Guard g(v);
    if (v > 2)
        throw std::runtime_error("too big");
    return v * 2;
}

int __attribute__((noinline)) relay(int v)
{
    try {
        return check(v);
    } catch (const std::runtime_error &) {
        std::printf("relay %d passes it on\n", v);
        throw;
    }
}

int main()
{
    int sum = 0;
    for (int i = 1; i <= 4; ++i) {
        try {
            sum += relay(i);
        } catch (const std::exception &e) {
            std::printf("caught %s at %d\n", e.what(), i);
        }
    }
    std::printf("sum %d\n", sum);
    return 0;
}
