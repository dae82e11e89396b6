/*
 * Runs named host functions through an interpreter's command queue, either waiting for the result
 * or not. Both ways build the same kind of request and enqueue it in the same mode; they differ in
 * whether the returned future is used.
 */
#include "kivstore/core/HostCalls.hpp"

#include <cstring>
#include <utility>

#include <cmdrelay/CmdRelay.hpp>
#include <hvm/Factory.hpp>
#include <pnsv/diagnostics.hpp>

namespace kiv {
namespace hostcall {

namespace {
// Requests of this library are taken from the queue in the host's mode 1.
constexpr int kDequeueMode = 1;
}  // namespace

hvm::HVMPtr currentInterpreter() { return hvm::Factory::getCurrentLocalHVM(); }

cmdrelay::FEvalResult evaluateAndWait(const hvm::HVMPtr& interpreter, const std::string& functionName,
                                      std::vector<harray::array> args, int nargout) {
    cmdrelay::FEvalCmdRequest request(functionName, std::move(args), nargout);
    tqutil::future<cmdrelay::FEvalResult> result =
        interpreter->getCmdRelay()->enqueueWithFuture(std::move(request), interpreter->makeRunOptions(kDequeueMode));
    // Blocks until the queued request has been carried out.
    return result.get();
}

void enqueueWithoutWaiting(const hvm::HVMPtr& interpreter, const std::string& functionName,
                           std::vector<harray::array> args) {
    cmdrelay::FEvalCmdRequest request(functionName, std::move(args), 0);
    // No outputs are requested and the future is dropped, so the caller learns nothing of the
    // outcome.
    interpreter->getCmdRelay()->enqueueWithFuture(std::move(request), interpreter->makeRunOptions(kDequeueMode));
}

// Call it from within a catch block, since the diagnostic is made from the exception being handled
// there.
void discardCurrentException() {
    pnsvDiscardDiagnosticAndRestoreInterruptBitIfNecessary(pnsvCreateDiagnosticFromCatchClause());
}

harray::array int32Scalar(std::int32_t value) {
    harray::array scalar = harray::adopt(hxCreateNumericMatrix(1, 1, HX_INT32_CLASS, HX_REAL));
    std::memcpy(hxGetData(scalar.get()), &value, sizeof(value));
    return scalar;
}

}  // namespace hostcall
}  // namespace kiv
