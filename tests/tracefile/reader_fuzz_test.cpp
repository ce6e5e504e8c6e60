// Mutated writer output through the reader: flipped, overwritten and cut
// bytes in the header, body, opcode-cache section, process index, packet
// index and trailer. The reader may refuse a file or a range, but it never
// reads outside the file or its mapped blocks (run under the address
// sanitizer) and never ends the process.
#include <gtest/gtest.h>

#include <random>

#include "tracefile/trace_file_reader.h"
#include "tracefile/tracefile_fixture.h"

namespace {

// Declares the last word of every 64-byte stretch a branch 0x30 back, so 0x803C goes to 0x800C.
// Records jumps by the same distance, so its loops match the targets given here.
bool Branches(uint64_t, const SimTracePacket *r, uint64_t *target)
{
    if ((r->inst.pc & 0x3F) != 0x3C)
        return false;
    *target = r->inst.pc - 0x30;
    return true;
}

// The fixed seed repeats the same stream from run to run. Seven of ten draws give instructions;
// their times grow with i, by 1 to 3 between neighbouring records, and may grow further when other
// kinds stand between them.
std::vector<SimTracePacket> Records(uint32_t n)
{
    std::mt19937 rng(7);
    std::vector<SimTracePacket> out;
    uint64_t pc = 0x8000;
    for (uint32_t i = 0; i < n; ++i) {
        switch (rng() % 10) {
        case 0:
            out.push_back(Data(0x1000 + rng() % 0x10000, rng(), 1, 4));
            break;
        case 1:
            out.push_back(Context(rng() % 4, rng() % 3));
            break;
        case 2:
            out.push_back(Event(rng() % 256));
            break;
        default:
            out.push_back(Inst(pc, i * 2 + rng() % 2, 1, 0, static_cast<int16_t>(rng() % 3)));
            // At a branch address half the draws follow the branch and half fall through, so both
            // outcomes occur. The random number is drawn just at those addresses.
            pc = (pc & 0x3F) == 0x3C && rng() % 2 ? pc - 0x30 : pc + 4;
            // About one instruction in 50 is followed by a jump to a random word in 0x8000 to
            // 0x8FFC, which the plugin does not announce as a fixed target.
            if (rng() % 50 == 0)
                pc = 0x8000 + 4 * (rng() % 1024);
            break;
        }
    }
    return out;
}

using ReaderFuzz = TraceFileTest;

TEST_F(ReaderFuzz, MutatedFilesNeverCrashTheReader)
{
    TraceFileSetPacketPlugin(Branches);
    struct Base {
        uint8_t version;
        uint8_t stamps;
        uint8_t cycles;
    } bases[] = {{14, 1, 1}, {12, 0, 1}, {10, 1, 0}, {7, 0, 1}};
    const std::vector<SimTracePacket> records = Records(2500);
    MessageCapture quiet;
    std::mt19937_64 rng(2024);
    uint32_t accepted = 0;
    for (const Base &b : bases) {
        SCOPED_TRACE(int(b.version));
        TraceFileInfo *info = NewInfo("base" + std::to_string(b.version));
        info->TimeStamps = b.stamps;
        info->CycleCounts = b.cycles;
        info->ThreadIds = 1;
        // Written once per format and copied for every round, so damage does not add up across
        // rounds; the 1 to 4 edits within a round do.
        const Bytes original = Save(info, records, b.version);
        // Interesting places: the header, the first bytes of the body, and
        // the last 4200 bytes (cache section, indexes, trailer).
        for (int round = 0; round < 300; ++round) {
            Bytes f = original;
            int edits = 1 + static_cast<int>(rng() % 4);
            for (int e = 0; e < edits; ++e) {
                size_t at;
                switch (rng() % 3) {
                case 0:
                    at = rng() % 60;
                    break;
                case 1:
                    at = rng() % f.size();
                    break;
                default:
                    // The remainder is at most size - 1, so the subtraction cannot wrap even for a
                    // file shorter than 4200 bytes.
                    at = f.size() - 1 - rng() % std::min<size_t>(f.size(), 4200);
                    break;
                }
                // An earlier edit may have cut the file below the 60 bytes the first choice
                // assumes.
                at %= f.size();
                switch (rng() % 4) {
                case 0:
                    f[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
                    break;
                case 1:
                    f[at] = static_cast<uint8_t>(rng());
                    break;
                case 2:
                    // Eight bytes of 0xFF can turn a whole 64-bit count or offset into its largest
                    // value, which tries the reader's range arithmetic.
                    for (size_t k = 0; k < 8 && at + k < f.size(); ++k)
                        f[at + k] = 0xFF;
                    break;
                default:
                    f.resize(at);
                    break;
                }
                // A cut at 0 leaves nothing, and the next edit would then take a remainder by
                // zero.
                if (f.empty())
                    f.push_back(0);
            }
            std::string name = "m" + std::to_string(b.version) + "_" + std::to_string(round);
            // The temporary stream is closed at the end of this statement, so the bytes are on
            // file before the reader opens it.
            std::ofstream(path(name), std::ios::binary)
                .write(reinterpret_cast<const char *>(f.data()), static_cast<std::streamsize>(f.size()));
            auto *desc = new TraceFileInfo;
            TraceFileInfoInit(desc);
            desc->file_name = gen_strdup(path(name).c_str());
            TraceFileReader reader;
            TraceFileReaderOpen(&reader, desc);
            if (!reader.error && TraceFileReaderReadHeader(&reader)) {
                ++accepted;
                // The count comes from the damaged file and may be huge; the cap bounds the
                // allocation yet stays above the 2500 records really written.
                uint64_t count = std::min<uint64_t>(desc->packet_count, 3000);
                std::vector<SimTracePacket> got(count);
                TraceFileReaderReadPackets(&reader, 0, static_cast<uint32_t>(count), got.data());
                // Starts six packets into the second block of 1024. The guard also keeps count -
                // 1030 from wrapping. Results are ignored, as refusing is a valid answer.
                if (count > 1030)
                    TraceFileReaderReadPackets(&reader, 1030, static_cast<uint32_t>(count - 1030),
                                               got.data());
                TraceBookmarkList marks{};
                // The list is freed after a successful read only, and the process index below
                // follows the same rule.
                if (TraceFileReaderReadBookmarks(&reader, &marks))
                    TraceBookmarkListFree(&marks);
                TracePidRecord *pids = nullptr;
                uint64_t n = 0;
                if (TraceFileReaderReadPidIndex(&reader, &pids, &n))
                    gen_free_hook(pids);
            }
            // Runs for refused files too, and before the descriptor the reader was opened on is
            // destroyed.
            TraceFileReaderClose(&reader, 0);
            TraceFileInfoDestroy(desc, 1);
            std::filesystem::remove(path(name));
        }
    }
    // Most mutations leave a readable header: the decoder was exercised.
    EXPECT_GT(accepted, 200u);
}

}  // namespace
