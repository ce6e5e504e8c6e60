// A saved trace session: a plain trace file, or a bundle holding the trace
// data as "TraceData.tra", metadata members and the traced program's files.
// Loading unpacks the members needed as real files into a fresh
// per-process "LoadedTrace" directory, reads the metadata in place and the
// application information from the trace data (or from "TraceInfo.nfo").
// The trace data itself is read in place through its member path.
//
// Every failed load leaves exactly one error text and no directory; a
// successful one leaves the directory until RemoveUnbundleDir.
#ifndef OSTRIX_TRACEFILE_TRACE_SESSION_BUNDLE_H
#define OSTRIX_TRACEFILE_TRACE_SESSION_BUNDLE_H

#include <cstdint>

#include "tracefile/file_bundle.h"
#include "tracefile/trace_app_info.h"

// Members read in place and never unpacked, ended by NULL.
extern const char *const TraceSessionDefaultExcluded[];

class TraceSessionBundle {
public:
    // Loads at once; the outcome is in the fields. excluded (NULL-ended,
    // not owned) NULL selects the default list.
    TraceSessionBundle(const char *session_path, uint32_t process_id, FileBundlerListener *listener,
                       bool verify, const char *const *excluded);
    // The unbundling directory stays on disk.
    ~TraceSessionBundle();
    TraceSessionBundle(const TraceSessionBundle &) = delete;
    TraceSessionBundle &operator=(const TraceSessionBundle &) = delete;

    bool Load();
    // Removes the unbundling directory and its contents: true when it is
    // gone (or there was none).
    bool RemoveUnbundleDir();

    std::string session_path;
    uint32_t process_id;
    FileBundlerListener *listener;
    TraceText error;
    TraceText unbundle_dir;  // ends in "/"
    TraceText program_file;
    TraceText trace_data_path;
    TraceText simulator_type;
    TraceText event_descriptions;
    uint8_t verify;
    const char *const *excluded;
    uint8_t loaded = 0;
    TraceAppInfo registry;

private:
    bool Fail(const char *text);
    void ChooseProgramFile();
};

#endif  // OSTRIX_TRACEFILE_TRACE_SESSION_BUNDLE_H
