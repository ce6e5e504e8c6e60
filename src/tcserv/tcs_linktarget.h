// The host link as the debug-server target interface, for the services that
// read through it from below the debugger link (the feeder sockets) and get
// only a TCS_HostLink pointer they cannot convert themselves.
#ifndef OSTRIX_TCSERV_TCS_LINKTARGET_H
#define OSTRIX_TCSERV_TCS_LINKTARGET_H

class TCS_HostLink;
class DBServ1_target_Impl;

// null for null.
DBServ1_target_Impl *TcsLinkTarget(TCS_HostLink *link);
// The link the debugger is served through now (currentHostLink), or null.
DBServ1_target_Impl *TcsCurrentLinkTarget(void);

#endif  // OSTRIX_TCSERV_TCS_LINKTARGET_H
