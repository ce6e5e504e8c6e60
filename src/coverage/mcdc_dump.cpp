// MC/DC section records and dump files (see mcdc_dump.h).
#include "coverage/mcdc_dump.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/genalloc.h"
#include "base/genexcerpt.h"
#include "base/genout.h"
#include "base/genoutfile.h"
#include "base/genviewpath.h"
#include "sim/simblock.h"
#include "sim/simstate.h"
#include "tcserv/records/tcs_id.h"

namespace {

struct McdcSectionRecord {
    uint64_t address = 0;
    uint64_t size = 0;

    bool recorded() const { return address != 0 && size != 0; }
};

McdcSectionRecord dcz_record, mcdcz_record;

// An error with the system's error text appended.
void SystemError(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    gen_message_hook(GEN_MSG_ERROR + GEN_MSG_ERRNO, format, ap);
    va_end(ap);
}

} // namespace

void mcdc_save_sec_info(const char *name, uint64_t address, uint64_t size)
{
    McdcSectionRecord *record = nullptr;
    if (name && std::strcmp(name, ".qvdcz") == 0)
        record = &dcz_record;
    else if (name && std::strcmp(name, ".qvmcdcz") == 0)
        record = &mcdcz_record;
    if (!record) {
        gen_error("unrecognized section %s passed to mcdc_save_sec_info", name ? name : "");
        return;
    }
    record->address = address;
    record->size = size;
}

void McdcResetSections(void)
{
    dcz_record = McdcSectionRecord();
    mcdcz_record = McdcSectionRecord();
}

void McdcDumpSection(const char *path, const char *section, uint64_t address, uint64_t size)
{
    const std::string name = std::string(path ? path : "") + section;
    // The block read takes a 32-bit count; a larger section cannot be read.
    uint8_t *buffer = size != 0 && size <= UINT32_MAX
                          ? static_cast<uint8_t *>(gen_calloc_hook(size, 1))
                          : nullptr;
    if (size != 0 &&
        (!buffer || ReadBlock(TcsIdFromPid(0), 0x40, address, static_cast<uint32_t>(size), 0,
                              buffer) != 1)) {
        gen_error("error reading from %s in memory", section);
        gen_free_hook(buffer);
        // Last run's file would be read as this run's counters.
        if (gen_remove(name.c_str()) != 0 && errno != ENOENT)
            SystemError("removing %s", gen_excerpt(name.c_str()).c_str());
        return;
    }
    // An earlier run's file is replaced (a name with other links gets a
    // file of its own); a link, a pipe or a directory put in its place is
    // refused, so that the counters never land elsewhere.
    static const OwnOutputWords kCounterWords = {GEN_MSG_ERROR, "opening ", " for writing",
                                                 GEN_MSG_ERROR, "writing ", ""};
    OwnOutputFile out(name, "wb", kCounterWords);
    if (out.is_open()) {
        out.write(buffer, size);
        out.close();
    }
    gen_free_hook(buffer);
}

void McdcDumpSections(const char *executable_path)
{
    if (!dcz_record.recorded() && !mcdcz_record.recorded())
        return;
    ++DebuggerAccessDepth;
    McdcDumpSection(executable_path, ".qvdcz", dcz_record.address, dcz_record.size);
    McdcDumpSection(executable_path, ".qvmcdcz", mcdcz_record.address, mcdcz_record.size);
    --DebuggerAccessDepth;
}
