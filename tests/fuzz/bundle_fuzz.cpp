// Fuzz target: saved trace sessions: a bundle (or plain trace file) loaded
// as a session: its members listed, the program and metadata unpacked into
// the session's folder, the application information read, then the folder
// removed.
// Seeds: bundles written by the bundle writer around trace files written by
// the trace file saver, and one plain trace file.
#include "fuzz_target.h"

#include "trace_seeds.h"
#include "tracefile/file_bundle.h"
#include "tracefile/trace_session_bundle.h"

namespace {

std::string Bundled(const std::string &trace, bool program)
{
    const std::string dir = fuzz::ScratchDir();
    FileBundleBuilder b;
    b.AddData(trace.data(), trace.size(), "TraceData.tra");
    if (program)
        b.AddData("\x7f" "ELF", 4, "prog.elf");
    b.AddData("sim-arm", 7, "SimulatorType.nfo");
    b.AddData("events", 6, "EventDescriptions");
    const std::string path = dir + "/seed.bnd";
    WriteFileBundle(&b, path.c_str(), nullptr, "", "");
    return fuzz::ReadAll(path);
}

void Load(const uint8_t *data, size_t size)
{
    fuzz::TraceScratch();
    const std::string &path = fuzz::InputFile(data, size, ".bnd");
    TraceSessionBundle session(path.c_str(), 77, nullptr, true, nullptr);
    session.RemoveUnbundleDir();
}

}  // namespace

std::vector<std::string> FuzzSeeds()
{
    const std::string trace = fuzz::SavedTrace(14, true, true, "s.tra");
    return {Bundled(trace, true), Bundled(fuzz::SavedTrace(12, false, false, "t.tra"), false),
            trace};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Quiet();
    fuzz::RunGuarded(data, size, Load);
    return 0;
}
