// The directives of configuration files: lines that begin with '%'.
//
//   %if EXPR / %ifdef NAME / %elif EXPR (also elsif, elseif) / %else / %endif
//   %define NAME VALUE   %eval NAME EXPR   %undef NAME
//   %include "FILE"   %include_many "DIR/*.SUFFIX"   (or <...>)
//   %info TEXT  %echo TEXT  %warning TEXT  %error TEXT
//
// The configuration reader (utility/ut_file_parser.h) makes one
// preprocessor per file it reads, hands it each directive line, skips
// ordinary lines while is_skipping(), and performs the includes it asks for.
// The preprocessor keeps the definitions that directives make; lookups also
// see an outer table (an attribute file's) and the reader's client.
//
// Conditions are integer expressions (utility/ut_evaluator.h) with the
// functions defined, definedtoval, env, eval_cmd, fileexists, istrue,
// notempty, streq, strpref(ix) and strsuffix. Comments are cut only from
// define and eval lines.
//
// fileexists gives 1 for a readable regular file or directory (what an
// include or an include list reads), 0 for a pipe, a device or nothing.
//
// Include names and fileexists arguments go through directory expansion:
// ${__DIR__} (the directory of the file being read), the installation
// directories, and then every defined ${NAME}. A definition that refers
// back to itself is refused ("macro recursion detected for: ..."). An
// expansion that nests definitions deeper than kMaxExpansionDepth or reads
// more than kMaxExpansionBytes of their values is given up: the include
// is not made, and fileexists gives 0.
//
// Errors are reported through gen_error, those of the expansion bounds
// through the reporter the reader sets (with its file and line), and none
// stops reading. The texts of info, echo, warning and error, like every
// text of the file an error repeats, are cut short and escaped
// (base/genexcerpt.h).
#ifndef OSTRIX_UTILITY_UT_PREPROCESSOR_H
#define OSTRIX_UTILITY_UT_PREPROCESSOR_H

#include <cstdint>
#include <string>

#include "utility/ut_evaluator.h"
#include "utility/ut_file_parser_client.h"
#include "utility/ut_macro_table.h"
#include "utility/ut_string.h"
#include "utility/ut_stringlist.h"

// The bounds of every expansion of definitions (the reader's and directory
// expansion): definitions nested at most kMaxExpansionDepth deep in one
// another, and at most kMaxExpansionBytes of their values read for one
// line or one name. Within them, an expansion costs time and memory in
// proportion to its result.
constexpr int32_t kMaxExpansionDepth = 64;
constexpr int32_t kMaxExpansionBytes = 1 << 20;

// The report of a passed bound at the definition name: nesting deeper than
// kMaxExpansionDepth, else more than kMaxExpansionBytes read. A new text.
char *ut_expansion_bound_text(bool nesting, const char *name);

class ut_simple_preprocessor_interface {
public:
    virtual ~ut_simple_preprocessor_interface() = default;
    // Sets name in the own table.
    virtual void define(const char *name, const char *value) = 0;
    // One directive line; false for an illegal directive.
    virtual bool process_line(const char *line) = 0;
    // Inside a branch that is not taken.
    virtual bool is_skipping() = 0;
    // The last line was an include (include_many: of a list of files).
    virtual bool include_pending() = 0;
    virtual bool include_many() = 0;
    virtual const char *include_name() = 0;
    // The own table, the outer table, then the client; NULL when none has
    // the name (reported as "macro not defined(...) ..." with report).
    virtual const char *lookup(const char *name, bool report) = 0;
    virtual const char *lookup_string(const UTString &name, bool report) = 0;
    virtual ut_macro_table *definitions() = 0;
};

class simple_preprocessor : public ut_simple_preprocessor_interface {
public:
    simple_preprocessor(char directive, ut_macro_table *outer,
                        ut_file_parser_client *client);
    // Reports a conditional still open.
    ~simple_preprocessor() override;
    simple_preprocessor(const simple_preprocessor &) = delete;
    simple_preprocessor &operator=(const simple_preprocessor &) = delete;

    void define(const char *name, const char *value) override;
    bool process_line(const char *line) override;
    bool is_skipping() override;
    bool include_pending() override { return include_pending_; }
    bool include_many() override { return include_many_; }
    const char *include_name() override { return include_name_; }
    const char *lookup(const char *name, bool report) override;
    const char *lookup_string(const UTString &name, bool report) override;
    ut_macro_table *definitions() override { return &own_; }

    // The evaluator's view of this object.
    const char *evaluator_lookup(const char *name, bool quiet);
    int64_t call_function(const char *name, int32_t count, char **texts,
                          bool skipping);

    // Directory expansion of text (see the top of this file); a new text,
    // or NULL when a bound was passed (reported).
    char *expand_directories(const char *text);
    // Where the bounds of directory expansion are reported; none: gen_error.
    void set_reporter(void (*report)(void *context, const char *message), void *context)
    {
        report_ = report;
        report_context_ = context;
    }

private:
    struct Conditional {
        bool condition;
        bool effective;
        bool taken;
        bool else_seen;
        Conditional *enclosing;
        UTString line;
    };
    class EvaluatorClient : public ut_simple_integer_evaluator_client_interface {
    public:
        explicit EvaluatorClient(simple_preprocessor *owner) : owner_(owner) {}
        const char *lookup(const char *name, bool quiet) override
        {
            return owner_->evaluator_lookup(name, quiet);
        }
        int64_t call_function(const char *name, int32_t count, char **texts,
                              bool skipping) override
        {
            return owner_->call_function(name, count, texts, skipping);
        }

    private:
        simple_preprocessor *owner_;
    };

    void push(bool condition, const char *line);
    void settle(Conditional *c);
    // Appends the expansion of text to out; false when a bound was passed.
    bool expand(const std::string &text, std::string &out);
    // Reports a passed bound (nesting, else size) at name; false.
    bool overBound(bool nesting, const std::string &name);
    bool trailing_check(const char *rest);

    char directive_;
    bool include_pending_ = false;
    bool include_many_ = false;
    char *include_name_ = nullptr;
    Conditional *conditionals_ = nullptr;
    EvaluatorClient evaluator_client_;
    ut_simple_integer_evaluator evaluator_;
    ut_file_parser_client *client_;
    ut_macro_table own_;
    ut_macro_table *outer_;
    // Names whose values directory expansion is expanding now, and the
    // bytes of values it has read.
    StringList expanding_;
    uint64_t expanded_bytes_ = 0;
    void (*report_)(void *context, const char *message) = nullptr;
    void *report_context_ = nullptr;
};

simple_preprocessor *simple_preprocessor_create(char directive,
                                                ut_macro_table *outer,
                                                ut_file_parser_client *client);

#endif  // OSTRIX_UTILITY_UT_PREPROCESSOR_H
