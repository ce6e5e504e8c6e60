// Seeded mutation of ELF, COFF and PE, a.out and archive files through the
// ELF reader object, the COFF/PE records and dumper, the a.out reader, the
// archive reader, the object walker and kind detection: a damaged file
// must come back as a reported failure, never as a crash, a read past the
// end of a file or table, or a walk that never ends (each file has a time
// bound; the sanitizer build runs the same cases).
//
// As in the ELF library's own fuzz test, the cases run in one child whose
// exit hook throws, so that a fatal report ends only its case.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "base/genformat.h"
#include "base/genout.h"
#include "objfile/aout_builder.h"
#include "objfile/ar_member.h"
#include "objfile/arm_build.h"
#include "objfile/bsd_aout.h"
#include "objfile/coff.h"
#include "objfile/coffdump.h"
#include "objfile/elf_builder.h"
#include "objfile/elf_reader.h"
#include "objfile/fuzz_mutate.h"
#include "objfile/test_hooks.h"
#include "objfile/objkind.h"
#include "objfile/objfile_cases.h"

namespace {

volatile sig_atomic_t g_case = -1;

void OnAlarm(int)
{
    char text[64];
    int n = std::snprintf(text, sizeof text, "case %d took too long\n", static_cast<int>(g_case));
    ssize_t ignored = write(2, text, static_cast<size_t>(n));
    (void)ignored;
    _exit(3);
}

using namespace objfile_cases;

TEST(ObjFileFuzz, MutatedFilesAreReportedNeverCrash)
{
    const int kCasesPerFamily = 800;
    const arm_build::Files &files = arm_build::Get();
    ASSERT_TRUE(files.ok);
    TempFile file({}, "ostrix_fuzz");
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        gen_exit_hook = ThrowingExit;
        gen_message_hook = QuietMessage;
        if (!std::freopen("/dev/null", "w", stdout))
            _exit(2);
        std::signal(SIGALRM, OnAlarm);
        int32_t cell = 0;
        std::mt19937 rng(20261213);
        struct Family {
            std::vector<std::vector<uint8_t>> seeds;
            void (*read)(const std::string &);
        } families[] = {
            {ElfSeeds(), ReadElf},
            {CoffSeeds(), ReadCoff},
            {AoutSeeds(), ReadAout},
            {ArchiveSeeds(ElfSeeds()[0]), ReadArchive},
        };
        int n = 0;
        for (const Family &family : families) {
            for (int i = 0; i < kCasesPerFamily; ++i, ++n) {
                std::vector<uint8_t> m = Mutate(family.seeds[i % family.seeds.size()], rng);
                if (!WriteCase(file.path, m))
                    _exit(2);
                genelf_set_error_status(i % 2 ? &cell : nullptr);
                g_case = n;
                alarm(20);
                try {
                    family.read(file.path);
                } catch (const FatalExit &) {
                }
                alarm(0);
            }
        }
        _exit(0);
    }
    ExpectCleanChild(child);
}

}  // namespace
