/*
 * Tests the gates that run a body against the store, and the routine that turns the failures they
 * collect into exceptions. safeTransaction runs its body in a transaction, lets the body's
 * exception through and rolls the writes back; threadSafeEval holds the exception back and leaves
 * one entry in the caller's list. Callers pass that list to checkTransactionDiagnostics
 * afterwards, which returns when it is empty. The threaded tests give each thread its own manager
 * on one database and set the gates against a host transaction and a thread that walks every
 * manager. The interrupt counters are tested apart from the gates.
 */
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <bedrock/core/except.hpp>
#include <gtest/gtest.h>
#include <orq/Repository.hpp>
#include <pndiag/util/diagnostics.hpp>
#include <rowvault/rvfile.hpp>

#include "kivstore/ObjectManager/FlushInProgress.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/ScopedDiskJournaling.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/ObjectManager/TransactionInterruptRequest.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/core/TransactionWithHVMGuard.hpp"
#include "support/RaisedId.hpp"
#include "support/RepositoryEnv.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using kiv::ObjectManager;
using pndiag::util::diagnostics;
using textcatalog::BaseMsgID;
namespace names = kiv::strings;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

diagnostics listOf(const BaseMsgID& msg) {
    diagnostics list;
    list.append(msg);
    return list;
}

// ---- The failure routine ----

TEST(FailureRoutineTest, EmptyListReturnsAtOnce) {
    const Clock::time_point start = Clock::now();
    kiv::checkTransactionDiagnostics(diagnostics::getEmptyInstance());
    // Real failures take at least 0.5 seconds, so staying below half of that shows that an empty
    // list skips the pause.
    EXPECT_LT(secondsSince(start), 0.25);
}

TEST(FailureRoutineTest, FailuresAreMappedAfterThePause) {
    struct Case {
        BaseMsgID failure;
        std::string expectedID;
        bool expectList;  // thrown as a diagnostics list (else as the locked exception)
    };
    // Three outcomes: Corrupt is hidden behind InternalError, Locked keeps its id but leaves as a
    // plain exception that callers can catch separately, and InvalidProperty passes unchanged as a
    // list.
    const std::vector<Case> cases = {
        {rowvault::rvfile::Corrupt("db.orq", "file is not a database"), "kivstore:kvr:InternalError", true},
        {rowvault::rvfile::Locked("db.orq", "database is locked"), "rowvault:rvfile:Locked", false},
        {BaseMsgID("kivstore:kvr", "InvalidProperty", {"Nope"}), "kivstore:kvr:InvalidProperty", true},
    };
    for (const Case& c : cases) {
        const Clock::time_point start = Clock::now();
        try {
            kiv::checkTransactionDiagnostics(listOf(c.failure));
            // ADD_FAILURE records the error and carries on, so one case that returns does not hide
            // the results of the others.
            ADD_FAILURE() << "returned for " << c.failure.fullID();
        } catch (const diagnostics& list) {
            EXPECT_TRUE(c.expectList) << c.failure.fullID();
            EXPECT_EQ(list.GetID(), c.expectedID);
            EXPECT_EQ(list.size(), 1u);
        } catch (const bedrock::core::except::Exception& e) {
            EXPECT_FALSE(c.expectList) << c.failure.fullID();
            EXPECT_EQ(bedrock::core::except::get_error_id(e), c.expectedID);
            // The locked exception carries two arguments: the id of the original failure and its
            // full message text, so the cause can still be reported once the list is gone.
            ASSERT_EQ(e.GetMsgID().argCount(), 2u);
            EXPECT_EQ(e.GetMsgID().args()[0].toString(), "rowvault:rvfile:Locked");
            EXPECT_EQ(e.GetMsgID().args()[1].toUString(),
                      pndiag::except::ExceptionWithCauses(c.failure).GetMessageTxt());
        }
        // Reached from either handler, so the pause is required before both kinds of exception.
        EXPECT_GE(secondsSince(start), 0.5) << c.failure.fullID();
    }
}

TEST(FailureRoutineTest, OtherFailuresAreRethrownAsTheSameList) {
    diagnostics list;
    // Two entries, the second with an id that the mapping itself produces. Both must come out in
    // their original order, so the list may not be cut down to its first entry.
    list.append(BaseMsgID("KIV:kiv", "InvalidRUNPAKFile"));
    list.append(BaseMsgID("kivstore:kvr", "InternalError"));
    try {
        kiv::checkTransactionDiagnostics(list);
        FAIL();
    } catch (const diagnostics& thrown) {
        ASSERT_EQ(thrown.size(), 2u);
        EXPECT_EQ(thrown[0]->GetID(), "KIV:kiv:InvalidRUNPAKFile");
        EXPECT_EQ(thrown[1]->GetID(), "kivstore:kvr:InternalError");
    }
}

TEST(FailureRoutineTest, OneMessageFormThrowsTheMessageAsAList) {
    try {
        kiv::raiseThroughFailureRoutine(BaseMsgID("kivstore:kvr", "InvalidObject", {u"x"}));
        FAIL();
    } catch (const diagnostics& thrown) {
        EXPECT_EQ(thrown.size(), 1u);
        EXPECT_EQ(thrown.GetID(), "kivstore:kvr:InvalidObject");
    }
}

// ---- Gates ----

class GateTest : public kivtest::RepositoryEnv {
protected:
    // Yields the manager of the calling thread: repeated calls on one thread give the same one,
    // while a call inside a worker gives that worker its own.
    ObjectManager& manager() { return *kiv::KIVInstance::getInstance()->getObjectManager(std::string(), std::string()); }

    // Adds one object that the test can count.
    void addRecord(ObjectManager& m, std::int32_t tag) {
        // Called from inside a gate's body, so the new object joins that transaction and shares
        // its commit or rollback.
        orq::Repository& repository = *m.getRepository();
        const orq::ClassHandle cls = repository.metamodel().findPackage("kiv").findClass(names::RunNumberByRunID);
        repository.createObject(cls).setPropertyValue(cls.findProperty(names::RunNumber), tag);
    }
    std::size_t recordCount(ObjectManager& m) { return objectsOf(m, names::RunNumberByRunID).size(); }
};

TEST_F(GateTest, SafeTransactionPassesTheBodysExceptionAndRollsItsWritesBack) {
    ObjectManager& m = manager();
    diagnostics list;
    try {
        m.safeTransaction(
            [&] {
                addRecord(m, 1);
                throw std::runtime_error("body failed");
            },
            list);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "body failed");
    }
    // The exception reached the caller directly, so it must not be reported a second time through
    // the list.
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(recordCount(m), 0u);
}

TEST_F(GateTest, NestedGatesOnOneThreadRunAndCommit) {
    ObjectManager& m = manager();
    ObjectManager& view = *kiv::KIVInstance::getInstance()->getViewObjectManager();
    diagnostics outer, inner, eval;
    // All four gates run on one thread, one inside another. Locks that could not be entered again
    // by their owner would hang here.
    m.safeTransaction(
        [&] {
            addRecord(m, 1);
            m.safeTransaction([&] { addRecord(m, 2); }, inner);
            view.safeTransaction([] {}, inner);
            ObjectManager::staticThreadSafeEval([&] { addRecord(m, 3); }, eval);
        },
        outer);
    kiv::checkTransactionDiagnostics(outer);
    kiv::checkTransactionDiagnostics(eval);
    // Two records come from safeTransaction bodies and one from the eval, which writes inside the
    // outer transaction and is committed with it.
    EXPECT_EQ(recordCount(m), 3u);
}

TEST_F(GateTest, InnerFailureRollsBackOnlyTheInnerBody) {
    ObjectManager& m = manager();
    diagnostics list;
    m.safeTransaction(
        [&] {
            addRecord(m, 1);
            // The inner exception is caught within the outer body, so the outer gate sees a normal
            // return and commits. Record 2 is undone at the inner level and record 1 stays.
            try {
                m.safeTransaction(
                    [&] {
                        addRecord(m, 2);
                        throw std::runtime_error("inner");
                    },
                    list);
            } catch (const std::runtime_error&) {
            }
        },
        list);
    EXPECT_EQ(recordCount(m), 1u);
}

void recordStatement(void* context, const char* statement) {
    // The context pointer is the vector registered with the callback. Each statement is copied
    // into a string, so nothing depends on how long the passed text lives.
    static_cast<std::vector<std::string>*>(context)->push_back(statement);
}

TEST_F(GateTest, NestedLookupsOpenNoSavepointAndTheirFailureLeavesTheCallersLevel) {
    ObjectManager& m = manager();
    std::vector<std::string> statements;
    diagnostics list;
    m.safeTransaction(
        [&] {
            addRecord(m, 1);
            // Tracing starts after the outer gate has opened its transaction and stops before the
            // gate closes it, so the recorded statements belong to the lookups and not to the
            // gate.
            m.getRepository()->setTraceCallback(&recordStatement, &statements);
            boost::ptr_vector<kiv::ObjectRef> found;
            m.findObjects(names::RunNumberByRunID, {}, found);
            EXPECT_EQ(found.size(), 1u);
            // The id exists, but under another class, so the lookup must come back empty without
            // raising.
            EXPECT_FALSE(m.findObject(found[0].getObjectID(), names::DataSet));
            EXPECT_EQ(kivtest::raisedId([&] {
                          m.findObjects(names::RunNumberByRunID,
                                        {kiv::FindConstraint("NoSuchProperty", 1, orq::MatchEqual)}, found);
                      }),
                      "kivstore:kvr:InvalidProperty");
            m.getRepository()->setTraceCallback(nullptr);
            // Writing after the failed lookup shows that the caller's transaction is still usable.
            // Together with record 1 it makes the two records counted at the end.
            addRecord(m, 2);
        },
        list);
    for (const std::string& statement : statements) EXPECT_EQ(statement.find("SAVEPOINT"), std::string::npos);
    // Guards the loop above, which would pass without checking anything if no statement had been
    // recorded.
    EXPECT_FALSE(statements.empty());
    EXPECT_EQ(recordCount(m), 2u);
}

TEST_F(GateTest, ThreadSafeEvalReplacesTheListByOneEntryForTheFailure) {
    struct Case {
        const char* what;
        std::function<void()> body;
        std::string expectedID;
    };
    const std::vector<Case> cases = {
        {"standard exception", [] { throw std::logic_error("bad state"); }, "PNDD:pndd:DictFuncThrewStdException"},
        {"diagnostic", [] { throw pndiag::except::ExceptionWithCauses(BaseMsgID("kivstore:kvr", "InternalError")); },
         "kivstore:kvr:InternalError"},
        {"message-id exception",
         [] { throw bedrock::core::except::Exception(BaseMsgID("rowvault:rvfile", "Corrupt", {"a", "b"})); },
         "rowvault:rvfile:Corrupt"},
        {"anything else", [] { throw 42; }, "PNDD:pndd:DictFuncThrewException"},
    };
    for (const Case& c : cases) {
        diagnostics list;
        // The list already holds an unrelated entry. A final size of 1 shows that the gate
        // replaced the content and did not append to it.
        list.append(BaseMsgID("KIV:kiv", "InvalidRUNPAKFile"));
        // The exception's type decides the entry: types that carry a message id keep it, other
        // standard exceptions share one generic id, and a thrown int gets a different one.
        ObjectManager::staticThreadSafeEval(c.body, list);
        ASSERT_EQ(list.size(), 1u) << c.what;
        EXPECT_EQ(list.front()->GetID(), c.expectedID) << c.what;
    }

    diagnostics list;
    manager().threadSafeEval([] { throw std::logic_error("bad state"); }, list);
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(list.front()->GetMsgID().argCount(), 1u);
    // The what() text survives as the only argument of the generic entry.
    EXPECT_EQ(list.front()->GetMsgID().args()[0].toString(), "bad state");
}

TEST_F(GateTest, ThreadSafeEvalStillRunsAfterTheInstanceClosed) {
    manager();
    // The instance is shut down first, so the static gate has to run its body without relying on
    // an open manager.
    kiv::KIVInstance::getInstance()->uninit();
    bool ran = false;
    diagnostics list;
    ObjectManager::staticThreadSafeEval([&] { ran = true; }, list);
    EXPECT_TRUE(ran);
}

TEST_F(GateTest, HostTransactionOfAnotherThreadDelaysTheGateButNotItsOwner) {
    ObjectManager& m = manager();
    std::atomic<bool> guarded{false};
    std::atomic<bool> ownGateRan{false};
    std::thread holder([&] {
        kiv::TransactionWithHVMGuard guard;
        // Set only once the guard is held, so the main thread starts timing while the host
        // transaction is really in progress.
        guarded = true;
        diagnostics list;
        // The thread that owns the host transaction must pass the gate at once. If it waited for
        // its own guard, it would never reach the end of its scope.
        ObjectManager::staticThreadSafeEval([&] { ownGateRan = true; }, list);
        std::this_thread::sleep_for(std::chrono::milliseconds(350));
    });
    while (!guarded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const Clock::time_point start = Clock::now();
    diagnostics list;
    m.safeTransaction([] {}, list);
    const double waited = secondsSince(start);
    holder.join();
    EXPECT_TRUE(ownGateRan.load());
    // The guard is held for about 350 ms after the owner's own gate has run. Asking for 200 leaves
    // some 150 ms for the polling loop and thread start-up before the measurement begins.
    EXPECT_GE(waited, 0.2);
}

// Every thread has its own manager on the one database and runs transactions
// that write and read back; under the thread sanitizer this also checks the
// locking of managers, instance and store.
TEST_F(GateTest, ManyThreadsWithTheirOwnManagersWriteAndReadConsistently) {
    // Creates the main thread's manager before any worker starts. It is the extra one in the count
    // of managers at the end.
    manager();
    constexpr int kThreads = 8;
    constexpr int kTransactions = 25;
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ObjectManager& mine = manager();
            for (int i = 0; i < kTransactions; ++i) {
                diagnostics list;
                std::size_t own = 0;
                mine.safeTransaction(
                    [&] {
                        addRecord(mine, t);
                        orq::Repository& repository = *mine.getRepository();
                        const orq::ClassHandle cls =
                            repository.metamodel().findPackage("kiv").findClass(names::RunNumberByRunID);
                        // The condition is given the address of the value, so this local has to
                        // live until findObjects has run.
                        const std::int32_t tag = t;
                        orq::Conditions conditions;
                        conditions.addConstraint(cls.findProperty(names::RunNumber), orq::MatchEqual, &tag);
                        std::vector<orq::ObjectHandle> found;
                        repository.findObjects(cls, conditions, found);
                        own = found.size();
                    },
                    list);
                kiv::checkTransactionDiagnostics(list);
                // Only this thread writes the tag t, so transaction i must find exactly i + 1
                // records: those committed earlier and the one just added in the same transaction.
                // Lost writes or a stale view would change the count.
                if (own != static_cast<std::size_t>(i + 1)) ++mismatches;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
    // 8 threads with 25 transactions each make 200 records.
    EXPECT_EQ(recordCount(manager()), static_cast<std::size_t>(kThreads * kTransactions));
    int managers = 0;
    kiv::KIVInstance::getInstance()->forEachObjectManager([&](ObjectManager&) { ++managers; });
    // Nine in all: one per worker and one for the main thread. Managers stay registered after
    // their threads have ended, and repeated calls on one thread must not add more.
    EXPECT_EQ(managers, kThreads + 1);
}

// Managers connect on their own threads while another thread keeps walking
// every manager (disk journaling, query statistics): a walk must never meet
// a connection half made, nor a connection meet a walk half done.
TEST_F(GateTest, ManagersConnectWhileAnotherThreadWalksEveryManager) {
    manager();
    constexpr int kThreads = 6;
    std::atomic<bool> stop{false};
    std::atomic<int> walks{0};
    std::atomic<int> walkFailures{0};
    std::thread walker([&] {
        while (!stop) {
            try {
                // Lives for one round of the loop, so journaling is switched at both ends of every
                // round while other threads are connecting.
                kiv::ScopedDiskJournaling disk;
                kiv::KIVInstance::getInstance()->purgeQueryLog();
            } catch (...) {
                // An exception leaving a thread function would end the process, so failures are
                // counted here and checked after the join.
                ++walkFailures;
            }
            ++walks;
        }
    });
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            try {
                ObjectManager& mine = manager();
                // Connects a second manager on the same thread, giving the walker another chance
                // to meet a connection being set up.
                kiv::KIVInstance::getInstance()->getViewObjectManager();
                diagnostics list;
                mine.safeTransaction([&] { addRecord(mine, t); }, list);
                kiv::checkTransactionDiagnostics(list);
            } catch (...) {
                ++failures;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    // Set only after every connecting thread has finished, so the walker keeps going for as long
    // as connections are being made.
    stop = true;
    walker.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(walkFailures.load(), 0);
    // Without at least one finished round there would have been no walk to collide with, and the
    // zero failure counts would mean little.
    EXPECT_GT(walks.load(), 0);
    EXPECT_EQ(recordCount(manager()), static_cast<std::size_t>(kThreads));
}

// ---- Interrupt counters ----

TEST(InterruptRequestTest, RequestCountsOnlyWhileNoFlushRuns) {
    EXPECT_FALSE(kiv::TransactionInterruptRequest::isInteruptRequested());
    {
        // A request lasts as long as this object; the inner scopes set out which of the two
        // counters is raised at each check.
        kiv::TransactionInterruptRequest request;
        EXPECT_TRUE(kiv::TransactionInterruptRequest::isInteruptRequested());
        {
            // A running flush masks the request without cancelling it: the answer turns true again
            // as soon as the flush object is destroyed.
            kiv::FlushInProgress flush;
            EXPECT_FALSE(kiv::TransactionInterruptRequest::isInteruptRequested());
        }
        EXPECT_TRUE(kiv::TransactionInterruptRequest::isInteruptRequested());
    }
    // The request has already ended here, so a flush alone must not count as one.
    kiv::FlushInProgress flush;
    EXPECT_FALSE(kiv::TransactionInterruptRequest::isInteruptRequested());
}

}  // namespace
