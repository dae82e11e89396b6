/*
 * Checks which texts opcpkg::PartName accepts, how it turns a relative URI into an absolute name,
 * and how it finds the extension.
 */
#include <gtest/gtest.h>

#include <opcpkg/PartName.hpp>
#include <string>
#include <support/RaisedId.hpp>
#include <vector>

namespace {

struct NameCase {
    std::u16string name;
    bool accepted;
};

// Runs each name through the constructor, which either accepts it or raises InvalidPartName. The
// reserved names are refused in any case, but only as whole segments: "/_rels/.rels" fails while
// "/_relsx/a.rels" passes.
TEST(PartName, AcceptsOnlyAbsoluteCleanNames) {
    const std::vector<NameCase> cases = {
        {u"/runs/kiv_run_data.json", true},
        {u"/runs/kiv_external_signal42.", true},  // a file without extension
        {u"/max_points/kiv_signal_pts_on_load.points", true},
        {u"/a", true},
        {u"/\u00e9t\u00e9/b.json", true},
        {u"", false},
        {u"/", false},
        {u"runs/a.json", false},
        {u"/runs/", false},
        {u"//host/a", false},
        {u"/runs//a", false},
        {u"/runs/./a", false},
        {u"/runs/../a", false},
        {u"/..", false},
        {u"/runs./a", false},  // a segment other than the last ending in "."
        {u"/runs\\a", false},
        {u"/c:/a", false},
        {u"/[Content_Types].xml", false},
        {u"/_rels/.rels", false},
        {u"/_RELS/x.rels", false},
        {u"/[CONTENT_TYPES].XML", false},
        {u"/[Content_Types].xml.old", true},
        {u"/_relsx/a.rels", true},
    };
    for (const NameCase& c : cases) {
        // Narrowing to char garbles letters beyond ASCII, which matters only for the label of a
        // failure.
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        const std::string id = kivtest::raisedId([&] { opcpkg::PartName{c.name}; });
        EXPECT_EQ(id, c.accepted ? kivtest::kNothingRaised : "opcpkg:package:InvalidPartName");
    }
}

// Both spellings must give one name, since relationship targets come without the leading slash.
TEST(PartName, RelativeUriNamesThePartUnderTheRoot) {
    EXPECT_EQ(opcpkg::PartName(opcpkg::PartUri(u"runs/a.json")).toString(), u"/runs/a.json");
    EXPECT_EQ(opcpkg::PartName(opcpkg::PartUri(u"/runs/a.json")).toString(), u"/runs/a.json");
}

TEST(PartName, ExtensionIsTheLastSegmentsTextAfterItsLastPoint) {
    EXPECT_EQ(opcpkg::PartName(u"/chunks/kiv_signal_chunks17.data").getExtension(), u"data");
    // The point belongs to an earlier segment, so "c" has no extension.
    EXPECT_EQ(opcpkg::PartName(u"/a.b/c").getExtension(), u"");
    EXPECT_EQ(opcpkg::PartName(u"/a/x.tar.gz").getExtension(), u"gz");
    EXPECT_EQ(opcpkg::PartName(u"/runs/kiv_external_signal42.").getExtension(), u"");
}

}  // namespace
