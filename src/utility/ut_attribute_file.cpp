// Attribute files: reading the attribute language into a tree and writing
// it back.
#include "utility/ut_attribute_file.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "base/genalloc.h"
#include "base/genexcerpt.h"
#include "base/genhost.h"
#include "base/geninstall.h"
#include "base/gennumber.h"
#include "base/genout.h"
#include "base/genstr.h"
#include "base/genviewpath.h"
#include "utility/ut_file_parser.h"
#include "utility/ut_scan.h"

namespace {

// Reads text in the attribute language into a tree whose root is the file object itself, and
// prints that tree in nested or flat form. A read builds a parser over the file's definitions;
// parse() then finds or creates the child nodes and leaves values to parseValue() and parseList(),
// which store them on the current node. An error goes through parseError(), whose false result
// ends the read but keeps what was stored before it. Successive reads add to the same tree. The
// format switches, such as flat_ and integer_lists_, must be set before the read or write they are
// to affect.
bool nameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '"';
}

bool startsWithNoCase(const char *s, const char *prefix)
{
    return gen_strncasecmp(s, prefix, static_cast<int64_t>(strlen(prefix))) == 0;
}

// A name as written: bare when it holds only letters, digits and '_'.
std::string writtenName(const char *name)
{
    if (!name)
        return "\"\"";
    for (const char *p = name; *p; ++p) {
        char c = *p;
        // One character outside the set sends the whole name through gen_quote(). A name such as
        // a.b needs this, since written bare it would be read back as node a with attribute b.
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
            char *q = gen_quote(name);
            std::string out = q;
            gen_free_hook(q);
            return out;
        }
    }
    return name;
}

// NULL is written as "", so it reads back as an empty string and not as NULL.
std::string quotedValue(const char *text, bool flat)
{
    if (!text)
        return "\"\"";
    char *q = flat ? gen_quote(text) : ut_quote(text);
    std::string out = q ? q : "\"\"";
    gen_free_hook(q);
    return out;
}

}  // namespace

AttributeFile::AttributeFile(const char *name, ut_file_parser_client *client, bool owns_client)
    : AttributeNode(nullptr), name_(gen_strdup(name)), client_(client), owns_client_(owns_client)
{
    setFlag(kFileRoot, true);
    // Lets fullName(), called on any node below, reach the list of files read and put a file name
    // in front of the path.
    rootFiles_ = &files_;
    // The table has to be created before the first set(), and the names must be in it before the
    // first read.
    definitions_.create();
    definitions_.set("_PANDO_DIR", gen_getinstalldir(4), 0);
    definitions_.set("__PANDO_DIR__", gen_getinstalldir(4), 0);
    definitions_.set("__PANDO_DEFAULTS_DIR__", gen_getsitedefaultconfigdir(4), 0);
    definitions_.set("__PANDO_TARGET_DIR__", gen_gettargetdir(), 0);
    definitions_.set("__TOOLS_DIR__", gen_getinstalldir(2), 0);
    definitions_.set("__TARGET_DIR__", gen_gettargetdir(), 0);
    definitions_.set("__TOOLS_DEFAULTS_DIR__", gen_getsitedefaultconfigdir(2), 0);
    definitions_.set("__PANDO_HOST__", gen_host_platform_name(), 0);
    if (gen_running_from_build_tree())
        definitions_.set("__PANDO_WIN32_DEV_HOST__", "1", 0);
}

AttributeFile::~AttributeFile()
{
    if (owns_client_)
        delete client_;
    gen_free_hook(name_);
    definitions_.destroy(0);
}

// ---- Definitions ------------------------------------------------------------

void AttributeFile::define(const char *name, const char *value)
{
    definitions_.set(name, value, 0);
}

// Splits at the first '=', so "A=B=C" defines A as "B=C", and "A=" defines A with a value of
// length 0.
void AttributeFile::defineAssignment(const char *text)
{
    if (!text)
        return;
    const char *eq = strchr(text, '=');
    if (!eq) {
        definitions_.set(text, nullptr, 0);
        return;
    }
    definitions_.set(text, static_cast<int32_t>(eq - text), eq + 1,
                     static_cast<int32_t>(strlen(eq + 1)), 0);
}

void AttributeFile::defineInt(const char *name, int32_t value)
{
    char *text = gen_sprintf_alloc("%d", value);
    definitions_.set(name, text, 0);
    gen_free_hook(text);
}

void AttributeFile::defineAttributes(const AttributeNode *node)
{
    if (!node)
        return;
    for (AttributeRecord *r = node->firstAttribute(); r; r = node->nextAttribute(r))
        definitions_.set(r->name, attributeString(r), 0);
}

void AttributeFile::mergeDefinitions(AttributeFile *other)
{
    if (other)
        definitions_.merge(&other->definitions_);
}

const char *AttributeFile::lookupDefinition(const char *name, bool required)
{
    const char *v = name ? definitions_.lookup(name) : nullptr;
    if (!v && required)
        gen_error("macro not defined(%s) ...", gen_excerpt(name).c_str());
    return v;
}

// ---- Reading ----------------------------------------------------------------

bool AttributeFile::read(const char *file)
{
    return readInto(file, this);
}

bool AttributeFile::readInto(const char *file, AttributeNode *node)
{
    // A file the client refuses is skipped without being an error: the result is true, the tree
    // stays as it was, and hasErrors() does not change.
    if (client_ && client_->allowInclude &&
        !client_->allowInclude(client_->context, nullptr, file, 0))
        return true;
    ut_file_parser parser(false, true, &definitions_, client_);
    if (!parser.open(file)) {
        open_failed_ = true;
        return false;
    }
    reader_ = &parser;
    bool ok = parse(parser, node ? node : this);
    files_.appendList(parser.files_read());
    // Hands the parser's definitions on to this file, so that later reads start with them too.
    if (keep_definitions_)
        definitions_.merge(parser.definitions());
    reader_ = nullptr;
    return ok;
}

// Records the failure for hasErrors() and always returns false, so a caller can report and end the
// read in one return statement.
bool AttributeFile::parseError(ut_file_parser &parser, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    char *message = gen_vsprintf_alloc(format, ap);
    va_end(ap);
    gen_error("%s: parse error: %s", parser.location(), message);
    gen_free_hook(message);
    parse_error_ = true;
    return false;
}

// scope is the innermost open block; current is the node the next name applies to. In "a.b.c = 1 ;
// d = 2" the two dots move current to a and then to a.b, where c is stored. The ';' leaves current
// alone, so d lands on a.b too.
bool AttributeFile::parse(ut_file_parser &parser, AttributeNode *scope)
{
    // A block that was already open before the call need not be closed by this file, so the check
    // for a missing '}' is then off.
    bool scope_was_open = scope->isOpenBlock();
    AttributeNode *current = scope;
    for (;;) {
        // A new line starts again from the enclosing block; without this, a dotted path would
        // carry on into the next line.
        if (parser.at_eol())
            current = scope;
        const char *token = parser.next_token();
        if (!token) {
            if (!scope_was_open && current->isOpenBlock())
                return parseError(parser, "expected '}'");
            return true;
        }
        if (strcmp(token, ";") == 0)
            continue;
        if (!*token)
            return parseError(parser, "");
        // Tokens live only until the next line is read: the name is kept
        // in a string of its own, since its value may stand on a later line.
        UTString name;
        const char *op = token;
        if (nameStart(token[0])) {
            if (token[0] == '"')
                parser.unquote(token);
            name = token;
            if (parser.at_eol())
                return parseError(parser, "unexpected end of line");
            op = parser.next_token();
            if (!op)
                return parseError(parser, "unexpected end of line");
        } else {
            // An operator without a name: '{' then opens a new unnamed child each time, because
            // findChild() finds no empty name, while parseValue() refuses '='.
            name = "";
        }
        switch (op[0]) {
        case '.':
            current = current->child(name.c_str());
            // Path steps are marked as not open, so that the '}' of a block below them passes over
            // them on the way out.
            current->setOpenBlock(false);
            break;
        case '{':
            current = current->child(name.c_str());
            current->setOpenBlock(true);
            scope = current;
            break;
        case '}': {
            scope->setOpenBlock(false);
            if (!scope->parent())
                return parseError(parser, "unexpected '}'");
            // Climbs to the nearest open block, or to the root. After "a.b { x = 1 }" at the top
            // level, b is closed, a was only a path step, and the climb ends at the root.
            AttributeNode *n = scope->parent();
            while (!n->isOpenBlock() && n->parent())
                n = n->parent();
            scope = current = n;
            break;
        }
        case '=':
            if (!parseValue(parser, name, current, false))
                return false;
            break;
        case '+':
            if (op[1] == '=') {
                if (!parseValue(parser, name, current, true))
                    return false;
                break;
            }
            [[fallthrough]];
        default: {
            // The operator's first two characters; a one-character operator
            // gives one (its terminator would cut the message short).
            std::string seq(op, op[0] && op[1] ? 2 : strlen(op));
            return parseError(parser, "unknown operator sequence \"%s\" ",
                              gen_excerpt(seq).c_str());
        }
        }
    }
}

// The look of the token decides the type: quoted string, list, boolean word, then number. With
// append, strings and lists grow, but a boolean or number adds a second record of the same name.
// After x = 1 and x += 2, a lookup by name still finds 1; 2 is reached only by iterating.
bool AttributeFile::parseValue(ut_file_parser &parser, const UTString &name, AttributeNode *node,
                               bool append)
{
    const char *token = parser.next_token();
    if (name.length() == 0)
        return parseError(parser, "empty attribute name");
    if (!token)
        return parseError(parser, "empty attribute value");
    const char *n = name.c_str();
    // In flat format an unquoted token is kept as text, so Port=4000 stores the string "4000" and
    // not a number.
    if (token[0] == '"' || flat_) {
        const char *text = token[0] == '"' ? parser.unquote(token) : token;
        if (append)
            node->appendString(n, text);
        else
            node->setString(n, text);
        return true;
    }
    if (strcmp(token, "{") == 0)
        return parseList(parser, name, node, append);

    int boolean = -1;
    char first = token[0];
    // "false" has to match as a whole, while the other words match as prefixes: "none" gives 0 and
    // "yesterday" gives 1. What fits none of them goes on to be read as a number.
    if (first == 'f' || first == 'F') {
        if (gen_strequal(token, "false"))
            boolean = 0;
    } else if (startsWithNoCase(token, "no")) {
        boolean = 0;
    } else if (startsWithNoCase(token, "on")) {
        boolean = 1;
    } else if (startsWithNoCase(token, "off")) {
        boolean = 0;
    } else if (startsWithNoCase(token, "true") || startsWithNoCase(token, "yes")) {
        boolean = 1;
    }
    if (boolean >= 0) {
        if (append)
            node->addInt(n, boolean);
        else
            node->setInt(n, boolean);
        return true;
    }

    bool negative = false;
    if (strcmp(token, "-") == 0) {
        negative = true;
        if (parser.at_eol())
            return parseError(parser, "unexpected end of line");
        token = parser.next_token();
    }
    char *end32 = nullptr;
    char *end64 = nullptr;
    uint32_t v32 = static_cast<uint32_t>(gen_strtol(token, &end32, 0));
    uint64_t v64 = gen_strtoull(token, &end64, 0);
    if (!end64 || end64 == token)
        return parseError(parser, "");
    // Both widths are scaled alike, and the 32-bit one may wrap: 4096M gives 0 there but
    // 4294967296 in 64 bits, so the comparison below picks int64.
    if (size_suffixes_ && (*end64 == 'K' || *end64 == 'k')) {
        v32 *= 1024u;
        v64 *= 1024u;
    } else if (size_suffixes_ && (*end64 == 'M' || *end64 == 'm')) {
        v32 *= 1048576u;
        v64 *= 1048576u;
    }
    // Compared before the sign is applied, because afterwards the widths differ even for small
    // numbers: -5 is 0xFFFFFFFB in 32 bits but 0xFFFFFFFFFFFFFFFB in 64.
    bool fits = v32 == v64;
    if (negative) {
        v32 = 0u - v32;
        v64 = 0u - v64;
    }
    if (fits) {
        if (append)
            node->addInt(n, static_cast<int32_t>(v32));
        else
            node->setInt(n, static_cast<int32_t>(v32));
    } else if (append) {
        node->addInt64(n, static_cast<int64_t>(v64));
    } else {
        node->setInt64(n, static_cast<int64_t>(v64));
    }
    return true;
}

// Needs at least one element. Elements are stored as they are read, so an error midway leaves the
// earlier ones on the node.
bool AttributeFile::parseList(ut_file_parser &parser, const UTString &name, AttributeNode *node,
                              bool append)
{
    const char *n = name.c_str();
    if (parser.at_eol())
        return parseError(parser, "unexpected end of line");
    bool integers = false;
    for (bool first = true;; first = false) {
        const char *token = parser.next_token();
        // The first element settles the kind for the whole list: with integer lists on, anything
        // but a quoted string means integers, and a later element of the other kind is an error.
        if (first)
            integers = integer_lists_ && !(token && token[0] == '"');
        if (integers) {
            bool negative = false;
            if (token && strcmp(token, "-") == 0) {
                negative = true;
                token = parser.next_token();
            }
            char *end = nullptr;
            int32_t v = token ? gen_strtol(token, &end, 0) : 0;
            if (!token || end == token)
                return parseError(parser, first ? "expected an integer or string" : "expected an integer");
            if (negative)
                v = static_cast<int32_t>(0u - static_cast<uint32_t>(v));
            // With '=', the first element replaces any old value and the rest are appended to it;
            // with "+=", the first is appended as well.
            if (first && !append)
                node->setIntList(n, v);
            else
                node->appendToIntList(n, v);
        } else {
            if (!token || token[0] != '"')
                return parseError(parser, "expected a string");
            const char *text = parser.unquote(token);
            if (first && !append)
                node->setStringList(n, text);
            else
                node->appendToStringList(n, text);
        }
        if (!parser.accept(","))
            break;
        if (parser.at_eol())
            return parseError(parser, "unexpected end of line");
    }
    const char *close = parser.next_token();
    if (!close || strcmp(close, "}") != 0)
        return parseError(parser, "expected '}'");
    return true;
}

// ---- Writing ----------------------------------------------------------------

bool AttributeFile::write(const char *path)
{
    FILE *f = client_ && client_->open ? client_->open(client_->context, path, "wt")
                                       : gen_vp_fopen(path, "wt");
    if (!f)
        return false;
    bool ok = writeStream(f);
    // Buffered text may reach the file only at fclose(), so a failure there counts as a failed
    // write.
    if (fclose(f) != 0)
        ok = false;
    if (!ok)
        gen_error("failed when writing %s", gen_excerpt(path ? path : "").c_str());
    return ok;
}

// The stream stays open for the caller. A failed write leaves the stream's error mark set, so one
// check after the whole tree is enough.
bool AttributeFile::writeStream(FILE *stream)
{
    if (!stream)
        return false;
    writeNode(stream, this, nullptr);
    return ferror(stream) == 0;
}

// prefix is the indentation in nested form and the parent's dotted path in flat form. NULL marks
// the starting node, which gets no name line or braces; its children receive an empty string and
// so get braces without indentation.
void AttributeFile::writeNode(FILE *stream, const AttributeNode *node, const char *prefix)
{
    if (client_ && client_->writeNotify)
        client_->writeNotify(client_->context);
    std::string indent;
    std::string path;
    if (flat_) {
        // The root adds nothing to the path, so its child a has the path "a", and b below that has
        // "a.b".
        std::string own = node == this || !node->name() ? "" : node->name();
        path = prefix && *prefix ? std::string(prefix) + "." + own : own;
    } else if (prefix) {
        gen_fprintf(stream, "%s%s {\n", prefix, writtenName(node->name()).c_str());
        indent = std::string(prefix) + "    ";
    }
    for (AttributeRecord *r = node->firstAttribute(); r; r = node->nextAttribute(r)) {
        std::string attr = flat_ ? std::string(r->name) : writtenName(r->name);
        if (flat_) {
            if (path.empty())
                gen_fprintf(stream, "%s=", attr.c_str());
            else
                gen_fprintf(stream, "%s.%s=", path.c_str(), attr.c_str());
        } else {
            gen_fprintf(stream, "%s%s = ", indent.c_str(), attr.c_str());
        }
        switch (r->type) {
        case ATTR_STR:
            gen_fprintf(stream, "%s\n", quotedValue(r->value.str, flat_).c_str());
            break;
        case ATTR_INT32:
            gen_fprintf(stream, "%d\n", r->value.i32);
            break;
        case ATTR_INT64:
            gen_fprintf(stream, "0x%I64x\n", r->value.i64);
            break;
        case ATTR_STR_LIST:
        case ATTR_INT32_LIST:
            if (flat_) {
                gen_fprintf(stream, "...\n");
                break;
            }
            gen_fprintf(stream, "{ ");
            if (r->type == ATTR_STR_LIST) {
                for (AttributeStringListNode *e = r->value.strings; e; e = e->next)
                    gen_fprintf(stream, "%s%s", e == r->value.strings ? "" : ", ",
                                quotedValue(e->text, false).c_str());
            } else {
                for (AttributeIntListNode *e = r->value.ints; e; e = e->next)
                    gen_fprintf(stream, "%s%d", e == r->value.ints ? "" : ", ", e->value);
            }
            gen_fprintf(stream, " }\n");
            break;
        default:
            gen_fprintf(stream, "...\n");
            break;
        }
    }
    for (AttributeNode *c = node->firstChild(false); c; c = c->nextSibling(false))
        writeNode(stream, c, flat_ ? path.c_str() : indent.c_str());
    if (!flat_ && prefix)
        gen_fprintf(stream, "%s}\n", prefix);
}
