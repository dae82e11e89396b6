/*
 * Exercises nested transactions, connection-level SQL, callbacks and several connections to one
 * database. Work is grouped either by performDictionaryFunction, which rolls back when its body
 * throws and lets the exception through, or by explicit begin, commit and rollback calls. Most
 * results are checked by counting the objects left with countOf and by reading transactionDepth.
 * The tests with two connections depend on the zero busy timeout from options(), which turns a
 * lock conflict into an immediate error.
 */
#include <fstream>
#include <stdexcept>

#include "StoreFixture.hpp"

namespace orqtest {
namespace {

using TransactionTest = StoreTest;

// Loads every object of the class and counts the handles, so it sees uncommitted work of the same
// connection too.
std::size_t countOf(orq::Repository& repo, const orq::ClassHandle& c) {
    std::vector<orq::ObjectHandle> out;
    repo.findObjects(c, out);
    return out.size();
}

// The inner body creates a Signal and a SignalSource and then throws, so both vanish. The Signal
// made before it and the SignalSource made after it stay, giving one of each.
TEST_F(TransactionTest, AFailedInnerBodyRollsBackOnlyItsOwnWork) {
    repo.performDictionaryFunction([&] {
        repo.createObject(signal);
        EXPECT_THROW(repo.performDictionaryFunction([&] {
            repo.createObject(signal);
            repo.createObject(source);
            throw std::runtime_error("inner");
        }),
                     std::runtime_error);
        // The failed inner level is closed while the outer one is still open and usable.
        EXPECT_EQ(repo.transactionDepth(), 1);
        repo.createObject(source);
    });
    EXPECT_EQ(repo.transactionDepth(), 0);
    EXPECT_EQ(countOf(repo, signal), 1u);
    EXPECT_EQ(countOf(repo, source), 1u);
}

// The inner body finishes normally, yet its Signal disappears with the outer rollback: finishing
// an inner level makes nothing permanent.
TEST_F(TransactionTest, AFailedOuterBodyLeavesNothingBehind) {
    std::int32_t inside = 0;
    EXPECT_THROW(repo.performDictionaryFunction([&] {
        repo.performDictionaryFunction([&] { inside = repo.createObject(signal).getID(); });
        throw std::runtime_error("outer");
    }),
                 std::runtime_error);
    EXPECT_EQ(countOf(repo, signal), 0u);
    // Ids handed out in the rolled back work may be given again; later ones rise.
    auto next = repo.createObject(signal);
    // Equality is allowed because the rolled back id may be given out again.
    EXPECT_GE(next.getID(), inside);
}

// At the throw three levels are open: the outer body, the inner body and the explicit begin.
// Unwinding must remove the last two together and return to depth 1, leaving just the
// SignalSource.
TEST_F(TransactionTest, AFailedBodyTakesTheLevelsItLeftOpenWithIt) {
    repo.performDictionaryFunction([&] {
        repo.createObject(source);
        EXPECT_THROW(repo.performDictionaryFunction([&] {
            repo.createObject(signal);
            repo.beginTransaction();
            repo.createObject(signal);
            throw std::runtime_error("left open");
        }),
                     std::runtime_error);
        EXPECT_EQ(repo.transactionDepth(), 1);
    });
    EXPECT_EQ(repo.transactionDepth(), 0);
    EXPECT_EQ(countOf(repo, signal), 0u);
    EXPECT_EQ(countOf(repo, source), 1u);
}

// The first Signal belongs to the outer level and is kept, the second is undone by the inner
// rollback, and the SignalSource goes into the outer level with the inner commit. The last commit
// closes the outer level.
TEST_F(TransactionTest, ExplicitBeginCommitAndRollbackNest) {
    repo.beginTransaction();
    repo.createObject(signal);
    repo.beginTransaction();
    repo.createObject(signal);
    repo.rollbackTransaction();
    repo.beginTransaction();
    repo.createObject(source);
    repo.commitTransaction();
    repo.commitTransaction();
    EXPECT_EQ(countOf(repo, signal), 1u);
    EXPECT_EQ(countOf(repo, source), 1u);
    // With no level open, commit and rollback are both errors rather than silent no-ops.
    EXPECT_EQ(raisedId([&] { repo.commitTransaction(); }), "orq:store:Transaction");
    EXPECT_EQ(raisedId([&] { repo.rollbackTransaction(); }), "orq:store:Transaction");
}

TEST_F(TransactionTest, CommittedWorkIsThereAfterReopening) {
    repo.performDictionaryFunction([&] {
        for (int i = 0; i < 5; ++i) signalWith(3, i);
    });
    repo.close();
    repo.open(path, schemaPath(), options());
    // Taken from the reopened repository instead of using the handle the fixture got before
    // close().
    auto sig = repo.metamodel().findPackage("kiv").findClass("Signal");
    EXPECT_EQ(countOf(repo, sig), 5u);
}

TEST_F(TransactionTest, ConnectionStatementsRunThroughTheSqlHandle) {
    repo.getDB().executeStatement("PRAGMA journal_mode = MEMORY", false);
    repo.getDB().executeStatement("PRAGMA synchronous = OFF", false);
    auto h = signalWith(1);
    h.deleteObject();
    // SQLite refuses VACUUM inside a transaction, so this also shows that creating and deleting
    // the object left none open.
    repo.getDB().executeStatement("VACUUM", false);
    auto again = repo.createObject(signal);
    // The deleted object was the only Signal, yet its id is not reused, even after the file has
    // been rebuilt.
    EXPECT_GT(again.getID(), h.getID());
    EXPECT_EQ(raisedId([&] { repo.getDB().executeStatement("NOT SQL", false); }), "rowvault:rvfile:SqlFailure");
}

struct Traced {
    std::vector<std::string> statements;
    std::vector<std::uint64_t> nanos;
};

TEST_F(TransactionTest, TraceAndProfileCallbacksSeeEveryStatement) {
    Traced t;
    // The lambdas capture nothing so that they can serve as plain function pointers; the Traced
    // object reaches them through the context pointer.
    repo.setTraceCallback([](void* ctx, const char* sql) { static_cast<Traced*>(ctx)->statements.push_back(sql); },
                          &t);
    repo.setProfileCallback(
        [](void* ctx, const char*, std::uint64_t ns) { static_cast<Traced*>(ctx)->nanos.push_back(ns); }, &t);
    auto h = repo.createObject(signal);
    h.setPropertyValue(prop(signal, "LineWidth"), 4);
    bool sawUpdate = false;
    // Position 0 means that the statement starts with UPDATE, not merely that it contains the
    // word.
    for (auto& s : t.statements) sawUpdate = sawUpdate || s.find("UPDATE") == 0;
    EXPECT_TRUE(sawUpdate);
    // Every traced statement must also have reported a time.
    EXPECT_EQ(t.nanos.size(), t.statements.size());
    // The callbacks hold a pointer to the local t, while the repository belongs to the fixture and
    // outlives it, so they must be removed before the test ends.
    repo.setTraceCallback(nullptr);
    repo.setProfileCallback(nullptr);
    auto before = t.statements.size();
    h.setPropertyValue(prop(signal, "LineWidth"), 5);
    EXPECT_EQ(t.statements.size(), before);
}

TEST(StoreFileTest, AFileThatIsNotADatabaseIsCorrupt) {
    kivtest::TempDir dir;
    std::string file = dir.file("junk.orq");
    // 4096 bytes of 'x' lack the header SQLite expects at the start of a database file.
    std::ofstream(file) << std::string(4096, 'x');
    orq::Repository repo;
    EXPECT_EQ(raisedId([&] { repo.open(file, schemaPath(), options()); }), "rowvault:rvfile:Corrupt");
    EXPECT_FALSE(repo.isOpen());
}

// Connection a holds the write lock from its first insert until its commit. The insert on b fails
// at once and must leave no transaction level open on b.
TEST(StoreFileTest, ASecondConnectionWritingDuringATransactionIsLocked) {
    kivtest::TempDir dir;
    std::string file = dir.file("shared.orq");
    orq::Repository a, b;
    a.open(file, schemaPath(), options());
    b.open(file, schemaPath(), options());
    auto sigA = a.metamodel().findPackage("kiv").findClass("Signal");
    auto sigB = b.metamodel().findPackage("kiv").findClass("Signal");
    a.beginTransaction();
    a.createObject(sigA);
    EXPECT_EQ(raisedId([&] { b.createObject(sigB); }), "rowvault:rvfile:Locked");
    EXPECT_EQ(b.transactionDepth(), 0);
    a.commitTransaction();
    // Once the file is free, the other connection goes on with rising ids.
    auto first = a.createObject(sigA);
    EXPECT_GT(b.createObject(sigB).getID(), first.getID());
}

// The first open has already set up the file, so the second finds nothing to change. Had it tried
// to write, the lock held by a would make it fail at once.
TEST(StoreFileTest, OpeningAnUnchangedDatabaseNeedsNoWriteLock) {
    kivtest::TempDir dir;
    std::string file = dir.file("busy.orq");
    orq::Repository a;
    a.open(file, schemaPath(), options());
    a.beginTransaction();
    a.createObject(a.metamodel().findPackage("kiv").findClass("Signal"));
    orq::Repository b;
    EXPECT_NO_THROW(b.open(file, schemaPath(), options()));
    a.commitTransaction();
}

// The widths are 0 to 3. One row is read before the commit, and the remaining three must still
// arrive afterwards.
TEST_F(TransactionTest, ACursorOutlivesTheCommitOfItsTransaction) {
    for (int i = 0; i < 4; ++i) signalWith(1, i);
    orq::Query q(repo);
    std::int32_t w = -1;
    // The query keeps the address of w, and each successful getNextResult puts the next width
    // there.
    q.addResultProperty(prop(signal, "LineWidth"), &w);
    repo.beginTransaction();
    auto c = q.execute();
    ASSERT_TRUE(c.getNextResult());
    repo.commitTransaction();
    std::vector<std::int32_t> rest;
    while (c.getNextResult()) rest.push_back(w);
    EXPECT_EQ(rest, (std::vector<std::int32_t>{1, 2, 3}));
}

// SQLite keeps such a database only while a connection to it is open, so a must stay open while b
// reads what it wrote.
TEST(StoreFileTest, TheSharedInMemoryDatabaseIsSeenByEveryConnection) {
    orq::Repository a, b;
    a.open(std::string("file::memory:?cache=shared"), schemaPath(), options());
    b.open(std::string("file::memory:?cache=shared"), schemaPath(), options());
    auto sigA = a.metamodel().findPackage("kiv").findClass("Signal");
    auto sigB = b.metamodel().findPackage("kiv").findClass("Signal");
    auto h = a.createObject(sigA);
    h.setPropertyValue(sigA.findProperty("LineWidth"), 6);
    std::int32_t w = 0;
    b.getObjectRef(h.getID(), sigB).getPropertyValue(sigB.findProperty("LineWidth"), w);
    EXPECT_EQ(w, 6);
}

TEST(StoreFileTest, OtherUrisAreRefused) {
    orq::Repository repo;
    EXPECT_EQ(raisedId([&] { repo.open(std::string("file:x.orq?vfs=unix-none"), schemaPath(), options()); }),
              "rowvault:rvfile:CannotOpen");
}

}  // namespace
}  // namespace orqtest
