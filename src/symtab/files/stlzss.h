// LZSS coder of packed symbol-file tables, and a run-length packer.
//
// Packed stream: groups of one flag byte and up to eight items; a set flag
// bit is a literal byte, a clear one a two-byte match (12-bit ring position,
// length 3 to 18) into a 4096-byte window whose bytes before the input count
// as zeros. The encoders share module-wide trees (one encoding at a time);
// the decoders keep no state and never read past the packed length nor write
// past their capacity, since packed tables come from files.
#ifndef OSTRIX_SYMTAB_STLZSS_H
#define OSTRIX_SYMTAB_STLZSS_H

#include <cstdint>

typedef void (*ST_LzssPutFn)(int32_t byte);
// Returns the number of bytes output so far.
typedef int32_t (*ST_LzssPutCountFn)(int32_t byte);
typedef int32_t (*ST_LzssGetFn)(int32_t index);
// -1 asks the decoder to stop.
typedef int32_t (*ST_LzssAbortFn)(void);

void ST_LzssEncode(const uint8_t *input, int32_t length, ST_LzssPutFn put);
void ST_LzssCompress(const uint8_t *input, int32_t length, ST_LzssPutFn put);
// Worst case output: n + ceil(n / 8) bytes.
int32_t ST_LzssEncodeToBuffer(const uint8_t *input, int32_t length, uint8_t *output);
// Bytes produced, or 0 when the output would pass capacity or abort said -1.
int32_t ST_LzssDecompress(const uint8_t *packed, int32_t packed_length, uint8_t *output, int32_t capacity,
                          ST_LzssAbortFn abort);
void ST_LzssDecodeToCallbacks(const uint8_t *packed, int32_t packed_length, ST_LzssPutCountFn put,
                              ST_LzssGetFn get);
void ST_RlePack(const uint8_t *input, int32_t length, ST_LzssPutFn put);

void ST_LzssInitTree(void);
void ST_LzssInsertNode(int32_t r);
void ST_LzssDeleteNode(int32_t p);

#endif  // OSTRIX_SYMTAB_STLZSS_H
