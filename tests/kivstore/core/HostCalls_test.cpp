/*
 * Checks which host functions the store calls, how often and on which thread, by constructing a
 * RecordingInterpreter first and reading its call log afterwards. Before the code under test runs,
 * a test tells the recorder how a function answers: with nothing, with a failure or with code of
 * its own. Whether a waiting thread pauses in the host depends on a recorded main thread, so
 * several tests call createORQfilesOnMainThread beforehand. A shared helper then lets one thread
 * mark a host-interpreter transaction while the calling thread runs a safe transaction against it.
 */
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <hostarray/harray.hpp>
#include <hostfn/RecordingInterpreter.hpp>
#include <pndiag/util/diagnostics.hpp>

#include "kivstore/ObjectManager/CustomStorageMgr.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/core/HostCalls.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/core/TransactionWithHVMGuard.hpp"
#include "support/RepositoryEnv.hpp"

namespace {

using kiv::KIVInstance;
using kiv::ObjectManager;

const char* const kInitializePreferences = "Pelorin.kiv.initializePreferences";

class HostCallsTest : public kivtest::RepositoryEnv {
protected:
    static KIVInstance& instance() { return *KIVInstance::getInstance(); }
    // Managers belong to the calling thread, so a worker that needs its own calls this from inside
    // the worker.
    static ObjectManager* mainManager() { return instance().getObjectManager(std::string(), std::string()); }

    // Runs one safe transaction on this (the main) thread while another
    // thread holds a host-interpreter transaction for a while.
    static void gateWhileAnotherThreadHoldsAHostTransaction() {
        // Fetched before the holder starts, so that opening the repository does not fall into the
        // time of the mark.
        ObjectManager* manager = mainManager();
        std::atomic<bool> guarded{false};
        std::thread holder([&] {
            kiv::TransactionWithHVMGuard guard;
            guarded = true;
            // Keeps the mark for about 300 ms, long enough for the calling thread to see guarded
            // and run into it.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        });
        while (!guarded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pndiag::util::diagnostics list;
        try {
            // The body is empty because what counts is how safeTransaction deals with the other
            // thread's mark.
            manager->safeTransaction([] {}, list);
        } catch (...) {
            // A failing host pause comes out of safeTransaction as an exception. Destroying a
            // thread that is still joinable calls std::terminate, so the holder is joined before
            // the exception goes on.
            holder.join();
            throw;
        }
        holder.join();
    }
};

TEST_F(HostCallsTest, PreferencesAreInitialisedOncePerProcess) {
    hostfn::RecordingInterpreter host;
    host.returnsNothing(kInitializePreferences);
    // Four requests follow that could each initialise the preferences: the main manager, the view
    // manager, a manager on another thread and the direct call. One host call may come of them in
    // total.
    mainManager();
    instance().getViewObjectManager();
    std::thread([] { KIVInstance::getInstance()->getObjectManager(std::string(), std::string()); }).join();
    KIVInstance::loadPreferences();
    const auto calls = host.callsTo(kInitializePreferences);
    // Fatal, because calls.front() on an empty list is undefined.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls.front().nargout, 0);
    EXPECT_TRUE(calls.front().args.empty());
    EXPECT_TRUE(calls.front().onMainThread);
    EXPECT_EQ(calls.front().via, hostfn::Via::Relay);
}

TEST_F(HostCallsTest, FailingPreferenceInitialisationIsDropped) {
    hostfn::RecordingInterpreter host;
    host.fails(kInitializePreferences, textcatalog::BaseMsgID("kivstore:kvr", "InternalError"));
    // The host's failure must not keep the manager from being made.
    ASSERT_NE(mainManager(), nullptr);
    EXPECT_EQ(host.callCount(kInitializePreferences), 1u);
    KIVInstance::loadPreferences();
    // The failed attempt counts as done, so the direct call does not try again.
    EXPECT_EQ(host.callCount(kInitializePreferences), 1u);
}

TEST_F(HostCallsTest, WithoutInterpreterNothingIsCalled) {
    // The case without an interpreter: the gated transaction must still come to an end, and
    // deleteORQ must work without announcing anything.
    hostfn::RecordingInterpreter host(false);
    instance().createORQfilesOnMainThread();
    gateWhileAnotherThreadHoldsAHostTransaction();
    instance().deleteORQ();
    EXPECT_TRUE(host.calls().empty());
}

TEST_F(HostCallsTest, MainThreadPausesInTheHostWhileAnotherThreadHoldsAHostTransaction) {
    hostfn::RecordingInterpreter host;
    host.on("pause", [](int, const hostfn::Inputs&) {
        // Really sleeps, for the 0.1 seconds that the call asks for, so that the wait does not
        // turn into a busy loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return hostfn::Outputs();
    });
    // Records this thread as the main one; without that the wait would not go through the host, as
    // the next test shows.
    instance().createORQfilesOnMainThread();
    gateWhileAnotherThreadHoldsAHostTransaction();
    const auto pauses = host.callsTo("pause");
    // A lower bound, since the number of 100 ms pauses that fit into the holder's 300 ms depends
    // on scheduling.
    ASSERT_GE(pauses.size(), 1u);
    ASSERT_EQ(pauses.front().args.size(), 1u);
    EXPECT_DOUBLE_EQ(hxGetScalar(pauses.front().arg(0)), 0.1);
    EXPECT_EQ(pauses.front().nargout, 0);
}

TEST_F(HostCallsTest, OtherThreadsSleepInsteadOfPausingInTheHost) {
    hostfn::RecordingInterpreter host;
    host.returnsNothing("pause");
    gateWhileAnotherThreadHoldsAHostTransaction();  // no main thread recorded yet
    EXPECT_EQ(host.callCount("pause"), 0u);
}

TEST_F(HostCallsTest, FailingPauseReachesTheCaller) {
    hostfn::RecordingInterpreter host;
    host.fails("pause", textcatalog::BaseMsgID("kivstore:kvr", "InternalError"));
    instance().createORQfilesOnMainThread();
    // Unlike a failing preference initialisation, a failing pause is not swallowed.
    EXPECT_THROW(gateWhileAnotherThreadHoldsAHostTransaction(), pndiag::except::ExceptionWithCauses);
}

// A worker's transaction that waits for the host must not stall a main
// thread that meanwhile asks for its manager and repository work.
TEST_F(HostCallsTest, MainThreadServesTheHostWhileAWorkerTransactionNeedsIt) {
    hostfn::RecordingInterpreter host;
    host.returnsNothing("pause");
    host.returnsNothing("Pelorin.kiv.handleRunAppMoved");
    instance().createORQfilesOnMainThread();
    std::atomic<bool> inside{false};
    std::thread worker([&] {
        ObjectManager* mine = mainManager();
        // Taken before the safe transaction, so the mark is already set when the main thread is
        // let go.
        kiv::TransactionWithHVMGuard guard;
        pndiag::util::diagnostics list;
        mine->safeTransaction(
            [&] {
                // Set from inside the transaction, so the main thread asks for its manager when
                // the worker's transaction is already running.
                inside = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                // Waits for a call that is to run on the main thread. If that thread were blocked
                // on a lock held by this transaction, neither of the two could go on.
                kiv::hostcall::evaluateAndWait(host.interpreter(), "Pelorin.kiv.handleRunAppMoved", {}, 0);
            },
            list);
    });
    while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ObjectManager* main = mainManager();
    pndiag::util::diagnostics list;
    main->safeTransaction([] {}, list);
    worker.join();
    const auto calls = host.callsTo("Pelorin.kiv.handleRunAppMoved");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls.front().onMainThread);
}

TEST_F(HostCallsTest, EmptyingTheMainRepositoryAnnouncesAllRunsFirst) {
    hostfn::RecordingInterpreter host;
    // The announcement fails, yet deleteORQ is expected to return normally; an exception from it
    // would fail the test.
    host.fails("Pelorin.kiv.onPreSignalRunDelete", textcatalog::BaseMsgID("kivstore:kvr", "InternalError"));
    mainManager();
    instance().deleteORQ();
    const auto calls = host.callsTo("Pelorin.kiv.onPreSignalRunDelete");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls.front().args.size(), 2u);
    EXPECT_EQ(harray::to_string(calls.front().arg(0)), "all");
    EXPECT_EQ(hxGetScalarInt(calls.front().arg(1)), 0);
}

TEST_F(HostCallsTest, AutoDeletedRunsAreReportedAsOneList) {
    hostfn::RecordingInterpreter host;
    host.returnsNothing("Pelorin.kiv.onRunsAutoDeleted");
    // An empty list must cause no call, or the count below would be two.
    instance().getStorageMgr().notifyRunsAutoDeleted({});
    instance().getStorageMgr().notifyRunsAutoDeleted({4, 9, 2});
    // Lets the recorder run calls still waiting for it, before the log is read.
    host.pump();
    const auto calls = host.callsTo("Pelorin.kiv.onRunsAutoDeleted");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls.front().args.size(), 1u);
    const hxArray* ids = calls.front().arg(0);
    ASSERT_EQ(hxGetNumberOfElements(ids), 3u);
    EXPECT_EQ(hxGetClassID(ids), HX_INT32_CLASS);
    const auto* data = static_cast<const std::int32_t*>(hxGetData(ids));
    // The ids keep the order in which they were given; they are not sorted.
    EXPECT_EQ(std::vector<std::int32_t>(data, data + 3), (std::vector<std::int32_t>{4, 9, 2}));
}

}  // namespace
