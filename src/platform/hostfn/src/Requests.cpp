/*
 * Builds two kinds of relay request, one naming a function with its arguments and one wrapping a
 * callable with its sinks and labels, and an exception that pairs an execution status with a
 * message.
 */
#include <cmdrelay/FEvalCmdRequest.hpp>
#include <cmdrelay/FcnCmdRequest.hpp>
#include <cmdrelay/RuntimeException.hpp>

#include <string>

#include <intl/convert.hpp>

namespace cmdrelay {

FEvalCmdRequest::FEvalCmdRequest(std::string functionName, std::vector<harray::array> args, int nargout)
    : functionName_(std::move(functionName)), args_(std::move(args)), nargout_(nargout < 0 ? 0 : nargout) {}

// Converts the name and delegates, so a negative nargout becomes 0 here as well.
FEvalCmdRequest::FEvalCmdRequest(const std::u16string& functionName, std::vector<harray::array> args,
                                 int nargout)
    : FEvalCmdRequest(intl::to_string(functionName), std::move(args), nargout) {}

PackagedTaskIIP::PackagedTaskIIP(std::function<void()> fcn, SinkPtr outputSink, SinkPtr errorSink,
                                 std::string label, std::string sourceName)
    : fcn_(std::move(fcn)),
      outputSink_(std::move(outputSink)),
      errorSink_(std::move(errorSink)),
      label_(std::move(label)),
      sourceName_(std::move(sourceName)) {}

RuntimeException::RuntimeException(ExecutionStatus status, const std::u16string& message)
    : pndiag::except::ExceptionWithCauses(textcatalog::BaseMsgID(msgid::relay::RuntimeError, {message}),
                                          message),
      status_(status),
      message_(message) {}

// Copies as a RuntimeException, so the status and message survive when the caller holds only the
// base type.
std::shared_ptr<pndiag::except::ExceptionWithCauses> RuntimeException::clone() const {
    return std::make_shared<RuntimeException>(*this);
}

// throw copies by static type: a class derived from this one must override rethrow() to keep its
// own type.
void RuntimeException::rethrow() const { throw *this; }

}  // namespace cmdrelay
