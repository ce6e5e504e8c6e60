// Trace files written by the trace file saver for the seeds of the trace
// file and bundle targets: a few records of every kind, in a given format
// version, optionally with application information.
#pragma once

#include <string>
#include <vector>

#include "base/gentemp.h"
#include "fuzz_target.h"
#include "tracefile/trace_app_info.h"
#include "tracefile/tracefile_fixture.h"

namespace fuzz {

inline const char *ScratchTmp(const char *)
{
    return ScratchDir().c_str();
}

// Temporary files and the per-user data folder (unbundled sessions) go to
// this process's scratch folder.
inline void TraceScratch()
{
    gen_tmpdir_hook = ScratchTmp;
    TraceFileSetPacketPlugin(tf_no_target);
}

inline std::string SavedTrace(uint8_t version, bool stamps, bool app_info, const char *name)
{
    TraceScratch();
    auto *info = new TraceFileInfo;
    TraceFileInfoInitWithProperties(info, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const std::string path = ScratchDir() + "/" + name;
    info->file_name = gen_strdup(path.c_str());
    info->trigger_packet = ~uint64_t(0);
    info->TimeStamps = stamps;
    info->CycleCounts = 1;
    info->ThreadIds = 1;
    info->HasAppInfo = app_info;
    std::vector<SimTracePacket> records;
    for (uint32_t i = 0; i < 24; ++i)
        records.push_back(Inst(0x8000 + 4 * (i % 9), i * 2, 1, 0, static_cast<int16_t>(i % 3)));
    records.push_back(Data(0x1000, 0x55, 1, 4));
    records.push_back(Context(2, 1));
    records.push_back(Event(7));
    {
        TraceFileSaver saver(info, true, version);
        saver.plugin_context = 1;
        if (app_info) {
            TraceAppInfo registry;
            TraceAddressSpaceInfo space;
            space.user = 0;
            space.name = "kernel";
            space.file_path = "/build/prog.elf";
            registry.spaces = {space};
            TraceTaskInfo task;
            TraceTaskInfoSet(&task, 5, 9, 0, "main", 0);
            registry.tasks = {task};
            saver.WriteAppInfo(&registry);
        }
        saver.SavePackets(records.data(), static_cast<uint32_t>(records.size()));
        saver.Finish(nullptr, 0, 0);
    }
    std::string bytes = ReadAll(path);
    TraceFileInfoDestroy(info, 1);
    return bytes;
}

}  // namespace fuzz
