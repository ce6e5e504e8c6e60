// Hooks the object-file tests install: an exit hook that throws instead of
// ending the process, a message hook that drops everything, and one that
// keeps every message (formatted) for the test to read.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/genexit.h"
#include "base/genformat.h"
#include "base/genout.h"

struct FatalExit {};

inline void ThrowingExit(int32_t)
{
    throw FatalExit{};
}

inline void QuietMessage(uint32_t, const char *, va_list) {}

// While alive, every message is kept with its level; the hook it replaced
// comes back at the end.
class MessageCapture {
public:
    MessageCapture() : saved_(gen_message_hook)
    {
        all().clear();
        gen_message_hook = Keep;
    }
    ~MessageCapture() { gen_message_hook = saved_; }
    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;

    static std::vector<std::pair<uint32_t, std::string>> &all()
    {
        static std::vector<std::pair<uint32_t, std::string>> messages;
        return messages;
    }
    // The texts alone.
    static std::vector<std::string> texts()
    {
        std::vector<std::string> out;
        for (const auto &m : all())
            out.push_back(m.second);
        return out;
    }

private:
    static void Keep(uint32_t level, const char *format, va_list ap)
    {
        char text[1024];
        gen_vsnprintf(text, sizeof text, format, ap);
        all().push_back({level, text});
    }
    gen_message_fn saved_;
};
