// What a program that embeds the configuration reader may supply: its own
// definitions, environment values, command results, an include filter, its
// own way of opening files, and a note for every node an attribute file
// writes. Every field may be NULL; the reader never owns the record.
#ifndef OSTRIX_UTILITY_UT_FILE_PARSER_CLIENT_H
#define OSTRIX_UTILITY_UT_FILE_PARSER_CLIENT_H

#include <cstdint>
#include <cstdio>

struct ut_file_parser_client {
    typedef void (*destroy_fn)(void *context);
    typedef bool (*is_defined_fn)(void *context, const char *name);
    // Not freed by the caller.
    typedef const char *(*value_fn)(void *context, const char *name);
    // A new text (gen_calloc_hook), freed by the caller.
    typedef char *(*eval_command_fn)(void *context, const char *command);
    // including: NULL for a top file; depth: open files below the include.
    typedef bool (*allow_include_fn)(void *context, const char *including,
                                     const char *path, int32_t depth);
    typedef FILE *(*open_fn)(void *context, const char *path, const char *mode);
    typedef void (*write_notify_fn)(void *context);

    ut_file_parser_client() = default;
    ut_file_parser_client(void *context_, destroy_fn destroy_,
                          is_defined_fn is_defined_, value_fn value_,
                          eval_command_fn eval_command_,
                          allow_include_fn allow_include_, open_fn open_,
                          write_notify_fn write_notify_)
        : context(context_), destroy(destroy_), isDefined(is_defined_),
          value(value_), evalCommand(eval_command_),
          allowInclude(allow_include_), open(open_), writeNotify(write_notify_)
    {
    }
    // Calls destroy with the context.
    ~ut_file_parser_client()
    {
        if (destroy)
            destroy(context);
    }
    ut_file_parser_client(const ut_file_parser_client &) = delete;
    ut_file_parser_client &operator=(const ut_file_parser_client &) = delete;

    void *context = nullptr;
    destroy_fn destroy = nullptr;
    is_defined_fn isDefined = nullptr;
    value_fn value = nullptr;
    eval_command_fn evalCommand = nullptr;
    allow_include_fn allowInclude = nullptr;
    open_fn open = nullptr;
    write_notify_fn writeNotify = nullptr;
};

#endif  // OSTRIX_UTILITY_UT_FILE_PARSER_CLIENT_H
