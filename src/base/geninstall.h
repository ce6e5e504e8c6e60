// Installation and configuration directories.
//
// Configuration and target support files are found from where the program
// is installed. A release layout holds "target", "defaults" and "config" in
// the program directory; a build tree holds the same under "../src/target"
// and "../src/configuration" (gen_dir_is_build_tree tells them apart).
// Marker files in the program directory redirect or qualify it:
// ".redirect_host32" names another installation directory,
// ".redirect_tools" a tools directory, ".rtos_is_varkothen" marks an
// installation that belongs to the VARKOTHEN real-time operating system.
// Per-user configuration lives in "QVX" below the user's application-data
// directory, with a "v<major release>" directory inside it.
//
// Install types 2, 3 and 4 are supported (2: target files and host
// programs, 4: configuration); each has its own caches. Answers are cached
// for the life of the process and stay owned by this unit; texts described
// as new belong to the caller (release through gen_free_hook). Lists of
// install types end with 0. Needs the program path from the library's
// start-up. Single-threaded: the caches are not guarded.
#ifndef OSTRIX_BASE_GENINSTALL_H
#define OSTRIX_BASE_GENINSTALL_H

#include <cstdint>

// The name configuration files test for the host: "win64", the name these
// files have always used.
const char *gen_host_platform_name(void);
bool gen_host_is_64bit(void);

// The installation directory of an install type; null (one warning per
// process) for an unsupported type or an unknown program directory.
const char *gen_getinstalldir(int32_t type);
// Its "config" ("../src/configuration/qvx_internal" in a build tree) and
// "defaults" ("../src/configuration/defaults") directories.
const char *gen_getinstallconfigdir(int32_t type);
const char *gen_getsitedefaultconfigdir(int32_t type);
// "target" ("../src/target") of install type 2.
const char *gen_gettargetdir(void);
// The installation configuration directory of install type 4.
const char *gen_getinternalconfigdir(void);

// The user configuration directory: QVX_VAL_CFG_DIR when set, else "QVX"
// in the application-data directory (null when there is none). With create
// it is made (mode 0755) once; when that fails, *error (when given) gets a
// new text "Couldn't create user config directory: <dir>" and the path is
// still returned. *error is cleared first.
const char *gen_getuserconfigdir(bool create, char **error);
// "v<major release>" inside it; with create, made on every call.
const char *gen_getuserversionconfigdir(bool create, char **error);
// Replaces the user directory (null or "" is ignored).
void gen_setuserconfigdir(const char *path);

// The tools directory named by dir's ".redirect_tools" (or, unless
// ignore_environment, by QVX_REDIRECT_TOOLS_PATH), resolved against dir;
// new, or null when dir has no such file.
char *gen_getredirecttoolsdir(const char *dir, bool ignore_environment);
const char *gen_redirect_tools_env_name(void);

// dir/host64/name when prefer_64bit and that program exists, else dir/name
// (dir null: the installation directory of type 2). New.
char *gen_find_host_program(const char *name, const char *dir, bool prefer_64bit);
// New: name in the program directory.
char *gen_progdir_join(const char *name);
// The program directory joined with the program name (cached).
const char *gen_progdir_progname(void);

// The defaults of the running program hold ".ide_sequence" (cached).
bool gen_has_ide_sequence(void);
// The configuration installation holds a ".rtos_is_varkothen" line (cached).
bool gen_rtos_is_varkothen(void);
// For a VARKOTHEN installation: sets the type-2 installation directory (or,
// when it is already known, tells whether path names it).
bool gen_setinstalldir_rtos(const char *path);

// gen_access(path, mode) succeeds, or mode is 1 (execute) and a program
// file exists at path.
bool gen_config_access_ok(const char *path, int32_t mode);
// New path of the first match, or null. An absolute name is taken when it
// is no directory and passes gen_config_access_ok.
char *gen_find_in_install_dirs(const int32_t *types, const char *name, int32_t mode);
// Searches, in order: the versioned and the plain user directory (unless
// skip_user), then the installation configuration directory of each type
// (unless skip_user), then the site default directory of each type.
char *gen_find_config_file(const int32_t *types, bool skip_user, const char *name,
                           int32_t mode);
// As gen_find_config_file, with extra_dir right after the user directories.
char *gen_find_config_file_in(const int32_t *types, const char *extra_dir,
                              bool skip_user, const char *name, int32_t mode);
// Searches the user directories (unless skip_user), the directories of
// first, the installation configuration directory of type 4 (unless
// skip_user), its site default directory, then the directories of last
// (both lists null-terminated, may be null); a match must not be a
// directory. *error (when given) is cleared.
char *gen_find_config_file_ex(const char *name, int32_t mode, bool skip_user,
                              const char *const *first, const char *const *last,
                              char **error);
// Forgets the user, versioned user, type-4 configuration, type-4 site
// default and target directories.
void gen_forget_config_dirs(void);
// dir/override/<name with suffix .cfg> when check_override and readable;
// else dir/qvx.cfg when readable or without fall_back; else
// dir/<name with suffix .cfg>. New.
char *gen_config_file_path(const char *dir, const char *name, bool fall_back,
                           bool check_override);
void gen_indconfig_nop(void);

#endif  // OSTRIX_BASE_GENINSTALL_H
