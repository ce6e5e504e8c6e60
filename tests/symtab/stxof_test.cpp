/*
 * Checks a text form that packs a mark, two names and two time stamps into one string: building
 * it, taking it apart, zeroing its stamps in place and comparing two of them. Expected results
 * come mostly from one constant marker and edited copies of it. Decoded names are heap blocks that
 * the caller must free, through a small owner type or by hand in the last test. That test runs the
 * operations on cut and random texts.
 */
#include "symtab/files/stxof.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "base/genalloc.h"
#include "symtab/st_messages.h"

namespace {

// Frees the string at the end of the scope, also when an expectation has failed. It must not be
// copied, since both copies would free the same block.
struct Owned {
    char *p = nullptr;
    ~Owned() { gen_free_hook(p); }
};

// Two dots separate the parts. Within a name, a dot and two hex digits stand for an escaped
// character: ".2E" is a dot and ".2F" a slash. The first stamp is hex 10, that is 16.
const char kMarker[] = "..bof.a.2Ec..src.2Fa.2Eo..00000010..00000000";

TEST(StXof, EncodeAndDecode)
{
    StMessages msgs;
    Owned m;
    m.p = ST_EncodeXof(1, "a.c", "src/a.o", 16, 0, '.');
    EXPECT_STREQ(m.p, kMarker);
    EXPECT_EQ(ST_IsXofName(m.p), 1);
    Owned first, second;
    // Both start at -1 so that the 0 expected for the second stamp proves it was written.
    Time t1 = -1, t2 = -1;
    EXPECT_EQ(ST_DecodeXof(m.p, &first.p, &second.p, &t1, &t2), 0);
    EXPECT_STREQ(first.p, "a.c");
    EXPECT_STREQ(second.p, "src/a.o");
    EXPECT_EQ(t1, 16);
    EXPECT_EQ(t2, 0);
    EXPECT_EQ(msgs.size(), 0u);

    Owned end;
    // An empty second name leaves its two separators side by side, giving four dots. A stamp of -1
    // is written as ffffffff and must come back as -1, so the digits are read as a signed 32-bit
    // value.
    end.p = ST_EncodeXof(0, "x_1", "", 0x7fffffff, -1, '.');
    EXPECT_STREQ(end.p, "..eof.x_1....7fffffff..ffffffff");
    Owned f2, s2;
    EXPECT_EQ(ST_DecodeXof(end.p, &f2.p, &s2.p, &t1, &t2), 0);
    EXPECT_STREQ(f2.p, "x_1");
    EXPECT_STREQ(s2.p, "");
    EXPECT_EQ(t1, 0x7fffffff);
    EXPECT_EQ(t2, -1);

    Owned bad;
    // The rejected stamp is reported, but a string still comes back and has to be freed. A null
    // name gives null instead.
    bad.p = ST_EncodeXof(1, "a", "b", 1, 0, '.');
    EXPECT_NE(bad.p, nullptr);
    EXPECT_EQ(msgs.last(), "<libst>: ST_EncodeXof: invalid time stamp");
    EXPECT_EQ(ST_EncodeXof(1, nullptr, "b", 0, 0, '.'), nullptr);

    Owned raw;
    // The raw form keeps the escapes, and the time it gives is the second stamp, 0, not the first,
    // 16.
    EXPECT_EQ(ST_DecodeXofFirstNameRaw(kMarker, &raw.p, &t1), 0);
    EXPECT_STREQ(raw.p, "a.2Ec");
    EXPECT_EQ(t1, 0);

    Owned n1, n2;
    EXPECT_EQ(ST_DecodeXofTwoNames("..bof.a.2Ec..b", &n1.p, &n2.p), 0);
    EXPECT_STREQ(n1.p, "a.c");
    EXPECT_STREQ(n2.p, "b");
    Owned n3, n4;
    // A marker with stamps is refused by the two-name form, which leaves the outputs null.
    EXPECT_EQ(ST_DecodeXofTwoNames(kMarker, &n3.p, &n4.p), 1);
    EXPECT_EQ(n3.p, nullptr);
}

TEST(StXof, SimplerForms)
{
    Owned t;
    t.p = ST_EncodeNameWithTime("lib/x.o", 255);
    EXPECT_STREQ(t.p, "lib.2Fx.2Eo..000000ff");
    Owned name;
    Time time = 0;
    EXPECT_EQ(ST_DecodeNameWithTime(t.p, &name.p, &time), 0);
    EXPECT_STREQ(name.p, "lib/x.o");
    EXPECT_EQ(time, 255);
    Owned none;
    // On failure the time is reset too: it held 255 from the call before.
    EXPECT_EQ(ST_DecodeNameWithTime("plain", &none.p, &time), 1);
    EXPECT_EQ(none.p, nullptr);
    EXPECT_EQ(time, 0);

    Owned p1, p2;
    p1.p = ST_EncodeXofPrefixed("a-b", "pre", '.');
    EXPECT_STREQ(p1.p, "pre..a.2Db.");
    p2.p = ST_EncodeXofPrefixed2("c", "mid", "pre", '.');
    EXPECT_STREQ(p2.p, "pre..mid..c.");
    EXPECT_EQ(ST_EncodeXofPrefixed(nullptr, "pre", '.'), nullptr);
}

TEST(StXof, ClearStampsAndMarks)
{
    char m[sizeof kMarker];
    memcpy(m, kMarker, sizeof m);
    // The last character before the terminator, so the second stamp becomes 7 and can be told from
    // the first.
    m[sizeof m - 2] = '7';
    EXPECT_EQ(ST_ClearXofTimeStamps(m, 1, 0), 0);
    EXPECT_STREQ(m, "..bof.a.2Ec..src.2Fa.2Eo..00000000..00000007");
    EXPECT_EQ(ST_ClearXofTimeStamps(m, 0, 1), 0);
    EXPECT_STREQ(m, "..bof.a.2Ec..src.2Fa.2Eo..00000000..00000000");
    char plain[] = "a.o";
    EXPECT_EQ(ST_ClearXofTimeStamps(plain, 1, 1), 1);
    char cut[] = "..bof.a..b..12";
    // A stamp of two digits is zeroed over just those two, and the missing second stamp makes the
    // next call return 1.
    EXPECT_EQ(ST_ClearXofTimeStamps(cut, 1, 0), 0);
    EXPECT_STREQ(cut, "..bof.a..b..00");
    EXPECT_EQ(ST_ClearXofTimeStamps(cut, 0, 1), 1);

    EXPECT_EQ(ST_XofHasSameMark(kMarker, "..bof.zz"), 1);
    EXPECT_EQ(ST_XofHasSameMark(kMarker, "..eof.zz"), 0);
    // Equal texts do not count when they are too short to hold a whole mark.
    EXPECT_EQ(ST_XofHasSameMark("..bo", "..bo"), 0);

    std::string other = kMarker;
    // Counted from the end: eight digits, two dots, eight digits make 18. A match returns the
    // length of the text, not 1.
    other.replace(other.size() - 18, 8, "0000abcd");  // first stamp
    EXPECT_EQ(ST_XofMatchesIgnoringFirstTime(kMarker, other.c_str()),
              static_cast<int32_t>(strlen(kMarker)));
    other = kMarker;
    other[other.size() - 8] = '1';  // second stamp, within the eight compared characters
    EXPECT_EQ(ST_XofMatchesIgnoringFirstTime(kMarker, other.c_str()), 0);
}

TEST(StXof, Compare)
{
    StMessages msgs;
    std::string older = kMarker, younger = kMarker;
    // The marker's stamp is 16, so 15 is older and 17 is younger. The result describes the first
    // argument: against 15 it is too young (5), against 17 too old (4).
    older.replace(older.size() - 18, 8, "0000000f");
    younger.replace(younger.size() - 18, 8, "00000011");
    EXPECT_EQ(ST_CompareXof(kMarker, kMarker, nullptr, 0, 1, 0), 0);
    EXPECT_EQ(ST_CompareXof(kMarker, older.c_str(), nullptr, 0, 1, 0), 5);
    EXPECT_EQ(msgs.last(), "<libst>: timestamp for \"a.c\" is too young");
    EXPECT_EQ(ST_CompareXof(kMarker, younger.c_str(), "shown", 0, 1, 0), 4);
    EXPECT_EQ(msgs.last(), "<libst>: timestamp for \"shown\" is too old");
    EXPECT_EQ(msgs.size(), 2u);
    // The last argument set to 1 keeps the result but adds no message.
    EXPECT_EQ(ST_CompareXof(kMarker, younger.c_str(), nullptr, 0, 1, 1), 4);
    EXPECT_EQ(msgs.size(), 2u);
    std::string renamed = kMarker;
    // Index 6 is the first letter after "..bof.", so the first name differs.
    renamed[6] = 'b';
    EXPECT_EQ(ST_CompareXof(kMarker, renamed.c_str(), nullptr, 0, 1, 0), 1);
    EXPECT_EQ(ST_CompareXof("dummy", "dummy", nullptr, 0, 1, 0), 0);
    EXPECT_EQ(ST_CompareXof("dummy", kMarker, nullptr, 0, 1, 0), 1);
    EXPECT_EQ(ST_CompareXof(nullptr, kMarker, nullptr, 0, 1, 0), -1);
    // Identical texts still differ in this mode when they are not markers; "dummy" is the
    // exception.
    EXPECT_EQ(ST_CompareXof("garbage", "garbage", nullptr, 0, 1, 0), 1);

    // Plain mode forgives trailing white space only.
    EXPECT_EQ(ST_CompareXof("a.o ", "a.o", nullptr, 0, 0, 1), 0);
    EXPECT_EQ(ST_CompareXof("a.o", "a.o\t\n", nullptr, 0, 0, 1), 0);
    EXPECT_EQ(ST_CompareXof("a .o", "a.o", nullptr, 0, 0, 1), 1);
    // A fourth argument of 1 makes trailing white space count.
    EXPECT_EQ(ST_CompareXof("a.o ", "a.o", nullptr, 1, 0, 1), 1);
    EXPECT_EQ(ST_CompareXof("d.o ", "d.o", nullptr, 0, 0, 1), 1);
    EXPECT_EQ(msgs.size(), 2u);
}

TEST(StXof, MatchesName)
{
    EXPECT_EQ(ST_XofMatchesName(kMarker, "a.c"), 0);
    EXPECT_EQ(ST_XofMatchesName(kMarker, "a.2Ec"), 0);
    EXPECT_EQ(ST_XofMatchesName(kMarker, "b.c"), 1);
    EXPECT_EQ(ST_XofMatchesName("dummy..bof.a.c", "a.c"), 1);
    EXPECT_EQ(ST_XofMatchesName(nullptr, "a.c"), -1);
    EXPECT_EQ(ST_XofMatchesName("..bof", "a.c"), 1);
}

// Marker names come from files: random and cut texts must never make an
// operation read or write outside them (the sanitizers watch).
TEST(StXof, FuzzedMarkersStayInside)
{
    StMessages msgs;
    // A fixed seed gives the same texts in each run, so a failure can be repeated.
    std::mt19937 rng(48);
    const char alphabet[] = "..bofe.0123456789abcdefABCDEF_ xyz/\\d";
    std::vector<std::string> texts;
    for (size_t cut = 0; cut <= strlen(kMarker); ++cut)
        texts.push_back(std::string(kMarker, cut));
    for (int i = 0; i < 2000; ++i) {
        std::string t;
        int n = static_cast<int>(rng() % 40);
        // About half the texts begin with a valid mark, so that they get past the first check and
        // reach the parsing of names and stamps.
        if (rng() % 2)
            t = "..bof.";
        for (int k = 0; k < n; ++k)
            t += alphabet[rng() % (sizeof alphabet - 1)];
        texts.push_back(t);
    }
    for (const std::string &t : texts) {
        // Each text in a block of its own size, so that a read past the
        // terminator is caught.
        char *m = static_cast<char *>(malloc(t.size() + 1));
        memcpy(m, t.c_str(), t.size() + 1);
        // Both are used again after being freed, so each decoder must set its outputs even when it
        // fails; a stale pointer would be freed twice.
        char *a = nullptr, *b = nullptr;
        Time t1, t2;
        ST_DecodeXof(m, &a, &b, &t1, &t2);
        gen_free_hook(a);
        gen_free_hook(b);
        ST_DecodeXofFirstNameRaw(m, &a, &t1);
        gen_free_hook(a);
        ST_DecodeXofTwoNames(m, &a, &b);
        gen_free_hook(a);
        gen_free_hook(b);
        ST_DecodeNameWithTime(m, &a, &t1);
        gen_free_hook(a);
        ST_IsXofName(m);
        ST_XofHasSameMark(m, kMarker);
        ST_XofHasSameMark(kMarker, m);
        ST_XofMatchesIgnoringFirstTime(m, kMarker);
        ST_XofMatchesIgnoringFirstTime(kMarker, m);
        ST_CompareXof(m, kMarker, nullptr, 0, 1, 1);
        ST_CompareXof(kMarker, m, nullptr, 0, 0, 1);
        ST_XofMatchesName(m, "a.c");
        // Runs last because it rewrites m, which the calls above need unchanged. Only digits may
        // be replaced, so the length stays the same.
        ST_ClearXofTimeStamps(m, 1, 1);
        EXPECT_EQ(strlen(m), t.size());
        free(m);
    }
}

}  // namespace
