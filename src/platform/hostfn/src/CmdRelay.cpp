/*
 * Carries function calls from other threads to one main thread and returns their outcomes through
 * futures. enqueueWithFuture wraps a request and its promise in a Job and pushes it onto the queue
 * in Impl; pump pops jobs on the main thread and runs them, and the pumping waits alternate pump
 * with short sleeps. A failure that no future collects goes through unobservedHandler to the
 * reporter. One mutex guards the queue, reporter, wakers and closed flag; jobs and reports run
 * outside it. Closing is final.
 */
#include <cmdrelay/CmdRelay.hpp>

#include <deque>
#include <map>

#include <cmdrelay/RuntimeException.hpp>
#include <hostfn/Registry.hpp>
#include <hvm/Factory.hpp>
#include <hvm/detail.hpp>
#include <pndiag/except/ExceptionWithCauses.hpp>

namespace cmdrelay {

namespace {

// A slice of a pumping wait: short enough that a condition set without
// wake() is seen promptly, long enough not to spin.
constexpr std::chrono::milliseconds kPollSlice(1);

class QueueTaskReference : public CmdRelayTaskReference {
public:
    explicit QueueTaskReference(TaskID id) : id_(id) {}
    TaskID id() const override { return id_; }
    bool belongsToQueue() const override { return true; }

private:
    TaskID id_;
};

// For a queued request pump calls run or close calls fail, not both. Reports leave fail empty and
// are simply dropped at close.
struct Job {
    std::function<void()> run;                       // never throws
    std::function<void(std::exception_ptr)> fail;    // the request will not run
};

}  // namespace

class CmdRelay::Impl : public std::enable_shared_from_this<CmdRelay::Impl> {
public:
    explicit Impl(std::thread::id main) : main_(main) {}

    void push(Job job) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Thrown straight to the enqueuing caller, which then gets no future.
            if (closed_) throw RuntimeException(ExecutionStatus::Cancelled, u"CmdRelay closed");
            queue_.push_back(std::move(job));
            notifyLocked();
        }
    }

    // For reports queued from other threads: dropped once closed.
    void pushQuietly(Job job) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return;
        queue_.push_back(std::move(job));
        notifyLocked();
    }

    // Moves the job out under the lock and leaves running it to the caller, since a job may queue
    // further requests and mutex_ is not recursive.
    bool popOne(Job& job) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queue_.empty()) return false;
        job = std::move(queue_.front());
        queue_.pop_front();
        return true;
    }

    std::size_t pending() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return queue_.size();
    }

    bool closed() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return closed_;
    }

    void wake() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++wakeCount_;
        notifyLocked();
    }

    // Sleeps at most one slice, or until a request or a wake arrives.
    void idleWait(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Only a wake after this snapshot ends the sleep early; one that came just before costs at
        // most one slice.
        const std::uint64_t seen = wakeCount_;
        const auto until = std::min(deadline, std::chrono::steady_clock::now() + kPollSlice);
        cv_.wait_until(lock, until, [&] { return !queue_.empty() || wakeCount_ != seen || closed_; });
    }

    void close() {
        std::deque<Job> dropped;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closed_) return;
            closed_ = true;
            // Cleared before the dropped requests fail, so their uncollected failures are not
            // reported.
            reporter_ = nullptr;
            dropped.swap(queue_);
            notifyLocked();
        }
        // Done after the lock is released: setting an exception can call the unobserved handler,
        // which locks mutex_ again.
        for (Job& job : dropped) {
            if (job.fail) {
                job.fail(std::make_exception_ptr(RuntimeException(ExecutionStatus::Cancelled, u"CmdRelay closed")));
            }
        }
    }

    void setReporter(UnobservedErrorReporter r) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!closed_) reporter_ = std::move(r);
    }

    // On the main thread.
    void report(std::exception_ptr e, const SinkPtr& sink) {
        UnobservedErrorReporter r;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Called through a copy, outside the lock, so that a reporter may itself use the
            // relay.
            r = reporter_;
        }
        if (!r) return;
        try {
            r(e, sink);
        } catch (...) {
            // A report that fails has nowhere left to go.
        }
    }

    // What a failed request whose result nobody collects does: it is
    // reported on the main thread.
    tqutil::detail::StateBase::UnobservedHandler unobservedHandler(SinkPtr errorSink) {
        // Weak, because a queued job holds the promise whose state holds this handler; a strong
        // pointer would make a cycle from Impl through its own queue. Once Impl is gone, the
        // failure is dropped.
        std::weak_ptr<Impl> weak = shared_from_this();
        return [weak, errorSink](std::exception_ptr e) {
            auto self = weak.lock();
            if (!self) return;
            if (std::this_thread::get_id() == self->main_) {
                self->report(e, errorSink);
                return;
            }
            Job job;
            job.run = [weak, e, errorSink] {
                if (auto s = weak.lock()) s->report(e, errorSink);
            };
            self->pushQuietly(std::move(job));
        };
    }

    using WakerID = std::uint64_t;
    // A waker runs inside notifyLocked with mutex_ held, so it must be quick and must not call
    // back into the relay.
    WakerID addWaker(std::function<void()> w) {
        std::lock_guard<std::mutex> lock(mutex_);
        const WakerID id = nextWaker_++;
        wakers_.emplace(id, std::move(w));
        return id;
    }
    // Once this returns the waker will not run again, because notifyLocked calls it under the same
    // mutex; what it refers to may then be destroyed.
    void removeWaker(WakerID id) {
        std::lock_guard<std::mutex> lock(mutex_);
        wakers_.erase(id);
    }

private:
    void notifyLocked() {
        cv_.notify_all();
        for (auto& w : wakers_) w.second();
    }

    const std::thread::id main_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Job> queue_;
    bool closed_ = false;
    std::uint64_t wakeCount_ = 0;
    UnobservedErrorReporter reporter_;
    std::map<WakerID, std::function<void()>> wakers_;
    WakerID nextWaker_ = 1;
};

namespace {

[[noreturn]] void raiseNotMainThread() {
    throw pndiag::except::ExceptionWithCauses(textcatalog::BaseMsgID(msgid::relay::NotMainThread));
}

}  // namespace

CmdRelay::CmdRelay(std::thread::id mainThread) : mainThread_(mainThread), impl_(std::make_shared<Impl>(mainThread)) {}

CmdRelay::~CmdRelay() { impl_->close(); }

tqutil::future<FEvalResult> CmdRelay::enqueueWithFuture(FEvalCmdRequest request, const RunOptions& options) {
    return enqueueWithFuture(std::move(request), options, hvm::detail::createID());
}

tqutil::future<FEvalResult> CmdRelay::enqueueWithFuture(FEvalCmdRequest request, const RunOptions& options,
                                                        TaskID id) {
    // Shared because std::function needs copyable closures while the promise is move-only; run and
    // fail both hold it.
    auto promise = std::make_shared<tqutil::promise<FEvalResult>>();
    // Reference and handler are set before push: from then on another thread can run the job, and
    // setTaskReference takes no lock.
    promise->state().setTaskReference(std::make_shared<QueueTaskReference>(id));
    promise->state().setUnobservedHandler(impl_->unobservedHandler(options.errorSink));
    tqutil::future<FEvalResult> future = promise->get_future();

    auto req = std::make_shared<FEvalCmdRequest>(std::move(request));
    hostfn::CallContext context{hostfn::Via::Relay, options.outputSink, options.errorSink};
    Job job;
    job.run = [promise, req, context] {
        std::exception_ptr failure;
        try {
            hostfn::Inputs args;
            args.reserve(req->getArgs().size());
            // The inputs are borrowed pointers; req, held by this closure, keeps the arrays alive
            // during the call.
            for (const auto& a : req->getArgs()) args.push_back(a.get());
            promise->set_value(
                hostfn::Registry::instance().call(req->getFunctionName(), req->getNargout(), args, context));
        } catch (...) {
            failure = std::current_exception();
        }
        // Handed over only once the catch has ended: this thread then holds
        // no share of the failure that the collecting thread may free.
        if (failure) promise->set_exception(std::move(failure));
    };
    job.fail = [promise](std::exception_ptr e) { promise->set_exception(std::move(e)); };
    impl_->push(std::move(job));
    // On the main thread the request runs now, after those queued before it, so a following get
    // finds the result there.
    if (isMainThread()) pump();
    return future;
}

tqutil::future<void> CmdRelay::enqueueWithFuture(FcnCmdRequest request, const RunOptions& options) {
    return enqueueWithFuture(std::move(request), options, hvm::detail::createID());
}

tqutil::future<void> CmdRelay::enqueueWithFuture(FcnCmdRequest request, const RunOptions& options, TaskID id) {
    // The payload's own error sink wins over the one in the options; uncollected failures are
    // reported with it.
    const SinkPtr errorSink = request.getPayload().getErrorSink() ? request.getPayload().getErrorSink()
                                                                    : options.errorSink;
    auto promise = std::make_shared<tqutil::promise<void>>();
    promise->state().setTaskReference(std::make_shared<QueueTaskReference>(id));
    promise->state().setUnobservedHandler(impl_->unobservedHandler(errorSink));
    tqutil::future<void> future = promise->get_future();

    auto req = std::make_shared<FcnCmdRequest>(std::move(request));
    Job job;
    job.run = [promise, req] {
        std::exception_ptr failure;
        try {
            // An empty function counts as success.
            if (const auto& fcn = req->getPayload().getFunction()) fcn();
            promise->set_value();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) promise->set_exception(std::move(failure));
    };
    job.fail = [promise](std::exception_ptr e) { promise->set_exception(std::move(e)); };
    impl_->push(std::move(job));
    if (isMainThread()) pump();
    return future;
}

std::size_t CmdRelay::pump() {
    if (!isMainThread()) raiseNotMainThread();
    std::size_t n = 0;
    Job job;
    // Jobs queued while this loop runs are taken too, in order of arrival. The count leaves out
    // jobs run by a nested pump.
    while (impl_->popOne(job)) {
        job.run();
        // Frees the closure here, outside the lock; otherwise the assignment in popOne would
        // destroy the previous request's arguments while holding mutex_.
        job = Job();
        ++n;
    }
    return n;
}

void CmdRelay::pumpUntil(const std::function<bool()>& done) {
    if (!isMainThread()) raiseNotMainThread();
    for (;;) {
        pump();
        if (done()) return;
        impl_->idleWait(std::chrono::steady_clock::time_point::max());
    }
}

bool CmdRelay::pumpUntilFor(const std::function<bool()>& done, std::chrono::nanoseconds timeout) {
    if (!isMainThread()) raiseNotMainThread();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pump();
        // Tested after pumping and before the clock, so a zero timeout still runs the queue and
        // checks done once.
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        impl_->idleWait(deadline);
    }
}

void CmdRelay::pumpFor(std::chrono::nanoseconds duration) {
    pumpUntilFor([] { return false; }, duration);
}

void CmdRelay::wake() { impl_->wake(); }

std::size_t CmdRelay::pendingCount() const { return impl_->pending(); }

bool CmdRelay::isClosed() const { return impl_->closed(); }

void CmdRelay::close() { impl_->close(); }

void CmdRelay::setUnobservedErrorReporter(UnobservedErrorReporter reporter) {
    impl_->setReporter(std::move(reporter));
}

// The caller holds lock on entry and again on exit, even when pump throws, and pred is evaluated
// under it. Only the installed interpreter's main thread pumps; other threads just sleep on cv.
void CmdRelay::waitPumping(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           const std::function<bool()>& pred) {
    hvm::HVMPtr h = hvm::Factory::getCurrentLocalHVM();
    if (!h || !h->isMainThread()) {
        cv.wait(lock, pred);
        return;
    }
    // h keeps the interpreter, and with it this reference, alive until the guard below has removed
    // its waker.
    const std::shared_ptr<CmdRelay>& relay = h->getCmdRelay();
    // A request queued while this thread sleeps on cv wakes it; a lost
    // notification costs at most one slice.
    struct WakerGuard {
        Impl& impl;
        Impl::WakerID id;
        ~WakerGuard() { impl.removeWaker(id); }
    } guard{*relay->impl_, relay->impl_->addWaker([&cv] { cv.notify_all(); })};
    while (!pred()) {
        if (relay->pendingCount() > 0) {
            // Released while jobs run, since a job may need this mutex to make pred true; pred is
            // then tested again before any sleep.
            lock.unlock();
            try {
                relay->pump();
            } catch (...) {
                lock.lock();
                throw;
            }
            lock.lock();
            continue;
        }
        cv.wait_for(lock, kPollSlice);
    }
}

}  // namespace cmdrelay
