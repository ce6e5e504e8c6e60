#include "base/genshlib.h"

#include <cstdint>
#include <cstring>

#include "base/gen_switchfile.h"
#include "base/genalloc.h"
#include "base/genformat.h"
#include "base/genout.h"
#include "base/zepho.h"
#include "platform/platmodule.h"

// Event-log services, declared here until its header carries them; weak so
// that a build without them still links.
struct ZEPHO_Scope;
ZEPHO_Scope *ZEPHO_ScopeCreate(const char *category) __attribute__((weak));
void ZEPHO_ScopeEnter(ZEPHO_Scope *scope, const char *text) __attribute__((weak));
void ZEPHO_ScopeLeave(ZEPHO_Scope *scope) __attribute__((weak));
void ZEPHO_RegisterSharedLibrary(void *module) __attribute__((weak));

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
    last_error = 1;
    gen_snprintf(last_error_text, sizeof last_error_text, "%s", text);
}

ZEPHO_Scope *stack_scope(void)
{
    static ZEPHO_Scope *scope = ZEPHO_ScopeCreate ? ZEPHO_ScopeCreate("Stack") : nullptr;
    return scope;
}

void scope_enter(const char *text)
{
    if (ZEPHO_ScopeEnter)
        ZEPHO_ScopeEnter(stack_scope(), text);
}

void scope_leave(void)
{
    if (ZEPHO_ScopeLeave)
        ZEPHO_ScopeLeave(stack_scope());
}

}  // namespace

void *qvx_open_shared_library(const char *path)
{
    char *label = gen_asprintf("qvx_open_shared_library: %s", path);
    scope_enter(label);
    gen_free_hook(label);
    void *module = plat_dl_open(path);
    keep_error();
    if (module) {
        scope_enter("qvx_open_shared_library: GSwitch_RegisterSharedLibrary");
        GSwitch_RegisterSharedLibrary(path, module);
        scope_leave();
        scope_enter("qvx_open_shared_library: QVXLog_RegisterSharedLibrary");
        if (ZEPHO_RegisterSharedLibrary)
            ZEPHO_RegisterSharedLibrary(module);
        scope_leave();
    }
    scope_leave();
    return module;
}

void *qvx_get_shared_library_func_ptr(void *module, const char *name)
{
    char *label = gen_asprintf("qvx_get_shared_library_func_ptr: %s", name);
    scope_enter(label);
    gen_free_hook(label);
    void *addr = plat_dl_sym(module, name);
    keep_error();
    scope_leave();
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
    last_error = 0;
    last_error_text[0] = '\0';
    return error_buffer;
}
