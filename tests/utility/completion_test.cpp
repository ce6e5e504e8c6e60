// The completion registry of the event loop, and the small records and
// list copies that live beside the loop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utility/ut_idle.h"
#include "utility/ut_list.h"
#include "utility/ut_retryhandler.h"

namespace {

// A listener that writes "name=value" to a log owned by the test. The notifier hands over the
// value first and then calls completed(), so the log shows which handlers ran, in what order and
// with which value. A listener built with ready set to false lets a test hold back its handler.
class Completion : public CompletionListener {
public:
    Completion(std::vector<std::string> *log, std::string name, uint64_t key, bool ready = true)
        : log_(log), name_(std::move(name)), key_(key), ready_(ready) {}
    uint64_t completionKey() override { return key_; }
    void completed() override { log_->push_back(name_ + "=" + std::to_string(value_)); }
    void setCompletionValue(uint64_t value) override { value_ = value; }
    bool readyToServe() override { return ready_; }
    // The id is the object's own address, which is what the tests pass to findCompletionKey; the
    // address of something unregistered gives key 0.
    const void *completionId() override { return this; }

private:
    std::vector<std::string> *log_;
    std::string name_;
    uint64_t key_;
    uint64_t value_ = 0;

public:
    // Public so that a test can change the readiness between two passes.
    bool ready_;
};

// Signals a completion from the loop after a number of timer turns, as the
// operation behind an entry would.
class Signaller : public TimerListener {
public:
    Signaller(IdleNotifier *n, uint64_t key, int turns) : n_(n), key_(key), turns_(turns) {}
    void handleTimeElapsed(uint32_t) override
    {
        // A start value of 1 signals on the first turn, 3 on the third. The value sent is 100 plus
        // the key, so 101 belongs to key 1. The timer then removes itself, as it lives on the
        // test's stack.
        if (--turns_ == 0) {
            n_->signalCompletion(key_, 100 + key_);
            n_->removeTimer(this);
        }
    }

private:
    IdleNotifier *n_;
    uint64_t key_;
    int turns_;
};

TEST(CompletionRegistry, SignalledEntriesAreServedInTheObjectPass)
{
    std::vector<std::string> log;
    IdleNotifier n;
    // Entries a and late share key 1, so the one signal below flags both.
    Completion a(&log, "a", 1), b(&log, "b", 2), late(&log, "late", 1, false);
    n.addCompletionListener(&a);
    n.addCompletionListener(&b);
    n.addCompletionListener(&late);
    EXPECT_EQ(2u, n.findCompletionKey(&b));
    EXPECT_EQ(0u, n.findCompletionKey(nullptr));
    EXPECT_EQ(0u, n.findCompletionKey(&log));

    n.signalCompletion(1, 7);
    n.notifySocketActivity(0, true, true);
    EXPECT_EQ((std::vector<std::string>{"a=7"}), log);  // late is not ready yet
    late.ready_ = true;
    n.notifySocketActivity(0, true, true);
    // No second signal was needed: late stayed flagged with its value 7 until it was ready.
    EXPECT_EQ((std::vector<std::string>{"a=7", "late=7"}), log);
    n.notifySocketActivity(0, true, true);
    EXPECT_EQ(2u, log.size());  // each signal is served once

    EXPECT_TRUE(n.removeCompletionListener(&b));
    EXPECT_FALSE(n.removeCompletionListener(&b));
    // The signal for key 2 now finds no entry, so the next pass runs no handler and the log keeps
    // its two lines.
    n.signalCompletion(2, 1);
    n.notifySocketActivity(0, true, true);
    EXPECT_EQ(2u, log.size());
    // The listeners are locals declared after the notifier and so are destroyed before it.
    // Removing them first leaves it no pointers to dead objects.
    n.removeCompletionListener(&a);
    n.removeCompletionListener(&late);
}

TEST(CompletionRegistry, WaitsRunTurnsUntilTheirEntryIsFlagged)
{
    std::vector<std::string> log;
    IdleNotifier n;
    Completion waited(&log, "waited", 1), other(&log, "other", 2);
    n.addCompletionListener(&waited);
    n.addCompletionListener(&other);
    // s2 signals key 2 on its first turn and s1 key 1 on its third, which puts the other
    // completion inside the wait.
    Signaller s2(&n, 2, 1), s1(&n, 1, 3);
    n.addTimer(&s2, 0);
    n.addTimer(&s1, 0);
    // The other entry completes first and is served during the wait; the
    // waited one has its flag consumed without its handler.
    n.waitForCompletion(&waited);
    EXPECT_EQ((std::vector<std::string>{"other=102"}), log);
    n.notifySocketActivity(0, true, true);
    // The flag was used up by the wait, so a later pass does not run the waited entry's handler
    // either.
    EXPECT_EQ(1u, log.size());

    Signaller again(&n, 1, 2);
    n.addTimer(&again, 0);
    // This form runs the handler as well once the flag is seen, hence "waited=101" in the log.
    n.waitAndServeCompletion(&waited);
    EXPECT_EQ((std::vector<std::string>{"other=102", "waited=101"}), log);

    // An entry that is not registered is not waited for.
    Completion stray(&log, "stray", 3);
    // No timer signals key 3, so these two calls have to return at once or the test would hang.
    n.waitForCompletion(&stray);
    n.waitAndServeCompletion(&stray);
    EXPECT_EQ(2u, log.size());
    n.removeCompletionListener(&waited);
    n.removeCompletionListener(&other);
}

TEST(ValueListCopy, NullAndThreeValues)
{
    UTList dst;
    // A null source counts as an empty list.
    UTListCopyU32(&dst, nullptr);
    EXPECT_EQ(0u, dst.count);
    EXPECT_EQ(nullptr, dst.head);

    UTList src;
    // 0xFFFFFFFF is among the values so that a copy passing through a narrower or signed type
    // would show.
    for (uint32_t v : {7u, 0xFFFFFFFFu, 9u})
        AppendU32Node(&src, &v);
    UTListCopyU32(&dst, &src);
    ASSERT_EQ(3u, dst.count);
    std::vector<uint32_t> got;
    for (UTListNode *d = dst.head, *s = src.head; d; d = d->next, s = s->next) {
        // The copy must have nodes of its own; a shared node would be deleted twice by the loop at
        // the end.
        EXPECT_NE(s, d);
        got.push_back(static_cast<UTListU32Node *>(d)->payload);
    }
    EXPECT_EQ((std::vector<uint32_t>{7u, 0xFFFFFFFFu, 9u}), got);
    // The tail has to be the third node, or a later append to the copy would link in the wrong
    // place.
    EXPECT_EQ(dst.tail, dst.head->next->next);
    static_cast<UTListU32Node *>(src.head)->payload = 1;
    EXPECT_EQ(7u, static_cast<UTListU32Node *>(dst.head)->payload);
    for (UTList *l : {&src, &dst}) {
        // The node is unlinked before it is deleted, since the loop reads the head again. It is
        // deleted as the type that holds the payload.
        while (UTListNode *n = l->head) {
            l->unlink(n);
            delete static_cast<UTListU32Node *>(n);
        }
    }
}

TEST(NumberedString, Constructors)
{
    UTNumberedString none;
    EXPECT_EQ(0, none.number);
    EXPECT_TRUE(none.text.isNull());
    UTNumberedString named(3, "three");
    UTNumberedString shared(4, named.text);
    EXPECT_EQ(3, named.number);
    EXPECT_STREQ("three", shared.text.c_str());
    // Building from an existing text shares its buffer, so two holders are counted while both
    // objects live.
    EXPECT_EQ(2u, named.text.refCount());
    EXPECT_EQ(0, shared.flag | shared.extra);
}

}  // namespace
