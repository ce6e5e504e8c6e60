// Small services the service-router client needs of the host: the host's
// full path of a name, starting a debugger on this process, setting an
// environment variable to a possibly empty value, and the guard that
// restores a flag byte.
#ifndef OSTRIX_SERVICEROUTER_SR_SUPPORT_H
#define OSTRIX_SERVICEROUTER_SR_SUPPORT_H

#include <cstdint>

// A new text: the host's full path of path, its drive letter upper-cased
// when it begins with one and a colon; a copy of path when there is no full
// path or it does not fit 1024 characters. Null for null.
char *gen_native_full_path(const char *path);

// Starts "<debugger path> <options> <pid of this process>" as a child that
// keeps running. Started for this very process, it then holds the process
// back (a one-second sleep, then a longer one) so that the debugger can
// attach. True when the launch succeeded.
bool ut_attach_debugger(const char *debuggerPath, const char *debuggerOptions);
// The hold-back after a launch for this process, in milliseconds; tests
// shorten it.
extern uint32_t ut_attach_debugger_hold_ms;

// Sets name to value in this process's environment; a null value sets the
// empty text (the variable stays defined). False when the host refuses.
bool SrSetEnvironment(const char *name, const char *value);

// Sets *flag for its lifetime and writes the saved byte back at the end.
class ScopedFlagRestore {
public:
    explicit ScopedFlagRestore(uint8_t *flag) : flag_(flag), saved_(flag ? *flag : 0)
    {
        if (flag_)
            *flag_ = 1;
    }
    ~ScopedFlagRestore()
    {
        if (flag_)
            *flag_ = saved_;
    }
    ScopedFlagRestore(const ScopedFlagRestore &) = delete;
    ScopedFlagRestore &operator=(const ScopedFlagRestore &) = delete;

private:
    uint8_t *flag_;
    uint8_t saved_;
};

#endif  // OSTRIX_SERVICEROUTER_SR_SUPPORT_H
