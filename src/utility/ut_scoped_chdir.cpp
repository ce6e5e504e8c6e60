/*
 * Keeps an owned copy of the working directory's path and goes back to it when the object dies.
 */
#include "utility/ut_scoped_chdir.h"

#include "base/genalloc.h"
#include "base/gendir.h"
#include "base/genhost.h"
#include "base/genstr.h"
#include "base/genviewpath.h"

UTScopedChdir::UTScopedChdir() : m_saved(gen_strdup(gen_getcwd())), m_failed(0) {}

UTScopedChdir::UTScopedChdir(const char *dir, bool create) : UTScopedChdir()
{
    change(dir, create);
}

UTScopedChdir::~UTScopedChdir()
{
    if (m_saved)
        (void)gen_chdir(m_saved);
    gen_free_hook(m_saved);
}

void UTScopedChdir::change(const char *dir, bool create)
{
    if (!dir)
        return;
    char *path = gen_full_path(dir);
    // A failed creation is not reported by itself; it shows up when gen_chdir below fails.
    if (create)
        (void)gen_mkdir_p(path, 0777);
    m_failed = gen_chdir(path) == -1;
    gen_free_hook(path);
}
