// A debugger link that records what the simulator sends it: target output,
// messages and register-change notices.
#pragma once

#include <string>

#include "sim/dbservhooks.h"
#include "sim/hostlink.h"
#include "sim/simstate.h"

struct CapturedLink {
    std::string output;      // SendTargetOutput
    std::string messages;    // DbservMessage, one per line
    int regs_changed = 0;
    int print_notices = 0;
    int first_notices = 0;
};

inline CapturedLink *captured_link = nullptr;

// Installs the link for the life of the object.
class CaptureLinkScope {
public:
    CaptureLinkScope()
    {
        captured_link = &link;
        host_link = reinterpret_cast<TCS_HostLink *>(&link);
        sim_state.debugger_connected = true;
        host_link_ops = HostLinkOps{};
        host_link_ops.target_output = [](const char *text) { captured_link->output += text; };
        host_link_ops.message = [](const char *text) {
            captured_link->messages += text;
            captured_link->messages += "\n";
        };
        dbserv_notify_ops.regs_changed = [] { ++captured_link->regs_changed; };
        dbserv_notify_ops.has_print_data = [](const TCS_ID &, int32_t first) {
            ++captured_link->print_notices;
            captured_link->first_notices += first ? 1 : 0;
        };
    }
    ~CaptureLinkScope()
    {
        host_link = nullptr;
        host_link_ops = HostLinkOps{};
        dbserv_notify_ops = DbservNotifyOps{};
        sim_state.debugger_connected = false;
        captured_link = nullptr;
    }
    CaptureLinkScope(const CaptureLinkScope &) = delete;
    CaptureLinkScope &operator=(const CaptureLinkScope &) = delete;

    CapturedLink link;
};
