/*
 * Runs the path functions of base/genpath.h on small tables of inputs and expected results, for
 * both separator settings. Functions that edit in place go through normalized(), which gives them
 * a private buffer, while strings the library allocates are wrapped in OwnedText, which copies the
 * text for comparison and then releases the original. The output separator is state shared between
 * tests: those that need a backslash hold a SeparatorGuard for their whole body, and the others
 * count on finding '/'. Tables for the backslash setting are written with '|' and turned into real
 * backslashes by bs().
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/genpath.h"
#include "owned_text.h"

namespace {

// Runs a test with a chosen path separator and restores the host's after.
class SeparatorGuard {
public:
    // The old separator is read in the initializer, before the body changes it; the other order
    // would save the new value and restore nothing.
    explicit SeparatorGuard(char c) : saved_(gen_get_path_separator())
    {
        gen_set_path_separator(c);
    }
    ~SeparatorGuard() { gen_set_path_separator(saved_); }

private:
    char saved_;
};

// Works on a copy because fn rewrites its argument in place, and the buffer has room for the
// input's length and no more. Returning c_str() rebuilds the string up to the first NUL: "a/.."
// becomes "", but buf itself still has size 4 and would not compare equal to it.
std::string normalized(const char *in, void (*fn)(char *) = gen_normalize_path)
{
    std::string buf = in;
    fn(buf.data());
    return buf.c_str();
}

// The backslash written as '|' keeps the tables below readable.
std::string bs(std::string s)
{
    for (char &c : s)
        if (c == '|')
            c = '\\';
    return s;
}

struct PathCase {
    const char *in;
    const char *out;
};

}  // namespace

TEST(PathSeparator, HostDefaultIsSlashAndOnlySlashOrBackslashAreTaken)
{
    EXPECT_EQ(gen_get_path_separator(), '/');
    // Changes nothing by itself, since '/' is already set, but its destructor undoes the switch to
    // a backslash made below.
    SeparatorGuard guard('/');
    // The setter hands back its argument even when it refuses it, so the return value does not
    // tell whether the change took effect; the getter does.
    EXPECT_EQ(gen_set_path_separator(':'), ':');
    EXPECT_EQ(gen_get_path_separator(), '/');
    EXPECT_EQ(gen_set_path_separator('\\'), '\\');
    EXPECT_EQ(gen_get_path_separator(), '\\');
}

TEST(PathNormalize, WorkedExamplesWithBackslashSeparator)
{
    SeparatorGuard guard('\\');
    // A ".." cancels the component before it and is kept when none is left: in "a/../../b" the
    // first one removes "a", the second stays, giving "..|b". Directly below a root it is dropped,
    // as in "/../x". A leading "." survives, a drive letter becomes upper case, and two leading
    // separators are preserved while doubled ones further on collapse.
    const PathCase cases[] = {
        {"a/./b", "a|b"},
        {"a/b/../c", "a|c"},
        {"x/y/z/../../w", "x|w"},
        {"a/../../b", "..|b"},
        {"../a/../b", "..|b"},
        {"./a/../b", ".|b"},
        {"./../x", "..|x"},
        {"a/..", ""},
        {"/a/..", "|"},
        {"/../x", "|x"},
        {"c:/..", "C:|"},
        {"c:/a/./b/../c", "C:|a|c"},
        {"c:a/../b", "C:b"},
        {"//srv/share/../x", "||srv|x"},
        {"a//b/", "a|b|"},
        {"a/b/.", "a|b"},
        {"a/b/./", "a|b|"},
        {"a/b..c/d", "a|b..c|d"},
        {"a/.../b", "a|...|b"},
    };
    for (const PathCase &c : cases)
        EXPECT_EQ(normalized(c.in), bs(c.out)) << c.in;
}

TEST(PathNormalize, HostSeparatorWritesSlashAndAcceptsBackslash)
{
    // Both kinds of slash are accepted as input and written as '/'. A "." at the very start, even
    // after a root slash, is left in place.
    const PathCase cases[] = {
        {"a\\.\\b", "a/b"},
        {"c:\\x\\..\\y", "C:/y"},
        {"\\\\srv\\share\\..\\x", "//srv/x"},
        {"a/b\\../c", "a/c"},
        {"plain", "plain"},
        {"./a", "./a"},
        {"/./a", "/./a"},
        {"a/", "a/"},
        {"", ""},
    };
    for (const PathCase &c : cases)
        EXPECT_EQ(normalized(c.in), c.out) << c.in;
    gen_normalize_path(nullptr);  // ignored
}

TEST(PathNormalize, SlashesOnlyTreatsBackslashAndDriveAsOrdinary)
{
    // With '/' as the sole separator, "x\\y" is one component, so a single ".." removes all of it.
    // "c:" is likewise an ordinary name that ".." can cancel, which leaves "c:/.." empty, and
    // leading slashes shrink to one.
    const PathCase cases[] = {
        {"a/./b", "a/b"},
        {"a\\.\\b", "a\\.\\b"},
        {"c:/a/../b", "c:/b"},
        {"c:/..", ""},
        {"x\\y/../z", "z"},
        {"///a", "/a"},
    };
    for (const PathCase &c : cases)
        EXPECT_EQ(normalized(c.in, gen_normalize_slashes), c.out) << c.in;
}

TEST(PathTests, AbsoluteAndSimpleNames)
{
    // Any of these one-character prefixes before a colon is enough, digit included, and no slash
    // need follow. A tilde counts when it stands alone or comes before a separator.
    for (const char *p : {"/x", "\\x", "c:x", "1:x", "~", "~/x", "~\\x"})
        EXPECT_TRUE(gen_is_absolute_path(p)) << p;
    // The cast is needed because a plain nullptr has another type than the literals, and the
    // list's element type could not be deduced.
    for (const char *p : {"~user", "x", "", static_cast<const char *>(nullptr)})
        EXPECT_FALSE(gen_is_absolute_path(p)) << (p ? p : "(null)");
    EXPECT_TRUE(gen_path_is_absolute("/x"));
    EXPECT_TRUE(gen_is_abs_path("c:"));
    EXPECT_TRUE(gen_is_absolute_path_loose("~user"));
    EXPECT_FALSE(gen_is_absolute_path_loose("user"));
    for (const char *p : {"/x", "\\x", "~", "~user", "c:x", "1:x", "::"})
        EXPECT_TRUE(gen_looks_absolute_path(p)) << p;
    // In "ab:c" the colon is the third character, not the second, so it marks no drive.
    for (const char *p : {"", "x", "x/y", "ab:c"})
        EXPECT_FALSE(gen_looks_absolute_path(p)) << p;
    EXPECT_FALSE(gen_looks_absolute_path(nullptr));

    EXPECT_TRUE(gen_path_has_no_dir("file.c"));
    EXPECT_FALSE(gen_path_has_no_dir("c:file"));
    EXPECT_FALSE(gen_path_is_simple("a/b"));
    EXPECT_FALSE(gen_path_is_simple(""));
    // Here a drive needs a letter: "1:x" is a bare name, though gen_is_absolute_path takes the
    // same text as absolute.
    EXPECT_TRUE(gen_is_bare_name("1:x"));
    EXPECT_FALSE(gen_is_bare_name("c:x"));
    EXPECT_FALSE(gen_is_bare_name("a\\b"));
    EXPECT_TRUE(gen_is_path_sep('\\'));
    EXPECT_FALSE(gen_is_path_sep(':'));
}

TEST(PathTests, ComparisonsOfDirectoriesAndNames)
{
    EXPECT_TRUE(gen_same_directory("dir/x.txt", "DIR/y.txt"));
    EXPECT_FALSE(gen_same_directory("dir/x.txt", "dir2/x.txt"));
    EXPECT_FALSE(gen_same_directory(nullptr, "x"));

    EXPECT_TRUE(gen_path_has_dir_prefix("dir", "dir/x"));
    EXPECT_TRUE(gen_path_has_dir_prefix("DIR/", "dir/x"));
    // A directory is not its own prefix; something must follow the separator.
    EXPECT_FALSE(gen_path_has_dir_prefix("dir", "dir"));
    EXPECT_FALSE(gen_path_has_dir_prefix("dir", "dirx/y"));

    EXPECT_TRUE(gen_path_is_child("dir", "dir/x"));
    EXPECT_TRUE(gen_path_is_child("dir", "Dir//x"));
    EXPECT_TRUE(gen_path_is_child("dir/", "dir/x"));
    EXPECT_FALSE(gen_path_is_child("dir", "dir/x/y"));
    EXPECT_FALSE(gen_path_is_child("dir", "dirx"));
    // A colon in the remainder disqualifies it as a direct child, just as a further separator
    // does.
    EXPECT_FALSE(gen_path_is_child("dir", "dir/c:x"));

    EXPECT_TRUE(gen_basename_equal("a/b/name.c", "name.c"));
    // An empty base name matches nothing, not even an empty string.
    EXPECT_FALSE(gen_basename_equal("a/b/", ""));
    EXPECT_FALSE(gen_basename_equal("a/name.c", nullptr));
    EXPECT_TRUE(gen_filename_equal("A.C", "a.c"));
    EXPECT_FALSE(gen_filename_equal(nullptr, ""));
    EXPECT_TRUE(gen_filename_equal(nullptr, nullptr));

    // Directories are ignored and the stem ends at the last dot, so "prog.a.elf" has the stem
    // "prog.a". Unlike the comparisons above, case matters.
    EXPECT_TRUE(gen_same_stem("x/prog.elf", "y/prog.map"));
    EXPECT_FALSE(gen_same_stem("prog.elf", "Prog.elf"));
    EXPECT_FALSE(gen_same_stem("prog.a.elf", "prog.elf"));
}

TEST(PathTests, EndsWithMatchesWholeComponents)
{
    // The last argument asks for a case-sensitive match. Separators of either kind are equal, and
    // a leading "./" in the ending is skipped.
    EXPECT_TRUE(gen_path_ends_with("a/x/y.txt", "y.txt", true));
    EXPECT_TRUE(gen_path_ends_with("a/x/y.txt", "x/y.txt", true));
    EXPECT_TRUE(gen_path_ends_with("a\\x\\y.txt", "./x/y.txt", true));
    // The text does end in "x/y.txt", but the match would start in the middle of "xx".
    EXPECT_FALSE(gen_path_ends_with("a/xx/y.txt", "x/y.txt", true));
    EXPECT_FALSE(gen_path_ends_with("a/x/Y.txt", "y.txt", true));
    EXPECT_TRUE(gen_path_ends_with("a/x/Y.txt", "y.TXT", false));
    EXPECT_FALSE(gen_path_ends_with("y.txt", "a/y.txt", false));
    EXPECT_FALSE(gen_path_ends_with(nullptr, "y", false));
}

TEST(PathParts, PointersIntoTheArgument)
{
    EXPECT_STREQ(gen_basename("a/b\\c.txt"), "c.txt");
    EXPECT_STREQ(gen_basename("c:file"), "file");
    // The three functions differ on colons: gen_basename cuts after a drive letter but not after a
    // digit, gen_path_tail cuts in "1:x" too, and gen_path_last_component cuts at a colon further
    // along.
    EXPECT_STREQ(gen_basename("1:x"), "1:x");
    EXPECT_STREQ(gen_basename("dir/"), "");
    EXPECT_EQ(gen_basename(nullptr), nullptr);
    EXPECT_STREQ(gen_path_tail("1:x"), "x");
    EXPECT_STREQ(gen_path_last_component("a/b:c"), "c");

    EXPECT_STREQ(gen_path_first_sep("//a/b"), "/b");
    // After a drive prefix the result points just past the colon, not at a separator.
    EXPECT_STREQ(gen_path_first_sep("c:x/y"), "x/y");
    EXPECT_STREQ(gen_path_first_sep("//abc"), "/abc");
    EXPECT_EQ(gen_path_first_sep("abc"), nullptr);

    EXPECT_EQ(gen_stem_length("prog.tar.gz"), 8);
    EXPECT_EQ(gen_stem_length("prog"), 4);
}

TEST(PathParts, SuffixSkipsSharedLibraryVersions)
{
    // Up to two trailing numbers are skipped when "so" or "sa" stands before them, so
    // "libm.so.6.1" gives "so", but a third number makes the last one the suffix. The check is
    // case-sensitive. For "libm.so.6" the result cannot be a pointer into the argument, which
    // would read "so.6", so callers must not compute offsets from it.
    const PathCase cases[] = {
        {"file.txt", "txt"},     {"x.", ""},           {"libm.so.6", "so"},
        {"libm.so.6.1", "so"},   {"libx.sa.2", "sa"},  {"libm.so.6.1.2", "2"},
        {"x.1", "1"},            {"archive.2", "2"},   {"LIBM.SO.6", "6"},
        {"dir.d/a.b.c", "c"},
    };
    for (const PathCase &c : cases) {
        const char *s = gen_suffix(c.in);
        // A null result means no suffix, whereas "x." has an empty one; the assertion ends the
        // test before a null is compared as text.
        ASSERT_NE(s, nullptr) << c.in;
        EXPECT_STREQ(s, c.out) << c.in;
    }
    EXPECT_EQ(gen_suffix("dir.d/file"), nullptr);
    EXPECT_EQ(gen_suffix(nullptr), nullptr);

    EXPECT_TRUE(gen_has_suffix("libm.so.6", ".so"));
    EXPECT_FALSE(gen_has_suffix("LIBM.SO.6", ".so"));
    EXPECT_TRUE(gen_has_suffix("a.TXT", "txt"));
    // With a null suffix gen_has_suffix fails for a name without one, while gen_path_has_suffix
    // succeeds for a name that has one.
    EXPECT_FALSE(gen_has_suffix("noext", nullptr));
    EXPECT_TRUE(gen_path_has_suffix("a.txt", nullptr));
    EXPECT_FALSE(gen_has_suffix("a.txt", "tx"));
}

TEST(PathParts, DirnameAndFirstComponent)
{
    // One separator is removed before the last component, so "a//b" keeps a slash, but a root
    // slash or drive colon stays. A name without a directory gives null, not an empty string.
    const PathCase cases[] = {
        {"a/b/c", "a/b"}, {"/x", "/"},   {"/", "/"}, {"c:x", "c:"},
        {"c:/x", "c:/"},  {"a/", "a"},   {"a//b", "a/"},
        {"abc", "(null)"},
    };
    for (const PathCase &c : cases)
        EXPECT_EQ(OwnedText(gen_dirname(c.in)).str(), c.out) << c.in;
    EXPECT_TRUE(OwnedText(gen_path_dirname(nullptr)).null());

    EXPECT_EQ(OwnedText(gen_path_first_component("//a/b")).str(), "a");
    EXPECT_EQ(OwnedText(gen_path_first_component("c:x/y")).str(), "c:");
    EXPECT_EQ(OwnedText(gen_path_first_component("abc")).str(), "abc");
}

TEST(PathJoin, WorkedExamplesWithBackslashSeparator)
{
    SeparatorGuard guard('\\');
    // An absolute name replaces the directory and is returned untouched, with its slashes
    // unconverted; an empty directory also leaves the name as it is. "~/x" is not absolute to the
    // join, and a result that cancels out completely becomes ".".
    struct {
        const char *dir;
        const char *name;
        const char *out;
    } cases[] = {
        {"c:/w", "src/a.txt", "C:|w|src|a.txt"},
        {"c:/w/", "../a.txt", "C:|a.txt"},
        {"/w", "/abs", "/abs"},
        {"/w", "~/x", "|w|~|x"},
        {"a", "..", "."},
        {"a/b", "c:x", "c:x"},
        {"d", nullptr, "d"},
        {"", "x/./y", "x/./y"},
        {nullptr, nullptr, "(null)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(OwnedText(gen_path_join(c.dir, c.name)).str(), bs(c.out))
            << (c.dir ? c.dir : "(null)") << " + " << (c.name ? c.name : "(null)");
}

TEST(PathJoin, HostJoinsWithSlash)
{
    EXPECT_EQ(OwnedText(gen_path_join("dir", "file")).str(), "dir/file");
    EXPECT_EQ(OwnedText(gen_path_join("dir\\sub", "..\\file")).str(), "dir/file");
    EXPECT_EQ(OwnedText(gen_path_join_ex("a", "b", 1)).str(), "a/b");
    // The inner string gets no owner here; it is handed straight to gen_path_append, and OwnedText
    // releases just the final result.
    EXPECT_EQ(OwnedText(gen_path_append(gen_path_join("a", "b"), "c")).str(), "a/b/c");
}

TEST(PathResolve, RelativeNamesAreJoinedAbsoluteOnesKept)
{
    // When one side is missing, or the name is absolute, the other text comes back without
    // normalizing, so "a/../b" and "/x/./y" keep their dots. Unlike gen_path_join, "~/x" counts as
    // absolute here.
    EXPECT_EQ(OwnedText(gen_resolve_path("base", nullptr)).str(), "base");
    EXPECT_EQ(OwnedText(gen_resolve_path("base/", "")).str(), "base/");
    EXPECT_EQ(OwnedText(gen_resolve_path(nullptr, "a/../b")).str(), "a/../b");
    EXPECT_EQ(OwnedText(gen_resolve_path("base", "~/x")).str(), "~/x");
    EXPECT_EQ(OwnedText(gen_resolve_path("base", "/x/./y")).str(), "/x/./y");
    EXPECT_EQ(OwnedText(gen_resolve_path("base", "x/../y")).str(), "base/y");
    EXPECT_EQ(OwnedText(gen_resolve_path3("/r", "a", "../b")).str(), "/r/b");
    EXPECT_EQ(OwnedText(gen_resolve_join("/r", "a", "f")).str(), "/r/a/f");
    // Parts are applied from left to right, and the absolute "/s" discards the "/r/a" built so
    // far.
    EXPECT_EQ(OwnedText(gen_resolve_join3("/r", "a", "/s", "f")).str(), "/s/f");
    EXPECT_EQ(OwnedText(gen_resolve_path_free(gen_path_join("a", "b"), "c")).str(),
              "a/b/c");
}

TEST(PathRelative, WorkedExamplesWithBackslashSeparator)
{
    SeparatorGuard guard('\\');
    // Common leading components are dropped, then one ".." is written per component left in
    // "from", followed by the rest of "to". From "c:/a/b" to "c:/a/c/d" that is one step up for
    // "b", then "c|d". Components match whole, so "ab" and "abc" share nothing. Different drives,
    // or relative inputs without the retry, give null.
    struct {
        const char *from;
        const char *to;
        const char *out;
    } cases[] = {
        {"c:/a/b", "c:/a/c/d", "..|c|d"},
        {"c:/a/b/c", "c:/a", "..|.."},
        {"c:/a", "c:/a/x", "x"},
        {"c:/a", "c:/a", "."},
        {"c:/ab", "c:/abc", "..|abc"},
        {"c:/a", "d:/a", "(null)"},
        {"a/b", "a/c", "(null)"},
        {"c:/a/b/c/d/e", "c:/a/x", "(null)"},  // four levels up, three allowed
        {"c:/a/b/c/d", "c:/a/x", "..|..|..|x"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(OwnedText(gen_relative_path(c.from, c.to, false, 3)).str(), bs(c.out))
            << c.from << " -> " << c.to;
    // The last argument limits the steps up; this pair needs one, so a limit of 0 yields null.
    EXPECT_TRUE(OwnedText(gen_relative_path("c:/a/b", "c:/a/c", false, 0)).null());
    EXPECT_TRUE(OwnedText(gen_relative_path(nullptr, "c:/a", false, 3)).null());
}

TEST(PathRelative, RetryWithFullNamesResolvesRelativeInputs)
{
    // The expected text does not depend on the working directory, because both names share that
    // beginning and it cancels out.
    OwnedText r(gen_relative_path("sub/dir", "sub/other/f", true, 3));
    EXPECT_EQ(r.str(), "../other/f");
}

TEST(PathRelative, DepthAndCommonBeginning)
{
    EXPECT_EQ(gen_path_depth("a"), 1);
    EXPECT_EQ(gen_path_depth("a/b"), 2);
    EXPECT_EQ(gen_path_depth("/a/b"), 2);
    EXPECT_EQ(gen_path_depth("a/b/"), 2);
    // Outer separators add no level, yet a root alone counts as one.
    EXPECT_EQ(gen_path_depth("/"), 1);
    EXPECT_EQ(gen_path_depth(""), 0);

    // Both pointers are advanced past the shared directories, ignoring case and the kind of slash,
    // and stop at the first differing component.
    const char *a = "C:\\Dir\\x";
    const char *b = "c:/dir/y/z";
    EXPECT_TRUE(gen_path_skip_common(&a, &b));
    EXPECT_STREQ(a, "x");
    EXPECT_STREQ(b, "y/z");
    const char *r1 = "rel/a";
    const char *r2 = "/abs";
    EXPECT_FALSE(gen_path_skip_common(&r1, &r2));
}

TEST(PathSuffix, ReplaceAddAndDerive)
{
    // The dot is supplied when the new suffix lacks it. Null removes the old suffix together with
    // its dot, whereas an empty string leaves a bare dot at the end.
    EXPECT_EQ(OwnedText(gen_replace_suffix("dir.d/prog.elf", ".map")).str(), "dir.d/prog.map");
    EXPECT_EQ(OwnedText(gen_replace_suffix("prog", "map")).str(), "prog.map");
    EXPECT_EQ(OwnedText(gen_replace_suffix("prog.tar.gz", nullptr)).str(), "prog.tar");
    // Replacement works on the last dot, so "6" is exchanged here, although gen_suffix reports
    // "so" for the same name.
    EXPECT_EQ(OwnedText(gen_replace_suffix("libm.so.6", "a")).str(), "libm.so.a");
    EXPECT_EQ(OwnedText(gen_replace_suffix("dir.d/prog", "")).str(), "dir.d/prog.");
    EXPECT_EQ(OwnedText(gen_replace_suffix(nullptr, ".x")).str(), "x");
    EXPECT_EQ(OwnedText(gen_basename_replace_suffix("a/b/prog.elf", "sym")).str(), "prog.sym");

    EXPECT_EQ(OwnedText(gen_add_suffix("prog.elf", ".map")).str(), "prog.elf.map");
    EXPECT_EQ(OwnedText(gen_add_suffix(nullptr, ".map")).str(), "map");
    EXPECT_EQ(OwnedText(gen_add_suffix("prog", nullptr)).str(), "prog");

    EXPECT_EQ(OwnedText(gen_make_derived_path("out/", "src/prog.elf", "_cov", ".vfy")).str(),
              "out/prog_cov.vfy");
    EXPECT_EQ(OwnedText(gen_make_derived_path(nullptr, "src/prog.elf", nullptr, "nam")).str(),
              "prog.nam");
    EXPECT_EQ(OwnedText(gen_make_derived_path("", "prog", "-1", nullptr)).str(), "prog-1");
    // Without a source path there is no stem: the addition "x" is dropped and the suffix serves as
    // the complete file name.
    EXPECT_EQ(OwnedText(gen_make_derived_path("out", nullptr, "x", "f.txt")).str(), "out/f.txt");
}

TEST(PathSuffix, SymbolFileNameFollowsEnvironment)
{
    // Cleared first so that a value inherited from the environment cannot change the default
    // checked next.
    unsetenv("PANDOSYM");
    EXPECT_EQ(OwnedText(gen_symbol_file_name("prog.elf")).str(), "prog.sym");
    setenv("PANDOSYM", ".dbg", 1);
    EXPECT_EQ(OwnedText(gen_symbol_file_name("prog.elf")).str(), "prog.dbg");
    // The final 1 makes setenv overwrite; with 0 the earlier ".dbg" would stay and this case would
    // test nothing new.
    setenv("PANDOSYM", "dbg", 1);
    EXPECT_EQ(OwnedText(gen_symbol_file_name("prog.elf")).str(), "prog.dbg");
    // A variable that is set but empty gives the default suffix, just like an unset one.
    setenv("PANDOSYM", "", 1);
    EXPECT_EQ(OwnedText(gen_symbol_file_name("prog.elf")).str(), "prog.sym");
    unsetenv("PANDOSYM");
}
