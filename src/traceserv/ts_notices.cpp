#include "traceserv/ts_notices.h"

#include <cstdarg>

#include "base/genalloc.h"
#include "base/genformat.h"
#include "base/genout.h"

STPPeerNotices *ts_collector_notices = nullptr;

void TsCollectorWarning(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    if (ts_collector_notices) {
        ts_collector_notices->vmessage(GEN_MSG_WARNING, format, ap);
    } else {
        char *text = gen_vasprintf(format, ap);
        gen_warning("%s", text ? text : "");
        gen_free_hook(text);
    }
    va_end(ap);
}

void TsCollectorSay(const char *key, STPPeerNotices::Sink sink, const char *text)
{
    if (ts_collector_notices)
        ts_collector_notices->say(key, sink, text);
    else if (sink)
        sink(text ? text : "");
}
