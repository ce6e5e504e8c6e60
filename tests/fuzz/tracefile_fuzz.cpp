// Fuzz target: trace files: the header, the packet blocks and their
// decoding, the opcode cache section, bookmarks, the process index and the
// application information.
// Seeds: trace files of several format versions written by the trace file
// saver (trace_seeds.h).
#include "fuzz_target.h"

#include <algorithm>

#include "trace_seeds.h"
#include "tracefile/trace_file_reader.h"

std::vector<std::string> FuzzSeeds()
{
    return {fuzz::SavedTrace(14, true, true, "a.tra"), fuzz::SavedTrace(12, false, false, "b.tra"),
            fuzz::SavedTrace(10, true, false, "c.tra"), fuzz::SavedTrace(7, false, false, "d.tra")};
}

namespace {

void Read(const uint8_t *data, size_t size)
{
    fuzz::TraceScratch();
    auto *desc = new TraceFileInfo;
    TraceFileInfoInit(desc);
    desc->file_name = gen_strdup(fuzz::InputFile(data, size, ".tra").c_str());
    TraceFileReader reader;
    TraceFileReaderOpen(&reader, desc);
    if (!reader.error && TraceFileReaderReadHeader(&reader)) {
        const uint64_t count = std::min<uint64_t>(desc->packet_count, 3000);
        std::vector<SimTracePacket> got(count);
        TraceFileReaderReadPackets(&reader, 0, static_cast<uint32_t>(count), got.data());
        if (count > 10)
            TraceFileReaderReadPackets(&reader, count / 2, static_cast<uint32_t>(count - count / 2),
                                       got.data());
        TraceBookmarkList marks{};
        if (TraceFileReaderReadBookmarks(&reader, &marks))
            TraceBookmarkListFree(&marks);
        TracePidRecord *pids = nullptr;
        uint64_t n = 0;
        if (TraceFileReaderReadPidIndex(&reader, &pids, &n))
            gen_free_hook(pids);
        TraceAppInfo registry;
        TraceFileReaderReadAppInfo(&reader, &registry);
    }
    TraceFileReaderClose(&reader, 0);
    TraceFileInfoDestroy(desc, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Quiet();
    fuzz::RunGuarded(data, size, Read);
    return 0;
}
