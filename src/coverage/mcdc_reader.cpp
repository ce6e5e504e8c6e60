// The MC/DC table reader (see mcdc_reader.h).
#include "coverage/mcdc_reader.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "base/genalloc.h"
#include "base/genout.h"
#include "base/gensafefile.h"
#include "objfile/genelf.h"

namespace {

using DumpStreams = std::vector<std::unique_ptr<std::ifstream>>;

enum class WordRead { ok, end_of_file, failed };

// Four bytes as a word in the target's byte order.
uint32_t TargetWord(const uint8_t *b, bool big_endian)
{
    const uint32_t stored =
        uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
    return big_endian ? ByteSwap32(stored) : stored;
}

// One word of a dump file in the target's byte order. A read that fails
// leaves word 0.
WordRead ReadDumpWord(std::ifstream &in, bool big_endian, uint32_t &word)
{
    word = 0;
    uint8_t b[4];
    in.read(reinterpret_cast<char *>(b), 4);
    if (in.gcount() != 4 || !in)
        return in.eof() ? WordRead::end_of_file : WordRead::failed;
    word = TargetWord(b, big_endian);
    return WordRead::ok;
}

void McdcOpenDumpFiles(DumpStreams &streams, const std::vector<std::string> &names)
{
    for (const std::string &name : names) {
        auto in = std::make_unique<std::ifstream>(name, std::ios::binary);
        if (!*in)
            gen_error("Error opening file %s", name.c_str());
        streams.push_back(std::move(in));
    }
}

// The OR of one word from every stream.
uint32_t ReadOredWord(DumpStreams &streams, bool big_endian)
{
    uint32_t value = 0;
    for (auto &in : streams) {
        uint32_t word = 0;
        if (in)
            ReadDumpWord(*in, big_endian, word);
        value |= word;
    }
    return value;
}

// Every word of every file of a kind must have been used, plus the trailing
// zero word when .qvmcdca announces one.
void McdcCheckDumpSizes(const char *section, DumpStreams &streams,
                        const std::vector<std::string> &names, int64_t consumed, bool trailing,
                        bool big_endian)
{
    for (size_t i = 0; i < streams.size(); ++i) {
        if (!streams[i])
            continue;
        std::ifstream &in = *streams[i];
        const char *name = i < names.size() ? names[i].c_str() : "";
        int64_t expected = consumed;
        if (trailing) {
            uint32_t word = 0;
            const WordRead r = ReadDumpWord(in, big_endian, word);
            if (r == WordRead::end_of_file)
                gen_error("Short read from %s dump file %s", section, name);
            else if (r == WordRead::ok && word == 0)
                expected = consumed + 4;
        }
        // A stream that has failed gives no position, so it is reported.
        in.seekg(0, std::ios::end);
        const int64_t size = in ? static_cast<int64_t>(in.tellg()) : -1;
        if (size != expected)
            gen_error("%s dump file %s has size %I64d, expected %d", section, name,
                      gen_file_size(name), static_cast<int32_t>(expected));
    }
}

// Closes every stream; the entries stay, null.
void McdcCloseDumpFiles(DumpStreams &streams)
{
    for (auto &in : streams)
        in.reset();
}

// The lines of the text; a last line without "\n" counts, an empty rest
// after the last "\n" does not.
std::vector<std::string> SplitLines(const char *text, uint64_t length)
{
    std::vector<std::string> lines;
    uint64_t start = 0;
    while (start < length) {
        const void *nl = std::memchr(text + start, '\n', length - start);
        const uint64_t end =
            nl ? static_cast<uint64_t>(static_cast<const char *>(nl) - text) : length;
        lines.emplace_back(text + start, end - start);
        start = end + 1;
    }
    return lines;
}

struct FreeWithHook {
    void operator()(void *block) const { gen_free_hook(block); }
};
struct CloseFile {
    void operator()(FILE *f) const { gen_fclose(f); }
};

} // namespace

uint32_t ByteSwap32(uint32_t value)
{
    return (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) | (value << 24);
}

uint64_t McdcStripNulBytes(char *buffer, uint64_t length)
{
    uint64_t kept = 0;
    for (uint64_t i = 0; i < length; ++i) {
        if (buffer[i] != 0)
            buffer[kept++] = buffer[i];
    }
    if (kept < length)
        buffer[kept] = 0;
    return kept;
}

bool McdcSelectDumpFiles(const char *path, FILE *executable, const char *section,
                         const std::vector<std::string> &candidates,
                         std::vector<std::string> &kept)
{
    std::unique_ptr<Elf64_Shdr, FreeWithHook> header(
        genelf_find_section_header(executable, section));
    if (!header) {
        gen_error("Executable file (%s) does not contain a \"%s\" section", path, section);
        return false;
    }
    const int64_t wanted = static_cast<int64_t>(header->sh_size);
    for (const std::string &candidate : candidates) {
        const int64_t size = gen_file_size(candidate.c_str());
        if (size != wanted) {
            gen_error("%s section dump file (%s) has size %I64d, which does not match the size "
                      "%I64d of the section in the ELF file (%s)",
                      section, candidate.c_str(), size, wanted, path);
            continue;
        }
        kept.push_back(candidate);
    }
    return true;
}

void McdcReadTables(McdcTable &table, const std::vector<std::string> &mcdcz_names,
                    const std::vector<std::string> &dcz_names, const uint8_t *mcdca,
                    uint64_t mcdca_size, const char *mcdcsa, uint64_t mcdcsa_size,
                    bool fold_duplicates, bool big_endian, const char *path)
{
    table = McdcTable();
    if (mcdca_size % 4 != 0) {
        gen_error("Size of .qvmcdca section in %s is not a multiple of sizeof(uint32_t)", path);
        return;
    }
    int64_t word_count = static_cast<int64_t>(mcdca_size / 4);
    if (!mcdcsa || mcdcsa_size == 0)
        return;
    if (mcdcsa[mcdcsa_size - 1] != 0) {
        gen_error("mcdcsa_pointer is not NULL-terminated");
        return;
    }
    std::vector<char> text(mcdcsa, mcdcsa + mcdcsa_size);
    const uint64_t text_length = McdcStripNulBytes(text.data(), text.size());
    const std::vector<std::string> lines = SplitLines(text.data(), text_length);

    DumpStreams mcdcz, dcz;
    McdcOpenDumpFiles(mcdcz, mcdcz_names);
    McdcOpenDumpFiles(dcz, dcz_names);

    auto word_at = [&](int64_t i) {
        return static_cast<int32_t>(TargetWord(mcdca + 4 * i, big_endian));
    };
    int64_t consumed = 0;
    // The next group of four words: start line and column, end line and column.
    auto take_group = [&](int32_t &start_line, int32_t &start_column, int32_t &end_line,
                          int32_t &end_column) {
        start_line = word_at(consumed);
        start_column = word_at(consumed + 1);
        end_line = word_at(consumed + 2);
        end_column = word_at(consumed + 3);
        consumed += 4;
    };
    bool trailing = false;
    if (word_count % 4 != 0) {
        if (word_count % 4 == 1 && word_at(word_count - 1) == 0) {
            --word_count;
            trailing = true;
        } else {
            gen_error(".qvmcdca section in %s contains %d entries; expected a multiple of 4", path,
                      static_cast<int32_t>(word_count));
            return;
        }
    }

    int64_t mcdcz_bytes = 0, dcz_bytes = 0;
    bool ok = true;
    for (size_t at = 0; at < lines.size(); at += 2) {
        const std::string &code = lines[at];
        if (at + 1 >= lines.size()) {
            gen_error("Unexpectedly encountered end of .qvmcdcsa section in %s", path);
            ok = false;
            break;
        }
        if (consumed + 4 > word_count) {
            gen_error("Expected more .qvmcdca entries in %s", path);
            ok = false;
            break;
        }
        Decision d;
        d.filename = lines[at + 1];
        take_group(d.start_line, d.start_column, d.end_line, d.end_column);
        d.decision_expression = McdcParseExpression(code, 0);
        if (!d.decision_expression) {
            ok = false;
            break;
        }
        d.expression_code = code;
        const int32_t n = d.decision_expression->size();
        for (int32_t i = 0; i < n && ok; ++i) {
            if (consumed + 4 > word_count) {
                gen_error("Expected more .qvmcdca entries while reading conditions in %s", path);
                ok = false;
                break;
            }
            Condition c;
            take_group(c.start_line, c.start_column, c.end_line, c.end_column);
            d.conditions.push_back(c);
        }
        if (!ok)
            break;
        if (n == 0) {
            ReadOredWord(mcdcz, big_endian);
            mcdcz_bytes += 4;
        } else if (n == 1) {
            uint32_t value = 0;
            for (size_t i = 0; i < dcz.size(); ++i) {
                if (!dcz[i])
                    continue;
                uint32_t word = 0;
                if (ReadDumpWord(*dcz[i], big_endian, word) == WordRead::end_of_file) {
                    gen_error("Short read from .qvdcz section dump (%s)", dcz_names[i].c_str());
                    dcz[i].reset();
                    continue;
                }
                value |= word;
                if ((static_cast<int32_t>(word) >> 2) != 0)
                    gen_warning("Unexpected value (0x%x) encountered in .qvdcz section dump (%s)",
                                value, dcz_names[i].c_str());
            }
            dcz_bytes += 4;
            bool inverted = false;
            for (const Node *node = d.decision_expression.get();
                 node && node->type == NodeType::NOT; node = node->left.get())
                inverted = !inverted;
            McdcBuildSingleConditionTable(static_cast<int32_t>(value), inverted, d);
        } else if (n <= 5) {
            const uint32_t value = ReadOredWord(mcdcz, big_endian);
            mcdcz_bytes += 4;
            McdcBuildPathTable(static_cast<int32_t>(value), d.decision_expression.get(), d);
        } else {
            McdcApplyWideWord(ReadOredWord(mcdcz, big_endian), d);
            mcdcz_bytes += 4;
        }
        table.files[d.filename].lines[d.start_line].push_back(d);
    }

    if (ok) {
        if (consumed != word_count)
            gen_error("Only consumed %d out of the %d .qvmcdca entries",
                      static_cast<int32_t>(consumed), static_cast<int32_t>(word_count));
        McdcCheckDumpSizes(".qvdcz", dcz, dcz_names, dcz_bytes, trailing, big_endian);
        McdcCheckDumpSizes(".qvmcdcz", mcdcz, mcdcz_names, mcdcz_bytes, trailing, big_endian);
    }
    McdcCloseDumpFiles(mcdcz);
    McdcCloseDumpFiles(dcz);
    if (fold_duplicates)
        table.foldDuplicates();
}

void McdcReport(McdcTable &table, const std::vector<std::string> &mcdcz_names,
                const std::vector<std::string> &dcz_names, const char *path, bool fold_duplicates)
{
    table = McdcTable();
    std::unique_ptr<FILE, CloseFile> executable(gen_safe_fopen(path, "input file", "rb"));
    if (!executable)
        return;
    FILE *f = executable.get();
    const bool big_endian = genelf_is_big_endian(f, path);

    uint64_t mcdca_size = 0, mcdcsa_size = 0;
    uint8_t *raw = nullptr;
    gen_safe_fseek(path, f, 0, SEEK_SET);
    if (FindElfSection(f, ".qvmcdca", 0, &mcdca_size, &raw) != 0)
        return;
    std::unique_ptr<uint8_t, FreeWithHook> mcdca(raw);
    raw = nullptr;
    gen_safe_fseek(path, f, 0, SEEK_SET);
    if (FindElfSection(f, ".qvmcdcsa", 0, &mcdcsa_size, &raw) != 0)
        return;
    std::unique_ptr<uint8_t, FreeWithHook> mcdcsa_raw(raw);
    // A section that does not end its text gets the terminator it lacks.
    std::vector<char> mcdcsa;
    if (mcdcsa_raw) {
        mcdcsa.assign(mcdcsa_raw.get(), mcdcsa_raw.get() + mcdcsa_size);
        if (!mcdcsa.empty() && mcdcsa.back() != 0)
            mcdcsa.push_back(0);
    }

    std::vector<std::string> mcdcz_kept, dcz_kept;
    if (!McdcSelectDumpFiles(path, f, ".qvmcdcz", mcdcz_names, mcdcz_kept) ||
        !McdcSelectDumpFiles(path, f, ".qvdcz", dcz_names, dcz_kept))
        return;
    if (mcdcz_kept.empty() && dcz_kept.empty()) {
        gen_error("no valid-size .qvmcdcz or .qvdcz section dump files were found");
        return;
    }
    McdcReadTables(table, mcdcz_kept, dcz_kept, mcdca.get(), mcdca_size,
                   mcdcsa.empty() ? nullptr : mcdcsa.data(), mcdcsa.size(), fold_duplicates,
                   big_endian, path);
}
