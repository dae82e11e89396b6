/*
 * Runs jobs through WorkCanceller::doWork and records which of the job, the completion callback
 * and the cancellation callback ran, and in what order. Callbacks are installed first and serve
 * the next job only. Jobs run on a worker thread, so the log they write to is guarded by a mutex,
 * and gates or polling replace guesses about timing where a test needs a fixed order. Other tests
 * cancel a running job, post actions to ActionProcessor meanwhile, or let the job call the host.
 */
#include "kivstore/runpak/WorkCanceller.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/thread/thread.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <hostfn/RecordingInterpreter.hpp>
#include <memory>
#include <mutex>
#include <pndiag/util/diagnostics.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kivstore/core/HostCalls.hpp"
#include "kivstore/runpak/ActionProcessor.hpp"
#include "support/RepositoryEnv.hpp"

namespace {

using kiv::WorkCanceller;
using Function = WorkCanceller::Function;

std::unique_ptr<Function> fn(Function f) { return std::make_unique<Function>(std::move(f)); }

// A one-shot gate a job waits at until the test opens it.
class Gate {
public:
    // The flag stays set, so a gate opened before anyone waits lets later waiters pass at once.
    void open() {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(m_);
        // The predicate covers both a wake-up without a cause and an open() that came before the
        // wait, whose notification would otherwise be missed.
        cv_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

class WorkCancellerTest : public kivtest::RepositoryEnv {
protected:
    WorkCanceller& canceller() { return *WorkCanceller::getInstance(); }

    // Installs callbacks that record which one ran, then runs the job.
    void runRecorded(Function job, bool withCancellation = true) {
        if (withCancellation) canceller().setCancellationCallback(fn([this] { log("cancelled"); }));
        canceller().setCompletionCallback(fn([this] { log("completed"); }));
        // Passing true makes doWork return only after the job and its callback are over, so a test
        // can read the log straight away.
        canceller().doWork(fn(std::move(job)), true);
    }

    void log(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex_);
        log_.push_back(what);
    }
    // Returns a copy made under the lock, so the caller can compare it while other threads may
    // still be logging.
    std::vector<std::string> logged() {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_;
    }

    std::mutex mutex_;
    std::vector<std::string> log_;
};

TEST_F(WorkCancellerTest, WithoutWaitReturnsWhileJobGoesOn) {
    Gate gate;
    std::atomic<bool> jobDone{false};
    std::atomic<bool> callbackDone{false};
    canceller().setCompletionCallback(fn([&] { callbackDone = true; }));
    // The job cannot finish before the gate opens, so the check that it is not done holds however
    // the threads are scheduled.
    canceller().doWork(fn([&] {
                           gate.wait();
                           jobDone = true;
                       }),
                       false);
    EXPECT_FALSE(jobDone);
    EXPECT_TRUE(kiv::ActionProcessor::getInstance().anyInterruptibleWorkGoingOn());
    // From here the test polls for the callback and not for the job. The callback runs last, and
    // both lambdas use this test's locals by reference, so returning earlier would leave them
    // dangling.
    gate.open();
    while (!callbackDone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(jobDone);
}

TEST_F(WorkCancellerTest, WithWaitReturnsAfterCallback) {
    runRecorded([this] { log("job"); });
    EXPECT_EQ(logged(), (std::vector<std::string>{"job", "completed"}));
    EXPECT_FALSE(kiv::ActionProcessor::getInstance().anyInterruptibleWorkGoingOn());
}

// Whatever leaves the job stays on the worker; the completion callback runs.
TEST_F(WorkCancellerTest, FailingJobsReachNoCallerAndComplete) {
    // Three kinds of throw: the library's own diagnostics list, a standard exception and a plain
    // int, which only a catch-all handler can stop.
    const std::vector<std::function<void()>> failures{
        [] {
            pndiag::util::diagnostics list;
            list.append(textcatalog::BaseMsgID("kivstore:kvr", "InternalError"));
            throw list;
        },
        [] { throw std::runtime_error("boom"); },
        [] { throw 7; },
    };
    for (const auto& failure : failures) {
        // The earlier round's job and callback have ended, since runRecorded waits for them, so
        // the log can be emptied without the lock.
        log_.clear();
        EXPECT_NO_THROW(runRecorded(failure));
        EXPECT_EQ(logged(), std::vector<std::string>{"completed"});
    }
}

TEST_F(WorkCancellerTest, CancelWithoutJobIsClearedByNextJob) {
    // Nothing is running, so this request has no job to stop. If it lingered, the next job could
    // end as cancelled.
    canceller().cancel();
    runRecorded([] {});
    EXPECT_EQ(logged(), std::vector<std::string>{"completed"});
}

struct CancelCase {
    bool withCancellationCallback;
    const char* expected;
};

void PrintTo(const CancelCase& c, std::ostream* os) {
    *os << (c.withCancellationCallback ? "both" : "completion only");
}

class CancelledJob : public WorkCancellerTest, public ::testing::WithParamInterface<CancelCase> {};

// The job passes interruption points, as the chunk transfer does after
// every chunk, until the cancel reaches it.
TEST_P(CancelledJob, RunsCancellationCallbackOrElseCompletion) {
    std::atomic<bool> reachedEnd{false};
    std::thread canceller_([this] {
        // Gives the job time to start. A cancel that came first would be cleared by the job, which
        // would then run to its time limit.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        canceller().cancel();
    });
    runRecorded(
        [&] {
            // Limits the loop to 30 seconds, so a cancel that never arrives shows as a failed
            // check and not as a hanging test.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (std::chrono::steady_clock::now() < giveUp) {
                // Throws boost::thread_interrupted once an interruption was requested, which
                // leaves the lambda before reachedEnd is set. The standard sleep below is no
                // interruption point, so this call is the one that notices.
                boost::this_thread::interruption_point();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            reachedEnd = true;
        },
        GetParam().withCancellationCallback);
    canceller_.join();
    EXPECT_FALSE(reachedEnd);
    EXPECT_EQ(logged(), std::vector<std::string>{GetParam().expected});
}

// Exactly one callback runs in either case: completion stands in only when no cancellation
// callback was installed.
INSTANTIATE_TEST_SUITE_P(Callbacks, CancelledJob,
                         ::testing::Values(CancelCase{true, "cancelled"}, CancelCase{false, "completed"}));

TEST_F(WorkCancellerTest, ActionsDuringJobWaitForItUnlessAllowed) {
    Gate posted;
    std::thread::id workerId;
    std::thread::id allowedRanOn;
    std::thread::id heldRanOn;
    std::thread poster([&] {
        // Actions posted before the job counts as running would not be held back, so the poster
        // waits for that state first.
        while (!kiv::ActionProcessor::getInstance().anyInterruptibleWorkGoingOn())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        kiv::ActionProcessor::getInstance().addAction(
            [&] {
                log("allowed");
                allowedRanOn = std::this_thread::get_id();
            },
            "cancelCurrentDatabaseWork");
        // Posted without a name, so it is queued until the job ends and then runs on the worker,
        // still ahead of the completion callback.
        kiv::ActionProcessor::getInstance().addAction([&] {
            log("held");
            heldRanOn = std::this_thread::get_id();
        });
        posted.open();
    });
    // Has to be read before the join, since a joined thread reports the id of no thread.
    const std::thread::id posterId = poster.get_id();
    runRecorded([&] {
        workerId = std::this_thread::get_id();
        // The job logs nothing until both actions are posted. That makes "allowed" come before
        // "job" and shows that "held" was already waiting.
        posted.wait();
        log("job");
    });
    poster.join();
    EXPECT_EQ(logged(), (std::vector<std::string>{"allowed", "job", "held", "completed"}));
    EXPECT_EQ(allowedRanOn, posterId);
    EXPECT_EQ(heldRanOn, workerId);
}

// The worker's first manager and the job itself call the host; a main
// thread that only blocked in the join would never serve them.
TEST_F(WorkCancellerTest, WaitOnMainThreadServesHostCallsOfJob) {
    hostfn::RecordingInterpreter host;
    host.returnsNothing("Pelorin.kiv.initializePreferences");
    host.returnsNothing("Pelorin.kiv.test.ping");
    runRecorded([&] { kiv::hostcall::evaluateAndWait(host.interpreter(), "Pelorin.kiv.test.ping", {}, 0); });
    EXPECT_EQ(logged(), std::vector<std::string>{"completed"});
    const auto calls = host.callsTo("Pelorin.kiv.test.ping");
    ASSERT_EQ(calls.size(), 1u);
    // The job asks from the worker, yet the host sees the call on the main thread, so the waiting
    // main thread has to keep serving requests.
    EXPECT_TRUE(calls.front().onMainThread);
}

TEST_F(WorkCancellerTest, CallbacksBelongToOneJob) {
    runRecorded([] {});
    // No callbacks installed for the second job: the first job's are gone.
    canceller().doWork(fn([] {}), true);
    // The log still holds the first job's single entry; a callback that was kept would have added
    // a second one.
    EXPECT_EQ(logged(), std::vector<std::string>{"completed"});
}

}  // namespace
