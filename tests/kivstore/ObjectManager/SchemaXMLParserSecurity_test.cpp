/*
 * Gives the schema reader hostile files and paths and compares the outcome of each parse with an
 * exact string. A test plants its files in the root or the outside folder, writes the main schema
 * with mainFile and hands a path to versionOrId. That helper folds a returned version text and a
 * raised error id into one string, so accepted and refused input are checked alike.
 */
#include "kivstore/ObjectManager/SchemaXMLParser.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <hostsvc/sv.hpp>
#include <pndiag/except/ExceptionWithCauses.hpp>

#include "platform/xmlsax/HostileXml.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// A hostile schema folder under the installation root the reader is given.
class SchemaXMLParserSecurityTest : public ::testing::Test, protected hostilexml::RootBesideOutside {
protected:
    void SetUp() override { svSetTessaronRoot(root.string()); }
    void TearDown() override { svResetHostServices(); }

    std::string mainFile(const std::string& text) {
        write(root / "schema.xml", text);
        return (root / "schema.xml").string();
    }

    // The version text of the file, or the id of what parse raises.
    static std::string versionOrId(const std::string& file) {
        // Other exception types are not caught here and fail the test, so a refusal has to arrive
        // as ExceptionWithCauses.
        try {
            return SchemaXMLParser(file).parse();
        } catch (const pndiag::except::ExceptionWithCauses& e) {
            return e.GetID();
        }
    }

};

TEST_F(SchemaXMLParserSecurityTest, IncludesStayInsideTheRoot) {
    write(root / "inside/inc.xml", R"(<Metamodel metamodelVersion="2"><Package name="inc"/></Metamodel>)");
    // Both links have names inside the root but lead outside, so a check of the path text alone
    // would let them through.
    fs::create_symlink(outside / "evil.xml", root / "link.xml");
    fs::create_directory_symlink(outside, root / "linkdir");
    struct Case {
        std::string include;
        const char* expected;
    };
    // What counts is where the path ends, not whether it holds dot-dot: the last case leaves the
    // folder inside, comes back and is read. A leading slash makes the path absolute, so
    // /inside/inc.xml is refused although the root holds inside/inc.xml.
    const Case cases[] = {
        {"../outside/evil.xml", "orq:schema:IncludeOutsideRoot"},
        {"inside/../../outside/evil.xml", "orq:schema:IncludeOutsideRoot"},
        {(outside / "evil.xml").string(), "orq:schema:IncludeOutsideRoot"},
        {"/inside/inc.xml", "orq:schema:IncludeOutsideRoot"},
        {"/etc/passwd", "orq:schema:IncludeOutsideRoot"},
        {"link.xml", "orq:schema:IncludeOutsideRoot"},
        {"linkdir/evil.xml", "orq:schema:IncludeOutsideRoot"},
        {"inside/../inside/inc.xml", "kiv_1_inc_2"},
    };
    for (const Case& c : cases) {
        const std::string main = mainFile(R"(<Metamodel metamodelVersion="1"><Package name="kiv"/><file path=")" +
                                          c.include + R"("/></Metamodel>)");
        EXPECT_EQ(versionOrId(main), c.expected) << c.include;
    }
}

TEST_F(SchemaXMLParserSecurityTest, OnlyRegularFilesAreRead) {
    // Opening a pipe for reading normally blocks until a writer comes, and none does here, so a
    // reader that opened first and checked later would hang instead of failing.
    ASSERT_EQ(::mkfifo((root / "pipe.xml").c_str(), 0600), 0);
    EXPECT_EQ(versionOrId(mainFile(R"(<Metamodel metamodelVersion="1"><Package name="kiv"/><file path="pipe.xml"/></Metamodel>)")),
              "orq:schema:NotRegularFile");
    EXPECT_EQ(versionOrId((root / "pipe.xml").string()), "orq:schema:NotRegularFile");
}

TEST_F(SchemaXMLParserSecurityTest, ExternalEntitiesAreRefusedAndNeverFetched) {
    hostilexml::Listener listener;
    ASSERT_NE(listener.port(), 0);
    write(outside / "secret.txt", "SECRET");
    for (const std::string& doc :
         {hostilexml::externalEntity((outside / "secret.txt").string()), hostilexml::externalEntity(listener.url("x.xml")),
          hostilexml::externalParameterEntity(listener.url("x.dtd"))}) {
        EXPECT_EQ(versionOrId(mainFile(doc)), "orq:schema:ExternalEntity") << doc;
    }
    // An external DTD, unlike an external entity, does not end the parse: the document still gives
    // its text. The listener is checked after this parse so that it is covered too.
    EXPECT_EQ(versionOrId(mainFile(hostilexml::externalDtd(listener.url("schema.dtd")))), "p_1");
    EXPECT_FALSE(listener.contacted());
}

TEST_F(SchemaXMLParserSecurityTest, EntityExpansionIsBounded) {
    for (bool inAttribute : {true, false}) {
        EXPECT_EQ(versionOrId(mainFile(hostilexml::billionLaughs(inAttribute))), "orq:schema:EntityLimit") << inAttribute;
    }
}

// The text names the persistent file, so it is bounded however it grows:
// one long version, or many included files.
TEST_F(SchemaXMLParserSecurityTest, VersionTextIsBounded) {
    const std::string fits(195, 'v');  // "k_", the version, "__x": 200 bytes
    write(root / "x.xml", R"(<Metamodel metamodelVersion="x"/>)");
    EXPECT_EQ(versionOrId(mainFile(R"(<Metamodel metamodelVersion=")" + fits +
                                   R"("><Package name="k"/><file path="x.xml"/></Metamodel>)")),
              "k_" + fits + "__x");
    EXPECT_EQ(versionOrId(mainFile(R"(<Metamodel metamodelVersion=")" + std::string(1000, 'v') +
                                   R"("><Package name="k"/></Metamodel>)")),
              "orq:schema:VersionTooLong");
    std::string includes;
    // The main file gives k_1 and each include adds the three bytes __x, so the whole would be 3 +
    // 120 * 3 = 363 bytes although no single piece is long.
    for (int i = 0; i < 120; ++i) includes += R"(<file path="x.xml"/>)";
    EXPECT_EQ(versionOrId(mainFile(R"(<Metamodel metamodelVersion="1"><Package name="k"/>)" + includes + "</Metamodel>")),
              "orq:schema:VersionTooLong");
}

}  // namespace
}  // namespace kiv
