#include <gtest/gtest.h>

#include <fstream>
#include <rowvault/Connection.hpp>
#include <rowvault/Database.hpp>
#include <string>

#include "support/RaisedId.hpp"
#include "support/TempDir.hpp"

namespace {

using kivtest::raisedId;

// The copy's user_version, once its table t can be read.
std::string versionIn(const std::string& file) {
    rowvault::detail::Connection c;
    c.open(file, false, true, 0);
    c.execute("SELECT x FROM t", false);
    return c.database().pragmaValue("user_version");
}

// Committed pages that still sit in the write-ahead log are copied too, and
// the copy replaces whatever the target file held.
TEST(RowvaultDatabaseCopyTest, TheCopyHoldsEveryCommittedPageAndReplacesTheTarget) {
    kivtest::TempDir dir;
    rowvault::detail::Connection source;
    source.open(dir.file("a.db"), true, false, 0);
    source.execute("PRAGMA journal_mode = WAL", false);
    source.execute("PRAGMA wal_autocheckpoint = 0", false);
    source.execute("CREATE TABLE t(x)", false);
    source.execute("INSERT INTO t VALUES(1), (2)", false);
    source.execute("PRAGMA user_version = 7", false);
    const std::string target = dir.file("b.db");
    std::ofstream(target) << "not a database";

    source.database().copyTo(target);
    // The header page with the version exists only in the log so far.
    EXPECT_EQ(versionIn(target), "7");
}

TEST(RowvaultDatabaseCopyTest, ATargetThatCannotBeMadeIsReported) {
    kivtest::TempDir dir;
    rowvault::detail::Connection source;
    source.open(dir.file("a.db"), true, false, 0);
    source.execute("CREATE TABLE t(x)", false);
    EXPECT_EQ(raisedId([&] { source.database().copyTo(dir.file("missing/b.db")); }), "rowvault:rvfile:CannotOpen");
}

}  // namespace
