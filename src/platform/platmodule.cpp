/*
 * Answers which loaded module an address lies in, finds that module's file and sections, and opens
 * libraries while keeping the loader's error text. For an address, locate_module walks the
 * loader's list with find_module, which hands its hit back in a ModuleSearch, and turns that into
 * a file name. plat_image_section then reads the section table from that file on disk and adds the
 * load bias to the address it finds. The plat_dl calls share last_error and its flag, so
 * plat_dl_last_error speaks for the latest of them only.
 */
#include "platform/platmodule.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The loader's message for the last failure; dlerror's own text is
// overwritten by the next loader call, so it is copied.
char last_error[1024];
// Decides whether last_error counts; after a success the old text stays in the buffer but is no
// longer handed out.
bool have_last_error = false;

// Copies at most size - 1 bytes and adds the NUL: with size 4, "abcdef" becomes "abc". With size 0
// there is no room even for the NUL, and size - 1 would wrap, so nothing is written.
void copy_cut(const char *text, char *buffer, size_t size)
{
    if (size == 0)
        return;
    size_t n = strlen(text);
    if (n >= size)
        n = size - 1;
    memcpy(buffer, text, n);
    buffer[n] = '\0';
}

// Must run right after the loader call it reports on. dlerror is read even on success, which
// clears pending text; a failure without text is kept as an empty string, so plat_dl_last_error
// still returns non-null.
void keep_loader_error(bool failed)
{
    const char *text = dlerror();
    have_last_error = failed;
    if (!failed)
        return;
    copy_cut(text ? text : "", last_error, sizeof last_error);
}

struct ModuleSearch {
    uintptr_t addr;
    bool found;
    bool is_program;
    // What must be added to an address in the module's file to get its run-time address.
    uintptr_t bias;
    char name[PATH_MAX];
};

// Callback of dl_iterate_phdr; the non-zero return ends the walk at the first hit. A segment
// covers start up to, but not including, start + p_memsz, so an address in a gap between segments
// does not count as this module's.
int find_module(struct dl_phdr_info *info, size_t, void *data)
{
    ModuleSearch *search = static_cast<ModuleSearch *>(data);
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD)
            continue;
        uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        if (search->addr >= start && search->addr < start + ph.p_memsz) {
            search->found = true;
            search->bias = info->dlpi_addr;
            // The program itself is listed without a name.
            const char *name = info->dlpi_name;
            search->is_program = name == nullptr || name[0] == '\0';
            copy_cut(search->is_program ? "" : name, search->name,
                     sizeof search->name);
            return 1;
        }
    }
    return 0;
}

// Finds the module holding addr and its absolute file name.
int locate_module(const void *addr, ModuleSearch *search, char *buffer,
                  size_t size)
{
    search->addr = reinterpret_cast<uintptr_t>(addr);
    search->found = false;
    dl_iterate_phdr(find_module, search);
    if (!search->found)
        return -1;
    // The loader gives no path for the program, so its name comes from /proc/self/exe.
    if (search->is_program)
        return plat_program_file_name(buffer, size) == 0 ? 0 : -2;
    char full[PATH_MAX];
    if (realpath(search->name, full) == nullptr)
        return -2;
    copy_cut(full, buffer, size);
    return 0;
}

// Reads exactly count bytes or fails: short reads are continued, an interrupted one is repeated,
// and an end of file before the last byte is a failure.
bool read_at(int fd, void *buffer, size_t count, off_t offset)
{
    size_t done = 0;
    while (done < count) {
        ssize_t n = pread(fd, static_cast<char *>(buffer) + done, count - done,
                          offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The section table of an ELF file of the host's own class, searched for
// name under the 8-byte field rule.
bool find_section(int fd, const char *name, size_t name_length,
                  ElfW(Shdr) *result)
{
    ElfW(Ehdr) eh;
    if (!read_at(fd, &eh, sizeof eh, 0) || memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0)
        return false;
    if (eh.e_shentsize != sizeof(ElfW(Shdr)) || eh.e_shnum == 0 ||
        eh.e_shstrndx >= eh.e_shnum)
        return false;
    ElfW(Shdr) strings;
    if (!read_at(fd, &strings, sizeof strings,
                 static_cast<off_t>(eh.e_shoff + eh.e_shstrndx * sizeof(ElfW(Shdr)))))
        return false;
    // A short name is compared with its NUL: ".text" takes 6 bytes, so ".text1" does not match.
    // ".gcc_exc" takes all 8 and matches ".gcc_except_table".
    size_t compare = name_length < 8 ? name_length + 1 : 8;
    for (ElfW(Half) i = 0; i < eh.e_shnum; i++) {
        ElfW(Shdr) sh;
        if (!read_at(fd, &sh, sizeof sh,
                     static_cast<off_t>(eh.e_shoff + i * sizeof(ElfW(Shdr)))))
            return false;
        // A name offset beyond the string table would make the subtraction below wrap.
        if (sh.sh_name >= strings.sh_size)
            continue;
        // The name as an 8-byte field: NUL-padded, cut after 8 characters.
        char field[8] = {};
        size_t avail = strings.sh_size - sh.sh_name;
        size_t take = avail < sizeof field ? avail : sizeof field;
        if (!read_at(fd, field, take, static_cast<off_t>(strings.sh_offset + sh.sh_name)))
            return false;
        bool ended = false;
        for (char &c : field) {
            if (ended)
                c = '\0';
            else if (c == '\0')
                ended = true;
        }
        if (memcmp(field, name, compare) == 0) {
            *result = sh;
            return true;
        }
    }
    return false;
}

}  // namespace

int plat_program_file_name(char *buffer, size_t size)
{
    char full[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", full, sizeof full - 1);
    if (n < 0)
        return -1;
    full[n] = '\0';
    copy_cut(full, buffer, size);
    return 0;
}

int plat_module_file_name(const void *addr, char *buffer, size_t size)
{
    ModuleSearch search;
    return locate_module(addr, &search, buffer, size);
}

uintptr_t plat_image_section(const void *addr, const char *name, bool want_end)
{
    if (name == nullptr)
        return 0;
    size_t length = strlen(name);
    if (length > 8)
        return 0;
    ModuleSearch search;
    char path[PATH_MAX];
    if (locate_module(addr, &search, path, sizeof path) != 0)
        return 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    ElfW(Shdr) sh;
    bool found = find_section(fd, name, length, &sh);
    close(fd);
    // A section with address 0 is not loaded into memory, as with debug data, and has no run-time
    // bounds.
    if (!found || sh.sh_addr == 0)
        return 0;
    uintptr_t start = search.bias + sh.sh_addr;
    return want_end ? start + sh.sh_size : start;
}

void *plat_dl_open(const char *path)
{
    // dlopen of null would hand back the program itself.
    if (!path) {
        have_last_error = true;
        copy_cut("no library name given", last_error, sizeof last_error);
        return nullptr;
    }
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    keep_loader_error(handle == nullptr);
    return handle;
}

void *plat_dl_sym(void *handle, const char *name)
{
    if (!handle || !name) {
        have_last_error = true;
        copy_cut(!handle ? "no library handle given" : "no symbol name given",
                 last_error, sizeof last_error);
        return nullptr;
    }
    // Clears text left by an earlier loader call, which would otherwise be taken for a failure of
    // this lookup.
    dlerror();
    void *addr = dlsym(handle, name);
    // A symbol may legitimately have the address 0; only dlerror tells.
    const char *text = dlerror();
    have_last_error = text != nullptr;
    if (text)
        copy_cut(text, last_error, sizeof last_error);
    return addr;
}

bool plat_dl_close(void *handle)
{
    if (!handle) {
        have_last_error = true;
        copy_cut("no library handle given", last_error, sizeof last_error);
        return false;
    }
    bool ok = dlclose(handle) == 0;
    keep_loader_error(!ok);
    return ok;
}

const char *plat_dl_last_error(void)
{
    return have_last_error ? last_error : nullptr;
}
