// Attribute files: configuration text in the attribute language, read into
// an attribute tree (utility/ut_attributes.h) and written back.
//
//   Port = 4000                 # "int32" (a value beyond 32 bits: "int64")
//   name = "text\t"             # "str", escapes as in C
//   flag = yes                  # yes/on/true 1, no.../off/false 0
//   list = { "a", "b" }         # "str_list" (with integer lists: { 1, - 2 })
//   a.b.c = 1 ; d = 2           # dotted path; d is set on a.b
//   block { x = 1 }             # child node
//   s += "more"                 # appends (to a string, a list, or a record)
//
// Reading goes through the configuration reader (utility/ut_file_parser.h),
// so files have comments, continued lines, '%' directives, includes and
// ${NAME} references; the file's definitions (seeded with the installation
// directories) are the outer definitions of every read. The first parse
// error is reported as "<location>: parse error: <message>" and ends the
// read. Writing produces the nested form (or the flat form "a.b.c=1").
//
// Single-threaded. The client record, when given, is owned only when the
// constructor is told so.
#ifndef OSTRIX_UTILITY_UT_ATTRIBUTE_FILE_H
#define OSTRIX_UTILITY_UT_ATTRIBUTE_FILE_H

#include <cstdint>
#include <cstdio>

#include "utility/ut_attributes.h"
#include "utility/ut_file_parser_client.h"
#include "utility/ut_macro_table.h"
#include "utility/ut_stringlist.h"

class ut_file_parser;

class AttributeFile : public AttributeNode {
public:
    AttributeFile(const char *name, ut_file_parser_client *client, bool owns_client);
    ~AttributeFile();

    AttributeNode *root() { return this; }
    const char *fileName() const { return name_; }

    void setFlatFormat(bool on) { flat_ = on; }
    void setSizeSuffixes(bool on) { size_suffixes_ = on; }
    void setIntegerLists(bool on) { integer_lists_ = on; }
    void setKeepDefinitions(bool on) { keep_definitions_ = on; }

    bool read(const char *file);
    // Reads the file into node; true on success.
    bool readInto(const char *file, AttributeNode *node);
    bool hasErrors() const { return open_failed_ || parse_error_; }
    StringList *filesRead() { return &files_; }

    bool write(const char *path);
    // True when the stream shows no error afterwards.
    bool writeStream(FILE *stream);

    void define(const char *name, const char *value);
    // NAME=VALUE; a text without '=' defines the whole text as NULL.
    void defineAssignment(const char *text);
    void defineInt(const char *name, int32_t value);
    // Every attribute of node under its name, with its string value (NULL
    // for other types).
    void defineAttributes(const AttributeNode *node);
    // The other file's definitions whose names are not yet defined.
    void mergeDefinitions(AttributeFile *other);
    const char *lookupDefinition(const char *name, bool required);
    ut_macro_table *definitions() { return &definitions_; }

private:
    bool parse(ut_file_parser &parser, AttributeNode *scope);
    bool parseValue(ut_file_parser &parser, const UTString &name, AttributeNode *node,
                    bool append);
    bool parseList(ut_file_parser &parser, const UTString &name, AttributeNode *node,
                   bool append);
    bool parseError(ut_file_parser &parser, const char *format, ...);
    void writeNode(FILE *stream, const AttributeNode *node, const char *prefix);

    char *name_;
    ut_macro_table definitions_;
    ut_file_parser *reader_ = nullptr;
    StringList files_;
    ut_file_parser_client *client_;
    bool owns_client_;
    bool open_failed_ = false;
    bool parse_error_ = false;
    bool flat_ = false;
    bool size_suffixes_ = false;
    bool integer_lists_ = false;
    bool keep_definitions_ = false;
};

#endif  // OSTRIX_UTILITY_UT_ATTRIBUTE_FILE_H
