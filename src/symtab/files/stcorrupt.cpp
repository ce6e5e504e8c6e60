// Corruption reports of damaged symbol files: one per symbol table, handed
// to the client's message callback, or kept when there is no symbol table.
#include <cstdarg>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "base/genformat.h"
#include "symtab/files/stdnm.h"
#include "symtab/core/stsymtab.h"

namespace {

// Formats a corruption report and either passes it to the client of the given or registered symbol
// table, or holds it until ST_TakePendingCorruptionReport fetches it. The static variables are
// shared by all calls and remember only the last table reported.
ST_SymTab *registered;
ST_SymTab *last_reported;
bool reported_once;
int32_t pending_kind;
char *pending_text;

}  // namespace

void ST_SetCorruptionReportSymTab(ST_SymTab *symTab)
{
    registered = symTab;
}

ST_SymTab *ST_CorruptionReportSymTab(void)
{
    return registered;
}

void ST_CorruptionReportSymTabFreed(ST_SymTab *symTab)
{
    if (registered == symTab)
        registered = nullptr;
    // Forgetting the freed table lets a new one at the same address be reported.
    if (last_reported == symTab && symTab != nullptr) {
        last_reported = nullptr;
        reported_once = false;
    }
}

void ST_ReportCorruption(ST_SymTab *symTab, int32_t isDnm, const char *format, ...)
{
    ST_SymTab *target = symTab ? symTab : registered;
    // Without a table, a repeat is dropped only while a report is pending; taking that report lets
    // the next one through.
    if (reported_once && target == last_reported && (target != nullptr || pending_kind != 0))
        return;
    pending_kind = isDnm ? 11 : 12;
    gen_free_and_clear(&pending_text);
    if (!format)
        return;
    last_reported = target;
    reported_once = true;
    va_list ap;
    va_start(ap, format);
    char *text = gen_vasprintf(format, ap);
    va_end(ap);
    if (target) {
        STClient_Message(target, pending_kind, text ? text : "");
        // The text is freed once the callback returns, so a client must copy what it keeps.
        gen_free_hook(text);
        pending_kind = 0;
    } else {
        pending_text = text;
    }
}

char *ST_TakePendingCorruptionReport(int32_t *kind, int32_t take)
{
    if (kind)
        *kind = pending_kind;
    if (!pending_text)
        return nullptr;
    if (!take)
        return gen_strdup(pending_text);
    char *text = pending_text;
    pending_text = nullptr;
    pending_kind = 0;
    return text;
}
