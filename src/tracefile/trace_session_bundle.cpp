/*
 * Opens a saved session, which is either a plain trace file or a bundle of members. The
 * constructor runs the whole load: a plain file is only noted as the trace data, while a bundle is
 * partly unpacked into a temporary directory and partly read in place. The trace data stays inside
 * the bundle under a combined path, and the application information fills the registry, from which
 * the program file is picked. The outcome is left in the object's fields, and a failure after the
 * directory was made removes it again.
 */
#include "tracefile/trace_session_bundle.h"

#include <cstring>
#include <memory>

#include "base/genalloc.h"
#include "base/gendir.h"
#include "base/genlistdir.h"
#include "base/genstr.h"
#include "base/genuserdata.h"
#include "base/genviewpath.h"
#include "tracefile/trace_file_info.h"
#include "tracefile/trace_file_reader.h"
#include "tracefile/trace_stream.h"

const char *const TraceSessionDefaultExcluded[] = {
    "TraceData.tra",      "TraceInfo.nfo",     "SimulatorType.nfo", "RegDef.TargetName",
    "RegDef.Predefines",  "EventDescriptions", "TriggerPacketNum",  "TimestampOffset",
    nullptr,
};

namespace {

// The whole content of a member, or none.
TraceText MemberText(FileBundle *bundle, const char *member)
{
    BundledFileStream *s = bundle->OpenMember(member);
    if (!s)
        return std::nullopt;
    char *text = ReadWholeStream(s);
    s->close();
    if (!text)
        return std::nullopt;
    // The copy ends at the first zero byte of the content.
    std::string out(text);
    gen_free_hook(text);
    return out;
}

// The last component of path: after its last '/' or '\'.
const char *LastComponent(const char *path)
{
    // A path that ends in a separator gives an empty string, which ChooseProgramFile checks for.
    const char *name = path;
    for (const char *p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    return name;
}

struct ReaderCloser {
    void operator()(TraceFileReader *r) const { TraceFileReaderClose(r, 1); }
};
struct InfoDestroyer {
    void operator()(TraceFileInfo *i) const { TraceFileInfoDestroy(i, 1); }
};

}  // namespace

TraceSessionBundle::TraceSessionBundle(const char *path, uint32_t pid, FileBundlerListener *l,
                                       bool check_crcs, const char *const *excluded_members)
    : session_path(path ? path : ""),
      process_id(pid),
      listener(l),
      verify(check_crcs),
      excluded(excluded_members)
{
    // Load fills the registry, so this must come first. The result of Load is dropped here; a
    // failure shows in error.
    TraceAppInfoInit(&registry);
    Load();
}

TraceSessionBundle::~TraceSessionBundle() { TraceAppInfoDestroy(&registry); }

// Returns false in every case, so that Load can report and leave in one statement.
bool TraceSessionBundle::Fail(const char *text)
{
    error = std::string(text);
    if (unbundle_dir)
        RemoveUnbundleDir();
    return false;
}

bool TraceSessionBundle::RemoveUnbundleDir()
{
    if (!unbundle_dir)
        return true;
    bool gone = gen_rmtree(unbundle_dir->c_str()) == 0;
    // Reset even if the removal failed, so a second call does nothing and returns true.
    unbundle_dir.reset();
    return gone;
}

bool TraceSessionBundle::Load()
{
    const char *path = session_path.c_str();
    if (gen_access(path, 4) != 0) {
        error = "Cannot read file: '" + session_path + "'";
        return false;
    }
    if (!IsFileBundle(path)) {
        trace_data_path = session_path;
        return true;
    }
    char *dir = gen_make_user_temp_dir_for_pid("LoadedTrace", 0777, static_cast<int32_t>(process_id));
    if (!dir)
        return Fail("Temporary unbundling directory could not be created");
    // The closing slash lets file names be appended directly.
    unbundle_dir = std::string(dir) + "/";
    gen_free_hook(dir);

    const char *const *skip = excluded ? excluded : TraceSessionDefaultExcluded;
    bool opened = false;
    FileBundle bundle(path, &opened);
    if (!opened || bundle.count() == 0)
        return Fail("An error occurred while trying to load your session, corrupt session file?");
    // Counts the excluded members that are present. If a bundle of 3 holds only excluded ones,
    // skipped is 3, nothing is unpacked, and the empty directory is no error further down.
    uint64_t skipped = 0;
    for (const char *const *name = skip; *name; ++name) {
        if (BundledFileStream *s = bundle.OpenMember(*name)) {
            s->close();
            ++skipped;
        }
    }
    bool unpacking = skipped < bundle.count();
    if (unpacking && !bundle.Extract(unbundle_dir->c_str(), skip, true, listener, verify)) {
        return Fail(listener && listener->cancelled
                        ? "Trace session load cancelled."
                        : "An error occurred while trying to load your session, low disk space? corrupt session file?");
    }
    simulator_type = MemberText(&bundle, "SimulatorType.nfo");
    event_descriptions = MemberText(&bundle, "EventDescriptions");

    trace_data_path = session_path + "?*?" + "TraceData.tra";
    std::unique_ptr<TraceFileInfo, InfoDestroyer> info(new TraceFileInfo);
    TraceFileInfoInit(info.get());
    info->file_name = gen_strdup(trace_data_path->c_str());
    // Declared after info, so the reader is closed before the info it was opened on is destroyed.
    std::unique_ptr<TraceFileReader, ReaderCloser> reader(new TraceFileReader);
    TraceFileReaderOpen(reader.get(), info.get());
    if (reader->error)
        return Fail(("An error occurred while trying to load your trace data: " + std::string(reader->error)).c_str());
    uint32_t magic = 0;
    bool is_trace = false;
    // Failing to read the magic is an error, but a magic that is not a trace's only switches to
    // TraceInfo.nfo.
    if (!TraceFileReaderCheckMagic(reader.get(), &magic, &is_trace))
        return Fail("An error occurred while trying to load trace data from your trace session file.");
    if (!is_trace) {
        // A placeholder: the application information comes on its own.
        BundledFileStream *nfo = bundle.OpenMember("TraceInfo.nfo");
        if (!nfo)
            return Fail("Trace session file is missing TraceInfo.nfo");
        bool read = TraceAppInfoRead(&registry, nfo, false, 1);
        nfo->close();
        if (!read)
            return Fail("Failed to load TraceInfo.nfo from trace session bundle.");
    } else if (!TraceFileReaderReadHeader(reader.get()) ||
               !TraceFileReaderReadAppInfo(reader.get(), &registry)) {
        return Fail("An error occurred while trying to load meta-information from your trace session.\n"
                    "Corrupt session file?");
    }
    loaded = 1;

    char **names = nullptr;
    int32_t n = gen_list_dir(unbundle_dir->c_str(), &names);
    int32_t counted = 0;
    // A listing without names leaves counted at 0, which fails the load below if files were to be
    // unpacked.
    for (int32_t i = 0; i < n; ++i) {
        if (strcmp(names[i], ".") != 0 && strcmp(names[i], "..") != 0) {
            gen_make_writable((*unbundle_dir + LastComponent(names[i])).c_str(), 0);
            ++counted;
        }
        gen_free_hook(names[i]);
    }
    gen_free_hook(names);
    if (counted == 0 && unpacking)
        return Fail("An error occurred while trying to load your session. No files were unbundled.");
    if (unpacking)
        ChooseProgramFile();
    return true;
}

void TraceSessionBundle::ChooseProgramFile()
{
    // With several address spaces, only the supervisor's is considered.
    TraceAddressSpaceInfo *space = registry.spaces.size() == 1 ? &registry.spaces[0]
                                                                : TraceAppInfoFindSupervisor(&registry);
    if (!space)
        return;
    const TraceText *file = &space->file_path;
    // A space without a usable path of its own falls back on its first section, unless that is
    // flagged as not a program.
    if (!*file || (*file)->empty() || (space->flags & TRACE_SPACE_PROGRAM_IN_SECTION)) {
        file = nullptr;
        if (!space->sections.empty() && !(space->sections[0].flags & TRACE_SECTION_NOT_PROGRAM))
            file = &space->sections[0].file_path;
    }
    if (!file || !*file || (*file)->empty())
        return;
    // Only a plain name inside the directory: the registry is outside input.
    std::string name = LastComponent((*file)->c_str());
    // '/work/demo/app.axf' has become 'app.axf' by now; a name such as '..' would lead out of the
    // directory.
    if (name.empty() || name == "." || name == "..")
        return;
    program_file = *unbundle_dir + name;
    gen_make_executable(program_file->c_str());
}
