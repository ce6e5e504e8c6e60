#include "stp/stp_peernotices.h"

#include <cstring>

#include "base/genalloc.h"
#include "base/genexcerpt.h"
#include "base/genformat.h"
#include "base/genout.h"

STPPeerNotices::STPPeerNotices(const char *peer) : peer_(peer ? peer : "the peer") {}

void STPPeerNotices::setPeer(const char *peer)
{
    peer_ = peer ? peer : "the peer";
}

STPPeerNotices::Kind *STPPeerNotices::find(const char *key)
{
    for (Kind &k : kinds_) {
        if (k.key == key || std::strcmp(k.key, key) == 0)
            return &k;
    }
    return nullptr;
}

void STPPeerNotices::vmessage(uint32_t level, const char *format, va_list ap)
{
    if (!format)
        return;
    if (Kind *k = find(format)) {
        ++k->more;
        return;
    }
    char *text = gen_vasprintf(format, ap);
    kinds_.push_back(Kind{format, level, nullptr, text ? text : "", 0});
    gen_message(level, "%s", text ? text : "");
    gen_free_hook(text);
}

void STPPeerNotices::message(uint32_t level, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vmessage(level, format, ap);
    va_end(ap);
}

void STPPeerNotices::warning(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vmessage(GEN_MSG_WARNING, format, ap);
    va_end(ap);
}

void STPPeerNotices::say(const char *key, Sink sink, const char *text)
{
    if (!key || !sink)
        return;
    if (Kind *k = find(key)) {
        ++k->more;
        return;
    }
    kinds_.push_back(Kind{key, 0, sink, text ? text : "", 0});
    sink(text ? text : "");
}

void STPPeerNotices::endConnection()
{
    // Whatever is said below may come back here (a warning whose road is
    // a connection that ends on the way): the kinds are taken first.
    std::vector<Kind> kinds;
    kinds.swap(kinds_);
    for (const Kind &k : kinds) {
        if (k.more == 0)
            continue;
        std::string first = k.first;
        while (!first.empty() && (first.back() == '\n' || first.back() == '\r'))
            first.pop_back();
        char *line = gen_asprintf("%I64u more like this came from %s before its connection "
                                  "ended: %s",
                                  k.more, peer_.c_str(), gen_excerpt(first.c_str()).c_str());
        if (k.sink)
            k.sink(line);
        else
            gen_message(k.level, "%s", line);
        gen_free_hook(line);
    }
}

uint64_t STPPeerNotices::unsaid() const
{
    uint64_t n = 0;
    for (const Kind &k : kinds_)
        n += k.more;
    return n;
}
