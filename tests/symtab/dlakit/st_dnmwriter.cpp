// The program symbol file writer of the test kit.
#include <cstring>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "symtab/core/stlist.h"
#include "symtab/core/stlookup.h"
#include "symtab/core/stname.h"
#include "symtab/dlakit/st_dlakit.h"
#include "symtab/files/stdnm.h"

namespace st_kit {

namespace {

// Sizes an index table and fills it with 0 to n - 1, the starting permutation for a sort: n = 3
// gives 0, 1, 2.
void identity(STDnm *d, int32_t table, int32_t n)
{
    STDnm_TableSizeTo(d, table, n);
    int32_t *e = static_cast<int32_t *>(*STDnm_TablePointerSlot(d, table));
    for (int32_t k = 0; k < n; ++k)
        e[k] = k;
}

// Sorts the int32_t positions in the table, not the records they refer to. The table must already
// be filled, normally by identity, and d is handed on so that the comparator can reach the
// records.
void sort_index(STDnm *d, int32_t table, gen_compare_fn compare)
{
    ST_Sort(d, *STDnm_TablePointerSlot(d, table), *STDnm_TableCountSlot(d, table), sizeof(int32_t), compare,
            nullptr);
}

// Every index in the order the lookups expect, through the library's
// comparators; the overlap flag and code-label count as the reader
// will find them.
void sort_indexes(STDnm *d)
{
    STDnm_SortSections(d);
    d->headerSectionsOverlap = d->sectionsOverlap;
    // Renumbers after the sort, since the numbers write gave out follow the order of the
    // description.
    for (int32_t k = 0; k < d->sectionsCount; ++k)
        d->sections[k].iSection = k;
    // The sections themselves are sorted by now, so the plain sequence serves as the address index
    // without a sort of its own.
    identity(d, STDNM_SECTIONS_BY_ADR, d->sectionsCount);
    for (int32_t t : {STDNM_LABELS_BY_ADR, STDNM_LABELS_BY_USE_NAME, STDNM_LABELS_BY_MANGLED_NAME,
                      STDNM_LABELS_BY_LINK_NAME})
        identity(d, t, d->linkLabelsCount);
    STDnm_SortLinkLabelsByAdr(d);
    // Copied after the label sort, which has to come first for the count to match the sorted
    // index.
    d->headerLeadingCodeLabels = d->leadingCodeLabels;
    sort_index(d, STDNM_LABELS_BY_USE_NAME, STDnm_CompareLinkLabelsByUseName);
    sort_index(d, STDNM_LABELS_BY_MANGLED_NAME, STDnm_CompareLinkLabelsByMangledName);
    sort_index(d, STDNM_LABELS_BY_LINK_NAME, STDnm_CompareLinkLabelsByLinkName);
    // Counts first, because the table needs its size before it is filled. What decides is iDbg,
    // not the file-local flag: in a program from DnmOfProgram the global procedures are listed too
    // and the data objects are not.
    int32_t statics = 0;
    for (int32_t k = 0; k < d->linkLabelsCount; ++k)
        statics += d->linkLabels[k].iDbg >= 0;
    STDnm_TableSizeTo(d, STDNM_STATIC_LABELS, statics);
    // k walks the labels and m the places filled: iDbg values 0, -1, 1 give the entries 0 and 2.
    for (int32_t k = 0, m = 0; k < d->linkLabelsCount; ++k)
        if (d->linkLabels[k].iDbg >= 0)
            d->staticLabels[m++] = k;
    sort_index(d, STDNM_STATIC_LABELS, STDnm_CompareStaticLinkLabels);
    // Stubs, types and source files follow the same pattern: every index is filled with the
    // sequence first and then sorted by its own key.
    identity(d, STDNM_STUBS_BY_ADR, d->stubsCount);
    identity(d, STDNM_STUBS_BY_LINK_NAME, d->stubsCount);
    STDnm_SortStubsByAdr(d);
    sort_index(d, STDNM_STUBS_BY_LINK_NAME, STDnm_CompareStubsByLinkName);
    identity(d, STDNM_TYPES_BY_USE_NAME, d->typesCount);
    identity(d, STDNM_TYPES_BY_MANGLED_NAME, d->typesCount);
    sort_index(d, STDNM_TYPES_BY_USE_NAME, STDnm_CompareTypesByUseName);
    sort_index(d, STDNM_TYPES_BY_MANGLED_NAME, STDnm_CompareTypesByMangledName);
    identity(d, STDNM_FILES_BY_BASE_NAME, d->sourceFilesCount);
    identity(d, STDNM_FILES_BY_REL_NAME, d->sourceFilesCount);
    identity(d, STDNM_FILES_BY_FULL_NAME, d->sourceFilesCount);
    sort_index(d, STDNM_FILES_BY_BASE_NAME, STDnm_CompareFilesByBaseName);
    sort_index(d, STDNM_FILES_BY_REL_NAME, STDnm_CompareFilesByRelName);
    sort_index(d, STDNM_FILES_BY_FULL_NAME, STDnm_CompareFilesByFullName);
}

}  // namespace

Writer::Writer(const Dnm &desc) : desc_(desc)
{
    // Puts a NUL at offset 0, so that 0 can stand for "no string" in the records; the first
    // interned string gets offset 1.
    strings_.push_back('\0');
}

// Works in a fixed order: header fields, strings, records, indexes, output. The records refer to
// strings by offsets_, so each name must be interned before the string table is copied. A name
// left out would raise no error: operator[] on the map would quietly give 0. A second call finds
// the strings known and uses the same offsets.
int32_t Writer::write(const std::string &path)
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
    d->execTimeStamp = desc_.execTimeStamp;
    // An empty marker becomes a null pointer, not an empty string.
    d->magic = desc_.magic.empty() ? nullptr : gen_strdup(desc_.magic.c_str());
    d->updateMagic = desc_.updateMagic.empty() ? nullptr : gen_strdup(desc_.updateMagic.c_str());
    d->updateFlag = desc_.updateFlag;
    d->selfUpdate = desc_.selfUpdate;
    d->runTimeRelocation = desc_.runTimeRelocation;
    d->objectModuleFormat = desc_.objectModuleFormat;
    d->objectModuleType = desc_.objectModuleType;
    STDnm_InitFields(d);
    for (const Section &s : desc_.sections)
        intern(s.name);
    for (const Label &l : desc_.labels) {
        intern(l.name);
        // An empty linkName means the label's name, which is interned already.
        if (!l.linkName.empty())
            intern(l.linkName);
    }
    for (const DloFile &f : desc_.dloFiles) {
        intern(f.name);
        // Optional markers are tested here because intern would give even an empty string an
        // offset of its own; the record loop below makes the same test and writes 0.
        if (!f.magic.empty())
            intern(f.magic);
        if (!f.replacedMagic.empty())
            intern(f.replacedMagic);
    }
    for (const Attribute &a : desc_.attributes) {
        intern(a.name);
        intern(a.value);
    }
    for (const Stub &x : desc_.stubs)
        intern(x.name);
    for (const Type &x : desc_.types)
        intern(x.name);
    for (const SourceFile &x : desc_.sourceFiles) {
        intern(x.baseName);
        intern(x.relName);
        intern(x.fullName);
    }
    for (const HashDefine &h : desc_.hashDefines) {
        intern(h.name);
        intern(h.value);
    }
    STDnm_TableSizeTo(d, STDNM_STRINGS, static_cast<int32_t>(strings_.size()));
    // Strings interned after this copy would not reach the file.
    memcpy(d->strings, strings_.data(), strings_.size());
    STDnm_TableSizeTo(d, STDNM_SECTIONS, static_cast<int32_t>(desc_.sections.size()));
    for (size_t k = 0; k < desc_.sections.size(); ++k) {
        ST_Section &x = d->sections[k];
        x.name = offsets_[desc_.sections[k].name];
        gadr_from_u32(x.start, desc_.sections[k].start);
        gadr_from_u32(x.end, desc_.sections[k].end);
        x.sc = desc_.sections[k].sc;
        // Provisional: sort_indexes numbers the sections again once they are in order.
        x.iSection = static_cast<int32_t>(k);
        x.indexB = x.indexC = -1;
        x.flags = 2;
    }
    STDnm_TableSizeTo(d, STDNM_LABELS, static_cast<int32_t>(desc_.labels.size()));
    for (size_t k = 0; k < desc_.labels.size(); ++k) {
        ST_LinkLabel &x = d->linkLabels[k];
        // All three names share one offset; the link name is replaced below when the description
        // gives its own.
        x.useName = x.mangledName = x.linkName = offsets_[desc_.labels[k].name];
        if (!desc_.labels[k].linkName.empty())
            x.linkName = offsets_[desc_.labels[k].linkName];
        x.flagsC = desc_.labels[k].flagsC;
        gadr_from_u32(x.address, desc_.labels[k].address);
        x.size = desc_.labels[k].size;
        x.sc = desc_.labels[k].sc;
        x.llc = desc_.labels[k].llc;
        x.flagsA = desc_.labels[k].flagsA;
        x.flagsB = desc_.labels[k].flagsB;
        x.iDbg = desc_.labels[k].iDbg;
        x.iSym = desc_.labels[k].iSym;
        x.iSourceFile = x.iSection = -1;
    }
    STDnm_TableSizeTo(d, STDNM_DLO_FILES, static_cast<int32_t>(desc_.dloFiles.size()));
    for (size_t k = 0; k < desc_.dloFiles.size(); ++k) {
        ST_DloFile &x = d->dloFiles[k];
        x.name = x.baseName = offsets_[desc_.dloFiles[k].name];
        x.language = desc_.dloFiles[k].language;
        x.iLibrary = -1;
        x.flags0 = desc_.dloFiles[k].flags0;
        x.flags1 = desc_.dloFiles[k].flags1;
        x.status = desc_.dloFiles[k].status;
        x.dlaOffset = desc_.dloFiles[k].dlaOffset;
        // Tests before the lookup, in step with the interning above, so that a record without a
        // marker holds 0.
        x.magic = desc_.dloFiles[k].magic.empty() ? 0 : offsets_[desc_.dloFiles[k].magic];
        x.replacedMagic = desc_.dloFiles[k].replacedMagic.empty() ? 0 : offsets_[desc_.dloFiles[k].replacedMagic];
        x.timeStamp = desc_.dloFiles[k].timeStamp;
        x.iTopLevelSourceFile = desc_.dloFiles[k].iTopLevelSourceFile;
    }
    STDnm_TableSizeTo(d, STDNM_TYPES, static_cast<int32_t>(desc_.types.size()));
    for (size_t k = 0; k < desc_.types.size(); ++k) {
        ST_Type &x = d->types[k];
        x.useName = x.mangledName = offsets_[desc_.types[k].name];
        x.stm = desc_.types[k].stm;
        x.flags = desc_.types[k].flags;
        x.iDbg = x.iSym = 0;
    }
    STDnm_TableSizeTo(d, STDNM_FILES, static_cast<int32_t>(desc_.sourceFiles.size()));
    for (size_t k = 0; k < desc_.sourceFiles.size(); ++k) {
        ST_SourceFile &x = d->sourceFiles[k];
        x.baseName = offsets_[desc_.sourceFiles[k].baseName];
        x.relName = offsets_[desc_.sourceFiles[k].relName];
        x.fullName = offsets_[desc_.sourceFiles[k].fullName];
        x.language = desc_.sourceFiles[k].language;
        x.index = -1;
        x.iDbg = desc_.sourceFiles[k].iDbg;
        x.iFile = desc_.sourceFiles[k].iFile;
    }
    STDnm_TableSizeTo(d, STDNM_ATTRIBUTES, static_cast<int32_t>(desc_.attributes.size()));
    for (size_t k = 0; k < desc_.attributes.size(); ++k) {
        d->attributes[k].name = offsets_[desc_.attributes[k].name];
        d->attributes[k].value = offsets_[desc_.attributes[k].value];
    }
    STDnm_TableSizeTo(d, STDNM_STUBS, static_cast<int32_t>(desc_.stubs.size()));
    for (size_t k = 0; k < desc_.stubs.size(); ++k) {
        d->stubs[k].linkName = offsets_[desc_.stubs[k].name];
        gadr_from_u32(d->stubs[k].address, desc_.stubs[k].address);
        d->stubs[k].size = desc_.stubs[k].size;
        d->stubs[k].iSection = -1;
    }
    // The hash table is written just when there are defines. hashBuckets must then be above 0, as
    // it is the divisor that picks the bucket.
    if (!desc_.hashDefines.empty()) {
        d->flagByteR = 1;  // rotating hash
        STDnm_TableSizeTo(d, STDNM_HASH_DEFINE_HASHS, desc_.hashBuckets);
        // -1 ends a chain. The heads need it before the first define is linked, because that
        // define copies its bucket's head into iPrev.
        for (int32_t b = 0; b < desc_.hashBuckets; ++b)
            d->hashDefineHashs[b] = -1;
        STDnm_TableSizeTo(d, STDNM_HASH_DEFINES, static_cast<int32_t>(desc_.hashDefines.size()));
        for (size_t k = 0; k < desc_.hashDefines.size(); ++k) {
            ST_HashDefine &h = d->hashDefines[k];
            h.name = offsets_[desc_.hashDefines[k].name];
            h.value = offsets_[desc_.hashDefines[k].value];
            h.iFile = h.iLine = h.iCol = -1;
            uint32_t bucket = ST_HashName(desc_.hashDefines[k].name.c_str(), nullptr) %
                              static_cast<uint32_t>(desc_.hashBuckets);
            // Links the define in at the head of its chain, so the latest comes first. If defines
            // 0 and 2 share a bucket, its head ends as 2, define 2 has iPrev 0 and define 0 has
            // iPrev -1.
            h.iPrev = d->hashDefineHashs[bucket];
            d->hashDefineHashs[bucket] = static_cast<int32_t>(k);
        }
    }
    // Sorting waits until the records and strings are in place, as the comparators work on them.
    sort_indexes(d);
    sort_offsets(d);
    // The result is kept so that d is freed whether or not the write succeeded.
    int32_t r = STDnm_Write(d);
    STDnm_Free(d);
    return r;
}

// Builds the index of modules by archive offset if the description asks for it. The module records
// stay where they are, so the iDbg numbers in labels and source files remain valid. Members at
// offsets 900, 500 and 68 give the index 2, 1, 0.
void Writer::sort_offsets(STDnm *d) const
{
    if (!desc_.dloFilesByOffset)
        return;
    identity(d, STDNM_DLO_FILES_BY_OFFSET, d->dloFilesCount);
    sort_index(d, STDNM_DLO_FILES_BY_OFFSET, STDnm_CompareDloFilesByOffset);
}

// Stores a string once and remembers its offset; a repeated string changes nothing. An empty
// string is stored as a lone NUL with an offset above 0, unlike in the debug files' string table,
// where it is handle 0.
void Writer::intern(const std::string &s)
{
    if (offsets_.count(s))
        return;
    // The offset is the size before the bytes are appended: "main" as the first string gets 1, and
    // the next new one 6.
    offsets_[s] = strings_.size();
    strings_.insert(strings_.end(), s.begin(), s.end());
    strings_.push_back('\0');
}

}  // namespace st_kit
