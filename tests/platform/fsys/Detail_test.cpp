/*
 * Checks how path strings are split, joined and normalised, mostly by running tables of UTF-16
 * inputs through the functions. The results depend on the characters alone, so the paths need not
 * exist.
 */
#include <fsys/detail.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The fields after path are the parts expected of it. The extension includes its dot, so stem plus
// extension gives the filename again in each row.
struct PathCase {
    std::u16string path;
    std::u16string filename;
    std::u16string extension;
    std::u16string stem;
    std::u16string parent;
};

TEST(FsysDetail, ComponentsOfPaths) {
    // Only the last dot counts, so data.tar.gz has the extension .gz, and a leading dot as in
    // .profile starts a name. A trailing slash leaves an empty filename, and the parent of /file
    // keeps its slash because it is the root.
    const std::vector<PathCase> cases = {
        {u"/tmp/a/run.mat", u"run.mat", u".mat", u"run", u"/tmp/a"},
        {u"/tmp/a/data.tar.gz", u"data.tar.gz", u".gz", u"data.tar", u"/tmp/a"},
        {u"relative", u"relative", u"", u"relative", u""},
        {u"/tmp/a/", u"", u"", u"", u"/tmp/a"},
        {u"/tmp/.profile", u".profile", u"", u".profile", u"/tmp"},
        {u"/file", u"file", u"", u"file", u"/"},
        {u"C:\\data\\x.csv", u"x.csv", u".csv", u"x", u"C:\\data"},
        {u"/d/\u00E9t\u00E9.\U0001F600", u"\u00E9t\u00E9.\U0001F600", u".\U0001F600", u"\u00E9t\u00E9", u"/d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fsys::detail::extract_filename(c.path), c.filename);
        EXPECT_EQ(fsys::detail::extract_extension(c.path), c.extension);
        EXPECT_EQ(fsys::detail::extract_stem(c.path), c.stem);
        EXPECT_EQ(fsys::detail::extract_parent(c.path), c.parent);
    }
}

TEST(FsysDetail, ConcatenateUsesExactlyOneSeparator) {
    // A row holds the two parts and the expected result. Slashes on both sides of the join shrink
    // to one, and an empty part adds none.
    const std::vector<std::vector<std::u16string>> cases = {
        {u"/tmp", u"x.mat", u"/tmp/x.mat"},
        {u"/tmp/", u"x.mat", u"/tmp/x.mat"},
        {u"/tmp//", u"/x.mat", u"/tmp/x.mat"},
        {u"/", u"x", u"/x"},
        {u"", u"x", u"x"},
        {u"/tmp", u"", u"/tmp"},
    };
    for (const auto& c : cases) EXPECT_EQ(fsys::detail::concatenate_pathname(c[0], c[1]), c[2]);
}

TEST(FsysDetail, NativeFormUsesSlashesAndCollapsesRuns) {
    // Backslashes turn into slashes and the double slash into one, but the slash at the end stays.
    EXPECT_EQ(fsys::detail::make_native_form(u"a\\b//c/"), u"a/b/c/");
    EXPECT_EQ(fsys::detail::make_native_form(u"/x/y.txt"), u"/x/y.txt");
    EXPECT_EQ(fsys::detail::extract_filename(fsys::detail::make_native_form(u"D:\\runs\\r1.mat")), u"r1.mat");
}

}  // namespace
