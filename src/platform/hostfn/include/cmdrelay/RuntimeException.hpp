#pragma once

#include <string>

#include <kivexport/Export.hpp>
#include <pndiag/except/ExceptionWithCauses.hpp>

namespace cmdrelay {

// How far a request got.
enum class ExecutionStatus : int {
    Completed = 0,
    Failed = 1,     // it ran and raised
    NotRun = 2,     // there was nothing to run it (no relay)
    Cancelled = 3   // its relay closed before it ran
};

// A failure of the relay itself (not of the request's own work): message id
// "cmdrelay:relay:RuntimeError" with the message as its one argument and as
// its text.
class KIV_EXPORT RuntimeException : public pndiag::except::ExceptionWithCauses {
public:
    RuntimeException(ExecutionStatus status, const std::u16string& message);

    ExecutionStatus getExecutionStatus() const { return status_; }
    const std::u16string& getMessage() const { return message_; }

    std::shared_ptr<pndiag::except::ExceptionWithCauses> clone() const override;
    [[noreturn]] void rethrow() const override;

private:
    ExecutionStatus status_;
    std::u16string message_;
};

}  // namespace cmdrelay
