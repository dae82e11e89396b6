/*
 * Carries errors between exceptions and Diagnostic values. A catch block calls
 * pnsvCreateDiagnosticFromCatchClause, which stores a translated exception, the original exception
 * pointer and an interrupt flag. The holder then throws it again, discards it, converts it to a
 * list or reports it as a warning. Warnings share one log and one sink guarded by a mutex, while
 * the pending interrupt is a separate atomic flag.
 */
#include <pnsv/diagnostics.hpp>

#include <atomic>
#include <mutex>

#include <boost/thread/exceptions.hpp>

using pndiag::except::ExceptionWithCauses;

namespace pnsv {

Diagnostic::Diagnostic(std::shared_ptr<ExceptionWithCauses> e, std::exception_ptr origin, bool interrupt)
    : ex_(std::move(e)), origin_(std::move(origin)), interrupt_(interrupt) {}

std::string Diagnostic::GetID() const { return ex_ ? ex_->GetID() : std::string(); }

std::u16string Diagnostic::GetMessageTxt() const { return ex_ ? ex_->GetMessageTxt() : std::u16string(); }

namespace {

struct WarningState {
    std::mutex mutex;
    std::vector<WarningRecord> log;
    std::function<void(const WarningRecord&)> sink;
};

WarningState& warnings() {
    static WarningState* state = new WarningState();  // outlives static destructors of callers
    return *state;
}

std::atomic<bool> g_interruptPending{false};

}  // namespace

std::vector<WarningRecord> reportedWarnings() {
    auto& w = warnings();
    std::lock_guard<std::mutex> lock(w.mutex);
    // Returns a copy made under the lock, so the caller can walk it while other threads add
    // warnings.
    return w.log;
}

void resetReportedWarnings() {
    auto& w = warnings();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.log.clear();
}

void setWarningSink(std::function<void(const WarningRecord&)> sink) {
    auto& w = warnings();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.sink = std::move(sink);
}

bool isInterruptPending() { return g_interruptPending.load(); }
void setInterruptPending(bool pending) { g_interruptPending.store(pending); }

namespace except {

pndiag::util::diagnostics createCoreDiagnostics(const Diagnostic& d) {
    auto list = pndiag::util::diagnostics::getEmptyInstance();
    if (!d) return list;
    // A diagnostic made from a caught list goes back as that list's entries.
    if (auto* caught = dynamic_cast<const pndiag::util::diagnostics*>(d.exception().get())) {
        // Appending the list keeps the origin of each entry; the origin of the diagnostic, which
        // is the list as a whole, is not carried over.
        list.append(*caught);
        return list;
    }
    list.append(d.exception(), d.origin());
    return list;
}

}  // namespace except

}  // namespace pnsv

pnsv::Diagnostic pnsvCreateDiagnostic(const textcatalog::BaseMsgID& msg, const std::u16string& text) {
    // With empty text the exception takes its message from the catalogue.
    return pnsv::Diagnostic(std::make_shared<ExceptionWithCauses>(msg, text));
}

pnsv::Diagnostic pnsvCreateDiagnostic(const textcatalog::BaseMsgID& msg, const std::string& utf8Text) {
    if (utf8Text.empty()) return pnsvCreateDiagnostic(msg);
    return pnsv::Diagnostic(std::make_shared<ExceptionWithCauses>(msg, pnsvStringOrID(utf8Text).getUString()));
}

pnsv::Diagnostic pnsvCreateDiagnostic(const ExceptionWithCauses& e) { return pnsv::Diagnostic(e.clone()); }

// Must run while an exception is being handled to capture it; elsewhere there is no current
// exception and a general "unexpected" diagnostic results. The exception is thrown again locally
// so that the handlers can sort it by type. They are tried in order, so the more specific ones
// have to stay ahead of std::exception and the catch-all. Each branch that captures something
// keeps the original pointer for a later rethrow.
pnsv::Diagnostic pnsvCreateDiagnosticFromCatchClause() {
    using namespace bedrock::core::except;
    const std::exception_ptr current = std::current_exception();
    if (!current) {
        return pnsv::Diagnostic(
            std::make_shared<ExceptionWithCauses>(textcatalog::BaseMsgID(msgid::sv::UnexpectedException)));
    }
    try {
        std::rethrow_exception(current);
    } catch (const ExceptionWithCauses& e) {
        // Lists stay lists (clone keeps the dynamic type), so the diagnostic
        // reports the list's first failure and rethrows the list.
        return pnsv::Diagnostic(e.clone(), current);
    } catch (const boost::thread_interrupted&) {
        // The final true marks the interrupt. This handler comes before the general ones, which
        // would report an unexpected error and leave the mark unset.
        return pnsv::Diagnostic(
            std::make_shared<ExceptionWithCauses>(textcatalog::BaseMsgID(msgid::sv::Interrupted)), current, true);
    } catch (const IMsgIDException& e) {
        std::u16string text;
        // An exception without this interface leaves text empty, and the message is then looked up
        // from its id and arguments.
        if (auto* u = dynamic_cast<const IUserException*>(&e)) text = u->GetMessageTxt();
        return pnsv::Diagnostic(std::make_shared<ExceptionWithCauses>(e.GetMsgID(), std::move(text)), current);
    } catch (const std::exception& e) {
        // The what() text fills slot {0}: "disk full" gives "An unexpected error occurred: disk
        // full".
        return pnsv::Diagnostic(std::make_shared<ExceptionWithCauses>(
                                    textcatalog::BaseMsgID(msgid::sv::UnexpectedStdException, {std::string(e.what())})),
                                current);
    } catch (...) {
        return pnsv::Diagnostic(
            std::make_shared<ExceptionWithCauses>(textcatalog::BaseMsgID(msgid::sv::UnexpectedException)), current);
    }
}

// Swallowing an interrupt would lose the request to stop, so it is recorded as pending again.
// Other diagnostics are dropped without effect.
void pnsvDiscardDiagnosticAndRestoreInterruptBitIfNecessary(const pnsv::Diagnostic& d) {
    if (d && d.isInterrupt()) pnsv::setInterruptPending(true);
}

// Never returns: each path throws or terminates. A diagnostic that tests false is itself reported
// as an error.
void pnsvThrowIExceptionFromDiagnostic(const pnsv::Diagnostic& d, const std::u16string& context) {
    if (!d) throw ExceptionWithCauses(textcatalog::BaseMsgID(msgid::sv::NoDiagnostic));
    if (!context.empty()) {
        // The context becomes the whole message, as the text of this id is just "{0}", and the
        // diagnostic's exception becomes its cause. The origin is not rethrown here, so callers
        // catch ExceptionWithCauses whatever the original type was.
        throw ExceptionWithCauses(textcatalog::BaseMsgID(msgid::sv::ErrorWithContext, {context}),
                                  {ExceptionWithCauses::Ptr(d.exception())});
    }
    // Gives the catcher the original type where one was captured; a diagnostic built from a
    // message falls back to its stored exception.
    if (d.origin()) std::rethrow_exception(d.origin());
    d.exception()->rethrow();
    std::terminate();  // rethrow() always throws
}

void pnsvReportAsWarning(const pnsv::Diagnostic& d) {
    if (!d) return;
    pnsv::WarningRecord rec{d.GetID(), d.GetMessageTxt()};
    std::function<void(const pnsv::WarningRecord&)> sink;
    {
        auto& w = pnsv::warnings();
        std::lock_guard<std::mutex> lock(w.mutex);
        w.log.push_back(rec);
        // The sink is copied under the lock, so setWarningSink may replace it while this call is
        // running. A replaced sink can thus still receive one last record.
        sink = w.sink;
    }
    // Outside the lock: a sink may report further warnings.
    if (sink) sink(rec);
}
