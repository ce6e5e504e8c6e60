// What the trace collector's input makes the simulator say, said once per
// connection to the collector.
//
// The collector's settings (its configuration items, its trigger text)
// reach code far from its link, and are read again at every start, every
// chunk of trace and every request that names them: a setting of the wrong
// kind, a value none of the choices holds or a text that does not parse
// would draw the same warning each time. The link to the collector points
// ts_collector_notices at the notices of its connection
// (stp/stp_peernotices.h) from its making to its end: each kind is said
// once, and how many more came is said when the connection ends (and again
// for any that came after, when the link goes). Without a link everything
// is said at once.
#ifndef OSTRIX_TRACESERV_TS_NOTICES_H
#define OSTRIX_TRACESERV_TS_NOTICES_H

#include "stp/stp_peernotices.h"

// The notices of the trace link's connection while the link exists; null
// without one.
extern STPPeerNotices *ts_collector_notices;

// A warning (the format is the kind).
void TsCollectorWarning(const char *format, ...);
// text through sink (key is the kind: a format or a fixed text).
void TsCollectorSay(const char *key, STPPeerNotices::Sink sink, const char *text);

#endif  // OSTRIX_TRACESERV_TS_NOTICES_H
