/*
 * Decides for each warning whether it is said now or only counted, and reports the counts when the
 * connection ends. vwarning and say both pass through admit, where entries are added to kinds_ and
 * the counters rise; endConnection takes that state out and turns it into closing lines. A
 * registry of live objects, kept by the constructor and destructor, leads from a packet's source
 * id to its notices, and a warning whose notices are not found is said at once.
 */
#include "stp/stp_peernotices.h"

#include <functional>
#include <unordered_map>

#include "base/genalloc.h"
#include "base/genexcerpt.h"
#include "base/genformat.h"
#include "base/genout.h"
#include "stp/stp_packet.h"

namespace {

// Incremented before use, so the first id is 1 and 0 stays free to mean no notices.
uint64_t last_notices_id = 0;

// Never destroyed, so that notices that outlive the end of the program's
// statics still find it.
std::unordered_map<uint64_t, STPPeerNotices *> &live_notices()
{
    static auto *live = new std::unordered_map<uint64_t, STPPeerNotices *>;
    return *live;
}

}  // namespace

STPPeerNotices::STPPeerNotices(const char *peer)
    : id_(++last_notices_id), peer_(peer ? peer : "the peer")
{
    live_notices()[id_] = this;
}

STPPeerNotices::~STPPeerNotices()
{
    // Without this, find would hand out a pointer to a destroyed object.
    live_notices().erase(id_);
}

STPPeerNotices *STPPeerNotices::find(uint64_t id)
{
    auto it = live_notices().find(id);
    return it == live_notices().end() ? nullptr : it->second;
}

void STPPeerNotices::setPeer(const char *peer)
{
    peer_ = peer ? peer : "the peer";
}

// An entry of kinds_ stands for one key with one text, so a key may own several entries; the scan
// goes through them all to find a repeat and to count the key's texts.
bool STPPeerNotices::admit(const char *key, Sink sink, const std::string &text)
{
    const size_t hash = std::hash<std::string>()(text);
    Kind *first = nullptr;
    size_t ofKind = 0;
    for (Kind &k : kinds_) {
        if (k.key != key)
            continue;
        // The hash covers the text before its line ends are trimmed, so the same words with and
        // without a final newline count as two texts.
        if (k.hash == hash) {
            ++k.more;
            return false;
        }
        if (!first)
            first = &k;
        ++ofKind;
    }
    // With 8 texts held for a key, a ninth adds 1 to `others` of the key's first entry. With 64
    // entries held in all, a new text of a known key is counted there too, and a new key goes to
    // beyond_.
    if (ofKind >= kMaxTextsPerKind || kinds_.size() >= kMaxWarnings) {
        if (first)
            ++first->others;
        else
            ++beyond_;
        return false;
    }
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // As said: the outside text in it was escaped by its caller already.
    kinds_.push_back(Kind{key, hash, sink, gen_excerpt_said(line), 0, 0});
    return true;
}

void STPPeerNotices::vwarning(const char *format, va_list ap)
{
    if (!format)
        return;
    char *formatted = gen_vasprintf(format, ap);
    const std::string text = formatted ? formatted : "";
    gen_free_hook(formatted);
    // The null sink marks the entry for gen_warning. The text goes through "%s" so that percent
    // signs in it are not read as a format.
    if (admit(format, nullptr, text))
        gen_warning("%s", text.c_str());
}

void STPPeerNotices::warning(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vwarning(format, ap);
    va_end(ap);
}

void STPPeerNotices::vwarnOn(STPPeerNotices *notices, const char *format, va_list ap)
{
    if (notices) {
        notices->vwarning(format, ap);
        return;
    }
    if (!format)
        return;
    char *text = gen_vasprintf(format, ap);
    gen_warning("%s", text ? text : "");
    gen_free_hook(text);
}

void STPPeerNotices::warnOn(STPPeerNotices *notices, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vwarnOn(notices, format, ap);
    va_end(ap);
}

void STPPeerNotices::say(const char *key, Sink sink, const char *text)
{
    if (!key || !sink)
        return;
    // The entry is recorded before the sink runs, so a sink that comes back with the same key and
    // text is counted, not called again.
    if (admit(key, sink, text ? text : ""))
        sink(text ? text : "");
}

void STPPeerNotices::endConnection()
{
    // Whatever is said below may come back here (a warning whose road is
    // a connection that ends on the way): the kinds are taken first.
    std::vector<Kind> kinds;
    kinds.swap(kinds_);
    const uint64_t beyond = beyond_;
    beyond_ = 0;
    // Takes over the line from gen_asprintf and frees it after use, whichever channel the entry
    // has.
    auto say = [](const Kind &k, char *line) {
        if (k.sink)
            k.sink(line);
        else
            gen_warning("%s", line);
        gen_free_hook(line);
    };
    // An entry with both counters above 0 gives two lines; one that came once and has no others
    // gives none.
    for (const Kind &k : kinds) {
        if (k.more != 0)
            say(k, gen_asprintf("%I64u more like this came from %s before its connection "
                                "ended: %s",
                                k.more, peer_.c_str(), k.excerpt.c_str()));
        if (k.others != 0)
            say(k, gen_asprintf("%I64u more of this kind with other texts came from %s before "
                                "its connection ended, not shown: %s",
                                k.others, peer_.c_str(), k.excerpt.c_str()));
    }
    if (beyond != 0)
        gen_warning("%I64u more warnings of other kinds came from %s before its connection "
                    "ended, not shown",
                    beyond, peer_.c_str());
}

uint64_t STPPeerNotices::unsaid() const
{
    uint64_t n = beyond_;
    // Entries with `more` 2 and `others` 1, and beyond_ at 4, give 7.
    for (const Kind &k : kinds_)
        n += k.more + k.others;
    return n;
}

void STPPeerWarning(const STPPacket *packet, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    STPPeerNotices::vwarnOn(packet ? STPPeerNotices::find(packet->source) : nullptr, format, ap);
    va_end(ap);
}
