// Collects what the library reports through gen_message_hook during a test,
// so that tests can check that misuse is reported (and with which text)
// without writing to standard error.
#ifndef OSTRIX_TESTS_BASE_MESSAGE_CAPTURE_H
#define OSTRIX_TESTS_BASE_MESSAGE_CAPTURE_H

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "base/genout.h"

struct CapturedMessage {
    uint32_t code;
    std::string text;
};

class MessageCapture {
public:
    MessageCapture() : saved_(gen_message_hook)
    {
        current() = this;
        gen_message_hook = &MessageCapture::hook;
    }
    ~MessageCapture()
    {
        gen_message_hook = saved_;
        current() = nullptr;
    }
    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;

    const std::vector<CapturedMessage> &all() const { return messages_; }
    // The texts only, in order.
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto &m : messages_) {
            out.push_back(m.text);
        }
        return out;
    }
    void clear() { messages_.clear(); }

private:
    static MessageCapture *&current()
    {
        static MessageCapture *instance = nullptr;
        return instance;
    }
    static void hook(uint32_t code, const char *format, va_list ap)
    {
        // Whole, however long: tests check how long a message is.
        va_list copy;
        va_copy(copy, ap);
        const int n = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
        va_copy(copy, ap);
        std::vsnprintf(text.data(), text.size() + 1, format, copy);
        va_end(copy);
        current()->messages_.push_back({code, text});
    }

    gen_message_fn saved_;
    std::vector<CapturedMessage> messages_;
};

#endif  // OSTRIX_TESTS_BASE_MESSAGE_CAPTURE_H
