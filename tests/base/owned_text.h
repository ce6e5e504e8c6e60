// Holds a string returned by the library and releases it through
// gen_free_hook, so that tests can compare results without leaking them.
#ifndef OSTRIX_TESTS_BASE_OWNED_TEXT_H
#define OSTRIX_TESTS_BASE_OWNED_TEXT_H

#include <string>

#include "base/genalloc.h"

class OwnedText {
public:
    explicit OwnedText(char *s) : s_(s) {}
    ~OwnedText() { gen_free_hook(s_); }
    OwnedText(const OwnedText &) = delete;
    OwnedText &operator=(const OwnedText &) = delete;

    bool null() const { return s_ == nullptr; }
    const char *get() const { return s_; }
    // "(null)" stands for a null result in comparisons.
    std::string str() const { return s_ != nullptr ? std::string(s_) : "(null)"; }

private:
    char *s_;
};

// The text of a string the library returned, which is released; "(null)"
// stands for a null result.
inline std::string take(char *s)
{
    return OwnedText(s).str();
}

#endif  // OSTRIX_TESTS_BASE_OWNED_TEXT_H
