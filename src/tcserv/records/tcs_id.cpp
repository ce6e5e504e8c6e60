// See tcs_id.h.
#include "tcserv/records/tcs_id.h"

#include "base/genexit.h"
#include "base/genformat.h"
#include "base/genout.h"

namespace {

// Makes, compares, converts and collects entity ids, which travel as plain values. The
// constructors depend on three pieces of process-wide state: the host-only permission, one
// uniquifier counter and a number counter per type. Equality treats all ids of type 0 as one,
// while the order compares every field; arrays and lists search by equality and sets by order, so
// the two kinds of collection can answer differently for ids of type 0. Conversions that cannot be
// done warn and return a fallback value.
bool host_only_allowed = false;
// Shared by all types. Starting at 1 keeps the ids it marks apart from ordinary ones, whose
// uniquifier is 0.
int32_t next_uniquifier = 1;

// Last number handed out per type; lives until exit.
SplayMap<int32_t, uint64_t> &NumberCounters()
{
    // Built on the first call, so ids can be numbered even while other static objects are still
    // being constructed.
    static SplayMap<int32_t, uint64_t> counters;
    return counters;
}

void WarnHostOnly(bool host_only)
{
    if (host_only && !host_only_allowed)
        gen_warning("%s", "Attempting to create a host only TCS_ID.\n");
}

// Indexed by the type value, so the order must follow the enum from 0 to 10.
const char *const kTypeNames[] = {
    "INVALID", "Debugger", "Remote", "Cluster", "Board", "Memory",
    "CPU", "Application", "Address Space", "Thread", "Group",
};

} // namespace

bool TCS_ID::isHostOnlyFlagAllowed()
{
    return host_only_allowed;
}

TCS_ID TcsIdInit(void)
{
    return TCS_ID_INVALID;
}

TCS_ID TcsIdMake(uint32_t num, int32_t type, int32_t uniquifier, bool host_only)
{
    return TcsIdMake64(num, type, uniquifier, host_only);
}

TCS_ID TcsIdMake64(uint64_t num, int32_t type, int32_t uniquifier, bool host_only)
{
    WarnHostOnly(host_only);
    return TCS_ID{num, type, uniquifier, uint8_t(host_only ? 1 : 0)};
}

TCS_ID TcsIdNextForType(int32_t type)
{
    // The reference makes the increment change the stored counter. The first thread gets 1 and the
    // second 2, while the first CPU gets 1 again.
    uint64_t &last = NumberCounters()[type];
    ++last;
    return TCS_ID{last, type, 0, 0};
}

TCS_ID TcsIdMakeUnique(uint64_t num, int32_t type, bool host_only)
{
    WarnHostOnly(host_only);
    TCS_ID id{num, type, next_uniquifier, uint8_t(host_only ? 1 : 0)};
    ++next_uniquifier;
    return id;
}

uint64_t TcsIdGetNumber(const TCS_ID &id)
{
    return id.num;
}

bool TcsIdIsHostOnly(const TCS_ID &id)
{
    return id.host_only != 0;
}

void TcsIdAllowHostOnly(void)
{
    host_only_allowed = true;
}

void TcsIdSetHostOnly(TCS_ID *id)
{
    ASSERT(host_only_allowed, "TCS_ID::isHostOnlyFlagAllowed()", __FILE__, __LINE__, 0);
    id->host_only = 1;
}

bool TcsIdEquals(const TCS_ID &a, const TCS_ID &b)
{
    // An id received with an unknown type keeps its number, so {5, type 0} must still match
    // TCS_ID_INVALID. When just one side has type 0, the type comparison below tells them apart.
    if (a.type == TCS_ENTITY_TYPE_INVALID && b.type == TCS_ENTITY_TYPE_INVALID)
        return true;
    return a.num == b.num && a.type == b.type && a.uniquifier == b.uniquifier &&
           a.host_only == b.host_only;
}

bool TcsIdNotEquals(const TCS_ID &a, const TCS_ID &b)
{
    return !TcsIdEquals(a, b);
}

// Compares the same four fields as TcsIdEquals, so for types other than 0 two ids are equal
// exactly when neither is less. CPU 0x50 comes before thread 0x11, because the type (6 against 9)
// decides before the number.
bool TcsIdLess(const TCS_ID &a, const TCS_ID &b)
{
    if (a.type != b.type)
        return a.type < b.type;
    if (a.num != b.num)
        return a.num < b.num;
    if (a.uniquifier != b.uniquifier)
        return a.uniquifier < b.uniquifier;
    // Gives false for identical ids, as a strict order requires.
    return !a.host_only && b.host_only;
}

uint32_t TcsNumberToPid(uint32_t num)
{
    return num;
}

TCS_ID TcsIdFromPid(uint32_t pid)
{
    return TCS_ID{pid, TCS_ENTITY_TYPE_THREAD, 0, 0};
}

uint32_t TcsIdToPid(uint32_t pid, const TCS_ID &tcs_id)
{
    // Only the low half of the number is kept, so 0x100000011 gives 0x11; the uniquifier is not
    // looked at.
    if (tcs_id.type == TCS_ENTITY_TYPE_THREAD)
        return uint32_t(tcs_id.num);
    if (TcsIdNotEquals(tcs_id, TCS_ID_INVALID)) {
        gen_warning("%s", "Unable to convert non-thread TCS_ID to a pid.\n");
        return 0;
    }
    return pid;
}

uint32_t TcsIdThreadToPid(const TCS_ID &tcs_id)
{
    if (tcs_id.type != TCS_ENTITY_TYPE_THREAD) {
        gen_warning("%s", "Attempting to convert a non-thread type TCS_ID into a PID.\n");
        return 0;
    }
    // Stricter than TcsIdToPid: an id with a uniquifier is refused here.
    if (tcs_id.uniquifier != 0) {
        gen_warning("%s",
                    "Attempting to convert a thread type TCS_ID with a non-0 uniquifier to a PID.\n");
        return 0;
    }
    return TcsNumberToPid(uint32_t(tcs_id.num));
}

TCS_ID TcsIdForRequest(uint32_t pid, const TCS_ID &tcs_id)
{
    // The id is passed on whole, so its uniquifier and the upper half of its number survive,
    // unlike in TcsIdToPid.
    if (tcs_id.type == TCS_ENTITY_TYPE_THREAD)
        return tcs_id;
    if (TcsIdNotEquals(tcs_id, TCS_ID_INVALID)) {
        gen_warning("%s", "Unable to interchange a non-thread TCS_ID and a pid.\n");
        return TCS_ID_INVALID;
    }
    return TcsIdFromPid(pid);
}

const char *TcsEntityTypeName(int32_t type)
{
    // The range check must come before the indexing, since types outside 1 to 10 can be passed in;
    // TcsIdLogText does so.
    return type >= TCS_ENTITY_TYPE_DEBUGGER && type <= TCS_ENTITY_TYPE_GROUP ? kTypeNames[type]
                                                                            : nullptr;
}

const char *TcsIdLogText(const TCS_ID &id, char *buffer, size_t size)
{
    if (TcsIdEquals(id, TCS_ID_INVALID)) {
        gen_snprintf(buffer, size, "%s", "(Root node/INVALID ENTITY)");
        return buffer;
    }
    uint32_t low = uint32_t(id.num);
    uint32_t high = uint32_t(id.num >> 32);
    const char *type_name = TcsEntityTypeName(id.type);
    if (!type_name)
        type_name = "INVALID ENTITY TYPE";
    int n;
    // 0xFFFFFFFF itself already takes the longer form and is shown as 0x00000000_ffffffff.
    if (id.num < 0xFFFFFFFFu)
        n = gen_snprintf(buffer, size, "(0x%.8x, %s", low, type_name);
    else
        n = gen_snprintf(buffer, size, "(0x%.8x_%08x, %s", high, low, type_name);
    // Stops when the first part did not fit. With n larger than size, size - n would wrap round to
    // a huge value and the tail would be written outside the buffer.
    if (n < 0 || size_t(n) >= size)
        return buffer;
    if (id.uniquifier != 0)
        gen_snprintf(buffer + n, size - n, ", uniquifier: %d)", id.uniquifier);
    else
        gen_snprintf(buffer + n, size - n, "%s", ")");
    return buffer;
}

void TcsIdWireInit(TCS_ID *id)
{
    *id = TCS_ID_INVALID;
}

void TcsIdWireFree(TCS_ID *)
{
}

void TcsIdToWords(const TCS_ID &id, uint32_t words[4])
{
    if (id.host_only)
        gen_error("%s", "Attempting to send a TCS_ID with the host flag set.\n");
    // The number 0x0000000200000007 becomes the words 7 and 2.
    words[0] = uint32_t(id.num);
    words[1] = uint32_t(id.num >> 32);
    words[2] = uint32_t(id.type);
    words[3] = uint32_t(id.uniquifier);
}

TCS_ID TcsIdFromWords(const uint32_t words[4])
{
    TCS_ID id;
    // The high word is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    id.num = uint64_t(words[0]) | uint64_t(words[1]) << 32;
    // The unsigned comparison rejects negative types in the same test: -1 arrives as 0xFFFFFFFF.
    // Only 0 to 10 pass.
    if (words[2] < uint32_t(TCS_ENTITY_TYPE_MAX)) {
        id.type = int32_t(words[2]);
    } else {
        gen_warning("Invalid TCS_ENTITY type %d received.\n", int32_t(words[2]));
        // The number and uniquifier are still taken over, but with type 0 the id equals
        // TCS_ID_INVALID.
        id.type = TCS_ENTITY_TYPE_INVALID;
    }
    id.uniquifier = int32_t(words[3]);
    id.host_only = 0;
    return id;
}

bool TcsIdArrayContains(const TcsIdArray *array, const TCS_ID &id)
{
    if (!array || array->count == 0)
        return true;
    for (uint32_t i = 0; i < array->count; ++i) {
        if (TcsIdEquals(array->data[i], id))
            return true;
    }
    return false;
}

void TcsIdListAppend(TcsIdList *list, const TCS_ID &id)
{
    TcsIdListNode *node = new TcsIdListNode;
    node->id = id;
    list->append(node);
}

namespace {

TcsIdListNode *FindInList(const TcsIdList *list, const TCS_ID &id)
{
    for (UTListNode *n = list->head; n; n = n->next) {
        // The cast is unchecked, so a TcsIdList may hold nothing but TcsIdListNode objects.
        TcsIdListNode *node = static_cast<TcsIdListNode *>(n);
        if (TcsIdEquals(node->id, id))
            return node;
    }
    return nullptr;
}

} // namespace

bool TcsIdListContains(const TcsIdList *list, const TCS_ID &id, bool empty_value)
{
    if (!list || list->count == 0)
        return empty_value;
    return FindInList(list, id) != nullptr;
}

bool TcsIdListRemove(TcsIdList *list, const TCS_ID &id)
{
    TcsIdListNode *node = FindInList(list, id);
    if (!node)
        return false;
    list->unlink(node);
    delete node;
    return true;
}

void TcsIdListClear(TcsIdList *list)
{
    UTListNode *n = list->head;
    while (n) {
        // The successor is read before the delete, since the node's links are gone afterwards.
        UTListNode *next = n->next;
        delete static_cast<TcsIdListNode *>(n);
        n = next;
    }
    // The list object itself is not freed; it is left empty and can be filled again.
    list->head = list->tail = nullptr;
    list->count = 0;
}

bool TcsIdSetErase(TcsIdSet *set, const TCS_ID &id)
{
    // A successful find brings the node to the root of the splay tree, and eraseRoot relies on
    // that. No other operation on the set may come between the two.
    if (set->find(id) == set->end())
        return false;
    set->eraseRoot();
    return true;
}

bool TcsIdSetContains(TcsIdSet *set, const TCS_ID &id)
{
    return set->find(id) != set->end();
}

TcsIdList *TcsIdSetToList(const TcsIdSet *set)
{
    TcsIdList *list = new TcsIdList;
    // Follows the next links without a lookup, so the tree keeps its shape and a const set is
    // enough.
    for (const TcsIdSet::Node *n = set->first(); n != set->end(); n = n->next)
        TcsIdListAppend(list, n->key);
    return list;
}
