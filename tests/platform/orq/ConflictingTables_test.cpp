/*
 * Checks how opening a repository treats a database file that already holds tables. Each test
 * writes a file through a plain Connection, opens it with the test schema, then looks at it again
 * through another plain Connection. A table that bears a class's name but cannot serve the class
 * makes the open fail and leaves the file alone. A table that fits gains its missing columns, and
 * foreign columns and tables stay. The last test covers calls made after close.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <orq/orq.hpp>
#include <rowvault/Connection.hpp>

#include "StoreFixture.hpp"

namespace {

using orqtest::options;
using orqtest::raisedId;
using orqtest::schemaPath;

// A database file made by someone else, holding the given tables.
std::string fileWith(const kivtest::TempDir& dir, const std::vector<std::string>& statements) {
    const std::string path = dir.file("theirs.db");
    rowvault::detail::Connection connection;
    connection.open(path, true, false, 0);
    for (const std::string& sql : statements) connection.execute(sql, false);
    connection.close();
    return path;
}

// Whether a scalar query on the file gives the text (the database itself
// compares, so the test needs no SQL interface of its own).
bool gives(const std::string& path, const std::string& scalarQuery, const std::string& expected) {
    // The expected text is pasted into the SQL as it stands, so it must hold no single quote. NOT
    // NULL matters because SQLite lets a CHECK pass when it yields NULL, as it would for a query
    // that finds no row. Being TEMP, the probe table stays out of the file and out of its
    // sqlite_master count.
    rowvault::detail::Connection connection;
    connection.open(path, false, false, 0);
    connection.execute("CREATE TEMP TABLE probe(v TEXT NOT NULL CHECK (v = '" + expected + "'))", false);
    try {
        // Any failure here counts as a mismatch, so a misspelt query or a missing table also gives
        // false.
        connection.execute("INSERT INTO probe VALUES((" + scalarQuery + "))", false);
        return true;
    } catch (...) {
        return false;
    }
}

// The table member is a whole CREATE TABLE statement, run as the first statement on the new file.
struct ConflictCase {
    const char* label;
    const char* table;
};

// GoogleTest prints a failing case through this, showing the label instead of raw bytes.
void PrintTo(const ConflictCase& c, std::ostream* os) { *os << c.label; }

class ConflictingTableTest : public ::testing::TestWithParam<ConflictCase> {
protected:
    kivtest::TempDir dir;
};

TEST_P(ConflictingTableTest, FileIsRefusedAtOpenAndLeftAsItWas) {
    // The row keeps the table from being empty. SQLite matches table names without regard to case,
    // so the insert also reaches "KIV.SIGNAL".
    const std::string path = fileWith(dir, {GetParam().table, "INSERT INTO \"kiv.Signal\" DEFAULT VALUES"});
    orq::Repository repo;
    EXPECT_EQ(raisedId([&] { repo.open(path, schemaPath(), options()); }), "orq:store:ConflictingTable");
    EXPECT_FALSE(repo.isOpen());
    // Nothing of the schema was added to their file.
    EXPECT_TRUE(gives(path, "SELECT CAST(count(*) AS TEXT) FROM sqlite_master WHERE type = 'table'", "1"));
}

// The first four cases lack "#id" as the sole INTEGER PRIMARY KEY, the fifth differs in the case
// of the table name, and the rest have a proper id but a property column whose declared type is
// different or absent.
INSTANTIATE_TEST_SUITE_P(
    Tables, ConflictingTableTest,
    ::testing::Values(
        ConflictCase{"NoIdColumn", "CREATE TABLE \"kiv.Signal\"(Name BLOB)"},
        ConflictCase{"IdNotAKey", "CREATE TABLE \"kiv.Signal\"(\"#id\" INTEGER, Name BLOB)"},
        ConflictCase{"IdOfTextType", "CREATE TABLE \"kiv.Signal\"(\"#id\" TEXT PRIMARY KEY)"},
        ConflictCase{"IdPartOfALargerKey", "CREATE TABLE \"kiv.Signal\"(\"#id\" INTEGER, k INTEGER, PRIMARY KEY(\"#id\", k))"},
        ConflictCase{"NameInOtherCase", "CREATE TABLE \"KIV.SIGNAL\"(a)"},
        ConflictCase{"IntegerPropertyAsText", "CREATE TABLE \"kiv.Signal\"(\"#id\" INTEGER PRIMARY KEY, LineWidth TEXT)"},
        ConflictCase{"RealPropertyAsInteger", "CREATE TABLE \"kiv.Signal\"(\"#id\" INTEGER PRIMARY KEY, Gain INTEGER)"},
        ConflictCase{"UnicodeTextPropertyAsText", "CREATE TABLE \"kiv.Signal\"(\"#id\" INTEGER PRIMARY KEY, Name TEXT)"},
        ConflictCase{"PropertyWithoutType", "CREATE TABLE \"kiv.Signal\"(\"#id\" INTEGER PRIMARY KEY, Flag)"}));

TEST(FittingTables, MissingColumnsAreAddedAndExtraColumnsKept) {
    kivtest::TempDir dir;
    // Column name and type are in another letter case than the schema's LineWidth, and the column
    // must still be taken as that property: the 3 stored here is read back below.
    const std::string path = fileWith(
        dir, {"CREATE TABLE \"kiv.Signal\"(\"#id\" INTEGER PRIMARY KEY, lineWIDTH integer, Theirs TEXT)",
              "INSERT INTO \"kiv.Signal\"(\"#id\", LineWidth, Theirs) VALUES(7, 3, 'kept')"});
    {
        orq::Repository repo;
        repo.open(path, schemaPath(), options());
        const orq::ClassHandle signal = repo.metamodel().findPackage("kiv").findClass("Signal");
        const orq::ObjectHandle old = repo.getObjectRef(7, signal);
        std::int32_t width = 0;
        old.getPropertyValue(signal.findProperty("LineWidth"), width);
        EXPECT_EQ(width, 3);
        double gain = 0;
        old.getPropertyValue(signal.findProperty("Gain"), gain);
        // The file never mentions Gain, so 2.5 for the old row can only come from the column added
        // at open.
        EXPECT_EQ(gain, 2.5);
        const orq::ObjectHandle made = repo.createObject(signal);
        made.setPropertyValue(signal.findProperty("Gain"), 4.0);
        EXPECT_GT(made.getID(), 0);
    }
    EXPECT_TRUE(gives(path, "SELECT Theirs FROM \"kiv.Signal\" WHERE \"#id\" = 7", "kept"));
}

TEST(FittingTables, FileWithOnlyUnrelatedTablesIsUsedAndTheirTablesKept) {
    kivtest::TempDir dir;
    const std::string path = fileWith(dir, {"CREATE TABLE notes(body TEXT)", "INSERT INTO notes VALUES('theirs')"});
    {
        orq::Repository repo;
        repo.open(path, schemaPath(), options());
        // Creating a signal shows that the class's own table can live beside theirs.
        EXPECT_GT(repo.createObject(repo.metamodel().findPackage("kiv").findClass("Signal")).getID(), 0);
    }
    EXPECT_TRUE(gives(path, "SELECT body FROM notes", "theirs"));
}

// The null handles must give the same error as the valid one, so the check for an open repository
// has to come before the check of the handle.
TEST(ClosedRepository, IsReportedAsNotOpenWhateverTheHandle) {
    kivtest::TempDir dir;
    orq::Repository repo;
    repo.open(dir.file("store.orq"), schemaPath(), options());
    const orq::ClassHandle signal = repo.metamodel().findPackage("kiv").findClass("Signal");
    repo.close();
    std::vector<orq::ObjectHandle> found;
    EXPECT_EQ(raisedId([&] { repo.createObject(signal); }), "orq:store:NotOpen");
    EXPECT_EQ(raisedId([&] { repo.createObject(orq::ClassHandle()); }), "orq:store:NotOpen");
    EXPECT_EQ(raisedId([&] { repo.findObjects(orq::ClassHandle(), found); }), "orq:store:NotOpen");
    EXPECT_EQ(raisedId([&] { repo.findObjects(signal, found); }), "orq:store:NotOpen");
    EXPECT_EQ(raisedId([&] { repo.getObjectRef(1, signal).exists(); }), "orq:store:NotOpen");
}

}  // namespace
