// What opening a repository file guarantees whatever the file holds: ids
// above every stored one, and no damaged file in use.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <orq/orq.hpp>
#include <rowvault/Connection.hpp>

#include "StoreFixture.hpp"
#include "support/TempDir.hpp"

namespace {

using kivtest::raisedId;
using orqtest::options;
using orqtest::schemaPath;

TEST(RepositoryOpenTest, IdCounterStartsAboveTheHighestIdOfEveryClass) {
    kivtest::TempDir dir;
    const std::string path = dir.file("ids.orq");
    {
        orq::Repository repo;
        repo.open(path, schemaPath(), options());
        repo.createObject(repo.metamodel().findPackage("kiv").findClass("Signal"));
        // A class's table is made by its first use.
        repo.createObject(repo.metamodel().findPackage("kiv").findClass("DataSet"));
        // Rows the counter does not know of: written by another program, or
        // by a writer whose counter did not reach the file.
        repo.getDB().executeStatement("INSERT INTO \"kiv.DataSet\"(\"#id\") VALUES(500)", false);
        repo.getDB().executeStatement("UPDATE \"orq#meta\" SET value = 1 WHERE key = 'next_id'", false);
    }
    orq::Repository repo;
    repo.open(path, schemaPath(), options());
    const orq::ObjectHandle fresh = repo.createObject(repo.metamodel().findPackage("kiv").findClass("Signal"));
    EXPECT_EQ(fresh.getID(), 501);
}

// A file with one table of many rows, written without the store, so the
// store's first opening of it is the one that checks it.
std::string fileWithRows(const kivtest::TempDir& dir, const std::string& name) {
    const std::string path = dir.file(name);
    rowvault::detail::Connection c;
    c.open(path, true, false, 0);
    c.execute("CREATE TABLE filler(x BLOB)", false);
    c.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
              "INSERT INTO filler SELECT randomblob(100) FROM n",
              false);
    return path;
}

// Overwrites a page in the middle of the table's tree, which opening the
// store alone never reads.
void damage(const std::string& path) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4096 * 20);
    const std::string garbage(4096, '\x5a');
    f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

TEST(RepositoryOpenTest, DamagedFileIsRefusedAsCorrupt) {
    kivtest::TempDir dir;
    const std::string path = fileWithRows(dir, "damaged.orq");
    damage(path);
    orq::Repository repo;
    EXPECT_EQ(raisedId([&] { repo.open(path, schemaPath(), options()); }), "rowvault:rvfile:Corrupt");
    EXPECT_FALSE(repo.isOpen());
    // Checked again at the next opening, as long as it fails.
    EXPECT_EQ(raisedId([&] { repo.open(path, schemaPath(), options()); }), "rowvault:rvfile:Corrupt");
}

// Reading the whole file costs as much as reading the file: a process pays it
// once per file, not at every connection.
TEST(RepositoryOpenTest, FileIsCheckedAtItsFirstOpeningInTheProcessOnly) {
    kivtest::TempDir dir;
    const std::string path = fileWithRows(dir, "once.orq");
    {
        orq::Repository first;
        first.open(path, schemaPath(), options());
    }
    damage(path);
    orq::Repository again;
    EXPECT_EQ(raisedId([&] { again.open(dir.path().string() + "/./once.orq", schemaPath(), options()); }), kivtest::kNothingRaised);
}

}  // namespace
