/*
 * Checks how a metamodel XML file turns into packages, classes and properties, and which files are
 * refused. Tests on the StoreTest fixture query the test schema that its SetUp has already opened.
 * The others write small schemas into a temporary directory, or name a file there that does not
 * exist, and open their own repository. Refusals are compared by the error id that raisedId
 * yields, so the wording of a message may change freely. The last test opens the two schema files
 * in the toolbox directory.
 */
#include <fstream>

#include "StoreFixture.hpp"

namespace orqtest {
namespace {

using SchemaTest = StoreTest;

// Compares the property list with a fixed table, row by row. Row i must describe property i, so a
// property added to Signal in the test schema needs a row at the same position here.
TEST_F(SchemaTest, PropertiesComeInSchemaOrderWithTheirTypeNames) {
    struct Case {
        const char* name;
        const char* typeName;
        bool isClass;
    };
    // For a reference the type name is the bare class name, such as SignalSource, and isClass is
    // true. IdOfSignalWhoHasMyData stays a plain int32 and does not count as a reference.
    const Case cases[] = {
        {"Name", "ustring", false},     {"LineWidth", "int32", false},  {"InterpSetting", "string", false},
        {"FK_SetID", "int32", false},   {"Checked", "int64", false},    {"Gain", "real64", false},
        {"Flag", "uint8", false},       {"Mask", "uint32", false},      {"Huge", "uint64", false},
        {"Color", "blob", false},       {"Extra", "hxarray", false},    {"Label", "ustring", false},
        {"SignalSourceID", "SignalSource", true}, {"IdOfSignalWhoHasMyData", "int32", false},
        {"Chunk", "Chunk", true},
    };
    auto props = signal.properties();
    // Fatal on purpose: the loop below indexes cases by the size of props, so a longer property
    // list would read past the end of the table.
    ASSERT_EQ(props.size(), std::size(cases));
    auto names = signal.getPropertyNames();
    for (std::size_t i = 0; i < props.size(); ++i) {
        EXPECT_EQ(props[i].name(), cases[i].name);
        EXPECT_EQ(names[i], cases[i].name);
        EXPECT_EQ(props[i].typeName(), cases[i].typeName) << cases[i].name;
        EXPECT_EQ(props[i].typeIsClass(), cases[i].isClass) << cases[i].name;
        // Each property leads back to the class it was asked from, and the handle it gives equals
        // the one the fixture looked up by name.
        EXPECT_EQ(props[i].owningClass(), signal);
    }
    // SignalSourceID and Chunk both have a class as their type; only Chunk holds many objects, so
    // typeIsClass alone does not tell a collection from a single reference.
    EXPECT_EQ(prop(signal, "SignalSourceID").referencedClass(), source);
    EXPECT_TRUE(prop(signal, "Chunk").isMultiValued());
    EXPECT_FALSE(prop(signal, "SignalSourceID").isMultiValued());
}

TEST_F(SchemaTest, UnknownNamesGiveEmptyHandles) {
    EXPECT_TRUE(kiv.findClass("NoSuchClass").isEmpty());
    // SQL text inside a name is treated as one more unknown name and gives an empty handle, not an
    // error.
    EXPECT_TRUE(kiv.findClass("Signal; DROP TABLE x").isEmpty());
    EXPECT_TRUE(signal.findProperty("NoSuchProperty").isEmpty());
    EXPECT_TRUE(repo.metamodel().findPackage("nopkg").isEmpty());
    // Lookups on empty handles stay empty instead of failing.
    EXPECT_TRUE(orq::ClassHandle().findProperty("Name").isEmpty());
    EXPECT_TRUE(orq::PackageHandle().findClass("Signal").isEmpty());
    // The type name of an empty property handle is an empty string, so a caller can ask for it
    // without testing the handle first.
    EXPECT_EQ(orq::PropertyHandle().typeName(), "");
}

// The expected lists are compared as vectors, so order and duplicates count: a package loaded
// twice through an include cycle would show up as a third name.
TEST_F(SchemaTest, PackagesOfIncludedFilesLoadAndCyclesEnd) {
    auto schema = repo.metamodel();
    // The version is compared as text, not as a number.
    EXPECT_EQ(schema.version(), "7");
    EXPECT_EQ(schema.getPackageNames(), (std::vector<std::string>{"kiv", "qtr"}));
    auto foo = schema.findPackage("qtr").findClass("Foo");
    // Stops the test here if the class was not found, since the checks below all work on foo.
    ASSERT_FALSE(foo.isEmpty());
    EXPECT_EQ(foo.qualifiedName(), "qtr.Foo");
    // A qualified name resolves through the schema from any package.
    EXPECT_EQ(kiv.findClass("qtr.Foo"), foo);
    EXPECT_EQ(schema.findClass("kiv.Signal"), signal);
    // References may name a class of another package.
    EXPECT_EQ(foo.findProperty("Owner").referencedClass(), dataSet);
    // The empty package name is the schema file's own first package.
    EXPECT_EQ(schema.findPackage(""), kiv);
    EXPECT_EQ(kiv.getClassNames(),
              (std::vector<std::string>{"Signal", "SignalSource", "DataSet", "Chunk", "TimeChunk", "DataChunk"}));
}

TEST_F(SchemaTest, HandlesCompareAndHash) {
    EXPECT_EQ(kiv.findClass("Signal"), signal);
    EXPECT_NE(signal, source);
    // Handles from separate lookups that compare equal must also hash equal, or unordered
    // containers would hold the same class twice.
    EXPECT_EQ(std::hash<orq::ClassHandle>()(signal), std::hash<orq::ClassHandle>()(kiv.findClass("Signal")));
    EXPECT_EQ(signal.findProperty("Name"), prop(signal, "Name"));
    // The same property name looked up on another class must not give an equal handle.
    EXPECT_NE(signal.findProperty("Name"), source.findProperty("Name"));
}

// One refused schema: its label names the case in test output, xml is the whole file content and
// id is the error expected. The pointers refer to string literals, so copies of the struct stay
// valid.
struct BadSchema {
    const char* label;
    const char* xml;
    const char* id;
};

// The label with '_' for every character other than a letter or digit.
void PrintTo(const BadSchema& c, std::ostream* os) {
    // The cast matters because isalnum is undefined for negative char values. As an example,
    // "case-only property pair" prints as case_only_property_pair.
    for (const char* p = c.label; *p; ++p) *os << (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
}

class BadSchemaTest : public ::testing::TestWithParam<BadSchema> {};

TEST_P(BadSchemaTest, IsRefusedWithItsId) {
    kivtest::TempDir dir;
    std::string file = dir.file("bad.xml");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the repository reads it.
    std::ofstream(file) << GetParam().xml;
    orq::Repository repo;
    EXPECT_EQ(raisedId([&] { repo.open(dir.file("x.orq"), file, options()); }), GetParam().id);
    // A refused schema must leave the repository closed, not half open.
    EXPECT_FALSE(repo.isOpen());
}

// InvalidSchema covers broken XML, bad names, types and defaults, and indexes or inverses used
// wrongly. MissingInverse is for a property with multiplicity 'many' whose target class has no
// usable single reference back. In the back reference cases class C does have a property P, but it
// holds a number, points to class Q or is itself multi-valued. With inverse='Up' the property P
// would fit, yet the named one is looked for and its absence is an error. A missing include has an
// id of its own.
INSTANTIATE_TEST_SUITE_P(
    Schemas, BadSchemaTest,
    ::testing::Values(
        BadSchema{"malformed", "<Metamodel><Package name='a'>", "orq:schema:InvalidSchema"},
        BadSchema{"name with quote",
                  "<Metamodel><Package name='a'><Class name='x\"y'/></Package></Metamodel>",
                  "orq:schema:InvalidSchema"},
        BadSchema{"unknown type",
                  "<Metamodel><Package name='a'><Class name='C'><Property name='P' type='Nope'/>"
                  "</Class></Package></Metamodel>",
                  "orq:schema:InvalidSchema"},
        BadSchema{"case-only property pair",
                  "<Metamodel><Package name='a'><Class name='C'><Property name='id' type='int32'/>"
                  "<Property name='ID' type='int32'/></Class></Package></Metamodel>",
                  "orq:schema:InvalidSchema"},
        BadSchema{"bad default",
                  "<Metamodel><Package name='a'><Class name='C'><Property name='P' type='int32' "
                  "default='one'/></Class></Package></Metamodel>",
                  "orq:schema:InvalidSchema"},
        BadSchema{"index of unknown property",
                  "<Metamodel><Package name='a'><Class name='C'><Property name='P' type='int32'/>"
                  "<Index properties='P Q'/></Class></Package></Metamodel>",
                  "orq:schema:InvalidSchema"},
        BadSchema{"collection without a back reference",
                  "<Metamodel><Package name='a'><Class name='P'><Property name='C' type='C' "
                  "multiplicity='many'/></Class><Class name='C'/></Package></Metamodel>",
                  "orq:schema:MissingInverse"},
        BadSchema{"back reference holding a number",
                  "<Metamodel><Package name='a'><Class name='P'><Property name='C' type='C' "
                  "multiplicity='many'/></Class><Class name='C'><Property name='P' type='int32'/>"
                  "</Class></Package></Metamodel>",
                  "orq:schema:MissingInverse"},
        BadSchema{"back reference to another class",
                  "<Metamodel><Package name='a'><Class name='P'><Property name='C' type='C' "
                  "multiplicity='many'/></Class><Class name='Q'/><Class name='C'><Property name='P' "
                  "type='Q'/></Class></Package></Metamodel>",
                  "orq:schema:MissingInverse"},
        BadSchema{"multi-valued back reference",
                  "<Metamodel><Package name='a'><Class name='P'><Property name='C' type='C' "
                  "multiplicity='many'/></Class><Class name='C'><Property name='P' type='P' "
                  "multiplicity='many'/></Class></Package></Metamodel>",
                  "orq:schema:MissingInverse"},
        BadSchema{"inverse naming a missing property",
                  "<Metamodel><Package name='a'><Class name='P'><Property name='C' type='C' "
                  "multiplicity='many' inverse='Up'/></Class><Class name='C'><Property name='P' "
                  "type='P'/></Class></Package></Metamodel>",
                  "orq:schema:MissingInverse"},
        BadSchema{"inverse on a single reference",
                  "<Metamodel><Package name='a'><Class name='P'><Property name='C' type='C' "
                  "inverse='P'/></Class><Class name='C'><Property name='P' type='P'/></Class>"
                  "</Package></Metamodel>",
                  "orq:schema:InvalidSchema"},
        BadSchema{"missing include",
                  "<Metamodel><Package name='a'/><file path='no/such/file.xml'/></Metamodel>",
                  "orq:schema:SchemaNotFound"}));

// The main schema file gives the same id when it is missing as an included file does in the cases
// above.
TEST(SchemaFileTest, MissingSchemaFileIsRefused) {
    kivtest::TempDir dir;
    orq::Repository repo;
    EXPECT_EQ(raisedId([&] { repo.open(dir.file("x.orq"), dir.file("none.xml"), options()); }),
              "orq:schema:SchemaNotFound");
}

// Creates an object under the first schema, then opens the same file with a second one that adds
// properties B and R and class D. The old object must keep A and read the new properties as their
// defaults.
TEST(SchemaFileTest, ReopeningWithAGrownSchemaAddsColumnsAndKeepsData) {
    kivtest::TempDir dir;
    std::string v1 = dir.file("v1.xml"), v2 = dir.file("v2.xml"), db = dir.file("g.orq");
    std::ofstream(v1) << "<Metamodel><Package name='p'><Class name='C'><Property name='A' type='int32'/>"
                         "</Class></Package></Metamodel>";
    // The default of B contains a single quote, which must survive any quoting on its way into the
    // database, and the default of R is negative and fractional.
    std::ofstream(v2) << "<Metamodel><Package name='p'><Class name='C'><Property name='A' type='int32'/>"
                         "<Property name='B' type='string' default=\"it's\"/><Property name='R' type='real64' "
                         "default='-1.5'/></Class><Class name='D'/></Package></Metamodel>";
    // Declared outside the block because the id is all that carries over from the first session to
    // the second.
    std::int32_t id = 0;
    {
        // The block ends this repository before the next one opens the file, so the values read
        // later come from what was stored.
        orq::Repository r;
        r.open(db, v1, options());
        auto c = r.metamodel().findPackage("p").findClass("C");
        auto h = r.createObject(c);
        h.setPropertyValue(c.findProperty("A"), 42);
        id = h.getID();
    }
    orq::Repository r;
    r.open(db, v2, options());
    // Class and property handles are looked up again in the metamodel of the newly opened
    // repository.
    auto c = r.metamodel().findPackage("p").findClass("C");
    auto h = r.getObjectRef(id, c);
    // The start values differ from the expected 42, "it's" and -1.5, so a read that wrote nothing
    // would be noticed.
    std::int32_t a = 0;
    std::string b;
    double real = 0;
    h.getPropertyValue(c.findProperty("A"), a);
    h.getPropertyValue(c.findProperty("B"), b);
    h.getPropertyValue(c.findProperty("R"), real);
    EXPECT_EQ(a, 42);
    EXPECT_EQ(b, "it's");
    // Exact comparison works because -1.5 has an exact binary representation.
    EXPECT_EQ(real, -1.5);
    // Ids keep rising past those of the first session.
    EXPECT_GT(r.createObject(r.metamodel().findPackage("p").findClass("D")).getID(), id);
}

}  // namespace
}  // namespace orqtest

namespace orqtest {
namespace {

// The schema files installed with the library load and give their packages.
TEST(InstalledSchemaTest, MainAndViewSchemasOpen) {
    struct Case {
        const char* file;
        const char* package;
    };
    // Each pass has its own directory and repository, so the second schema never meets a database
    // made with the first.
    for (Case c : {Case{"schema.xml", "kiv"}, Case{"kiv_view_schema.xml", "kiv_view"}}) {
        kivtest::TempDir dir;
        orq::Repository repo;
        repo.open(dir.file("r.orq"), sourceRoot() + "/toolbox/shared/kivstore/schema/" + c.file, options());
        EXPECT_FALSE(repo.metamodel().findPackage(c.package).isEmpty()) << c.file;
        // The empty name must lead to the expected package, which also proves that it comes first
        // in its file.
        EXPECT_EQ(repo.metamodel().findPackage(""), repo.metamodel().findPackage(c.package)) << c.file;
    }
}

}  // namespace
}  // namespace orqtest
