#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cmdrelay/CmdRelay.hpp>
#include <cmdrelay/FEvalCmdRequest.hpp>
#include <cmdrelay/FcnCmdRequest.hpp>
#include <cmdrelay/RuntimeException.hpp>
#include <hostarray/harray.hpp>
#include <hostfn/Builtins.hpp>
#include <hostfn/RecordingInterpreter.hpp>
#include <hvm/Factory.hpp>
#include <hvm/detail.hpp>
#include <pndiag/except/ExceptionWithCauses.hpp>
#include <pnsv/feval.hpp>
#include <pnsv/strings.hpp>
#include <tqutil/future.hpp>

namespace {

using namespace std::chrono_literals;
using hostfn::Inputs;
using hostfn::Outputs;
using hostfn::RecordingInterpreter;

std::vector<harray::array> args(harray::array a) {
    std::vector<harray::array> v;
    v.push_back(std::move(a));
    return v;
}

// What a library caller does: the calling thread's interpreter, a request
// with dequeue mode 1 and the interpreter's sinks, and a wait on the future.
cmdrelay::FEvalResult callThroughRelay(const std::string& name, std::vector<harray::array> in, int nargout) {
    hvm::HVMPtr h = hvm::Factory::getCurrentLocalHVM();
    if (!h) throw std::logic_error("no interpreter");
    auto f = h->getCmdRelay()->enqueueWithFuture(cmdrelay::FEvalCmdRequest(name, std::move(in), nargout),
                                                 h->makeRunOptions(1));
    return f.get();
}

// Runs body on a worker while the main thread pumps until it ends.
template <class F>
void onWorkerWhileMainPumps(RecordingInterpreter& host, F body) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        body();
        done = true;
    });
    host.pumpUntil([&] { return done.load(); });
    worker.join();
}

TEST(CmdRelay, WorkerRequestRunsOnTheMainThreadWhenItPumps) {
    RecordingInterpreter host;
    host.returns("Pelorin.kiv.getPropertyFromPrefs", harray::adopt(pnsvCreateStringScalar(u"Run <run_index>")));

    std::u16string text;
    onWorkerWhileMainPumps(host, [&] {
        auto out = callThroughRelay("Pelorin.kiv.getPropertyFromPrefs", args(harray::create(u"runNameTemplate")), 1);
        text = pnsvGetUstringFromStringScalar(out.at(0).get());
    });

    EXPECT_EQ(text, u"Run <run_index>");
    const auto calls = host.callsTo("Pelorin.kiv.getPropertyFromPrefs");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].via, hostfn::Via::Relay);
    EXPECT_TRUE(calls[0].onMainThread);
    EXPECT_EQ(harray::to_u16string(calls[0].arg(0)), u"runNameTemplate");
    EXPECT_EQ(calls[0].outputSink, host.interpreter()->getOutputSink());
    EXPECT_EQ(calls[0].errorSink, host.interpreter()->getErrorSink());
}

TEST(CmdRelay, WorkerWaitingOnTheFutureGetsTheFunctionsFailure) {
    struct Case {
        const char* name;
        std::string id;
    };
    const std::vector<Case> cases = {
        {"Pelorin.kiv.onPreSignalRunDelete", "KIV:kiv:InternalError"},
        {"notRegistered", "hostfn:hostfn:UndefinedFunction"},
    };
    RecordingInterpreter host;
    host.fails("Pelorin.kiv.onPreSignalRunDelete", textcatalog::BaseMsgID("KIV:kiv", "InternalError"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string caught;
        onWorkerWhileMainPumps(host, [&] {
            try {
                callThroughRelay(c.name, {}, 0);
            } catch (const pndiag::except::ExceptionWithCauses& e) {
                caught = e.GetID();
            }
        });
        EXPECT_EQ(caught, c.id);
    }
    // A failure the caller collected is not reported again by the host.
    EXPECT_TRUE(host.unobservedErrorIds().empty());
}

TEST(CmdRelay, RequestOfTheMainThreadRunsAtOnce) {
    RecordingInterpreter host;
    host.returns("answer", harray::create(42.0));
    auto relay = host.interpreter()->getCmdRelay();

    auto f = relay->enqueueWithFuture(cmdrelay::FEvalCmdRequest("answer", {}, 1), host.interpreter()->makeRunOptions(1));
    ASSERT_TRUE(f.is_ready());
    EXPECT_EQ(hxGetScalar(f.get().at(0).get()), 42.0);

    bool ran = false;
    auto g = relay->enqueueWithFuture(
        cmdrelay::FcnCmdRequest(cmdrelay::PackagedTaskIIP([&] { ran = true; }, nullptr, nullptr, "packaged_task", "test")),
        cmdrelay::RunOptions(1));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(g.is_ready());
    EXPECT_TRUE(g.getTaskReference()->belongsToQueue());
}

TEST(CmdRelay, RequestsRunInTheOrderTheyWereQueued) {
    RecordingInterpreter host;
    std::vector<double> seen;  // main thread only
    host.on("note", [&](int, const Inputs& in) {
        seen.push_back(hxGetScalar(in[0]));
        return Outputs();
    });
    onWorkerWhileMainPumps(host, [&] {
        auto h = hvm::Factory::getCurrentLocalHVM();
        std::vector<tqutil::future<cmdrelay::FEvalResult>> futures;
        for (int i = 0; i < 20; ++i) {
            futures.push_back(h->getCmdRelay()->enqueueWithFuture(
                cmdrelay::FEvalCmdRequest("note", args(harray::create(double(i))), 0), h->makeRunOptions(1)));
        }
        for (auto& f : futures) f.get();
    });
    ASSERT_EQ(seen.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(seen[i], i);
}

TEST(CmdRelay, WithoutInterpreterThereIsNoRelay) {
    EXPECT_FALSE(pnsvIsTessaronAvailable());
    EXPECT_EQ(hvm::Factory::getCurrentLocalHVM(), nullptr);
    EXPECT_EQ(hvm::Factory::getLocalHVM(tqutil::contextmgr::BlessedRtkID), nullptr);
    const auto rs = hvm::detail::getCmdRelayAndSinks(nullptr, cmdrelay::RunOptions(1));
    EXPECT_EQ(rs.relay, nullptr);
    EXPECT_EQ(rs.outputSink, nullptr);

    // What a caller builds then: a finished future outside any queue.
    const cmdrelay::TaskID id = hvm::detail::createID();
    auto f = tqutil::make_exceptional_future<void>(
        std::make_exception_ptr(cmdrelay::RuntimeException(cmdrelay::ExecutionStatus::NotRun, u"No CmdRelay available")),
        std::make_shared<hvm::detail::NullCmdRelayTaskReference>(id));
    ASSERT_TRUE(f.is_ready());
    EXPECT_FALSE(f.getTaskReference()->belongsToQueue());
    EXPECT_EQ(f.getTaskReference()->id(), id);
    try {
        f.get();
        FAIL() << "no failure";
    } catch (const cmdrelay::RuntimeException& e) {
        EXPECT_EQ(e.getExecutionStatus(), cmdrelay::ExecutionStatus::NotRun);
        EXPECT_EQ(e.GetID(), "cmdrelay:relay:RuntimeError");
    }
}

TEST(CmdRelay, InstalledInterpreterServesEveryThreadAndTheRuntimeContext) {
    RecordingInterpreter host;
    EXPECT_TRUE(pnsvIsTessaronAvailable());
    EXPECT_EQ(hvm::Factory::getLocalHVM(tqutil::contextmgr::BlessedRtkID), host.interpreter());
    EXPECT_EQ(hvm::Factory::getLocalHVM(99), nullptr);
    hvm::HVMPtr seenByWorker;
    bool workerIsMain = true;
    std::thread([&] {
        seenByWorker = hvm::Factory::getCurrentLocalHVM();
        workerIsMain = seenByWorker && seenByWorker->isMainThread();
    }).join();
    EXPECT_EQ(seenByWorker, host.interpreter());
    EXPECT_FALSE(workerIsMain);
    EXPECT_TRUE(host.interpreter()->isMainThread());

    auto sink = std::make_shared<cmdrelay::BufferSink>();
    const auto rs = hvm::detail::getCmdRelayAndSinks(host.interpreter(), cmdrelay::RunOptions(1).setErrorSink(sink));
    EXPECT_EQ(rs.relay, host.interpreter()->getCmdRelay());
    EXPECT_EQ(rs.outputSink, host.interpreter()->getOutputSink());
    EXPECT_EQ(rs.errorSink, sink);
}

TEST(CmdRelay, RemovingTheInterpreterFailsQueuedRequests) {
    auto host = std::make_unique<RecordingInterpreter>();
    host->returnsNothing("never");
    auto relay = host->interpreter()->getCmdRelay();
    std::atomic<bool> queued{false};
    cmdrelay::ExecutionStatus status = cmdrelay::ExecutionStatus::Completed;
    std::thread worker([&] {
        auto f = relay->enqueueWithFuture(cmdrelay::FEvalCmdRequest("never", {}, 0), cmdrelay::RunOptions(1));
        queued = true;
        try {
            f.get();
        } catch (const cmdrelay::RuntimeException& e) {
            status = e.getExecutionStatus();
        }
    });
    while (!queued) std::this_thread::sleep_for(1ms);
    host.reset();  // the main thread never pumped
    worker.join();
    EXPECT_EQ(status, cmdrelay::ExecutionStatus::Cancelled);
    EXPECT_FALSE(pnsvIsTessaronAvailable());
    EXPECT_THROW(relay->enqueueWithFuture(cmdrelay::FEvalCmdRequest("never", {}, 0), cmdrelay::RunOptions(1)),
                 cmdrelay::RuntimeException);
}

TEST(CmdRelay, MainThreadWaitingOnAWorkerThatWaitsOnTheRelayDoesNotDeadlock) {
    RecordingInterpreter host;
    host.returns("Pelorin.kiv.initializePreferences", std::vector<harray::array>());

    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    std::thread worker([&] {
        callThroughRelay("Pelorin.kiv.initializePreferences", {}, 0);
        std::lock_guard<std::mutex> lock(m);
        finished = true;
        cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cmdrelay::CmdRelay::waitPumping(lock, cv, [&] { return finished; });
        EXPECT_TRUE(finished);
    }
    worker.join();
    EXPECT_EQ(host.callCount("Pelorin.kiv.initializePreferences"), 1u);
}

TEST(CmdRelay, MainThreadWaitingOnAFutureKeepsTheQueueMoving) {
    RecordingInterpreter host;
    host.returns("answer", harray::create(1.0));
    tqutil::promise<int> p;
    tqutil::future<int> result = p.get_future();
    std::thread worker([&] {
        auto out = callThroughRelay("answer", {}, 1);
        p.set_value(static_cast<int>(hxGetScalar(out.at(0).get())) + 1);
    });
    EXPECT_EQ(result.get(), 2);  // would never return if the wait did not pump
    worker.join();
}

TEST(CmdRelay, FailureNobodyCollectsIsReportedOnTheMainThread) {
    RecordingInterpreter host;
    std::thread::id ranOn;
    std::thread worker([&] {
        // Queue a packaged task and let go of its future at once, as a worker
        // that reports an error to the host without waiting for it does.
        hvm::HVMPtr h = hvm::Factory::getCurrentLocalHVM();
        cmdrelay::RunOptions options(1);
        const auto rs = hvm::detail::getCmdRelayAndSinks(h, options);
        rs.relay->enqueueWithFuture(
            cmdrelay::FcnCmdRequest(cmdrelay::PackagedTaskIIP(
                [&] {
                    ranOn = std::this_thread::get_id();
                    throw pndiag::except::ExceptionWithCauses(textcatalog::BaseMsgID("KIV:kiv", "InvalidRUNPAKFile"));
                },
                rs.outputSink, rs.errorSink, "packaged_task", "test")),
            options, hvm::detail::createID());
    });
    worker.join();
    EXPECT_TRUE(host.unobservedErrorIds().empty());  // nothing has run yet
    host.pump();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(host.unobservedErrorIds(), std::vector<std::string>{"KIV:kiv:InvalidRUNPAKFile"});
    EXPECT_NE(host.error()->text().find(u"KIV:kiv:InvalidRUNPAKFile"), std::u16string::npos);
}

TEST(CmdRelay, FailureOfAFutureDroppedAfterItFinishedIsReportedToo) {
    RecordingInterpreter host;
    host.fails("Pelorin.kiv.onRunsAutoDeleted", textcatalog::BaseMsgID("KIV:kiv", "InternalError"));
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        auto h = hvm::Factory::getCurrentLocalHVM();
        auto f = h->getCmdRelay()->enqueueWithFuture(
            cmdrelay::FEvalCmdRequest("Pelorin.kiv.onRunsAutoDeleted", {}, 0), h->makeRunOptions(1));
        while (!f.is_ready()) std::this_thread::sleep_for(1ms);
        finished = true;
        // f goes here, uncollected
    });
    host.pumpUntil([&] { return finished.load(); });
    worker.join();
    host.pump();  // the report was queued by the worker when it let go
    EXPECT_EQ(host.unobservedErrorIds(), std::vector<std::string>{"KIV:kiv:InternalError"});
}

TEST(CmdRelay, PumpingOffTheMainThreadIsRefused) {
    RecordingInterpreter host;
    std::string id;
    std::thread([&] {
        try {
            host.pump();
        } catch (const pndiag::except::ExceptionWithCauses& e) {
            id = e.GetID();
        }
    }).join();
    EXPECT_EQ(id, "cmdrelay:relay:NotMainThread");
}

TEST(CmdRelay, PauseOnTheMainThreadLetsQueuedRequestsRun) {
    RecordingInterpreter host;
    host.on("pause", hostfn::builtins::pause());
    host.returnsNothing("Pelorin.kiv.handleRunAppMoved");
    std::atomic<bool> served{false};
    std::atomic<bool> started{false};
    std::thread worker([&] {
        started = true;
        callThroughRelay("Pelorin.kiv.handleRunAppMoved", {}, 0);
        served = true;
    });
    while (!started) std::this_thread::sleep_for(1ms);
    // Pause until the worker's request has been served (bounded by the test timeout).
    while (!served) {
        auto f = host.interpreter()->getCmdRelay()->enqueueWithFuture(
            cmdrelay::FEvalCmdRequest("pause", args(harray::create(0.05)), 0), host.interpreter()->makeRunOptions(1));
        f.get();
    }
    worker.join();
    EXPECT_EQ(host.callCount("Pelorin.kiv.handleRunAppMoved"), 1u);
}

TEST(CmdRelay, ManyWorkersAndOneMainThread) {
    RecordingInterpreter host;
    host.on("inc", [](int, const Inputs& in) {
        Outputs out;
        out.emplace_back(hxCreateDoubleScalar(hxGetScalar(in[0]) + 1));
        return out;
    });
    constexpr int kThreads = 8, kCalls = 25;
    std::atomic<int> done{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                auto out = callThroughRelay("inc", args(harray::create(double(t * 1000 + i))), 1);
                if (hxGetScalar(out.at(0).get()) != t * 1000 + i + 1) ++wrong;
            }
            ++done;
        });
    }
    host.pumpUntil([&] { return done.load() == kThreads; });
    for (auto& w : workers) w.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(host.callCount("inc"), static_cast<std::size_t>(kThreads * kCalls));
}

}  // namespace
