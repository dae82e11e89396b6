/*
 * Checks that a class's table is made by the first write to the class and not by opening the file.
 * The tests follow such a table through reopening, rollback, queries made before it exists, and a
 * change of schema. They drive the repository and then look at the file over a separate
 * connection, which sees committed state only.
 */
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <orq/orq.hpp>
#include <rowvault/Connection.hpp>

#include "StoreFixture.hpp"

namespace orqtest {
namespace {

// Whether the file holds a table of that name (asked on a connection of its
// own; the names are the tests' own).
bool hasTable(const std::string& path, const std::string& name) {
    // The name is compared exactly, letter case included, unlike SQLite's own lookup of tables.
    rowvault::detail::Connection c;
    c.open(path, false, true, 0);
    sqlite3_stmt* st = c.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = '" + name + "'", false);
    const bool found = c.step(st);
    c.finalize(st);
    return found;
}

class LazyTablesTest : public StoreTest {
protected:
    std::int32_t visibleOf(const orq::ObjectHandle& o) {
        // Starts at -1, a value the tests never store, so a read that leaves it untouched shows
        // up.
        std::int32_t v = -1;
        o.getPropertyValue(prop(dataSet, "Visible"), v);
        return v;
    }
};

TEST_F(LazyTablesTest, OpeningMakesNoClassTableAndTheFirstWriteMakesOneThatStays) {
    EXPECT_FALSE(hasTable(path, "kiv.DataSet"));
    EXPECT_FALSE(hasTable(path, "kiv.Signal"));
    const orq::ObjectHandle set = repo.createObject(dataSet);
    set.setPropertyValue(prop(dataSet, "Visible"), 3);
    EXPECT_TRUE(hasTable(path, "kiv.DataSet"));
    EXPECT_FALSE(hasTable(path, "kiv.Signal"));
    repo.close();

    repo.open(path, schemaPath(), options());
    // The handle is fetched again from the newly opened metamodel, since visibleOf looks its
    // property up through dataSet. Of the earlier object only the id is used.
    dataSet = repo.metamodel().findPackage("kiv").findClass("DataSet");
    EXPECT_EQ(visibleOf(repo.getObjectRef(set.getID(), dataSet)), 3);
    // This signal is the first row of a new table, yet its id must pass the data set's: ids go on
    // rising across classes and reopening instead of starting anew in each table.
    EXPECT_GT(repo.createObject(repo.metamodel().findPackage("kiv").findClass("Signal")).getID(), set.getID());
}

// The table made inside a transaction goes with its rollback (of the whole
// transaction or of a savepoint); each of the class's cached statements (the
// builder's, the query's, the single-object insert) works again when it is
// the first to run afterwards.
TEST_F(LazyTablesTest, RollbackTakesAwayTheTableItMadeAndTheClassStaysUsable) {
    for (const bool savepoint : {false, true}) {
        for (int first = 0; first < 3; ++first) {
            SCOPED_TRACE(std::string(savepoint ? "savepoint" : "transaction") + ", first use " +
                         std::to_string(first));
            // Each of the six runs gets a file of its own, such as rolled12.orq for the savepoint
            // with first = 2, so no table is left from the run before.
            repo.close();
            path = dir.file("rolled" + std::to_string(savepoint) + std::to_string(first) + ".orq");
            repo.open(path, schemaPath(), options());
            dataSet = repo.metamodel().findPackage("kiv").findClass("DataSet");
            orq::ObjectBuilder builder(dataSet, repo);
            std::int32_t visible = 5;
            builder.setPropertyValueSource(prop(dataSet, "Visible"), &visible);
            orq::Query q(repo);
            orq::ObjectHandle found;
            q.addResultObject(dataSet, &found, 0);
            // The cursor ends with the call, so none is open when the rollback comes.
            auto count = [&q] {
                int n = 0;
                auto c = q.execute();
                while (c.getNextResult()) ++n;
                return n;
            };

            // With an outer transaction open, the next begin is nested, and the rollback undoes
            // only that inner level.
            if (savepoint) repo.beginTransaction();
            repo.beginTransaction();
            // These three uses run each statement once while the table exists, so that the
            // rollback pulls it from under statements already in use.
            EXPECT_EQ(visibleOf(builder.createObject()), 5);
            repo.createObject(dataSet);
            EXPECT_EQ(count(), 2);
            repo.rollbackTransaction();
            // Without this commit, hasTable could not see a table that had wrongly outlived the
            // inner rollback, and the check below would prove nothing.
            if (savepoint) repo.commitTransaction();
            EXPECT_FALSE(hasTable(path, "kiv.DataSet"));

            const std::vector<std::function<void()>> uses = {
                [&] { EXPECT_EQ(visibleOf(builder.createObject()), 5); },
                [&] { EXPECT_TRUE(repo.createObject(dataSet).exists()); },
                [&] { count(); },
            };
            // Rotates the order: first = 1 runs the single insert, then the query, then the
            // builder. With first = 2 the query meets the missing table and need only not fail.
            // Two of the uses create an object, hence the count of 2 below.
            for (std::size_t i = 0; i < uses.size(); ++i) uses[(first + i) % uses.size()]();
            EXPECT_EQ(count(), 2);
            EXPECT_TRUE(hasTable(path, "kiv.DataSet"));
        }
    }
}

TEST_F(LazyTablesTest, QueriesOverClassesWithoutTablesFindNothing) {
    const orq::ObjectHandle sig = signalWith(1);
    {
        orq::Query q(repo);
        orq::ObjectHandle s;
        q.addResultObject(signal, &s, 0);
        // The joined class has no table here, and the query must come back empty rather than raise
        // an error.
        q.addSubObjectConstraint(prop(signal, "FK_SetID"), dataSet, 0, 1);
        auto c = q.execute();
        EXPECT_FALSE(c.getNextResult());
    }
    orq::CollectionHandle chunks;
    sig.getPropertyValue(prop(signal, "Chunk"), chunks);
    EXPECT_EQ(chunks.size(), 0u);
    std::vector<orq::ObjectHandle> members;
    chunks.getObjects(members);
    EXPECT_TRUE(members.empty());
    EXPECT_EQ(orq::BulkDeleter(dataSet, repo).deleteObjects(), 0u);
}

// A file written under an older schema: the tables it holds grow at the next
// open by the newer one, also when the older program made the table after the
// newer one last opened the file.
TEST(LazyTablesSchemas, TablesOfAnOlderSchemaGetTheColumnsOfTheNewer) {
    kivtest::TempDir dir;
    auto schemaFile = [&](const std::string& name, const std::string& props) {
        const std::string file = dir.file(name);
        // The temporary stream closes at the end of this statement, so the schema is fully on disk
        // before its path is returned.
        std::ofstream(file) << "<Metamodel metamodelVersion='1'><Package name='p'><Class name='C'>" << props
                            << "</Class></Package></Metamodel>";
        return file;
    };
    const std::string older = schemaFile("older.xml", "<Property name='A' type='int32' default='1'/>");
    const std::string newer = schemaFile("newer.xml",
                                         "<Property name='A' type='int32' default='1'/>"
                                         "<Property name='B' type='int32' default='7'/>");
    orq::Repository::OpenOptions o = options();
    o.installationRoot = std::filesystem::path(older).parent_path().string();
    const std::string path = dir.file("grown.orq");

    orq::Repository old;
    old.open(path, older, o);
    {
        orq::Repository fresh;
        // At this open the file has no table for C yet. The older repository makes it afterwards,
        // with A alone, so the last open must compare the table's real columns and not rely on the
        // newer schema having been applied before.
        fresh.open(path, newer, o);
    }
    const orq::ClassHandle oldC = old.metamodel().findPackage("p").findClass("C");
    const std::int32_t id = old.createObject(oldC).getID();
    old.close();

    orq::Repository repo;
    repo.open(path, newer, o);
    const orq::ClassHandle c = repo.metamodel().findPackage("p").findClass("C");
    std::int32_t b = 0;
    repo.getObjectRef(id, c).getPropertyValue(c.findProperty("B"), b);
    // The row was written without B, so 7 is the default from the newer schema.
    EXPECT_EQ(b, 7);
}

}  // namespace
}  // namespace orqtest
