// Random sequences of item setting, merging, comparing, diffing, map
// application and array reduction, checked against a plain model of an
// entity (one std::map per item kind) and of an entity map.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/message_capture.h"
#include "tcserv/entity_fixture.h"
#include "tcserv/records/tcs_entity_map.h"

namespace {

// Draws random models, builds the matching real entities from them, runs the same operation on
// both sides and compares the outcome at once, so a failure names the seed and step. Build turns a
// Model into an entity, the Model functions restate the expected rules with std::map, and Mismatch
// and MapMismatch do the comparing. Within a seed two pairs of maps live on, one fed by apply and
// one by reduction, so later steps meet what earlier ones stored. Randomness comes from one
// generator per seed, so adding or moving a draw changes the rest of its sequence.
struct IdLess {
    bool operator()(const TCS_ID &a, const TCS_ID &b) const { return TcsIdLess(a, b); }
};

// One value per name within a kind, while the same name may appear in several kinds. Strings here
// cannot be null, which is why Mismatch treats a null text as a difference.
struct Model {
    TCS_ID id, parent;
    bool update = false, death = false;
    std::map<std::string, bool> bools;
    std::map<std::string, uint32_t> u32s;
    std::map<std::string, uint64_t> u64s;
    std::map<std::string, std::string> strings;
    std::map<std::string, TCS_ID, std::less<>> ids;

    size_t Items() const
    {
        return bools.size() + u32s.size() + u64s.size() + strings.size() + ids.size();
    }
};

// Compares the fields directly, host_only included, so checking what an entity stored does not
// lean on TcsIdEquals.
bool SameId(const TCS_ID &a, const TCS_ID &b)
{
    return a.num == b.num && a.type == b.type && a.uniquifier == b.uniquifier &&
           a.host_only == b.host_only;
}

// Equal sizes and every name of a found in b mean the same set of names, since map keys are
// unique. Values go through TcsIdEquals; std::map's own comparison would need an operator== for
// TCS_ID.
bool IdMapsEqual(const std::map<std::string, TCS_ID, std::less<>> &a,
                 const std::map<std::string, TCS_ID, std::less<>> &b)
{
    if (a.size() != b.size())
        return false;
    for (const auto &[name, id] : a) {
        auto it = b.find(name);
        if (it == b.end() || !TcsIdEquals(it->second, id))
            return false;
    }
    return true;
}

// The update flag takes no part: a full entity and an update with the same items are equal. The
// death flag does count.
bool ModelEquals(const Model &a, const Model &b)
{
    return TcsIdEquals(a.id, b.id) && TcsIdEquals(a.parent, b.parent) && a.death == b.death &&
           a.bools == b.bools && a.u32s == b.u32s && a.u64s == b.u64s &&
           a.strings == b.strings && IdMapsEqual(a.ids, b.ids);
}

// Empty when the entity holds exactly what the model says.
std::string Mismatch(const TCS_ENTITY *e, const Model &m)
{
    if (!SameId(e->tcs_id, m.id) || !SameId(e->parent_tcs_id, m.parent))
        return "ids";
    if ((e->update != 0) != m.update || (e->death != 0) != m.death)
        return "flags";
    // The loops below only look from the model to the entity. Equal counts are what rules out
    // extra items in the entity.
    if (e->num_bool_items != m.bools.size() || e->num_uint32_items != m.u32s.size() ||
        e->num_uint64_items != m.u64s.size() || e->num_string_items != m.strings.size() ||
        e->num_tcs_id_items != m.ids.size())
        return "counts";
    for (const auto &[name, v] : m.bools) {
        bool got;
        // Both defaults are the opposite of the expected value, so a finder that reported success
        // but wrote its default would still be caught.
        if (!TcsEntityFindBool(e, name.c_str(), &got, !v, !v) || got != v)
            return "bool " + name;
    }
    for (const auto &[name, v] : m.u32s) {
        uint32_t got;
        if (!TcsEntityFindU32(e, name.c_str(), &got, ~v, ~v) || got != v)
            return "u32 " + name;
    }
    for (const auto &[name, v] : m.u64s) {
        uint64_t got;
        if (!TcsEntityFindU64(e, name.c_str(), &got, ~v, ~v) || got != v)
            return "u64 " + name;
    }
    for (const auto &[name, v] : m.strings) {
        const char *got = nullptr;
        // The null test must come first, as comparing a std::string with a null pointer is
        // undefined.
        if (!TcsEntityFindString(e, name.c_str(), &got, nullptr, nullptr) || !got || v != got)
            return "string " + name;
    }
    for (const auto &[name, v] : m.ids) {
        TCS_ID got;
        if (!TcsEntityFindTcsId(e, name.c_str(), &got, TCS_ID_INVALID, TCS_ID_INVALID) ||
            !SameId(got, v))
            return "id " + name;
    }
    return "";
}

class Random {
public:
    explicit Random(uint32_t seed) : gen_(seed) {}
    // Gives 0 to n - 1. n must be at least 1: for 0 the bound wraps to 4294967295. Pick therefore
    // needs a vector that is not empty.
    uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(gen_); }
    bool Chance(uint32_t percent) { return Below(100) < percent; }
    template <typename T>
    const T &Pick(const std::vector<T> &v) { return v[Below(uint32_t(v.size()))]; }
    // Lets std::shuffle draw from the same sequence, so the seed also fixes the shuffles.
    std::mt19937 &gen() { return gen_; }

private:
    std::mt19937 gen_;
};

// Few ids, so steps often hit one already stored. Some differ by type alone (number 1 as Remote,
// CPU and Group) or by uniquifier alone (thread 0x11 with 0 and 2).
const std::vector<TCS_ID> kIds = {
    {1, TCS_ENTITY_TYPE_REMOTE, 0, 0}, {1, TCS_ENTITY_TYPE_CPU, 0, 0},
    {2, TCS_ENTITY_TYPE_CPU, 0, 0},    {0x11, TCS_ENTITY_TYPE_THREAD, 0, 0},
    {0x11, TCS_ENTITY_TYPE_THREAD, 2, 0}, {1, TCS_ENTITY_TYPE_GROUP, 0, 0},
};
// Copies elements of kIds while being initialized, so it has to stay below kIds in this file.
const std::vector<TCS_ID> kParents = {TCS_ID_INVALID, kIds[0], kIds[1]};
const std::vector<std::string> kNames = {"a", "b", "c", "CPU_VisibleName"};
// 1 << 40 has its low 32 bits all zero, so a value cut to 32 bits would read as 0 and show up.
const std::vector<uint64_t> kU64s = {0, 1, 1ull << 40, ~0ull};
const std::vector<std::string> kStrings = {"", "x", "y z", "q\"'\\"};

// One random item of a random kind, set in the model and, when e is given,
// with the matching setter.
void SetRandomItem(Random &r, Model *m, TCS_ENTITY *e)
{
    const std::string &name = r.Pick(kNames);
    switch (r.Below(5)) {
    case 0: {
        bool v = r.Chance(50);
        m->bools[name] = v;
        if (e)
            TcsEntitySetBool(e, name.c_str(), v);
        break;
    }
    case 1: {
        // Only 0 to 3, so a new draw often repeats the stored value and equal items occur as well
        // as changed ones.
        uint32_t v = r.Below(4);
        m->u32s[name] = v;
        if (e)
            TcsEntitySetU32(e, name.c_str(), v);
        break;
    }
    case 2: {
        uint64_t v = r.Pick(kU64s);
        m->u64s[name] = v;
        if (e)
            TcsEntitySetU64(e, name.c_str(), v);
        break;
    }
    case 3: {
        const std::string &v = r.Pick(kStrings);
        m->strings[name] = v;
        if (e)
            TcsEntitySetString(e, name.c_str(), v.c_str());
        break;
    }
    default: {
        const TCS_ID &v = r.Pick(kIds);
        m->ids[name] = v;
        if (e)
            TcsEntitySetTcsId(e, name.c_str(), v);
        break;
    }
    }
}

// With an id given, only the other parts are random; callers use this to force two models onto the
// same id.
Model RandomModel(Random &r, const TCS_ID *id = nullptr)
{
    Model m;
    m.id = id ? *id : r.Pick(kIds);
    m.parent = r.Pick(kParents);
    m.update = r.Chance(25);
    m.death = r.Chance(10);
    // Up to six draws, but a repeated kind and name overwrites the earlier one, so fewer items may
    // result.
    for (uint32_t n = r.Below(7); n > 0; --n)
        SetRandomItem(r, &m, nullptr);
    return m;
}

// A model changed a little: usually one item, sometimes a flag or the
// parent, sometimes an item removed.
Model Mutate(Random &r, Model m)
{
    // Numbers 4 and 5 both reach the default, so setting an item has two chances in six. It may
    // draw the value already there and leave the model equal. The id never changes.
    switch (r.Below(6)) {
    case 0:
        m.parent = r.Pick(kParents);
        break;
    case 1:
        m.death = !m.death;
        break;
    case 2:
        m.update = !m.update;
        break;
    case 3:
        // A removed item is what an update cannot express, so this leads ModelDiff to refuse. With
        // neither strings nor u32 items the model stays as it was.
        if (!m.strings.empty())
            m.strings.erase(m.strings.begin());
        else if (!m.u32s.empty())
            m.u32s.erase(m.u32s.begin());
        break;
    default:
        SetRandomItem(r, &m, nullptr);
        break;
    }
    return m;
}

// The entity of the model, its items set in a random order.
void Build(Random &r, const Model &m, TCS_ENTITY *e)
{
    TcsEntityInit(e, m.id, m.parent, m.update, m.death);
    // The closures own copies of name and value, so they do not depend on the loop variables when
    // they run after the shuffle.
    std::vector<std::function<void()>> sets;
    for (const auto &[name, v] : m.bools)
        sets.push_back([e, name = name, v = v] { TcsEntitySetBool(e, name.c_str(), v); });
    for (const auto &[name, v] : m.u32s)
        sets.push_back([e, name = name, v = v] { TcsEntitySetU32(e, name.c_str(), v); });
    for (const auto &[name, v] : m.u64s)
        sets.push_back([e, name = name, v = v] { TcsEntitySetU64(e, name.c_str(), v); });
    for (const auto &[name, v] : m.strings)
        sets.push_back([e, name = name, v = v] { TcsEntitySetString(e, name.c_str(), v.c_str()); });
    for (const auto &[name, v] : m.ids)
        sets.push_back([e, name = name, v = v] { TcsEntitySetTcsId(e, name.c_str(), v); });
    // Mixes the kinds as well as the names, so the entity's item order differs from the sorted
    // order of the model.
    std::shuffle(sets.begin(), sets.end(), r.gen());
    for (auto &set : sets)
        set();
}

// The model's merge: false and nothing changed for another id.
bool ModelMerge(Model *d, const Model &s)
{
    if (!TcsIdEquals(d->id, s.id))
        return false;
    // The parent is taken over but the update and death flags of d stay. Items a=1, b=2 merged
    // with b=3, c=4 give a=1, b=3, c=4.
    d->parent = s.parent;
    for (const auto &[k, v] : s.bools)
        d->bools[k] = v;
    for (const auto &[k, v] : s.u32s)
        d->u32s[k] = v;
    for (const auto &[k, v] : s.u64s)
        d->u64s[k] = v;
    for (const auto &[k, v] : s.strings)
        d->strings[k] = v;
    for (const auto &[k, v] : s.ids)
        d->ids[k] = v;
    return true;
}

// Collects in x what n changed or added, and fails when n lacks a name of o. From a=1, b=2 to a=1,
// b=3, c=4 gives b=3, c=4; from a=1, b=2 to a=1 gives false.
template <typename Map, typename Same>
bool DiffKind(const Map &o, const Map &n, Map *x, Same same)
{
    for (const auto &[k, v] : o) {
        auto it = n.find(k);
        if (it == n.end())
            return false;
        if (!same(v, it->second))
            (*x)[k] = it->second;
    }
    for (const auto &[k, v] : n) {
        if (!o.count(k))
            (*x)[k] = v;
    }
    return true;
}

// The model's update diff of n against o.
bool ModelDiff(const Model &o, const Model &n, Model *x)
{
    *x = Model{};
    x->id = n.id;
    x->parent = n.parent;
    x->update = true;
    // A new parent or a death on either side cannot be sent as an update. Differing ids are not a
    // reason to refuse.
    if (!TcsIdEquals(o.parent, n.parent) || o.death || n.death)
        return false;
    auto eq = [](const auto &a, const auto &b) { return a == b; };
    // Stops at the first kind that lost a name, leaving x partly filled; callers use x only when
    // the result is true.
    return DiffKind(o.bools, n.bools, &x->bools, eq) && DiffKind(o.u32s, n.u32s, &x->u32s, eq) &&
           DiffKind(o.u64s, n.u64s, &x->u64s, eq) &&
           DiffKind(o.strings, n.strings, &x->strings, eq) &&
           DiffKind(o.ids, n.ids, &x->ids,
                    [](const TCS_ID &a, const TCS_ID &b) { return TcsIdEquals(a, b); });
}

typedef std::map<TCS_ID, Model, IdLess> ModelMap;

// Returns whether the map took something in; modified is true only when an entry that was already
// there changed.
bool ModelApply(ModelMap *map, const Model &e, bool *modified)
{
    *modified = false;
    auto it = map->find(e.id);
    // A new id is stored as given, flags included, even when it is an update or a death entity.
    if (it == map->end()) {
        (*map)[e.id] = e;
        return true;
    }
    *modified = true;
    // Counts as a change even when the items merged in are those already stored.
    if (e.update) {
        ModelMerge(&it->second, e);
        return true;
    }
    // A death entity skips the comparison, so repeating it is a change each time.
    if (!e.death && ModelEquals(e, it->second)) {
        *modified = false;
        return false;
    }
    it->second = e;
    return true;
}

// The reduction on the model; the array's order is not compared.
std::vector<Model> ModelReduce(ModelMap *map, const std::vector<Model> &array, bool prune)
{
    std::vector<Model> out;
    for (const Model &e : array) {
        auto it = map->find(e.id);
        if (it != map->end()) {
            Model x;
            // The difference has to be taken before the stored model is overwritten with e on the
            // next line.
            const bool updates = ModelDiff(it->second, e, &x);
            it->second = e;
            // Sends e whole when no update can express it, otherwise the update. Stored n=1
            // followed by n=1 gives an update without items, dropped with prune and sent without
            // it.
            if (!updates)
                out.push_back(e);
            else if (!(prune && x.Items() == 0))
                out.push_back(x);
        } else {
            (*map)[e.id] = e;
            out.push_back(e);
        }
        // Forgetting the dead id matches TcsEntityMapReduce with the switch TCSFixDeathEntityLeak
        // on. With it off the dead record stays stored and this model would disagree.
        if (e.death)
            map->erase(e.id);
    }
    return out;
}

std::string MapMismatch(TcsEntityMap *real, const ModelMap &model)
{
    // Equal sizes let the loop over the model alone also exclude entries that only the real map
    // has.
    if (real->count != model.size())
        return "map size";
    for (const auto &[id, m] : model) {
        TCS_ENTITY *stored = TcsEntityMapLookup(real, id);
        if (!stored)
            return "missing " + IdText(id);
        std::string why = Mismatch(stored, m);
        if (!why.empty())
            return IdText(id) + ": " + why;
    }
    return "";
}

TEST(TcsEntityModel, RandomSequencesAgreeWithTheModel)
{
    MessageCapture quiet;   // merges of other ids warn
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Random r(seed);
        TcsEntityMap map;
        ModelMap model_map;
        // Starts null because TcsEntityMapReduce creates the map on its first call.
        TcsEntityMap *reduced = nullptr;
        ModelMap model_reduced;
        for (int step = 0; step < 300; ++step) {
            SCOPED_TRACE(testing::Message() << "step " << step);
            Model a = RandomModel(r);
            Entity ea;
            Build(r, a, &ea.e);
            // Checks the starting entity first, so a later mismatch comes from the operation and
            // not from Build.
            ASSERT_EQ(Mismatch(&ea.e, a), "");

            switch (r.Below(5)) {
            case 0: {   // set
                for (uint32_t n = r.Below(6); n > 0; --n)
                    SetRandomItem(r, &a, &ea.e);
                ASSERT_EQ(Mismatch(&ea.e, a), "");
                break;
            }
            case 1: {   // merge, equality and diff against a close or random other
                // 70 in 100 are a slightly changed copy of a; half of the remaining 30 keep a's
                // id, and the other 15 draw an id freely.
                Model b = r.Chance(70) ? Mutate(r, a) : RandomModel(r, r.Chance(50) ? &a.id : nullptr);
                Entity eb;
                Build(r, b, &eb.e);
                EXPECT_EQ(TcsEntityEquals(&ea.e, &eb.e), ModelEquals(a, b));
                EXPECT_EQ(TcsEntityEquals(&eb.e, &ea.e), ModelEquals(a, b));

                Model mx;
                const bool model_diffs = ModelDiff(a, b, &mx);
                // Starts with the ids and update flag that ModelDiff gives mx; TcsEntityDiff then
                // supplies the items.
                Entity x(b.id, b.parent, true, false);
                EXPECT_EQ(TcsEntityDiff(&x.e, &ea.e, &eb.e), model_diffs);
                if (model_diffs) {
                    EXPECT_EQ(Mismatch(&x.e, mx), "");
                }

                // The merge comes last because it changes ea, which the comparison and diff above
                // need intact. For another id merged stays equal to a, so the check also proves
                // that nothing was written.
                Model merged = a;
                EXPECT_EQ(TcsEntityMerge(&ea.e, &eb.e), ModelMerge(&merged, b));
                ASSERT_EQ(Mismatch(&ea.e, merged), "");
                break;
            }
            case 2:
            case 3: {   // apply
                bool modified = false, model_modified = false;
                EXPECT_EQ(TcsEntityMapApply(&map, &ea.e, &modified),
                          ModelApply(&model_map, a, &model_modified));
                EXPECT_EQ(modified, model_modified);
                // Looks at the whole map, so damage to an entry other than the one applied is
                // found at this step.
                ASSERT_EQ(MapMismatch(&map, model_map), "");
                break;
            }
            default: {   // reduce an array of distinct ids
                const bool prune = r.Chance(50);
                std::vector<Model> models;
                Array array;
                std::vector<TCS_ID> ids = kIds;
                std::shuffle(ids.begin(), ids.end(), r.gen());
                // Takes the first n of the shuffled ids, 0 to 6 of them, so no id comes twice and
                // an empty array is tried too.
                for (uint32_t n = r.Below(uint32_t(ids.size()) + 1), i = 0; i < n; ++i) {
                    auto old = model_reduced.find(ids[i]);
                    Model m = old != model_reduced.end() && r.Chance(70)
                                  ? Mutate(r, old->second)
                                  : RandomModel(r, &ids[i]);
                    // Mutate mostly carries over the stored update flag, so without this full
                    // entities would become rarer as the maps fill.
                    if (r.Chance(50))
                        m.update = false;
                    Entity e;
                    Build(r, m, &e.e);
                    TcsEntityArrayAppend(&array.a, &e.e);
                    models.push_back(m);
                }
                TcsEntityMapReduce(&reduced, &array.a, prune);
                std::vector<Model> want = ModelReduce(&model_reduced, models, prune);
                ASSERT_EQ(array.a.count, want.size());
                for (const Model &m : want) {
                    // Found by id because removal from the real array reorders it. With distinct
                    // ids and equal counts, finding each wanted model accounts for the whole
                    // array.
                    const TCS_ENTITY *got = TcsEntityArrayFind(&array.a, m.id);
                    ASSERT_NE(got, nullptr) << IdText(m.id);
                    EXPECT_EQ(Mismatch(got, m), "") << IdText(m.id);
                }
                ASSERT_EQ(MapMismatch(reduced, model_reduced), "");
                break;
            }
            }
        }
        // Destroy releases the contents only: map itself is on the stack, while reduced is a heap
        // object and also needs the delete, in that order.
        TcsEntityMapDestroy(&map);
        TcsEntityMapDestroy(reduced);
        delete reduced;
    }
}

} // namespace
