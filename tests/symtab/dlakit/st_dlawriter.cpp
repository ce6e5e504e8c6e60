// The per-object debug files of the test kit and the .dla archive that
// holds them, with the program symbol file that points into it.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "objfile/ar_member.h"
#include "symtab/dlakit/st_dlakit.h"
#include "symtab/files/stdbo.h"
#include "symtab/files/stxof.h"

namespace st_kit {

namespace {

// Actual Calls flag bits: the first byte, then the second byte from bit 8.
enum : uint16_t {
    CALL_IS_CALL = 1,
    CALL_BY_NAME = 4,
    CALL_USER_STACK = 64,
    CALL_INCOMPLETE_STACK = 128,
    CALL_USER_CALLS = 1 << 8,
    CALL_ANNOTATION = 8 << 8,
    // Marks both ends of a block in the Actual Calls table: with a name handle it opens a
    // function's block, with name 0 it closes the block.
    CALL_FUNCTION_HEAD = 4 << 8,
};
// The by-name record whose callees are the address-taken functions.
const char kAddressTaken[] = "<<address_taken>>";

enum : uint8_t {
    SC_TEXT = 1,
    ST_PROC_BEGIN = 6,
    ST_BLOCK_END = 8,
    DLO_HAS_ACTUAL_CALLS = 128,
    LLC_DATA = 1,
    LLC_PROCEDURE = 2,
    SC_DATA = 2,
};

// String table of one debug file. A handle is the byte offset of a NUL-terminated string, and a
// repeated string gets its first handle back. In a new table "a.c" gets handle 1 and fills bytes 1
// to 4 with its NUL, so the next new string gets handle 5.
class Strings {
public:
    Strings() { bytes_.push_back('\0'); }
    ST_Iss add(const std::string &s)
    {
        // Handle 0 is the NUL byte the constructor put there, so an empty string takes no room.
        if (s.empty())
            return 0;
        auto it = handles_.find(s);
        if (it != handles_.end())
            return it->second;
        ST_Iss h = static_cast<ST_Iss>(bytes_.size());
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        bytes_.push_back('\0');
        handles_[s] = h;
        return h;
    }
    const std::vector<char> &bytes() const { return bytes_; }

private:
    std::vector<char> bytes_;
    std::map<std::string, ST_Iss> handles_;
};

// Sizes table i of d to n entries and returns its storage. T must be the record type that table i
// holds, as the cast checks nothing. The slot is read after the sizing so that the pointer belongs
// to the sized table.
template <class T>
T *table(STDbg *d, int32_t i, size_t n)
{
    STDbg_TableSizeTo(d, i, static_cast<int32_t>(n));
    return static_cast<T *>(*STDbg_TablePointerSlot(d, i));
}

gadr address(uint32_t v)
{
    gadr a{};
    gadr_from_u32(a, v);
    return a;
}

// "src/lib/a.c" gives "a.c"; a path without a slash comes back whole.
std::string base_name(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// BuildDbg asks this before writing the Actual Calls table and DnmOfProgram before setting the
// module's flag, so record and debug file agree. One known frame, one call or one address-taken
// function is enough, unless noCallInfo rules the table out.
bool has_call_info(const Module &m)
{
    if (m.noCallInfo)
        return false;
    for (const Proc &p : m.procs)
        if (p.frameSize >= 0 || !p.calls.empty())
            return true;
    return !m.addressTaken.empty();
}

void fail(std::string *error, const std::string &text)
{
    if (error)
        *error = text;
}

// The debug file's bytes as STDbg_Write gives them.
bool dbg_bytes(STDbg *d, std::vector<uint8_t> *out)
{
    // STDbg_Write needs a stream, so the bytes go through a temporary file, which the system
    // removes when it is closed.
    FILE *f = tmpfile();
    if (!f)
        return false;
    // The seek takes reading back to the start; C also requires a repositioning between writing to
    // a stream and reading from it.
    bool ok = STDbg_Write(d, f, d->name) == 0 && fseek(f, 0, SEEK_SET) == 0;
    // An int, so that a data byte 0xFF stays distinct from EOF.
    int c;
    while (ok && (c = fgetc(f)) != EOF)
        out->push_back(static_cast<uint8_t>(c));
    fclose(f);
    return ok;
}

}  // namespace

// The text depends on the module's names and the time alone. WriteProgram and DnmOfProgram call
// this separately and must pass the same time for the two markers to match. A null from the
// encoder becomes an empty marker.
std::string ModuleMarker(const Module &m, int32_t timeStamp)
{
    char *text = ST_EncodeXof(1, m.source.c_str(), m.name.c_str(), timeStamp, 0, '.');
    std::string marker = text ? text : "";
    gen_free_hook(text);
    return marker;
}

// Builds the file in passes: collect the strings, sort and count the stabs and frames, size the
// tables, then fill them. The counts must follow the same conditions as the filling loops, since
// the tables do not grow there.
STDbg *BuildDbg(const Module &m, const std::string &marker, uint32_t version, int32_t iSourceFile)
{
    STDbg *d = STDbg_New();
    d->version = version;
    d->name = gen_strdup(m.name.c_str());
    d->magic = gen_strdup(marker.c_str());
    d->addressMode = GADR_MODE_32BIT;
    d->fIsDlOFile = 1;
    d->hasAddresses = 1;
    d->language = m.language;
    if (m.library)
        d->headerByte14 |= ST_DBG_LIBRARY_MODULE;
    d->iSymGlobal = m.procs.empty() ? -1 : 0;

    // Every name used further down has to be added here, before the bytes are copied into
    // STDBG_STRINGS. The later add calls merely look handles up; a name first added there would
    // get a handle past the end of the copied table.
    Strings strings;
    const ST_Iss source = strings.add(m.source);
    const ST_Iss sourceBase = strings.add(base_name(m.source));
    for (const Proc &p : m.procs) {
        strings.add(p.name);
        for (const std::string &c : p.calls)
            strings.add(c);
    }
    if (!m.addressTaken.empty())
        strings.add(kAddressTaken);
    for (const std::string &t : m.addressTaken)
        strings.add(t);

    // Line stabs of each procedure in address order.
    std::vector<std::vector<LineStab>> stabs;
    size_t stabCount = 0, frameCount = 0;
    int32_t maxLine = 0;
    for (const Proc &p : m.procs) {
        std::vector<LineStab> s = p.stabs;
        // The stable sort keeps stabs with the same offset in the order the description gives
        // them.
        std::stable_sort(s.begin(), s.end(), [](const LineStab &a, const LineStab &b) { return a.offset < b.offset; });
        for (const LineStab &x : s)
            maxLine = std::max(maxLine, x.line);
        stabCount += s.size();
        // Counts the known frames, by the same test that fills the frames table below.
        frameCount += p.frameSize >= 0;
        stabs.push_back(std::move(s));
    }

    char *text = table<char>(d, STDBG_STRINGS, strings.bytes().size());
    memcpy(text, strings.bytes().data(), strings.bytes().size());

    ST_File *file = table<ST_File>(d, STDBG_FILES, 1);
    file->baseName = sourceBase;
    file->relName = file->fullName = source;
    file->iProc = 0;
    file->iProcMax = static_cast<int32_t>(m.procs.size());
    file->language = m.language;
    file->iSourceFile = iSourceFile;
    // One past the largest line: 43 when the last line is 42, and 1 when no procedure has a stab.
    file->iLineMax = maxLine + 1;

    _ST_Sym *syms = table<_ST_Sym>(d, STDBG_SYMS, 2 * m.procs.size());
    ST_Proc *procs = table<ST_Proc>(d, STDBG_PROCS, m.procs.size());
    ST_LineStab *lines = table<ST_LineStab>(d, STDBG_LINES, stabCount);
    d->frameKind = 1;
    ST_Frame *frames = table<ST_Frame>(d, STDBG_FRAMES, frameCount);
    int32_t iStab = 0, iFrame = 0;
    // iStab and iFrame run on across the procedures, so the stabs of procedure k start where those
    // of k - 1 end. Frames have no such fixed relation to k, because a procedure of unknown frame
    // takes no entry.
    for (size_t k = 0; k < m.procs.size(); ++k) {
        const Proc &p = m.procs[k];
        const ST_Iss name = strings.add(p.name);
        // Procedure k owns symbols 2k and 2k + 1. For k = 3 the begin symbol is 6 and its index 8,
        // one past the pair, while the end symbol is 7 and points back to 6. DnmOfProgram computes
        // a label's iSym by the same rule, so the two must change together.
        const int32_t iSym = static_cast<int32_t>(2 * k);
        _ST_Sym &begin = syms[iSym];
        begin.useName = begin.mangledName = begin.linkName = name;
        begin.value = address(p.begin);
        begin.sc = SC_TEXT;
        begin.st = ST_PROC_BEGIN;
        begin.index = iSym + 2;
        begin.lifeTimeIAux = -1;
        _ST_Sym &end = syms[iSym + 1];
        end.value = address(p.end);
        end.sc = SC_TEXT;
        end.st = ST_BLOCK_END;
        end.index = iSym;
        end.lifeTimeIAux = -1;

        ST_Proc &r = procs[k];
        r.useName = r.mangledName = name;
        r.begin = address(p.begin);
        r.end = address(p.end);
        r.iSym = iSym;
        r.iSymMax = iSym + 2;
        // Without stabs the start stays equal to iLineStabMax, which makes the range empty.
        r.iLineStab = r.iLineStabFirstByILine = iStab;
        r.iFile = 0;
        r.iFrameInfo = -1;
        r.flags = p.local ? 1 : 0;
        r.iLine = r.iLineFirstLbrac = r.iLineMax = -1;
        const std::vector<LineStab> &s = stabs[k];
        for (size_t j = 0; j < s.size(); ++j) {
            ST_LineStab &l = lines[iStab + j];
            l.iLine = s[j].line;
            l.dadr = static_cast<int32_t>(s[j].offset);
            l.prevByILine = -1;
            l.flags = 1 | ST_LS_IN_ILINE_AND_ADDRESS_ORDER;
            ST_SetLineStabField(&l, ST_LS_IS_NOT_TEXT_SHIFT, 3, s[j].notText ? 1 : 0);
            ST_SetLineStabField(&l, ST_LS_LCK_SHIFT, 5, s[j].kind);
            if (r.iLine < 0 || s[j].line < lines[r.iLineStabFirstByILine].iLine)
                r.iLineStabFirstByILine = iStab + static_cast<int32_t>(j);
            r.iLine = r.iLine < 0 ? s[j].line : std::min(r.iLine, s[j].line);
            r.iLineMax = std::max(r.iLineMax, s[j].line);
        }
        // The description has no separate value for this field, so it takes the lowest line, or -1
        // without stabs.
        r.iLineFirstLbrac = r.iLine;
        iStab += static_cast<int32_t>(s.size());
        r.iLineStabMax = iStab;
        if (p.frameSize >= 0) {
            frames[iFrame] = {p.frameSize, 0, p.saveMask, 0};
            r.iFrameInfo = iFrame++;
        }
    }

    // Each procedure gets a block: a head with its frame size, its callees, an annotation if it
    // has one, and a closing record.
    if (has_call_info(m)) {
        std::vector<ST_ActualCall> calls;
        for (const Proc &p : m.procs) {
            // An unknown frame is written as size 0, so the flag is what tells it from a function
            // that uses no stack. Such a head is 1024 + 128 = 1152; a known frame set by the user
            // gives 1024 + 64 = 1088.
            const bool incomplete = p.frameSize < 0 || p.incompleteStack;
            const uint16_t head = CALL_FUNCTION_HEAD | (incomplete ? CALL_INCOMPLETE_STACK : 0) |
                                  (p.userStack ? CALL_USER_STACK : 0) | (p.userCalls ? CALL_USER_CALLS : 0);
            calls.push_back({head, p.frameSize < 0 ? 0 : p.frameSize, static_cast<int64_t>(strings.add(p.name))});
            for (const std::string &c : p.calls) {
                // A call through a pointer gets 1 + 4 = 5, a call of a named function 1.
                const uint16_t kind = CALL_IS_CALL | (c == "<<unknown func ptr>>" ? CALL_BY_NAME : 0);
                calls.push_back({kind, 0, static_cast<int64_t>(strings.add(c))});
            }
            // The instance count travels in the field that holds the frame size in a head, and has
            // to come before the closing record to belong to this procedure.
            if (p.maxInstances > 0)
                calls.push_back({CALL_ANNOTATION, p.maxInstances, 0});
            calls.push_back({CALL_FUNCTION_HEAD, 0, 0});
        }
        // One more block after the procedures, with the by-name flag in its head (1024 + 4 =
        // 1028).
        if (!m.addressTaken.empty()) {
            calls.push_back({CALL_FUNCTION_HEAD | CALL_BY_NAME, 0, static_cast<int64_t>(strings.add(kAddressTaken))});
            for (const std::string &t : m.addressTaken)
                calls.push_back({CALL_IS_CALL, 0, static_cast<int64_t>(strings.add(t))});
            calls.push_back({CALL_FUNCTION_HEAD, 0, 0});
        }
        ST_ActualCall *out = table<ST_ActualCall>(d, STDBG_ACTUAL_CALLS, calls.size());
        std::copy(calls.begin(), calls.end(), out);
    }
    return d;
}

// Module i becomes debug-file record i and source file i, and its labels carry iDbg = i. Nothing
// may reorder one of these lists alone. A module without a given offset gets all ones, the default
// of DloFile.
Dnm DnmOfProgram(const Program &p, const std::vector<uint64_t> &memberOffsets)
{
    Dnm d;
    d.version = p.dnmVersion;
    d.sections = p.sections;
    d.dloFilesByOffset = p.dloFilesByOffset;
    d.attributes = p.attributes;
    for (size_t i = 0; i < p.modules.size(); ++i) {
        const Module &m = p.modules[i];
        const int32_t iDbg = static_cast<int32_t>(i);
        DloFile f;
        f.name = m.name;
        f.language = m.language;
        f.flags0 = has_call_info(m) ? DLO_HAS_ACTUAL_CALLS : 0;
        f.dlaOffset = i < memberOffsets.size() ? memberOffsets[i] : ~0ull;
        f.magic = ModuleMarker(m, p.timeStamp);
        f.timeStamp = p.timeStamp;
        f.iTopLevelSourceFile = iDbg;
        d.dloFiles.push_back(f);
        d.sourceFiles.push_back({base_name(m.source), m.source, m.source, m.language, iDbg, 0});
        for (size_t k = 0; k < m.procs.size(); ++k) {
            const Proc &x = m.procs[k];
            // The subtraction is done in 64 bits: 0x8000 to 0x8024 gives 36.
            Label l{x.name, x.begin, static_cast<int64_t>(x.end) - x.begin, SC_TEXT, LLC_PROCEDURE};
            l.flagsA = x.local ? 1 : 0;
            l.flagsC = uint8_t((x.veneer ? 1 : 0) | (x.untyped ? 8 : 0));
            l.iDbg = iDbg;
            l.iSym = static_cast<int32_t>(2 * k);
            d.labels.push_back(l);
        }
    }
    for (const DataObject &o : p.data) {
        // iDbg keeps its default -1, for local objects too, since a DataObject does not say which
        // module it comes from.
        Label l{o.name, o.address, o.size, SC_DATA, LLC_DATA};
        l.flagsA = o.local ? 1 : 0;
        d.labels.push_back(l);
    }
    return d;
}

// The debug files are built in memory first, so a failure there leaves an existing archive
// untouched. The .dnm comes last because its records need the member offsets, which are known once
// the archive is written. If the .dnm fails, the new .dla stays on disk.
int32_t WriteProgram(const Program &p, const std::string &base, std::string *error)
{
    const std::string dla = base + ".dla";
    std::vector<std::vector<uint8_t>> members;
    for (size_t i = 0; i < p.modules.size(); ++i) {
        const Module &m = p.modules[i];
        STDbg *d = BuildDbg(m, ModuleMarker(m, p.timeStamp), p.dbgVersion, static_cast<int32_t>(i));
        // Drops the marker from the debug file alone; DnmOfProgram still puts it in the module's
        // record.
        if (!m.markerInDbg)
            gen_free_and_clear(reinterpret_cast<void **>(&d->magic));
        members.emplace_back();
        bool ok = dbg_bytes(d, &members.back());
        STDbg_Free(d);
        if (!ok) {
            fail(error, "could not write the debug file of " + Shown(m.name));
            return -1;
        }
    }
    // Names of 15 characters or more go to the long-name table.
    std::string longNames;
    std::vector<std::string> fields;
    for (const Module &m : p.modules) {
        if (ar_long_name_length(m.name.c_str()) == 0) {
            fields.push_back(m.name);
            continue;
        }
        char reference[24];
        // The reference holds the name's offset in the table, so it is taken before the name is
        // appended. After a first name of 20 characters, with its "/\n", the second starts at 22.
        fields.push_back(ar_long_name_reference(reference, static_cast<int64_t>(longNames.size())));
        longNames += m.name + "/\n";
    }
    FILE *f = fopen(dla.c_str(), "wb");
    if (!f) {
        fail(error, "could not create " + Shown(dla));
        return -1;
    }
    fwrite("!<arch>\n", 1, 8, f);
    // In an ar archive the long-name table precedes the members that refer to it.
    if (!longNames.empty()) {
        ar_long_name_table names{longNames.data(), static_cast<int64_t>(longNames.size())};
        ar_write_long_name_table(f, dla.c_str(), &names, 0);
    }
    std::vector<uint64_t> offsets(members.size());
    for (size_t n = 0; n < members.size(); ++n) {
        // n is the place in the archive and i the module. Three reversed members are written as 2,
        // 1, 0, yet offsets and fields stay indexed by module.
        const size_t i = p.reverseMembers ? members.size() - 1 - n : n;
        ar_member header{};
        header.date = p.timeStamp;
        header.mode = 0644;
        header.size = static_cast<int64_t>(members[i].size());
        ar_write_member_header(f, dla.c_str(), &header, fields[i].c_str());
        // Taken after the header, so it points at the first byte of the debug file itself.
        offsets[i] = static_cast<uint64_t>(ftell(f));
        fwrite(members[i].data(), 1, members[i].size(), f);
        // Members of an ar archive start at even offsets. The padding byte is not part of
        // header.size.
        if (members[i].size() % 2)
            fputc('\n', f);
    }
    // The error flag of a stream stays set, so this one check covers the unchecked writes above.
    // fclose stands first in the next line so that the file is closed even when ok is already
    // false.
    bool ok = fflush(f) == 0 && !ferror(f);
    ok = fclose(f) == 0 && ok;
    if (!ok) {
        fail(error, "could not write " + Shown(dla));
        return -1;
    }
    if (Writer(DnmOfProgram(p, offsets)).write(base + ".dnm") != 0) {
        fail(error, "could not write " + Shown(base + ".dnm"));
        return -1;
    }
    return 0;
}

}  // namespace st_kit
