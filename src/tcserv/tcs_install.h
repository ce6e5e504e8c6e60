// Plugs the debugger link into the simulator's operation tables: the link
// set-up slots, the link's forms of the message calls, the notices, the
// loader's symbol question and program-load callbacks, and the core's
// question whether the debugger knows a CPU. Called once by main before the
// simulator starts.
#ifndef OSTRIX_TCSERV_TCS_INSTALL_H
#define OSTRIX_TCSERV_TCS_INSTALL_H

void InstallDebuggerLink(void);

#endif  // OSTRIX_TCSERV_TCS_INSTALL_H
