#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <cmdrelay/FEvalCmdRequest.hpp>
#include <cmdrelay/FcnCmdRequest.hpp>
#include <cmdrelay/RunOptions.hpp>
#include <cmdrelay/Sink.hpp>
#include <cmdrelay/TaskReference.hpp>
#include <kivexport/Export.hpp>
#include <tqutil/future.hpp>

namespace cmdrelay {

// The request queue of an interpreter's main thread.
//
// Any thread may queue requests. They run on the main thread, in queue
// order, when it pumps the queue (pump, pumpUntil, pumpFor, waitPumping, or a
// wait on one of the futures). A request queued by the main thread itself
// runs at once, after the requests queued before it, so its future is
// finished when enqueueWithFuture returns.
//
// Waiting on the main thread. The main thread must never block on something
// that needs a queued request to run (a worker that itself waits on a
// future) with a plain wait: it would deadlock. Its waits go through
// waitPumping (a condition-variable wait that runs queued requests
// meanwhile) or pumpUntil; futures of this queue already pump when waited on
// from the main thread.
//
// Closing (the interpreter goes away): requests still queued fail with a
// RuntimeException of status Cancelled, and enqueueWithFuture then throws one.
//
// Thread-safe.
class KIV_EXPORT CmdRelay {
public:
    // Reports a failure that no future collected (see tqutil::future), on the
    // main thread, with the error sink of the failed request.
    using UnobservedErrorReporter = std::function<void(std::exception_ptr, const SinkPtr& errorSink)>;

    explicit CmdRelay(std::thread::id mainThread);
    ~CmdRelay();
    CmdRelay(const CmdRelay&) = delete;
    CmdRelay& operator=(const CmdRelay&) = delete;

    // Evaluates the host function with the request's arguments; the future
    // gives exactly nargout results, or the function's failure as it was
    // thrown ("hostfn:hostfn:UndefinedFunction" when no function has the name).
    tqutil::future<FEvalResult> enqueueWithFuture(FEvalCmdRequest request, const RunOptions& options,
                                                  TaskID id);
    tqutil::future<FEvalResult> enqueueWithFuture(FEvalCmdRequest request, const RunOptions& options);
    // Runs the packaged function; the future finishes when it returns, or
    // holds what it threw.
    tqutil::future<void> enqueueWithFuture(FcnCmdRequest request, const RunOptions& options, TaskID id);
    tqutil::future<void> enqueueWithFuture(FcnCmdRequest request, const RunOptions& options);

    std::thread::id getMainThreadId() const { return mainThread_; }
    bool isMainThread() const { return std::this_thread::get_id() == mainThread_; }

    // ---- main thread only ("cmdrelay:relay:NotMainThread" elsewhere) ----
    // Runs requests until the queue is empty (also those queued meanwhile);
    // returns how many ran.
    std::size_t pump();
    // Runs requests until done() holds. done is tested after each request and
    // whenever the thread wakes; a thread that makes done() true can call
    // wake() so the test comes at once (otherwise within about a millisecond).
    void pumpUntil(const std::function<bool()>& done);
    // As pumpUntil, giving up after timeout; returns done().
    bool pumpUntilFor(const std::function<bool()>& done, std::chrono::nanoseconds timeout);
    // Runs requests for the given time (a sleep that keeps the queue moving).
    void pumpFor(std::chrono::nanoseconds duration);

    // ---- any thread ----
    // Makes a pumping wait of the main thread test its condition again now.
    void wake();
    std::size_t pendingCount() const;
    bool isClosed() const;
    void close();
    void setUnobservedErrorReporter(UnobservedErrorReporter reporter);

    // The main-thread wait of the library: like cv.wait(lock, pred), but on
    // the main thread of the installed interpreter the queue is pumped while
    // waiting (lock is released while requests run). pred is always tested
    // with lock held. On other threads, or with no interpreter installed, it
    // is exactly cv.wait(lock, pred).
    static void waitPumping(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            const std::function<bool()>& pred);

    class Impl;

private:
    std::thread::id mainThread_;
    std::shared_ptr<Impl> impl_;
};

}  // namespace cmdrelay
