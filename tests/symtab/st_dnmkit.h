// Test kit: writes a program symbol file from a compact description through
// the library's own writer. Strings are interned into the string table;
// every other table starts empty.
#ifndef OSTRIX_TESTS_SYMTAB_ST_DNMKIT_H
#define OSTRIX_TESTS_SYMTAB_ST_DNMKIT_H

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "symtab/stdnm.h"
#include "target/gadr.h"

namespace st_kit {

struct Section {
    std::string name;
    uint32_t start;
    uint32_t end;
    uint8_t sc = 1;
};

struct Label {
    std::string name;
    uint32_t address;
    int64_t size = 4;
    uint8_t sc = 1;
    uint8_t llc = 0;
};

struct Attribute {
    std::string name;
    std::string value;
};

struct DloFile {
    std::string name;
    uint8_t language = 1;
};

struct Dnm {
    uint32_t version = 43;
    uint8_t addressMode = GADR_MODE_32BIT;
    uint8_t searchFirst = 0;
    uint8_t sectionsOverlap = 0;
    std::vector<Section> sections = {};
    std::vector<Label> labels = {};
    std::vector<DloFile> dloFiles = {};
    std::vector<Attribute> attributes = {};
};

class Writer {
public:
    explicit Writer(const Dnm &desc) : desc_(desc) { strings_.push_back('\0'); }

    // Writes the file at path; 0 on success.
    int32_t write(const std::string &path)
    {
        STDnm *d = static_cast<STDnm *>(gen_calloc_hook(1, sizeof(STDnm)));
        d->allocated = 1;
        d->refCount = 1;
        d->version = desc_.version;
        d->path = gen_strdup(path.c_str());
        d->name = gen_strdup(path.c_str());
        d->addressMode = desc_.addressMode;
        d->textUnitBytes = d->dataUnitBytes = 1;
        d->valueS = d->valueT = ~0u;
        d->flagByteJ = desc_.searchFirst;
        d->headerSectionsOverlap = desc_.sectionsOverlap;
        gadr_set_invalid(d->secondAddress);
        STDnm_InitFields(d);
        for (const Section &s : desc_.sections)
            intern(s.name);
        for (const Label &l : desc_.labels)
            intern(l.name);
        for (const DloFile &f : desc_.dloFiles)
            intern(f.name);
        for (const Attribute &a : desc_.attributes) {
            intern(a.name);
            intern(a.value);
        }
        STDnm_TableSizeTo(d, STDNM_STRINGS, static_cast<int32_t>(strings_.size()));
        memcpy(d->strings, strings_.data(), strings_.size());
        STDnm_TableSizeTo(d, STDNM_SECTIONS, static_cast<int32_t>(desc_.sections.size()));
        for (size_t k = 0; k < desc_.sections.size(); ++k) {
            ST_Section &x = d->sections[k];
            x.name = offsets_[desc_.sections[k].name];
            gadr_from_u32(x.start, desc_.sections[k].start);
            gadr_from_u32(x.end, desc_.sections[k].end);
            x.sc = desc_.sections[k].sc;
            x.iSection = static_cast<int32_t>(k);
            x.indexB = x.indexC = -1;
            x.flags = 2;
        }
        STDnm_TableSizeTo(d, STDNM_LABELS, static_cast<int32_t>(desc_.labels.size()));
        for (size_t k = 0; k < desc_.labels.size(); ++k) {
            ST_LinkLabel &x = d->linkLabels[k];
            x.useName = x.mangledName = x.linkName = offsets_[desc_.labels[k].name];
            gadr_from_u32(x.address, desc_.labels[k].address);
            x.size = desc_.labels[k].size;
            x.sc = desc_.labels[k].sc;
            x.llc = desc_.labels[k].llc;
            x.iDbg = x.iSym = x.iSourceFile = x.iSection = -1;
        }
        STDnm_TableSizeTo(d, STDNM_DLO_FILES, static_cast<int32_t>(desc_.dloFiles.size()));
        for (size_t k = 0; k < desc_.dloFiles.size(); ++k) {
            ST_DloFile &x = d->dloFiles[k];
            x.name = x.baseName = offsets_[desc_.dloFiles[k].name];
            x.language = desc_.dloFiles[k].language;
            x.iTopLevelSourceFile = x.iLibrary = -1;
        }
        STDnm_TableSizeTo(d, STDNM_ATTRIBUTES, static_cast<int32_t>(desc_.attributes.size()));
        for (size_t k = 0; k < desc_.attributes.size(); ++k) {
            d->attributes[k].name = offsets_[desc_.attributes[k].name];
            d->attributes[k].value = offsets_[desc_.attributes[k].value];
        }
        int32_t r = STDnm_Write(d);
        STDnm_Free(d);
        return r;
    }

private:
    void intern(const std::string &s)
    {
        if (offsets_.count(s))
            return;
        offsets_[s] = strings_.size();
        strings_.insert(strings_.end(), s.begin(), s.end());
        strings_.push_back('\0');
    }

    Dnm desc_;
    std::vector<char> strings_;
    std::map<std::string, ST_Iss> offsets_;
};

inline void write_dnm(const Dnm &desc, const std::string &path)
{
    ASSERT_EQ(Writer(desc).write(path), 0);
}

}  // namespace st_kit

#endif  // OSTRIX_TESTS_SYMTAB_ST_DNMKIT_H
