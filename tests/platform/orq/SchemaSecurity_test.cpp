/*
 * Feeds hostile or borderline schema files to the opening of a repository and checks the id of the
 * error raised, or that it opens. Each test writes files under a root folder, some also beside it,
 * and openId opens a new database with that root as the limit for includes. The cases cover
 * include paths, file types, external entities, entity expansion, default values, version length
 * and sheer size. Where opening succeeds, some tests go on to look up classes or run a query, to
 * show that the schema really took effect.
 */
#include <sys/stat.h>

#include <filesystem>

#include "StoreFixture.hpp"
#include "platform/xmlsax/HostileXml.hpp"

namespace orqtest {
namespace {

namespace fs = std::filesystem;

// Stands for success in the tables of expected ids, so a case that opens is compared in the same
// way as one that raises.
const std::string& kOpens = kivtest::kNothingRaised;

// A hostile schema folder: the root the store is given, and files beside it.
class SchemaSecurityTest : public ::testing::Test, protected hostilexml::RootBesideOutside {
protected:
    // The main schema file under the root, with the given body inside
    // its Metamodel element.
    std::string schema(const std::string& body, const std::string& version = "1") {
        // Each call overwrites the same file, so a schema has to be opened before the next one is
        // written. Version and body go in unescaped: a single quote in the version would end its
        // attribute.
        std::string file = (root / "schema.xml").string();
        write(file, "<Metamodel metamodelVersion='" + version + "'><Package name='p'><Class name='C'/></Package>" +
                        body + "</Metamodel>");
        return file;
    }

    // The id opening a repository of the file raises (kOpens when it opens).
    std::string openId(const std::string& file, orq::Repository& repo, bool createTables = true) {
        orq::Repository::OpenOptions o = options();
        o.installationRoot = root.string();
        o.updateSchema = createTables ? 1 : 0;
        // A database of its own each time: the cases give one class columns of different types.
        return raisedId([&] { repo.open(dir.file("r" + std::to_string(opened++) + ".orq"), file, o); });
    }
    // For cases that need only the id: the repository is local and is gone on return.
    std::string openId(const std::string& file) {
        orq::Repository repo;
        return openId(file, repo);
    }
    // Numbers the database files within one test: r0.orq, r1.orq and so on.
    int opened = 0;
};

TEST_F(SchemaSecurityTest, IncludesStayInsideTheRoot) {
    write(root / "inside/inc.xml", "<Metamodel><Package name='inc'><Class name='D'/></Package></Metamodel>");
    // Two links lie under the root but lead out of it, one to a file and one to a folder; the
    // third stays within. Judging the path by its text alone would let the first two through.
    fs::create_symlink(outside / "evil.xml", root / "link.xml");
    fs::create_directory_symlink(outside, root / "linkdir");
    fs::create_symlink(root / "inside/inc.xml", root / "inner_link.xml");
    struct Case {
        std::string include;
        std::string id;
    };
    const Case cases[] = {
        {"../outside/evil.xml", "orq:schema:IncludeOutsideRoot"},
        {"inside/../../outside/evil.xml", "orq:schema:IncludeOutsideRoot"},
        {(outside / "evil.xml").string(), "orq:schema:IncludeOutsideRoot"},
        {"/etc/passwd", "orq:schema:IncludeOutsideRoot"},
        {"link.xml", "orq:schema:IncludeOutsideRoot"},
        {"linkdir/evil.xml", "orq:schema:IncludeOutsideRoot"},
        {"inside/../inside/inc.xml", kOpens},
        {"inner_link.xml", kOpens},
    };
    for (const Case& c : cases) {
        orq::Repository repo;
        EXPECT_EQ(openId(schema("<file path='" + c.include + "'/>"), repo), c.id) << c.include;
        if (c.id == kOpens) {
            // Finding the class shows that the included file was read and not silently skipped.
            EXPECT_FALSE(repo.metamodel().findClass("inc.D").isEmpty()) << c.include;
        }
    }
}

TEST_F(SchemaSecurityTest, OnlyRegularFilesAreRead) {
    // Opening a pipe for reading normally blocks until a writer appears, and there is none, so a
    // loader that simply opened it would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((root / "pipe.xml").c_str(), 0600), 0);
    fs::create_directories(root / "folder.xml");
    EXPECT_EQ(openId(schema("<file path='pipe.xml'/>")), "orq:schema:NotRegularFile");
    EXPECT_EQ(openId(schema("<file path='folder.xml'/>")), "orq:schema:NotRegularFile");
    // The main schema file is held to the same rule as an included one.
    EXPECT_EQ(openId((root / "pipe.xml").string()), "orq:schema:NotRegularFile");
    EXPECT_EQ(openId(schema("<file path='missing.xml'/>")), "orq:schema:SchemaNotFound");
}

TEST_F(SchemaSecurityTest, ExternalEntitiesAreRefusedAndNeverFetched) {
    // Notes whether anyone connects, which a mere error id could not show. It is asked once, after
    // all the documents have been opened.
    hostilexml::Listener listener;
    ASSERT_NE(listener.port(), 0);
    write(outside / "secret.txt", "<Class name='Leaked'/>");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    const std::string file = (root / "schema.xml").string();
    // The targets are a plain path, a file URL, a network address and a pipe, and the last
    // document uses a parameter entity. All give the same id, whether or not the target could be
    // read.
    for (const std::string& doc :
         {hostilexml::externalEntity((outside / "secret.txt").string()),
          hostilexml::externalEntity("file://" + (outside / "secret.txt").string()),
          hostilexml::externalEntity(listener.url("x.xml")), hostilexml::externalEntity((root / "pipe").string()),
          hostilexml::externalParameterEntity(listener.url("x.dtd"))}) {
        write(file, doc);
        EXPECT_EQ(openId(file), "orq:schema:ExternalEntity") << doc;
    }
    // An external document type is not loaded at all.
    write(file, hostilexml::externalDtd(listener.url("schema.dtd")));
    EXPECT_EQ(openId(file), kOpens);
    EXPECT_FALSE(listener.contacted());
}

TEST_F(SchemaSecurityTest, EntityExpansionIsBounded) {
    const std::string file = (root / "schema.xml").string();
    // Nested entities multiply at each level, so a short file can grow enormously; the limit must
    // hold for both placements of the reference.
    for (bool inAttribute : {true, false}) {
        write(file, hostilexml::billionLaughs(inAttribute));
        EXPECT_EQ(openId(file), "orq:schema:EntityLimit") << inAttribute;
    }
}

TEST_F(SchemaSecurityTest, DefaultsOutsideTheirTypeAreRefused) {
    struct Case {
        const char* type;
        const char* value;
        bool accepted;
    };
    // Pairs on either side of each limit: int32 takes 2147483647 and refuses 2147483648. For
    // real64, 1e999 is beyond the largest double. A default of type D is an object id with the
    // int32 limit, and 7 is accepted although no such object exists.
    const Case cases[] = {
        {"int32", "99999999999", false}, {"int32", "-2147483649", false}, {"int32", "2147483648", false},
        {"int32", "-2147483648", true},  {"int32", "2147483647", true},   {"uint8", "-7", false},
        {"uint8", "256", false},         {"uint8", "255", true},          {"uint32", "-1", false},
        {"uint32", "4294967296", false}, {"uint32", "4294967295", true},  {"int64", "9223372036854775808", false},
        {"int64", "-9223372036854775808", true}, {"uint64", "-1", false}, {"real64", "1e999", false},
        {"real64", "-1e308", true},      {"D", "2147483648", false},      {"D", "7", true},
    };
    for (const Case& c : cases) {
        const std::string file = (root / "schema.xml").string();
        write(file, std::string("<Metamodel><Package name='p'><Class name='D'/><Class name='C'><Property name='P' type='") +
                        c.type + "' default='" + c.value + "'/></Class></Package></Metamodel>");
        EXPECT_EQ(openId(file), c.accepted ? kOpens : "orq:schema:InvalidSchema") << c.type << " " << c.value;
    }
}

TEST_F(SchemaSecurityTest, VersionTextIsBoundedLikeNames) {
    EXPECT_EQ(openId(schema("", std::string(200, 'v'))), kOpens);
    // The bound is inclusive: 200 characters pass, 201 do not.
    EXPECT_EQ(openId(schema("", std::string(201, 'v'))), "orq:schema:VersionTooLong");
}

// Twenty thousand classes, each referring to the next, load in one pass,
// and the repository opens without making their tables.
TEST_F(SchemaSecurityTest, ManyClassesLoad) {
    constexpr int kClasses = 20000;
    std::string text = "<Metamodel metamodelVersion='1'><Package name='p'>";
    for (int i = 0; i < kClasses; ++i) {
        // The references form a ring. C0 names C1 before that class has been read, so forward
        // references must resolve, and the remainder leads C19999 back to C0.
        text += "<Class name='C" + std::to_string(i) + "'><Property name='A' type='int32' default='1'/>"
                "<Property name='Next' type='C" + std::to_string((i + 1) % kClasses) + "'/></Class>";
    }
    const std::string file = (root / "many.xml").string();
    write(file, text + "</Package></Metamodel>");
    orq::Repository repo;
    ASSERT_EQ(openId(file, repo), kOpens);
    auto p = repo.metamodel().findPackage("p");
    EXPECT_EQ(p.getClassNames().size(), static_cast<std::size_t>(kClasses));
    const orq::ClassHandle last = p.findClass("C19999");
    EXPECT_EQ(last.findProperty("Next").referencedClass(), p.findClass("C0"));
    // Only the two classes at the ring's closing point get objects, which is enough to store a
    // reference and follow it.
    const orq::ObjectHandle first = repo.createObject(p.findClass("C0"));
    const orq::ObjectHandle made = repo.createObject(last);
    made.setPropertyValue(last.findProperty("Next"), first);
    orq::Query q(repo);
    orq::ObjectHandle found, next;
    q.addResultObject(last, &found, 0);
    q.addResultObject(p.findClass("C0"), &next, 1);
    // Joins slot 0, the last class, to slot 1, the first, through Next; the single pair made above
    // is the only row.
    q.addSubObjectConstraint(last.findProperty("Next"), p.findClass("C0"), 0, 1);
    auto c = q.execute();
    ASSERT_TRUE(c.getNextResult());
    EXPECT_EQ(found, made);
    EXPECT_EQ(next, first);
    EXPECT_FALSE(c.getNextResult());
}

}  // namespace
}  // namespace orqtest
