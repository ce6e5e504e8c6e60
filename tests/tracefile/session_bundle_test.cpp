// Loading saved trace sessions: plain trace files, bundles with the trace
// data, its metadata and the program's files, and the failures that leave
// one error and no unbundling directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/genuserdata.h"
#include "base/message_capture.h"
#include "tracefile/trace_session_bundle.h"
#include "tracefile/tracefile_fixture.h"

namespace {

// Packs small trace sessions into bundles on disk, loads them through TraceSessionBundle and
// checks both what the load hands out and what it leaves behind. The fixture writes a trace file
// that carries a registry of address spaces and tasks, then joins it with other members in a
// bundle. Tests of failing loads count the unbundling directories before and after, while tests of
// good loads remove the directory themselves once they have looked at it. The listener here stops
// a load at its first progress report, by setting the flag and answering false.
class CancelListener : public FileBundlerListener {
public:
    bool progress(const char *, int32_t, int32_t) override
    {
        cancelled = 1;
        return false;
    }
};

class SessionBundle : public TraceFileTest {
protected:
    // A version-14 trace file with the registry as its application
    // information.
    std::string TraceWithInfo(const TraceAppInfo &registry, const std::string &name = "data.tra")
    {
        TraceFileInfo *info = NewInfo(name);
        info->HasAppInfo = 1;
        std::vector<SimTracePacket> records = {Inst(0x8000, 1), Data(0x10, 2)};
        // The saver is used in a fixed order: application information, then packets, then Finish.
        // The name is returned only after Finish, because the callers pack the file into a bundle
        // straight away and need it complete on disk.
        TraceFileSaver saver(info, true, 14);
        saver.plugin_context = 1;
        EXPECT_TRUE(saver.WriteAppInfo(&registry));
        EXPECT_TRUE(saver.SavePackets(records.data(), 2));
        EXPECT_TRUE(saver.Finish(nullptr, 0, 0));
        return info->file_name;
    }

    static TraceAppInfo Registry()
    {
        // The user space is put first and the supervisor's second, so a loader that simply took
        // the first space would choose other.elf instead of prog.elf. The supervisor's path has
        // backslashes and a drive letter, so getting prog.elf from it also depends on splitting at
        // backslashes on a host that uses slashes.
        TraceAppInfo r;
        TraceAddressSpaceInfo k;
        k.user = 0;
        k.name = "kernel";
        k.file_path = "C:\\build\\prog.elf";
        TraceAddressSpaceInfo u;
        u.id = TcsIdMake(5, TCS_ENTITY_TYPE_ADDRESS_SPACE, 0, false);
        u.user = 1;
        u.file_path = "/build/other.elf";
        r.spaces = {u, k};
        TraceTaskInfo t;
        TraceTaskInfoSet(&t, 5, 9, 0, "main", 0);
        r.tasks = {t};
        return r;
    }

    // Directories of this process named for loaded sessions.
    static int LoadedDirs()
    {
        int n = 0;
        const char *data = gen_user_data_dir();
        if (!data || !std::filesystem::exists(data))
            return 0;
        // Each name that contains the text adds 1, the value of the comparison. The directory may
        // already hold entries from elsewhere, so the tests compare this count with an earlier one
        // and never expect a fixed number.
        for (const auto &e : std::filesystem::directory_iterator(data))
            n += e.path().filename().string().find("LoadedTrace") != std::string::npos;
        return n;
    }

    std::string Bundle(const std::vector<std::pair<std::string, std::string>> &files,
                       const std::vector<std::pair<std::string, std::string>> &texts)
    {
        // Files are added before texts, and members keep that order in the bundle. The truncation
        // test relies on it when it picks its cut positions.
        FileBundleBuilder b;
        for (const auto &[file, member] : files)
            b.AddFile(file.c_str(), member.c_str());
        for (const auto &[text, member] : texts)
            b.AddData(text.data(), text.size(), member.c_str());
        // The output name is fixed, so a second call in the same test replaces the first bundle.
        // The tests finish checking one session before they build the next.
        std::string out = path("session.bnd");
        EXPECT_TRUE(WriteFileBundle(&b, out.c_str(), nullptr, "", ""));
        return out;
    }
};

TEST_F(SessionBundle, PlainTraceFileIsItsOwnTraceData)
{
    std::string trace = TraceWithInfo(Registry());
    int before = LoadedDirs();
    TraceSessionBundle s(trace.c_str(), 77, nullptr, false, nullptr);
    EXPECT_FALSE(s.error.has_value());
    EXPECT_EQ(*s.trace_data_path, trace);
    EXPECT_FALSE(s.unbundle_dir.has_value());
    // A plain trace file gives no error and yet is not counted as loaded: the flag stands for an
    // unpacked bundle, so it can't be used alone to tell success from failure.
    EXPECT_EQ(s.loaded, 0);
    EXPECT_EQ(LoadedDirs(), before);

    TraceSessionBundle missing(path("absent.bnd").c_str(), 77, nullptr, false, nullptr);
    EXPECT_EQ(*missing.error, "Cannot read file: '" + path("absent.bnd") + "'");
    EXPECT_EQ(LoadedDirs(), before);
}

TEST_F(SessionBundle, FullSessionUnpacksTheProgramAndKeepsTheTexts)
{
    std::string trace = TraceWithInfo(Registry());
    std::ofstream(path("prog.elf")) << "\x7f" "ELF";
    // The source file is read-only and not executable. The owner's write and execute bits checked
    // on the unpacked program therefore can't have been copied from it; the load has to grant
    // them.
    chmod(path("prog.elf").c_str(), 0444);
    std::string bundle = Bundle({{trace, "TraceData.tra"}, {path("prog.elf"), "prog.elf"}},
                                {{"sim-arm", "SimulatorType.nfo"}, {"events", "EventDescriptions"}});
    TraceSessionBundle s(bundle.c_str(), 77, nullptr, true, nullptr);
    ASSERT_FALSE(s.error.has_value()) << *s.error;
    EXPECT_EQ(s.loaded, 1);
    // The trace data stays inside the bundle and is named by the bundle path, the separator and
    // the member name, a form that OpenStream can open directly.
    EXPECT_EQ(*s.trace_data_path, bundle + "?*?TraceData.tra");
    EXPECT_EQ(*s.simulator_type, "sim-arm");
    EXPECT_EQ(*s.event_descriptions, "events");
    ASSERT_EQ(s.registry.spaces.size(), 2u);
    EXPECT_EQ(*s.registry.tasks[0].name, "main");
    ASSERT_TRUE(s.program_file.has_value());
    // The directory string already ends in a separator, so a member name is appended to it as it
    // stands.
    EXPECT_EQ(*s.program_file, *s.unbundle_dir + "prog.elf");
    struct stat st {};
    ASSERT_EQ(stat(s.program_file->c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_TRUE(st.st_mode & S_IWUSR);
    // Metadata members were read in place, not unpacked.
    EXPECT_FALSE(std::filesystem::exists(*s.unbundle_dir + "TraceData.tra"));
    EXPECT_FALSE(std::filesystem::exists(*s.unbundle_dir + "SimulatorType.nfo"));
    // The path is copied first because a successful removal empties unbundle_dir, and the check on
    // disk still needs it.
    std::string dir = *s.unbundle_dir;
    EXPECT_TRUE(s.RemoveUnbundleDir());
    EXPECT_FALSE(std::filesystem::exists(dir));
    EXPECT_FALSE(s.unbundle_dir.has_value());
    // Removing again with no directory left counts as success, so callers need not remember
    // whether they have done it.
    EXPECT_TRUE(s.RemoveUnbundleDir());
}

TEST_F(SessionBundle, AllMembersExcludedUnpacksNothing)
{
    std::string trace = TraceWithInfo(Registry());
    std::string bundle = Bundle({{trace, "TraceData.tra"}}, {{"x", "SimulatorType.nfo"}});
    TraceSessionBundle s(bundle.c_str(), 77, nullptr, false, nullptr);
    // The text after << is evaluated only when the check fails, so the empty error is not
    // dereferenced on a good load.
    EXPECT_FALSE(s.error.has_value()) << *s.error;
    EXPECT_EQ(s.loaded, 1);
    // The registry does name prog.elf, but no member was unpacked and so no program is reported.
    // Compare the placeholder test, where one unpacked file is enough for the name to be set even
    // though the file it names is absent.
    EXPECT_FALSE(s.program_file.has_value());
    EXPECT_TRUE(s.RemoveUnbundleDir());
}

TEST_F(SessionBundle, PlaceholderTraceDataTakesTraceInfoNfo)
{
    int before = LoadedDirs();
    std::string bundle = Bundle({}, {{"****", "TraceData.tra"}, {"data", "other.bin"}});
    TraceSessionBundle missing(bundle.c_str(), 77, nullptr, false, nullptr);
    EXPECT_EQ(*missing.error, "Trace session file is missing TraceInfo.nfo");
    EXPECT_FALSE(missing.unbundle_dir.has_value());
    EXPECT_EQ(LoadedDirs(), before);

    // The registry alone, as its own member.
    TraceAppInfo registry = Registry();
    std::string nfo = path("TraceInfo.nfo");
    FILE *f = fopen(nfo.c_str(), "wb");
    ASSERT_TRUE(TraceAppInfoWrite(&registry, f));
    // Closing flushes the registry to disk; the bundle is built from this file right afterwards
    // and would otherwise pack a short one.
    fclose(f);
    std::ofstream(path("other.elf")) << "x";
    bundle = Bundle({{nfo, "TraceInfo.nfo"}, {path("other.elf"), "other.elf"}}, {{"****", "TraceData.tra"}});
    TraceSessionBundle s(bundle.c_str(), 77, nullptr, false, nullptr);
    ASSERT_FALSE(s.error.has_value()) << *s.error;
    EXPECT_EQ(s.registry.spaces.size(), 2u);
    // Two spaces: the supervisor's file is the program, which is not there.
    EXPECT_EQ(*s.program_file, *s.unbundle_dir + "prog.elf");
    // This session is still in scope at the final directory count, so its directory must go now or
    // the count would be one higher than at the start.
    EXPECT_TRUE(s.RemoveUnbundleDir());

    // A damaged TraceInfo.nfo.
    bundle = Bundle({{path("other.elf"), "other.elf"}}, {{"****", "TraceData.tra"}, {"abc", "TraceInfo.nfo"}});
    TraceSessionBundle bad(bundle.c_str(), 77, nullptr, false, nullptr);
    EXPECT_EQ(*bad.error, "Failed to load TraceInfo.nfo from trace session bundle.");
    EXPECT_EQ(LoadedDirs(), before);
}

TEST_F(SessionBundle, FailuresLeaveOneErrorAndNoDirectory)
{
    int before = LoadedDirs();
    std::ofstream(path("prog.elf")) << "x";
    std::string trace = TraceWithInfo(Registry());
    // The bundle needs a member that is really unpacked, here prog.elf, so that the listener is
    // asked about progress and gets its chance to cancel.
    std::string bundle = Bundle({{trace, "TraceData.tra"}, {path("prog.elf"), "prog.elf"}}, {});
    CancelListener cancel;
    MessageCapture capture;
    TraceSessionBundle cancelled(bundle.c_str(), 77, &cancel, false, nullptr);
    EXPECT_EQ(*cancelled.error, "Trace session load cancelled.");
    EXPECT_EQ(LoadedDirs(), before);

    // Trace data of neither magic.
    bundle = Bundle({{path("prog.elf"), "prog.elf"}}, {{"JUNKJUNK", "TraceData.tra"}});
    TraceSessionBundle junk(bundle.c_str(), 77, nullptr, false, nullptr);
    EXPECT_EQ(*junk.error, "An error occurred while trying to load trace data from your trace session file.");

    // Trace data without application information.
    TraceFileInfo *plain = NewInfo("plain.tra");
    // Saved without the HasAppInfo flag, so the trace itself is well formed and only the registry
    // is lacking. That gives a different message from the junk data above.
    Save(plain, {Inst(0x8000, 1)}, 14);
    bundle = Bundle({{plain->file_name, "TraceData.tra"}, {path("prog.elf"), "prog.elf"}}, {});
    TraceSessionBundle noinfo(bundle.c_str(), 77, nullptr, false, nullptr);
    EXPECT_EQ(*noinfo.error,
              "An error occurred while trying to load meta-information from your trace session.\nCorrupt session file?");

    // No trace data at all.
    bundle = Bundle({{path("prog.elf"), "prog.elf"}}, {});
    TraceSessionBundle nodata(bundle.c_str(), 77, nullptr, false, nullptr);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test. The rest of the message is left open.
    EXPECT_EQ(nodata.error->rfind("An error occurred while trying to load your trace data: ", 0), 0u);
    EXPECT_EQ(LoadedDirs(), before);
}

TEST_F(SessionBundle, TruncatedBundlesAreRefusedAndLeaveNoDirectory)
{
    int before = LoadedDirs();
    std::ofstream(path("prog.elf")) << "program";
    std::string trace = TraceWithInfo(Registry());
    std::string whole = Bundle({{trace, "TraceData.tra"}, {path("prog.elf"), "prog.elf"}}, {});
    std::ifstream in(whole, std::ios::binary);
    // The intact bundle is held in memory, so every cut starts from the same bytes. The header
    // takes 20 bytes: 12 keeps the format and the data base, 19 loses one byte of the member
    // count, and 30 ends 8 bytes into the 13-byte name of the first member.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    MessageCapture capture;
    // Cut inside the header (after its data base: still taken for a
    // bundle), inside the directory, and inside the members' data.
    for (size_t keep : {size_t{12}, size_t{19}, size_t{30}, bytes.size() / 2, bytes.size() - 1}) {
        std::string cut = path("cut.bnd");
        // The temporary stream is closed at the end of this statement, so the cut file is complete
        // before it is loaded. The last cut drops just the final byte of "program", and even that
        // must be refused.
        std::ofstream(cut, std::ios::binary | std::ios::trunc).write(bytes.data(), (std::streamsize)keep);
        TraceSessionBundle session(cut.c_str(), 78, nullptr, false, nullptr);
        EXPECT_TRUE(session.error.has_value()) << keep;
        EXPECT_FALSE(session.loaded) << keep;
        EXPECT_EQ(LoadedDirs(), before) << keep;
    }
}

TEST_F(SessionBundle, ProgramNameFromTheRegistryStaysInsideTheDirectory)
{
    TraceAppInfo registry;
    TraceAddressSpaceInfo k;
    k.user = 0;
    // The last part of this path is "..", which joined to the unbundling directory would name its
    // parent. The load still succeeds and prog.elf is unpacked, but no program is reported.
    k.file_path = "/build/..";
    registry.spaces = {k};
    std::string trace = TraceWithInfo(registry);
    std::ofstream(path("prog.elf")) << "x";
    std::string bundle = Bundle({{trace, "TraceData.tra"}, {path("prog.elf"), "prog.elf"}}, {});
    TraceSessionBundle s(bundle.c_str(), 77, nullptr, false, nullptr);
    ASSERT_FALSE(s.error.has_value()) << *s.error;
    EXPECT_FALSE(s.program_file.has_value());
    EXPECT_TRUE(s.RemoveUnbundleDir());
}

}  // namespace
