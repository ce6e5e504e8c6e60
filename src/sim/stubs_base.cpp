// See stubs_base.h.
#include "sim/stubs_base.h"

#include "base/genout.h"

// Writes one "title: program name" line and flushes it; null texts print as empty.
void PrintVersionReport(const char *title, FILE *out, int32_t /*flag*/)
{
    if (!out)
        return;
    const char *name = gen_getprogname();
    gen_fprintf(out, "%s: %s\n", title ? title : "", name ? name : "");
    std::fflush(out);
}
