// The service-router client's command-line options: "-connect_servicerouter"
// and the options beginning "-sr_". They may stand anywhere after the
// program word, also after the target program's name; the parser applies
// each to the proxy and removes its words, so later option passes never see
// them. A value option, and "-sr_log_full_message", is recognised only when
// a word follows it.
#ifndef OSTRIX_SERVICEROUTER_SR_OPTIONS_H
#define OSTRIX_SERVICEROUTER_SR_OPTIONS_H

#include <cstdint>

class ServiceRouter_Proxy;

// Consumes the options from *argc words of argv (argv[*argc] becomes null
// after a removal); nothing for a null argc or argv.
void ParseServiceRouterOptions(ServiceRouter_Proxy *proxy, int32_t *argc, char **argv);
// Warns about debugging options that mean nothing together; false then.
bool CheckServiceRouterOptions(ServiceRouter_Proxy *proxy);
// Starts the debugger asked for with "-sr_debug_startup" on this process.
void StartDebuggerOnStartup(ServiceRouter_Proxy *proxy);
// Whether argv[i] is such an option, and how many words it takes.
bool IsServiceRouterOption(int32_t argc, char **argv, int32_t i, int32_t *words);

#endif  // OSTRIX_SERVICEROUTER_SR_OPTIONS_H
