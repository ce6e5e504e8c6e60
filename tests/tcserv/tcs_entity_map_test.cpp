// Entity maps: applying received entities, erasing, listing by type, and
// the reduction of outgoing arrays to what changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/message_capture.h"
#include "tcserv/entity_fixture.h"
#include "tcserv/records/tcs_entity_map.h"

namespace {

const TCS_ID kCpu2 = Id(2, TCS_ENTITY_TYPE_CPU);

// A map released at the end of the scope.
struct Map {
    TcsEntityMap *m = new TcsEntityMap;
    ~Map()
    {
        if (m) {
            TcsEntityMapDestroy(m);
            delete m;
        }
    }
};

// The switch at a value for the scope.
struct SwitchAt {
    uint8_t saved;
    explicit SwitchAt(uint8_t value)
    {
        MessageCapture quiet;   // changing a switch that was read warns
        saved = GSWITCH(TCSFixDeathEntityLeak);
        GSwitch_Modify(&gsw_TCSFixDeathEntityLeak, value);
    }
    ~SwitchAt()
    {
        MessageCapture quiet;
        GSwitch_Modify(&gsw_TCSFixDeathEntityLeak, saved);
    }
};

void CpuItems(TCS_ENTITY *e, const char *name)
{
    TcsEntitySetBool(e, "CPU_Visible", true);
    TcsEntitySetString(e, "CPU_VisibleName", name);
    TcsEntitySetU32(e, "CPU_MajorType", 0x8a);
}

// Describe of every element, in array order.
std::vector<std::string> Contents(const TcsEntityArray *a)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < a->count; ++i)
        out.push_back(Describe(&a->entities[i]));
    return out;
}

TEST(TcsEntityMap, ApplyStoresMergesReplacesAndIgnoresEqualEntities)
{
    Map map;
    Entity cpu(kCpu, kRemote);
    CpuItems(&cpu.e, "one");
    bool modified = true;
    EXPECT_TRUE(TcsEntityMapApply(map.m, &cpu.e, &modified));
    EXPECT_FALSE(modified);
    TCS_ENTITY *stored = TcsEntityMapLookup(map.m, kCpu);
    ASSERT_NE(stored, nullptr);
    EXPECT_NE(stored, &cpu.e);
    EXPECT_EQ(Describe(stored), Describe(&cpu.e));

    // The same full entity, or one that differs only in its update flag
    // (an update with every item), changes nothing.
    EXPECT_FALSE(TcsEntityMapApply(map.m, &cpu.e, &modified));
    EXPECT_FALSE(modified);

    // An update changes its items only; the stored flags stay.
    Entity update(kCpu, kRemote, true);
    TcsEntitySetString(&update.e, "CPU_VisibleName", "two");
    EXPECT_TRUE(TcsEntityMapApply(map.m, &update.e, &modified));
    EXPECT_TRUE(modified);
    EXPECT_EQ(Describe(TcsEntityMapLookup(map.m, kCpu)),
              "(0x00000001, CPU) parent (0x00000001, Remote) b:CPU_Visible=1 "
              "u32:CPU_MajorType=138 s:CPU_VisibleName=\"two\"");

    // An update that says death is merged without the flag.
    Entity dying_update(kCpu, kRemote, true, true);
    TcsEntitySetU32(&dying_update.e, "CPU_MajorType", 1);
    EXPECT_TRUE(TcsEntityMapApply(map.m, &dying_update.e, &modified));
    EXPECT_FALSE(TcsEntityMapLookup(map.m, kCpu)->death);

    // A different full entity replaces the stored one whole.
    Entity other(kCpu, kRemote);
    TcsEntitySetU64(&other.e, "x", 5);
    EXPECT_TRUE(TcsEntityMapApply(map.m, &other.e, &modified));
    EXPECT_TRUE(modified);
    EXPECT_EQ(Describe(TcsEntityMapLookup(map.m, kCpu)), Describe(&other.e));

    // A death entity replaces it too, even when its items are those stored,
    // and counts as a change every time.
    Entity death(kCpu, kRemote, false, true);
    TcsEntitySetU64(&death.e, "x", 5);
    EXPECT_TRUE(TcsEntityMapApply(map.m, &death.e, &modified));
    EXPECT_TRUE(modified);
    EXPECT_TRUE(TcsEntityMapLookup(map.m, kCpu)->death);
    EXPECT_TRUE(TcsEntityMapApply(map.m, &death.e, &modified));
    EXPECT_TRUE(modified);
    EXPECT_EQ(map.m->count, 1u);
}

TEST(TcsEntityMap, EraseForgetListAndFromArray)
{
    Array a;
    Entity remote(kRemote, TCS_ID_INVALID);
    Entity cpu2(kCpu2, kRemote);
    Entity cpu(kCpu, kRemote);
    Entity cpu_again(kCpu, kRemote, true);
    TcsEntitySetBool(&cpu_again.e, "late", true);
    for (TCS_ENTITY *e : {&cpu2.e, &remote.e, &cpu.e, &cpu_again.e})
        TcsEntityArrayAppend(&a.a, e);

    Map map;
    delete map.m;
    map.m = TcsEntityMapFromArray(&a.a);
    EXPECT_EQ(map.m->count, 3u);
    bool late = false;
    EXPECT_TRUE(TcsEntityFindBool(TcsEntityMapLookup(map.m, kCpu), "late", &late, false, false));
    EXPECT_TRUE(late);

    UTList *cpus = TcsEntityMapListByType(map.m, TCS_ENTITY_TYPE_CPU);
    ASSERT_EQ(cpus->count, 2u);
    EXPECT_EQ(static_cast<TcsEntityPtrNode *>(cpus->head)->payload, TcsEntityMapLookup(map.m, kCpu));
    EXPECT_EQ(static_cast<TcsEntityPtrNode *>(cpus->tail)->payload,
              TcsEntityMapLookup(map.m, kCpu2));
    EXPECT_EQ(TcsEntityPtrListFind(cpus, kCpu2), TcsEntityMapLookup(map.m, kCpu2));
    EXPECT_EQ(TcsEntityPtrListFind(cpus, kRemote), nullptr);
    cpus->clearAndFree();
    delete cpus;
    UTList *groups = TcsEntityMapListByType(map.m, TCS_ENTITY_TYPE_GROUP);
    EXPECT_EQ(groups->count, 0u);
    delete groups;

    EXPECT_TRUE(TcsEntityMapErase(map.m, kCpu));
    EXPECT_FALSE(TcsEntityMapErase(map.m, kCpu));
    EXPECT_EQ(TcsEntityMapLookup(map.m, kCpu), nullptr);
    TcsEntityMapForget(map.m, kRemote);
    EXPECT_EQ(map.m->count, 1u);
    TcsEntityMapForget(nullptr, kCpu2);
}

TEST(TcsEntityMap, ReducingTheSameArrayTwice)
{
    for (bool prune : {true, false}) {
        SCOPED_TRACE(prune ? "prune" : "keep");
        Array a;
        Entity remote(kRemote, TCS_ID_INVALID);
        TcsEntitySetString(&remote.e, "RMT_VisibleName", "Simulated target");
        Entity cpu(kCpu, kRemote);
        CpuItems(&cpu.e, "Simulated CPU");
        Entity thread(kThread, kCpu);
        TcsEntityArrayAppend(&a.a, &remote.e);
        TcsEntityArrayAppend(&a.a, &cpu.e);
        TcsEntityArrayAppend(&a.a, &thread.e);
        const std::vector<std::string> sent = Contents(&a.a);

        TcsEntityMap *map = nullptr;
        TcsEntityMapReduce(&map, &a.a, prune);
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(Contents(&a.a), sent);
        EXPECT_EQ(map->count, 3u);

        Array again;
        TcsEntityArrayCopy(&again.a, &a.a);
        TcsEntityMapReduce(&map, &again.a, prune);
        if (prune) {
            EXPECT_EQ(again.a.count, 0u);
        } else {
            EXPECT_EQ(Contents(&again.a),
                      (std::vector<std::string>{
                          "(0x00000001, Remote) parent (Root node/INVALID ENTITY) update",
                          "(0x00000001, CPU) parent (0x00000001, Remote) update",
                          "(0x00000011, Thread) parent (0x00000001, CPU) update"}));
        }
        EXPECT_EQ(map->count, 3u);
        TcsEntityMapDestroy(map);
        delete map;
    }
}

TEST(TcsEntityMap, ReductionSendsChangesAsUpdatesAndTheRestWhole)
{
    TcsEntityMap *map = nullptr;
    Entity remote(kRemote, TCS_ID_INVALID);
    Entity cpu(kCpu, kRemote);
    CpuItems(&cpu.e, "before");
    Entity cpu2(kCpu2, kRemote);
    CpuItems(&cpu2.e, "second");
    Entity thread(kThread, kCpu);
    TcsEntitySetU32(&thread.e, "n", 1);
    {
        Array first;
        for (TCS_ENTITY *e : {&remote.e, &cpu.e, &cpu2.e, &thread.e})
            TcsEntityArrayAppend(&first.a, e);
        TcsEntityMapReduce(&map, &first.a, true);
        EXPECT_EQ(first.a.count, 4u);
    }

    // One string item of a CPU changed; the thread lost its item (sent
    // whole); the second CPU moved to another parent (sent whole); a new
    // group appears (sent whole); the remote server did not change (dropped,
    // the last element taking its place).
    TcsEntitySetString(&cpu.e, "CPU_VisibleName", "after");
    Entity bare_thread(kThread, kCpu);
    Entity moved(kCpu2, TCS_ID_INVALID);
    CpuItems(&moved.e, "second");
    Entity group(Id(1, TCS_ENTITY_TYPE_GROUP), kRemote);
    Array second;
    for (TCS_ENTITY *e : {&remote.e, &cpu.e, &moved.e, &bare_thread.e, &group.e})
        TcsEntityArrayAppend(&second.a, e);
    TcsEntityMapReduce(&map, &second.a, true);
    EXPECT_EQ(Contents(&second.a),
              (std::vector<std::string>{
                  Describe(&group.e),
                  "(0x00000001, CPU) parent (0x00000001, Remote) update "
                  "s:CPU_VisibleName=\"after\"",
                  Describe(&moved.e),
                  Describe(&bare_thread.e),
              }));
    // The map holds what was sent, whole.
    EXPECT_EQ(Describe(TcsEntityMapLookup(map, kCpu)), Describe(&cpu.e));
    EXPECT_EQ(Describe(TcsEntityMapLookup(map, kThread)), Describe(&bare_thread.e));
    EXPECT_EQ(map->count, 5u);
    TcsEntityMapDestroy(map);
    delete map;
}

TEST(TcsEntityMap, DeadEntitiesAreForgottenWithTheSwitchOn)
{
    for (uint8_t fix : {1, 0}) {
        SCOPED_TRACE(fix ? "switch on" : "switch off");
        SwitchAt at(fix);
        TcsEntityMap *map = nullptr;
        Entity thread(kThread, kCpu);
        TcsEntitySetU32(&thread.e, "n", 1);
        {
            Array a;
            TcsEntityArrayAppend(&a.a, &thread.e);
            TcsEntityMapReduce(&map, &a.a, true);
        }
        Entity death(kThread, kCpu, false, true);
        Array dying;
        TcsEntityArrayAppend(&dying.a, &death.e);
        TcsEntityMapReduce(&map, &dying.a, true);
        EXPECT_EQ(Contents(&dying.a), std::vector<std::string>{Describe(&death.e)});
        TCS_ENTITY *stored = TcsEntityMapLookup(map, kThread);
        if (fix) {
            EXPECT_EQ(stored, nullptr);
        } else {
            ASSERT_NE(stored, nullptr);
            EXPECT_TRUE(stored->death);
        }

        // The thread returns: new to the map with the switch on, and whole
        // either way (a dead record cannot be updated).
        Array back;
        TcsEntityArrayAppend(&back.a, &thread.e);
        TcsEntityMapReduce(&map, &back.a, true);
        EXPECT_EQ(Contents(&back.a), std::vector<std::string>{Describe(&thread.e)});
        EXPECT_FALSE(TcsEntityMapLookup(map, kThread)->death);
        TcsEntityMapDestroy(map);
        delete map;
    }
}

} // namespace
