// A co-simulation library that accepts every start and writes what it was
// given to the file named by VIA_STUB_OUT: one line per argument of
// via_InitSwIfc.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" {

int32_t via_InitSwIfc(const char *ifc, const char *ifc_hook, const char *lib_hook,
                      const char *ident)
{
    if (const char *out = std::getenv("VIA_STUB_OUT")) {
        if (FILE *f = std::fopen(out, "w")) {
            std::fprintf(f, "ifc=%s\nifc_hook=%s\nlib_hook=%s\nident=%s\n", ifc ? ifc : "(null)",
                         ifc_hook ? ifc_hook : "(null)", lib_hook ? lib_hook : "(null)",
                         ident ? ident : "(null)");
            std::fclose(f);
        }
    }
    return 0;
}

int32_t via_CloseSwIfc(void)
{
    return 0;
}

}
