/*
 * Quotes arguments, replaces the process, walks and extends path lists and limits processor time.
 * A list is walked by passing the position that gen_next_path_element returns back in as the next
 * list, until NULL comes. execv hands on the current environment, so a change to PATH has to be
 * made before gen_execv.
 */
#include "base/genrun.h"

#include <cstring>
#include <string>
#include <unistd.h>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "base/genhost.h"
#include "base/genstr.h"
#include "base/gensys.h"
#include "platform/platspawn.h"

char *gen_quote_arg(const char *arg)
{
    if (!arg)
        return nullptr;
    if (!*arg)
        return gen_strdup("");
    std::string out = "\"";
    for (const char *p = arg; *p;) {
        if (*p == '\\') {
            const char *q = p;
            while (*q == '\\')
                ++q;
            size_t run = static_cast<size_t>(q - p);
            // A run of 1 before a quote gives 3 backslashes and the quote: one pair that reads
            // back as a backslash, then the escaped quote.
            if (*q == '"') {
                // The backslashes and the quote must all come through.
                out.append(2 * run + 1, '\\');
                out += '"';
                p = q + 1;
            } else {
                out.append(run, '\\');
                p = q;
            }
        } else if (*p == '"') {
            out += "\\\"";
            ++p;
        } else {
            out += *p++;
        }
    }
    out += '"';
    auto *s = static_cast<char *>(gen_calloc_hook(out.size() + 1, 1));
    memcpy(s, out.c_str(), out.size());
    return s;
}

int32_t gen_execv(const char *path, char *const *argv)
{
    return execv(path, argv);
}

const char *gen_next_path_element(const char *list, char *buffer, int32_t n)
{
    if (!list || !buffer || n < 0)
        return nullptr;
    while (*list == ':')
        ++list;
    int32_t copied = 0;
    while (*list && *list != ':' && copied < n)
        buffer[copied++] = *list++;
    buffer[copied] = '\0';
    // Empty elements were skipped above, so nothing copied means the list has ended or n was 0.
    if (copied == 0)
        return nullptr;
    // Drops what did not fit, so that the next call does not take the tail of a long element for a
    // new one.
    while (*list && *list != ':')
        ++list;
    return list;
}

void gen_path_prepend_progdir(void)
{
    const char *dir = gen_getprogdir();
    const char *path = gen_getenv("PATH", nullptr);
    std::string value = dir ? dir : "";
    value += ':';
    if (path)
        value += path;
    gen_setenv("PATH", value.c_str());
}

void gen_set_cpu_time_limit(uint32_t seconds)
{
    int32_t error = plat_set_cpu_limit(seconds);
    if (error != 0)
        gen_fatal(1, "could not set information of job object: %d", error);
}
