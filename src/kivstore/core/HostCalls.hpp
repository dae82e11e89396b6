#pragma once

// Calls of host functions by name. They run on the host's main thread through
// the interpreter's request queue; without an interpreter there is nothing to
// call and the caller skips the call.

#include <cstdint>
#include <string>
#include <vector>

#include <cmdrelay/FEvalCmdRequest.hpp>
#include <hostarray/harray.hpp>
#include <hvm/HVM.hpp>
#include <kivexport/Export.hpp>

namespace kiv {
namespace hostcall {

// The calling thread's interpreter, or null.
hvm::HVMPtr currentInterpreter();

// Evaluates the function on the interpreter's main thread and waits for it;
// the call's failure is thrown.
KIV_EXPORT cmdrelay::FEvalResult evaluateAndWait(const hvm::HVMPtr& interpreter, const std::string& functionName,
                                                 std::vector<harray::array> args, int nargout);

// Queues the call without waiting for it; a failure of the call itself is
// reported by the host, one of the queueing is thrown.
void enqueueWithoutWaiting(const hvm::HVMPtr& interpreter, const std::string& functionName,
                           std::vector<harray::array> args);

// A 1-by-1 int32 host array holding the value: the ids host calls take.
harray::array int32Scalar(std::int32_t value);

// Turns the exception being handled into a host diagnostic and drops it
// (keeping a pending interruption). Call only inside a catch block.
void discardCurrentException();

}  // namespace hostcall
}  // namespace kiv
