// Collects what the code under test reports through gen_message_hook,
// formatted with the library's own formatter, so that tests can check the
// texts of warnings and errors without writing to standard error.
#ifndef OSTRIX_TESTS_TCSERV_MESSAGES_H
#define OSTRIX_TESTS_TCSERV_MESSAGES_H

#include <cstdarg>
#include <string>
#include <vector>

#include "base/genformat.h"
#include "base/genout.h"

class Messages {
public:
    struct Entry {
        uint32_t level;
        std::string text;
    };

    Messages() : saved_(gen_message_hook)
    {
        current() = this;
        gen_message_hook = &Messages::hook;
    }
    ~Messages()
    {
        gen_message_hook = saved_;
        current() = nullptr;
    }
    Messages(const Messages &) = delete;
    Messages &operator=(const Messages &) = delete;

    const std::vector<Entry> &all() const { return entries_; }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const Entry &e : entries_)
            out.push_back(e.text);
        return out;
    }
    void clear() { entries_.clear(); }

private:
    static Messages *&current()
    {
        static Messages *instance = nullptr;
        return instance;
    }
    static void hook(uint32_t level, const char *format, va_list ap)
    {
        char buf[2048];
        va_list copy;
        va_copy(copy, ap);
        gen_vsnprintf(buf, sizeof buf, format, copy);
        va_end(copy);
        current()->entries_.push_back({level, buf});
    }

    gen_message_fn saved_;
    std::vector<Entry> entries_;
};

#endif  // OSTRIX_TESTS_TCSERV_MESSAGES_H
