// The configuration file reader.
#include "utility/ut_file_parser.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/gen_switch.h"
#include "base/genalloc.h"
#include "base/gendescset.h"
#include "base/gendir.h"
#include "base/genexcerpt.h"
#include "base/genexit.h"
#include "base/genout.h"
#include "base/genpath.h"
#include "base/genstr.h"
#include "base/genviewpath.h"
#include "utility/ut_scan.h"

// Turns configuration files into tokens, one line at a time, by means of two stacks. files_ holds
// the open files and the lists of paths still to include; sources_ holds the current line and,
// above it, the macro values being expanded. fetchLine joins continued lines, gives "%" lines to
// the preprocessor, opens what they include and pushes any other line as a source, from which
// next_token and the peeking methods read. Tokens live in chunks that are freed when the next line
// is fetched, so a caller must copy what it needs for longer. open comes before any reading.
GSWITCH_DECLARE(ShowReasonForFileOpenError, 1);

// An entry of the file stack, either an open file or a list of paths. A list stays beneath the
// file opened from it, so its next path is taken when that file ends.
struct ut_file_parser::FileRecord {
    char *name;         // NULL for a list record
    StringList *list;   // the paths still to read, for a list record
    char *directory;    // NULL when the name has no directory part
    FILE *file;
    FileRecord *next;
    // Number of the first physical line of the current logical line, which messages show.
    int32_t line_start;
    int32_t next_line;
};

// A text being tokenized: the current line (null name) or the value of a
// definition being expanded. The text is held here, so that a definition
// changed or removed meanwhile cannot pull it away.
struct ut_file_parser::Source {
    // Null for the line itself. Only named sources count towards expansion_depth_ and are searched
    // for recursion.
    UTString name;
    UTString text;
    // Points into text of this same record, so it has to be set again whenever text is assigned.
    const char *pos;
    Source *next;
};

// Token storage. A chunk is never moved or freed while its line is read, so
// tokens handed out stay where they are however much the line's expansions
// add; a full chunk is followed by a new one.
struct ut_file_parser::Chunk {
    Chunk *next;
    size_t size;
    size_t used;
    // The allocation extends past this one byte; size counts the usable bytes, this one included.
    char data[1];
};

// The buffer for one quoted token. Nested expansions all append to the same one, so their output
// comes out in reading order.
struct TokenText {
    std::string text;
};

namespace {

// The pairs that come out as one token. Others, such as "==" or "<=", are not listed and are split
// into single characters when they stand outside words.
const char *kTwoCharOperators[] = {"++", "+=", "--", "-=", "&&", "&=", "||",
                                   "|=", "%=", "*=", "/=", "^="};

void freeRecord(FILE *file, char *name, char *directory, StringList *list)
{
    if (file)
        fclose(file);
    gen_free_hook(name);
    gen_free_hook(directory);
    delete list;
}

}  // namespace

ut_file_parser::ut_file_parser(bool fatal_errors, bool word_tokens,
                               ut_macro_table *definitions, ut_file_parser_client *client)
    : fatal_errors_(fatal_errors), word_tokens_(word_tokens),
      preprocessor_(simple_preprocessor_create('%', definitions, client)),
      client_(client)
{
    // Messages of the preprocessor pass through error, which adds the file and line and applies
    // fatal_errors_. The "%s" keeps percent signs in a message from being read as formats. The
    // context is this object's address, so the object must stay where it is.
    preprocessor_->set_reporter(
        [](void *context, const char *message) {
            static_cast<ut_file_parser *>(context)->error("%s", message);
        },
        this);
}

ut_file_parser::~ut_file_parser()
{
    gen_free_hook(top_name_);
    gen_free_hook(location_);
    while (files_) {
        FileRecord *r = files_;
        files_ = r->next;
        freeRecord(r->file, r->name, r->directory, r->list);
        delete r;
    }
    // Dropping moves the sources to the free list, so it has to come before the loop that deletes
    // that list.
    dropSources();
    while (free_sources_) {
        Source *s = free_sources_;
        free_sources_ = s->next;
        delete s;
    }
    freeChunks();
    delete preprocessor_;
}

// ---- Files ----------------------------------------------------------------

int32_t ut_file_parser::depth() const
{
    int32_t n = 0;
    for (FileRecord *r = files_; r; r = r->next)
        if (!r->list)
            ++n;
    return n;
}

// Called when a file is opened and again when one ends, so that "__DIR__" goes back to the
// including file's directory.
void ut_file_parser::defineDir()
{
    if (!files_ || files_->list)
        return;
    // A file named without a directory lies in the current one: "." keeps
    // "${__DIR__}/name" relative instead of turning it into "/name".
    preprocessor_->define("__DIR__", files_->directory ? files_->directory : ".");
}

// The three formats take different arguments: the name with the code and its text, the name with
// the code, or the name alone. The last is used when the switch is off, the second when the system
// has no text for the code.
void ut_file_parser::reportOpenFailure(const char *format_reason, const char *format_code,
                                       const char *format_plain, const char *name, int err)
{
    const std::string shown = gen_excerpt(name);
    if (!GSWITCH(ShowReasonForFileOpenError)) {
        error(format_plain, shown.c_str());
        return;
    }
    const char *reason = strerror(err);
    if (reason && *reason)
        error(format_reason, shown.c_str(), err, reason);
    else
        error(format_code, shown.c_str(), err);
}

// With include false a failure is silent and left to the caller to report. On success the new
// record is on top of the stack and owns the opened file.
bool ut_file_parser::openFile(const char *name, bool include)
{
    // Cleared so that an opener that fails without setting a code does not leave an older,
    // unrelated one to be shown.
    errno = 0;
    // A client that opens files itself decides what it reads; the reader
    // reads regular files only (a pipe would hold it up, a device such as
    // /dev/zero never end).
    bool not_regular = false;
    FILE *f = client_ && client_->open ? client_->open(client_->context, name, "rt")
                                       : gen_vp_fopen_regular(name, "rt", &not_regular);
    if (!f) {
        // Saved at once, because the calls that build the message may change errno.
        int err = errno;
        if (include && not_regular)
            error(GSWITCH(ShowReasonForFileOpenError)
                      ? "could not open \"%s\" (not a regular file) "
                      : "could not open \"%s\" ",
                  gen_excerpt(name).c_str());
        else if (include)
            reportOpenFailure("could not open \"%s\" (errno %d, %s) ",
                              "could not open \"%s\" (errno %d) ",
                              "could not open \"%s\" ", name, err);
        return false;
    }
    files_read_.pushBackCStr(name);
    FileRecord *r = new FileRecord{gen_strdup(name), nullptr, gen_dirname(name), f,
                                   files_, 0, 1};
    files_ = r;
    defineDir();
    return true;
}

// Works once per object: after a success top_name_ stays set, even when all files have been read.
// A failed attempt leaves nothing behind, so another name may be tried.
bool ut_file_parser::open(const char *name)
{
    if (files_ || top_name_ || !name)
        return false;
    if (!openFile(name, false))
        return false;
    top_name_ = gen_strdup(name);
    return true;
}

// Opens the next file of the list record on top (popping used-up lists).
bool ut_file_parser::advanceList()
{
    // Does nothing and succeeds when the top is not a list. False means that a path could not be
    // opened; that path is already off the list, which itself stays on the stack.
    while (files_ && files_->list) {
        FileRecord *r = files_;
        if (!r->list->head()) {
            files_ = r->next;
            freeRecord(r->file, r->name, r->directory, r->list);
            delete r;
            continue;
        }
        // Copied first, since removing the node ends the life of its value.
        UTString path = r->list->head()->value;
        r->list->remove(r->list->head());
        if (!openFile(path.c_str(), true))
            return false;
        return true;
    }
    return true;
}

// Closing a file may open the next one of the list below it, so the stack can be as high
// afterwards as before. finished_ is set only when nothing is left, and lets location name the end
// of the source.
bool ut_file_parser::popFile()
{
    FileRecord *r = files_;
    files_ = r->next;
    freeRecord(r->file, r->name, r->directory, r->list);
    delete r;
    if (!advanceList())
        return false;
    defineDir();
    if (!files_)
        finished_ = true;
    return true;
}

// Returns how many line ends were consumed, so that the caller can keep the count of physical
// lines. A line "a\" followed by "b" gives "ab" and 2. A last line without a line end counts as 1,
// and 0 means that the file is used up.
int32_t ut_file_parser::readLine(FileRecord *rec)
{
    line_.clear();
    int32_t ends = 0;
    for (;;) {
        int c = getc(rec->file);
        if (c == EOF)
            return ends ? ends : (line_.length() ? 1 : 0);
        if (c == '\r' || c == '\n') {
            if (c == '\r') {
                // Only the line feed of a CR-LF pair belongs to this line
                // end; anything else is the next line's first character.
                int d = getc(rec->file);
                if (d != '\n' && d != EOF)
                    ungetc(d, rec->file);
            }
            ++ends;
            if (line_.last() == '\\') {
                line_.chop();
                continue;
            }
            return ends;
        }
        line_.appendChar(static_cast<char>(c));
    }
}

// The path is resolved against the including file's directory, not the current one. The client is
// asked before the depth is checked, so a refused include never causes a depth error.
bool ut_file_parser::includeFile(FileRecord *rec)
{
    char *resolved = gen_resolve_path(rec->directory, preprocessor_->include_name());
    bool ok = true;
    if (client_ && client_->allowInclude &&
        !client_->allowInclude(client_->context, rec->name, resolved, depth())) {
        // Refused silently: reading goes on in the including file.
    } else if (depth() >= kMaxIncludeDepth) {
        error("includes nested deeper than %d files: \"%s\"", kMaxIncludeDepth,
              gen_excerpt(resolved).c_str());
        ok = false;
    } else {
        ok = openFile(resolved, true);
    }
    gen_free_hook(resolved);
    return ok;
}

bool ut_file_parser::includeMany(FileRecord *rec)
{
    char *resolved = gen_resolve_path(rec->directory, preprocessor_->include_name());
    const char *base = gen_basename(resolved);
    if (!base || strncmp(base, "*.", 2) != 0) {
        error("Unsupported format for include_multi");
        gen_free_hook(resolved);
        return false;
    }
    // Taken before resolved is freed, since base was derived from it.
    std::string suffix = base + 1;
    char *dir = gen_dirname(resolved);
    gen_free_hook(resolved);
    gen_dir_iter it;
    errno = 0;
    if (!gen_dir_open(&it, dir ? dir : ".")) {
        int err = errno;
        reportOpenFailure("could not open directory \"%s\" (errno %d, %s) ",
                          "could not open directory \"%s\" (errno %d) ",
                          "could not open directory \"%s\" ", dir, err);
        gen_free_hook(dir);
        return false;
    }
    gen_dir_set_options(&it, 1, 1, 1);
    gen_dir_set_suffix(&it, 0, suffix.c_str());
    StringList *paths = new StringList;
    while (gen_dir_next(&it))
        paths->pushBackCStr(it.full_path);
    gen_dir_close(&it);
    gen_free_hook(dir);
    // A pattern that matches nothing is no error; reading goes on with the next line.
    if (paths->count() == 0) {
        delete paths;
        return true;
    }
    // Sorting makes the order of inclusion independent of the order in which the directory yields
    // its entries.
    paths->sort(false, false, &StringList::compareText);
    // One check is enough for the whole list, because its files are open one after another, each
    // at the same depth.
    if (depth() >= kMaxIncludeDepth) {
        error("includes nested deeper than %d files: \"%s\"", kMaxIncludeDepth,
              gen_excerpt(paths->head()->value.c_str()).c_str());
        delete paths;
        return false;
    }
    files_ = new FileRecord{nullptr, paths, nullptr, nullptr, files_, 0, 1};
    return advanceList();
}

bool ut_file_parser::fetchLine()
{
    for (;;) {
        // A list is on top here only after one of its paths failed to open; a further call then
        // goes on with the path after it.
        if (files_ && files_->list && !advanceList())
            return false;
        FileRecord *rec = files_;
        if (!rec)
            return false;
        // Set before the line is handled, so that errors from the preprocessor and from includes
        // point to its first physical line.
        rec->line_start = rec->next_line;
        int32_t n = readLine(rec);
        if (n == 0) {
            if (!popFile())
                return false;
            continue;
        }
        rec->next_line += n;
        const char *p = line_.text();
        while (*p == ' ' || *p == '\t' || *p == '\n')
            ++p;
        // Directives are processed even while lines are being skipped, since the one that ends the
        // skipping is itself a directive. In raw mode a "%" line is ordinary text.
        if (*p == '%' && !raw_) {
            preprocessor_->process_line(p);
            if (preprocessor_->is_skipping() || !preprocessor_->include_pending())
                continue;
            bool ok = preprocessor_->include_many() ? includeMany(rec) : includeFile(rec);
            if (!ok)
                return false;
            continue;
        }
        if (preprocessor_->is_skipping())
            continue;
        // From here on the tokens of the previous line are gone. They survive directives, skipped
        // lines and ends of files, up to the moment a new line is ready. The expansion limits
        // start afresh too, as they apply to one line.
        dropSources();
        freeChunks();
        expanded_bytes_ = 0;
        overrun_ = false;
        size_t len = strlen(p);
        reserveChunk(len * 3 + 512 > 16000 ? len * 3 + 512 : 16000);
        pushSource(UTString(), p);
        return true;
    }
}

// ---- Sources and token storage --------------------------------------------

ut_file_parser::Source *ut_file_parser::pushSource(const UTString &name, const char *text)
{
    // Records are reused from the free list, as each line and each expansion needs one.
    Source *s = free_sources_;
    if (s)
        free_sources_ = s->next;
    else
        s = new Source{};
    s->name = name;
    s->text = text;
    s->pos = s->text.c_str();
    s->next = sources_;
    sources_ = s;
    if (!name.isNull())
        ++expansion_depth_;
    return s;
}

// Clears the text, so pointers into it, such as those from peek_rest and rest_of_line, must not be
// used after this.
void ut_file_parser::popSource()
{
    Source *s = sources_;
    sources_ = s->next;
    if (!s->name.isNull())
        --expansion_depth_;
    s->name.clear();
    s->text.clear();
    s->pos = nullptr;
    s->next = free_sources_;
    free_sources_ = s;
}

void ut_file_parser::dropSources()
{
    while (sources_)
        popSource();
}

// Compares by length and bytes because the name is usually a slice of a longer text with no NUL
// after it. All open sources are searched, which also catches a macro that reaches itself through
// others.
bool ut_file_parser::sourceNamed(const char *name, int32_t length) const
{
    for (Source *s = sources_; s; s = s->next) {
        if (!s->name.isNull() && s->name.length() == length &&
            memcmp(s->name.c_str(), name, static_cast<size_t>(length)) == 0)
            return true;
    }
    return false;
}

// The new chunk goes to the front, the only place store looks at; space left in older chunks is
// not used again.
void ut_file_parser::reserveChunk(size_t bytes)
{
    Chunk *c = static_cast<Chunk *>(gen_calloc_hook(1, sizeof(Chunk) + bytes));
    c->size = bytes + 1;
    c->used = 0;
    c->next = chunks_;
    chunks_ = c;
}

void ut_file_parser::freeChunks()
{
    while (chunks_) {
        Chunk *c = chunks_;
        chunks_ = c->next;
        gen_free_hook(c);
    }
    // Forgets the last token along with its storage, so that unquote cannot match a freed one.
    current_ = nullptr;
}

// Copies the text and adds a NUL. The result becomes current_, the one token that unquote will
// decode in place.
char *ut_file_parser::store(const char *text, size_t length)
{
    if (!chunks_ || chunks_->size - chunks_->used < length + 1)
        reserveChunk(length + 1 > 16000 ? length + 1 : 16000);
    char *out = chunks_->data + chunks_->used;
    memcpy(out, text, length);
    out[length] = 0;
    chunks_->used += length + 1;
    current_ = out;
    return out;
}

// ---- Tokens ---------------------------------------------------------------

bool ut_file_parser::skip(bool fetch)
{
    // Moves to the next readable character, popping sources that are used up, so the end of a
    // macro's value leads back to the text after its use. With fetch false it stays within the
    // current line. True guarantees that sources_ is set and its pos is not at a NUL.
    for (;;) {
        if (sources_) {
            Source *s = sources_;
            // Raw mode keeps blanks and "#". Otherwise a "#" ends the source it stands in: in a
            // macro's value it hides the rest of that value, not of the line.
            if (raw_) {
                if (*s->pos)
                    return true;
            } else {
                while (*s->pos == ' ' || *s->pos == '\t')
                    ++s->pos;
                if (*s->pos && *s->pos != '#')
                    return true;
            }
            popSource();
            continue;
        }
        if (!fetch || no_fetch_)
            return false;
        if (!fetchLine())
            return false;
    }
}

// Must be asked before pushSource, as the depth is compared without the new source. A refusal sets
// overrun_, on which next_token drops the rest of the line and goes on with the next one.
bool ut_file_parser::admitExpansion(const UTString &name, const char *value)
{
    const bool nesting = expansion_depth_ >= kMaxExpansionDepth;
    // Each value counts one byte more, so that empty ones count too.
    if (!nesting && expanded_bytes_ + strlen(value) + 1 <= uint64_t(kMaxExpansionBytes)) {
        expanded_bytes_ += strlen(value) + 1;
        return true;
    }
    char *message = ut_expansion_bound_text(nesting, name.c_str());
    error("%s", message);
    gen_free_hook(message);
    overrun_ = true;
    return false;
}

// Copies the value of a definition into a quoted token, escaped so that the
// token stays one well-formed string. False when the name is refused.
bool ut_file_parser::expandIntoString(const char *name, int32_t length, bool report,
                                      TokenText &out)
{
    UTString key(name, length);
    const char *value = preprocessor_->lookup_string(key, report);
    if (!value)
        return false;
    // The name is already being expanded, so expanding it again would not end. The caller then
    // copies the name as text.
    if (sourceNamed(name, length)) {
        error("macro recursion detected for: \"%s\"", gen_excerpt(key.c_str()).c_str());
        return false;
    }
    if (!admitExpansion(key, value))
        return false;
    // Pushed not to be read by skip, but to keep a copy of the value and to mark the name as in
    // use for sourceNamed.
    Source *s = pushSource(key, value);
    const char *p = s->pos;
    // A passed bound ends the copy; the caller drops the line.
    while (*p && !overrun_) {
        unsigned char c = static_cast<unsigned char>(*p);
        // Inside a value, plain names are expanded too, while a quoted token itself needs a "$".
        // Undefined ones are copied unchanged and without a report.
        if (ut_is_ident_start(c)) {
            const char *end = ut_scan_ident(p);
            if (!expandIntoString(p, static_cast<int32_t>(end - p), false, out))
                out.text.append(p, static_cast<size_t>(end - p));
            p = end;
        } else if (ut_is_digit(c)) {
            // A "0x" without digits reads as no number at all: copy its
            // digit alone so that the copy moves on.
            const char *end = ut_scan_number(p);
            if (end == p)
                end = p + 1;
            out.text.append(p, static_cast<size_t>(end - p));
            p = end;
        } else if (c == '$' && p[1] == '{' && strchr(p + 2, '}')) {
            const char *close = strchr(p + 2, '}');
            if (!expandIntoString(p + 2, static_cast<int32_t>(close - p - 2), false, out))
                out.text.append(p, static_cast<size_t>(close + 1 - p));
            p = close + 1;
        } else {
            // Where ut_escape_letter gives a letter, the character is written as a backslash and
            // that letter; others are copied as they are.
            int letter = ut_escape_letter(c);
            if (letter) {
                out.text += '\\';
                out.text += static_cast<char>(letter);
            } else {
                out.text += static_cast<char>(c);
            }
            ++p;
        }
    }
    // The source is on top again: nested expansions popped their own.
    popSource();
    return true;
}

// Returns NULL at the end of the input or when an include fails. Each token comes from a single
// source, so text before a macro is not joined with its value. With A defined as "1 2", the line
// "x ${A} y" gives x, 1, 2 and y.
const char *ut_file_parser::next_token()
{
    for (;;) {
        if (!skip(true))
            return nullptr;
        Source *s = sources_;
        const char *p = s->pos;
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"') {
            TokenText t;
            t.text += '"';
            ++p;
            while (*p) {
                // Multibyte characters are copied whole, since in some encodings a later byte can
                // equal a backslash or a quote.
                int mb = gen_mblen(p);
                if (mb >= 2) {
                    t.text.append(p, static_cast<size_t>(mb));
                    p += mb;
                    continue;
                }
                // Escapes are kept as written, which prevents an escaped quote from ending the
                // token; unquote decodes them later.
                if (*p == '\\') {
                    t.text += *p++;
                    if (*p)
                        t.text += *p++;
                    continue;
                }
                if (*p == '"') {
                    t.text += *p++;
                    break;
                }
                if (*p == '$' && p[1] == '{') {
                    // The closing brace is sought in the rest of this source. Without one the "$"
                    // is copied as an ordinary character.
                    const char *close = strchr(p + 2, '}');
                    if (close) {
                        // Undefined: the bare name (the lookup reported it).
                        s->pos = close + 1;
                        if (!expandIntoString(p + 2, static_cast<int32_t>(close - p - 2), true, t))
                            t.text.append(p + 2, static_cast<size_t>(close - p - 2));
                        p = close + 1;
                        if (overrun_)
                            break;
                        continue;
                    }
                } else if (*p == '$' && ut_is_ident_start(static_cast<unsigned char>(p[1]))) {
                    // Unlike "${name}", an undefined "$name" is not reported and keeps its "$".
                    const char *end = ut_scan_ident(p + 1);
                    s->pos = end;
                    if (!expandIntoString(p + 1, static_cast<int32_t>(end - p - 1), false, t))
                        t.text.append(p, static_cast<size_t>(end - p));
                    p = end;
                    if (overrun_)
                        break;
                    continue;
                }
                t.text += *p++;
            }
            // The half-built token is thrown away with the rest of the line, and the loop fetches
            // another one.
            if (overrun_) {
                dropSources();
                continue;
            }
            s->pos = p;
            return store(t.text.data(), t.text.size());
        }
        if (c == '$' && p[1] == '{') {
            const char *close = strchr(p + 2, '}');
            if (!close) {
                s->pos = p + 1;
                return store("$", 1);
            }
            int32_t length = static_cast<int32_t>(close - p - 2);
            UTString key(p + 2, length);
            // Moved past the brace before the value is pushed, so that reading resumes there once
            // the value is used up.
            s->pos = close + 1;
            const char *value = preprocessor_->lookup_string(key, true);
            if (value && sourceNamed(p + 2, length)) {
                error("macro recursion detected for: \"%s\"", gen_excerpt(key.c_str()).c_str());
                value = nullptr;
            }
            if (value && !admitExpansion(key, value)) {
                dropSources();
                continue;
            }
            // Undefined and recursive macros both give their bare name as the token, after the
            // report.
            if (!value)
                return store(p + 2, static_cast<size_t>(length));
            pushSource(key, value);
            continue;  // the token comes from the value
        }
        const char *end;
        if (word_tokens_ && ut_is_word_start(c))
            end = ut_scan_word(p);
        else if (ut_is_ident_start(c))
            end = ut_scan_ident(p);
        else if (ut_is_digit(c))
            end = ut_scan_number(p);
        else {
            end = p + 1;
            // No listed pair has a NUL as its second character, so the token cannot run past the
            // end of the text.
            for (const char *op : kTwoCharOperators)
                if (p[0] == op[0] && p[1] == op[1])
                    end = p + 2;
        }
        // A scan may match nothing, as with "0x" and no digits; taking one character keeps the
        // loops of callers moving.
        if (end == p)
            end = p + 1;
        s->pos = end;
        return store(p, static_cast<size_t>(end - p));
    }
}

bool ut_file_parser::at_eol()
{
    return !skip(false);
}

// May fetch the next line, which frees the tokens handed out so far; at_eol does not.
bool ut_file_parser::at_end()
{
    return !skip(true);
}

// Decodes in the token's own storage, so the quoted form is lost. Any token but the latest, or one
// that does not start with a quote, gives NULL.
char *ut_file_parser::unquote(const char *token)
{
    if (!token || token != current_ || token[0] != '"')
        return nullptr;
    char *t = const_cast<char *>(token);
    ut_unescape(t, t);
    return t;
}

// Compares characters, not tokens: "in" matches in front of "include". Macros are not expanded
// first, so a "${" is compared as it stands.
bool ut_file_parser::peek(const char *literal)
{
    if (!literal || !skip(false))
        return false;
    return strncmp(sources_->pos, literal, strlen(literal)) == 0;
}

bool ut_file_parser::accept(const char *literal)
{
    if (!peek(literal))
        return false;
    sources_->pos += strlen(literal);
    return true;
}

// The first match wins, so the longer literal has to come first: with "<" and "<=" the text "<="
// gives 1 and leaves the "=".
int32_t ut_file_parser::accept_either(const char *a, const char *b)
{
    if (accept(a))
        return 1;
    if (accept(b))
        return 2;
    return 0;
}

// At the end of a line the prefix cannot match, so the token is taken from the next line.
const char *ut_file_parser::token_unless(const char *prefix)
{
    return peek(prefix) ? nullptr : next_token();
}

const char *ut_file_parser::token_unless_either(const char *a, const char *b)
{
    return peek(a) || peek(b) ? nullptr : next_token();
}

const char *ut_file_parser::token_unless_char(const char *set)
{
    // skip has to succeed first: at a NUL, strchr would find the end of the set and report a
    // match.
    if (set && skip(false) && strchr(set, *sources_->pos))
        return nullptr;
    return next_token();
}

// Takes the text as written, without expanding macros, and only from the source on top. From "foo
// bar  = 1" with "=" it returns "foo bar" and leaves "= 1". If the terminator is missing it
// returns NULL and consumes no text.
const char *ut_file_parser::read_until(const char *terminator)
{
    if (!terminator || !skip(false))
        return nullptr;
    const char *p = sources_->pos;
    const char *at = strstr(p, terminator);
    if (!at)
        return nullptr;
    const char *end = at;
    while (end > p && (end[-1] == ' ' || end[-1] == '\t'))
        --end;
    sources_->pos = at;
    return store(p, static_cast<size_t>(end - p));
}

const char *ut_file_parser::read_until_unless(const char *terminator, const char *prefix)
{
    return peek(prefix) ? nullptr : read_until(terminator);
}

const char *ut_file_parser::peek_rest()
{
    return skip(false) ? sources_->pos : "";
}

// The result points into the source, not into token storage, and is good only until a later call
// pops that source. A "#" further on is part of it, and inside a macro's value only the rest of
// that value is returned.
const char *ut_file_parser::rest_of_line()
{
    if (!skip(false))
        return "";
    const char *rest = sources_->pos;
    sources_->pos += strlen(rest);
    return rest;
}

void ut_file_parser::skip_line()
{
    dropSources();
}

// The token is consumed even when it differs. Unlike accept, this compares the whole token and may
// move on to the next line.
bool ut_file_parser::expect(const char *literal)
{
    const char *t = next_token();
    if (t && literal && strcmp(t, literal) == 0)
        return true;
    error("expected \"%s\", got \"%s\"", literal ? literal : "", gen_excerpt(t).c_str());
    return false;
}

// A sign is not part of a number, so "-5" is an error. The 0 returned then looks the same as a
// number that was read as 0.
int32_t ut_file_parser::expect_number()
{
    const char *t = next_token();
    if (t && ut_is_digit(static_cast<unsigned char>(t[0])))
        return static_cast<int32_t>(ut_parse_number(t, nullptr));
    error("expected a number, got \"%s\"", gen_excerpt(t).c_str());
    return 0;
}

bool ut_file_parser::enter_raw_mode()
{
    if (raw_) {
        error("Already in raw mode");
        return false;
    }
    // What is left of the current line would otherwise be read under the raw rules, so the switch
    // is allowed only between lines.
    if (!at_eol()) {
        error("Must be at eol to switch to raw mode");
        return false;
    }
    raw_ = true;
    return true;
}

void ut_file_parser::leave_raw_mode()
{
    if (!raw_)
        error("Not in raw mode");
    raw_ = false;
}

// ---- Messages -------------------------------------------------------------

const char *ut_file_parser::location()
{
    // Each call frees the previous result, so the text is good only until the next one, and any
    // message makes such a call.
    gen_free_hook(location_);
    FileRecord *r = files_;
    // A list has no name or line of its own; the file beneath it holds the include line being
    // carried out.
    while (r && r->list)
        r = r->next;
    if (r)
        location_ = gen_sprintf_alloc("\"%s\", line %d", gen_excerpt(r->name).c_str(),
                                      r->line_start);
    else if (finished_ && top_name_)
        location_ = gen_sprintf_alloc("\"%s\", At end of source", gen_excerpt(top_name_).c_str());
    else
        location_ = gen_strdup("");
    return location_;
}

// With fatal_errors_ set, warnings are written raw as well, but only an error goes on to the exit
// hook. The message is passed as an argument, never as the format, so percent signs quoted from a
// file stay harmless.
void ut_file_parser::report(bool is_error, const char *format, va_list ap)
{
    char *message = format ? gen_vsprintf_alloc(format, ap) : gen_strdup("");
    const char *where = location();
    const char *kind = is_error ? "%s: error: %s" : "%s: warning: %s";
    if (fatal_errors_)
        gen_message_raw(kind, where, message);
    else if (is_error)
        gen_error(kind, where, message);
    else
        gen_warning(kind, where, message);
    gen_free_hook(message);
    if (fatal_errors_ && is_error)
        gen_exit_hook(1);
}

void ut_file_parser::error(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    report(true, format, ap);
    va_end(ap);
}

void ut_file_parser::warning(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    report(false, format, ap);
    va_end(ap);
}
