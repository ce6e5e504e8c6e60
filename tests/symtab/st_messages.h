// Collects what the symbol-table library reports through gen_message_hook,
// formatted with the library's own formatter.
#ifndef OSTRIX_TESTS_SYMTAB_ST_MESSAGES_H
#define OSTRIX_TESTS_SYMTAB_ST_MESSAGES_H

#include <cstdarg>
#include <string>
#include <vector>

#include "base/genformat.h"
#include "base/genout.h"

// Captures library messages while a StMessages object lives: its constructor redirects
// gen_message_hook to a static function, which formats each message and appends it to the live
// object's list. The destructor puts the previous hook back. The hook finds its object through one
// static pointer, so collectors must not overlap.
struct StMessage {
    uint32_t level;
    std::string text;
};

class StMessages {
public:
    StMessages() : saved_(gen_message_hook)
    {
        current() = this;
        gen_message_hook = &StMessages::hook;
    }
    ~StMessages()
    {
        // Unhooks before clearing the pointer, since hook() dereferences current() without a null
        // check.
        gen_message_hook = saved_;
        current() = nullptr;
    }
    StMessages(const StMessages &) = delete;
    StMessages &operator=(const StMessages &) = delete;

    const std::vector<StMessage> &all() const { return all_; }
    size_t size() const { return all_.size(); }
    std::string last() const { return all_.empty() ? std::string() : all_.back().text; }
    // Also 0 when nothing was collected; check size() to tell the two apart.
    uint32_t last_level() const { return all_.empty() ? 0 : all_.back().level; }
    void clear() { all_.clear(); }

private:
    static StMessages *&current()
    {
        static StMessages *instance = nullptr;
        return instance;
    }
    static void hook(uint32_t level, const char *format, va_list ap)
    {
        char buf[2048];
        va_list copy;
        // Formatting consumes the copy, leaving the caller's ap usable.
        va_copy(copy, ap);
        gen_vsnprintf(buf, sizeof buf, format, copy);
        va_end(copy);
        current()->all_.push_back({level, buf});
    }

    gen_message_fn saved_;
    std::vector<StMessage> all_;
};

// Whether a message holds text.
inline bool has_message(const StMessages &m, const std::string &text)
{
    for (const StMessage &x : m.all())
        if (x.text.find(text) != std::string::npos)
            return true;
    return false;
}

#endif  // OSTRIX_TESTS_SYMTAB_ST_MESSAGES_H
