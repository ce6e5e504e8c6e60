// String handles of the symbol-table library.
//
// An ST_Iss is an offset into the owning file's string table, or the address
// of a text in ordinary memory marked with memoryResidentStringBits so that
// it can never be mistaken for an offset. The marking pair is confirmed once
// per process against sample addresses (stack, heap, static, constant).
#ifndef OSTRIX_SYMTAB_STHANDLE_H
#define OSTRIX_SYMTAB_STHANDLE_H

#include <cstdint>

typedef uint64_t ST_Iss;

extern uint64_t memoryResidentStringBits;
extern uint64_t memoryResidentCheckBits;

// 0, or -1 when no candidate pair marks every sample address.
int32_t ST_InitMemoryResidentStringBits(void);
int32_t ST_SetMemoryResidentStringBits(uint64_t mask, uint64_t check);
void ST_ReportStringCollision(uint64_t value);

// Marks the address of a text; false when it collides with the marking.
bool ST_MarkMemoryAddress(uint64_t address, uint64_t *handle);
// The address behind a handle that is not a table offset; false when it
// cannot be read as one.
bool ST_UnmarkMemoryHandle(uint64_t handle, uint64_t *address);

ST_Iss ST_IssFromMemoryString(const char *text);
const char *ST_StringFromMemoryIss(ST_Iss handle);

#endif  // OSTRIX_SYMTAB_STHANDLE_H
