// The attribute tree.
#include "utility/ut_attributes.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/genctype.h"
#include "base/genexcerpt.h"
#include "base/gennumber.h"
#include "base/genout.h"
#include "base/gensort.h"
#include "base/genstr.h"
#include "utility/ut_stringlist.h"

namespace {

// Keeps a tree of nodes, each owning a linked list of children, an index of them by name, and an
// array of typed records. Changes to values are built on appendRecord(), clearValue(),
// pushString() and pushInt(), which keep type, value and list tail in step. Plain getters go
// through requireAttribute(), which warns when nothing suitable is found; the optional ones fall
// back silently. Record pointers hold only until an attribute is added or removed, since the array
// may move. Texts and lists handed out still belong to their record. Empty names can be stored but
// are not found by name.
bool named(const char *name)
{
    return name && *name;
}

bool asciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

// A NULL name is stored as "", so the name can be compared later without a NULL check.
AttributeNode::AttributeNode(const char *name) : name_(gen_strdup(name ? name : "")) {}

// Deletes the whole subtree by recursion. It does not unlink the node from its parent, so a node
// that is still linked has to go through removeChild().
AttributeNode::~AttributeNode()
{
    AttributeNode *c = first_;
    while (c) {
        AttributeNode *next = c->next_;
        delete c;
        c = next;
    }
    for (uint32_t i = 0; i < attr_count_; ++i) {
        clearValue(&attrs_[i]);
        gen_free_hook(attrs_[i].name);
    }
    gen_free_hook(attrs_);
    gen_free_hook(name_);
}

const char *AttributeNode::typeName(uint8_t type)
{
    switch (type) {
    case ATTR_STR: return "str";
    case ATTR_INT32: return "int32";
    case ATTR_STR_LIST: return "str_list";
    case ATTR_INT32_LIST: return "int32_list";
    case ATTR_INT64: return "int64";
    default: return "";
    }
}

// ---- Tree -------------------------------------------------------------------

AttributeNode *AttributeNode::findChild(const char *name)
{
    if (!named(name))
        return nullptr;
    // The lookup reuses the index's own scratch key, so this call writes to the index even though
    // it only searches.
    index_.scratch.key = name;
    auto *n = index_.findOrNull(index_.scratch.key);
    return n ? n->value : nullptr;
}

AttributeNode *AttributeNode::findChild(const char *a, const char *b)
{
    AttributeNode *n = findChild(a);
    return n ? n->findChild(b) : nullptr;
}

AttributeNode *AttributeNode::findChild(const char *a, const char *b, const char *c)
{
    AttributeNode *n = findChild(a, b);
    return n ? n->findChild(c) : nullptr;
}

// Takes over the child and puts it at the end. The index keeps one node per name, so among
// duplicates findChild() returns the one linked last.
void AttributeNode::link(AttributeNode *child)
{
    child->parent_ = this;
    child->next_ = nullptr;
    if (last_)
        last_->next_ = child;
    else
        first_ = child;
    last_ = child;
    if (named(child->name_))
        index_[UTString(child->name_)] = child;
}

AttributeNode *AttributeNode::addChild(const char *name)
{
    AttributeNode *child = new AttributeNode(name);
    link(child);
    return child;
}

AttributeNode *AttributeNode::child(const char *name)
{
    AttributeNode *c = findChild(name);
    return c ? c : addChild(name);
}

// Removes just the one node the index holds for the name. The new node goes to the end of the
// list, not into the old place.
AttributeNode *AttributeNode::replaceChild(const char *name)
{
    if (AttributeNode *old = findChild(name))
        removeChild(old, true);
    return addChild(name);
}

// Without del, the caller becomes the owner of the unlinked node that is returned. With del, the
// node is deleted and NULL comes back. A node that is not a child here is returned untouched, even
// with del.
AttributeNode *AttributeNode::removeChild(AttributeNode *child, bool del)
{
    if (!child)
        return nullptr;
    AttributeNode *prev = nullptr;
    AttributeNode *c = first_;
    while (c && c != child) {
        prev = c;
        c = c->next_;
    }
    if (!c)
        return child;
    if (prev)
        prev->next_ = c->next_;
    else
        first_ = c->next_;
    // last_ steps back, or becomes NULL when the list is now empty; link() depends on this to tell
    // where to attach.
    if (last_ == c)
        last_ = prev;
    c->next_ = nullptr;
    c->parent_ = nullptr;
    if (named(c->name_))
        index_.erase(UTString(c->name_));
    if (del) {
        delete c;
        return nullptr;
    }
    return c;
}

AttributeNode *AttributeNode::removeChild(const char *name, bool del)
{
    AttributeNode *c = findChild(name);
    return c ? removeChild(c, del) : nullptr;
}

int32_t AttributeNode::childCount(bool skip_hidden) const
{
    int32_t n = 0;
    for (AttributeNode *c = first_; c; c = c->next_)
        if (!skip_hidden || !c->isHidden())
            ++n;
    return n;
}

// nextSibling() has the same switch, so a loop that is to leave out hidden nodes must pass it in
// both calls.
AttributeNode *AttributeNode::firstChild(bool skip_hidden) const
{
    AttributeNode *c = first_;
    while (c && skip_hidden && c->isHidden())
        c = c->next_;
    return c;
}

AttributeNode *AttributeNode::nextSibling(bool skip_hidden) const
{
    AttributeNode *c = next_;
    while (c && skip_hidden && c->isHidden())
        c = c->next_;
    return c;
}

namespace {

struct SortItem {
    const char *key[3];
    AttributeNode *node;
};

// Compares the three keys in turn and stops at the first difference. context carries no data: a
// non-NULL pointer just means that case is ignored. Where both keys are missing, the next one
// decides.
int32_t compareItems(void *context, const void *a, const void *b)
{
    bool ignore_case = context != nullptr;
    const SortItem *x = static_cast<const SortItem *>(a);
    const SortItem *y = static_cast<const SortItem *>(b);
    for (int i = 0; i < 3; ++i) {
        const char *p = x->key[i];
        const char *q = y->key[i];
        if (!p || !q) {
            if (p != q)
                return p ? -1 : 1;  // NULL sorts last
            continue;
        }
        int32_t r = ignore_case ? gen_strcasecmp(p, q) : gen_strcmp(p, q);
        if (r)
            return r;
    }
    return 0;
}

}  // namespace

// Sorts by the string attributes key1 and key2 and then by node name, or by name alone when key1
// is NULL, even if key2 is given. A child whose key1 is not a string is treated as having none.
void AttributeNode::sortChildren(const char *key1, const char *key2, bool ignore_case,
                                 bool fall_back)
{
    if (!first_ || !first_->next_)
        return;
    std::vector<SortItem> items;
    for (AttributeNode *c = first_; c; c = c->next_) {
        SortItem item{{nullptr, nullptr, nullptr}, c};
        if (key1 && key2) {
            item.key[0] = c->getStringOptional(key1, nullptr);
            item.key[1] = c->getStringOptional(key2, nullptr);
            item.key[2] = c->name_;
        } else if (key1) {
            item.key[0] = c->getStringOptional(key1, nullptr);
            item.key[1] = c->name_;
        } else {
            item.key[0] = c->name_;
        }
        // Puts the next key, key2 or the name, in place of a missing key1, so the child does not
        // sort last. With key1 alone, a child m without it sorts among the key1 values as "m".
        if (key1 && fall_back && !item.key[0])
            item.key[0] = item.key[1];
        items.push_back(item);
    }
    gen_sort(ignore_case ? this : nullptr, items.data(), items.size(), sizeof(SortItem),
             &compareItems, nullptr);
    // Only the links are rebuilt. The name index refers to the same nodes and needs no change.
    first_ = items.front().node;
    for (size_t i = 0; i + 1 < items.size(); ++i)
        items[i].node->next_ = items[i + 1].node;
    last_ = items.back().node;
    last_->next_ = nullptr;
}

// Moves the matches to the front one after another, so several end in reverse order: a, x1, x2,
// where the last two share the name, becomes x2, x1, a. A match that is already first is not moved
// itself.
void AttributeNode::moveToFront(const char *name)
{
    if (!name)
        return;
    AttributeNode *head = first_;
    // Collected beforehand, because relinking nodes during the walk would lead it astray.
    std::vector<AttributeNode *> moving;
    for (AttributeNode *c = first_; c; c = c->next_)
        if (c != head && strcmp(c->name_, name) == 0)
            moving.push_back(c);
    for (AttributeNode *c : moving) {
        AttributeNode *prev = first_;
        while (prev->next_ != c)
            prev = prev->next_;
        prev->next_ = c->next_;
        if (last_ == c)
            last_ = prev;
        c->next_ = first_;
        first_ = c;
    }
}

// Copies the node with its whole subtree. The copy is not linked under this node's parent, and the
// caller has to link or delete it.
AttributeNode *AttributeNode::clone() const
{
    AttributeNode *copy = new AttributeNode(name_);
    // The open mark belongs to a block that is being parsed, which the copy is not.
    copy->flags_ = flags_ & ~kOpenBlock;
    copy->copyAttributes(this, true);
    for (AttributeNode *c = first_; c; c = c->next_)
        copy->link(c->clone());
    return copy;
}

// Adds the copy as a new last child, even if a child of that name exists. Records are appended one
// by one, so repeated names survive. The flags of source are not taken over, and without deep its
// children are left out.
AttributeNode *AttributeNode::copyChild(const AttributeNode *source, bool deep,
                                        const char *new_name)
{
    if (!source)
        return nullptr;
    AttributeNode *copy = addChild(new_name ? new_name : source->name_);
    for (uint32_t i = 0; i < source->attr_count_; ++i) {
        AttributeRecord *r = copy->appendRecord(source->attrs_[i].name, source->attrs_[i].type);
        copyValue(r, &source->attrs_[i]);
    }
    if (deep) {
        for (AttributeNode *c = source->first_; c; c = c->next_)
            copy->link(c->clone());
    }
    return copy;
}

void AttributeNode::copyAttributes(const AttributeNode *source, bool overwrite)
{
    // With source and target the same, setFrom() would clear each value before copying it.
    if (!source || source == this)
        return;
    for (uint32_t i = 0; i < source->attr_count_; ++i) {
        const AttributeRecord *r = &source->attrs_[i];
        if (overwrite || !findAttribute(r->name))
            setFrom(r);
    }
}

// Builds the dotted path from the top down, without the file root, as in "a.b". with_file puts the
// file name and ':' in front, but only when exactly one file was read. The caller frees the result
// with gen_free_hook().
char *AttributeNode::fullName(bool with_file) const
{
    std::vector<const AttributeNode *> path;
    for (const AttributeNode *n = this; n; n = n->parent_)
        path.push_back(n);
    const AttributeNode *top = path.back();
    std::string out;
    if (with_file && top->isFileRoot() && top->rootFiles_ && top->rootFiles_->count() == 1) {
        out += top->rootFiles_->head()->value.c_str();
        out += ':';
    }
    bool first = true;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        if ((*it)->isFileRoot())
            continue;
        if (!first)
            out += '.';
        out += (*it)->name_;
        first = false;
    }
    return gen_strndup(out.c_str(), static_cast<int64_t>(out.size()));
}

// ---- Attribute records ------------------------------------------------------

AttributeRecord *AttributeNode::appendRecord(const char *name, uint8_t type)
{
    // The array grows by one record and may move, so pointers to earlier records must not be used
    // after this call.
    attrs_ = static_cast<AttributeRecord *>(
        gen_realloc_hook(attrs_, (attr_count_ + 1) * sizeof(AttributeRecord)));
    AttributeRecord *r = &attrs_[attr_count_++];
    // Zeroed so that value and tail start empty; pushString() and pushInt() take a NULL tail to
    // mean an empty list.
    memset(r, 0, sizeof *r);
    r->type = type;
    r->name = gen_strdup(name ? name : "");
    return r;
}

// Frees what the value owns and leaves name and type alone. It must run before the type is
// changed, since the type decides what is freed: once an old list is marked as an integer, its
// nodes would leak.
void AttributeNode::clearValue(AttributeRecord *r)
{
    switch (r->type) {
    case ATTR_STR:
        gen_free_hook(r->value.str);
        break;
    case ATTR_STR_LIST:
        for (AttributeStringListNode *n = r->value.strings; n;) {
            AttributeStringListNode *next = n->next;
            gen_free_hook(n->text);
            gen_free_hook(n);
            n = next;
        }
        break;
    case ATTR_INT32_LIST:
        for (AttributeIntListNode *n = r->value.ints; n;) {
            AttributeIntListNode *next = n->next;
            gen_free_hook(n);
            n = next;
        }
        break;
    default:
        break;
    }
    // Leaves no freed pointer behind, and lets a later push start a new list.
    memset(&r->value, 0, sizeof r->value);
    r->tail = nullptr;
}

// Appends without walking the list, because tail points at its last node. tail carries no type, so
// the record must already be a string list, whether empty or not.
void AttributeNode::pushString(AttributeRecord *r, const char *text)
{
    auto *n = static_cast<AttributeStringListNode *>(gen_calloc_hook(1, sizeof(AttributeStringListNode)));
    n->text = gen_strdup(text);
    if (r->tail)
        static_cast<AttributeStringListNode *>(r->tail)->next = n;
    else
        r->value.strings = n;
    r->tail = n;
}

void AttributeNode::pushInt(AttributeRecord *r, int32_t value)
{
    auto *n = static_cast<AttributeIntListNode *>(gen_calloc_hook(1, sizeof(AttributeIntListNode)));
    n->value = value;
    if (r->tail)
        static_cast<AttributeIntListNode *>(r->tail)->next = n;
    else
        r->value.ints = n;
    r->tail = n;
}

// Duplicates texts and list nodes, so the two records share no memory. The target must hold no
// value yet: elements are pushed after any that are there, and an old string would be overwritten
// without being freed.
void AttributeNode::copyValue(AttributeRecord *to, const AttributeRecord *from)
{
    to->type = from->type;
    switch (from->type) {
    case ATTR_STR:
        to->value.str = gen_strdup(from->value.str);
        break;
    case ATTR_STR_LIST:
        for (AttributeStringListNode *n = from->value.strings; n; n = n->next)
            pushString(to, n->text);
        break;
    case ATTR_INT32_LIST:
        for (AttributeIntListNode *n = from->value.ints; n; n = n->next)
            pushInt(to, n->value);
        break;
    default:
        to->value = from->value;
        break;
    }
}

void AttributeNode::setFrom(const AttributeRecord *source)
{
    AttributeRecord *r = findAttribute(source->name);
    if (r)
        clearValue(r);
    else
        r = appendRecord(source->name, source->type);
    copyValue(r, source);
}

// Searches in array order, so among several records with one name the first is found.
AttributeRecord *AttributeNode::findAttribute(const char *name) const
{
    if (!named(name))
        return nullptr;
    for (uint32_t i = 0; i < attr_count_; ++i)
        if (strcmp(attrs_[i].name, name) == 0)
            return &attrs_[i];
    return nullptr;
}

bool AttributeNode::removeAttribute(const char *name)
{
    AttributeRecord *r = findAttribute(name);
    if (!r)
        return false;
    clearValue(r);
    gen_free_hook(r->name);
    uint32_t i = static_cast<uint32_t>(r - attrs_);
    // Later records move down one place, which keeps their order. Pointers to the removed record
    // or to later ones no longer refer to the same attributes.
    memmove(r, r + 1, (attr_count_ - i - 1) * sizeof(AttributeRecord));
    if (--attr_count_ == 0) {
        gen_free_hook(attrs_);
        attrs_ = nullptr;
    }
    return true;
}

// An int32 record also satisfies a request for int64, and widen() then converts it; the reverse
// does not hold. A failed lookup sets a flag on this node and warns with its full path, so the
// getters built on this are not const.
AttributeRecord *AttributeNode::requireAttribute(const char *name, uint8_t type)
{
    AttributeRecord *r = findAttribute(name);
    if (r && (r->type == type || (r->type == ATTR_INT32 && type == ATTR_INT64)))
        return r;
    flags_ |= kMissingReported;
    char *full = fullName(true);
    // The node's path holds names of the file read.
    gen_warning("\"%s\": is missing required %s attribute \"%s\"", gen_excerpt(full).c_str(),
                typeName(type), gen_excerpt(name).c_str());
    gen_free_hook(full);
    return nullptr;
}

const AttributeRecord *AttributeNode::optional(const char *name, uint8_t type) const
{
    const AttributeRecord *r = findAttribute(name);
    if (r && (r->type == type || (r->type == ATTR_INT32 && type == ATTR_INT64)))
        return r;
    return nullptr;
}

namespace {

// Extends an int32 value to 64 bits: a stored -1 stays -1 when signed and becomes 4294967295 with
// is_unsigned. An int64 record ignores is_unsigned.
int64_t widen(const AttributeRecord *r, bool is_unsigned)
{
    if (r->type == ATTR_INT64)
        return r->value.i64;
    return is_unsigned ? static_cast<int64_t>(static_cast<uint32_t>(r->value.i32)) : r->value.i32;
}

}  // namespace

// def replaces a missing attribute or one of another type. A string attribute whose value is NULL
// returns NULL, not def. The text belongs to the record, so it ends when the value is replaced.
const char *AttributeNode::getString(const char *name, const char *def)
{
    AttributeRecord *r = requireAttribute(name, ATTR_STR);
    return r ? r->value.str : def;
}

int32_t AttributeNode::getInt(const char *name, int32_t def)
{
    AttributeRecord *r = requireAttribute(name, ATTR_INT32);
    return r ? r->value.i32 : def;
}

int64_t AttributeNode::getInt64(const char *name, int64_t def, bool is_unsigned)
{
    AttributeRecord *r = requireAttribute(name, ATTR_INT64);
    return r ? widen(r, is_unsigned) : def;
}

// Needs an int32 record, the type the reader stores for an unquoted yes or no; a quoted "yes"
// gives def and a warning.
bool AttributeNode::getBool(const char *name, bool def)
{
    AttributeRecord *r = requireAttribute(name, ATTR_INT32);
    return r ? isTrue(r) : def;
}

AttributeStringListNode *AttributeNode::getStringList(const char *name)
{
    AttributeRecord *r = requireAttribute(name, ATTR_STR_LIST);
    return r ? r->value.strings : nullptr;
}

AttributeIntListNode *AttributeNode::getIntList(const char *name)
{
    AttributeRecord *r = requireAttribute(name, ATTR_INT32_LIST);
    return r ? r->value.ints : nullptr;
}

const char *AttributeNode::getStringOptional(const char *name, const char *def) const
{
    const AttributeRecord *r = optional(name, ATTR_STR);
    return r ? r->value.str : def;
}

int32_t AttributeNode::getIntOptional(const char *name, int32_t def) const
{
    const AttributeRecord *r = optional(name, ATTR_INT32);
    return r ? r->value.i32 : def;
}

int64_t AttributeNode::getInt64Optional(const char *name, int64_t def, bool is_unsigned) const
{
    const AttributeRecord *r = optional(name, ATTR_INT64);
    return r ? widen(r, is_unsigned) : def;
}

bool AttributeNode::getBoolOptional(const char *name, bool def) const
{
    const AttributeRecord *r = optional(name, ATTR_INT32);
    return r ? r->value.i32 != 0 : def;
}

AttributeStringListNode *AttributeNode::getStringListOptional(const char *name) const
{
    const AttributeRecord *r = optional(name, ATTR_STR_LIST);
    return r ? r->value.strings : nullptr;
}

AttributeIntListNode *AttributeNode::getIntListOptional(const char *name) const
{
    const AttributeRecord *r = optional(name, ATTR_INT32_LIST);
    return r ? r->value.ints : nullptr;
}

namespace {

// A result of -1 counts as a failed conversion, and so does text left over after the number. A
// text that converts to -1 therefore gives def as well.
int32_t parsed32(const char *text, int32_t def)
{
    if (!text)
        return def;
    char *end = nullptr;
    int32_t v = gen_strtol(text, &end, 0);
    return v == -1 || (end && *end) ? def : v;
}

int64_t parsed64(const char *text, int64_t def)
{
    if (!text)
        return def;
    char *end = nullptr;
    uint64_t v = gen_strtoull(text, &end, 0);
    return v == ~uint64_t(0) || (end && *end) ? def : static_cast<int64_t>(v);
}

}  // namespace

// Accepts a number stored as int32 or as text, which goes through parsed32(). Any other type,
// int64 included, makes getString() warn, and def is returned.
int32_t AttributeNode::getIntParsed(const char *name, int32_t def)
{
    const AttributeRecord *r = findAttribute(name);
    if (r && r->type == ATTR_INT32)
        return r->value.i32;
    return parsed32(getString(name, nullptr), def);
}

int32_t AttributeNode::getIntParsedOptional(const char *name, int32_t def) const
{
    const AttributeRecord *r = findAttribute(name);
    if (r && r->type == ATTR_INT32)
        return r->value.i32;
    return parsed32(getStringOptional(name, nullptr), def);
}

int64_t AttributeNode::getInt64Parsed(const char *name, int64_t def, bool is_unsigned)
{
    const AttributeRecord *r = findAttribute(name);
    if (r && (r->type == ATTR_INT32 || r->type == ATTR_INT64))
        return widen(r, is_unsigned);
    return parsed64(getString(name, nullptr), def);
}

int64_t AttributeNode::getInt64ParsedOptional(const char *name, int64_t def, bool is_unsigned) const
{
    const AttributeRecord *r = findAttribute(name);
    if (r && (r->type == ATTR_INT32 || r->type == ATTR_INT64))
        return widen(r, is_unsigned);
    return parsed64(getStringOptional(name, nullptr), def);
}

char *AttributeNode::getQuotedString(const char *name, const char *def)
{
    return gen_quote(getString(name, def));
}

char *AttributeNode::getEscapedString(const char *name, const char *def)
{
    return gen_escape_c(getString(name, def));
}

// Warns about Windows paths whose backslashes were taken as escapes: "C:\temp" is read with a tab
// after the colon, so the third character is neither kind of slash. The value is returned
// unchanged.
const char *AttributeNode::checkFilename(const char *name, const char *value) const
{
    if (value && asciiLetter(value[0]) && value[1] == ':' && value[2] != '/' && value[2] != '\\')
        gen_warning("filename attribute \"%s\" appears to not have been backslashed \"%s\"",
                    gen_excerpt(name).c_str(), gen_excerpt(value).c_str());
    return value;
}

const char *AttributeNode::getFilename(const char *name, const char *def)
{
    return checkFilename(name, getString(name, def));
}

const char *AttributeNode::getFilenameOptional(const char *name, const char *def) const
{
    return checkFilename(name, getStringOptional(name, def));
}

// An integer is true unless it is 0. A string is true only if it reads yes, on, 1 or true after
// leading blanks. NULL and other types are false.
bool AttributeNode::isTrue(const AttributeRecord *record)
{
    if (!record)
        return false;
    if (record->type == ATTR_INT32)
        return record->value.i32 != 0;
    if (record->type != ATTR_STR || !record->value.str)
        return false;
    const char *s = record->value.str;
    while (gen_isspace(*s))
        ++s;
    return gen_strequal(s, "yes") || gen_strequal(s, "on") || gen_strequal(s, "1") ||
           gen_strequal(s, "true");
}

// The add functions append without looking for the name, so they can create a further record that
// lookups by name do not reach.
void AttributeNode::addString(const char *name, const char *value)
{
    appendRecord(name, ATTR_STR)->value.str = gen_strdup(value);
}

void AttributeNode::addInt(const char *name, int32_t value)
{
    appendRecord(name, ATTR_INT32)->value.i32 = value;
}

void AttributeNode::addInt64(const char *name, int64_t value)
{
    appendRecord(name, ATTR_INT64)->value.i64 = value;
}

// Returns true when an existing attribute was replaced, whatever its type, and false when a new
// one was added. setInt() and setInt64() do the same.
bool AttributeNode::setString(const char *name, const char *value)
{
    AttributeRecord *r = findAttribute(name);
    if (!r) {
        addString(name, value);
        return false;
    }
    char *copy = gen_strdup(value);  // value may be the old text itself
    clearValue(r);
    r->type = ATTR_STR;
    r->value.str = copy;
    return true;
}

bool AttributeNode::setInt(const char *name, int32_t value)
{
    AttributeRecord *r = findAttribute(name);
    if (!r) {
        addInt(name, value);
        return false;
    }
    clearValue(r);
    r->type = ATTR_INT32;
    r->value.i32 = value;
    return true;
}

bool AttributeNode::setInt64(const char *name, int64_t value)
{
    AttributeRecord *r = findAttribute(name);
    if (!r) {
        addInt64(name, value);
        return false;
    }
    clearValue(r);
    r->type = ATTR_INT64;
    r->value.i64 = value;
    return true;
}

// Extends an existing string, so "ab" and "cd" make "abcd". A missing attribute is created, and
// one of another type is replaced by the text.
void AttributeNode::appendString(const char *name, const char *text)
{
    AttributeRecord *r = findAttribute(name);
    if (!r) {
        addString(name, text);
    } else if (r->type == ATTR_STR) {
        // The old text is part of the new one, so it can be freed only after the two are joined.
        char *joined = gen_sprintf_alloc("%s%s", r->value.str ? r->value.str : "", text ? text : "");
        gen_free_hook(r->value.str);
        r->value.str = joined;
    } else {
        setString(name, text);
    }
}

void AttributeNode::addStringList(const char *name, const char *first)
{
    pushString(appendRecord(name, ATTR_STR_LIST), first);
}

void AttributeNode::addIntList(const char *name, int32_t first)
{
    pushInt(appendRecord(name, ATTR_INT32_LIST), first);
}

void AttributeNode::setStringList(const char *name, const char *first)
{
    AttributeRecord *r = findAttribute(name);
    if (!r)
        return addStringList(name, first);
    // first may be an element of the very list that clearValue() is about to free. pushString()
    // makes a copy of its own, so this one is freed afterwards.
    char *copy = gen_strdup(first);
    clearValue(r);
    r->type = ATTR_STR_LIST;
    pushString(r, copy);
    gen_free_hook(copy);
}

void AttributeNode::setIntList(const char *name, int32_t first)
{
    AttributeRecord *r = findAttribute(name);
    if (!r)
        return addIntList(name, first);
    clearValue(r);
    r->type = ATTR_INT32_LIST;
    pushInt(r, first);
}

// Builds the new list in a temporary record, so list may be the attribute's own current list,
// which setFrom() frees. An empty or NULL list leaves the attribute present without elements.
void AttributeNode::setStringListFrom(const char *name, const AttributeStringListNode *list)
{
    AttributeRecord from{};
    from.type = ATTR_STR_LIST;
    for (const AttributeStringListNode *n = list; n; n = n->next)
        pushString(&from, n->text);
    // The name is only borrowed, which works because clearValue() does not free names and
    // appendRecord() stores a copy.
    from.name = const_cast<char *>(name ? name : "");
    setFrom(&from);
    clearValue(&from);
}

void AttributeNode::setIntListFrom(const char *name, const AttributeIntListNode *list)
{
    AttributeRecord from{};
    from.type = ATTR_INT32_LIST;
    for (const AttributeIntListNode *n = list; n; n = n->next)
        pushInt(&from, n->value);
    from.name = const_cast<char *>(name ? name : "");
    setFrom(&from);
    clearValue(&from);
}

// An attribute that is missing or of another type becomes a list holding just this element.
void AttributeNode::appendToStringList(const char *name, const char *element)
{
    AttributeRecord *r = findAttribute(name);
    if (r && r->type == ATTR_STR_LIST)
        pushString(r, element);
    else
        setStringList(name, element);
}

void AttributeNode::appendToIntList(const char *name, int32_t element)
{
    AttributeRecord *r = findAttribute(name);
    if (r && r->type == ATTR_INT32_LIST)
        pushInt(r, element);
    else
        setIntList(name, element);
}

// A missing child gives def without a warning; a warning comes only when the child exists but
// lacks a suitable attribute.
const char *AttributeNode::getChildString(const char *child, const char *name, const char *def)
{
    AttributeNode *c = findChild(child);
    return c ? c->getString(name, def) : def;
}

int32_t AttributeNode::getChildInt(const char *child, const char *name, int32_t def)
{
    AttributeNode *c = findChild(child);
    return c ? c->getInt(name, def) : def;
}

int64_t AttributeNode::getChildInt64(const char *child, const char *name, int64_t def)
{
    AttributeNode *c = findChild(child);
    return c ? c->getInt64(name, def, false) : def;
}

const char *AttributeNode::getChildStringOptional(const char *child, const char *name, const char *def)
{
    AttributeNode *c = findChild(child);
    return c ? c->getStringOptional(name, def) : def;
}

int32_t AttributeNode::getChildIntOptional(const char *child, const char *name, int32_t def)
{
    AttributeNode *c = findChild(child);
    return c ? c->getIntOptional(name, def) : def;
}

int64_t AttributeNode::getChildInt64Optional(const char *child, const char *name, int64_t def)
{
    AttributeNode *c = findChild(child);
    return c ? c->getInt64Optional(name, def, false) : def;
}

bool AttributeNode::getChildBoolOptional(const char *child, const char *name, bool def)
{
    AttributeNode *c = findChild(child);
    return c ? c->getBoolOptional(name, def) : def;
}

// If either level of the path is missing, def comes back silently, as in the getChild functions.
const char *AttributeNode::getGrandchildString(const char *a, const char *b, const char *name,
                                               const char *def)
{
    AttributeNode *c = findChild(a, b);
    return c ? c->getString(name, def) : def;
}

int32_t AttributeNode::getGrandchildInt(const char *a, const char *b, const char *name, int32_t def)
{
    AttributeNode *c = findChild(a, b);
    return c ? c->getInt(name, def) : def;
}

int64_t AttributeNode::getGrandchildInt64(const char *a, const char *b, const char *name, int64_t def)
{
    AttributeNode *c = findChild(a, b);
    return c ? c->getInt64(name, def, false) : def;
}

// ---- Iteration ----------------------------------------------------------------

AttributeRecord *AttributeNode::firstAttribute() const
{
    return attr_count_ ? &attrs_[0] : nullptr;
}

// Works out the index from the pointer, so record must belong to this node, and a loop must not
// add or remove attributes while it holds one.
AttributeRecord *AttributeNode::nextAttribute(const AttributeRecord *record) const
{
    if (!record)
        return nullptr;
    uint32_t i = static_cast<uint32_t>(record - attrs_) + 1;
    return i < attr_count_ ? &attrs_[i] : nullptr;
}

const char *AttributeNode::attributeString(const AttributeRecord *r)
{
    return r && r->type == ATTR_STR ? r->value.str : nullptr;
}

// -1 also stands for a NULL record or another type, int64 included, so it cannot be told from a
// stored -1.
int32_t AttributeNode::attributeInt(const AttributeRecord *r)
{
    return r && r->type == ATTR_INT32 ? r->value.i32 : -1;
}

int64_t AttributeNode::attributeInt64(const AttributeRecord *r)
{
    if (r && (r->type == ATTR_INT64 || r->type == ATTR_INT32))
        return widen(r, false);
    return -1;
}

AttributeIntListNode *AttributeNode::attributeIntList(const AttributeRecord *r)
{
    return r && r->type == ATTR_INT32_LIST ? r->value.ints : nullptr;
}

AttributeStringListNode *AttributeNode::attributeStringList(const AttributeRecord *r)
{
    return r && r->type == ATTR_STR_LIST ? r->value.strings : nullptr;
}

// Gives a string or string list as an array closed by NULL, which count leaves out: { "a", "b" }
// fills three slots with a count of 2. The caller frees the array. With copy, the texts are the
// caller's too; otherwise they stay with the record. Without texts the result is NULL and the
// count 0.
char **AttributeNode::attributeStrings(const AttributeRecord *r, bool copy, int32_t *count)
{
    std::vector<char *> texts;
    if (r && r->type == ATTR_STR) {
        texts.push_back(r->value.str);
    } else if (r && r->type == ATTR_STR_LIST) {
        for (AttributeStringListNode *n = r->value.strings; n; n = n->next)
            texts.push_back(n->text);
    }
    if (count)
        *count = static_cast<int32_t>(texts.size());
    if (texts.empty())
        return nullptr;
    char **out = static_cast<char **>(gen_calloc_hook(texts.size() + 1, sizeof(char *)));
    for (size_t i = 0; i < texts.size(); ++i)
        out[i] = copy ? gen_strdup(texts[i]) : texts[i];
    return out;
}
