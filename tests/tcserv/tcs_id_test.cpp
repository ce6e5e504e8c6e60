// Entity ids: equality and order, number and uniquifier allocation, the
// process-id conversions, the log and wire forms and the id collections.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/message_capture.h"
#include "tcserv/entity_fixture.h"
#include "tcserv/records/tcs_id.h"

namespace {

// The form is written into a buffer on the stack, and the conversion to std::string copies it
// before that buffer goes away.
std::string LogText(const TCS_ID &id)
{
    char buf[TCS_ID_LOG_TEXT_SIZE];
    return TcsIdLogText(id, buf, sizeof buf);
}

TEST(TcsId, DefaultAndInitAreTheInvalidId)
{
    TCS_ID fresh;
    EXPECT_EQ(fresh.num, 0u);
    EXPECT_EQ(fresh.type, TCS_ENTITY_TYPE_INVALID);
    EXPECT_EQ(fresh.uniquifier, 0);
    EXPECT_EQ(fresh.host_only, 0);
    TCS_ID init = TcsIdInit();
    EXPECT_TRUE(TcsIdEquals(init, TCS_ID_INVALID));
    // Neither id comes before the other, so order and equality agree for these two.
    EXPECT_FALSE(TcsIdLess(init, TCS_ID_INVALID));
    EXPECT_FALSE(TcsIdLess(TCS_ID_INVALID, init));
}

TEST(TcsId, Equality)
{
    // For types other than 0, number, type, uniquifier and host-only flag must all match.
    // TCS_ENTITY_TYPE_MAX gets no such exception as type 0 does. The last row differs only in the
    // upper half of the number, so a comparison cut to 32 bits would wrongly call the two equal.
    struct Case {
        TCS_ID a, b;
        bool equal;
    } cases[] = {
        {Id(1, TCS_ENTITY_TYPE_THREAD), Id(1, TCS_ENTITY_TYPE_THREAD), true},
        // Every id of type 0 is the invalid id, whatever else it holds.
        {Id(5, TCS_ENTITY_TYPE_INVALID, 3, 1), TCS_ID_INVALID, true},
        {Id(5, TCS_ENTITY_TYPE_INVALID), Id(7, TCS_ENTITY_TYPE_INVALID), true},
        {Id(1, TCS_ENTITY_TYPE_THREAD), Id(2, TCS_ENTITY_TYPE_THREAD), false},
        {Id(1, TCS_ENTITY_TYPE_THREAD), Id(1, TCS_ENTITY_TYPE_CPU), false},
        {Id(1, TCS_ENTITY_TYPE_THREAD, 1), Id(1, TCS_ENTITY_TYPE_THREAD, 2), false},
        {Id(1, TCS_ENTITY_TYPE_THREAD, 0, 1), Id(1, TCS_ENTITY_TYPE_THREAD), false},
        {Id(0, TCS_ENTITY_TYPE_MAX), TCS_ID_INVALID, false},
        {Id(1ull << 32, TCS_ENTITY_TYPE_CPU), Id(0, TCS_ENTITY_TYPE_CPU), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(LogText(c.a) + " vs " + LogText(c.b));
        // Both directions are tried because equality must not depend on the order of the
        // arguments.
        EXPECT_EQ(TcsIdEquals(c.a, c.b), c.equal);
        EXPECT_EQ(TcsIdEquals(c.b, c.a), c.equal);
        EXPECT_EQ(TcsIdNotEquals(c.a, c.b), !c.equal);
    }
}

// The keys count in the order type, number, uniquifier, flag. Type and uniquifier compare as
// signed values, so type -1 comes first and uniquifier -4 precedes 0. Uniquifier 1 with the flag
// still precedes uniquifier 2 without it. Numbers 0 and 5 of type 0 are ordered here although
// TcsIdEquals calls them equal, so the two functions do not agree on invalid ids.
TEST(TcsId, OrderIsStrictAndTotalOverTypeNumberUniquifierFlag)
{
    // In ascending order; each precedes every later one.
    std::vector<TCS_ID> sorted = {
        Id(9, -1),
        Id(0, TCS_ENTITY_TYPE_INVALID),
        Id(5, TCS_ENTITY_TYPE_INVALID),
        Id(7, TCS_ENTITY_TYPE_CPU),
        Id(~0ull, TCS_ENTITY_TYPE_CPU),
        Id(5, TCS_ENTITY_TYPE_THREAD, -4),
        Id(5, TCS_ENTITY_TYPE_THREAD, 0),
        Id(5, TCS_ENTITY_TYPE_THREAD, 0, 1),
        Id(5, TCS_ENTITY_TYPE_THREAD, 1, 1),
        Id(5, TCS_ENTITY_TYPE_THREAD, 2, 0),
        Id(6, TCS_ENTITY_TYPE_THREAD),
        Id(1, TCS_ENTITY_TYPE_GROUP),
    };
    // All 144 pairs of the 12 ids are compared, including each id with itself, which must not be
    // less. This also shows that no two ids can each be less than the other.
    for (size_t i = 0; i < sorted.size(); ++i) {
        for (size_t j = 0; j < sorted.size(); ++j) {
            SCOPED_TRACE(testing::Message() << i << " < " << j);
            EXPECT_EQ(TcsIdLess(sorted[i], sorted[j]), i < j);
        }
    }
}

TEST(TcsId, NumbersCountPerTypeAndUniquifiersCountOnce)
{
    // Types no other test of this program allocates.
    TCS_ID board = TcsIdNextForType(TCS_ENTITY_TYPE_BOARD);
    // Numbers start at 1 for each type, so the first cluster gets 1 although a board was allocated
    // before it.
    TCS_ID c1 = TcsIdNextForType(TCS_ENTITY_TYPE_CLUSTER);
    TCS_ID c2 = TcsIdNextForType(TCS_ENTITY_TYPE_CLUSTER);
    EXPECT_TRUE(TcsIdEquals(board, Id(1, TCS_ENTITY_TYPE_BOARD)));
    EXPECT_TRUE(TcsIdEquals(c1, Id(1, TCS_ENTITY_TYPE_CLUSTER)));
    EXPECT_TRUE(TcsIdEquals(c2, Id(2, TCS_ENTITY_TYPE_CLUSTER)));
    // Two cluster allocations lie in between, yet the board count moves from 1 to 2.
    EXPECT_EQ(TcsIdNextForType(TCS_ENTITY_TYPE_BOARD).num, 2u);

    // The number is the caller's choice, and only the uniquifier is drawn from a counter. That
    // counter is shared by the types, so a thread and then a CPU with the same number 7 get
    // consecutive values.
    TCS_ID u1 = TcsIdMakeUnique(7, TCS_ENTITY_TYPE_THREAD, false);
    TCS_ID u2 = TcsIdMakeUnique(7, TCS_ENTITY_TYPE_CPU, false);
    EXPECT_EQ(u1.num, 7u);
    EXPECT_EQ(u2.type, TCS_ENTITY_TYPE_CPU);
    // The exact value is left open because other tests in this program also draw uniquifiers.
    EXPECT_GE(u1.uniquifier, 1);
    EXPECT_EQ(u2.uniquifier, u1.uniquifier + 1);
}

TEST(TcsId, ConstructorsWarnAboutHostOnlyIdsButKeepTheFlag)
{
    MessageCapture messages;
    TCS_ID plain = TcsIdMake(0x11, TCS_ENTITY_TYPE_THREAD, 3, false);
    EXPECT_TRUE(messages.all().empty());
    EXPECT_TRUE(TcsIdEquals(plain, Id(0x11, TCS_ENTITY_TYPE_THREAD, 3)));

    // The number needs more than 32 bits, which shows that TcsIdMake64 keeps the upper half.
    TCS_ID host = TcsIdMake64(0x500000011ull, TCS_ENTITY_TYPE_CPU, 0, true);
    TCS_ID unique = TcsIdMakeUnique(1, TCS_ENTITY_TYPE_GROUP, true);
    EXPECT_EQ(host.num, 0x500000011ull);
    EXPECT_TRUE(TcsIdIsHostOnly(host));
    EXPECT_TRUE(TcsIdIsHostOnly(unique));
    // Each of the two host-only constructions warns once, and the plain one before them adds
    // nothing.
    ASSERT_EQ(messages.all().size(), 2u);
    for (const auto &m : messages.all()) {
        EXPECT_EQ(m.code, 4u);
        EXPECT_EQ(m.text, "Attempting to create a host only TCS_ID.\n");
    }
    // The warnings depend on the permission being absent, so this confirms the state the test ran
    // in.
    EXPECT_FALSE(TCS_ID::isHostOnlyFlagAllowed());
}

// Suites whose name ends in DeathTest are run by googletest before the others. In the second check
// the child exits with 7 if both ways of setting the flag worked without a message, and with 8
// otherwise.
TEST(TcsIdDeathTest, HostOnlyFlagNeedsThePermission)
{
    TCS_ID id = Id(1, TCS_ENTITY_TYPE_THREAD);
    // The statement runs in a child process, so the failed assertion ends that child with code 1
    // and this program goes on.
    EXPECT_EXIT(TcsIdSetHostOnly(&id), testing::ExitedWithCode(1), "Assertion");
    // The permission is process-wide and lasts: try it in a child only.
    EXPECT_EXIT(
        {
            TcsIdAllowHostOnly();
            MessageCapture messages;
            TcsIdSetHostOnly(&id);
            TCS_ID made = TcsIdMake(2, TCS_ENTITY_TYPE_THREAD, 0, true);
            std::exit(id.host_only && made.host_only && messages.all().empty() ? 7 : 8);
        },
        testing::ExitedWithCode(7), "");
}

TEST(TcsId, ProcessIdConversions)
{
    MessageCapture messages;
    const std::string non_thread = "Unable to convert non-thread TCS_ID to a pid.\n";
    // The first argument, 17, is the fallback for an invalid id. A thread id gives the low 32 bits
    // of its number, so 0x500000011 becomes 0x11, and its uniquifier is ignored. Other types give
    // 0 with a warning.
    struct ToPid {
        TCS_ID id;
        uint32_t pid;
        const char *warning;
    } to_pid[] = {
        {TCS_ID_INVALID, 17, nullptr},
        {Id(99, TCS_ENTITY_TYPE_INVALID), 17, nullptr},
        {Id(42, TCS_ENTITY_TYPE_THREAD, 3), 42, nullptr},
        {Id(0x500000011ull, TCS_ENTITY_TYPE_THREAD), 0x11, nullptr},
        {Id(1, TCS_ENTITY_TYPE_CPU), 0, "Unable to convert non-thread TCS_ID to a pid.\n"},
    };
    for (const ToPid &c : to_pid) {
        SCOPED_TRACE(LogText(c.id));
        messages.clear();
        EXPECT_EQ(TcsIdToPid(17, c.id), c.pid);
        // A null warning means the conversion must stay silent, so silence is checked as strictly
        // as the text.
        if (c.warning) {
            ASSERT_EQ(messages.all().size(), 1u);
            EXPECT_EQ(messages.all()[0].text, c.warning);
        } else {
            EXPECT_TRUE(messages.all().empty());
        }
    }

    // TcsIdThreadToPid is stricter than TcsIdToPid: it has no fallback, so the invalid id is
    // warned about as a non-thread, and a uniquifier other than 0 is refused. Id 42 with
    // uniquifier 3 gives 42 above but 0 here.
    struct ThreadToPid {
        TCS_ID id;
        uint32_t pid;
        const char *warning;
    } thread_to_pid[] = {
        {Id(42, TCS_ENTITY_TYPE_THREAD), 42, nullptr},
        {Id(0x500000011ull, TCS_ENTITY_TYPE_THREAD), 0x11, nullptr},
        {Id(42, TCS_ENTITY_TYPE_THREAD, 3), 0,
         "Attempting to convert a thread type TCS_ID with a non-0 uniquifier to a PID.\n"},
        {TCS_ID_INVALID, 0, "Attempting to convert a non-thread type TCS_ID into a PID.\n"},
        {Id(1, TCS_ENTITY_TYPE_CPU), 0,
         "Attempting to convert a non-thread type TCS_ID into a PID.\n"},
    };
    for (const ThreadToPid &c : thread_to_pid) {
        SCOPED_TRACE(LogText(c.id));
        messages.clear();
        EXPECT_EQ(TcsIdThreadToPid(c.id), c.pid);
        if (c.warning) {
            ASSERT_EQ(messages.all().size(), 1u);
            EXPECT_EQ(messages.all()[0].text, c.warning);
        } else {
            EXPECT_TRUE(messages.all().empty());
        }
    }

    messages.clear();
    EXPECT_TRUE(TcsIdEquals(TcsIdFromPid(17), Id(17, TCS_ENTITY_TYPE_THREAD)));
    EXPECT_EQ(TcsNumberToPid(0xFFFFFFFFu), 0xFFFFFFFFu);
    // A thread id is passed through whole, uniquifier included, and the pid 17 is not used.
    TCS_ID kept = TcsIdForRequest(17, Id(42, TCS_ENTITY_TYPE_THREAD, 3));
    EXPECT_TRUE(TcsIdEquals(kept, Id(42, TCS_ENTITY_TYPE_THREAD, 3)));
    // For the invalid id, the pid is turned into a thread id instead.
    EXPECT_TRUE(TcsIdEquals(TcsIdForRequest(17, TCS_ID_INVALID), Id(17, TCS_ENTITY_TYPE_THREAD)));
    EXPECT_TRUE(messages.all().empty());
    // Another type cannot stand for a process, so the result is the invalid id and a warning, not
    // the thread made from 17.
    EXPECT_TRUE(TcsIdEquals(TcsIdForRequest(17, Id(1, TCS_ENTITY_TYPE_CPU)), TCS_ID_INVALID));
    EXPECT_EQ(messages.texts(),
              std::vector<std::string>{"Unable to interchange a non-thread TCS_ID and a pid.\n"});
}

TEST(TcsId, LogForm)
{
    // The number has one group of eight hex digits up to 0xfffffffe; from 0xffffffff on the upper
    // half is printed too, even when it is zero. A uniquifier other than 0 follows in decimal, and
    // the host-only flag is not shown. Types outside the known range still print their number,
    // while type 0 prints one fixed text whatever else the id holds.
    struct Case {
        TCS_ID id;
        const char *text;
    } cases[] = {
        {Id(0x11, TCS_ENTITY_TYPE_THREAD), "(0x00000011, Thread)"},
        {Id(0x11, TCS_ENTITY_TYPE_THREAD, 3), "(0x00000011, Thread, uniquifier: 3)"},
        {Id(0x200000007ull, TCS_ENTITY_TYPE_CPU), "(0x00000002_00000007, CPU)"},
        {Id(5, 12), "(0x00000005, INVALID ENTITY TYPE)"},
        {Id(5, -3, -2), "(0x00000005, INVALID ENTITY TYPE, uniquifier: -2)"},
        {Id(5, TCS_ENTITY_TYPE_MAX), "(0x00000005, INVALID ENTITY TYPE)"},
        {TCS_ID_INVALID, "(Root node/INVALID ENTITY)"},
        {Id(77, TCS_ENTITY_TYPE_INVALID, 4), "(Root node/INVALID ENTITY)"},
        {Id(0xFFFFFFFEull, TCS_ENTITY_TYPE_MEMORY), "(0xfffffffe, Memory)"},
        {Id(0xFFFFFFFFull, TCS_ENTITY_TYPE_GROUP), "(0x00000000_ffffffff, Group)"},
        {Id(1, TCS_ENTITY_TYPE_DEBUGGER), "(0x00000001, Debugger)"},
        {Id(1, TCS_ENTITY_TYPE_REMOTE), "(0x00000001, Remote)"},
        {Id(1, TCS_ENTITY_TYPE_CLUSTER), "(0x00000001, Cluster)"},
        {Id(1, TCS_ENTITY_TYPE_BOARD), "(0x00000001, Board)"},
        {Id(1, TCS_ENTITY_TYPE_APPLICATION), "(0x00000001, Application)"},
        // The longest form there is fits the buffer.
        {Id(~0ull, TCS_ENTITY_TYPE_ADDRESS_SPACE, INT32_MIN, 1),
         "(0xffffffff_ffffffff, Address Space, uniquifier: -2147483648)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LogText(c.id), c.text);
}

TEST(TcsId, WireWords)
{
    MessageCapture messages;
    uint32_t words[4];
    // The words are the low half of the number, its high half, the type and the uniquifier. Here
    // 0x200000007 splits into 7 and 2, and -2 travels as 0xFFFFFFFE, which must come back as -2.
    TCS_ID id = Id(0x200000007ull, TCS_ENTITY_TYPE_CPU, -2);
    TcsIdToWords(id, words);
    EXPECT_EQ(words[0], 7u);
    EXPECT_EQ(words[1], 2u);
    EXPECT_EQ(words[2], 6u);
    EXPECT_EQ(words[3], 0xFFFFFFFEu);
    TCS_ID back = TcsIdFromWords(words);
    EXPECT_TRUE(TcsIdEquals(back, id));
    EXPECT_TRUE(messages.all().empty());

    // A host-only id is reported as an error, and its words go out anyway
    // without the flag.
    TcsIdToWords(Id(1, TCS_ENTITY_TYPE_THREAD, 0, 1), words);
    ASSERT_EQ(messages.all().size(), 1u);
    EXPECT_EQ(messages.all()[0].code, 3u);
    EXPECT_EQ(messages.all()[0].text, "Attempting to send a TCS_ID with the host flag set.\n");
    // The flag has no place in the four words, so the id read back cannot be host-only.
    EXPECT_EQ(TcsIdFromWords(words).host_only, 0);

    // The type word is taken as signed, so 0xFFFFFFFF is reported as -1. The value 11 is the first
    // one above the accepted range.
    struct Bad {
        uint32_t type_word;
        const char *warning;
    } bad[] = {
        {0xFFFFFFFFu, "Invalid TCS_ENTITY type -1 received.\n"},
        {11, "Invalid TCS_ENTITY type 11 received.\n"},
        {0x80000000u, "Invalid TCS_ENTITY type -2147483648 received.\n"},
    };
    for (const Bad &b : bad) {
        messages.clear();
        // The low word 5 and high word 1 make the number 0x100000005. It and the uniquifier 9
        // survive, and only the type is reset to 0, which is enough for the id to equal the
        // invalid one.
        const uint32_t in[4] = {5, 1, b.type_word, 9};
        TCS_ID got = TcsIdFromWords(in);
        EXPECT_EQ(messages.texts(), std::vector<std::string>{b.warning});
        EXPECT_EQ(got.type, 0);
        EXPECT_EQ(got.num, 0x100000005ull);
        EXPECT_EQ(got.uniquifier, 9);
        EXPECT_TRUE(TcsIdEquals(got, TCS_ID_INVALID));
    }
    messages.clear();
    // Type 10 is the highest accepted, next to the refused 11 above.
    const uint32_t group[4] = {1, 0, 10, 0};
    EXPECT_EQ(TcsIdFromWords(group).type, TCS_ENTITY_TYPE_GROUP);
    EXPECT_TRUE(messages.all().empty());

    // The id starts out valid, so the check proves that TcsIdWireInit overwrites it.
    TCS_ID wire = Id(3, TCS_ENTITY_TYPE_THREAD);
    TcsIdWireInit(&wire);
    EXPECT_TRUE(TcsIdEquals(wire, TCS_ID_INVALID));
    TcsIdWireFree(&wire);
}

TEST(TcsId, ArrayContains)
{
    TCS_ID ids[] = {Id(1, TCS_ENTITY_TYPE_CPU), Id(2, TCS_ENTITY_TYPE_THREAD)};
    TcsIdArray array = {2, ids};
    TcsIdArray empty = {0, nullptr};
    EXPECT_TRUE(TcsIdArrayContains(&array, Id(2, TCS_ENTITY_TYPE_THREAD)));
    // The number 2 is in the array but under another type, so it does not match.
    EXPECT_FALSE(TcsIdArrayContains(&array, Id(2, TCS_ENTITY_TYPE_CPU)));
    // An empty or null array places no restriction and so contains whatever id is asked for.
    EXPECT_TRUE(TcsIdArrayContains(&empty, Id(2, TCS_ENTITY_TYPE_CPU)));
    EXPECT_TRUE(TcsIdArrayContains(nullptr, Id(2, TCS_ENTITY_TYPE_CPU)));
}

TEST(TcsId, ListsAndSets)
{
    TcsIdList list;
    // The last argument is the answer for an empty list. Once the list has entries it no longer
    // matters, as the failed search with true further down shows.
    EXPECT_TRUE(TcsIdListContains(&list, Id(1, TCS_ENTITY_TYPE_CPU), true));
    EXPECT_FALSE(TcsIdListContains(&list, Id(1, TCS_ENTITY_TYPE_CPU), false));
    EXPECT_FALSE(TcsIdListRemove(&list, Id(1, TCS_ENTITY_TYPE_CPU)));

    // The list keeps duplicates and the order of appending, so it now holds three entries.
    TcsIdListAppend(&list, Id(1, TCS_ENTITY_TYPE_CPU));
    TcsIdListAppend(&list, Id(2, TCS_ENTITY_TYPE_THREAD));
    TcsIdListAppend(&list, Id(1, TCS_ENTITY_TYPE_CPU));
    EXPECT_TRUE(TcsIdListContains(&list, Id(2, TCS_ENTITY_TYPE_THREAD), false));
    EXPECT_FALSE(TcsIdListContains(&list, Id(3, TCS_ENTITY_TYPE_THREAD), true));
    // Only the first of two equal ids goes.
    EXPECT_TRUE(TcsIdListRemove(&list, Id(1, TCS_ENTITY_TYPE_CPU)));
    // The second copy of CPU 1 remains, and thread 2 has moved up to the head.
    EXPECT_EQ(list.count, 2u);
    EXPECT_TRUE(TcsIdListContains(&list, Id(1, TCS_ENTITY_TYPE_CPU), false));
    EXPECT_TRUE(TcsIdEquals(static_cast<TcsIdListNode *>(list.head)->id,
                            Id(2, TCS_ENTITY_TYPE_THREAD)));
    TcsIdListClear(&list);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.head, nullptr);

    // The ids go in out of order so that the list made from the set can prove the sorting.
    TcsIdSet set;
    set.insert(Id(5, TCS_ENTITY_TYPE_THREAD, 2));
    set.insert(Id(9, TCS_ENTITY_TYPE_CPU));
    set.insert(Id(5, TCS_ENTITY_TYPE_THREAD, 1, 1));
    // Inserting an id the set already holds returns false and changes nothing, as the three
    // entries listed below confirm.
    EXPECT_FALSE(set.insert(Id(9, TCS_ENTITY_TYPE_CPU)));
    EXPECT_TRUE(TcsIdSetContains(&set, Id(9, TCS_ENTITY_TYPE_CPU)));
    // The stored id has the host-only flag and this one does not, so they are different ids.
    EXPECT_FALSE(TcsIdSetContains(&set, Id(5, TCS_ENTITY_TYPE_THREAD, 1)));

    TcsIdList *ordered = TcsIdSetToList(&set);
    std::vector<std::string> texts;
    for (UTListNode *n = ordered->head; n; n = n->next)
        texts.push_back(LogText(static_cast<TcsIdListNode *>(n)->id));
    // The order is that of TcsIdLess: type comes before number, so CPU 9 precedes the threads with
    // number 5, and those follow by uniquifier.
    EXPECT_EQ(texts, (std::vector<std::string>{"(0x00000009, CPU)",
                                               "(0x00000005, Thread, uniquifier: 1)",
                                               "(0x00000005, Thread, uniquifier: 2)"}));
    // The list belongs to the caller, who empties it first and then deletes the list object
    // itself.
    TcsIdListClear(ordered);
    delete ordered;

    EXPECT_TRUE(TcsIdSetErase(&set, Id(9, TCS_ENTITY_TYPE_CPU)));
    // The id is already gone, so the second erase reports false and two of the three ids remain.
    EXPECT_FALSE(TcsIdSetErase(&set, Id(9, TCS_ENTITY_TYPE_CPU)));
    EXPECT_EQ(set.count, 2u);
}

} // namespace
