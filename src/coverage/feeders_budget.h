// What the feeders' connections hold together: a count of bytes against a
// fixed limit, and a line of the holders that wait for room.
//
// Each connection's own bounds (coverage/feeders.h) keep one peer from
// taking much, but not many peers together; the pools of FeederRequestBudget
// and FeederReplyBudget (coverage/feeders_wire.h) are taken before memory
// is, and given back when it is freed. A holder whose bytes do not fit
// waits in the line and takes nothing meanwhile; once in the line, no
// holder behind it takes anything before it has, so a large need is not
// passed over for ever by smaller ones that keep fitting in the room left.
// Nothing here waits: a holder that was refused asks again on a later turn
// of the event loop.
//
// Holders are only compared, never used. Single-threaded.
#pragma once

#include <cstdint>
#include <deque>
#include <unordered_set>

class FeederBudget {
public:
    explicit FeederBudget(uint64_t limit) : limit_(limit) {}

    // Whether holder's take of n bytes would succeed now: they fit, and no
    // other holder waits ahead of it.
    bool fits(const void *holder, uint64_t n) const;
    // Takes n bytes for holder when they fit (it leaves the line then);
    // otherwise holder joins the end of the line unless it waits already,
    // and nothing is taken.
    bool take(const void *holder, uint64_t n);
    // Takes n bytes whether they fit or not: for the few bytes whose
    // caller bounds them otherwise.
    void charge(uint64_t n) { held_ += n; }
    // Gives back n bytes taken earlier.
    void give(uint64_t n);
    // holder joins the end of the line unless it waits already.
    void join(const void *holder);
    // holder no longer waits (it went away).
    void leave(const void *holder);
    bool waiting(const void *holder) const { return waiting_.count(holder) != 0; }
    const std::deque<const void *> &line() const { return line_; }

    uint64_t held() const { return held_; }
    uint64_t limit() const { return limit_; }

private:
    uint64_t limit_;
    uint64_t held_ = 0;
    std::deque<const void *> line_;
    // The same holders, for the question whether one waits: every waiting
    // reader asks it on every timer pass.
    std::unordered_set<const void *> waiting_;
};
