// Fuzz target: MC/DC sections and dump files: the decision positions
// (.qvmcdca), the expression codes (.qvmcdcsa), and the .qvmcdcz and .qvdcz
// dump files, through the table reader, the report and the merge. The
// input holds the four parts in that order, cut at each "#|#".
// Seeds: the sections and dumps of the reader's tests, in the words an
// instrumented build writes (this project has no writer of them).
#include "fuzz_target.h"

#include "coverage/mcdc_reader.h"
#include "coverage/mcdc_report.h"

namespace {

const char kCut[] = "#|#";

std::string Words(const std::vector<uint32_t> &words)
{
    std::string out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>(w >> (8 * i)));
    return out;
}

std::vector<std::string> Parts(const uint8_t *data, size_t size)
{
    std::vector<std::string> parts;
    const std::string all(reinterpret_cast<const char *>(data), size);
    size_t from = 0;
    while (parts.size() < 3) {
        const size_t at = all.find(kCut, from);
        if (at == std::string::npos)
            break;
        parts.push_back(all.substr(from, at - from));
        from = at + 3;
    }
    parts.push_back(all.substr(from));
    parts.resize(4);
    return parts;
}

void Read(const uint8_t *data, size_t size)
{
    const std::vector<std::string> p = Parts(data, size);
    const std::string mz = fuzz::InputFile(reinterpret_cast<const uint8_t *>(p[2].data()),
                                           p[2].size(), ".qvmcdcz");
    const std::string dz = fuzz::InputFile(reinterpret_cast<const uint8_t *>(p[3].data()),
                                           p[3].size(), ".qvdcz");
    McdcTable table;
    McdcReadTables(table, {mz}, {dz, mz}, reinterpret_cast<const uint8_t *>(p[0].data()),
                   p[0].size(), p[1].data(), p[1].size(), true, p[1].size() % 2 == 0, "p");
    McdcPrintReport(table);
    McdcTable copy = table;
    table.merge(copy);
}

}  // namespace

std::vector<std::string> FuzzSeeds()
{
    const std::string two = Words({12, 9, 12, 20, 12, 9, 12, 10, 12, 15, 12, 20, 20, 5, 20, 12,
                                   20, 5, 20, 12});
    const std::string one = Words({3, 1, 3, 9, 3, 1, 3, 9, 0});
    // Codes of odd length: little-endian words.
    return {
        two + kCut + "A(X)(X)\nt.c\nX\nt.c\n" + '\0' + kCut + Words({0x1}) + kCut + Words({1}),
        one + kCut + "X\nu.c\n" + '\0' + kCut + kCut + Words({1, 0}),
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Quiet();
    fuzz::RunGuarded(data, size, Read);
    return 0;
}
