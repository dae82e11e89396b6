#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <pndiag/except/ExceptionWithCauses.hpp>
#include <rowvault/Connection.hpp>

#include "support/TempDir.hpp"

namespace {

TEST(RowvaultPragmaTest, ValueIsTheFirstColumnAsText) {
    kivtest::TempDir dir;
    rowvault::detail::Connection c;
    c.open(dir.file("p.db"), true, false, 0);
    c.execute("PRAGMA cache_size=2000", false);
    c.execute("PRAGMA journal_mode = MEMORY", false);
    EXPECT_EQ(c.database().pragmaValue("cache_size"), "2000");
    EXPECT_EQ(c.database().pragmaValue("journal_mode"), "memory");
    // A pragma that gives no row reads as empty.
    EXPECT_EQ(c.database().pragmaValue("optimize"), "");
}

TEST(RowvaultPragmaTest, NamesThatAreNotPlainIdentifiersAreRefused) {
    kivtest::TempDir dir;
    rowvault::detail::Connection c;
    c.open(dir.file("p.db"), true, false, 0);
    c.execute("CREATE TABLE t(x)", false);
    // An empty name, a second statement, an assignment, a space inside the name and 65 letters,
    // one refused case each.
    const std::string refused[] = {"", "cache_size; DROP TABLE t", "journal_mode = OFF", "main.page size",
                                   std::string(65, 'a')};
    for (const std::string& name : refused) {
        try {
            c.database().pragmaValue(name);
            ADD_FAILURE() << "accepted: " << name;
        } catch (const pndiag::except::ExceptionWithCauses& e) {
            EXPECT_EQ(e.GetID(), "rowvault:rvfile:SqlFailure") << name;
        }
    }
    // SQLite's default journal mode for a file database is delete, so this answer shows that the
    // refused "journal_mode = OFF" did not run.
    EXPECT_EQ(c.database().pragmaValue("journal_mode"), "delete");
    c.execute("SELECT x FROM t", false);  // the table is still there
}

}  // namespace
