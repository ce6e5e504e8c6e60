// The definition table of the configuration language.
#include "utility/ut_macro_table.h"

ut_macro_table::~ut_macro_table()
{
    destroy(0);
}

void ut_macro_table::create()
{
    // An existing body is kept with its entries, so each setter can call this unconditionally.
    if (!body_)
        body_ = new ut_macro_body();
}

void ut_macro_table::destroy(int32_t flags)
{
    delete body_;
    // Cleared before the possible delete this, whose destructor calls destroy(0) again and must
    // find nothing left to free.
    body_ = nullptr;
    if (flags & 1)
        delete this;
}

// Looks up whatever name the caller has just placed in scratch.key; the body must exist before
// that key can be written.
ut_macro_value *ut_macro_table::findScratch()
{
    if (!body_)
        return nullptr;
    auto *n = body_->map.findOrNull(body_->map.scratch.key);
    return n ? &n->value : nullptr;
}

void ut_macro_table::setScratch(const UTString &value, uint8_t flag)
{
    create();
    if (ut_macro_value *v = findScratch()) {
        v->value = value;
        v->flag = flag;
        return;
    }
    // Reached only when the name is absent, so this never competes with an existing entry.
    body_->map.insert(body_->map.scratch.key, ut_macro_value{value, flag});
}

void ut_macro_table::removeScratch()
{
    // The successful search has brought the entry to the root of the splay tree, which is what
    // eraseRoot removes; no other map access may come between the two.
    if (findScratch())
        body_->map.eraseRoot();
}

void ut_macro_table::set(const UTString &name, const UTString &value, uint8_t flag)
{
    create();
    body_->map.scratch.key = name;
    setScratch(value, flag);
}

void ut_macro_table::set(const char *name, const char *value, uint8_t flag)
{
    create();
    body_->map.scratch.key = name ? name : "";
    setScratch(UTString(value), flag);
}

void ut_macro_table::set(const char *name, int32_t name_length, const char *value,
                         int32_t value_length, uint8_t flag)
{
    create();
    // A NULL name becomes the empty name and its length is ignored, so name_length is never
    // applied to the one-byte literal.
    body_->map.scratch.key.assign(name ? name : "", name ? name_length : 0);
    UTString v;
    // A NULL value leaves v as the null string, whatever value_length says.
    if (value)
        v.assign(value, value_length);
    setScratch(v, flag);
}

void ut_macro_table::remove(const UTString &name)
{
    if (!body_)
        return;
    body_->map.scratch.key = name;
    removeScratch();
}

void ut_macro_table::remove(const char *name)
{
    // Without a body there is no scratch key to fill and nothing to remove.
    if (!body_)
        return;
    body_->map.scratch.key = name ? name : "";
    removeScratch();
}

void ut_macro_table::remove(const char *name, int32_t name_length)
{
    if (!body_)
        return;
    body_->map.scratch.key.assign(name ? name : "", name ? name_length : 0);
    removeScratch();
}

const char *ut_macro_table::lookup(const UTString &name)
{
    if (!body_)
        return nullptr;
    body_->map.scratch.key = name;
    ut_macro_value *v = findScratch();
    return v ? v->value.c_str() : nullptr;
}

const char *ut_macro_table::lookup(const char *name)
{
    // A NULL name finds nothing here, whereas set and remove treat it as the empty name.
    if (!body_ || !name)
        return nullptr;
    body_->map.scratch.key = name;
    ut_macro_value *v = findScratch();
    return v ? v->value.c_str() : nullptr;
}

const char *ut_macro_table::lookup(const char *name, int32_t name_length)
{
    if (!body_ || !name)
        return nullptr;
    body_->map.scratch.key.assign(name, name_length);
    ut_macro_value *v = findScratch();
    return v ? v->value.c_str() : nullptr;
}

void ut_macro_table::merge(ut_macro_table *other)
{
    // Checked before create(), so merging from a table without a body does not make one here.
    if (!other || !other->body_ || other == this)
        return;
    create();
    auto &from = other->body_->map;
    // Walks the entries through their next links, leaving other's scratch key and tree untouched
    // by lookups.
    for (auto *n = from.first(); n != from.end(); n = n->next)
        body_->map.insert(n->key, n->value);
}
