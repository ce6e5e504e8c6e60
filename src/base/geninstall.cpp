/*
 * Works out where the installation and the user's configuration live, and searches those places
 * for configuration files and programs. Paths start from gen_getinstalldir, which takes the
 * program directory or its redirection; layout_dir then adds a name that depends on whether that
 * directory is a build tree. User directories come from the environment or the application-data
 * directory. The search functions try these directories in a fixed order and return the first path
 * that passes a test, as a new text. Directory answers are cached in file-level pointers, so a
 * function that changes one directory must also drop the caches derived from it.
 */
#include "base/geninstall.h"

#include "base/genalloc.h"
#include "base/gendir.h"
#include "base/genfilekind.h"
#include "base/genformat.h"
#include "base/genhost.h"
#include "base/genout.h"
#include "base/genpath.h"
#include "base/gensafefile.h"
#include "base/genstr.h"
#include "base/gensys.h"
#include "base/genversion.h"
#include "base/genviewpath.h"

namespace {

const char kRedirectHost[] = ".redirect_host32";
const char kRedirectTools[] = ".redirect_tools";
const char kVarkothenMarker[] = ".rtos_is_varkothen";
const char kIdeSequence[] = ".ide_sequence";
const char kRedirectToolsEnv[] = "QVX_REDIRECT_TOOLS_PATH";
const char kUserConfigEnv[] = "QVX_VAL_CFG_DIR";
const char kCreateFailed[] = "Couldn't create user config directory: ";

// The name of one directory relative to the install directory in each of the two layouts;
// layout_dir picks between them with gen_dir_is_build_tree.
struct LayoutNames {
    const char *release;
    const char *build_tree;
};
const LayoutNames kTargetNames = {"target", "../src/target"};
const LayoutNames kSiteDefaultNames = {"defaults", "../src/configuration/defaults"};
const LayoutNames kInstallConfigNames = {"config", "../src/configuration/qvx_internal"};

// Caches per install type 2, 3 and 4.
char *install_dir[3];
// Indexed by type_index, like install_dir. Static storage starts these pointers as null, which
// means not worked out yet.
char *install_config_dir[3];
char *site_default_dir[3];
char *target_dir = nullptr;
char *user_dir = nullptr;
char *user_version_dir = nullptr;
char *progdir_progname = nullptr;

bool varkothen_looked = false;
bool varkothen_present = false;
// Belongs to the present user_dir and must be cleared whenever that changes, or the new directory
// would not be made.
bool user_dir_created = false;
// Set once the environment's directory has been taken over, so that later calls do not copy it
// again.
bool user_env_applied = false;
// -1 until gen_has_ide_sequence has looked, then 0 or 1.
int ide_sequence = -1;

bool warned_install_type = false;
bool warned_install_null = false;
bool warned_config_type = false;
bool warned_site_type = false;

// Maps the types 2, 3 and 4 to the cache slots 0, 1 and 2; other types give -1, which callers must
// test before indexing.
int type_index(int32_t type)
{
    return type >= 2 && type <= 4 ? type - 2 : -1;
}

// Takes the pointer by reference so that the cache itself becomes null and is filled again on next
// use. Texts handed out from it before are invalid afterwards.
void forget(char *&cache)
{
    gen_free_hook(cache);
    cache = nullptr;
}

// The directory of the install type joined with the layout's name for it.
const char *layout_dir(char *&cache, int32_t type, const LayoutNames &names)
{
    if (cache)
        return cache;
    // A missing install directory is not recorded, so the next call tries again.
    const char *dir = gen_getinstalldir(type);
    if (!dir)
        return nullptr;
    cache = gen_path_join(dir, gen_dir_is_build_tree(dir) ? names.build_tree
                                                          : names.release);
    return cache;
}

char *created_error(const char *dir)
{
    return gen_strconcat(kCreateFailed, dir);
}

// dir joined with name when the result passes test; new, or null.
template <typename Test>
char *try_dir(const char *dir, const char *name, Test test)
{
    // A null directory counts as a miss, which lets the searches pass in a getter's result without
    // checking it first.
    if (!dir)
        return nullptr;
    char *p = gen_path_join(dir, name);
    // Ownership of the path passes to the caller here; a path that fails the test is released
    // below.
    if (test(p))
        return p;
    gen_free_hook(p);
    return nullptr;
}

bool usable_config(const char *path, int32_t mode)
{
    // Access rights alone would let a directory through, so directories are refused first.
    return gen_isdir(path) != 1 && gen_config_access_ok(path, mode);
}

}  // namespace

const char *gen_host_platform_name(void)
{
    return "win64";
}

bool gen_host_is_64bit(void)
{
    return true;
}

const char *gen_getinstalldir(int32_t type)
{
    int i = type_index(type);
    if (i < 0) {
        if (!warned_install_type) {
            warned_install_type = true;
            gen_warning("gen_getinstalldir(): Unsupported install type");
        }
        return nullptr;
    }
    if (install_dir[i])
        return install_dir[i];
    const char *progdir = gen_getprogdir();
    char *redirect = progdir ? gen_read_redirect_file(progdir, kRedirectHost) : nullptr;
    const char *answer = nullptr;
    // The marker must be looked for before varkothen_present is used below. Type 4 is left out
    // because gen_rtos_is_varkothen asks for the type 4 directory itself.
    if (type != 4 && !varkothen_looked)
        gen_rtos_is_varkothen();
    // A redirection wins over the marker. The cache takes ownership of the text, so it is not
    // released here.
    if (redirect) {
        answer = install_dir[i] = redirect;
    } else if (type != 4 && varkothen_present && progdir) {
        // Not cached, so that gen_setinstalldir_rtos can still choose.
        answer = progdir;
    } else {
        answer = install_dir[i] = gen_strdup(progdir);
    }
    if (!answer && !warned_install_null) {
        warned_install_null = true;
        const char *path = gen_getprogpath();
        gen_warning("gen_getinstalldir(): for %s returns NULL\n\tmost likely "
                    "gen_init() was not called with the correct argv[0] value",
                    path ? path : "(null)");
    }
    return answer;
}

const char *gen_getinstallconfigdir(int32_t type)
{
    int i = type_index(type);
    if (i < 0) {
        if (!warned_config_type) {
            warned_config_type = true;
            gen_warning("gen_getinstallconfigdir(): Unsupported install type");
        }
        return nullptr;
    }
    // Each type has its own slot, so the layout is tested once per type while the slot stays
    // filled.
    return layout_dir(install_config_dir[i], type, kInstallConfigNames);
}

const char *gen_getsitedefaultconfigdir(int32_t type)
{
    int i = type_index(type);
    if (i < 0) {
        if (!warned_site_type) {
            warned_site_type = true;
            gen_warning("gen_getsitedefaultconfigdir(): Unsupported install type");
        }
        return nullptr;
    }
    return layout_dir(site_default_dir[i], type, kSiteDefaultNames);
}

const char *gen_gettargetdir(void)
{
    // Uses the type 2 install directory but a cache of its own outside the per-type arrays.
    return layout_dir(target_dir, 2, kTargetNames);
}

const char *gen_getinternalconfigdir(void)
{
    return gen_getinstallconfigdir(4);
}

bool gen_rtos_is_varkothen(void)
{
    if (!varkothen_looked) {
        // Set before the call to gen_getinstalldir, so that a nested request does not start the
        // search again. The answer then holds for the life of the process.
        varkothen_looked = true;
        const char *dir = gen_getinstalldir(4);
        char *line = dir ? gen_read_first_line_in(dir, kVarkothenMarker, nullptr, nullptr)
                         : nullptr;
        // Only whether a first line could be read matters; its text is not looked at.
        varkothen_present = line != nullptr;
        gen_free_hook(line);
    }
    return varkothen_present;
}

bool gen_setinstalldir_rtos(const char *path)
{
    if (!path || !gen_rtos_is_varkothen())
        return false;
    // Once a type 2 directory is cached it is not replaced: the call then only tells whether path
    // is the same one. A redirection fills this slot too, so it cannot be overridden here.
    if (install_dir[0])
        return gen_same_path(path, install_dir[0]);
    install_dir[0] = gen_strdup(path);
    // Slots 0 and 1 are types 2 and 3, whose directories may already have been derived from the
    // program directory. Dropping them makes the next request derive them again; type 4 does not
    // depend on this choice.
    for (int i = 0; i < 2; ++i) {
        forget(site_default_dir[i]);
        forget(install_config_dir[i]);
    }
    return true;
}

const char *gen_getuserconfigdir(bool create, char **error)
{
    if (error)
        *error = nullptr;
    const char *env = gen_getenv(kUserConfigEnv, nullptr);
    if (env && !user_env_applied) {
        gen_setuserconfigdir(env);
        // Must follow the call above, because gen_setuserconfigdir clears this flag.
        user_env_applied = true;
    } else if (!user_dir) {
        // Without an application-data directory there is no user directory:
        // "QVX" alone would name one in whatever the current directory is.
        const char *appdata = gen_getuserappdatadir();
        if (appdata)
            user_dir = gen_path_join(appdata, "QVX");
    }
    // Creation is tried until it succeeds once for this user_dir. The path is returned even when
    // creation fails, so a caller that needs the directory has to look at *error.
    if (user_dir && create && !user_dir_created) {
        if (gen_mkdir(user_dir, 0755) == 0)
            user_dir_created = true;
        else if (error)
            *error = created_error(user_dir);
    }
    return user_dir;
}

const char *gen_getuserversionconfigdir(bool create, char **error)
{
    if (error)
        *error = nullptr;
    if (!user_version_dir) {
        // No error text is asked for here: if the parent could not be made, creating the version
        // directory below reports its own failure.
        const char *user = gen_getuserconfigdir(create, nullptr);
        if (!user)
            return nullptr;
        char name[16];
        gen_snprintf(name, sizeof name, "v%d", gen_release_major());
        // Release major 7 gives "v7" below the user directory. The assignment comes after
        // gen_getuserconfigdir, which may drop user_version_dir while it applies the environment.
        user_version_dir = gen_resolve_path(user, name);
    }
    // Unlike the user directory, this one is requested on each call with create, with no flag to
    // remember success.
    if (create && gen_mkdir(user_version_dir, 0755) != 0 && error)
        *error = created_error(user_version_dir);
    return user_version_dir;
}

void gen_setuserconfigdir(const char *path)
{
    if (!path || !*path)
        return;
    forget(user_dir);
    // The version directory was built from the old user directory, so it has to go with it. A null
    // or empty path returns before this and changes nothing.
    forget(user_version_dir);
    user_dir = gen_strdup(path);
    user_dir_created = false;
    user_env_applied = false;
}

char *gen_getredirecttoolsdir(const char *dir, bool ignore_environment)
{
    if (!dir)
        return nullptr;
    char *marker = gen_path_join(dir, kRedirectTools);
    // The marker file must exist even when the environment names the directory; without it there
    // is no redirection at all.
    bool present = gen_access(marker, 0) == 0;
    gen_free_hook(marker);
    if (!present)
        return nullptr;
    const char *env = ignore_environment ? nullptr : gen_getenv(kRedirectToolsEnv, nullptr);
    // The environment comes before the marker's own first line, and a relative value is taken from
    // dir.
    if (env)
        return gen_full_path_in(dir, env);
    return gen_read_redirect_file(dir, kRedirectTools);
}

const char *gen_redirect_tools_env_name(void)
{
    return kRedirectToolsEnv;
}

char *gen_find_host_program(const char *name, const char *dir, bool prefer_64bit)
{
    if (!dir)
        dir = gen_getinstalldir(2);
    // Only the host64 candidate is tested. The path returned at the end is joined without a check,
    // so a caller cannot conclude from it that the program exists.
    if (prefer_64bit && dir) {
        char *host = gen_resolve_path(dir, "host64");
        char *p = gen_path_join(host, name);
        gen_free_hook(host);
        if (gen_exe_exists(p) == 1)
            return p;
        gen_free_hook(p);
    }
    return gen_path_join(dir, name);
}

char *gen_progdir_join(const char *name)
{
    return gen_path_join(gen_getprogdir(), name);
}

const char *gen_progdir_progname(void)
{
    // Built once; a later gen_setprogdir does not change the cached path.
    if (!progdir_progname)
        progdir_progname = gen_path_join(gen_getprogdir(), gen_getprogname());
    return progdir_progname;
}

bool gen_has_ide_sequence(void)
{
    if (ide_sequence < 0) {
        // Recorded as no before the search, so a program directory that cannot be found settles
        // the answer too.
        ide_sequence = 0;
        // Searches from the program path, so a directory chosen with gen_setprogdir does not
        // affect dir, though it can affect the build tree test below.
        char *dir = gen_find_program_dir(gen_getprogpath(), false, true);
        if (dir) {
            char *defaults = gen_resolve_path(
                dir, gen_running_from_build_tree() ? kSiteDefaultNames.build_tree
                                                   : kSiteDefaultNames.release);
            char *p = gen_path_join(defaults, kIdeSequence);
            ide_sequence = gen_access(p, 0) == 0;
            gen_free_hook(p);
            gen_free_hook(defaults);
            gen_free_hook(dir);
        }
    }
    return ide_sequence == 1;
}

bool gen_config_access_ok(const char *path, int32_t mode)
{
    if (!path)
        return false;
    // With mode 1, a path that gen_access refuses still passes if gen_exe_exists finds a program
    // there.
    return gen_access(path, mode) == 0 || (mode == 1 && gen_exe_exists(path) == 1);
}

char *gen_find_in_install_dirs(const int32_t *types, const char *name, int32_t mode)
{
    if (!name)
        return nullptr;
    if (gen_is_absolute_path(name))
        return usable_config(name, mode) ? gen_strdup(name) : nullptr;
    auto test = [mode](const char *p) { return gen_config_access_ok(p, mode); };
    // The list ends at the first 0: {2, 4, 0} tries type 2, then type 4. A null list finds
    // nothing.
    for (const int32_t *t = types; t && *t; ++t) {
        if (char *found = try_dir(gen_getinstalldir(*t), name, test))
            return found;
    }
    return nullptr;
}

char *gen_find_config_file_in(const int32_t *types, const char *extra_dir,
                              bool skip_user, const char *name, int32_t mode)
{
    if (!name)
        return nullptr;
    if (gen_is_absolute_path(name))
        return usable_config(name, mode) ? gen_strdup(name) : nullptr;
    auto test = [mode](const char *p) { return gen_config_access_ok(p, mode); };
    char *found = nullptr;
    if (!skip_user) {
        // The version directory goes before the general user directory, so a setting for one
        // release overrides the shared one. Passing false keeps a mere search from creating
        // directories.
        if ((found = try_dir(gen_getuserversionconfigdir(false, nullptr), name, test)) ||
            (found = try_dir(gen_getuserconfigdir(false, nullptr), name, test)))
            return found;
    }
    if ((found = try_dir(extra_dir, name, test)))
        return found;
    // skip_user leaves out the install configuration directories as well as the user's own, so
    // only extra_dir and the site defaults remain.
    for (const int32_t *t = types; !skip_user && t && *t; ++t) {
        if ((found = try_dir(gen_getinstallconfigdir(*t), name, test)))
            return found;
    }
    for (const int32_t *t = types; t && *t; ++t) {
        if ((found = try_dir(gen_getsitedefaultconfigdir(*t), name, test)))
            return found;
    }
    return nullptr;
}

char *gen_find_config_file(const int32_t *types, bool skip_user, const char *name,
                           int32_t mode)
{
    return gen_find_config_file_in(types, nullptr, skip_user, name, mode);
}

char *gen_find_config_file_ex(const char *name, int32_t mode, bool skip_user,
                              const char *const *first, const char *const *last,
                              char **error)
{
    if (error)
        *error = nullptr;
    if (!name)
        return nullptr;
    // Stricter than gen_config_access_ok: a directory fails, and gen_exe_exists gives no second
    // chance for mode 1.
    auto test = [mode](const char *p) {
        return gen_access(p, mode) == 0 && gen_isdir(p) != 1;
    };
    if (gen_is_absolute_path(name))
        return test(name) ? gen_strdup(name) : nullptr;
    char *found = nullptr;
    if (!skip_user) {
        if ((found = try_dir(gen_getuserversionconfigdir(false, nullptr), name, test)) ||
            (found = try_dir(gen_getuserconfigdir(false, nullptr), name, test)))
            return found;
    }
    // first and last end at a null entry. The order is user directories, first, the type 4 install
    // configuration, its site defaults, then last, so entries in last serve only as a fallback.
    for (const char *const *d = first; d && *d; ++d) {
        if ((found = try_dir(*d, name, test)))
            return found;
    }
    if (!skip_user && (found = try_dir(gen_getinstallconfigdir(4), name, test)))
        return found;
    if ((found = try_dir(gen_getsitedefaultconfigdir(4), name, test)))
        return found;
    for (const char *const *d = last; d && *d; ++d) {
        if ((found = try_dir(*d, name, test)))
            return found;
    }
    return nullptr;
}

void gen_forget_config_dirs(void)
{
    forget(user_dir);
    forget(user_version_dir);
    // Slot 2 is type 4. The install directories themselves stay cached, as do the directories
    // derived for types 2 and 3.
    forget(install_config_dir[2]);
    forget(site_default_dir[2]);
    forget(target_dir);
    user_dir_created = false;
    user_env_applied = false;
}

char *gen_config_file_path(const char *dir, const char *name, bool fall_back,
                           bool check_override)
{
    // An override is used only when it can be read. With dir "/etc/q" and name "tool.exe" the
    // candidate is "/etc/q/override/tool.cfg".
    if (check_override) {
        char *override_dir = gen_resolve_path(dir, "override");
        char *joined = gen_path_join(override_dir, name);
        char *p = gen_replace_suffix(joined, ".cfg");
        gen_free_hook(joined);
        gen_free_hook(override_dir);
        if (gen_access(p, 4) == 0)
            return p;
        gen_free_hook(p);
    }
    char *cfg = gen_path_join(dir, "qvx.cfg");
    // Without fall_back this path is returned even if the file is missing. With it, a missing
    // qvx.cfg leads to the path built from name, which is not checked either, so the caller must
    // handle a failed open.
    if (gen_access(cfg, 4) == 0 || !fall_back)
        return cfg;
    gen_free_hook(cfg);
    char *joined = gen_path_join(dir, name);
    char *p = gen_replace_suffix(joined, ".cfg");
    gen_free_hook(joined);
    return p;
}

void gen_indconfig_nop(void)
{
}
