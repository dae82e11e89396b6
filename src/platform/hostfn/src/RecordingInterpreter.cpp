/*
 * Registers scripted functions in the process-wide registry and records the calls that pass
 * through it, whoever registered the function. The constructor adds an observer and, if asked,
 * installs an interpreter that writes to buffers; the destructor takes these and the scripted
 * functions away again. The recorder owns one State, which the observer and the interpreter reach
 * through weak pointers, so a late call or report finds it gone instead of dangling. Readers get
 * copies of the record.
 */
#include <hostfn/RecordingInterpreter.hpp>

#include <set>

#include <hvm/Factory.hpp>
#include <pndiag/except/ExceptionWithCauses.hpp>
#include <pnsv/diagnostics.hpp>

namespace hostfn {

// mainThread is set once, before the observer is added; the other members are read and changed
// under the mutex.
struct RecordingInterpreter::State {
    mutable std::mutex mutex;
    std::vector<Call> calls;
    std::vector<std::string> unobservedIds;
    std::set<std::string> names;  // functions this recorder registered
    std::thread::id mainThread;
};

namespace {

// A record must outlive the arrays lent for the call, so it holds duplicates. A null input stays a
// null pointer and keeps its position in the list.
std::shared_ptr<const hxArray> copyOf(const hxArray* a) {
    if (!a) return nullptr;
    return std::shared_ptr<const hxArray>(hxDuplicateArray(a), [](const hxArray* p) {
        hxDestroyArray(const_cast<hxArray*>(p));
    });
}

// An interpreter that also keeps the ids of the failures it reports.
class RecordingHVM : public hvm::HVM {
public:
    RecordingHVM(cmdrelay::SinkPtr out, cmdrelay::SinkPtr err,
                 std::weak_ptr<RecordingInterpreter::State> state)
        : hvm::HVM(std::move(out), std::move(err)), state_(std::move(state)) {}

protected:
    void reportUnobservedError(std::exception_ptr error, const cmdrelay::SinkPtr& sink) override {
        if (auto s = state_.lock()) {
            std::string id;
            try {
                std::rethrow_exception(error);
            } catch (...) {
                id = pnsvCreateDiagnosticFromCatchClause().GetID();
            }
            // The id is worked out before the lock is taken, and the lock is released before the
            // base class writes to the sink.
            std::lock_guard<std::mutex> lock(s->mutex);
            s->unobservedIds.push_back(id);
        }
        hvm::HVM::reportUnobservedError(std::move(error), sink);
    }

private:
    std::weak_ptr<RecordingInterpreter::State> state_;
};

}  // namespace

RecordingInterpreter::RecordingInterpreter(bool installInterpreter)
    : state_(std::make_shared<State>()),
      output_(std::make_shared<cmdrelay::BufferSink>()),
      error_(std::make_shared<cmdrelay::BufferSink>()) {
    state_->mainThread = std::this_thread::get_id();
    // The registry copies its observers out before running them, so this one can still run after
    // removeObserver() returns. Capturing state_ itself would also keep the record alive for as
    // long as the registry held the observer.
    std::weak_ptr<State> weak = state_;
    observer_ = Registry::instance().addObserver([weak](const Registry::CallInfo& info) {
        auto s = weak.lock();
        if (!s) return;
        Call c;
        c.name = info.name;
        c.nargout = info.nargout;
        c.args.reserve(info.args.size());
        for (const hxArray* a : info.args) c.args.push_back(copyOf(a));
        c.via = info.context.via;
        c.thread = std::this_thread::get_id();
        c.outputSink = info.context.outputSink;
        c.errorSink = info.context.errorSink;
        // The inputs are duplicated before this point, so calls on several threads hold each other
        // up only for the append.
        std::lock_guard<std::mutex> lock(s->mutex);
        c.onMainThread = c.thread == s->mainThread;
        s->calls.push_back(std::move(c));
    });
    if (installInterpreter) {
        hvm_ = std::make_shared<RecordingHVM>(output_, error_, state_);
        hvm::Factory::install(hvm_);
    }
}

RecordingInterpreter::~RecordingInterpreter() {
    if (hvm_) {
        hvm::Factory::uninstall(hvm_);
        // uninstall() closes the relay only if this interpreter is still the installed one; this
        // call covers the other case. The relay therefore sees repeated closes, one more coming
        // from the HVM destructor.
        hvm_->getCmdRelay()->close();
    }
    Registry::instance().removeObserver(observer_);
    std::set<std::string> names;
    {
        // The names are swapped out first so that the registry's mutex is never taken while this
        // one is held.
        std::lock_guard<std::mutex> lock(state_->mutex);
        names.swap(state_->names);
    }
    // Removal goes by name: a function that on() replaced under the same name does not come back.
    for (const auto& n : names) Registry::instance().remove(n);
}

void RecordingInterpreter::on(const std::string& name, HostFunction fn) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Noted before the function is added, so a registered name is always one the destructor
        // will remove. Scripting a name twice replaces the function and keeps one entry.
        state_->names.insert(name);
    }
    Registry::instance().add(name, std::move(fn));
}

void RecordingInterpreter::returns(const std::string& name, std::vector<harray::array> results) {
    auto prototypes = std::make_shared<std::vector<std::shared_ptr<const hxArray>>>();
    for (auto& r : results) {
        const hxArray* raw = r.release();
        prototypes->push_back(std::shared_ptr<const hxArray>(
            raw, [](const hxArray* p) { hxDestroyArray(const_cast<hxArray*>(p)); }));
    }
    // Each call hands out fresh duplicates, because the caller takes ownership of the outputs, and
    // the prototypes live as long as the registered function. With two results, a call asking for
    // one gets the first, and a call asking for three fails in the registry with TooManyOutputs.
    on(name, [prototypes](int, const Inputs&) {
        Outputs out;
        out.reserve(prototypes->size());
        for (const auto& p : *prototypes) out.emplace_back(hxDuplicateArray(p.get()));
        return out;
    });
}

void RecordingInterpreter::returns(const std::string& name, harray::array result) {
    std::vector<harray::array> v;
    v.push_back(std::move(result));
    returns(name, std::move(v));
}

void RecordingInterpreter::returnsNothing(const std::string& name) {
    // An empty list is enough only for a call with nargout 0; asking for one output raises
    // TooManyOutputs.
    on(name, [](int, const Inputs&) { return Outputs(); });
}

void RecordingInterpreter::fails(const std::string& name, const textcatalog::BaseMsgID& msg) {
    // The call is recorded even though it fails, since observers run before the function does.
    on(name, [msg](int, const Inputs&) -> Outputs { throw pndiag::except::ExceptionWithCauses(msg); });
}

std::vector<RecordingInterpreter::Call> RecordingInterpreter::calls() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->calls;
}

std::vector<RecordingInterpreter::Call> RecordingInterpreter::callsTo(const std::string& name) const {
    std::vector<Call> out;
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (const auto& c : state_->calls) {
        if (c.name == name) out.push_back(c);
    }
    return out;
}

std::size_t RecordingInterpreter::callCount(const std::string& name) const { return callsTo(name).size(); }

void RecordingInterpreter::clearCalls() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->calls.clear();
}

std::vector<std::string> RecordingInterpreter::unobservedErrorIds() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->unobservedIds;
}

cmdrelay::CmdRelay& RecordingInterpreter::relay() const {
    // There is a relay only when the recorder was constructed with installInterpreter set, so
    // pump() and pumpUntil() throw here too without one.
    if (!hvm_) {
        throw pndiag::except::ExceptionWithCauses(textcatalog::BaseMsgID(msgid::hostfn::NoInterpreter));
    }
    return *hvm_->getCmdRelay();
}

std::size_t RecordingInterpreter::pump() { return relay().pump(); }

void RecordingInterpreter::pumpUntil(const std::function<bool()>& done) { relay().pumpUntil(done); }

}  // namespace hostfn
