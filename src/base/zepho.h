// ZEPHO event log: per-thread records of what the program did recently,
// written to RNE files when the program fails.
#ifndef OSTRIX_BASE_ZEPHO_H
#define OSTRIX_BASE_ZEPHO_H

// Records text as a text event under category.
void ZEPHO_LogString(const char *category, const char *text);

#endif  // OSTRIX_BASE_ZEPHO_H
