// The tables a translation builds, the translation itself and the C-symbol
// lookups through the debugger.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "sim/hostlink.h"
#include "trace/utdl/utdl.h"
#include "trace/utdl/utdl_internal.h"
#include "traceserv/ts_notices.h"
#include "traceserv/ts_symbols.h"

// Holds the tables that a translated trigger text is compiled into: symbols, states with their
// values and transitions, counters and global conditions. TranslateUtdl empties them, runs the
// scanner and parser over a private copy of the text, and then passes the global conditions to the
// traceable's hooks. The tables are file-wide and there is one current set; UtdlTablesScope puts a
// set aside and brings it back. Conditions own their counters and resources, while the counter
// table merely lists counters so that they can be reset.
uint8_t UtdlConditionsActive = 0;

// Hashed look-ups beside the tables, so that a text naming many states,
// values or symbols translates in time linear in its length. The keys view
// the names the tables own.
struct UtdlIndex {
    // A value name is unique only within its state, so the state is part of the key.
    struct ValueKey {
        const UtdlState *state;
        std::string_view name;
        bool operator==(const ValueKey &) const = default;
    };
    struct ValueKeyHash {
        size_t operator()(const ValueKey &k) const
        {
            return std::hash<std::string_view>()(k.name) ^ std::hash<const void *>()(k.state);
        }
    };
    std::unordered_map<std::string_view, UtdlState *> states;
    std::unordered_map<ValueKey, UtdlStateValue *, ValueKeyHash> values;
    // Feeds the depth limit in DefineUtdlSymbol, so it has to be reset together with the tree.
    uint32_t symbol_count = 0;
};

namespace {

// Root of a search tree ordered by strcmp; its nodes own their names and resources.
UtdlSymbol *symbols = nullptr;
// Lists the counters without owning them: each is released through the condition that holds it.
UtdlCounter **counters = nullptr;
uint32_t counter_count = 0;
uint32_t counter_capacity = 0;
UtdlState **states = nullptr;
uint32_t state_count = 0;
uint32_t state_capacity = 0;
UtdlGlobalCondition *globals = nullptr;
uint32_t global_count = 0;
uint32_t global_capacity = 0;
// Belongs to the current set of tables; UtdlTablesScope swaps it along with them, since its keys
// view names in that set.
UtdlIndex *lookups = new UtdlIndex;
uint32_t charged_nodes = 0;

// Appends to a growable array of T, doubling from 4.
template <typename T>
void Append(T **array, uint32_t *count, uint32_t *capacity, const T &item)
{
    if (*count == *capacity) {
        // The capacity goes 4, 8, 16 and so on. Growing may move the array, so a pointer obtained
        // earlier from one of the Get functions must not be kept across an append.
        const uint32_t grown = *capacity ? *capacity * 2 : 4;
        *array = static_cast<T *>(gen_realloc_array(*array, grown, sizeof(T)));
        *capacity = grown;
    }
    (*array)[(*count)++] = item;
}

// Rotating every left child up makes a right spine, so any shape of tree
// is released without recursion.
void FreeSymbolTree(UtdlSymbol *node)
{
    while (node) {
        if (UtdlSymbol *left = node->left) {
            // A right rotation: the left child moves above the node and its right subtree becomes
            // the node's left. Once no left child remains, the node can go and the walk steps
            // right.
            node->left = left->right;
            left->right = node;
            node = left;
            continue;
        }
        UtdlSymbol *right = node->right;
        gen_free_hook(node->name);
        FreeUtdlResource(node->resource);
        delete node;
        node = right;
    }
}

uint32_t SubtreeSize(const UtdlSymbol *node)
{
    // The recursion goes as deep as the subtree, which the rebuilding in DefineUtdlSymbol keeps
    // shallow.
    return node ? 1 + SubtreeSize(node->left) + SubtreeSize(node->right) : 0;
}

UtdlSymbol *BuildBalanced(UtdlSymbol **sorted, uint32_t count)
{
    if (count == 0)
        return nullptr;
    // The middle element becomes the root, so the halves differ by at most one: 5 nodes split into
    // 2, the root and 2; 4 split into 2, the root and 1.
    const uint32_t middle = count / 2;
    UtdlSymbol *root = sorted[middle];
    root->left = BuildBalanced(sorted, middle);
    root->right = BuildBalanced(sorted + middle + 1, count - middle - 1);
    return root;
}

// The work lists keep their capacity from one use to the next: a text of
// many names allocates them once, not once per name.
std::vector<UtdlSymbol *> rebuild_sorted, rebuild_pending;
// Holds the addresses of the links followed, not the nodes, so that a rebuilt subtree can be hung
// back in place.
std::vector<UtdlSymbol **> insert_path;

UtdlSymbol *Rebalance(UtdlSymbol *root)
{
    std::vector<UtdlSymbol *> &sorted = rebuild_sorted, &pending = rebuild_pending;
    sorted.clear();
    pending.clear();
    // An in-order walk with its own stack, giving the nodes in name order. The links can be
    // overwritten afterwards because BuildBalanced works from the list alone.
    for (UtdlSymbol *node = root; node || !pending.empty();) {
        if (node) {
            pending.push_back(node);
            node = node->left;
            continue;
        }
        node = pending.back();
        pending.pop_back();
        sorted.push_back(node);
        node = node->right;
    }
    return BuildBalanced(sorted.data(), (uint32_t)sorted.size());
}

void DefaultConfigErrorSink(const char *text)
{
    DbservMessage(text);
}

// The lines of a translation of its own: the trigger text is the
// collector's.
void ReportTranslation(const char *text)
{
    TsCollectorSay(text, DbservMessage, text);
}

}  // namespace

UtdlReportFn utdl_config_error_sink = DefaultConfigErrorSink;

void UtdlConfigError(const char *format, ...)
{
    char message[512];
    va_list ap;
    va_start(ap, format);
    // A longer message is cut at 511 characters. With the 28 before it and the closing quote that
    // makes 540, so the line below always has room.
    vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    char line[600];
    snprintf(line, sizeof line, "Trace Configuration Error: '%s'", message);
    // Every text of the trigger language is the collector's.
    TsCollectorSay(format, utdl_config_error_sink, line);
}

// ---- Records ----------------------------------------------------------------------

UtdlResource *NewUtdlResource(uint32_t type, UtdlRange *range)
{
    UtdlResource *r = new UtdlResource{};
    r->type = type;
    // The resource takes over the range and releases it later, unless borrowed is set.
    r->range = range;
    r->access_size_mask = 0xFF;
    // All bits set leaves addresses unchanged until a narrower mask is given.
    r->address_mask = ~0ull;
    return r;
}

UtdlCondition *NewUtdlCondition(uint32_t kind)
{
    UtdlCondition *c = new UtdlCondition{};
    c->kind = kind;
    return c;
}

void FreeUtdlRange(UtdlRange *range)
{
    delete range;
}

void FreeUtdlResource(UtdlResource *resource)
{
    if (!resource)
        return;
    // A borrowed resource shares a range that has another owner; releasing it here would leave
    // that owner with a dead pointer.
    if (!resource->borrowed)
        FreeUtdlRange(resource->range);
    delete resource;
}

void FreeUtdlCounter(UtdlCounter *counter)
{
    if (!counter)
        return;
    // A counter whose node is released outside the tables (a parse that
    // ended early, a matcher's copy) must not stay listed for resets.
    for (uint32_t i = 0; i < counter_count; i++) {
        if (counters[i] == counter) {
            // Closing the gap keeps the remaining counters in the order they were added.
            memmove(&counters[i], &counters[i + 1], (counter_count - i - 1) * sizeof *counters);
            counter_count--;
            break;
        }
    }
    FreeUtdlCondition(counter->condition);
    delete counter;
}

void FreeUtdlCondition(UtdlCondition *condition)
{
    // Left children are followed by the loop and only right ones by recursion, so stack depth does
    // not grow with the length of a left chain. state_value is not touched, because the state
    // tables own it.
    while (condition) {
        FreeUtdlCondition(condition->right);
        FreeUtdlCounter(condition->counter);
        FreeUtdlResource(condition->resource);
        gen_free_hook(condition->name);
        // The payload kind alone tells how the pointer must be released, so kind and payload have
        // to be set together.
        switch (condition->payload_kind) {
        case UTDL_PAYLOAD_RESOURCE:
            FreeUtdlResource(static_cast<UtdlResource *>(condition->payload));
            break;
        case UTDL_PAYLOAD_COUNTER:
            FreeUtdlCounter(static_cast<UtdlCounter *>(condition->payload));
            break;
        case UTDL_PAYLOAD_BLOCK:
            gen_free_hook(condition->payload);
            break;
        default:
            break;
        }
        UtdlCondition *left = condition->left;
        delete condition;
        condition = left;  // the long chains of "&" and "|" grow to the left
    }
}

namespace {

// A borrowed resource keeps sharing its range; an own one gets a copy.
UtdlResource *CopyResource(const UtdlResource *r)
{
    // The plain copy still shares the range pointer; without the next step both resources would
    // release the same range.
    UtdlResource *copy = new UtdlResource(*r);
    if (!r->borrowed && r->range)
        copy->range = new UtdlRange(*r->range);
    return copy;
}

UtdlCounter *CopyCounter(const UtdlCounter *c)
{
    UtdlCounter *copy = new UtdlCounter(*c);
    // The copy keeps the present count but is not entered in the counter table, so ResetUtdlState
    // does not reach it.
    copy->condition = CopyUtdlCondition(c->condition);
    return copy;
}

}  // namespace

UtdlCondition *CopyUtdlCondition(const UtdlCondition *condition)
{
    if (!condition)
        return nullptr;
    // Starts as a plain copy, after which each owned pointer is replaced by a copy of its own. A
    // newly added owning field needs the same step here, or both nodes will release it.
    // state_value stays shared.
    UtdlCondition *copy = new UtdlCondition(*condition);
    copy->left = CopyUtdlCondition(condition->left);
    copy->right = CopyUtdlCondition(condition->right);
    if (condition->counter)
        copy->counter = CopyCounter(condition->counter);
    if (condition->resource)
        copy->resource = CopyResource(condition->resource);
    copy->name = condition->name ? gen_strdup(condition->name) : nullptr;
    switch (condition->payload_kind) {
    case UTDL_PAYLOAD_RESOURCE:
        copy->payload = CopyResource(static_cast<const UtdlResource *>(condition->payload));
        break;
    case UTDL_PAYLOAD_COUNTER:
        copy->payload = CopyCounter(static_cast<const UtdlCounter *>(condition->payload));
        break;
    case UTDL_PAYLOAD_BLOCK:
        copy->payload_kind = UTDL_PAYLOAD_NONE;  // a plain block has no known size
        copy->payload = nullptr;
        break;
    default:
        break;
    }
    return copy;
}

// ---- Symbols ----------------------------------------------------------------------

// The tree keeps the shape that the order of definition gives it until a
// new leaf lies deeper than log base 3/2 of the node count; then the
// smallest subtree on its path that is out of balance is rebuilt, which
// keeps every look-up logarithmic whatever order the names come in.
int32_t DefineUtdlSymbol(char *name, UtdlResource *resource)
{
    std::vector<UtdlSymbol **> &path = insert_path;
    path.clear();
    UtdlSymbol **slot = &symbols;
    while (*slot) {
        const int c = strcmp(name, (*slot)->name);
        if (c == 0) {
            // On a duplicate neither the name nor the resource is stored or released, so they
            // remain the caller's. On success the tree owns both.
            UtdlConfigError("Symbol %s already defined", name);
            return 0;
        }
        path.push_back(slot);
        slot = c < 0 ? &(*slot)->left : &(*slot)->right;
    }
    UtdlSymbol *node = new UtdlSymbol{};
    node->name = name;
    node->resource = resource;
    *slot = node;
    // The new node is counted before the limit is worked out. For 10 symbols the log is about 5.7,
    // so a leaf with up to 5 nodes above it is accepted and one with 6 starts the search for an
    // unbalanced subtree.
    const uint32_t count = ++lookups->symbol_count;
    if (path.size() <= std::floor(std::log((double)count) / std::log(1.5)))
        return 1;
    uint32_t size = 1;  // of the subtree below the path's current node
    // Climbs from the new leaf towards the root, adding up sizes on the way, so only the sibling
    // subtrees have to be counted.
    for (size_t i = path.size(); i-- > 0;) {
        UtdlSymbol *parent = *path[i];
        const UtdlSymbol *child = i + 1 < path.size() ? *path[i + 1] : node;
        const UtdlSymbol *sibling = child == parent->left ? parent->right : parent->left;
        const uint32_t parent_size = size + 1 + SubtreeSize(sibling);
        // A subtree is out of balance when one child holds over two thirds of it: 5 of 7 gives 15
        // > 14 and is rebuilt, 4 of 6 gives 12 > 12 and is not. If every level passed this test
        // the leaf could not lie too deep, so a level that fails is found. The 64-bit products
        // cannot overflow.
        if (3 * (uint64_t)size > 2 * (uint64_t)parent_size) {
            *path[i] = Rebalance(parent);
            break;
        }
        size = parent_size;
    }
    return 1;
}

const char *FindUtdlSymbol(const char *name, UtdlResource **resource)
{
    for (UtdlSymbol *node = symbols; node;) {
        const int c = strcmp(name, node->name);
        if (c == 0) {
            if (resource)
                *resource = node->resource;
            // Returns the tree's own string rather than the argument; it stays valid until the
            // symbols are released.
            return node->name;
        }
        node = c < 0 ? node->left : node->right;
    }
    // A miss clears the caller's pointer, so no stale resource is left in it.
    if (resource)
        *resource = nullptr;
    return nullptr;
}

void FreeUtdlSymbols(void)
{
    FreeSymbolTree(symbols);
    symbols = nullptr;
    // The count must follow the tree down to zero, or the next tree would be allowed to grow too
    // deep.
    lookups->symbol_count = 0;
}

// ---- States and counters ------------------------------------------------------------

UtdlState *FindOrAddUtdlState(const char *name)
{
    auto found = lookups->states.find(name);
    if (found != lookups->states.end())
        return found->second;
    UtdlState *state = new UtdlState{};
    state->name = gen_strdup(name);
    Append(&states, &state_count, &state_capacity, state);
    // The key must view the state's own copy of the name; the caller's string may be gone by the
    // next look-up.
    lookups->states.emplace(state->name, state);
    return state;
}

UtdlStateValue *FindOrAddUtdlStateValue(UtdlState *state, const char *name)
{
    auto found = lookups->values.find({state, name});
    if (found != lookups->values.end())
        return found->second;
    UtdlStateValue *value = new UtdlStateValue{};
    value->name = gen_strdup(name);
    value->state = state;
    Append(&state->values, &state->value_count, &state->value_capacity, value);
    // As with states, the key views the stored name, not the argument.
    lookups->values.emplace(UtdlIndex::ValueKey{state, value->name}, value);
    // The first value named becomes the starting one, and it is also values[0], to which
    // ResetUtdlState returns.
    if (!state->current)
        state->current = value;
    return value;
}

void AddUtdlTransition(UtdlStateValue *from, UtdlStateValue *target, UtdlCondition *condition)
{
    // The condition now belongs to the transition and is released by FreeUtdlTables; the target is
    // only referred to.
    Append(&from->transitions, &from->transition_count, &from->transition_capacity,
           UtdlTransition{target, condition});
}

uint32_t GetUtdlStates(UtdlState ***table)
{
    if (table)
        *table = states;
    return state_count;
}

void AddUtdlCounter(UtdlCounter *counter)
{
    // Must be called once per counter: FreeUtdlCounter removes a single entry, so a second one
    // would be left pointing at released memory.
    Append(&counters, &counter_count, &counter_capacity, counter);
}

uint32_t GetUtdlCounters(UtdlCounter ***table)
{
    if (table)
        *table = counters;
    return counter_count;
}

void ResetUtdlState(void)
{
    // Each state goes back to its first value, and a state without values to none. pending needs
    // no reset, as EvaluateUtdl clears it before use.
    for (uint32_t i = 0; i < state_count; i++)
        states[i]->current = states[i]->value_count ? states[i]->values[0] : nullptr;
    for (uint32_t i = 0; i < counter_count; i++)
        counters[i]->count = 0;
}

// ---- Global conditions ----------------------------------------------------------------

void AddUtdlGlobalCondition(const char *name, UtdlCondition *condition)
{
    // The name is copied, while the condition is taken over and released with the entry.
    Append(&globals, &global_count, &global_capacity,
           UtdlGlobalCondition{gen_strdup(name), condition});
    UtdlConditionsActive = 1;
}

void RemoveUtdlGlobalCondition(uint32_t index)
{
    // An index past the end is ignored.
    if (index >= global_count)
        return;
    gen_free_hook(globals[index].name);
    FreeUtdlCondition(globals[index].condition);
    // Later entries move down by one, so indices held from before, such as those given to
    // setState, no longer fit.
    memmove(&globals[index], &globals[index + 1],
            (global_count - index - 1) * sizeof *globals);
    global_count--;
    UtdlConditionsActive = global_count != 0;
}

void RemoveUtdlGlobalConditionsIf(bool (*drop)(UtdlGlobalCondition *entry, void *context),
                                  void *context)
{
    // Survivors slide down over dropped entries in one pass and keep their order: dropping the
    // second of three copies entry 2 into slot 1 and leaves a count of 2.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < global_count; i++) {
        if (drop(&globals[i], context)) {
            gen_free_hook(globals[i].name);
            FreeUtdlCondition(globals[i].condition);
        } else {
            globals[kept++] = globals[i];
        }
    }
    global_count = kept;
    UtdlConditionsActive = global_count != 0;
}

uint32_t GetUtdlGlobalConditions(UtdlGlobalCondition **table)
{
    if (table)
        *table = globals;
    return global_count;
}

void FreeUtdlTables(void)
{
    // Every counter belongs to a condition released below; emptied first,
    // the table is not searched once per counter.
    gen_free_and_clear(&counters);
    counter_count = counter_capacity = 0;
    // Symbols are not touched here; FreeUtdlSymbols releases those.
    for (uint32_t i = 0; i < global_count; i++) {
        gen_free_hook(globals[i].name);
        FreeUtdlCondition(globals[i].condition);
    }
    gen_free_and_clear(&globals);
    global_count = global_capacity = 0;
    for (uint32_t i = 0; i < state_count; i++) {
        UtdlState *state = states[i];
        for (uint32_t v = 0; v < state->value_count; v++) {
            UtdlStateValue *value = state->values[v];
            // Transitions are stored by value in the array, so their conditions must be released
            // before the array itself.
            for (uint32_t t = 0; t < value->transition_count; t++)
                FreeUtdlCondition(value->transitions[t].condition);
            gen_free_hook(value->transitions);
            gen_free_hook(value->name);
            delete value;
        }
        gen_free_hook(state->values);
        gen_free_hook(state->name);
        delete state;
    }
    gen_free_and_clear(&states);
    state_count = state_capacity = 0;
    // The keys view names that were just released, so the maps have to be emptied before the next
    // look-up.
    lookups->states.clear();
    lookups->values.clear();
}

// ---- Saved tables and symbol listings ------------------------------------------------

UtdlTablesScope::UtdlTablesScope()
    : symbols_(symbols), counters_(counters), counter_count_(counter_count),
      counter_capacity_(counter_capacity), states_(states), state_count_(state_count),
      state_capacity_(state_capacity), globals_(globals), global_count_(global_count),
      global_capacity_(global_capacity), index_(lookups)
{
    // A fresh index is needed rather than a cleared one, since the saved tables still rely on the
    // old one once they are back.
    lookups = new UtdlIndex;
    symbols = nullptr;
    counters = nullptr;
    counter_count = counter_capacity = 0;
    states = nullptr;
    state_count = state_capacity = 0;
    globals = nullptr;
    global_count = global_capacity = 0;
}

UtdlTablesScope::~UtdlTablesScope()
{
    // The tables built inside the scope go first, while the file-wide variables and the index
    // still refer to them. Restoring earlier would release the saved set instead. Nested scopes
    // must therefore end in reverse order.
    FreeUtdlSymbols();
    FreeUtdlTables();
    symbols = symbols_;
    counters = counters_;
    counter_count = counter_count_;
    counter_capacity = counter_capacity_;
    states = states_;
    state_count = state_count_;
    state_capacity = state_capacity_;
    globals = globals_;
    global_count = global_count_;
    global_capacity = global_capacity_;
    delete lookups;
    lookups = index_;
}

namespace {

// The array is reused from one listing to the next; the strings in it belong to the symbol tree.
const char **listed_names = nullptr;
uint32_t listed_count = 0;
uint32_t listed_capacity = 0;

void ListNames(const UtdlSymbol *node)
{
    for (; node; node = node->right) {
        // A node comes before its left subtree and then its right one, so the list is not
        // alphabetical: root m with children c and t gives m, c, t.
        Append(&listed_names, &listed_count, &listed_capacity, (const char *)node->name);
        ListNames(node->left);
    }
}

}  // namespace

const UtdlSymbol *GetUtdlSymbols(void)
{
    return symbols;
}

uint32_t ListUtdlSymbolNames(const char ***table)
{
    // Only the count is reset and the array is kept, so a listing is overwritten by the next call
    // and its names die with the symbols.
    listed_count = 0;
    ListNames(symbols);
    if (table)
        *table = listed_names;
    return listed_count;
}

void PrintUtdlSymbolNames(const UtdlSymbol *tree)
{
    for (; tree; tree = tree->right) {
        // Visiting the left subtree first prints the names in strcmp order, unlike the listing
        // above.
        PrintUtdlSymbolNames(tree->left);
        printf("  %s\n", tree->name);
    }
}

// ---- C symbols ------------------------------------------------------------------------

int32_t LookupUtdlCSymbol(SymbolTableAccessor *accessor, const char *name, uint64_t *start,
                          uint64_t *end, int32_t mode, char **found_name)
{
    // Returns 1 with the extent, 0 if nothing was found, and -1 only in mode 2 when the reply
    // carries opt 5.
    if (!accessor || !name)
        return 0;
    char *argument = const_cast<char *>(name);
    QueryValue request;
    request.type = mode == 1 ? 15 : 14;
    request.opt = 8;
    request.numStr = 1;
    // The request points at a local variable, so it can be used only while this call runs.
    request.sArgs = &argument;
    QueryValue reply = accessor->query(request);
    if (reply.type == 0 && reply.opt == 3) {
        // The first reply must be released before the second overwrites it. The second request
        // differs in its type alone.
        SymbolTableAccessor::freeReply(&reply);
        request.type = mode == 1 ? 8 : 7;
        reply = accessor->query(request);
    }
    int32_t result = 0;
    // Only a reply with a whole extent counts: two 32-bit words, or two
    // 64-bit ones as low and high words.
    const bool whole = reply.numInt == 2 || reply.numInt >= 4;
    // Counts of 0, 1 and 3 words are turned down, so the reads below stay within the reply.
    if (reply.type == 1 && whole && reply.iArgs && reply.iArgs[0] != 0xFFFFFFFFu) {
        uint64_t s, e;
        if (reply.numInt == 2) {
            s = reply.iArgs[0];
            e = reply.iArgs[1];
        } else {
            // Words 0x1000, 1, 0x2000, 1 give 0x100001000 to 0x100002000. The cast comes before
            // the shift, because shifting a 32-bit word by 32 is undefined.
            s = reply.iArgs[0] | (uint64_t)reply.iArgs[1] << 32;
            e = reply.iArgs[2] | (uint64_t)reply.iArgs[3] << 32;
        }
        if (start)
            *start = s;
        if (end)
            *end = e;
        // Written only when the reply has a non-empty name, so the caller should preset it to
        // null. The string is a copy that the caller must release.
        if (found_name && reply.numStr > 0 && reply.sArgs && reply.sArgs[0] && reply.sArgs[0][0])
            *found_name = gen_strdup(reply.sArgs[0]);
        result = 1;
    } else if (mode == 2 && reply.opt == 5) {
        result = -1;
    }
    SymbolTableAccessor::freeReply(&reply);
    return result;
}

// ---- Translation ----------------------------------------------------------------------

bool ChargeUtdlNode(void)
{
    // Once over the limit the count stands at kUtdlMaxNodes + 1 and later calls end here, which
    // keeps the error to a single message and the count from wrapping.
    if (charged_nodes > kUtdlMaxNodes)
        return false;
    if (++charged_nodes <= kUtdlMaxNodes)
        return true;
    UtdlConfigError("more than %u terms", kUtdlMaxNodes);
    return false;
}

int32_t TranslateUtdl(SymbolTableAccessor *accessor, UtdlTraceable *traceable, const char *text,
                      UtdlReportFn report, UtdlAfterParseFn after_parse)
{
    // The previous translation is gone from here on, even if the new text turns out to be faulty.
    FreeUtdlSymbols();
    FreeUtdlTables();
    // The built-in names go in after the symbols are emptied and before parsing, so a text that
    // defines "on" itself gets the duplicate error.
    DefineUtdlSymbol(gen_strdup("on"), NewUtdlResource(UTDL_ON, nullptr));
    DefineUtdlSymbol(gen_strdup("off"), NewUtdlResource(UTDL_OFF, nullptr));
    charged_nodes = 0;

    // Looking one byte past the limit is enough to tell a text that is too long without reading
    // all of it. A null text counts as empty.
    const uint64_t length = text ? strnlen(text, kUtdlMaxTextBytes + 1) : 0;
    // Nonzero stands for failure, so a text that is too long skips the parser and still ends in
    // return 0.
    int32_t parsed = 1;
    if (length > kUtdlMaxTextBytes) {
        UtdlConfigError("text longer than %llu bytes", (unsigned long long)kUtdlMaxTextBytes);
    } else {
        // The scanner buffer must end in two zero bytes, which the extra two cleared bytes
        // provide. The copy also keeps the scanner from writing into the caller's text.
        char *copy = static_cast<char *>(gen_calloc_hook(length + 2, 1));
        if (length)
            memcpy(copy, text, length);
        parsed = 0;
        if (UtdlScanBegin(copy, length + 2))
            parsed = UtdlParse(accessor);
        else
            report("Internal error: yy_scan_buffer() failed!");
        // The scanner works directly in the copy, so it has to let go before the copy is released.
        UtdlScanEnd();
        gen_free_hook(copy);
    }
    // Runs after a failed parse too, and before the hooks are called.
    if (after_parse)
        after_parse();
    if (parsed != 0)
        return 0;
    // A text without global conditions is a success with a warning, and neither install hook is
    // called.
    if (global_count == 0) {
        report("Warning: No global conditions specified!");
        return 1;
    }
    // The hook gets the addresses of the table and its count, so it may change both before
    // installation. Any answer but 1 ends the translation.
    if (traceable && traceable->utdl_pre_install_hook &&
        traceable->utdl_pre_install_hook(traceable, &globals, &global_count) != 1) {
        report("Error: UTDL translation failed.");
        return 0;
    }
    if (traceable && traceable->utdl_install_hook)
        return traceable->utdl_install_hook(traceable, globals, global_count);
    return 1;
}

int32_t SetTraceableUtdl(UtdlTraceable *traceable, const char *text)
{
    // This hook runs before the filter and before the old tables are released.
    if (traceable && traceable->utdl_hook)
        traceable->utdl_hook(traceable);
    char *filtered = nullptr;
    if (traceable && traceable->utdl_filter_hook)
        filtered = traceable->utdl_filter_hook(traceable, text);
    SymbolTableAccessor_dbserv accessor(traceable ? traceable->pid : 0);
    // A filter that returns null leaves the original text in use. ResetUtdlState runs right after
    // the parse, so states and counters stand at their starting values when the install hook is
    // called.
    const int32_t result = TranslateUtdl(&accessor, traceable, filtered ? filtered : text,
                                         ReportTranslation, ResetUtdlState);
    // The filtered text is released here, so the filter has to return memory that gen_free_hook
    // can release.
    gen_free_hook(filtered);
    return result;
}
