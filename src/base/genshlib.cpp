/*
 * Wraps the platform loader's open, symbol lookup and close, and keeps the outcome of each for a
 * later query. All three copy the loader's error state into last_error and last_error_text through
 * keep_error, so a success wipes the record of an earlier failure. qvx_shared_library_error turns
 * that pair into text and resets it, so a failure has to be read before the next call that goes to
 * the loader.
 */
#include "base/genshlib.h"

#include <cstdint>
#include <cstring>

#include "base/gen_switchfile.h"
#include "base/genformat.h"
#include "base/genout.h"
#include "base/zepho.h"
#include "platform/platmodule.h"

namespace {

// 0 when the last call succeeded, else 1 with the loader's text.
uint32_t last_error = 0;
char last_error_text[1024];
// The loader's messages name the library's path, so the buffer is sized for
// a path rather than for a short system message.
char error_buffer[1024];

void keep_error(void)
{
    const char *text = plat_dl_last_error();
    if (!text) {
        last_error = 0;
        last_error_text[0] = '\0';
        return;
    }
    // The flag is set even when the message is empty; that case later reads as "Unknown dynamic
    // library error: 1".
    last_error = 1;
    gen_snprintf(last_error_text, sizeof last_error_text, "%s", text);
}

// Every scope of the loader is recorded under one category.
ZEPHO_Scope stack_scope = {"Stack", 0};

}  // namespace

void *qvx_open_shared_library(const char *path)
{
    ZEPHO_ScopeEnterPrintf(&stack_scope, "qvx_open_shared_library: %s", path);
    void *module = plat_dl_open(path);
    keep_error();
    // The error was recorded above, before registration starts, and a null handle never reaches
    // the two registries.
    if (module) {
        ZEPHO_ScopeEnter(&stack_scope,
                         "qvx_open_shared_library: GSwitch_RegisterSharedLibrary");
        GSwitch_RegisterSharedLibrary(path, module);
        ZEPHO_ScopeLeave(&stack_scope);
        ZEPHO_ScopeEnter(&stack_scope,
                         "qvx_open_shared_library: QVXLog_RegisterSharedLibrary");
        ZEPHO_RegisterSharedLibrary(module);
        ZEPHO_ScopeLeave(&stack_scope);
    }
    ZEPHO_ScopeLeave(&stack_scope);
    return module;
}

void *qvx_get_shared_library_func_ptr(void *module, const char *name)
{
    ZEPHO_ScopeEnterPrintf(&stack_scope, "qvx_get_shared_library_func_ptr: %s", name);
    void *addr = plat_dl_sym(module, name);
    keep_error();
    ZEPHO_ScopeLeave(&stack_scope);
    return addr;
}

void *gen_require_shared_library_func(void *module, const char *name)
{
    void *addr = qvx_get_shared_library_func_ptr(module, name);
    if (!addr)
        gen_error("Could not resolve \"%s\"", name);
    return addr;
}

bool qvx_close_shared_library(void *module)
{
    bool ok = plat_dl_close(module);
    keep_error();
    return ok;
}

const char *qvx_shared_library_error(void)
{
    if (last_error == 0)
        gen_snprintf(error_buffer, sizeof error_buffer, "%s", strerror(0));
    else if (last_error_text[0])
        gen_snprintf(error_buffer, sizeof error_buffer, "%s", last_error_text);
    else
        gen_snprintf(error_buffer, sizeof error_buffer, "Unknown dynamic library error: %d",
                     static_cast<int32_t>(last_error));
    // The text already sits in error_buffer, so the result survives this reset. A second query in
    // a row gives the host's "no error" text.
    last_error = 0;
    last_error_text[0] = '\0';
    return error_buffer;
}
