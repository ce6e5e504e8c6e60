// The configuration file reader: cuts configuration text into tokens for a
// grammar on top of it (the attribute files, utility/ut_attribute_file.h).
//
// It joins lines ending in a backslash, drops "#" comments, hands every
// line that starts with '%' to the preprocessor (utility/ut_preprocessor.h),
// performs the includes the preprocessor asks for (nested at most 64 files
// deep), expands ${NAME} references while it cuts lines into tokens, and
// reports errors as "<"file", line N>: error: <message>".
//
// The expansions of one line nest definitions at most kMaxExpansionDepth
// deep and read at most kMaxExpansionBytes of their values
// (utility/ut_preprocessor.h); a line that would pass either bound is
// reported at its reference and the rest of the line is dropped.
//
// Tokens: a double-quoted string (kept quoted and escaped; unquote decodes
// it), a word (with word tokens: letters, digits, '_' and '/'), an
// identifier, a number (0x1F is one token), or an operator of one
// character, or of two for ++ += -- -= && &= || |= %= *= /= ^=. A token
// stays valid until the next line is fetched: the tokens of one line never
// move, however long its expansions grow.
//
// Calling order: construct, open, then any mix of the reading operations
// until next_token returns NULL, then files_read and definitions, then
// destroy (which reports a conditional left open).
//
// Only regular files are read (unless the client opens files itself): the
// top file, an include or a file of an include list that is a directory, a
// named pipe or a device is refused without waiting on it.
//
// A failed include (missing file, no regular file, unlistable directory,
// unsupported include_many pattern, nesting deeper than 64) is reported and
// ends the input for the grammar at that point. Errors repeat text of the
// file (a line, a name, a token) cut short and escaped (base/genexcerpt.h),
// and so do the preprocessor's message directives.
// Single-threaded.
#ifndef OSTRIX_UTILITY_UT_FILE_PARSER_H
#define OSTRIX_UTILITY_UT_FILE_PARSER_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "base/genstrbuf.h"
#include "utility/ut_file_parser_client.h"
#include "utility/ut_macro_table.h"
#include "utility/ut_preprocessor.h"
#include "utility/ut_stringlist.h"

class ut_file_parser {
public:
    // Includes nest at most this many files deep.
    static const int32_t kMaxIncludeDepth = 64;

    // fatal_errors: errors end the process (exit status 1). word_tokens:
    // unquoted tokens are words. definitions: outer definitions of the
    // preprocessor (not owned, may be NULL); client: may be NULL, not owned.
    ut_file_parser(bool fatal_errors, bool word_tokens,
                   ut_macro_table *definitions, ut_file_parser_client *client);
    ~ut_file_parser();
    ut_file_parser(const ut_file_parser &) = delete;
    ut_file_parser &operator=(const ut_file_parser &) = delete;

    // False, without a message, when a file was already opened or this one
    // cannot be (or is no regular file).
    bool open(const char *name);

    // The next token, reading further lines as needed; NULL at the end.
    const char *next_token();
    // No token left on the current line / at all.
    bool at_eol();
    bool at_end();
    // Decodes the current token in place when it is quoted; else NULL.
    char *unquote(const char *token);
    // The remaining text of the line starts with literal: consumed.
    bool accept(const char *literal);
    // 1 when a was consumed, 2 when b was, else 0.
    int32_t accept_either(const char *a, const char *b);
    bool peek(const char *literal);
    // NULL, consuming nothing, when the remaining text starts with the
    // prefix (either prefix, a character of the set); else next_token.
    const char *token_unless(const char *prefix);
    const char *token_unless_either(const char *a, const char *b);
    const char *token_unless_char(const char *set);
    // The text up to the terminator, blanks before it trimmed, the position
    // left at the terminator; NULL when it does not occur.
    const char *read_until(const char *terminator);
    const char *read_until_unless(const char *terminator, const char *prefix);
    // The remaining text of the current source (rest_of_line consumes it).
    const char *peek_rest();
    const char *rest_of_line();
    // Drops the rest of the line.
    void skip_line();
    bool expect(const char *literal);
    int32_t expect_number();
    // In raw mode directives and comments are not recognised and blanks
    // count as characters.
    bool enter_raw_mode();
    void leave_raw_mode();

    void error(const char *format, ...);
    void warning(const char *format, ...);
    // "\"file\", line N"; valid until the next call.
    const char *location();

    // Every file opened, in opening order.
    StringList *files_read() { return &files_read_; }
    // The definitions that directives made.
    ut_macro_table *definitions() { return preprocessor_->definitions(); }
    // Open files (list records not counted).
    int32_t depth() const;

private:
    struct FileRecord;
    struct Source;
    struct Chunk;

    bool openFile(const char *name, bool include);
    bool popFile();
    bool advanceList();
    void defineDir();
    int32_t readLine(FileRecord *rec);
    bool fetchLine();
    bool includeFile(FileRecord *rec);
    bool includeMany(FileRecord *rec);
    void reportOpenFailure(const char *format_reason, const char *format_code,
                           const char *format_plain, const char *name, int err);
    bool skip(bool fetch);
    Source *pushSource(const UTString &name, const char *text);
    void popSource();
    void dropSources();
    bool sourceNamed(const char *name, int32_t length) const;
    char *store(const char *text, size_t length);
    void freeChunks();
    void reserveChunk(size_t bytes);
    bool expandIntoString(const char *name, int32_t length, bool report,
                          struct TokenText &out);
    // Whether the line may expand name's value (else reported, and the line
    // is to be dropped).
    bool admitExpansion(const UTString &name, const char *value);
    void report(bool is_error, const char *format, va_list ap);

    bool fatal_errors_;
    bool word_tokens_;
    bool raw_ = false;
    bool no_fetch_ = false;
    bool finished_ = false;
    char *top_name_ = nullptr;
    char *location_ = nullptr;
    StringList files_read_;
    FileRecord *files_ = nullptr;
    Source *sources_ = nullptr;
    Source *free_sources_ = nullptr;
    StringBuffer line_;
    Chunk *chunks_ = nullptr;
    const char *current_ = nullptr;  // the last token handed out
    // The line's expansions: definitions on the source stack, bytes of
    // values read, and whether a bound was passed.
    int32_t expansion_depth_ = 0;
    uint64_t expanded_bytes_ = 0;
    bool overrun_ = false;
    simple_preprocessor *preprocessor_;
    ut_file_parser_client *client_;
};

#endif  // OSTRIX_UTILITY_UT_FILE_PARSER_H
