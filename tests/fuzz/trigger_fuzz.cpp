// Fuzz target: the trigger language: a text as the collector sends it,
// translated over a symbol table that knows a few names, then evaluated on
// one instruction's records, then the tables freed.
// Seeds: texts of the language's tests (the collector writes them; this
// project has no writer of the texts).
#include "fuzz_target.h"

#include "utdl/utdl_fixture.h"

std::vector<std::string> FuzzSeeds()
{
    return {
        "$read buf = 0x100-0x200 buf : value = ~5 buf : bitmask = 0xFFF0 :trigger = buf",
        "state m : a = b $execute 0x8000 = c count on > 3 :trace = state(m) == b | ~$write @buf@",
        ":data = count ($readwrite range(@file.c::func@) & $event 2) >= 0x10 % comment\n",
        "$exception vec = 5 :trigger = vec & $execute exit(@func@) + sizeof(@buf@)",
        ":a = (((on))) :b = ~off & $mmd 1 | $external 2",
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Quiet();
    static TableAccessor *accessor = [] {
        auto *a = new TableAccessor;
        a->extents["buf"] = {{0x1000, 0x1010}};
        a->extents["file.c::func"] = {{0x2000, 0x2040}};
        a->exits["func"] = {{0x3000, 0x3010}};
        return a;
    }();
    utdl_config_error_sink = UtdlMessages::sink;
    // A zero byte ends the text, as on the wire.
    const std::string text(reinterpret_cast<const char *>(data), size);
    TranslateUtdl(accessor, nullptr, text.c_str(), UtdlMessages::sink, ResetUtdlState);
    accessor->asked_types.clear();
    UtdlMessages::lines().clear();
    FakeClient *client = new FakeClient;
    client->Instruction(0x8000);
    client->Data(0x1004, 5, 1, 4);
    client->Event(2);
    {
        UtdlEvaluator evaluator(client);
        EvaluateUtdl(&evaluator, false);
    }
    ResetUtdlState();
    FreeUtdlSymbols();
    FreeUtdlTables();
    UtdlConditionsActive = 0;
    return 0;
}
