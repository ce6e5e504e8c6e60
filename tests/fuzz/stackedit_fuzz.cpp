// Fuzz target: the stack-usage analysis' user edits over a small call
// graph: added and deleted calls, frame sizes and extra stack, instance
// bounds, entry points with their options and interrupt levels, interrupt
// entries, then the worst-case computation. Each input line is one request;
// its first character chooses the kind (a d s x m e o i n), the rest is the
// request's text (for o, words cut at blanks).
// Seeds: requests of each kind in the form the analysis' options take them
// (written here; the project has no writer of them).
#include "fuzz_target.h"

#include <sstream>

#include "stackuse/cga_testkit.h"
#include "utility/ut_stringlist.h"

namespace {

StringList One(const std::string &text)
{
    StringList l;
    l.pushBackCStr(text.c_str());
    return l;
}

void Edit(const uint8_t *data, size_t size)
{
    const uint32_t mode = gadr_set_mode(GADR_MODE_32BIT);
    {
        CgaGraph g;
        STX_CallNode *f = g.Node("f"), *h = g.Node("h"), *isr = g.Node("isr");
        g.Node("main");
        g.Call(f, h);
        g.Call(isr, h);
        g.NamedEntry(f);
        std::istringstream lines(std::string(reinterpret_cast<const char *>(data), size));
        std::string line;
        while (std::getline(lines, line)) {
            if (line.empty())
                continue;
            const std::string text = line.substr(1);
            StringList request = One(text);
            switch (line[0]) {
            case 'a': g.a.AddCalls(&request, false); break;
            case 'd': g.a.DeleteCalls(&request, false); break;
            case 's': g.a.SetStackValues(&request, false, false); break;
            case 'x': g.a.SetStackValues(&request, true, false); break;
            case 'm': g.a.SetMaxInstances(&request, false); break;
            case 'e': g.a.SetEntryPoints(&request, false); break;
            case 'i':
                // An 'e' line that names f again replaces its record: the
                // record is read afresh, never kept across a request.
                if (EntryPointInfo *entry = CgaGraph::Info(f)->entryPoint)
                    g.a.SetInterruptLevels(entry, &request);
                break;
            case 'n': g.a.SetInterruptEntry(&request); break;
            case 'o': {
                std::istringstream words(text);
                std::vector<std::string> kept;
                std::string w;
                while (words >> w && kept.size() < 16)
                    kept.push_back(w);
                std::vector<const char *> argv;
                for (const std::string &k : kept)
                    argv.push_back(k.c_str());
                argv.push_back(nullptr);
                if (argv.size() > 1)
                    g.a.ApplyEntryOptions(argv.data());
                break;
            }
            default: break;
            }
        }
        g.a.ComputeStackUsage();
    }
    gadr_set_mode(mode);
}

}  // namespace

std::vector<std::string> FuzzSeeds()
{
    return {
        "af:__leaf__,h\nah:isr,f\ndf:h\nsh=32\nxf=0x10\nmf=3\n",
        "emain\nomain -stack_limit 0x400 -interrupt_depth 2 -interrupt_level isr:3\n"
        "ii:1-4,isr\nnisr\n",
        "sf=bogus\nmh=\ndnobody:f\nalonely\n",
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Quiet();
    fuzz::RunGuarded(data, size, Edit);
    return 0;
}
