// A recursion whose instances catch what an inner one throws, as a
// recursive-descent parser or evaluator does: the innermost instance of
// eval throws, the one that called it catches and goes on calling eval.
// su_cxx/recurse.bounds bounds eval to the instances of depth 3.
//
//     prog.elf [DEPTH]
//
// Prints the sum and exits with 0.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

// libstdc++ asks the C library for entropy, which newlib does not give.
extern "C" int getentropy(void *, size_t)
{
    errno = ENOSYS;
    return -1;
}

extern "C" int __attribute__((noinline)) eval(int n, int fail)
{
    if (n == 0) {
        if (fail)
            throw n;
        return 1;
    }
    int s = 0;
    for (int k = 0; k < 2; ++k) {
        try {
            s += eval(n - 1, fail && k == 0);
        } catch (int) {
            s -= 1;
        }
    }
    return s;
}

int main(int argc, char **argv)
{
    std::printf("eval %d\n", eval(argc > 1 ? std::atoi(argv[1]) : 3, 1));
    return 0;
}
