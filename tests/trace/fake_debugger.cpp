// The test debugger's answers. Kept apart from the simulator's headers,
// whose process status names the debugger records also use.
#include "fake_debugger.h"

#include <initializer_list>

#include "base/genalloc.h"
#include "traceserv/ts_symbols.h"

namespace {

FakeDebugger *debugger = nullptr;

void Answer(QueryValue *answer, std::initializer_list<uint32_t> values)
{
    answer->type = 1;
    answer->numInt = (uint32_t)values.size();
    answer->iArgs = static_cast<uint32_t *>(gen_calloc_hook(values.size(), sizeof(uint32_t)));
    uint32_t i = 0;
    for (uint32_t v : values)
        answer->iArgs[i++] = v;
}

// Unknown names: type 0, with opt 3 for an extent so that the asker
// retries with the older question.
void AnswerQuery(QueryValue *answer, uint32_t, const QueryValue *request)
{
    const std::string first = request->numStr > 0 ? request->sArgs[0] : "";
    debugger->asked.push_back({request->type, first});
    const auto found = debugger->symbols.find(first);
    const bool known = found != debugger->symbols.end();
    switch (request->type) {
    case 1:
        if (known)
            return Answer(answer, {(uint32_t)found->second.first});
        break;
    case 14:
    case 7:
        if (known)
            return Answer(answer, {(uint32_t)found->second.first, (uint32_t)found->second.second});
        break;
    case 9:
        if (request->numStr == 2) {
            const auto member = debugger->member_bits.find(first + "." + request->sArgs[1]);
            if (member != debugger->member_bits.end())
                return Answer(answer, {member->second});
        }
        break;
    default:
        break;
    }
    answer->type = 0;
    answer->opt = request->type == 14 ? 3 : 0;
}

}  // namespace

void InstallFakeDebugger(FakeDebugger *fake)
{
    debugger = fake;
    ts_debugger_ops.Query = fake ? AnswerQuery : nullptr;
}
