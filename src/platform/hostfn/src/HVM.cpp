/*
 * Binds a command relay to the thread that constructs the interpreter, supplies its output and
 * error sinks, and holds the one interpreter installed in the process. Lookups copy the shared
 * pointer out under the factory mutex, so a caller keeps its interpreter alive even if another is
 * installed meanwhile. Replacing or removing the installed interpreter closes its relay, which
 * fails requests still queued there.
 */
#include <hvm/HVM.hpp>

#include <atomic>
#include <mutex>

#include <hvm/Factory.hpp>
#include <hvm/detail.hpp>
#include <intl/convert.hpp>
#include <pnsv/diagnostics.hpp>

namespace hvm {

HVM::HVM(cmdrelay::SinkPtr outputSink, cmdrelay::SinkPtr errorSink)
    : output_(outputSink ? std::move(outputSink) : cmdrelay::makeStdoutSink()),
      error_(errorSink ? std::move(errorSink) : cmdrelay::makeStderrSink()),
      relay_(std::make_shared<cmdrelay::CmdRelay>(std::this_thread::get_id())) {
    // Reports run on the main thread only, the thread that also destroys the
    // interpreter, and the relay forgets the reporter when it closes.
    relay_->setUnobservedErrorReporter([this](std::exception_ptr e, const cmdrelay::SinkPtr& sink) {
        reportUnobservedError(std::move(e), sink ? sink : error_);
    });
}

// The relay is shared and can outlive this object, so it is closed here instead of being left to
// its last owner.
HVM::~HVM() { relay_->close(); }

cmdrelay::RunOptions HVM::makeRunOptions(int dequeueMode) const {
    cmdrelay::RunOptions options(dequeueMode);
    options.outputSink = output_;
    options.errorSink = error_;
    return options;
}

void HVM::reportUnobservedError(std::exception_ptr error, const cmdrelay::SinkPtr& sink) {
    // Rethrowing a null exception_ptr is undefined behaviour, so a null error has to stop here.
    if (!sink || !error) return;
    pnsv::Diagnostic d;
    try {
        std::rethrow_exception(error);
    } catch (...) {
        d = pnsvCreateDiagnosticFromCatchClause();
    }
    sink->write(u"Error (" + intl::to_ustring(d.GetID()) + u"): " + d.GetMessageTxt() + u"\n");
}

// ---- Factory ---------------------------------------------------------------

namespace {

// Never destroyed: requests may still finish (and look here) while the
// process exits.
std::mutex& factoryMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

// The caller must hold factoryMutex() for as long as it uses the returned reference.
HVMPtr& installed() {
    static HVMPtr* h = new HVMPtr;
    return *h;
}

}  // namespace

HVMPtr Factory::getCurrentLocalHVM() {
    std::lock_guard<std::mutex> lock(factoryMutex());
    return installed();
}

HVMPtr Factory::getLocalHVM(tqutil::contextmgr::ContextID id) {
    // Both accepted ids lead to the same installed interpreter; the result is still null when none
    // is installed.
    if (id != tqutil::contextmgr::MainContextID && id != tqutil::contextmgr::BlessedRtkID) return nullptr;
    return getCurrentLocalHVM();
}

void Factory::install(HVMPtr hvm) {
    HVMPtr old;
    {
        std::lock_guard<std::mutex> lock(factoryMutex());
        old = std::move(installed());
        installed() = hvm;
    }
    // Closing fails queued requests, which wakes waiters through the
    // factory: never under its lock.
    if (old && old != hvm) old->getCmdRelay()->close();
}

void Factory::uninstall(const HVMPtr& hvm) {
    HVMPtr old;
    {
        std::lock_guard<std::mutex> lock(factoryMutex());
        // A null argument removes whatever is installed. A non-null one must match, so a scope
        // that ends after another interpreter took over leaves the newer one in place.
        if (!installed() || (hvm && installed() != hvm)) return;
        old = std::move(installed());
        installed() = nullptr;
    }
    old->getCmdRelay()->close();
}

bool Factory::isInstalled() {
    std::lock_guard<std::mutex> lock(factoryMutex());
    return static_cast<bool>(installed());
}

ScopedHVMInstall::ScopedHVMInstall(HVMPtr hvm) : hvm_(std::move(hvm)) { Factory::install(hvm_); }

// The interpreter that was installed before the scope is not put back; install() already closed
// its relay.
ScopedHVMInstall::~ScopedHVMInstall() { Factory::uninstall(hvm_); }

// ---- detail ----------------------------------------------------------------

namespace detail {

cmdrelay::TaskID createID() {
    // Ids start at 1. Relaxed order is enough because the counter only has to give distinct values
    // and publishes no other data.
    static std::atomic<cmdrelay::TaskID> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

CmdRelayAndSinks getCmdRelayAndSinks(const HVMPtr& hvm, const cmdrelay::RunOptions& options) {
    CmdRelayAndSinks r;
    if (!hvm) return r;
    r.relay = hvm->getCmdRelay();
    // Each sink is chosen on its own: options that set only an output sink still get the
    // interpreter's error sink.
    r.outputSink = options.outputSink ? options.outputSink : hvm->getOutputSink();
    r.errorSink = options.errorSink ? options.errorSink : hvm->getErrorSink();
    return r;
}

}  // namespace detail

}  // namespace hvm
