// Rewrites compiled condition trees by a table of named patterns: a node
// that matches a pattern becomes a named node, and the pattern's callback
// may accept or refuse that. Also pushes negations down to the leaves.
// Nothing in the simulator makes one; a collector-side consumer would.
#ifndef OSTRIX_TRACE_UTDL_UTDL_CONSTRAIN_H
#define OSTRIX_TRACE_UTDL_UTDL_CONSTRAIN_H

#include <cstdint>
#include <string>
#include <vector>

#include "trace/utdl/utdl.h"

class TraceConstrainer;
// Gets the node as it was before the rewrite (a copy, released afterwards)
// and the rewritten node; true accepts the rewrite.
typedef bool (*TraceConstraintCallback)(TraceConstrainer *constrainer, UtdlCondition *before,
                                        UtdlCondition *after);

// Set by reportConstraintError, cleared by each new constrainer.
extern bool trace_constraint_error_reported;

// Carries a constraint error to the collector of the owner's trace session
// and returns the collector's answer. The trace-server link, which sits
// above this library, sets it; without it the error goes out as a trace
// configuration error.
typedef int32_t (*TraceConstraintErrorFn)(UtdlTraceable *owner, const char *text);
extern TraceConstraintErrorFn trace_constraint_error_hook;

class TraceConstrainer {
public:
    struct Entry {
        std::string name;
        UtdlCondition *pattern;  // owned
        TraceConstraintCallback callback;
    };

    explicit TraceConstrainer(UtdlTraceable *owner_);
    virtual ~TraceConstrainer();
    TraceConstrainer(const TraceConstrainer &) = delete;
    TraceConstrainer &operator=(const TraceConstrainer &) = delete;

    // 0 the node itself was rewritten, 1 it was not, 2 a callback refused.
    virtual int32_t constrain(UtdlCondition *node);
    virtual UtdlCondition *normalize(UtdlCondition *&node);
    virtual TraceConstrainer *returnSelfA() { return this; }
    virtual TraceConstrainer *returnSelfB() { return this; }
    virtual UtdlCondition *leftChild(UtdlCondition *node);
    virtual UtdlCondition *rightChild(UtdlCondition *node);
    virtual int32_t matchAnyPattern(UtdlCondition *node);
    virtual int32_t matchPattern(UtdlCondition *node, const char *name, const Entry &entry,
                                 bool apply);
    virtual int32_t tryPattern(UtdlCondition *node, const char *name, UtdlCondition *pattern);
    virtual int32_t matchChildren(UtdlCondition *node, const Entry &entry, const char *name,
                                  bool apply);

    // A resource pattern of that type under name.
    void addResourcePattern(const char *name, uint32_t type, TraceConstraintCallback callback);
    void reportConstraintError(const char *text);
    // No operands: released, null left; one: it takes the node's place.
    static void collapse(UtdlCondition *&node);

    UtdlTraceable *owner;
    std::vector<Entry> patterns;  // by name (byte-wise), equal names in order added

private:
    int32_t Rewrite(UtdlCondition *node, const Entry &entry, uint32_t payload_kind,
                    void *payload);
};

#endif  // OSTRIX_TRACE_UTDL_UTDL_CONSTRAIN_H
