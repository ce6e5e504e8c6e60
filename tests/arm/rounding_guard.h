// Sets the host's rounding mode for its lifetime, for results compared with
// the host's IEEE arithmetic.
#pragma once

#include <cfenv>

class RoundingGuard {
public:
    explicit RoundingGuard(int mode) : saved_(std::fegetround()) { std::fesetround(mode); }
    ~RoundingGuard() { std::fesetround(saved_); }
    RoundingGuard(const RoundingGuard &) = delete;
    RoundingGuard &operator=(const RoundingGuard &) = delete;

private:
    int saved_;
};
