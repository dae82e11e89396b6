#include <tqutil/future.hpp>

#include <hvm/Factory.hpp>

namespace tqutil::detail {

namespace {

// The relay whose main thread is the calling thread, if any: waits there
// must keep the queue moving.
std::shared_ptr<cmdrelay::CmdRelay> relayOfThisMainThread() {
    hvm::HVMPtr h = hvm::Factory::getCurrentLocalHVM();
    if (h && h->isMainThread() && !h->getCmdRelay()->isClosed()) return h->getCmdRelay();
    return nullptr;
}

void wakeMainThread() {
    if (hvm::HVMPtr h = hvm::Factory::getCurrentLocalHVM()) h->getCmdRelay()->wake();
}

}  // namespace

bool StateBase::isReady() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ready_;
}

void StateBase::wait() {
    if (isReady()) return;
    if (auto relay = relayOfThisMainThread()) {
        relay->pumpUntil([this] { return isReady(); });
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return ready_; });
}

bool StateBase::waitFor(std::chrono::nanoseconds timeout) {
    if (isReady()) return true;
    if (auto relay = relayOfThisMainThread()) {
        return relay->pumpUntilFor([this] { return isReady(); }, timeout);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return ready_; });
}

void StateBase::setException(std::exception_ptr e) {
    std::unique_lock<std::mutex> lock(mutex_);
    checkNotReady();
    error_ = std::move(e);
    finish(lock);
}

void StateBase::rethrowIfFailed() {
    std::exception_ptr e;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        collected_ = true;
        // The collecting thread becomes the failure's only owner: the state
        // may be destroyed on another thread while the failure is handled.
        e = std::move(error_);
        error_ = nullptr;
    }
    if (e) std::rethrow_exception(e);
}

void StateBase::attachFuture() {
    std::lock_guard<std::mutex> lock(mutex_);
    futureAttached_ = true;
}

void StateBase::detachFuture() {
    std::unique_lock<std::mutex> lock(mutex_);
    futureAttached_ = false;
    maybeReportUnobserved(lock);
}

void StateBase::setUnobservedHandler(UnobservedHandler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    unobserved_ = std::move(handler);
}

void StateBase::checkNotReady() const {
    if (ready_) throw std::future_error(std::future_errc::promise_already_satisfied);
}

void StateBase::finish(std::unique_lock<std::mutex>& lock) {
    ready_ = true;
    cv_.notify_all();
    maybeReportUnobserved(lock);
    if (lock.owns_lock()) lock.unlock();
    // A main thread pumping while it waits on this state tests it again at once.
    wakeMainThread();
}

void StateBase::maybeReportUnobserved(std::unique_lock<std::mutex>& lock) {
    if (!ready_ || !error_ || futureAttached_ || collected_ || reported_ || !unobserved_) {
        lock.unlock();
        return;
    }
    reported_ = true;
    UnobservedHandler handler = std::move(unobserved_);
    std::exception_ptr e = error_;
    lock.unlock();
    handler(e);
}

}  // namespace tqutil::detail
