/*
 * Passes warnings and texts on to ts_collector_notices; with that pointer null, TsCollectorSay
 * hands its text straight to the sink, null becoming empty.
 */
#include "traceserv/ts_notices.h"

#include <cstdarg>

STPPeerNotices *ts_collector_notices = nullptr;

void TsCollectorWarning(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    STPPeerNotices::vwarnOn(ts_collector_notices, format, ap);
    va_end(ap);
}

void TsCollectorSay(const char *key, STPPeerNotices::Sink sink, const char *text)
{
    if (ts_collector_notices)
        ts_collector_notices->say(key, sink, text);
    else if (sink)
        sink(text ? text : "");
}
