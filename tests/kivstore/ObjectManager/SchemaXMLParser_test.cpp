/*
 * Pins down the version text that the schema reader builds from a file and its includes. Each file
 * gives its package name, an underscore and its version, and the texts of included files follow,
 * joined by underscores, at the place where document order puts them. The tests write small
 * schemas under a temporary root, parse the main one and compare the whole string, so a wrong
 * order, a skipped file or a stray underscore shows up. Missing or malformed files are ordinary
 * input here and appear as none in the text.
 */
#include "kivstore/ObjectManager/SchemaXMLParser.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <hostsvc/sv.hpp>
#include <hvm/Factory.hpp>
#include <hvm/HVM.hpp>

#include "support/TempDir.hpp"

namespace kiv {
namespace {

// Schema files written under a temporary installation root.
class SchemaXMLParserTest : public ::testing::Test {
protected:
    // Has to run before a parse that follows includes, since their paths are looked up under this
    // root.
    void SetUp() override { svSetTessaronRoot(root_.path().string()); }
    void TearDown() override { svResetHostServices(); }

    // Writes a file at a path relative to the root and returns its full path.
    std::string write(const std::string& relative, const std::string& text) {
        std::filesystem::path p = root_.path() / relative;
        // Lets callers name nested paths such as toolbox/ext.xml without making the folders first;
        // folders that already exist are no error.
        std::filesystem::create_directories(p.parent_path());
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the path is returned. Opening truncates, which lets a loop reuse schema.xml for one case
        // after another.
        std::ofstream(p) << text;
        return p.string();
    }

    // Builds a new parser for each call, so no result can depend on an earlier parse by the same
    // object; tests about reuse hold their own parser.
    std::string parse(const std::string& fullPath) {
        SchemaXMLParser parser(fullPath);
        return parser.parse();
    }

    kivtest::TempDir root_;
};

struct VersionCase {
    const char* what;
    const char* xml;
    const char* expected;
};

TEST_F(SchemaXMLParserTest, VersionTextFollowsTheElementsRead) {
    // Name and version follow opposite rules: the first non-empty package name stays, while each
    // Metamodel element overwrites the version, even with nothing. So the names "", a, b give a,
    // and the versions 1 then 7 give 7. A fatal error replaces the version with none but keeps the
    // name: kiv and 4 were read before the bad end tag, and the text is kiv_none.
    const std::vector<VersionCase> cases = {
        {"one package", R"(<Metamodel metamodelVersion="5"><Package name="kiv"/></Metamodel>)", "kiv_5"},
        {"first non-empty package name counts",
         R"(<Metamodel metamodelVersion="1"><Package/><Package name=""/><Package name="a"/><Package name="b"/></Metamodel>)",
         "a_1"},
        {"last Metamodel element counts",
         R"(<Metamodel metamodelVersion="1"><Package name="kiv"/><Metamodel metamodelVersion="7"/></Metamodel>)",
         "kiv_7"},
        {"Metamodel without version empties it",
         R"(<Metamodel metamodelVersion="1"><Package name="kiv"/><Metamodel/></Metamodel>)", "kiv_"},
        {"names match case-sensitively",
         R"(<Metamodel metamodelVersion="2"><metamodel metamodelVersion="9"/><package name="x"/><Package name="kiv" Name="y"/></Metamodel>)",
         "kiv_2"},
        {"missing attributes give empty parts", R"(<Metamodel><Package/></Metamodel>)", "_"},
        {"file elements without a path are skipped",
         R"(<Metamodel metamodelVersion="3"><Package name="kiv"/><file/><file path=""/></Metamodel>)", "kiv_3"},
        {"other elements are ignored",
         R"(<Root><Class name="Signal"/><Metamodel metamodelVersion="4"/><Package name="p"/></Root>)", "p_4"},
        {"fatal error keeps what was read before",
         R"(<Metamodel metamodelVersion="4"><Package name="kiv"></Metamodel>)", "kiv_none"},
        {"not XML at all", "this is not a schema", "_none"},
        {"empty file", "", "_none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse(write("schema.xml", c.xml)), c.expected) << c.what;
    }
}

TEST_F(SchemaXMLParserTest, MissingFileGivesNone) {
    EXPECT_EQ(parse((root_.path() / "no_such_schema.xml").string()), "_none");
}

TEST_F(SchemaXMLParserTest, IncludedFileVersionsFollowInDocumentOrder) {
    write("toolbox/ext.xml", R"(<Metamodel metamodelVersion="2"><Package name="kiv_ext"/></Metamodel>)");
    write("toolbox/more.xml", R"(<Metamodel metamodelVersion="8"><Package name="more"/></Metamodel>)");
    const std::string main = write("schema.xml",
                                   R"(<Metamodel metamodelVersion="3"><Package name="kiv"/>)"
                                   R"(<file path="toolbox/ext.xml"/><file path="toolbox/more.xml"/></Metamodel>)");
    EXPECT_EQ(parse(main), "kiv_3_kiv_ext_2_more_8");
}

TEST_F(SchemaXMLParserTest, IncludePathIsTakenFromTheRootNotTheIncludingFile) {
    write("a/b/inner.xml", R"(<Metamodel metamodelVersion="6"><Package name="inner"/></Metamodel>)");
    // Seen from its own folder this path would mean a/b/a/b/inner.xml, which does not exist and
    // would end the text in __none.
    write("a/b/mid.xml", R"(<Metamodel metamodelVersion="5"><Package name="mid"/><file path="a/b/inner.xml"/></Metamodel>)");
    const std::string main = write(
        "schema.xml", R"(<Metamodel metamodelVersion="1"><Package name="kiv"/><file path="a/b/mid.xml"/></Metamodel>)");
    EXPECT_EQ(parse(main), "kiv_1_mid_5_inner_6");
}

TEST_F(SchemaXMLParserTest, MissingIncludedFileAddsNone) {
    const std::string main = write(
        "schema.xml", R"(<Metamodel metamodelVersion="3"><Package name="kiv"/><file path="gone.xml"/></Metamodel>)");
    // One underscore joins the include to kiv_3; the other belongs to _none, the text of a file
    // with an empty name.
    EXPECT_EQ(parse(main), "kiv_3__none");
}

TEST_F(SchemaXMLParserTest, FileIncludingItselfIsReadOnce) {
    // The leading ./ spells the path differently from the one given to the parser, so the two have
    // to be recognised as the same file. A skipped include adds nothing, not even its joining
    // underscore.
    const std::string main = write(
        "schema.xml", R"(<Metamodel metamodelVersion="1"><Package name="kiv"/><file path="./schema.xml"/></Metamodel>)");
    EXPECT_EQ(parse(main), "kiv_1");
}

TEST_F(SchemaXMLParserTest, IncludeCycleThroughOtherFilesEnds) {
    write("b.xml", R"(<Metamodel metamodelVersion="2"><Package name="b"/><file path="c.xml"/></Metamodel>)");
    // Both includes lead back to files still being read, so c.xml adds only its own c_3. No folder
    // named sub is created, so sub/../b.xml has to be recognised as b.xml without it.
    write("c.xml", R"(<Metamodel metamodelVersion="3"><Package name="c"/><file path="sub/../b.xml"/><file path="a.xml"/></Metamodel>)");
    const std::string main =
        write("a.xml", R"(<Metamodel metamodelVersion="1"><Package name="a"/><file path="b.xml"/></Metamodel>)");
    EXPECT_EQ(parse(main), "a_1_b_2_c_3");
}

// Only a file already being read on the include chain is skipped: a file
// reached twice along separate branches keeps both of its contributions.
TEST_F(SchemaXMLParserTest, FileIncludedFromTwoBranchesCountsTwice) {
    write("d.xml", R"(<Metamodel metamodelVersion="4"><Package name="d"/></Metamodel>)");
    write("b.xml", R"(<Metamodel metamodelVersion="2"><Package name="b"/><file path="d.xml"/></Metamodel>)");
    write("c.xml", R"(<Metamodel metamodelVersion="3"><Package name="c"/><file path="d.xml"/></Metamodel>)");
    const std::string main = write(
        "a.xml", R"(<Metamodel metamodelVersion="1"><Package name="a"/><file path="b.xml"/><file path="c.xml"/></Metamodel>)");
    // Remembering each file ever read, instead of the current chain, would lose the second d_4 and
    // give a_1_b_2_d_4_c_3.
    EXPECT_EQ(parse(main), "a_1_b_2_d_4_c_3_d_4");
}

TEST_F(SchemaXMLParserTest, RepeatedParseGivesTheSameText) {
    write("ext.xml", R"(<Metamodel metamodelVersion="2"><Package name="ext"/></Metamodel>)");
    SchemaXMLParser parser(write(
        "schema.xml", R"(<Metamodel metamodelVersion="3"><Package name="kiv"/><file path="ext.xml"/></Metamodel>)"));
    const std::string first = parser.parse();
    EXPECT_EQ(first, "kiv_3_ext_2");
    // Name, version and include chain have to start afresh in each parse; leftovers from the first
    // would lengthen the text or skip ext.xml.
    EXPECT_EQ(parser.parse(), first);
}

TEST_F(SchemaXMLParserTest, ParsersNestAndOutliveEachOther) {
    const std::string path = write("schema.xml", R"(<Metamodel metamodelVersion="5"><Package name="kiv"/></Metamodel>)");
    auto outer = std::make_unique<SchemaXMLParser>(path);
    {
        // The inner parser is destroyed while the outer one is still to be used, so its destructor
        // must not shut down anything the two share.
        SchemaXMLParser inner(path);
        EXPECT_EQ(inner.parse(), "kiv_5");
    }
    EXPECT_EQ(outer->parse(), "kiv_5");
    outer.reset();
    // The platform stays set up for the process; a new parser still reads.
    EXPECT_EQ(parse(path), "kiv_5");
}

TEST_F(SchemaXMLParserTest, NonAsciiPathsAndValuesAreLocalText) {
    // The XML declares no encoding and is therefore read as UTF-8, which is also what the u8
    // literals hold. They convert to std::string only before C++20, where their type becomes
    // char8_t.
    const std::string path = write(u8"sch\u00e9ma/f\u00fcr.xml",
                                   u8"<Metamodel metamodelVersion=\"1\u00b7a\"><Package name=\"k\u00efv\"/></Metamodel>");
    EXPECT_EQ(parse(path), u8"k\u00efv_1\u00b7a");
}

// In the stand-alone runtime an included file comes from the runtime folder,
// but only when the host interpreter is there too; there is no fallback.
TEST_F(SchemaXMLParserTest, StandaloneIncludeTakesRtkOnlyWithTheInterpreter) {
    write("inc.xml", R"(<Metamodel metamodelVersion="1"><Package name="regular"/></Metamodel>)");
    // Differs from the regular copy in both name and version, so the result tells which of the two
    // was read.
    write("rtk/inc.xml", R"(<Metamodel metamodelVersion="2"><Package name="runtime"/></Metamodel>)");
    const std::string main =
        write("schema.xml", R"(<Metamodel metamodelVersion="3"><Package name="kiv"/><file path="inc.xml"/></Metamodel>)");

    EXPECT_EQ(parse(main), "kiv_3_regular_1");
    svSetStandaloneMode(true);
    EXPECT_EQ(parse(main), "kiv_3_regular_1");
    {
        hvm::ScopedHVMInstall interpreter(std::make_shared<hvm::HVM>());
        EXPECT_EQ(parse(main), "kiv_3_runtime_2");
        std::filesystem::remove(root_.path() / "rtk/inc.xml");
        // The regular inc.xml still lies under the root, so __none shows that it is not used in
        // place of the removed copy.
        EXPECT_EQ(parse(main), "kiv_3__none");
    }
}

// Reads the schemas in the source tree rather than written samples, so raising metamodelVersion or
// renaming the package in either one means changing the expected text here too.
TEST(SchemaXMLParserInstalled, MainAndViewSchemasHaveVersionTexts) {
    const std::filesystem::path dir = std::filesystem::path(KIV_SOURCE_ROOT) / "toolbox/shared/kivstore/schema";
    SchemaXMLParser main((dir / "schema.xml").string());
    SchemaXMLParser view((dir / "kiv_view_schema.xml").string());
    EXPECT_EQ(main.parse(), "kiv_1");
    EXPECT_EQ(view.parse(), "kiv_view_1");
}

}  // namespace
}  // namespace kiv
