// Description tables of a traced target's configuration items, and the
// conversions between items and the fields of the interface's records
// (host byte order, by offset and size). A wrong table (a type or size the
// conversions do not know, a default choice out of range) ends the process
// with an assertion; what a collector sends never does.
#ifndef OSTRIX_TRACESERV_TRACE_CONFIG_DESC_H
#define OSTRIX_TRACESERV_TRACE_CONFIG_DESC_H

#include <cstdint>

#include "traceserv/trace_config_items.h"

// The names of the simulator's own trace configuration items; the trace
// files read them too.
namespace TraceConfigItemNames {
inline constexpr char kBufferSize[] = "Buffer Size";
inline constexpr char kCycleCounts[] = "Cycle Counts";
inline constexpr char kVariableLengthInstructions[] = "Has Variable Length Instructions";
inline constexpr char kSynchronizeTimetag[] = "Sychronize Timetag";
inline constexpr char k64Bits[] = "64 bits";
inline constexpr char kNewRetrieveMethod[] = "Supports new retrieve method";
}  // namespace TraceConfigItemNames

enum : uint32_t {
    TCI_RECORD_NONE = 0,
    TCI_RECORD_TARGET_DATA = 1,    // TraceTargetData
    TCI_RECORD_HARDWARE_CAPS = 2,  // TraceHardwareCaps
};

struct TraceConfigItemDesc {
    const char *name;
    const char *config_name;
    uint32_t type;
    uint32_t record_kind;
    int32_t offset;
    uint32_t size;  // 1, 2, 4 or 8; 0 for an item without a field
    uint32_t default_value;
    uint32_t num_choices;
    const char *const *choices;
    const int32_t *choice_ints;
    const char *parent;
    bool hidden;
};

struct TraceConfigItemsDesc {
    const char *gui_label;
    const char *config_file_child_tree_name;
    const char *help_key;
    const TraceConfigItemDesc *rows;
    int32_t num_rows;
};

// Adds the described items the store lacks; false for a null description.
bool TraceConfigItems_Populate(TraceConfigItems *store, const TraceConfigItemsDesc *desc);
// Sets the items of rows of record kind from the record's fields.
bool TraceConfigItems_FromStruct(TraceConfigItems *store, uint32_t kind, const void *record,
                                 const TraceConfigItemsDesc *desc);
// Writes the items of rows of record kind into the record's fields.
bool TraceConfigItems_ToStruct(TraceConfigItems *store, uint32_t kind, void *record,
                               const TraceConfigItemsDesc *desc);

#endif  // OSTRIX_TRACESERV_TRACE_CONFIG_DESC_H
