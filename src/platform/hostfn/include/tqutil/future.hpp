#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <cmdrelay/TaskReference.hpp>
#include <kivexport/Export.hpp>

// Futures of requests queued to the interpreter's main thread.
//
// They behave like std::future (move-only, get() once) with two differences
// that matter inside the host:
// - Waiting on the interpreter's main thread (wait, wait_for, get) runs the
//   queued requests meanwhile, so a main thread that waits can never block a
//   request it is itself waiting for.
// - A failure that no future ever collects (the future was dropped, or never
//   asked with get()) is reported by the interpreter on its main thread, the
//   way the host reports an error nobody caught.

namespace tqutil {

namespace detail {

class KIV_EXPORT StateBase {
public:
    using UnobservedHandler = std::function<void(std::exception_ptr)>;

    StateBase() = default;
    virtual ~StateBase() = default;
    StateBase(const StateBase&) = delete;
    StateBase& operator=(const StateBase&) = delete;

    bool isReady() const;
    void wait();
    bool waitFor(std::chrono::nanoseconds timeout);

    void setException(std::exception_ptr e);
    // Rethrows the stored failure, if any; either way the result counts as collected.
    void rethrowIfFailed();

    void attachFuture();
    void detachFuture();
    // Called once, with the failure, when it is certain that no future will collect it.
    void setUnobservedHandler(UnobservedHandler handler);

    void setTaskReference(std::shared_ptr<cmdrelay::CmdRelayTaskReference> ref) { taskRef_ = std::move(ref); }
    const std::shared_ptr<cmdrelay::CmdRelayTaskReference>& taskReference() const { return taskRef_; }

protected:
    // Marks the state finished; lock holds mutex_ and is released on return.
    void finish(std::unique_lock<std::mutex>& lock);
    // Throws std::future_error(promise_already_satisfied) when finished.
    void checkNotReady() const;

    mutable std::mutex mutex_;

private:
    void maybeReportUnobserved(std::unique_lock<std::mutex>& lock);

    std::condition_variable cv_;
    bool ready_ = false;
    bool futureAttached_ = false;
    bool collected_ = false;
    bool reported_ = false;
    std::exception_ptr error_;
    UnobservedHandler unobserved_;
    std::shared_ptr<cmdrelay::CmdRelayTaskReference> taskRef_;
};

template <class T>
class State : public StateBase {
public:
    void setValue(T value) {
        std::unique_lock<std::mutex> lock(mutex_);
        checkNotReady();
        value_.emplace(std::move(value));
        finish(lock);
    }
    T takeValue() {
        std::lock_guard<std::mutex> lock(mutex_);
        T v = std::move(*value_);
        value_.reset();
        return v;
    }

private:
    std::optional<T> value_;
};

template <>
class State<void> : public StateBase {
public:
    void setValue() {
        std::unique_lock<std::mutex> lock(mutex_);
        checkNotReady();
        finish(lock);
    }
    void takeValue() {}
};

}  // namespace detail

template <class T>
class future {
public:
    future() = default;
    explicit future(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {
        if (state_) state_->attachFuture();
    }
    future(future&& o) noexcept : state_(std::move(o.state_)) {}
    future& operator=(future&& o) noexcept {
        if (this != &o) {
            release();
            state_ = std::move(o.state_);
        }
        return *this;
    }
    future(const future&) = delete;
    future& operator=(const future&) = delete;
    ~future() { release(); }

    bool valid() const { return static_cast<bool>(state_); }
    bool is_ready() const { return state_ && state_->isReady(); }

    void wait() const { checkValid(); state_->wait(); }

    template <class Rep, class Period>
    std::future_status wait_for(const std::chrono::duration<Rep, Period>& timeout) const {
        checkValid();
        return state_->waitFor(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout))
                   ? std::future_status::ready
                   : std::future_status::timeout;
    }

    // Waits, then gives the result or throws the failure; the future is
    // invalid afterwards.
    T get() {
        checkValid();
        std::shared_ptr<detail::State<T>> s = std::move(state_);
        s->wait();
        s->rethrowIfFailed();
        s->detachFuture();
        return s->takeValue();
    }

    // The request behind the future; null for a default-made future.
    std::shared_ptr<cmdrelay::CmdRelayTaskReference> getTaskReference() const {
        return state_ ? state_->taskReference() : nullptr;
    }

private:
    void checkValid() const {
        if (!state_) throw std::future_error(std::future_errc::no_state);
    }
    void release() {
        if (state_) {
            state_->detachFuture();
            state_.reset();
        }
    }

    std::shared_ptr<detail::State<T>> state_;
};

// The producing side. Destroyed unfinished, it leaves a
// std::future_error(broken_promise) in the future.
template <class T>
class promise {
public:
    promise() : state_(std::make_shared<detail::State<T>>()) {}
    promise(promise&&) noexcept = default;
    promise& operator=(promise&& o) noexcept {
        if (this != &o) {
            abandon();
            state_ = std::move(o.state_);
        }
        return *this;
    }
    ~promise() { abandon(); }

    future<T> get_future() {
        if (!state_ || retrieved_) throw std::future_error(std::future_errc::future_already_retrieved);
        retrieved_ = true;
        return future<T>(state_);
    }

    template <class... V>
    void set_value(V&&... v) { state_->setValue(std::forward<V>(v)...); }
    void set_exception(std::exception_ptr e) { state_->setException(std::move(e)); }

    detail::State<T>& state() { return *state_; }

private:
    void abandon() {
        if (state_ && !state_->isReady()) {
            try {
                state_->setException(std::make_exception_ptr(std::future_error(std::future_errc::broken_promise)));
            } catch (...) {
            }
        }
    }

    std::shared_ptr<detail::State<T>> state_;
    bool retrieved_ = false;
};

// A finished future holding the failure.
template <class T>
future<T> make_exceptional_future(std::exception_ptr e,
                                  std::shared_ptr<cmdrelay::CmdRelayTaskReference> ref = nullptr) {
    auto s = std::make_shared<detail::State<T>>();
    s->setTaskReference(std::move(ref));
    s->setException(std::move(e));
    return future<T>(s);
}

inline future<void> make_ready_future() {
    auto s = std::make_shared<detail::State<void>>();
    s->setValue();
    return future<void>(s);
}

template <class T>
future<std::decay_t<T>> make_ready_future(T&& value) {
    auto s = std::make_shared<detail::State<std::decay_t<T>>>();
    s->setValue(std::forward<T>(value));
    return future<std::decay_t<T>>(s);
}

}  // namespace tqutil
