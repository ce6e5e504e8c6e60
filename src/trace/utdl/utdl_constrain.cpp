// The constraint matcher over compiled condition trees.
#include "trace/utdl/utdl_constrain.h"

#include <algorithm>

#include "base/genalloc.h"
#include "base/genstr.h"

// Rewrites condition trees in place against a table of patterns, and reshapes them by pushing
// negations down and dropping nodes that have lost operands. constrain walks a tree and hands
// nodes to matchAnyPattern, which tries the table in order through matchPattern. Operands are
// compared through tryPattern with apply false, so a match changes just the node it started from,
// in Rewrite. Throughout, 0 means matched, 1 no match and 2 a refusal, which ends the walk at
// once.
bool trace_constraint_error_reported = false;
TraceConstraintErrorFn trace_constraint_error_hook = nullptr;

TraceConstrainer::TraceConstrainer(UtdlTraceable *owner_) : owner(owner_)
{
    trace_constraint_error_reported = false;
}

TraceConstrainer::~TraceConstrainer()
{
    // Entry has no destructor, so copies of an entry share one pattern pointer and this loop is
    // where the table's patterns are released.
    for (Entry &e : patterns)
        FreeUtdlCondition(e.pattern);
}

void TraceConstrainer::addResourcePattern(const char *name, uint32_t type,
                                          TraceConstraintCallback callback)
{
    UtdlCondition *pattern = NewUtdlCondition(UTDL_COND_RESOURCE);
    pattern->resource = NewUtdlResource(type, nullptr);
    Entry entry{name ? name : "", pattern, callback};
    // upper_bound puts a new entry behind those of the same name: adding b, a, b gives a, b, b
    // with the newer b last. matchAnyPattern tries them in that order.
    auto at = std::upper_bound(patterns.begin(), patterns.end(), entry,
                               [](const Entry &a, const Entry &b) { return a.name < b.name; });
    patterns.insert(at, entry);
}

void TraceConstrainer::reportConstraintError(const char *text)
{
    // The flag is raised whichever way the text goes out; the hook's answer is dropped here.
    trace_constraint_error_reported = true;
    if (trace_constraint_error_hook)
        trace_constraint_error_hook(owner, text);
    else
        UtdlConfigError("%s", text);
}

UtdlCondition *TraceConstrainer::leftChild(UtdlCondition *node)
{
    switch (node->kind) {
    case UTDL_COND_BOP:
    case UTDL_COND_UOP:
    case UTDL_COND_NAMED:
        return node->left;
    case UTDL_COND_COUNT:
        // A counted condition hangs off the counter rather than off left, so walks and matches
        // reach it through here.
        return node->counter ? node->counter->condition : nullptr;
    default:
        return nullptr;
    }
}

UtdlCondition *TraceConstrainer::rightChild(UtdlCondition *node)
{
    return node->kind == UTDL_COND_BOP || node->kind == UTDL_COND_NAMED ? node->right : nullptr;
}

int32_t TraceConstrainer::constrain(UtdlCondition *node)
{
    if (!node)
        return 1;
    // The node is tried before its operands, so an outer match wins and leaves the operands as
    // they are.
    int32_t r = matchAnyPattern(node);
    if (r != 1)
        return r;
    for (int side = 0; side < 2; side++) {
        UtdlCondition *child = side == 0 ? leftChild(node) : rightChild(node);
        if (!child)
            continue;
        r = constrain(child);
        if (r == 2)
            return 2;
        if (r == 0) {
            // A rewritten child may let this node match now, so the node starts over. If that
            // gives 1 the walk goes on; a final 1 therefore speaks for this node alone, and nodes
            // below it may well have been rewritten.
            r = constrain(node);
            if (r != 1)
                return r;
        }
    }
    return matchAnyPattern(node);
}

int32_t TraceConstrainer::matchAnyPattern(UtdlCondition *node)
{
    for (const Entry &e : patterns) {
        const int32_t r = matchPattern(node, e.name.c_str(), e, true);
        if (r != 1)
            return r;
    }
    return 1;
}

int32_t TraceConstrainer::tryPattern(UtdlCondition *node, const char *name,
                                     UtdlCondition *pattern)
{
    // This temporary entry only borrows the pattern. It needs no callback, because with apply
    // false matchPattern returns before Rewrite.
    Entry entry{name ? name : "", pattern, nullptr};
    return matchPattern(node, name, entry, false);
}

// The node becomes a named node carrying the payload; its operands stay.
// With a callback, the copy taken before is shown to it and released.
int32_t TraceConstrainer::Rewrite(UtdlCondition *node, const Entry &entry, uint32_t payload_kind,
                                  void *payload)
{
    // The deep copy has to be taken before the first field changes, or the callback would see a
    // half rewritten node.
    UtdlCondition *before = CopyUtdlCondition(node);
    // The payload moves into the named node; the fields of the old kind go.
    if (payload_kind == UTDL_PAYLOAD_COUNTER) {
        // The counted condition stays inside the counter.
        node->counter = nullptr;
    } else if (payload_kind == UTDL_PAYLOAD_RESOURCE) {
        // FreeUtdlCondition releases both the resource and the payload, so a pointer left in both
        // places would be freed twice.
        node->resource = nullptr;
    }
    node->kind = UTDL_COND_NAMED;
    node->state_value = nullptr;
    gen_free_hook(node->name);
    node->name = gen_strdup(entry.name.c_str());
    node->payload_kind = payload_kind;
    node->payload = payload;
    bool accepted = true;
    if (entry.callback)
        accepted = entry.callback(this, before, node);
    FreeUtdlCondition(before);
    // A refusal does not restore the node: it stays named, and the 2 only stops further work.
    return accepted ? 0 : 2;
}

int32_t TraceConstrainer::matchPattern(UtdlCondition *node, const char *name, const Entry &entry,
                                       bool apply)
{
    const UtdlCondition *p = entry.pattern;
    if (!node || !p || p->kind != node->kind)
        return 1;
    switch (node->kind) {
    case UTDL_COND_BOP:
        // An op of 2 in the pattern accepts either operator; for the one-operand kind below, 1
        // plays that part.
        if (p->op != node->op && p->op != 2)
            return 1;
        return matchChildren(node, entry, name, apply);
    case UTDL_COND_UOP:
        if (p->op != node->op && p->op != 1)
            return 1;
        return matchChildren(node, entry, name, apply);
    case UTDL_COND_COUNT: {
        if (!node->counter || !p->counter)
            return 1;
        // Only the counted conditions are compared; the counter's comparison and limit play no
        // part in the match.
        const int32_t r = tryPattern(node->counter->condition, name, p->counter->condition);
        if (r == 2)
            return 2;
        if (r != 0 || !apply)
            return 1;
        return Rewrite(node, entry, UTDL_PAYLOAD_COUNTER, node->counter);
    }
    case UTDL_COND_RESOURCE:
        if (!node->resource || !p->resource || p->resource->type != node->resource->type)
            return 1;
        if (!apply)
            return 0;
        return Rewrite(node, entry, UTDL_PAYLOAD_RESOURCE, node->resource);
    case UTDL_COND_STATE:
        if (!apply)
            return 0;
        return Rewrite(node, entry, UTDL_PAYLOAD_NONE, nullptr);
    case UTDL_COND_NAMED:
        if (!gen_strequal(p->name, node->name))
            return 1;
        return matchChildren(node, entry, name, apply);
    default:
        return 1;
    }
}

int32_t TraceConstrainer::matchChildren(UtdlCondition *node, const Entry &entry,
                                        const char *name, bool apply)
{
    bool failed = false;
    UtdlCondition *p = entry.pattern;
    for (int side = 0; side < 2; side++) {
        UtdlCondition *mine = side == 0 ? leftChild(node) : rightChild(node);
        UtdlCondition *theirs = side == 0 ? leftChild(p) : rightChild(p);
        // A side missing from the node or the pattern makes no demand, so a pattern without
        // operands matches on the tests already made by matchPattern.
        if (!mine || !theirs)
            continue;
        const int32_t r = tryPattern(mine, name, theirs);
        if (r == 2)
            return 2;
        if (r == 1)
            failed = true;
    }
    if (failed)
        return 1;
    if (!apply)
        return 0;
    return Rewrite(node, entry, UTDL_PAYLOAD_NONE, nullptr);
}

UtdlCondition *TraceConstrainer::normalize(UtdlCondition *&node)
{
    UtdlCondition *n = node;
    if (!n)
        return nullptr;
    if (n->kind == UTDL_COND_UOP && n->op == 0) {
        UtdlCondition *operand = n->left;
        const bool outer = n->negated != 0;
        // The operand is detached first, since releasing the node would otherwise release its
        // whole left chain.
        n->left = nullptr;
        FreeUtdlCondition(n);
        node = operand;
        if (!operand)
            return nullptr;
        operand->negated ^= 1;
        // A negated "not" cancels itself: an operand with negated 0 goes to 1 and back to 0.
        if (outer)
            operand->negated ^= 1;
        return normalize(node);
    }
    if (n->kind == UTDL_COND_BOP) {
        if (n->negated) {
            // De Morgan: not (a and b) becomes (not a) or (not b), so op 0 turns into 1 and both
            // operands flip their mark.
            n->op = n->op == 0 ? 1 : 0;
            if (n->left)
                n->left->negated ^= 1;
            if (n->right)
                n->right->negated ^= 1;
            n->negated = 0;
        }
        // Two resource operands are put in ascending order of type, so that either way of writing
        // the pair gives one shape. Equal types keep their order.
        if (n->left && n->right && n->left->kind == UTDL_COND_RESOURCE &&
            n->right->kind == UTDL_COND_RESOURCE && n->left->resource && n->right->resource &&
            n->right->resource->type < n->left->resource->type)
            std::swap(n->left, n->right);
        normalize(n->left);
        normalize(n->right);
    } else if (n->kind == UTDL_COND_COUNT && n->counter) {
        normalize(n->counter->condition);
    }
    return node;
}

void TraceConstrainer::collapse(UtdlCondition *&node)
{
    if (!node)
        return;
    UtdlCondition *left = node->left;
    UtdlCondition *right = node->right;
    if (left && right)
        return;
    // With both operands present nothing changes. A resource or state leaf has no operands either,
    // so passing one here deletes it.
    UtdlCondition *kept = left ? left : right;
    node->left = node->right = nullptr;
    FreeUtdlCondition(node);
    node = kept;
}
