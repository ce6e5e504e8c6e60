// Texts arrive from the collector: random bytes and mutations of valid texts
// must each end in a result and messages, never in a crash or a leak.
#include <random>

#include "utdl_fixture.h"

namespace {

// The C symbols named here must be in the tables that UtdlFuzz::SetUp fills, or the seed is
// rejected before any mutation.
const char *const kSeeds[] = {
    "$read buf = 0x100-0x200 buf : value = ~5 buf : bitmask = 0xFFF0 :trigger = buf",
    "state m : a = b $execute 0x8000 = c count on > 3 :trace = state(m) == b | ~$write @buf@",
    ":data = count ($readwrite range(@file.c::func@) & $event 2) >= 0x10 % comment\n",
    "$exception vec = 5 :trigger = vec & $execute exit(@func@) + sizeof(@buf@)",
    ":a = (((on))) :b = ~off & $mmd 1 | $external 2",
};

void Translated(TableAccessor &accessor, const std::string &text)
{
    const int32_t r = TranslateUtdl(&accessor, nullptr, text.c_str(), UtdlMessages::sink,
                                    ResetUtdlState);
    // With no traceable there is no install hook that could return another number, so 0 and 1 are
    // the whole range.
    EXPECT_TRUE(r == 0 || r == 1) << text;
    // Runs after rejected texts as well, so what one text leaves behind does not reach the next.
    ResetUtdlState();
}

class UtdlFuzz : public UtdlTest {
protected:
    void SetUp() override
    {
        UtdlTest::SetUp();
        accessor.extents["buf"] = {{0x1000, 0x1010}};
        accessor.extents["file.c::func"] = {{0x2000, 0x2040}};
        accessor.exits["func"] = {{0x3000, 0x3010}};
    }
};

TEST_F(UtdlFuzz, SeedsTranslate)
{
    // The mutation test relies on this: a seed that was already rejected would mostly exercise the
    // path up to its first error.
    for (const char *seed : kSeeds)
        EXPECT_EQ(Translate(seed), 1) << seed << "\n" << (messages().empty() ? "" : messages()[0]);
}

TEST_F(UtdlFuzz, RandomBytesEndInAResult)
{
    // A fixed seed makes mt19937 produce the same texts in each run, so a failure can be repeated.
    std::mt19937 rng(4321);
    for (int i = 0; i < 1500; i++) {
        // Lengths run from 0 to 199, which includes the empty text.
        std::string text(rng() % 200, '\0');
        // Values run from 1 to 255. A zero would end the text early, since it is passed on as a C
        // string.
        for (char &ch : text)
            ch = (char)(rng() % 255 + 1);
        Translated(accessor, text);
    }
}

TEST_F(UtdlFuzz, MutatedTextsEndInAResult)
{
    // Besides tokens there are unfinished ones such as "0x" and "range(", an identifier of 5000
    // letters and 300 open parentheses.
    const std::string pieces[] = {"@",   "(",    ")",    "~",      "count", "state", "=",  ":",
                                  "$read", "0x",  "\n",   "%",      "&",     "<",     "==", "range(",
                                  std::string(5000, 'x'), std::string(300, '('), "on", "sizeof("};
    std::mt19937 rng(1234);
    for (int i = 0; i < 3000; i++) {
        std::string text = kSeeds[rng() % (sizeof kSeeds / sizeof kSeeds[0])];
        const int edits = 1 + rng() % 4;
        for (int e = 0; e < edits; e++) {
            // The position may equal the size. Insert and erase accept that as the end of the
            // text; the overwrite below has to test for it.
            const size_t at = rng() % (text.size() + 1);
            switch (rng() % 3) {
            case 0:
                text.insert(at, pieces[rng() % (sizeof pieces / sizeof pieces[0])]);
                break;
            case 1:
                // Removes up to seven characters, fewer when the end of the text comes first.
                text.erase(at, rng() % 8);
                break;
            default:
                if (at < text.size())
                    text[at] = (char)(rng() % 256);
                break;
            }
        }
        // A zero byte inside ends the text, as it does on the wire.
        Translated(accessor, std::string(text.c_str()));
        // Every translation leaves tables that evaluate.
        FakeClient *client = new FakeClient;
        client->Instruction(0x8000);
        client->Data(0x1004, 5, 1, 4);
        client->Event(2);
        UtdlEvaluator evaluator(client);
        EvaluateUtdl(&evaluator, false);
    }
}

}  // namespace
