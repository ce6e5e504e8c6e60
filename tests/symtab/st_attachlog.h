// A symbol-table client that writes down every attach and detach
// notification: "attach before 1", "detach after -1" (the .dnm's index at
// the time).
#ifndef OSTRIX_TESTS_SYMTAB_ST_ATTACHLOG_H
#define OSTRIX_TESTS_SYMTAB_ST_ATTACHLOG_H

#include <cstdint>
#include <string>
#include <vector>

#include "symtab/files/strecords.h"

struct ST_SymTab;

struct NotifyLog {
    std::vector<std::string> lines;
};

// The attachNotify callback; its client data is a NotifyLog.
inline int32_t log_attach(void *data, ST_SymTab *, STDnm *dnm, int32_t detach, int32_t after)
{
    static_cast<NotifyLog *>(data)->lines.push_back(std::string(detach ? "detach " : "attach ") +
                                                   (after ? "after " : "before ") + std::to_string(dnm->iDnm));
    return 0;
}

#endif  // OSTRIX_TESTS_SYMTAB_ST_ATTACHLOG_H
