/*
 * Pins down how the SQLite layer reports errors, reuses prepared statements and converts text
 * between UTF-8 and UTF-16. Error cases compare the raised id, so callers can rely on ids instead
 * of SQLite codes. The statement tests read preparedCount before and after a call, and the
 * difference tells whether a cached statement served it.
 */
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <pndiag/except/ExceptionWithCauses.hpp>
#include <rowvault/Connection.hpp>
#include <rowvault/Utf.hpp>

#include "support/RaisedId.hpp"
#include "support/TempDir.hpp"

namespace {

using kivtest::raisedId;

TEST(RowvaultErrorTest, SqliteCodesMapToTheLayersIds) {
    struct Case {
        int rc;
        const char* id;
    };
    // SQLITE_BUSY_SNAPSHOT is an extended code whose low byte is SQLITE_BUSY, so it has to give
    // the same id as the plain code.
    const Case cases[] = {
        {SQLITE_CORRUPT, "rowvault:rvfile:Corrupt"}, {SQLITE_NOTADB, "rowvault:rvfile:Corrupt"},
        {SQLITE_BUSY, "rowvault:rvfile:Locked"},     {SQLITE_LOCKED, "rowvault:rvfile:Locked"},
        {SQLITE_BUSY_SNAPSHOT, "rowvault:rvfile:Locked"}, {SQLITE_CANTOPEN, "rowvault:rvfile:CannotOpen"},
        {SQLITE_CONSTRAINT, "rowvault:rvfile:SqlFailure"}, {SQLITE_FULL, "rowvault:rvfile:SqlFailure"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(raisedId([&] { rowvault::detail::throwSqliteError(c.rc, "text", "loc"); }), c.id) << c.rc;
    }
}

TEST(RowvaultErrorTest, TheExceptionCarriesSqlitesText) {
    try {
        rowvault::detail::throwSqliteError(SQLITE_BUSY, "database is locked", "x.orq");
        FAIL();
    } catch (const pndiag::except::ExceptionWithCauses& e) {
        EXPECT_NE(std::u16string(e.GetMessageTxt()).find(u"database is locked"), std::u16string::npos);
    }
}

TEST(RowvaultConnectionTest, KeptStatementsArePreparedOnce) {
    kivtest::TempDir dir;
    rowvault::detail::Connection c;
    c.open(dir.file("c.db"), true, false, 0);
    c.execute("CREATE TABLE t(x)", false);
    // Read after CREATE TABLE, so the difference below counts the INSERT alone: the first round
    // prepares it and the other two reuse it.
    auto before = c.preparedCount();
    for (int i = 0; i < 3; ++i) c.database().executeStatement("INSERT INTO t VALUES(1)", true);
    EXPECT_EQ(c.preparedCount(), before + 1);
    // A statement checked out twice at once gets a second copy.
    auto* a = c.checkout("SELECT x FROM t");
    // The first copy is still out, and one statement cannot serve two readers at once, so a
    // different pointer must come back.
    auto* b = c.checkout("SELECT x FROM t");
    EXPECT_NE(a, b);
    c.checkin("SELECT x FROM t", a);
    c.checkin("SELECT x FROM t", b);
    c.close();
    EXPECT_EQ(raisedId([&] { c.execute("SELECT 1", false); }), "rowvault:rvfile:SqlFailure");
}

TEST(RowvaultConnectionTest, AMissingFileIsNotCreatedWhenNotAsked) {
    kivtest::TempDir dir;
    rowvault::detail::Connection c;
    EXPECT_EQ(raisedId([&] { c.open(dir.file("none.db"), false, false, 0); }), "rowvault:rvfile:CannotOpen");
    EXPECT_FALSE(c.isOpen());
}

TEST(RowvaultUtfTest, TextsRoundTripAndBadBytesStayAsLatin1) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"", u""},
        {"plain", u"plain"},
        {"\xc3\xa9\xe2\x82\xac", u"\u00e9\u20ac"},
        {"\xf0\x9f\x98\x80", u"\U0001F600"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rowvault::utf::toUtf16(c.utf8), c.utf16);
        EXPECT_EQ(rowvault::utf::toUtf8(c.utf16), c.utf8);
    }
    // Byte E9 would start a three-byte sequence, but z cannot continue it, so the byte stands
    // alone as U+00E9.
    EXPECT_EQ(rowvault::utf::toUtf16(std::string("a\xe9z")), u"a\u00e9z");
    EXPECT_EQ(rowvault::utf::toUtf16(std::string("\xc0\x80")), u"\u00c0\u0080");  // overlong form
}

}  // namespace

namespace {

TEST(RowvaultConnectionTest, TheCacheKeepsOnlyTheMostRecentTexts) {
    kivtest::TempDir dir;
    rowvault::detail::Connection c;
    c.open(dir.file("c.db"), true, false, 0);
    // Ten more texts than may stay idle. They run in rising order, so "SELECT 0" is the oldest and
    // among those dropped, while the text for n - 1 is the newest.
    const std::size_t n = rowvault::detail::Connection::kMaxIdleTexts + 10;
    for (std::size_t i = 0; i < n; ++i) c.execute("SELECT " + std::to_string(i), true);
    auto before = c.preparedCount();
    c.execute("SELECT " + std::to_string(n - 1), true);  // recent: still cached
    EXPECT_EQ(c.preparedCount(), before);
    c.execute("SELECT 0", true);  // evicted: prepared again
    EXPECT_EQ(c.preparedCount(), before + 1);
}

}  // namespace
