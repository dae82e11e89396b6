#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <kivexport/Export.hpp>
#include <pndiag/except/ExceptionWithCauses.hpp>
#include <pndiag/util/diagnostics.hpp>
#include <pnsv/pnsvStringOrID.hpp>
#include <textcatalog/BaseMsgID.hpp>

// Host diagnostics: one failure as the host sees it, made from a message id or
// from the exception caught in a catch block.

namespace pnsv {

// One failure. A default-constructed value holds none (the "no error" result
// of host calls).
class KIV_EXPORT Diagnostic {
public:
    Diagnostic() = default;
    explicit Diagnostic(std::shared_ptr<pndiag::except::ExceptionWithCauses> e,
                        std::exception_ptr origin = nullptr, bool interrupt = false);

    bool hasError() const { return static_cast<bool>(ex_); }
    explicit operator bool() const { return hasError(); }

    // The failure; null for none.
    const std::shared_ptr<pndiag::except::ExceptionWithCauses>& exception() const { return ex_; }
    // The exception object the diagnostic was made from, when it came from a catch block.
    const std::exception_ptr& origin() const { return origin_; }
    // True when the failure was an interruption of the thread.
    bool isInterrupt() const { return interrupt_; }

    // "component:id", empty for none.
    std::string GetID() const;
    std::u16string GetMessageTxt() const;

private:
    std::shared_ptr<pndiag::except::ExceptionWithCauses> ex_;
    std::exception_ptr origin_;
    bool interrupt_ = false;
};

// One warning reported through pnsvReportAsWarning.
struct WarningRecord {
    std::string id;        // "component:id"
    std::u16string text;   // message text
};

// The warnings reported in this process, oldest first.
KIV_EXPORT std::vector<WarningRecord> reportedWarnings();
KIV_EXPORT void resetReportedWarnings();
// Also hands every warning to sink (for example to show it in the host); an
// empty function removes it. The log is kept either way.
KIV_EXPORT void setWarningSink(std::function<void(const WarningRecord&)> sink);

// The host's pending interrupt request (process-wide).
KIV_EXPORT bool isInterruptPending();
KIV_EXPORT void setInterruptPending(bool pending);

namespace except {
// The diagnostic as a core diagnostics list (empty for none).
KIV_EXPORT pndiag::util::diagnostics createCoreDiagnostics(const Diagnostic& d);
}  // namespace except

}  // namespace pnsv

using pnsvDiagnostic = pnsv::Diagnostic;

// A diagnostic for the message id. A non-empty text stands in for the catalogue text.
KIV_EXPORT pnsv::Diagnostic pnsvCreateDiagnostic(const textcatalog::BaseMsgID& msg,
                                      const std::u16string& text = std::u16string());
KIV_EXPORT pnsv::Diagnostic pnsvCreateDiagnostic(const textcatalog::BaseMsgID& msg, const std::string& utf8Text);
KIV_EXPORT pnsv::Diagnostic pnsvCreateDiagnostic(const pndiag::except::ExceptionWithCauses& e);

// Call inside a catch block: the exception being handled as a diagnostic.
//   ExceptionWithCauses (and lists)   -> that failure (a list: its extracted failure)
//   other message-id exceptions       -> a failure with that message id
//   boost::thread_interrupted         -> "pnsv:sv:Interrupted", marked as interrupt
//   std::exception                    -> "pnsv:sv:UnexpectedStdException" with what()
//   anything else, or no exception    -> "pnsv:sv:UnexpectedException"
// The caught object is kept, so throwing the diagnostic rethrows it as it was.
KIV_EXPORT pnsv::Diagnostic pnsvCreateDiagnosticFromCatchClause();

// Drops the diagnostic; when it was an interruption, the host's interrupt
// request is set again so the interruption is not lost.
KIV_EXPORT void pnsvDiscardDiagnosticAndRestoreInterruptBitIfNecessary(const pnsv::Diagnostic& d);

// Throws the diagnostic's failure: the original exception object when it came
// from a catch block. With a context text the failure is thrown as the cause
// of "pnsv:sv:ErrorWithContext" carrying that text. A diagnostic that holds no
// failure throws "pnsv:sv:NoDiagnostic".
[[noreturn]] KIV_EXPORT void pnsvThrowIExceptionFromDiagnostic(const pnsv::Diagnostic& d,
                                                    const std::u16string& context = std::u16string());

// Records the diagnostic as a warning (see pnsv::reportedWarnings); none is ignored.
KIV_EXPORT void pnsvReportAsWarning(const pnsv::Diagnostic& d);
