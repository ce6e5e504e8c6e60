// The integer expression evaluator of the configuration language: the
// conditions of "%if" and "%elif" lines and the expressions of "%eval".
//
// 64-bit arithmetic over numbers (decimal, 0x hexadecimal, leading-zero
// octal, optional K/M/G suffix), names and function calls resolved by a
// client, with the operators, lowest precedence first:
//   ,   ?:   ||   &&   |   ^   &   == !=   < <= > >=   << >>   + -   *
// and the prefix operators + - !. There is no division, remainder or
// complement.
//
// Two rules of the language that every configuration file relies on:
// operators of equal precedence group to the RIGHT (8 - 2 - 1 is 7), and
// comparisons are UNSIGNED (-1 < 0 is 0).
//
// A name's value is itself evaluated when it is not a plain number; a name
// reached again through its own value is reported as infinite recursion,
// and an expression whose names evaluate more than 1 MiB of values in all
// is given up.
// Errors go through gen_error ("parse error: near: \"...\"") and evaluate
// as 0 where they occurred; nothing stops the program.
#ifndef OSTRIX_UTILITY_UT_EVALUATOR_H
#define OSTRIX_UTILITY_UT_EVALUATOR_H

#include <cstdint>

class ut_simple_integer_evaluator_client_interface {
public:
    // The value of a name, or NULL; the evaluator passes quiet = false, so
    // the client reports names it does not know.
    virtual const char *lookup(const char *name, bool quiet) = 0;
    // A function call: arguments are identifier names, decoded strings or
    // numbers printed in signed decimal. With skipping the result is not
    // used and the client should report nothing.
    virtual int64_t call_function(const char *name, int32_t count,
                                  char **texts, bool skipping) = 0;

protected:
    ~ut_simple_integer_evaluator_client_interface() = default;
};

class ut_simple_integer_evaluator {
public:
    explicit ut_simple_integer_evaluator(
        ut_simple_integer_evaluator_client_interface *client)
        : client_(client) {}

    ut_simple_integer_evaluator_client_interface *client() const { return client_; }

private:
    ut_simple_integer_evaluator_client_interface *client_;
};

// The value of the expression; 0 after an error. With skipping, names are
// not looked up and function calls are told so.
int64_t ut_simple_integer_evaluator_evaluate(ut_simple_integer_evaluator *evaluator,
                                             const char *text, bool skipping);

#endif  // OSTRIX_UTILITY_UT_EVALUATOR_H
