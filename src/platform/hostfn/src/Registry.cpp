/*
 * Maps names to host functions and carries out calls to them. A call copies the function and the
 * observers out under the mutex, publishes its context for the current thread, notifies the
 * observers, runs the function and then checks its outputs. Functions and observers run without
 * the mutex, so they may use the registry themselves, and a function removed meanwhile still
 * finishes on the call's own copy.
 */
#include <hostfn/Registry.hpp>

#include <vector>

#include <pndiag/except/ExceptionWithCauses.hpp>

namespace hostfn {

namespace {

thread_local const CallContext* tlContext = nullptr;

// Makes the context visible to the function for the length of one call.
class ContextScope {
public:
    // Nested calls stack: the previous context returns when the scope ends, also by an exception.
    // Only the address is kept, so the context must outlive the scope.
    explicit ContextScope(const CallContext& c) : previous_(tlContext) { tlContext = &c; }
    ~ContextScope() { tlContext = previous_; }

private:
    const CallContext* previous_;
};

[[noreturn]] void raise(const textcatalog::MessageKey& id, std::vector<textcatalog::MsgArg> args) {
    throw pndiag::except::ExceptionWithCauses(textcatalog::BaseMsgID(id, std::move(args)));
}

}  // namespace

const CallContext& currentCallContext() {
    static const CallContext none;
    return tlContext ? *tlContext : none;
}

Registry& Registry::instance() {
    // Never destroyed: functions may be looked up while the process exits.
    static Registry* r = new Registry;
    return *r;
}

void Registry::add(const std::string& name, HostFunction fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    functions_[name] = std::move(fn);
}

bool Registry::remove(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    return functions_.erase(name) > 0;
}

bool Registry::contains(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return functions_.count(name) > 0;
}

void Registry::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    functions_.clear();
}

Outputs Registry::call(const std::string& name, int nargout, const Inputs& args, const CallContext& context) {
    if (nargout < 0) nargout = 0;
    HostFunction fn;
    std::vector<CallObserver> observers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = functions_.find(name);
        if (it != functions_.end()) fn = it->second;
        observers.reserve(observers_.size());
        for (const auto& o : observers_) observers.push_back(o.second);
    }
    ContextScope scope(context);
    const CallInfo info{name, nargout, args, context};
    // Observers come before the check for a missing function, so they also see calls to unknown
    // names. An observer that throws ends the call.
    for (const auto& o : observers) o(info);
    if (!fn) raise(msgid::hostfn::UndefinedFunction, {name});

    Outputs out = fn(nargout, args);
    // With nargout 2, one output raises TooManyOutputs, and an unset second output raises
    // OutputNotAssigned with position 2. A third output is dropped unchecked by the resize.
    if (out.size() < static_cast<std::size_t>(nargout)) raise(msgid::hostfn::TooManyOutputs, {name});
    for (int i = 0; i < nargout; ++i) {
        if (!out[static_cast<std::size_t>(i)]) raise(msgid::hostfn::OutputNotAssigned, {name, i + 1});
    }
    out.resize(static_cast<std::size_t>(nargout));
    return out;
}

Registry::ObserverID Registry::addObserver(CallObserver observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    const ObserverID id = nextObserver_++;
    observers_.emplace(id, std::move(observer));
    return id;
}

void Registry::removeObserver(ObserverID id) {
    std::lock_guard<std::mutex> lock(mutex_);
    observers_.erase(id);
}

}  // namespace hostfn
