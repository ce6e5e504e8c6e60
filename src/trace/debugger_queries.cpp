// Task awareness's questions to the debugger: symbol addresses, member
// offsets and symbol extents of the traced program.
#include "trace/task_awareness.h"
#include "trace/utdl/utdl.h"
#include "traceserv/ts_symbols.h"

namespace {

// A reply of the debugger with a first integer, or none.
bool QueryFirstInteger(QueryValue &request, uint32_t *value)
{
    SymbolTableAccessor_dbserv accessor(0);
    QueryValue reply = accessor.query(request);
    // Three things make a reply count: a type other than 0, at least one integer, and a first
    // integer other than 0xFFFFFFFF, so an address of 0xFFFFFFFF reads as no answer.
    const bool found =
        reply.type != 0 && reply.numInt >= 1 && reply.iArgs && reply.iArgs[0] != 0xFFFFFFFFu;
    if (found)
        *value = reply.iArgs[0];
    // The integer is copied out above before the reply is freed; found and not-found replies both
    // pass through here.
    SymbolTableAccessor::freeReply(&reply);
    return found;
}

}  // namespace

int32_t QueryDebuggerSymbolAddress(const char *name, uint32_t *address)
{
    char *argument = const_cast<char *>(name);
    QueryValue request;
    QueryValueInit(&request);
    request.type = 1;
    request.numStr = 1;
    request.sArgs = &argument;
    return QueryFirstInteger(request, address) ? 1 : 0;
}

int32_t QueryDebuggerMemberOffset(const char *structure, const char *member, uint32_t *offset)
{
    char *arguments[2] = {const_cast<char *>(structure), const_cast<char *>(member)};
    QueryValue request;
    QueryValueInit(&request);
    request.type = 9;
    request.numStr = 2;
    request.sArgs = arguments;
    uint32_t bits = 0;
    // The debugger's answer is in bits: 96 becomes offset 12, while 97, which is not on a byte
    // boundary, is refused and *offset keeps its old value.
    if (!QueryFirstInteger(request, &bits) || bits % 8 != 0)
        return 0;
    *offset = bits / 8;
    return 1;
}

int32_t LookupDebuggerExtent(const char *name, uint64_t *start, uint64_t *end)
{
    SymbolTableAccessor_dbserv accessor(0);
    uint64_t s = 0, e = 0;
    if (LookupUtdlCSymbol(&accessor, name, &s, &e, 0, nullptr) != 1)
        return 0;
    *start = s;
    *end = e;
    return 1;
}
