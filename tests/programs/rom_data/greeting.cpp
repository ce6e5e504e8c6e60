// The C++ form of greeting.c: a global object whose constructor, run by
// the start-up before main, builds a string on the heap from initialised
// data; main adds the sum of four initialised counts, prints the line and
// exits with that sum (9). Where .data was not copied from flash, newlib's
// allocator finds its state zero.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <string>

// libstdc++ asks the C library for entropy, which newlib does not give.
extern "C" int getentropy(void *, size_t)
{
    errno = ENOSYS;
    return -1;
}

const char *rom_cxx_word = "flash";
int rom_cxx_counts[4] = {3, 1, 4, 1};

namespace {

struct Banner {
    std::string text;
    Banner() : text(rom_cxx_word) { text += " in ram, constructed before main"; }
};

Banner banner;

}  // namespace

int main()
{
    int sum = 0;
    for (int c : rom_cxx_counts)
        sum += c;
    char digits[16];
    std::snprintf(digits, sizeof digits, ": %d", sum);
    const std::string line = banner.text + digits;
    std::printf("%s\n", line.c_str());
    return sum;
}
