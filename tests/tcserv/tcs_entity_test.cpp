// Entity records: items and their growth, the default rule of the finders,
// copies, merge, equality and the update diff, type ownership, entity arrays
// and entity lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/message_capture.h"
#include "tcserv/entity_fixture.h"

namespace {

// Checks entity records, arrays and lists with small fixed cases, comparing single fields and
// pointers where storage matters and the text of Describe where the whole entity does.
// FillAllKinds gives an entity an item of each kind, and AppendThreads adds numbered threads that
// IndexOf reads back, so an element can be recognised after it has moved. The tests share only
// constants and may run in any order. Inside a test the steps build on one another: expected
// counts, capacities and positions follow from the calls before them.
const TCS_ID kSpace = Id(1, TCS_ENTITY_TYPE_ADDRESS_SPACE);

// One item per kind, each under its own name. Tests rely on this: "x" exists only as a u64, "s" is
// string item 0, and there is a single u32 to count from.
void FillAllKinds(TCS_ENTITY *e)
{
    TcsEntitySetBool(e, "a", true);
    TcsEntitySetU32(e, "n", 16);
    TcsEntitySetU64(e, "x", 0x100);
    TcsEntitySetString(e, "s", "hi");
    TcsEntitySetTcsId(e, "owner", kSpace);
}

TEST(TcsEntity, SettersGrowEachKindFromOneSlotByDoubling)
{
    Entity t(kThread, kSpace);
    // An entity without items owns no item storage; the first set allocates it.
    EXPECT_EQ(t.e.bool_items, nullptr);
    std::vector<uint32_t> slots;
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(TcsEntitySetU32(&t.e, ("n" + std::to_string(i)).c_str(), i));
        slots.push_back(t.e.uint32_item_slots);
    }
    // The first set makes one slot, the second doubles to 2, the third to 4; the fourth still
    // fits, and the fifth doubles to 8.
    EXPECT_EQ(slots, (std::vector<uint32_t>{1, 2, 4, 4, 8}));
    EXPECT_EQ(t.e.num_uint32_items, 5u);
    // Setting a known name keeps its place and the count.
    TcsEntitySetU32(&t.e, "n1", 99);
    EXPECT_EQ(t.e.num_uint32_items, 5u);
    // Index 1 is where "n1" was first put, so the value was overwritten in place and not removed
    // and appended.
    EXPECT_STREQ(t.e.uint32_items[1].name, "n1");
    EXPECT_EQ(t.e.uint32_items[1].value, 99u);
    // Names are per kind and case-sensitive.
    TcsEntitySetBool(&t.e, "n1", true);
    TcsEntitySetU32(&t.e, "N1", 7);
    EXPECT_EQ(t.e.num_bool_items, 1u);
    // "N1" became a sixth u32 beside "n1", and the bool "n1" went to its own kind, hence 6 + 1 = 7
    // items in total.
    EXPECT_EQ(t.e.num_uint32_items, 6u);
    EXPECT_EQ(TcsEntityItemCount(&t.e), 7u);

    // Strings and names are the entity's own copies.
    std::string value = "first";
    std::string name = "s";
    TcsEntitySetString(&t.e, name.c_str(), value.c_str());
    // Changes the caller's buffers after the call; an entity that had kept the pointers would no
    // longer find "s" or would read other text.
    value = "xxxxx";
    name = "y";
    const char *got = nullptr;
    EXPECT_TRUE(TcsEntityFindString(&t.e, "s", &got, nullptr, nullptr));
    EXPECT_STREQ(got, "first");
    // Here got points at the very text being replaced, so the setter must copy the new value
    // before it releases the old one.
    TcsEntitySetString(&t.e, "s", got);   // its own value, replaced by itself
    TcsEntitySetString(&t.e, "null", nullptr);
    // Looked up again because the set above may have released the text that got pointed to.
    EXPECT_TRUE(TcsEntityFindString(&t.e, "s", &got, nullptr, nullptr));
    EXPECT_STREQ(got, "first");
    // A null string is an item like others: it is found and yields null, not one of the defaults.
    EXPECT_TRUE(TcsEntityFindString(&t.e, "null", &got, "u", "f"));
    EXPECT_EQ(got, nullptr);
}

// A received record has items but a capacity of 0. Read literally, growth would start again at one
// slot for four items; the count of 3 has to stand in for the capacity first.
TEST(TcsEntity, ReceivedRecordTakesItsCountAsCapacityBeforeGrowing)
{
    Entity t(kThread, kSpace);
    SetReceivedBools(&t.e, 3);
    TcsEntitySetBool(&t.e, "b1", true);   // known name: nothing grows
    // Even a set that adds nothing brings the capacity from 0 to the count.
    EXPECT_EQ(t.e.bool_item_slots, 3u);
    EXPECT_EQ(t.e.num_bool_items, 3u);
    TcsEntitySetBool(&t.e, "new", true);
    // Doubled from 3, which shows that the corrected capacity was the base.
    EXPECT_EQ(t.e.bool_item_slots, 6u);
    EXPECT_EQ(t.e.num_bool_items, 4u);
    bool v = false;
    EXPECT_TRUE(TcsEntityFindBool(&t.e, "b1", &v, false, false));
    EXPECT_TRUE(v);
    // Both defaults are true, so the false can only come from the item, which survived the growth.
    EXPECT_TRUE(TcsEntityFindBool(&t.e, "b2", &v, true, true));
    EXPECT_FALSE(v);
    EXPECT_TRUE(TcsEntityFindBool(&t.e, "new", &v, false, false));
    EXPECT_TRUE(v);
}

TEST(TcsEntity, FindersApplyTheDefaultRule)
{
    Entity full(kCpu, kRemote);
    Entity update(kCpu, kRemote, true);
    FillAllKinds(&full.e);
    FillAllKinds(&update.e);
    // Both entities hold the same items, so the update flag alone explains any difference in the
    // results.
    for (TCS_ENTITY *e : {&full.e, &update.e}) {
        SCOPED_TRACE(e->update ? "update" : "full");
        // An update takes the first default and a full entity the second; the order of these two
        // arguments matters in each finder.
        const uint32_t want_u32 = e->update ? 1 : 2;
        uint32_t u32 = 0;
        EXPECT_FALSE(TcsEntityFindU32(e, "absent", &u32, 1, 2));
        EXPECT_EQ(u32, want_u32);
        uint64_t u64 = 0;
        EXPECT_FALSE(TcsEntityFindU64(e, "absent", &u64, 1, 2));
        EXPECT_EQ(u64, want_u32);
        // Starts as the opposite of the expected result, so a finder that left it unwritten would
        // fail the check.
        bool b = !e->update;
        EXPECT_FALSE(TcsEntityFindBool(e, "absent", &b, true, false));
        EXPECT_EQ(b, e->update != 0);
        const char *s = nullptr;
        EXPECT_FALSE(TcsEntityFindString(e, "absent", &s, "up", "full"));
        EXPECT_STREQ(s, e->update ? "up" : "full");
        TCS_ID id;
        EXPECT_FALSE(TcsEntityFindTcsId(e, "absent", &id, kRemote, kThread));
        EXPECT_TRUE(TcsIdEquals(id, e->update ? kRemote : kThread));

        // Found: the item's value whatever the defaults.
        EXPECT_TRUE(TcsEntityFindU32(e, "n", &u32, 1, 2));
        EXPECT_EQ(u32, 16u);
        EXPECT_TRUE(TcsEntityFindU64(e, "x", &u64, 1, 2));
        EXPECT_EQ(u64, 0x100u);
        EXPECT_TRUE(TcsEntityFindBool(e, "a", &b, false, false));
        EXPECT_TRUE(b);
        EXPECT_TRUE(TcsEntityFindString(e, "s", &s, "up", "full"));
        EXPECT_EQ(s, e->string_items[0].value);   // the entity's own text
        EXPECT_TRUE(TcsEntityFindTcsId(e, "owner", &id, kRemote, kThread));
        EXPECT_TRUE(TcsIdEquals(id, kSpace));
        // A kind is looked up only among its own items.
        EXPECT_FALSE(TcsEntityFindU32(e, "x", nullptr, 1, 2));
        // The result pointer may be null when only the presence of the item is asked.
        EXPECT_TRUE(TcsEntityFindU64(e, "x", nullptr, 1, 2));
    }
}

TEST(TcsEntity, CopyIsExactAndAssignKeepsCapacities)
{
    Entity src(kCpu, kRemote, false, true);
    FillAllKinds(&src.e);
    TcsEntitySetU32(&src.e, "m", 1);
    TcsEntitySetU32(&src.e, "k", 2);   // 3 u32 items in 4 slots
    // Replaces the single bool by three with no capacity recorded, which the copy and the
    // assignment below must both cope with.
    SetReceivedBools(&src.e, 3);

    Entity copy;
    TcsEntityCopy(&copy.e, &src.e);
    EXPECT_EQ(Describe(&copy.e), Describe(&src.e));
    EXPECT_TRUE(TcsEntityEquals(&copy.e, &src.e));
    // A copy is sized to its items, 3 slots for 3 items, although the source has 4. The assignment
    // further down keeps the 4.
    EXPECT_EQ(copy.e.uint32_item_slots, 3u);
    EXPECT_EQ(copy.e.bool_item_slots, 3u);
    EXPECT_EQ(copy.e.death, 1);
    // Different pointers show that the text was duplicated, so each entity can release its own.
    EXPECT_NE(copy.e.string_items[0].value, src.e.string_items[0].value);

    Entity assigned(kThread, kSpace);
    // An item that the source lacks: assignment has to discard it, or the Describe texts would
    // differ.
    TcsEntitySetString(&assigned.e, "old", "gone");
    TcsEntityAssign(&assigned.e, &src.e);
    EXPECT_EQ(Describe(&assigned.e), Describe(&src.e));
    EXPECT_EQ(assigned.e.uint32_item_slots, 4u);
    EXPECT_EQ(assigned.e.bool_item_slots, 3u);   // capacity 0 read as the count
    EXPECT_EQ(assigned.e.num_uint64_items, 1u);

    Entity empty;
    Entity from_empty(kThread, kSpace);
    TcsEntitySetU32(&from_empty.e, "x", 1);
    TcsEntityAssign(&from_empty.e, &empty.e);
    // Assigning an entity without items also gives up the old storage and leaves a null pointer,
    // not just a count of 0.
    EXPECT_EQ(from_empty.e.uint32_items, nullptr);
    EXPECT_EQ(TcsEntityItemCount(&from_empty.e), 0u);
}

TEST(TcsEntity, MergeEqualityAndDiff)
{
    MessageCapture messages;
    // One pair of entities, old and new, with the expected outcome of three independent
    // operations. merges, equal and diffs are the return values; the two texts are compared only
    // where they apply.
    struct Case {
        const char *what;
        // Plain function pointers, so the lambdas below must not capture anything.
        void (*old_items)(TCS_ENTITY *);
        void (*new_items)(TCS_ENTITY *);
        TCS_ID new_id, new_parent;
        bool new_update, old_death, new_death;
        bool merges, equal, diffs;
        const char *diff;     // Describe of the diff entity, when it diffs
        const char *merged;   // Describe of old after the merge, when it merges
    };
    // Leaves both entities without items, for the case in which there is nothing to compare or
    // merge.
    auto none = [](TCS_ENTITY *) {};
    auto base = [](TCS_ENTITY *e) {
        TcsEntitySetBool(e, "a", true);
        TcsEntitySetString(e, "s", "hi");
        TcsEntitySetU32(e, "n", 1);
    };
    auto reordered = [](TCS_ENTITY *e) {
        TcsEntitySetU32(e, "n", 1);
        TcsEntitySetString(e, "s", "hi");
        TcsEntitySetBool(e, "a", true);
    };
    auto string_changed = [](TCS_ENTITY *e) {
        TcsEntitySetBool(e, "a", true);
        TcsEntitySetString(e, "s", "ho");
        TcsEntitySetU32(e, "n", 1);
    };
    auto lacks_one = [](TCS_ENTITY *e) {
        TcsEntitySetBool(e, "a", true);
        TcsEntitySetU32(e, "n", 1);
    };
    auto more = [](TCS_ENTITY *e) {
        TcsEntitySetBool(e, "a", true);
        TcsEntitySetString(e, "s", "hi");
        TcsEntitySetU32(e, "n", 1);
        TcsEntitySetU64(e, "x", 5);
        TcsEntitySetTcsId(e, "id", TCS_ID{7, TCS_ENTITY_TYPE_GROUP, 0, 0});
    };
    // Paired with empty_string: the two compare equal and their diff has no items, though the
    // finders tell null from empty.
    auto null_string = [](TCS_ENTITY *e) {
        TcsEntitySetBool(e, "a", true);
        TcsEntitySetString(e, "s", nullptr);
        TcsEntitySetU32(e, "n", 1);
    };
    auto empty_string = [](TCS_ENTITY *e) {
        TcsEntitySetBool(e, "a", true);
        TcsEntitySetString(e, "s", "");
        TcsEntitySetU32(e, "n", 1);
    };
    // Describe lists items by kind and not by order of setting: base sets "s" before "n", yet the
    // text has n first. That lets the reordered case share this text.
    const char *base_text =
        "(0x00000011, Thread) parent (0x00000001, Address Space) b:a=1 u32:n=1 s:s=\"hi\"";
    // The three outcomes need not agree. A new entity lacking an item merges but is neither equal
    // nor expressible as an update; one with another id diffs but does not merge. Merging keeps
    // the old death flag, so "old dead" stays dead and "new dead" does not become so.
    const Case cases[] = {
        {"same items", base, base, kThread, kSpace, false, false, false, true, true, true,
         "(0x00000011, Thread) parent (0x00000001, Address Space) update", base_text},
        {"update equals full", base, base, kThread, kSpace, true, false, false, true, true, true,
         "(0x00000011, Thread) parent (0x00000001, Address Space) update", base_text},
        {"other order", base, reordered, kThread, kSpace, false, false, false, true, true, true,
         "(0x00000011, Thread) parent (0x00000001, Address Space) update", base_text},
        {"string changed", base, string_changed, kThread, kSpace, false, false, false, true,
         false, true, "(0x00000011, Thread) parent (0x00000001, Address Space) update s:s=\"ho\"",
         "(0x00000011, Thread) parent (0x00000001, Address Space) b:a=1 u32:n=1 s:s=\"ho\""},
        {"null string equals empty", null_string, empty_string, kThread, kSpace, false, false,
         false, true, true, true,
         "(0x00000011, Thread) parent (0x00000001, Address Space) update", nullptr},
        {"new lacks an item", base, lacks_one, kThread, kSpace, false, false, false, true, false,
         false, nullptr, base_text},
        {"new has more", base, more, kThread, kSpace, false, false, false, true, false, true,
         "(0x00000011, Thread) parent (0x00000001, Address Space) update u64:x=5 "
         "id:id=(0x00000007, Group)",
         "(0x00000011, Thread) parent (0x00000001, Address Space) b:a=1 u32:n=1 u64:x=5 "
         "s:s=\"hi\" id:id=(0x00000007, Group)"},
        {"parent changed", base, base, kThread, kCpu, false, false, false, true, false, false,
         nullptr,
         "(0x00000011, Thread) parent (0x00000001, CPU) b:a=1 u32:n=1 s:s=\"hi\""},
        {"old dead", base, base, kThread, kSpace, false, true, false, true, false, false, nullptr,
         "(0x00000011, Thread) parent (0x00000001, Address Space) death b:a=1 u32:n=1 "
         "s:s=\"hi\""},
        {"new dead", base, base, kThread, kSpace, false, false, true, true, false, false, nullptr,
         base_text},
        {"other id", base, base, kCpu, kSpace, false, false, false, false, false, true,
         "(0x00000001, CPU) parent (0x00000001, Address Space) update", base_text},
        {"both empty", none, none, kThread, kSpace, false, false, false, true, true, true,
         "(0x00000011, Thread) parent (0x00000001, Address Space) update",
         "(0x00000011, Thread) parent (0x00000001, Address Space)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Entity o(kThread, kSpace, false, c.old_death);
        Entity n(c.new_id, c.new_parent, c.new_update, c.new_death);
        c.old_items(&o.e);
        c.new_items(&n.e);

        EXPECT_EQ(TcsEntityEquals(&o.e, &n.e), c.equal);
        // Equality must hold in both directions; a comparison that only looked for the first
        // entity's items would pass one way for "new has more".
        EXPECT_EQ(TcsEntityEquals(&n.e, &o.e), c.equal);

        // The diff entity is prepared with the new ids and the update flag, and TcsEntityDiff adds
        // the items.
        Entity x(n.e.tcs_id, n.e.parent_tcs_id, true, false);
        EXPECT_EQ(TcsEntityDiff(&x.e, &o.e, &n.e), c.diffs);
        // c.diff is null in the cases that do not diff, so there is no text to compare.
        if (c.diffs) {
            EXPECT_EQ(Describe(&x.e), c.diff);
        }

        // Drops earlier messages, so those checked below come from the merge alone. The merge is
        // last because it changes the old entity.
        messages.clear();
        EXPECT_EQ(TcsEntityMerge(&o.e, &n.e), c.merges);
        // Null means the merged text is not checked, as for the null and empty strings.
        if (c.merged) {
            EXPECT_EQ(Describe(&o.e), c.merged);
        }
        if (c.merges) {
            EXPECT_TRUE(messages.all().empty());
        } else {
            // A refused merge warns exactly once.
            EXPECT_EQ(messages.texts(), std::vector<std::string>{
                                            "Entity id mismatch when merging from one entity "
                                            "into another."});
        }
    }
    // An entity merged into itself stays as it is.
    Entity self(kThread, kSpace);
    // Source and destination are the same memory, so the merge must not release a value before it
    // has copied it.
    base(&self.e);
    EXPECT_TRUE(TcsEntityMerge(&self.e, &self.e));
    EXPECT_EQ(Describe(&self.e), base_text);
}

TEST(TcsEntity, TypeOwnership)
{
    MessageCapture messages;
    // The relation has a direction: a CPU owns threads but a thread owns no CPU. A group may own a
    // group, whereas a thread does not own a thread.
    struct Case {
        int32_t owner, owned;
        bool owns;
    } cases[] = {
        {TCS_ENTITY_TYPE_REMOTE, TCS_ENTITY_TYPE_GROUP, true},
        {TCS_ENTITY_TYPE_DEBUGGER, TCS_ENTITY_TYPE_GROUP, true},
        {TCS_ENTITY_TYPE_GROUP, TCS_ENTITY_TYPE_THREAD, true},
        {TCS_ENTITY_TYPE_GROUP, TCS_ENTITY_TYPE_GROUP, true},
        {TCS_ENTITY_TYPE_CPU, TCS_ENTITY_TYPE_THREAD, true},
        {TCS_ENTITY_TYPE_DEBUGGER, TCS_ENTITY_TYPE_REMOTE, true},
        {TCS_ENTITY_TYPE_THREAD, TCS_ENTITY_TYPE_CPU, false},
        {TCS_ENTITY_TYPE_CPU, TCS_ENTITY_TYPE_GROUP, false},
        {TCS_ENTITY_TYPE_THREAD, TCS_ENTITY_TYPE_THREAD, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.owner << " owns " << c.owned);
        EXPECT_EQ(TcsEntityTypeOwns(c.owner, c.owned), c.owns);
    }
    // A false answer for two valid types is an ordinary result and gives no message, unlike the
    // invalid types below.
    EXPECT_TRUE(messages.all().empty());

    // Either position may hold the invalid type, and both ends of the range are tried: a negative
    // number as well as the maximum, which is itself not a type.
    const int32_t invalid[][2] = {
        {TCS_ENTITY_TYPE_INVALID, TCS_ENTITY_TYPE_THREAD},
        {TCS_ENTITY_TYPE_CPU, TCS_ENTITY_TYPE_MAX},
        {-1, TCS_ENTITY_TYPE_THREAD},
        {TCS_ENTITY_TYPE_GROUP, 12},
    };
    for (const auto &pair : invalid) {
        messages.clear();
        EXPECT_FALSE(TcsEntityTypeOwns(pair[0], pair[1]));
        EXPECT_EQ(messages.texts(),
                  std::vector<std::string>{
                      "Attempting to determine TCS_ENTITY_TYPE ownership of an invalid type.\n"});
    }
}

// ---- Arrays ---------------------------------------------------------------------

void AppendThreads(TcsEntityArray *a, uint32_t first, uint32_t n)
{
    // The number serves as id and as "index". Each entity lives for one round only, so the array
    // must hold its own copy, text included.
    for (uint32_t i = first; i < first + n; ++i) {
        Entity t(Id(i, TCS_ENTITY_TYPE_THREAD), kSpace);
        TcsEntitySetU32(&t.e, "index", i);
        TcsEntitySetString(&t.e, "name", ("thread " + std::to_string(i)).c_str());
        TcsEntityArrayAppend(a, &t.e);
    }
}

uint32_t IndexOf(const TCS_ENTITY *e)
{
    // The same default twice makes the result independent of the update flag. ~0 stands for a
    // missing index, a number these tests do not append.
    uint32_t v = ~0u;
    TcsEntityFindU32(e, "index", &v, ~0u, ~0u);
    return v;
}

TEST(TcsEntityArray, AppendGrowsFromSixteenByDoublingAndKeepsTheEntities)
{
    // Capacities on the way: 16 from the first append, still 16 with 16 entities, 32 at the 17th
    // and 64 at the 33rd.
    Array a;
    AppendThreads(&a.a, 0, 1);
    EXPECT_EQ(a.a.entity_slots, 16u);
    AppendThreads(&a.a, 1, 15);
    EXPECT_EQ(a.a.entity_slots, 16u);
    AppendThreads(&a.a, 16, 1);
    EXPECT_EQ(a.a.entity_slots, 32u);
    EXPECT_EQ(TcsEntityArrayCount(&a.a), 17u);
    for (uint32_t i = 0; i < 17; ++i) {
        EXPECT_EQ(IndexOf(&a.a.entities[i]), i);
        const char *name = nullptr;
        // The names are separate allocations, so reading them back shows that growth carried the
        // owned text along.
        TcsEntityFindString(&a.a.entities[i], "name", &name, nullptr, nullptr);
        EXPECT_EQ(std::string(name), "thread " + std::to_string(i));
    }
    // Slots beyond the count are empty entities.
    EXPECT_TRUE(TcsIdEquals(a.a.entities[17].tcs_id, TCS_ID_INVALID));
    EXPECT_EQ(TcsEntityItemCount(&a.a.entities[31]), 0u);

    // An element of the array itself appended while the storage moves.
    AppendThreads(&a.a, 17, 15);
    // 17 + 15 = 32 fills the array exactly; only then does the next append have to move the
    // storage.
    ASSERT_EQ(a.a.count, a.a.entity_slots);
    // The argument points into the storage that growth replaces, so it must be copied before that
    // storage is released.
    TcsEntityArrayAppend(&a.a, &a.a.entities[3]);
    EXPECT_EQ(a.a.entity_slots, 64u);
    EXPECT_EQ(IndexOf(&a.a.entities[32]), 3u);
    EXPECT_TRUE(TcsEntityEquals(&a.a.entities[32], &a.a.entities[3]));
}

TEST(TcsEntityArray, RemoveMovesTheLastIntoThePlace)
{
    Array a;
    AppendThreads(&a.a, 0, 3);
    // An index equal to the count is out of range and is refused.
    EXPECT_FALSE(TcsEntityArrayRemoveAt(&a.a, 3));
    // Threads 0, 1, 2 become 2, 1. Code that removes while walking the array must look at the same
    // index again.
    EXPECT_TRUE(TcsEntityArrayRemoveAt(&a.a, 0));
    ASSERT_EQ(a.a.count, 2u);
    EXPECT_EQ(IndexOf(&a.a.entities[0]), 2u);
    EXPECT_EQ(IndexOf(&a.a.entities[1]), 1u);
    EXPECT_TRUE(TcsEntityArrayRemoveAt(&a.a, 1));   // the last: the rest stays
    ASSERT_EQ(a.a.count, 1u);
    EXPECT_EQ(IndexOf(&a.a.entities[0]), 2u);
    EXPECT_TRUE(TcsEntityArrayRemoveAt(&a.a, 0));
    EXPECT_EQ(a.a.count, 0u);
    // Removal never shrinks the storage: the 16 slots stay after the last entity has gone.
    EXPECT_EQ(a.a.entity_slots, 16u);
    // The vacated slot is reset to an empty entity, so a later append finds no leftover items
    // there.
    EXPECT_EQ(TcsEntityItemCount(&a.a.entities[0]), 0u);
    EXPECT_FALSE(TcsEntityArrayRemoveAt(&a.a, 0));
    AppendThreads(&a.a, 5, 1);
    EXPECT_EQ(IndexOf(&a.a.entities[0]), 5u);
}

TEST(TcsEntityArray, FindCountReplaceAndCopy)
{
    Array a;
    // Threads 1 and 2 take slots 0 and 1, the CPU slot 2 and thread 3 slot 3, so the threads are
    // not contiguous.
    AppendThreads(&a.a, 1, 2);
    Entity cpu(kCpu, kRemote);
    TcsEntitySetBool(&cpu.e, "CPU_Visible", true);
    TcsEntityArrayAppend(&a.a, &cpu.e);
    AppendThreads(&a.a, 3, 1);

    EXPECT_EQ(TcsEntityArrayCountType(&a.a, TCS_ENTITY_TYPE_THREAD), 3u);
    EXPECT_EQ(TcsEntityArrayCountType(&a.a, TCS_ENTITY_TYPE_CPU), 1u);
    EXPECT_EQ(TcsEntityArrayFind(&a.a, Id(2, TCS_ENTITY_TYPE_THREAD)), &a.a.entities[1]);
    // Number 2 exists only as a thread; the type is part of the id.
    EXPECT_EQ(TcsEntityArrayFind(&a.a, Id(2, TCS_ENTITY_TYPE_CPU)), nullptr);

    uint32_t n = 99;
    // Gives a newly allocated list of pointers into the array itself, in array order. The caller
    // frees the list but not the entities.
    TCS_ENTITY **threads = TcsEntityArrayFindByType(&a.a, TCS_ENTITY_TYPE_THREAD, &n);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(threads[0], &a.a.entities[0]);
    EXPECT_EQ(threads[1], &a.a.entities[1]);
    EXPECT_EQ(threads[2], &a.a.entities[3]);
    gen_free_hook(threads);
    n = 99;
    // Without a match there is no list to free, and n is written as 0 over the 99 put there to
    // show it.
    EXPECT_EQ(TcsEntityArrayFindByType(&a.a, TCS_ENTITY_TYPE_GROUP, &n), nullptr);
    EXPECT_EQ(n, 0u);
    Array empty;
    n = 99;
    EXPECT_EQ(TcsEntityArrayFindByType(&empty.a, TCS_ENTITY_TYPE_GROUP, &n), nullptr);
    EXPECT_EQ(n, 0u);

    EXPECT_FALSE(TcsEntityArrayReplaceAt(&a.a, 4, &cpu.e));
    EXPECT_FALSE(TcsEntityArrayReplaceAt(&a.a, 0, nullptr));
    // The CPU is now in the array twice; replacing does not look for other elements with the same
    // id.
    EXPECT_TRUE(TcsEntityArrayReplaceAt(&a.a, 0, &cpu.e));
    EXPECT_TRUE(TcsEntityEquals(&a.a.entities[0], &cpu.e));
    // The replacement got its own item storage, so cpu can be released independently.
    EXPECT_NE(a.a.entities[0].bool_items, cpu.e.bool_items);

    Array copy;
    TcsEntityArrayCopy(&copy.a, &a.a);
    EXPECT_EQ(copy.a.count, 4u);
    // An array copy keeps the capacity of 16, whereas an entity copy is sized to its items.
    EXPECT_EQ(copy.a.entity_slots, 16u);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(Describe(&copy.a.entities[i]), Describe(&a.a.entities[i]));

    // A received array (capacity 0) copies with its count as capacity and
    // grows from there.
    Array received;
    // The array takes over this storage and replaces it on the append below, so it comes from the
    // matching allocator. Zeroed memory gives empty entities to copy into.
    received.a.entities = static_cast<TCS_ENTITY *>(gen_calloc_hook(2, sizeof(TCS_ENTITY)));
    TcsEntityCopy(&received.a.entities[0], &cpu.e);
    TcsEntityCopy(&received.a.entities[1], &a.a.entities[1]);
    received.a.count = 2;
    Array copy2;
    TcsEntityArrayCopy(&copy2.a, &received.a);
    // Copying read the capacity of 0 as the count of 2; appending to the source doubles from the
    // same 2 to 4.
    EXPECT_EQ(copy2.a.entity_slots, 2u);
    TcsEntityArrayAppend(&received.a, &cpu.e);
    EXPECT_EQ(received.a.entity_slots, 4u);
    EXPECT_EQ(received.a.count, 3u);
    // Slot 1 was copied from thread 2, so its number shows that the received elements survived the
    // growth.
    EXPECT_EQ(IndexOf(&received.a.entities[1]), 2u);

    // Unlike removing the elements one by one, clearing gives up the storage too.
    TcsEntityArrayClear(&copy.a);
    EXPECT_EQ(copy.a.count, 0u);
    EXPECT_EQ(copy.a.entity_slots, 0u);
    EXPECT_EQ(copy.a.entities, nullptr);
}

TEST(TcsEntityList, CopyAndClear)
{
    UTList list;
    Entity cpu(kCpu, kRemote);
    FillAllKinds(&cpu.e);
    TcsEntityListAppend(&list, &cpu.e);
    Entity thread(kThread, kSpace, true);
    TcsEntityListAppend(&list, &thread.e);

    UTList copy;
    TcsEntityListCopy(&copy, &list);
    ASSERT_EQ(copy.count, 2u);
    auto *first = static_cast<TcsEntityListNode *>(copy.head);
    auto *second = static_cast<TcsEntityListNode *>(copy.tail);
    EXPECT_EQ(Describe(&first->payload), Describe(&cpu.e));
    EXPECT_EQ(Describe(&second->payload), Describe(&thread.e));
    // The copied node has its own items, so both lists can be cleared, in either order, without
    // sharing memory.
    EXPECT_NE(first->payload.string_items, static_cast<TcsEntityListNode *>(list.head)->payload.string_items);

    TcsEntityListClear(&list);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.head, nullptr);
    TcsEntityListClear(&copy);
    UTList from_null;
    // A null source counts as an empty list.
    TcsEntityListCopy(&from_null, nullptr);
    EXPECT_EQ(from_null.count, 0u);
}

} // namespace
