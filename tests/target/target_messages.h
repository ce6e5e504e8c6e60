// Collects what the code under test reports through gen_message_hook, and
// what the simulator reports through its error path while a debugger link
// is simulated, formatted with the library's own formatter (so "%I64x" and
// friends read as they do in the program).
#ifndef OSTRIX_TESTS_TARGET_TARGET_MESSAGES_H
#define OSTRIX_TESTS_TARGET_TARGET_MESSAGES_H

#include <cstdarg>
#include <string>
#include <vector>

#include "base/genformat.h"
#include "base/genout.h"
#include "sim/hostlink.h"
#include "sim/simstate.h"

struct TargetMessage {
    uint32_t level;
    std::string text;
};

class TargetMessages {
public:
    TargetMessages()
        : saved_hook_(gen_message_hook), saved_link_(host_link),
          saved_ops_(host_link_ops), saved_connected_(sim_state.debugger_connected)
    {
        current() = this;
        gen_message_hook = &TargetMessages::hook;
        // SimError sends its text to the debugger when one is connected;
        // pretending one is there keeps the standalone error count (which
        // ends the run at the eleventh report) out of the tests.
        static char fake_link;
        host_link = reinterpret_cast<TCS_HostLink *>(&fake_link);
        host_link_ops = {};
        host_link_ops.message = &TargetMessages::link_message;
        sim_state.debugger_connected = true;
    }
    ~TargetMessages()
    {
        gen_message_hook = saved_hook_;
        host_link = saved_link_;
        host_link_ops = saved_ops_;
        sim_state.debugger_connected = saved_connected_;
        current() = nullptr;
    }
    TargetMessages(const TargetMessages &) = delete;
    TargetMessages &operator=(const TargetMessages &) = delete;

    // Texts of gen_error / gen_warning and friends, in order.
    const std::vector<TargetMessage> &library() const { return library_; }
    std::vector<std::string> library_texts() const
    {
        std::vector<std::string> out;
        for (const auto &m : library_)
            out.push_back(m.text);
        return out;
    }
    // Texts the simulator's error reports sent to the "debugger".
    const std::vector<std::string> &sim() const { return sim_; }
    void clear()
    {
        library_.clear();
        sim_.clear();
    }

private:
    static TargetMessages *&current()
    {
        static TargetMessages *instance = nullptr;
        return instance;
    }
    static void hook(uint32_t level, const char *format, va_list ap)
    {
        char buf[1024];
        va_list copy;
        va_copy(copy, ap);
        gen_vsnprintf(buf, sizeof buf, format, copy);
        va_end(copy);
        current()->library_.push_back({level, buf});
    }
    static void link_message(const char *text) { current()->sim_.push_back(text); }

    gen_message_fn saved_hook_;
    TCS_HostLink *saved_link_;
    HostLinkOps saved_ops_;
    bool saved_connected_;
    std::vector<TargetMessage> library_;
    std::vector<std::string> sim_;
};

#endif  // OSTRIX_TESTS_TARGET_TARGET_MESSAGES_H
