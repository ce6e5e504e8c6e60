// The ordered store of the named trace settings of one traced target.
//
// Every value is held as text: Bool "On"/"Off", Num "0x%llx", String and
// Choice the text itself; an item of type 4 has none. Names and every
// other text comparison fold ASCII case (gen_strequal). Items keep the order
// of addition; two items may carry one name. Misuse warns (once per
// connection to the collector while one is up, traceserv/ts_notices.h) and
// gives null, false or 0; nothing here ends the process.
//
// A store read from a collector may hold anything: its counts are the
// entries actually read, and a Num item without a value text reads as 0.
#ifndef OSTRIX_TRACESERV_TRACE_CONFIG_ITEMS_H
#define OSTRIX_TRACESERV_TRACE_CONFIG_ITEMS_H

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    TCI_TYPE_BOOL = 0,
    TCI_TYPE_STRING = 1,
    TCI_TYPE_NUM = 2,
    TCI_TYPE_CHOICE = 3,
    TCI_TYPE_NONE = 4,
};

struct TraceConfigItem {
    uint32_t type = 0;
    uint32_t scope = 0;
    bool hidden = false;
    bool temporary = false;
    bool disabled = false;
    char *name = nullptr;
    char *config_name = nullptr;
    char *help_key = nullptr;
    char *parent = nullptr;
    char *requires_name = nullptr;
    char *requires_value = nullptr;
    char *default_value = nullptr;
    char *value = nullptr;
    int32_t num_choices = 0;
    char **choices = nullptr;  // gen_calloc_hook, each text too
    int32_t num_choice_ints = 0;
    int32_t *choice_ints = nullptr;  // gen_calloc_hook
};

// Copies every field of src into dst (texts and arrays duplicated); dst's
// own texts are not released first.
void TraceConfigItem_Copy(TraceConfigItem *dst, const TraceConfigItem *src);
// Releases the texts and arrays and leaves the item's pointers null.
void TraceConfigItem_Free(TraceConfigItem *item);
bool TraceConfigItem_Differs(const TraceConfigItem *a, const TraceConfigItem *b,
                             bool ignoreFlags);

// A new copy of text cut to the one number it holds (blanks around it
// allowed), or null.
char *TraceConfigItems_NormalizeNumber(const char *text);

class TraceConfigItems {
public:
    enum : uint32_t { kCacheSlots = 1023 };

    TraceConfigItems();
    TraceConfigItems(const TraceConfigItems &other);
    ~TraceConfigItems();
    TraceConfigItems &operator=(const TraceConfigItems &other);
    bool operator==(const TraceConfigItems &other) const;

    void clear();
    // A new store (the caller's) of copies of the other's items that differ
    // from this store's at the same index, or null when none does.
    TraceConfigItems *diff(const TraceConfigItems &other, bool ignoreFlags) const;
    void update(const TraceConfigItems &other);
    bool hasVisibleItems() const;

    static uint32_t hashName(const char *name);
    TraceConfigItem *find(const char *name);

    TraceConfigItem *addItem(uint32_t type, const char *name, const char *value, bool hide);
    TraceConfigItem *addBool(const char *name, bool value, bool hide);
    TraceConfigItem *addString(const char *name, const char *text, bool hide);
    TraceConfigItem *addNum(const char *name, uint64_t value, bool hide);
    TraceConfigItem *addChoice(const char *name, int32_t count, const char *const *choices,
                               const char *value, const int32_t *ints);
    TraceConfigItem *addCopy(const TraceConfigItem *record);
    bool remove(const char *name);

    bool getBool(const char *name);
    uint64_t getNum(const char *name);
    const char *getString(const char *name);
    int64_t getChoiceInt(const char *name);
    bool isValidChoice(const char *name, const char *text);
    bool isAvailable(const TraceConfigItem *item);

    TraceConfigItem *setBool(const char *name, bool value, bool hide);
    TraceConfigItem *setNum(const char *name, uint64_t value, bool hide);
    TraceConfigItem *setString(const char *name, const char *text, bool hide);
    TraceConfigItem *setChoice(const char *name, const char *text, int32_t count,
                               const char *const *choices, const int32_t *ints);
    bool setChoiceInt(const char *name, int32_t value);
    TraceConfigItem *setChoices(const char *name, int32_t count, const char *const *choices,
                                const char *value, const int32_t *ints);
    TraceConfigItem *setChoicesFromMask(const char *name, const char *const *choices,
                                        const char *value, const int32_t *ints, uint64_t mask);

    TraceConfigItem *setHidden(const char *name, bool on);
    TraceConfigItem *setTemporary(const char *name, bool on);
    TraceConfigItem *setDisabled(const char *name, bool on);
    TraceConfigItem *setDisabledMaybeHidden(const char *name, bool on);
    TraceConfigItem *setHelpKey(const char *name, const char *text);
    void setHelpKeys(const char *const (*pairs)[2], int32_t count);
    TraceConfigItem *setParent(const char *name, const char *text);
    TraceConfigItem *setConfigName(const char *name, const char *text);
    TraceConfigItem *setScope(const char *name, uint32_t scope);

    // "%s (Core %d)": a new text, or written into buf of size bytes.
    static char *coreLabel(const char *name, uint32_t core);
    static void formatCoreLabel(char *buf, size_t size, const char *name, uint32_t core);

    TraceConfigItem *addBoolForCore(const char *name, bool value, uint32_t core, bool hide);
    TraceConfigItem *addStringForCore(const char *name, const char *text, uint32_t core,
                                      bool hide);
    TraceConfigItem *addNumForCore(const char *name, uint64_t value, uint32_t core, bool hide);
    TraceConfigItem *addChoiceForCore(const char *name, int32_t count, const char *const *choices,
                                      const char *value, const int32_t *ints, uint32_t core);
    bool getBoolForCore(const char *name, uint32_t core);
    uint64_t getNumForCore(const char *name, uint32_t core);
    const char *getStringForCore(const char *name, uint32_t core);
    int64_t getChoiceIntForCore(const char *name, uint32_t core);
    TraceConfigItem *setBoolForCore(const char *name, bool value, uint32_t core, bool hide);
    TraceConfigItem *setNumForCore(const char *name, uint64_t value, uint32_t core, bool hide);
    TraceConfigItem *setStringForCore(const char *name, const char *text, uint32_t core,
                                      bool hide);
    TraceConfigItem *setHelpKeyForCore(const char *name, const char *text, uint32_t core);
    TraceConfigItem *setHiddenForCore(const char *name, bool on, uint32_t core);
    TraceConfigItem *setTemporaryForCore(const char *name, bool on, uint32_t core);
    TraceConfigItem *setDisabledForCore(const char *name, bool on, uint32_t core);
    TraceConfigItem *setDisabledMaybeHiddenForCore(const char *name, bool on, uint32_t core);
    TraceConfigItem *setScopeForCore(const char *name, uint32_t scope, uint32_t core);
    TraceConfigItem *setChoicesForCore(const char *name, int32_t count,
                                       const char *const *choices, const char *value,
                                       const int32_t *ints, uint32_t core);
    TraceConfigItem *setChoicesFromMaskForCore(const char *name, const char *const *choices,
                                               const char *value, const int32_t *ints,
                                               uint64_t mask, uint32_t core);
    TraceConfigItem *setChoiceForCore(const char *name, const char *text, uint32_t core);
    TraceConfigItem *findForCore(const char *name, uint32_t core);
    TraceConfigItem *setParentForCore(const char *name, uint32_t core, const char *text);

    // Hints only: every slot is checked against num and the name before use.
    uint32_t lookupCache[kCacheSlots];
    int32_t num = 0;
    int32_t capacity = 0;
    TraceConfigItem *items = nullptr;  // gen_calloc_hook
    char *gui_label = nullptr;
    char *config_file_child_tree_name = nullptr;
    char *help_key = nullptr;
    bool newItemsAllowed = true;

private:
    void copyFrom(const TraceConfigItems &other);
};

#endif  // OSTRIX_TRACESERV_TRACE_CONFIG_ITEMS_H
