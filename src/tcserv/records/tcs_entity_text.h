// The one-line-per-entity text form of entity arrays, for people and tools,
// and the short text form of entity ids inside it ("Thr:0x11(0x2)").
//
// One entity is written as
//     {Thr:0x11 [full] Parent_Adr:0x1 a=true, n=u32:0x10, x=0x100, s="hi", }
// followed by a newline: the id, " [death]" / " [full]" / nothing for an
// update, the parent unless it is TCS_ID_INVALID, then the bool, u32, u64
// and string items each followed by ", ". Strings are quoted with backslash,
// double quote and single quote escaped. TCS_ID items and the host-only
// flag have no text form. Only remote, CPU, application, address-space,
// thread and group ids have one; an entity whose id or parent has none is
// left out of the text, with a warning, so that whatever is written reads
// back.
//
// The reader reports its errors ("Invalid TCS_ENTITY string, ...") with
// gen_error and never reads past the end of the text.
#ifndef OSTRIX_TCSERV_RECORDS_TCS_ENTITY_TEXT_H
#define OSTRIX_TCSERV_RECORDS_TCS_ENTITY_TEXT_H

#include "tcserv/records/tcs_entity.h"
#include "tcserv/records/tcs_id.h"
#include "utility/ut_string.h"

// Appends the id's text form; for a type without one appends nothing, warns
// "Unknown group type %d" and answers false.
bool TcsIdToText(const TCS_ID &id, UTString *out);
// Reads one id at text; *end receives the position after it. False after
// reporting an error.
bool TcsIdFromText(const char *text, const char **end, TCS_ID *id);
// A new text (released with gen_free_hook) of all entities of the array; ""
// for an empty array.
char *TcsEntityArrayToText(const TcsEntityArray *array);
// Appends each entity read to the array. True when the whole text was read
// (empty or blank text included); false after the first error, the entities
// read before it staying appended.
bool TcsEntityArrayFromText(const char *text, TcsEntityArray *array);

#endif  // OSTRIX_TCSERV_RECORDS_TCS_ENTITY_TEXT_H
