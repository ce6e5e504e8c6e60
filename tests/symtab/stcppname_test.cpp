// The name toolbox: qualified names, special names of each mangle style,
// unnamed types, instance suffixes, canonical C++ names, bracket and nesting
// helpers and the wildcard matchers. Random names and patterns run through
// every operation under the sanitizers.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/gen_switch.h"
#include "base/genalloc.h"
#include "st_testdir.h"
#include "symtab/core/stconfig.h"
#include "symtab/symbols/stcppname.h"
#include "symtab/symbols/stsymname.h"

namespace {

// Copies a returned string and releases it through gen_free_hook, so it must be given only strings
// the caller owns. Null becomes the text "<null>", which lets the tables tell "no result" from an
// empty result.
std::string take(char *s)
{
    std::string r = s ? s : "<null>";
    gen_free_hook(s);
    return r;
}

TEST(CppName, QualifiersOfNames)
{
    struct Case {
        const char *name;
        int32_t withTemplate;
        const char *qualifier;
    };
    // With withTemplate set, an opening template list also ends a qualifier: "A::B<int>" gives
    // "A::B" instead of "A". "A::operator <" with its blank is taken as an operator and gives "A",
    // while "A::operator<" is split at the bracket. A leading "::" alone yields no qualifier.
    const Case cases[] = {
        {"A::B<int>", 0, "A"},
        {"A::B<int>", 1, "A::B"},
        {"A<int>::B", 1, "A<int>"},
        {"A::operator <", 0, "A"},
        {"A::operator <", 1, "A"},
        {"A::operator<", 1, "A::operator"},
        {"A::operator >>", 1, "A"},
        {"plain", 1, "<null>"},
        {"::g", 0, "<null>"},
        {"ns::C<a::b>::f", 0, "ns::C<a::b>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(take(ST_QualifierFromName(nullptr, c.name, c.withTemplate)), c.qualifier)
            << c.name << " " << c.withTemplate;
    EXPECT_EQ(ST_QualifierFromName(nullptr, nullptr, 1), nullptr);
    {
        // At 0, a name with a parameter list before the "::" has no qualifier in either mode; at
        // 1, the same name gives "f(int)".
        StOption off(ST_OPT_FIX_CPP11, 0);
        EXPECT_EQ(take(ST_QualifierFromName(nullptr, "f(int)::g", 0)), "<null>");
        EXPECT_EQ(take(ST_QualifierFromName(nullptr, "f(int)::g", 1)), "<null>");
    }
    StOption on(ST_OPT_FIX_CPP11, 1);
    EXPECT_EQ(take(ST_QualifierFromName(nullptr, "f(int)::g", 0)), "f(int)");
    // The "::" inside the square brackets is no split point, so the qualifier ends before the
    // lambda.
    EXPECT_EQ(take(ST_QualifierFromName(nullptr, "A::f()::[lambda x::y]", 0)), "A::f()");
}

TEST(CppName, PartsAfterAndCountOfQualifiers)
{
    const char *abc = "A::B::C";
    // The result points into the text passed in, here three characters on, past "A::". It must not
    // be freed or outlive that text.
    EXPECT_EQ(ST_NameAfterQualifiers(nullptr, abc, 1), abc + 3);
    EXPECT_STREQ(ST_NameAfterQualifiers(nullptr, abc, 2), "C");
    // "A::B::C" holds two separators, so asking to pass three gives null, as does asking for zero.
    EXPECT_EQ(ST_NameAfterQualifiers(nullptr, abc, 3), nullptr);
    EXPECT_EQ(ST_NameAfterQualifiers(nullptr, abc, 0), nullptr);
    // A parameter list before the separator stops the search, whereas a "::" inside template
    // brackets is passed over, as the next check shows.
    EXPECT_EQ(ST_NameAfterQualifiers(nullptr, "f(a::b)::c", 1), nullptr);
    EXPECT_STREQ(ST_NameAfterQualifiers(nullptr, "A<x::y>::z", 1), "z");

    struct Case {
        const char *name;
        int32_t withTemplate;
        int32_t parts;
    };
    // With withTemplate set, a closing template list adds a part: "A::B<int>" counts A, B and the
    // list, making 3. Followed by "(x)" it adds nothing and the count is 2. An unspaced
    // "operator<" counts like a template, giving 3 where the spaced form gives 2.
    const Case cases[] = {
        {"A::B<int>", 1, 3}, {"A::B<int>(x)", 1, 2}, {"A::B<int>", 0, 2}, {"A<int>::B(x)", 1, 3},
        {"f", 1, 1},         {"A::operator<", 1, 3}, {"A::operator <", 1, 2}, {"::x", 0, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ST_CountNameQualifiers(nullptr, c.name, c.withTemplate), c.parts) << c.name;
    EXPECT_EQ(ST_CountNameQualifiers(nullptr, nullptr, 1), 0);
}

TEST(CppName, UnnamedAndGeneratedNames)
{
    // Accepted are "_1" with optional digits after it, "noname" with optional digits, and the
    // empty name. "_2" fails because the first digit must be 1.
    for (const char *yes : {"_1", "_1234", "noname7", "", "noname"})
        EXPECT_EQ(ST_IsUnnamedCTypeName(yes), 1) << yes;
    for (const char *no : {"_2", "noname7x", "_1a", "x_1"})
        EXPECT_EQ(ST_IsUnnamedCTypeName(no), 0) << no;
    // A qualifier in front is allowed, but the generated part must run to the end of the name:
    // "__C12" passes and "__C12x" does not. An instance needs at least one digit and the closing
    // bracket.
    for (const char *yes : {"ns::[unnamed type (instance 3)]", "__C12", "", "a::__C", "[unnamed type]",
                            "x::__unnamed_type_5", "__anon_union7"})
        EXPECT_EQ(ST_IsUnnamedCppTypeName(yes), 1) << yes;
    for (const char *no : {"[unnamed type (instance 3)", "__C12x", "C12", "[unnamed type (instance )]",
                           "ns::[unnamed type (instance 3)]x"})
        EXPECT_EQ(ST_IsUnnamedCppTypeName(no), 0) << no;
    EXPECT_EQ(ST_IsGeneratedTName("__T12"), 1);
    EXPECT_EQ(ST_IsGeneratedTName("__T1x"), 0);
    // The marker counts at the start of the name or right after "::", so one colon before it is
    // not enough. The empty name also answers 1.
    EXPECT_EQ(ST_NameHasNestedMarker("a:b"), 0);
    EXPECT_EQ(ST_NameHasNestedMarker(""), 1);
    EXPECT_EQ(ST_NameHasNestedMarker("a::__N1"), 1);
    EXPECT_EQ(ST_NameHasNestedMarker("__Nx::a"), 1);
    EXPECT_EQ(ST_NameHasNestedMarker("a:__N"), 0);
}

TEST(CppName, StaticNameEncodingKeepsOneResult)
{
    // The number gives the length of the name and "___" must follow it: "3foo___" yields "foo".
    EXPECT_STREQ(ST_NameFromStaticNameEncoding("__STF__3foo___file"), "foo");
    const char *cut = "__STF__3fo";
    // A refused name comes back as the very pointer passed in, so these checks compare addresses.
    // The causes here are a length of 3 with two characters left, two underscores in place of
    // three, and a length of 0.
    EXPECT_EQ(ST_NameFromStaticNameEncoding(cut), cut);
    const char *noSep = "__STV__3foo__x";
    EXPECT_EQ(ST_NameFromStaticNameEncoding(noSep), noSep);
    const char *zero = "__STV__0___";
    EXPECT_EQ(ST_NameFromStaticNameEncoding(zero), zero);
    EXPECT_STREQ(ST_NameFromStaticNameEncoding("__STV__2ab___"), "ab");
    EXPECT_EQ(ST_NameFromStaticNameEncoding(nullptr), nullptr);
}

TEST(CppName, SpecialNamesByStyle)
{
    struct Vt {
        int32_t style;
        const char *name;
        int32_t isVtable;
        const char *className;
    };
    // An empty class name and "<null>" differ: "_vt$Foo" is a vtable name with no length-prefixed
    // class after it, while "_vtFoo" is no vtable name at all. In the "__STV__12" case the static
    // encoding is removed first; its 12 characters are "__vtbl__3Foo", which then yields "3Foo".
    const Vt vts[] = {
        {5, "_ZTV3Foo", 1, "3Foo"},
        {2, "_vt$Foo", 1, ""},
        {2, "_vt$3Foo", 1, "3Foo"},
        {2, "_vt.Q2_3Foo3Bar", 1, ".Q2_3Foo3Bar"},
        {2, "__vt_3Foo", 1, "3Foo"},
        {2, "_vtFoo", 0, "<null>"},
        {6, "__vt__3Foo", 1, "3Foo"},
        {0, "__vtbl__3Foo", 1, "3Foo"},
        {0, "__STV__12__vtbl__3Foo___x", 1, "3Foo"},
        {1, "__vtbl_3Foo", 0, "<null>"},
        {5, "_ZTI3Foo", 0, "<null>"},
    };
    for (const Vt &v : vts) {
        EXPECT_EQ(ST_IsVtableName(v.style, v.name), v.isVtable) << v.style << " " << v.name;
        EXPECT_EQ(take(ST_ClassNameFromVtableName(v.style, v.name)), v.className) << v.style << " " << v.name;
    }
    EXPECT_EQ(ST_IsVptrMemberName(2, "_vptr$Foo"), 1);
    EXPECT_EQ(ST_IsVptrMemberName(5, "_vptr.Foo"), 1);
    EXPECT_EQ(ST_IsVptrMemberName(5, "_vptrFoo"), 0);
    EXPECT_EQ(ST_IsVptrMemberName(6, "__vftptr"), 1);
    EXPECT_EQ(ST_IsVptrMemberName(0, "__vptr"), 1);
    EXPECT_EQ(ST_IsVptrMemberName(0, "__vptrx"), 0);
    // The last two arguments choose what to accept, constructor then destructor. "__ct__"
    // therefore fails with 0, 1, and "_._3Foo" passes only when destructors are wanted.
    EXPECT_EQ(ST_IsCtorOrDtorName(0, "__ct__3Foo", 1, 0), 1);
    EXPECT_EQ(ST_IsCtorOrDtorName(0, "__ct__3Foo", 0, 1), 0);
    EXPECT_EQ(ST_IsCtorOrDtorName(6, "__dt__3Foo", 0, 1), 1);
    EXPECT_EQ(ST_IsCtorOrDtorName(2, "_._3Foo", 1, 1), 1);
    EXPECT_EQ(ST_IsCtorOrDtorName(2, "_._3Foo", 1, 0), 0);
    EXPECT_EQ(ST_IsCtorOrDtorName(5, "__ct__3Foo", 1, 1), 0);

    struct Member {
        int32_t style;
        const char *name;
        int32_t member;
    };
    // The same text can change meaning with the style: "__x" is a member in styles 2 and 0 but not
    // in 5. In style 0 a length or a Q after the double underscore marks a class, while the F in
    // "f__Fi" does not.
    const Member members[] = {
        {2, "_$_3Foo", 1}, {2, "__x", 1},        {5, "__x", 0},       {0, "__x", 1},        {0, "f__3Foo", 1},
        {0, "f__Q2_1a1b", 1}, {0, "f__Fi", 0},   {0, "f___3Foo", 1},  {0, "plain", 0},      {0, "", 0},
    };
    for (const Member &m : members)
        EXPECT_EQ(ST_IsMemberMangledName(m.style, m.name), m.member) << m.style << " " << m.name;
}

TEST(CppName, ClassRangesAndTemplateEncodings)
{
    // Returns the range as text, and on failure checks that both pointers were set to null.
    // "<fail>" keeps a failure apart from a successful empty range, which some styles return.
    auto range = [](int32_t style, const char *name) {
        const char *b = nullptr, *e = nullptr;
        if (ST_ClassRangeFromMangledName(style, name, &b, &e) != 0) {
            EXPECT_EQ(b, nullptr);
            EXPECT_EQ(e, nullptr);
            return std::string("<fail>");
        }
        return std::string(b, e);
    };
    EXPECT_EQ(range(0, "__3Foo"), "3Foo");
    // In style 0 the range keeps the leading underscores once more text follows the class; style 3
    // drops them for the same input.
    EXPECT_EQ(range(0, "__3Foo__x"), "__3Foo");
    EXPECT_EQ(range(3, "__3Foo__x"), "3Foo");
    EXPECT_EQ(range(0, "__Q2_3Foo3Bar_x"), "__Q2_3Foo3Bar");
    // Style 6 wants the class names straight after the count, so the underscore that style 0 takes
    // in "Q2_" makes it fail.
    EXPECT_EQ(range(6, "__Q23Foo3Bar"), "__Q23Foo3Bar");
    EXPECT_EQ(range(6, "__Q2_3Foo3Bar"), "<fail>");
    EXPECT_EQ(range(0, "__Q2x"), "<fail>");
    // A length of 9 with three characters left must fail, or the range would reach past the end of
    // the text.
    EXPECT_EQ(range(0, "__9Foo"), "<fail>");
    // Style 4 ends the range at the next double underscore. Without one it succeeds with an empty
    // range.
    EXPECT_EQ(range(4, "__abc__d"), "abc");
    EXPECT_EQ(range(4, "__abc"), "");
    EXPECT_EQ(range(5, "abc"), "");
    EXPECT_EQ(range(2, "x3Foo"), "<fail>");
    EXPECT_EQ(range(6, "__t3Foo1i_3Bar"), "t3Foo1i_3Bar");
    EXPECT_EQ(range(0, nullptr), "<fail>");

    const char *end = nullptr;
    const char *tpl = "t3Foo1i_3Barrest";
    // On success end points at the first character not consumed, which is the terminator when the
    // whole text is used. On failure it is null.
    EXPECT_EQ(ST_SkipTemplateEncoding(6, tpl, &end), 1);
    EXPECT_STREQ(end, "rest");
    EXPECT_EQ(ST_SkipTemplateEncoding(6, "tQ23Foo3Bar_1x", &end), 1);
    EXPECT_STREQ(end, "");
    EXPECT_EQ(ST_SkipTemplateEncoding(6, "t3Foo_", &end), 0);
    EXPECT_EQ(end, nullptr);
    EXPECT_EQ(ST_SkipTemplateEncoding(6, "x", &end), 0);
    // Deep nesting is refused rather than recursed into.
    std::string deep(5000, 't');
    EXPECT_EQ(ST_SkipTemplateEncoding(6, deep.c_str(), &end), 0);

    const char *p = "12abc";
    // Moves the pointer past the digits it read, so the caller continues at "abc".
    EXPECT_EQ(ST_ParseDecimal(&p), 12);
    EXPECT_STREQ(p, "abc");
    p = "3Foo3Ba";
    // The second name claims three characters but only "Ba" remains, so the call fails.
    EXPECT_EQ(ST_SkipLengthPrefixedNames(&p, 2), 0);
    p = "3Foo2Ba!";
    EXPECT_EQ(ST_SkipLengthPrefixedNames(&p, 2), 1);
    EXPECT_STREQ(p, "!");
}

TEST(CppName, InstanceSuffixesAndNameMatches)
{
    // Starts at 7, a value no check expects, so a call that failed to write it would show.
    int32_t instance = 7;
    EXPECT_EQ(take(ST_NameWithoutInstanceSuffix("f (instance 2)", &instance)), "f");
    EXPECT_EQ(instance, 2);
    // The suffix must end the name, apart from blanks. Anything else after it gives a null result
    // and sets the instance to -1.
    EXPECT_EQ(take(ST_NameWithoutInstanceSuffix("f (instance 2) x", &instance)), "<null>");
    EXPECT_EQ(instance, -1);
    // Hexadecimal is read as well: 0x10 gives 16. Extra blanks before, inside and after the suffix
    // are dropped.
    EXPECT_EQ(take(ST_NameWithoutInstanceSuffix("g   (instance 0x10 )  ", &instance)), "g");
    EXPECT_EQ(instance, 16);
    EXPECT_EQ(take(ST_NameWithoutInstanceSuffix("g (instance )", &instance)), "<null>");

    struct Case {
        const char *use;
        const char *mangled;
        const char *search;
        int32_t lc;
        int32_t allowQualified;
        int32_t match;
    };
    // "B" finds "b" with lc 1 and 4 but not with 0. A match on the tail of "A::B" needs both
    // allowQualified and lc 3 here, and it must begin at a "::", so "AB" does not match "B". The
    // mangled name is tried too, and two null names count as equal.
    const Case cases[] = {
        {"B", nullptr, "b", 1, 0, 1},     {"B", nullptr, "b", 4, 0, 1},     {"B", nullptr, "b", 0, 0, 0},
        {"x", "_x", "_x", 0, 0, 1},       {"A::B", nullptr, "B", 3, 1, 1},  {"A::B", nullptr, "B", 3, 0, 0},
        {"A::B", nullptr, "B", 0, 1, 0},  {"AB", nullptr, "B", 3, 1, 0},    {"A::B", nullptr, "::B", 3, 1, 1},
        {nullptr, nullptr, "B", 3, 1, 0}, {nullptr, nullptr, nullptr, 3, 1, 1},
    };
    // Null names are replaced before printing, since streaming a null character pointer is
    // undefined.
    for (const Case &c : cases)
        EXPECT_EQ(ST_NameMatches(c.use, c.mangled, c.search, c.lc, c.allowQualified), c.match)
            << (c.use ? c.use : "null") << " / " << (c.search ? c.search : "null") << " lc " << c.lc;
}

TEST(SymbolName, CanonicalForms)
{
    struct Case {
        const char *in;
        const char *out;
    };
    // A star gets a blank in front when something follows it, so "char*" alone stays as it is
    // while "char*)" becomes "char *)". Nested template closers are joined, and operator symbols
    // are set off by one blank, except that "delete []" is closed up.
    const Case cases[] = {
        {"foo(int,char*)", "foo(int, char *)"},
        {"char*  p", "char *p"},
        {"char*", "char*"},
        {"A<B<int> >", "A<B<int>>"},
        {"operator  ==", "operator =="},
        {"operator+", "operator +"},
        {"f( void ) const", "f(void) const"},
        {"g()noexcept", "g() noexcept"},
        {"fn()[with T=int]", "fn() [with T=int]"},
        {"operator delete []", "operator delete[]"},
        {"int & r", "int &r"},
        {"h(int (*)(int))", "h(int (*)(int))"},
        {"f(int) (instance 3)", "f(int) (instance 3)"},
        {"f(g(x))", "f(g(x))"},
        {"", ""},
        {"x ", "x"},
    };
    for (const Case &c : cases) {
        // The result can be longer than the input, as in "g()noexcept", which grows from 11 to 12
        // characters. The caller must supply room for twice the input and the terminator.
        std::vector<char> out(2 * strlen(c.in) + 1);
        ST_CanonicalizeCppName(out.data(), c.in, 0);
        EXPECT_STREQ(out.data(), c.out) << c.in;
    }
    char keep[64];
    // With the last argument at 1 the star keeps its original spacing.
    ST_CanonicalizeCppName(keep, "char*p", 1);
    EXPECT_STREQ(keep, "char*p");
    ST_CanonicalizeCppName(keep, "char*p", 0);
    EXPECT_STREQ(keep, "char *p");

    // At 0 a blank goes before a parenthesis nested in another, though not within square brackets.
    // The table above expects "f(g(x))" unchanged and so needs the value 1, which is put back at
    // the end.
    GSwitch *sw = GSwitch_Find("NoSpaceBeforeNestedParentheses");
    ASSERT_NE(sw, nullptr);
    GSwitch_Set(sw, 0, GSW_SOURCE_RUNTIME);
    char buf[64];
    ST_CanonicalizeCppName(buf, "f(g(x))", 0);
    EXPECT_STREQ(buf, "f(g (x))");
    ST_CanonicalizeCppName(buf, "f([lambda(x)])", 0);
    EXPECT_STREQ(buf, "f([lambda(x)])");
    GSwitch_Set(sw, 1, GSW_SOURCE_RUNTIME);
}

TEST(SymbolName, BracketsAndNesting)
{
    // The result is the offset just past the closer that balances the first opener: the outer ">"
    // sits at 12, giving 13. A closer with no opener gives -2, an opener never closed -1, and text
    // with neither 0.
    EXPECT_EQ(ST_MatchingBracketOffset("<int, <char>>(x)", '<', '>', 0), 13);
    EXPECT_EQ(ST_MatchingBracketOffset("a>b", '<', '>', 0), -2);
    EXPECT_EQ(ST_MatchingBracketOffset("<int", '<', '>', 0), -1);
    EXPECT_EQ(ST_MatchingBracketOffset("none", '<', '>', 0), 0);
    // The last argument says how many brackets are already open, so the ">" at offset 3 closes
    // that level and the result is 4.
    EXPECT_EQ(ST_MatchingBracketOffset("int>x", '<', '>', 1), 4);
    EXPECT_EQ(ST_MatchingBracketOffset(nullptr, '<', '>', 0), 0);

    // The answer is 2 when the second name lies inside the first, 1 the other way round, and 0 for
    // equal or unrelated names. Template arguments may stand before the "::", but a parameter list
    // or an unclosed "<" gives 0.
    EXPECT_EQ(ST_NestedNameRelation("ns", "ns::f"), 2);
    EXPECT_EQ(ST_NestedNameRelation("ns<int>::f", "ns"), 1);
    EXPECT_EQ(ST_NestedNameRelation("ns", "ns(int)::f"), 0);
    EXPECT_EQ(ST_NestedNameRelation("ns", "nsx"), 0);
    EXPECT_EQ(ST_NestedNameRelation("ns", "ns"), 0);
    EXPECT_EQ(ST_NestedNameRelation("ns", "ns<a::b>::f"), 2);
    EXPECT_EQ(ST_NestedNameRelation("ns", "ns<a::f"), 0);

    const char *t = " (instance 12)::x";
    // The suffix takes 14 characters. A limit of 17 leaves "::x" after it, but a limit of 14
    // leaves nothing, and a suffix that ends the text gives null.
    EXPECT_STREQ(ST_SkipInstanceSuffix(t, 17), "::x");
    EXPECT_EQ(ST_SkipInstanceSuffix(t, 14), nullptr);
    EXPECT_EQ(ST_SkipInstanceSuffix(" (instance )::x", 15), nullptr);
    EXPECT_STREQ(ST_SkipInstanceSuffix(" (instance 1)]", 14), "]");
    const char *op = "operator *";
    // Looks back from the symbol, using the first pointer as the start of the text; the star at
    // offset 9 follows "operator ".
    EXPECT_EQ(ST_IsOperatorAt(op, op + 9), 1);
    const char *star = "a*";
    EXPECT_EQ(ST_IsOperatorAt(star, star + 1), 0);
}

TEST(SymbolName, WildcardMatchers)
{
    struct Case {
        const char *pattern;
        const char *text;
        int32_t plain, noCase, cpp;
    };
    // The three flags are the expected results of the plain, case-blind and C++ matchers. The C++
    // one also passes over one blank with "const" and over a numbered instance suffix, and takes
    // the star after "operator" literally, so "operator +" does not match "operator *".
    const Case cases[] = {
        {"f*", "foo", 1, 1, 1},
        {"F*", "foo", 0, 1, 0},
        {"f?o", "foo", 1, 1, 1},
        {"*o", "foo", 1, 1, 1},
        {"a*b*c", "axxbyyc", 1, 1, 1},
        {"a*b", "a*b", 1, 1, 1},
        {"@x", "abx", 1, 1, 1},
        {"f", "f const", 0, 0, 1},
        {"f", "f  const", 0, 0, 0},
        {"Foo::bar", "Foo (instance 2)::bar", 0, 0, 1},
        {"Foo::bar", "Foo (instance x)::bar", 0, 0, 0},
        {"a[x]", "a[x (instance 3)]", 0, 0, 1},
        {"operator *", "operator *", 1, 1, 1},
        {"operator *", "operator +", 1, 1, 0},
        {"", "", 1, 1, 1},
        {"x", "", 0, 0, 0},
    };
    for (const Case &c : cases) {
        // Both sides are reduced to true or false, so a matcher may return any nonzero value for a
        // match.
        EXPECT_EQ(ST_WildMatchPlainText(c.pattern, c.text) != 0, c.plain != 0) << c.pattern << " ~ " << c.text;
        EXPECT_EQ(ST_WildMatchTextNoCase(c.pattern, c.text) != 0, c.noCase != 0) << c.pattern << " ~ " << c.text;
        EXPECT_EQ(ST_CppWildMatchText(c.pattern, c.text) != 0, c.cpp != 0) << c.pattern << " ~ " << c.text;
    }
    // Length limits the text considered.
    EXPECT_NE(ST_WildMatch("fo", "foo", 2, 0), 0);
    EXPECT_EQ(ST_WildMatch("foo", "foo", 2, 0), 0);
    {
        // With this option at 1, ST_WildMatchText treats the two slashes as equal, while the plain
        // matcher still tells them apart.
        StOption path(ST_OPT_FIX_ANY_HOST_PATH, 1);
        EXPECT_NE(ST_WildMatchText("a/b", "a\\b"), 0);
        EXPECT_EQ(ST_WildMatchPlainText("a/b", "a\\b"), 0);
    }
    // End of name before a parameter list, and an optional qualifier prefix.
    const std::string endName = std::string("draw") + static_cast<char>(ST_WILD_END_OF_NAME);
    // The marker matches before a parameter list or at the end of the text, but not in the middle
    // of a word.
    EXPECT_NE(ST_CppWildMatchText(endName.c_str(), "draw(int)"), 0);
    EXPECT_NE(ST_CppWildMatchText(endName.c_str(), "draw"), 0);
    EXPECT_EQ(ST_CppWildMatchText(endName.c_str(), "drawing"), 0);
    {
        // With this option at 1, a balanced template list may stand between the name and the
        // parameter list; an "x" after the list still fails.
        StOption tf(ST_OPT_FIX_TEMPLATE_FUNC, 1);
        EXPECT_NE(ST_CppWildMatchText(endName.c_str(), "draw<a<b>>(int)"), 0);
        EXPECT_EQ(ST_CppWildMatchText(endName.c_str(), "draw<a<b>>x"), 0);
    }
    const std::string qualified = std::string(1, static_cast<char>(ST_WILD_OPTIONAL_QUALIFIERS)) + "draw";
    // The marker stands for zero or more qualifiers, but what follows it must match through to the
    // end.
    EXPECT_NE(ST_CppWildMatchText(qualified.c_str(), "draw"), 0);
    EXPECT_NE(ST_CppWildMatchText(qualified.c_str(), "ns::Shape::draw"), 0);
    EXPECT_EQ(ST_CppWildMatchText(qualified.c_str(), "ns::Shape::drawx"), 0);
    EXPECT_EQ(ST_CppWildMatchText(nullptr, "x"), 0);
}

// Random names and patterns through every text operation: nothing reads
// outside its text (the sanitizers watch) and nothing loops.
TEST(SymbolName, RandomNamesThroughTheToolbox)
{
    // A fixed seed gives the same names on each run, so a failure can be repeated.
    std::mt19937 rng(55);
    const char alphabet[] = "ab:<>()[]_ *&,@?tQ0123456789 operator(instance )";
    for (int round = 0; round < 4000; ++round) {
        std::string name, pattern;
        int n = static_cast<int>(rng() % 40);
        for (int k = 0; k < n; ++k)
            name += alphabet[rng() % (sizeof alphabet - 1)];
        int m = static_cast<int>(rng() % 12);
        for (int k = 0; k < m; ++k)
            pattern += alphabet[rng() % (sizeof alphabet - 1)];
        // About a quarter of the patterns end in a byte of value 1 or 2, which the alphabet cannot
        // supply.
        if (rng() % 4 == 0)
            pattern += static_cast<char>(1 + rng() % 2);
        const char *s = name.c_str();
        for (int w = 0; w < 2; ++w) {
            // This result belongs to the caller and is freed even when null.
            // ST_NameAfterQualifiers below returns a pointer into s, so its result is dropped
            // without a free.
            gen_free_hook(ST_QualifierFromName(nullptr, s, w));
            ST_CountNameQualifiers(nullptr, s, w);
        }
        ST_NameAfterQualifiers(nullptr, s, 1 + static_cast<int32_t>(rng() % 3));
        for (int32_t style = 0; style <= 6; ++style) {
            ST_IsMemberMangledName(style, s);
            ST_IsVtableName(style, s);
            gen_free_hook(ST_ClassNameFromVtableName(style, s));
            const char *b, *e;
            ST_ClassRangeFromMangledName(style, s, &b, &e);
            ST_SkipTemplateEncoding(style, s, &e);
        }
        ST_NameFromStaticNameEncoding(s);
        int32_t instance;
        gen_free_hook(ST_NameWithoutInstanceSuffix(s, &instance));
        ST_IsUnnamedCppTypeName(s);
        ST_NameHasNestedMarker(s);
        // Sized to the exact limit, so a write beyond it leaves the heap block and the address
        // sanitizer can see it.
        std::vector<char> out(2 * name.size() + 1);
        ST_CanonicalizeCppName(out.data(), s, static_cast<int32_t>(rng() % 2));
        ASSERT_LE(strlen(out.data()), 2 * name.size());
        ST_MatchingBracketOffset(s, '<', '>', 0);
        ST_NestedNameRelation(s, pattern.c_str());
        ST_WildMatchText(pattern.c_str(), s);
        ST_CppWildMatchTextNoCase(pattern.c_str(), s);
    }
}

}  // namespace
