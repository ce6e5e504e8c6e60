// Seeded mutation of the MC/DC sections and dump files through the table
// reader, folding and the report: damaged input must come back as reported
// errors or the orderly stop on a malformed expression code, never as a
// crash or a read outside a buffer (the sanitizer build runs the same
// cases). The cases run in one child whose exit hook throws, so that a
// fatal report ends only its case.
#include <gtest/gtest.h>

#include <csignal>
#include <random>

#include "coverage/mcdc_files.h"
#include "coverage/mcdc_reader.h"
#include "coverage/mcdc_report.h"
#include "objfile/test_hooks.h"

namespace {

void OnAlarm(int)
{
    _exit(3);
}

// Edits that keep to the expression-code alphabet reach deep into the
// parser; the others damage the text anywhere.
std::string MutateCodes(std::string text, std::mt19937 &rng)
{
    static const char kAlphabet[] = "AONXU()[]\n\n\0-:";
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
        const size_t at = text.empty() ? 0 : rng() % text.size();
        const char c = kAlphabet[rng() % (sizeof kAlphabet - 1)];
        switch (rng() % 4) {
        case 0:
            text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c);
            break;
        case 1:
            if (!text.empty())
                text[at] = c;
            break;
        case 2:
            if (!text.empty())
                text.erase(at, 1 + rng() % 3);
            break;
        default:
            text.resize(at);
            break;
        }
    }
    return text;
}

TEST(McdcFuzz, MutatedSectionsAndDumpsAreReportedNeverCrash)
{
    const int kCases = 3000;
    ScratchDir dir;
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        gen_exit_hook = ThrowingExit;
        gen_message_hook = QuietMessage;
        if (!std::freopen("/dev/null", "w", stdout))
            _exit(2);
        std::signal(SIGALRM, OnAlarm);
        std::mt19937 rng(20261213);
        McdcExecutable exe;
        exe.positions = {12, 9, 12, 20, 12, 9, 12, 10, 12, 15, 12, 20, 20, 5, 20, 12, 20, 5,
                         20, 12, 3, 1, 3, 4, 3, 1, 3, 2, 3, 3, 3, 4, 3, 5, 3, 6, 0};
        exe.codes = std::string("A(X)(X)\nt.c\nX\nt.c\nO(N(X))(A(X)(U))\nu.c\n") + '\0';
        const std::vector<uint8_t> words = exe.Words(exe.positions);
        const std::vector<uint8_t> mcdcz = exe.Words({0xB, 0x5, 0});
        const std::vector<uint8_t> dcz = exe.Words({3, 0});
        const std::string mz = dir.path + "/p.qvmcdcz", dz = dir.path + "/p.qvdcz";
        for (int i = 0; i < kCases; ++i) {
            std::vector<uint8_t> w = words, m = mcdcz, d = dcz;
            std::string codes = exe.codes;
            switch (i % 4) {
            case 0:
                w = Mutate(words, rng);
                break;
            case 1:
                codes = MutateCodes(codes, rng);
                break;
            case 2:
                m = Mutate(mcdcz, rng);
                d = Mutate(dcz, rng);
                break;
            default:
                w = Mutate(words, rng);
                codes = MutateCodes(codes, rng);
                d = Mutate(dcz, rng);
                break;
            }
            if (i % 7 == 0)
                codes.push_back('\0');
            WriteCase(mz, m);
            WriteCase(dz, d);
            alarm(10);
            try {
                McdcTable table;
                McdcReadTables(table, {mz}, {dz, mz}, w.data(), w.size(), codes.data(),
                               codes.size(), true, i % 2 == 0, "p");
                McdcPrintReport(table);
                McdcTable copy = table;
                table.merge(copy);
            } catch (const FatalExit &) {
            }
            alarm(0);
        }
        _exit(0);
    }
    ExpectCleanChild(child);
}

} // namespace
