/*
 * Unpacks an archive of symbol files by running an external archiver through the client's command
 * call, then hands the paths to the caller. ST_ExtractArchive picks a directory, has the archiver
 * write its listing to a scratch file, checks the names, and extracts the members one command at a
 * time. ST_ExtractSymbolArchive runs it and sorts the paths by suffix, accepting just the expected
 * set. The path list owns its strings and ends in null; ST_RemoveExtractedFiles takes it back and
 * works out the directory from its first entry.
 */
#include "symtab/files/starchive.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/gendir.h"
#include "base/genhost.h"
#include "base/genout.h"
#include "base/genpath.h"
#include "base/gensafefile.h"
#include "base/genstr.h"
#include "base/gentemp.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stsymtab.h"

namespace {

enum : int32_t {
    OPT_REPORT_ARCHIVE_EXTRACTIONS = 10,
    OPT_LIBST_TEMP_DIR = 11,
};

// Stops at the first null, so the array needs its terminator. The strings and the array are freed,
// but the files they name stay on disk.
void free_list(char **list)
{
    if (!list)
        return;
    for (char **p = list; *p; ++p)
        gen_free_hook(*p);
    gen_free_hook(list);
}

bool has_suffix(const char *path, const char *suffix)
{
    // The length test comes first, so path + n - m cannot point before the start of a short path.
    size_t n = strlen(path), m = strlen(suffix);
    return n >= m && gen_strequal(path + n - m, suffix);
}

// The listing, one member per line; false when it cannot be read or names
// a member that is not a plain base name.
bool read_listing(const char *listFile, const char *archive, std::vector<std::string> *names)
{
    FILE *f = gen_fsopen(listFile, "rt");
    if (!f) {
        gen_perror("Can not open archive list file \"%s\"", listFile);
        return false;
    }
    std::string line;
    bool ok = true;
    int c;
    bool more = true;
    while (more) {
        c = getc(f);
        if (c == EOF || c == '\n') {
            while (!line.empty() && line.back() == '\r')
                line.pop_back();
            // A blank line counts as an empty member name and is refused, while the end of the
            // file after a final newline adds nothing. "a\nb" and "a\nb\n" both give two names;
            // "a\n\nb" fails at the second line.
            if (!line.empty() || c != EOF) {
                if (!ST_IsPlainMemberName(line.c_str())) {
                    ST_Error("refusing member \"%s\" of \"%s\": not a plain file name", line.c_str(), archive);
                    ok = false;
                    break;
                }
                names->push_back(line);
            }
            line.clear();
            more = c != EOF;
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    fclose(f);
    return ok;
}

}  // namespace

bool ST_IsPlainMemberName(const char *name)
{
    // "." and ".." need their own test because the character check below accepts dots.
    if (!name || !*name || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return false;
    for (const char *p = name; *p; ++p) {
        // Explicit ranges are used instead of isalnum, so the result does not depend on the
        // locale.
        char c = *p;
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                     c == '_' || c == '-' || c == '+';
        if (!plain)
            return false;
    }
    // A leading '-' would read as an option of the archiver.
    return name[0] != '-';
}

int32_t ST_ExtractArchive(ST_SymTab *symTab, const char *archiver, const char *archive, int32_t *count,
                          char ***list)
{
    *list = nullptr;
    *count = 0;
    char *dir = nullptr;
    bool ownDir = false;
    if (STConfig_GetOption(OPT_LIBST_TEMP_DIR)) {
        // This directory has a fixed name and may hold the files of other extractions, so ownDir
        // stays false and a failure below leaves it in place.
        dir = gen_path_join(gen_getcwd(), "libst_temps");
        if (!dir || gen_mkdir(dir, 0777) != 0) {
            gen_free_hook(dir);
            *count = -1;
            return 1;
        }
    } else {
        dir = gen_mktempdir(0700);
        if (!dir) {
            *count = -1;
            return 1;
        }
        ownDir = true;
    }
    char *listFile = gen_tmpnam_prefix("axl");
    std::vector<std::string> names;
    char **paths = nullptr;
    bool ok = listFile != nullptr;
    if (ok && gen_exe_exists(archiver) != 1) {
        gen_perror("Cannot exec \"%s\"", archiver ? archiver : "");
        ok = false;
    }
    if (ok) {
        std::string cmd = std::string(archiver) + " t " + (archive ? archive : "");
        ok = STClient_system(symTab, cmd.c_str(), listFile) == 0;
    }
    if (ok) {
        ok = read_listing(listFile, archive ? archive : "", &names);
    }
    // The listing is removed whether or not it could be read; the name itself is freed at the end.
    if (listFile)
        gen_force_unlink(listFile);
    if (ok) {
        // The extra zeroed entry is the terminator. All paths are built before the first
        // extraction, so the cleanup after a failure also covers a member that was only partly
        // written.
        paths = static_cast<char **>(gen_calloc_hook(names.size() + 1, sizeof(char *)));
        for (size_t k = 0; k < names.size(); ++k)
            paths[k] = gen_path_join(dir, names[k].c_str());
        for (size_t k = 0; ok && k < names.size(); ++k) {
            std::string cmd = std::string(archiver) + " x " + (archive ? archive : "") + " " + paths[k];
            ok = STClient_system(symTab, cmd.c_str(), nullptr) == 0;
        }
    }
    if (ok && STConfig_GetOption(OPT_REPORT_ARCHIVE_EXTRACTIONS))
        ST_Report("Extracted \"%s\" to \"%s\"", archive ? archive : "", dir);
    if (!ok) {
        // What was extracted before the failure goes again, with the
        // directory made for it.
        for (int32_t k = 0; paths && k < static_cast<int32_t>(names.size()); ++k)
            gen_force_unlink(paths[k]);
        // rmdir removes only an empty directory, so it has to follow the unlinks.
        if (ownDir)
            rmdir(dir);
        free_list(paths);
        paths = nullptr;
        *count = -1;
    } else {
        *count = static_cast<int32_t>(names.size());
        *list = paths;
    }
    gen_free_hook(listFile);
    gen_free_hook(dir);
    return ok ? 0 : 1;
}

int32_t ST_ExtractSymbolArchive(ST_SymTab *symTab, const char *archiver, const char *archive, char ***list,
                                int32_t *iExec, int32_t *iDnm, int32_t *iQfl)
{
    *iExec = *iDnm = *iQfl = -1;
    int32_t count = 0;
    // A failed extraction has already cleared the list, so the removal call finds nothing left to
    // free.
    if (ST_ExtractArchive(symTab, archiver, archive, &count, list) != 0) {
        ST_RemoveExtractedFiles(symTab, list);
        return 1;
    }
    // The indexes are collected in locals so that the caller's three stay -1 until the whole set
    // is accepted.
    int32_t exec = -1, dnm = -1, dla = -1, qfl = -1;
    bool complete = true;
    for (int32_t k = 0; k < count && complete; ++k) {
        const char *p = (*list)[k];
        int32_t *slot;
        if (has_suffix(p, ".txt"))
            continue;
        if (has_suffix(p, ".dnm"))
            slot = &dnm;
        else if (has_suffix(p, ".dla"))
            slot = &dla;
        else if (has_suffix(p, ".qfl"))
            slot = &qfl;
        else
            slot = &exec;
        // A second member of the same kind ends the search. Any name without a known suffix counts
        // as the executable, so "prog" together with "readme" is refused. With prog, prog.dnm,
        // prog.dla and notes.txt in that order, iExec is 0, iDnm is 1 and iQfl stays -1.
        if (*slot != -1)
            complete = false;
        else
            *slot = k;
    }
    // The .dla is required, but its index is not passed back.
    if (complete && exec != -1 && dnm != -1 && dla != -1) {
        *iExec = exec;
        *iDnm = dnm;
        *iQfl = qfl;
        return 0;
    }
    ST_Error("Expected \"%s\" to contain a .dnm, .dla, an exec, an optional .qfl, and optional .txt files",
             archive ? archive : "");
    ST_RemoveExtractedFiles(symTab, list);
    return 1;
}

int32_t ST_RemoveExtractedFiles(ST_SymTab *, char ***list)
{
    if (!list)
        return 0;
    char **files = *list;
    if (files && files[0]) {
        // The directory has to be taken before the loop, which frees files[0].
        char *dir = gen_dirname(files[0]);
        if (STConfig_GetOption(OPT_REPORT_ARCHIVE_EXTRACTIONS))
            ST_Report("Removing \"%s\"", dir ? dir : "");
        for (char **p = files; *p; ++p) {
            gen_force_unlink(*p);
            gen_free_hook(*p);
            *p = nullptr;
        }
        // The result is ignored: a directory that still holds other files simply stays.
        if (dir)
            rmdir(dir);
        gen_free_hook(dir);
    }
    gen_free_hook(files);
    *list = nullptr;
    return 0;
}
