// Populating a store from a description table and converting its items to
// and from record fields.
#include "traceserv/trace_config_desc.h"

#include <cstring>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "base/genout.h"
#include "base/genstr.h"
#include "traceserv/ts_notices.h"

namespace {

// Fills a label only while its slot is null, so a label set before TraceConfigItems_Populate wins
// over the table's.
void CopyIfNull(char **slot, const char *text)
{
    if (!*slot)
        *slot = gen_strdup(text);
}

// The copy is made before the old string is freed, so text may be *slot itself or point into it.
void Replace(char **slot, const char *text)
{
    char *copy = gen_strdup(text);
    gen_free_hook(*slot);
    *slot = copy;
}

// Selects the rows both conversions handle. A row of size 0 or of TCI_TYPE_NONE still gets its
// item from TraceConfigItems_Populate, but no record field is read or written for it.
bool Converted(const TraceConfigItemDesc &row, uint32_t kind)
{
    return row.record_kind == kind && row.type != TCI_TYPE_NONE && row.size != 0;
}

}  // namespace

bool TraceConfigItems_Populate(TraceConfigItems *store, const TraceConfigItemsDesc *desc)
{
    if (!desc)
        return false;
    for (int32_t i = 0; i < desc->num_rows; ++i) {
        const TraceConfigItemDesc &row = desc->rows[i];
        // An item already in the store keeps its value and attributes, so a second run with the
        // same table adds nothing.
        if (store->find(row.name))
            continue;
        TraceConfigItem *item = nullptr;
        switch (row.type) {
        case TCI_TYPE_BOOL:
            item = store->addBool(row.name, row.default_value != 0, false);
            break;
        case TCI_TYPE_STRING:
            item = store->addString(row.name, nullptr, false);
            break;
        case TCI_TYPE_NUM:
            item = store->addNum(row.name, row.default_value, false);
            break;
        case TCI_TYPE_CHOICE:
            // default_value is an index here: with choices {"Low", "High"}, a default of 1 stores
            // "High". The check has to come before the array is read.
            GEN_ASSERT(row.default_value < row.num_choices,
                       "TraceConfigItems_Populate: default_value out of range.");
            item = store->addChoice(row.name, static_cast<int32_t>(row.num_choices), row.choices,
                                    row.choices[row.default_value], row.choice_ints);
            break;
        case TCI_TYPE_NONE:
            item = store->addItem(TCI_TYPE_NONE, row.name, nullptr, false);
            break;
        default:
            GEN_ASSERT(false, "TraceConfigItems_Populate: unsupported type.");
        }
        GEN_ASSERT(item != nullptr, "TraceConfigItems_Populate: failed to add item.");
        // These rows end here, hidden and temporary, and get neither config_name nor parent from
        // the table.
        if (row.record_kind == TCI_RECORD_HARDWARE_CAPS || row.hidden) {
            item->hidden = item->temporary = true;
            continue;
        }
        // Hidden but not temporary; unlike the rows above, this item goes on to get its
        // config_name and parent.
        if (gen_strequal(item->name, "Buffer Size"))
            item->hidden = true;
        Replace(&item->config_name, row.config_name);
        Replace(&item->parent, row.parent);
    }
    CopyIfNull(&store->gui_label, desc->gui_label);
    CopyIfNull(&store->help_key, desc->help_key);
    CopyIfNull(&store->config_file_child_tree_name, desc->config_file_child_tree_name);
    return true;
}

// Widens each selected field to 64 bits and hands it to the setter for the row's type, which adds
// the item if the store lacks it. An illegal choice or an item of another type costs only its own
// row, and the result is still true. desc must not be null here.
bool TraceConfigItems_FromStruct(TraceConfigItems *store, uint32_t kind, const void *record,
                                 const TraceConfigItemsDesc *desc)
{
    const auto *base = static_cast<const uint8_t *>(record);
    for (int32_t i = 0; i < desc->num_rows; ++i) {
        const TraceConfigItemDesc &row = desc->rows[i];
        if (!Converted(row, kind))
            continue;
        uint64_t field = 0;
        switch (row.size) {
        case 1: case 2: case 4: case 8: {
            uint8_t bytes[8] = {};
            // Copying the bytes avoids an unaligned read, since nothing requires offset to be a
            // multiple of size.
            memcpy(bytes, base + row.offset, row.size);
            // Host byte order, zero-extended.
            switch (row.size) {
            case 1: field = bytes[0]; break;
            case 2: { uint16_t v; memcpy(&v, bytes, 2); field = v; break; }
            case 4: { uint32_t v; memcpy(&v, bytes, 4); field = v; break; }
            default: memcpy(&field, bytes, 8); break;
            }
            break;
        }
        default:
            GEN_ASSERT(false, "TraceConfigItems_FromStruct: unsupported size.");
        }
        TraceConfigItem *set = nullptr;
        switch (row.type) {
        case TCI_TYPE_BOOL:
            set = store->setBool(row.name, field != 0, false);
            break;
        case TCI_TYPE_NUM:
            set = store->setNum(row.name, field, false);
            break;
        case TCI_TYPE_CHOICE: {
            const char *text = nullptr;
            // The record holds the choice's integer, the store its text: with choice_ints {0, 4}
            // and choices {"Off", "On"}, a field of 4 gives "On". The first match wins, and a row
            // without choice_ints matches nothing.
            for (uint32_t j = 0; row.choice_ints && j < row.num_choices && !text; ++j)
                if (static_cast<uint64_t>(static_cast<int64_t>(row.choice_ints[j])) == field)
                    text = row.choices[j];
            if (!text) {
                // The item stays as it is; the other rows follow.
                TsCollectorWarning("Illegal value for \"%s\"", row.name);
                continue;
            }
            // The item's own choices may differ from the table's. A missing item counts as valid,
            // so that setChoice can add it; an item that is not a choice is skipped without a
            // warning.
            if (!store->isValidChoice(row.name, text))
                continue;
            set = store->setChoice(row.name, text, static_cast<int32_t>(row.num_choices),
                                   row.choices, row.choice_ints);
            break;
        }
        default:
            GEN_ASSERT(false, "TraceConfigItems_FromStruct: unsupported type.");
        }
        // A collector may have replaced the item by one of another type.
        if (!set)
            TsCollectorWarning("TraceConfigItems_FromStruct: failed to add item.");
    }
    return true;
}

// The reverse conversion. A missing item leaves its field as it was, while an item of another type
// makes the getter warn and return 0, and that 0 is written.
bool TraceConfigItems_ToStruct(TraceConfigItems *store, uint32_t kind, void *record,
                               const TraceConfigItemsDesc *desc)
{
    auto *base = static_cast<uint8_t *>(record);
    for (int32_t i = 0; i < desc->num_rows; ++i) {
        const TraceConfigItemDesc &row = desc->rows[i];
        if (!Converted(row, kind))
            continue;
        if (!store->find(row.name)) {
            TsCollectorWarning("TraceConfigItems_ToStruct: No Config item with the name \"%s\"",
                               row.name);
            continue;
        }
        uint64_t value = 0;
        switch (row.type) {
        case TCI_TYPE_BOOL: value = store->getBool(row.name) ? 1 : 0; break;
        case TCI_TYPE_NUM: value = store->getNum(row.name); break;
        case TCI_TYPE_CHOICE: value = static_cast<uint64_t>(store->getChoiceInt(row.name)); break;
        default: GEN_ASSERT(false, "TraceConfigItems_ToStruct: unsupported type.");
        }
        switch (row.size) {
        // The casts keep the low bytes: a Num item of 0x12345 goes into a 2-byte field as 0x2345.
        case 1: { uint8_t v = static_cast<uint8_t>(value); memcpy(base + row.offset, &v, 1); break; }
        case 2: { uint16_t v = static_cast<uint16_t>(value); memcpy(base + row.offset, &v, 2); break; }
        case 4: { uint32_t v = static_cast<uint32_t>(value); memcpy(base + row.offset, &v, 4); break; }
        case 8: memcpy(base + row.offset, &value, 8); break;
        default: GEN_ASSERT(false, "TraceConfigItems_ToStruct: unsupported size.");
        }
    }
    return true;
}
