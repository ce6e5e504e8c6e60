// Warnings that a peer's input causes, said once per connection.
//
// A peer may send the same faulty input again and again, and each time it
// would draw the same warning, for the user to read and for the debugger
// link to carry. So each warning (its kind, named by its format or by the
// fixed text the caller gives as its key, and its text) is said the first
// time it comes on a connection and only counted after that. Warnings of
// one kind with other texts (another trigger text that does not parse, a
// setting of another name) are said too, up to kMaxTextsPerKind of a kind
// and kMaxWarnings in all on a connection; those beyond are counted apart
// from the repeats, with the first of their kind, or, past kMaxWarnings,
// in all. When the connection ends, endConnection says, for each warning
// that came again, how many more times it came, and for each kind with
// texts beyond the bounds, how many of those came, each in one line
// through the same channel as the first:
//     <n> more like this came from <peer> before its connection ended: <text>
//     <n> more of this kind with other texts came from <peer> before its
//         connection ended, not shown: <first text of the kind>
// (the text as it was said, cut short: the outside text in it was escaped
// by its caller, and is not escaped again, base/genexcerpt.h), then how
// many of new kinds came past kMaxWarnings, and the notices start afresh
// for the next connection.
//
// Keys are compared as text, and kept as copies: a caller may key by a
// text it made for the moment. They should stay few, the places that warn
// or the texts a translation says, so that the kinds of a connection are
// as few. Texts are compared by a hash of the whole text: what is kept of
// each is the excerpt the end line repeats.
//
// Single-threaded, like the transport.
#ifndef OSTRIX_STP_STP_PEERNOTICES_H
#define OSTRIX_STP_STP_PEERNOTICES_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class STPPeerNotices {
public:
    // Where the text of a kind goes (a message for the user, say).
    typedef void (*Sink)(const char *text);

    // peer: how the end line names the peer ("the trace collector").
    explicit STPPeerNotices(const char *peer = "the peer");
    ~STPPeerNotices();
    STPPeerNotices(const STPPeerNotices &) = delete;
    STPPeerNotices &operator=(const STPPeerNotices &) = delete;

    void setPeer(const char *peer);
    // How the end lines name the peer.
    const char *peer() const { return peer_.c_str(); }
    // gen_warning with the formatted text, when admitted (see the top: the
    // first time the text comes, other texts of its format up to a bound);
    // formatted each time, to tell the texts apart.
    void warning(const char *format, ...);
    void vwarning(const char *format, va_list ap);
    // Through notices when there are some, else said at once.
    static void warnOn(STPPeerNotices *notices, const char *format, ...);
    static void vwarnOn(STPPeerNotices *notices, const char *format, va_list ap);
    // text through sink, the first time key comes.
    void say(const char *key, Sink sink, const char *text);
    // The end line of each kind that came more than once, then every kind
    // is forgotten.
    void endConnection();
    // How many came and were not said, on this connection so far.
    uint64_t unsaid() const;

    // Names these notices while they exist; never reused, never 0. A
    // received packet keeps the id of its connection's notices, not a
    // pointer: the connection may end and go while the packet is held.
    uint64_t id() const { return id_; }
    // The notices of id, or null when they went (or id is 0).
    static STPPeerNotices *find(uint64_t id);

    static constexpr size_t kMaxTextsPerKind = 8;
    static constexpr size_t kMaxWarnings = 64;

private:
    struct Kind {
        std::string key;  // a copy: the caller's may be a text of the moment
        size_t hash;  // of the whole text
        Sink sink;  // null: gen_warning
        std::string excerpt;  // of the text as said, without its line ends
        uint64_t more;  // the same text again
        uint64_t others;  // other texts of its kind past the bounds (kept by its first text)
    };
    // Whether text of key is to be said now; counted when not.
    bool admit(const char *key, Sink sink, const std::string &text);

    uint64_t id_;
    std::string peer_;
    std::vector<Kind> kinds_;
    // Warnings of kinds not yet seen, past kMaxWarnings.
    uint64_t beyond_ = 0;
};

class STPPacket;

// A warning that a received packet caused (in a reader of its fields, say):
// said once per connection through the notices the packet came with
// (STPPacket::source), at once when it has none or they went. The format
// is the kind.
void STPPeerWarning(const STPPacket *packet, const char *format, ...);

#endif  // OSTRIX_STP_STP_PEERNOTICES_H
