// The trace configuration-item store.
#include "traceserv/trace_config_items.h"

#include <new>

#include "base/gen_switch.h"
#include "base/genalloc.h"
#include "base/genformat.h"
#include "base/gennumber.h"
#include "base/genout.h"
#include "base/genstr.h"
#include "traceserv/ts_notices.h"

// Switches of the ETM and STM trace items, which the simulated trace never
// offers: declared, so that the environment, a .gsw file and "-QVX" words
// know their names.
GSWITCH_DECLARE(ETM4TriggerOnHalt, 0);
GSWITCH_DECLARE(TraceHTM, 0);
GSWITCH_DECLARE(CoresightTimestampInterpolator, 0);
GSWITCH_DECLARE(SeparateSTMTrace, 1);

namespace {

// Duplicates before freeing, so a setter may be given the very text that the item already holds.
void Replace(char **slot, const char *text)
{
    char *copy = gen_strdup(text);
    gen_free_hook(*slot);
    *slot = copy;
}

// Returns a new array that owns its strings, or null for a null array or a count of 0 or less.
// Callers then store a count of 0, which keeps count and array in step.
char **CopyTexts(const char *const *texts, int32_t count)
{
    if (!texts || count <= 0)
        return nullptr;
    auto **out = static_cast<char **>(gen_calloc_hook(static_cast<uint64_t>(count), sizeof(char *)));
    for (int32_t i = 0; i < count; ++i)
        out[i] = gen_strdup(texts[i]);
    return out;
}

int32_t *CopyInts(const int32_t *ints, int32_t count)
{
    if (!ints || count <= 0)
        return nullptr;
    auto *out = static_cast<int32_t *>(gen_calloc_hook(static_cast<uint64_t>(count), sizeof(int32_t)));
    for (int32_t i = 0; i < count; ++i)
        out[i] = ints[i];
    return out;
}

// Leaves choice_ints alone, since setChoices may keep the old integers while it replaces the
// texts.
void FreeChoices(TraceConfigItem *item)
{
    for (int32_t i = 0; item->choices && i < item->num_choices; ++i)
        gen_free_hook(item->choices[i]);
    gen_free_hook(item->choices);
    item->choices = nullptr;
    item->num_choices = 0;
}

// Num items hold their value as hexadecimal text, so 16 becomes "0x10". The caller frees the
// result.
char *NumText(uint64_t value)
{
    return gen_asprintf("0x%llx", static_cast<unsigned long long>(value));
}

// The index of the choice equal to text, or -1.
int32_t ChoiceIndex(const TraceConfigItem *item, const char *text)
{
    for (int32_t i = 0; item->choices && i < item->num_choices; ++i)
        if (gen_strequal(item->choices[i], text))
            return i;
    return -1;
}

}  // namespace

// ---- Item records -----------------------------------------------------------------------------

void TraceConfigItem_Copy(TraceConfigItem *dst, const TraceConfigItem *src)
{
    // Writes over dst's pointers without freeing them, so dst must be new or already emptied by
    // TraceConfigItem_Free. All texts and arrays are duplicated, and the two records share no
    // memory.
    dst->type = src->type;
    dst->scope = src->scope;
    dst->hidden = src->hidden;
    dst->temporary = src->temporary;
    dst->disabled = src->disabled;
    dst->name = gen_strdup(src->name);
    dst->config_name = gen_strdup(src->config_name);
    dst->help_key = gen_strdup(src->help_key);
    dst->parent = gen_strdup(src->parent);
    dst->requires_name = gen_strdup(src->requires_name);
    dst->requires_value = gen_strdup(src->requires_value);
    dst->default_value = gen_strdup(src->default_value);
    dst->value = gen_strdup(src->value);
    dst->choices = CopyTexts(src->choices, src->num_choices);
    dst->num_choices = dst->choices ? src->num_choices : 0;
    dst->choice_ints = CopyInts(src->choice_ints, src->num_choice_ints);
    dst->num_choice_ints = dst->choice_ints ? src->num_choice_ints : 0;
}

// Frees what the record owns, not the record itself. Pointers become null and counts 0, so the
// slot can be refilled by TraceConfigItem_Copy; type, scope and flags keep their values.
void TraceConfigItem_Free(TraceConfigItem *item)
{
    char **texts[] = {&item->name, &item->config_name, &item->help_key, &item->parent,
                      &item->requires_name, &item->requires_value, &item->default_value,
                      &item->value};
    for (char **t : texts) {
        gen_free_hook(*t);
        *t = nullptr;
    }
    FreeChoices(item);
    gen_free_hook(item->choice_ints);
    item->choice_ints = nullptr;
    item->num_choice_ints = 0;
}

// Compares values, choices and choice integers, and the hidden and disabled flags unless
// ignoreFlags is set. Name, type, scope, the temporary flag and the default value are not looked
// at, so callers must pair the items themselves.
bool TraceConfigItem_Differs(const TraceConfigItem *a, const TraceConfigItem *b, bool ignoreFlags)
{
    if (!ignoreFlags && (a->hidden != b->hidden || a->disabled != b->disabled))
        return true;
    if (!gen_strequal(a->value, b->value) || a->num_choices != b->num_choices ||
        a->num_choice_ints != b->num_choice_ints)
        return true;
    // The counts are known to be equal by now, so a's count bounds both arrays.
    for (int32_t i = 0; a->choices && b->choices && i < a->num_choices; ++i)
        if (!gen_strequal(a->choices[i], b->choices[i]))
            return true;
    for (int32_t i = 0; a->choice_ints && b->choice_ints && i < a->num_choice_ints; ++i)
        if (a->choice_ints[i] != b->choice_ints[i])
            return true;
    return false;
}

// Trims blanks around a number and returns a new copy of its text, or null if anything else is
// there. The notation stays as written: " 0x20 " gives "0x20", while "12 34" gives null. The
// caller frees the result.
char *TraceConfigItems_NormalizeNumber(const char *text)
{
    if (!text)
        return nullptr;
    const char *start = text;
    while (*start == ' ' || *start == '\t' || *start == '\n')
        ++start;
    char *end = nullptr;
    // Only the place where parsing stops matters; the parsed value is dropped.
    gen_strtoull(start, &end, 0);
    if (!end || end == start)
        return nullptr;
    for (const char *p = end; *p; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\n')
            return nullptr;
    return gen_strndup(start, end - start);
}

// ---- The store -----------------------------------------------------------------------------------

TraceConfigItems::TraceConfigItems() : lookupCache() {}

TraceConfigItems::TraceConfigItems(const TraceConfigItems &other) : lookupCache()
{
    copyFrom(other);
}

TraceConfigItems::~TraceConfigItems()
{
    clear();
}

TraceConfigItems &TraceConfigItems::operator=(const TraceConfigItems &other)
{
    // Assigning a store to itself must do nothing, as clear would destroy the source before it is
    // copied.
    if (this != &other) {
        clear();
        copyFrom(other);
    }
    return *this;
}

// Expects an empty store, because it overwrites items and the labels without freeing them: the
// constructor calls it on a new store, operator= after clear. newItemsAllowed is not carried over.
void TraceConfigItems::copyFrom(const TraceConfigItems &other)
{
    int32_t n = other.items && other.num > 0 ? other.num : 0;
    if (n) {
        items = static_cast<TraceConfigItem *>(
            gen_calloc_hook(static_cast<uint64_t>(n), sizeof(TraceConfigItem)));
        for (int32_t i = 0; i < n; ++i) {
            new (&items[i]) TraceConfigItem();
            TraceConfigItem_Copy(&items[i], &other.items[i]);
        }
    }
    // The block has no spare room, so the next addItem grows it.
    num = capacity = n;
    gui_label = gen_strdup(other.gui_label);
    config_file_child_tree_name = gen_strdup(other.config_file_child_tree_name);
    help_key = gen_strdup(other.help_key);
}

// Leaves lookupCache as it is. With num at 0, find resets any slot it looks at, and later entries
// are checked by name.
void TraceConfigItems::clear()
{
    for (int32_t i = 0; items && i < num; ++i)
        TraceConfigItem_Free(&items[i]);
    gen_free_hook(items);
    items = nullptr;
    num = capacity = 0;
    Replace(&gui_label, nullptr);
    Replace(&config_file_child_tree_name, nullptr);
    Replace(&help_key, nullptr);
}

// Order does not matter: each item is compared with the first one of the same type and name in the
// other store. The hidden and disabled flags count, but the store's own labels do not.
bool TraceConfigItems::operator==(const TraceConfigItems &other) const
{
    if (num != other.num)
        return false;
    for (int32_t i = 0; i < num; ++i) {
        const TraceConfigItem *match = nullptr;
        for (int32_t j = 0; j < other.num && !match; ++j)
            if (other.items[j].type == items[i].type &&
                gen_strequal(other.items[j].name, items[i].name))
                match = &other.items[j];
        if (!match || TraceConfigItem_Differs(&items[i], match, false))
            return false;
    }
    return true;
}

// Pairs items by index, not by name, and collects copies of other's items that differ or lie past
// the end of this store. With 3 items here, 5 in other and a change at index 1, the result holds
// other's items 1, 3 and 4. Returns null when nothing differs; otherwise the caller owns the new
// store.
TraceConfigItems *TraceConfigItems::diff(const TraceConfigItems &other, bool ignoreFlags) const
{
    TraceConfigItems *result = nullptr;
    for (int32_t i = 0; i < other.num; ++i) {
        if (i < num && !TraceConfigItem_Differs(&items[i], &other.items[i], ignoreFlags))
            continue;
        if (!result)
            result = new TraceConfigItems;
        result->addCopy(&other.items[i]);
    }
    return result;
}

// Merges by name: a known item is overwritten in place, flags included, an unknown one is
// appended, and items that other lacks stay. other must be a different store, since the item is
// freed before src is copied.
void TraceConfigItems::update(const TraceConfigItems &other)
{
    for (int32_t i = 0; i < other.num; ++i) {
        const TraceConfigItem *src = &other.items[i];
        TraceConfigItem *item = find(src->name);
        if (item) {
            TraceConfigItem_Free(item);
            TraceConfigItem_Copy(item, src);
        } else {
            addCopy(src);
        }
    }
}

bool TraceConfigItems::hasVisibleItems() const
{
    for (int32_t i = 0; i < num; ++i)
        if (!items[i].hidden)
            return true;
    return false;
}

// 32-bit FNV-1a over the bytes of the name, reduced to a cache slot. The multiplication is meant
// to wrap, and name must not be null.
uint32_t TraceConfigItems::hashName(const char *name)
{
    uint32_t h = 0x811c9dc5u;
    for (const auto *p = reinterpret_cast<const unsigned char *>(name); *p; ++p)
        h = (h ^ *p) * 16777619u;
    return h % kCacheSlots;
}

// Looks in the cache first and scans the array on a miss. A slot holds an item index, with 0
// meaning nothing cached; item 0 is the first one the scan tries anyway. The returned pointer goes
// stale when an add grows the array or a remove shifts it.
TraceConfigItem *TraceConfigItems::find(const char *name)
{
    if (!name)
        return nullptr;
    uint32_t &slot = lookupCache[hashName(name)];
    // After remove or clear a cached index may lie past the end, and it must be dropped before
    // items is indexed with it.
    if (slot >= static_cast<uint32_t>(num))
        slot = 0;
    // The name check covers both hash collisions and items that moved, which is why no other
    // method has to flush the cache.
    if (slot != 0 && gen_strequal(items[slot].name, name))
        return &items[slot];
    for (int32_t i = 0; i < num; ++i) {
        if (gen_strequal(items[i].name, name)) {
            slot = static_cast<uint32_t>(i);
            return &items[i];
        }
    }
    return nullptr;
}

// Every add method ends up here. The two warnings do not stop the add, so a duplicate name is
// appended as a second item. Name and value are copied, and value also becomes the default.
TraceConfigItem *TraceConfigItems::addItem(uint32_t type, const char *name, const char *value,
                                           bool hide)
{
    if (!newItemsAllowed)
        TsCollectorWarning(
            "TraceConfigItems::addItem: \"%s\" added when new items are not allowed.", name);
    if (find(name))
        TsCollectorWarning("TraceConfigItems::addItem: there is already an item named \"%s\".",
                           name);
    // With 5 items and a capacity of 0, the test below would see no need to grow, and the new
    // record would land past the end of the block.
    if (capacity == 0 && num > 0)
        capacity = num;
    if (num == capacity) {
        // Capacity runs 20, 40, 80 and so on. Pointers to items obtained earlier are invalid after
        // a growth.
        int32_t grown = capacity ? capacity * 2 : 20;
        auto *moved = static_cast<TraceConfigItem *>(
            gen_calloc_hook(static_cast<uint64_t>(grown), sizeof(TraceConfigItem)));
        for (int32_t i = 0; i < num; ++i)
            new (&moved[i]) TraceConfigItem(items[i]);
        // Only the old block is freed, without TraceConfigItem_Free, because the moved records now
        // hold the texts.
        gen_free_hook(items);
        items = moved;
        capacity = grown;
    }
    TraceConfigItem *item = new (&items[num++]) TraceConfigItem();
    item->type = type;
    item->name = gen_strdup(name);
    item->default_value = gen_strdup(value);
    item->value = gen_strdup(value);
    if (hide)
        item->hidden = item->temporary = true;
    return item;
}

// getBool compares with exactly "On", so these texts must stay the same here, in setBool and
// there.
TraceConfigItem *TraceConfigItems::addBool(const char *name, bool value, bool hide)
{
    return addItem(TCI_TYPE_BOOL, name, value ? "On" : "Off", hide);
}

TraceConfigItem *TraceConfigItems::addString(const char *name, const char *text, bool hide)
{
    return addItem(TCI_TYPE_STRING, name, text, hide);
}

TraceConfigItem *TraceConfigItems::addNum(const char *name, uint64_t value, bool hide)
{
    char *text = NumText(value);
    TraceConfigItem *item = addItem(TCI_TYPE_NUM, name, text, hide);
    // addItem made its own copies for value and default, so the temporary text can go.
    gen_free_hook(text);
    return item;
}

// Does not check that value is one of the choices; CurrentChoiceInt reports that when the integer
// is read. ints, when given, must hold count entries.
TraceConfigItem *TraceConfigItems::addChoice(const char *name, int32_t count,
                                             const char *const *choices, const char *value,
                                             const int32_t *ints)
{
    TraceConfigItem *item = addItem(TCI_TYPE_CHOICE, name, value, false);
    item->choices = CopyTexts(choices, count);
    item->num_choices = item->choices ? count : 0;
    item->choice_ints = CopyInts(ints, count);
    item->num_choice_ints = item->choice_ints ? count : 0;
    return item;
}

// The null name makes find return null, so no duplicate warning is given. The blank item is then
// emptied and filled from the record, whose flags, default and attributes come along.
TraceConfigItem *TraceConfigItems::addCopy(const TraceConfigItem *record)
{
    TraceConfigItem *item = addItem(record->type, nullptr, nullptr, false);
    TraceConfigItem_Free(item);
    TraceConfigItem_Copy(item, record);
    return item;
}

// Keeps the order of the remaining items. Returns false if there is no such item.
bool TraceConfigItems::remove(const char *name)
{
    TraceConfigItem *item = find(name);
    if (!item)
        return false;
    int32_t at = static_cast<int32_t>(item - items);
    TraceConfigItem_Free(item);
    // Shifts the records down without copying their texts. The slot past the new end keeps a stale
    // copy, which must not be freed; addItem later constructs a new record over it.
    for (int32_t i = at; i + 1 < num; ++i)
        items[i] = items[i + 1];
    --num;
    return true;
}

// ---- Reading -------------------------------------------------------------------------------------

bool TraceConfigItems::getBool(const char *name)
{
    TraceConfigItem *item = find(name);
    if (!item)
        return false;
    if (item->type != TCI_TYPE_BOOL) {
        TsCollectorWarning("TraceConfigItems::getBool called on non-Bool item \"%s\".",
                           name);
        return false;
    }
    // Any text other than "On" reads as false, just like a missing item.
    return gen_strequal(item->value, "On");
}

uint64_t TraceConfigItems::getNum(const char *name)
{
    TraceConfigItem *item = find(name);
    if (!item)
        return 0;
    if (item->type != TCI_TYPE_NUM) {
        TsCollectorWarning("TraceConfigItems::getNum called on non-Num item \"%s\".", name);
        return 0;
    }
    // A collector may send a Num item without a value.
    return item->value ? gen_strtoull(item->value, nullptr, 0) : 0;
}

// Choice items are read as text too. The result belongs to the item and must not be freed; it ends
// with the next change of that value.
const char *TraceConfigItems::getString(const char *name)
{
    TraceConfigItem *item = find(name);
    if (!item)
        return nullptr;
    if (item->type != TCI_TYPE_STRING && item->type != TCI_TYPE_CHOICE) {
        TsCollectorWarning(
            "TraceConfigItems::getString called on non-String non-Choice item \"%s\".", name);
        return nullptr;
    }
    return item->value;
}

namespace {

// The integer of the item's current choice; a warning and 0 when its value
// is none of its choices.
int64_t CurrentChoiceInt(const TraceConfigItem *item)
{
    int32_t i = ChoiceIndex(item, item->value);
    if (i < 0) {
        TsCollectorWarning("TraceConfigItems::getChoiceInt '%s' has invalid value '%s'.",
                           item->name, item->value);
        return 0;
    }
    // Without integers the index itself is the result: for choices {"Off", "Low", "High"} and the
    // value "High" that is 2, or 8 with integers {0, 4, 8}. A choice beyond a shorter integer list
    // gives 0.
    if (item->num_choice_ints != 0)
        return i < item->num_choice_ints ? item->choice_ints[i] : 0;
    return i;
}

}  // namespace

int64_t TraceConfigItems::getChoiceInt(const char *name)
{
    TraceConfigItem *item = find(name);
    if (!item)
        return 0;
    if (item->type != TCI_TYPE_CHOICE) {
        TsCollectorWarning("TraceConfigItems::getChoiceInt called on non-Choice item \"%s\".",
                           name);
        return 0;
    }
    return CurrentChoiceInt(item);
}

// A missing item accepts any text, because setChoice would add it; an item of another type accepts
// none.
bool TraceConfigItems::isValidChoice(const char *name, const char *text)
{
    TraceConfigItem *item = find(name);
    if (!item)
        return true;
    if (item->type != TCI_TYPE_CHOICE)
        return false;
    return ChoiceIndex(item, text) >= 0;
}

// An item may depend on the value of one other item: with requires_name "Cycle Counts" and
// requires_value "On" it is available only while that item reads "On". A missing required item
// makes it unavailable. The other item's own availability is not checked.
bool TraceConfigItems::isAvailable(const TraceConfigItem *item)
{
    if (item->disabled)
        return false;
    if (!item->requires_name)
        return true;
    const char *requiresValue = item->requires_value;
    TraceConfigItem *other = find(item->requires_name);
    return other && gen_strequal(other->value, requiresValue);
}

// ---- Setting values --------------------------------------------------------------------------------

namespace {

// Works one way only: false leaves the flags as they are, so setting a value never makes a hidden
// item visible.
void Hide(TraceConfigItem *item, bool hide)
{
    if (hide)
        item->hidden = item->temporary = true;
}

}  // namespace

// Like setNum and setString, adds a missing item and returns null for an item of another type,
// which is left untouched. default_value stays the same when an existing item is set.
TraceConfigItem *TraceConfigItems::setBool(const char *name, bool value, bool hide)
{
    TraceConfigItem *item = find(name);
    if (!item)
        return addBool(name, value, hide);
    if (item->type != TCI_TYPE_BOOL)
        return nullptr;
    Replace(&item->value, value ? "On" : "Off");
    Hide(item, hide);
    return item;
}

TraceConfigItem *TraceConfigItems::setNum(const char *name, uint64_t value, bool hide)
{
    TraceConfigItem *item = find(name);
    if (!item)
        return addNum(name, value, hide);
    if (item->type != TCI_TYPE_NUM)
        return nullptr;
    gen_free_hook(item->value);
    item->value = NumText(value);
    Hide(item, hide);
    return item;
}

// For a choice item the text is not checked against the choices, as setChoice would do. A text
// outside them makes getChoiceInt warn and return 0.
TraceConfigItem *TraceConfigItems::setString(const char *name, const char *text, bool hide)
{
    TraceConfigItem *item = find(name);
    if (!item)
        return addString(name, text, hide);
    if (item->type != TCI_TYPE_STRING && item->type != TCI_TYPE_CHOICE)
        return nullptr;
    Replace(&item->value, text);
    Hide(item, hide);
    return item;
}

namespace {

// Shared by setChoice and setChoiceForCore. A refused text leaves the old value in place; name
// serves only the warning.
TraceConfigItem *SetExistingChoice(TraceConfigItem *item, const char *name, const char *text)
{
    if (item->type != TCI_TYPE_CHOICE)
        return nullptr;
    if (ChoiceIndex(item, text) < 0) {
        TsCollectorWarning("TraceConfigItems::setChoice '%s' is not a vaild value for '%s'.", text,
                           name);
        return nullptr;
    }
    Replace(&item->value, text);
    return item;
}

}  // namespace

// count, choices and ints matter only when the item has to be added; an existing item keeps its
// own lists. A count of 0 therefore means "set, but do not add".
TraceConfigItem *TraceConfigItems::setChoice(const char *name, const char *text, int32_t count,
                                             const char *const *choices, const int32_t *ints)
{
    TraceConfigItem *item = find(name);
    if (!item)
        return count == 0 ? nullptr : addChoice(name, count, choices, text, ints);
    return SetExistingChoice(item, name, text);
}

// Translates the integer back to a choice text. With integers {0, 4, 8}, 4 selects choice 1;
// without integers, the value is the index. An unknown value returns false and changes nothing.
bool TraceConfigItems::setChoiceInt(const char *name, int32_t value)
{
    TraceConfigItem *item = find(name);
    if (!item || item->type != TCI_TYPE_CHOICE)
        return false;
    int32_t found = -1;
    if (item->num_choice_ints != 0) {
        for (int32_t i = 0; i < item->num_choice_ints && i < item->num_choices; ++i)
            if (item->choice_ints[i] == value) {
                found = i;
                break;
            }
    } else if (value >= 0 && value < item->num_choices) {
        found = value;
    }
    if (found < 0 || !item->choices)
        return false;
    Replace(&item->value, item->choices[found]);
    return true;
}

// Replaces the choices along with both the value and the default; it does not add an item. The
// arguments must not point into the item, since its old texts are freed along the way.
TraceConfigItem *TraceConfigItems::setChoices(const char *name, int32_t count,
                                              const char *const *choices, const char *value,
                                              const int32_t *ints)
{
    TraceConfigItem *item = find(name);
    if (!item || item->type != TCI_TYPE_CHOICE)
        return nullptr;
    Replace(&item->value, value);
    Replace(&item->default_value, value);
    FreeChoices(item);
    item->choices = CopyTexts(choices, count);
    item->num_choices = item->choices ? count : 0;
    // Null ints means that the item keeps the integers it had, not that it loses them.
    if (ints) {
        gen_free_hook(item->choice_ints);
        item->choice_ints = CopyInts(ints, count);
        item->num_choice_ints = item->choice_ints ? count : 0;
    }
    // Called only for its warning, which tells when the new value is not among the new choices.
    CurrentChoiceInt(item);
    return item;
}

// Keeps the choices whose bit is set in mask and packs them together: mask 0xA picks entries 1 and
// 3, which become choices 0 and 1. Both arrays must reach as far as the highest set bit, since
// other entries are not read.
TraceConfigItem *TraceConfigItems::setChoicesFromMask(const char *name, const char *const *choices,
                                                      const char *value, const int32_t *ints,
                                                      uint64_t mask)
{
    const char *picked[64];
    int32_t pickedInts[64];
    int32_t n = 0;
    for (int32_t i = 0; i < 64; ++i) {
        if (!(mask >> i & 1))
            continue;
        picked[n] = choices[i];
        pickedInts[n] = ints ? ints[i] : 0;
        ++n;
    }
    // The picked arrays live on the stack, which is enough because setChoices copies them.
    return setChoices(name, n, picked, value, ints ? pickedInts : nullptr);
}

// ---- Attributes ------------------------------------------------------------------------------------

TraceConfigItem *TraceConfigItems::setHidden(const char *name, bool on)
{
    // This and the other attribute setters change only existing items and return null for an
    // unknown name.
    TraceConfigItem *item = find(name);
    if (item)
        item->hidden = on;
    return item;
}

TraceConfigItem *TraceConfigItems::setTemporary(const char *name, bool on)
{
    TraceConfigItem *item = find(name);
    if (item)
        item->temporary = on;
    return item;
}

TraceConfigItem *TraceConfigItems::setDisabled(const char *name, bool on)
{
    TraceConfigItem *item = find(name);
    if (item)
        item->disabled = on;
    return item;
}

TraceConfigItem *TraceConfigItems::setDisabledMaybeHidden(const char *name, bool on)
{
    TraceConfigItem *item = setDisabled(name, on);
    // Hiding follows the same flag as disabling, so passing false also shows the item again.
    // Without a "DVis" item getBool is false, and only the disabled flag changes.
    if (getBool("DVis"))
        return setHidden(name, on);
    return item;
}

TraceConfigItem *TraceConfigItems::setHelpKey(const char *name, const char *text)
{
    TraceConfigItem *item = find(name);
    if (item)
        Replace(&item->help_key, text);
    return item;
}

// Each pair is an item name and its help key. Names that the store lacks are passed over.
void TraceConfigItems::setHelpKeys(const char *const (*pairs)[2], int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        setHelpKey(pairs[i][0], pairs[i][1]);
}

TraceConfigItem *TraceConfigItems::setParent(const char *name, const char *text)
{
    TraceConfigItem *item = find(name);
    if (item)
        Replace(&item->parent, text);
    return item;
}

TraceConfigItem *TraceConfigItems::setConfigName(const char *name, const char *text)
{
    TraceConfigItem *item = find(name);
    if (item)
        Replace(&item->config_name, text);
    return item;
}

TraceConfigItem *TraceConfigItems::setScope(const char *name, uint32_t scope)
{
    TraceConfigItem *item = find(name);
    if (item)
        item->scope = scope;
    return item;
}

// ---- Per-core items ----------------------------------------------------------------------------------

char *TraceConfigItems::coreLabel(const char *name, uint32_t core)
{
    // Per-core items are ordinary items under a derived name: "Cycle Counts" for core 2 is "Cycle
    // Counts (Core 2)". The caller frees the text.
    return gen_asprintf("%s (%s %d)", name, "Core", static_cast<int32_t>(core));
}

void TraceConfigItems::formatCoreLabel(char *buf, size_t size, const char *name, uint32_t core)
{
    // Must give the same text as coreLabel, because items are found by comparing whole names.
    gen_snprintf(buf, size, "%s (%s %d)", name, "Core", static_cast<int32_t>(core));
}

namespace {

// Holds the label of one call.
struct Label {
    Label(const char *name, uint32_t core) : text(TraceConfigItems::coreLabel(name, core)) {}
    // Runs after the return expression of the calling method has been evaluated, so the text lasts
    // through the call. Items keep their own copy of the name.
    ~Label() { gen_free_hook(text); }
    // A copied Label would free the same text twice.
    Label(const Label &) = delete;
    Label &operator=(const Label &) = delete;
    char *text;
};

}  // namespace

#define TCI_ADD_FOR_CORE(call)                                                                   \
    Label label(name, core);                                                                     \
    return call;

// The add methods for a core use the labelled name and never fall back to the plain one. The macro
// relies on parameters called name and core.
TraceConfigItem *TraceConfigItems::addBoolForCore(const char *name, bool value, uint32_t core,
                                                  bool hide)
{
    TCI_ADD_FOR_CORE(addBool(label.text, value, hide))
}

TraceConfigItem *TraceConfigItems::addStringForCore(const char *name, const char *text,
                                                    uint32_t core, bool hide)
{
    TCI_ADD_FOR_CORE(addString(label.text, text, hide))
}

TraceConfigItem *TraceConfigItems::addNumForCore(const char *name, uint64_t value, uint32_t core,
                                                 bool hide)
{
    TCI_ADD_FOR_CORE(addNum(label.text, value, hide))
}

TraceConfigItem *TraceConfigItems::addChoiceForCore(const char *name, int32_t count,
                                                    const char *const *choices, const char *value,
                                                    const int32_t *ints, uint32_t core)
{
    TCI_ADD_FOR_CORE(addChoice(label.text, count, choices, value, ints))
}

#undef TCI_ADD_FOR_CORE

// Reads and sets go to the labelled item when it exists, else to the plain name.
#define TCI_FOR_CORE(call)                                                                       \
    Label label(name, core);                                                                     \
    const char *which = find(label.text) ? label.text : name;                                    \
    return call;

// A core without an item of its own reads the shared one, so a plain item serves as the common
// value for the cores.
bool TraceConfigItems::getBoolForCore(const char *name, uint32_t core)
{
    TCI_FOR_CORE(getBool(which))
}

uint64_t TraceConfigItems::getNumForCore(const char *name, uint32_t core)
{
    TCI_FOR_CORE(getNum(which))
}

const char *TraceConfigItems::getStringForCore(const char *name, uint32_t core)
{
    TCI_FOR_CORE(getString(which))
}

int64_t TraceConfigItems::getChoiceIntForCore(const char *name, uint32_t core)
{
    TCI_FOR_CORE(getChoiceInt(which))
}

// If neither the labelled nor the plain item exists, setBool adds one under the plain name, not
// the labelled one. setNumForCore and setStringForCore behave the same way.
TraceConfigItem *TraceConfigItems::setBoolForCore(const char *name, bool value, uint32_t core,
                                                  bool hide)
{
    TCI_FOR_CORE(setBool(which, value, hide))
}

TraceConfigItem *TraceConfigItems::setNumForCore(const char *name, uint64_t value, uint32_t core,
                                                 bool hide)
{
    TCI_FOR_CORE(setNum(which, value, hide))
}

TraceConfigItem *TraceConfigItems::setStringForCore(const char *name, const char *text,
                                                    uint32_t core, bool hide)
{
    TCI_FOR_CORE(setString(which, text, hide))
}

TraceConfigItem *TraceConfigItems::setHelpKeyForCore(const char *name, const char *text,
                                                     uint32_t core)
{
    TCI_FOR_CORE(setHelpKey(which, text))
}

TraceConfigItem *TraceConfigItems::setHiddenForCore(const char *name, bool on, uint32_t core)
{
    TCI_FOR_CORE(setHidden(which, on))
}

TraceConfigItem *TraceConfigItems::setTemporaryForCore(const char *name, bool on, uint32_t core)
{
    TCI_FOR_CORE(setTemporary(which, on))
}

TraceConfigItem *TraceConfigItems::setDisabledForCore(const char *name, bool on, uint32_t core)
{
    TCI_FOR_CORE(setDisabled(which, on))
}

TraceConfigItem *TraceConfigItems::setScopeForCore(const char *name, uint32_t scope, uint32_t core)
{
    TCI_FOR_CORE(setScope(which, scope))
}

// Changes the plain item's choices, and so those of every core that falls back to it, when this
// core has no item of its own.
TraceConfigItem *TraceConfigItems::setChoicesForCore(const char *name, int32_t count,
                                                     const char *const *choices, const char *value,
                                                     const int32_t *ints, uint32_t core)
{
    TCI_FOR_CORE(setChoices(which, count, choices, value, ints))
}

TraceConfigItem *TraceConfigItems::setChoicesFromMaskForCore(const char *name,
                                                             const char *const *choices,
                                                             const char *value,
                                                             const int32_t *ints, uint64_t mask,
                                                             uint32_t core)
{
    TCI_FOR_CORE(setChoicesFromMask(which, choices, value, ints, mask))
}

#undef TCI_FOR_CORE

TraceConfigItem *TraceConfigItems::setDisabledMaybeHiddenForCore(const char *name, bool on,
                                                                 uint32_t core)
{
    TraceConfigItem *item = setDisabledForCore(name, on, core);
    // "DVis" is read under its plain name, so one item governs all cores.
    if (getBool("DVis"))
        return setHiddenForCore(name, on, core);
    return item;
}

// Unlike setChoice, this never adds an item. The result is the labelled item or null: it is null
// even when the plain item was set, and it does not tell whether the text was accepted.
TraceConfigItem *TraceConfigItems::setChoiceForCore(const char *name, const char *text,
                                                    uint32_t core)
{
    Label label(name, core);
    TraceConfigItem *labelled = find(label.text);
    TraceConfigItem *item = labelled ? labelled : find(name);
    if (item)
        SetExistingChoice(item, item->name, text);
    return labelled;
}

// Looks for the labelled item only, so null means that the core has no item of its own, even if a
// plain one exists.
TraceConfigItem *TraceConfigItems::findForCore(const char *name, uint32_t core)
{
    Label label(name, core);
    return find(label.text);
}

// No fallback either: the plain item's parent stays as it is when the core has no item, and the
// result is then null.
TraceConfigItem *TraceConfigItems::setParentForCore(const char *name, uint32_t core,
                                                    const char *text)
{
    Label label(name, core);
    return setParent(label.text, text);
}
