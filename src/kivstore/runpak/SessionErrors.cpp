/*
 * Turns message ids and collected diagnostics into host exceptions, either thrown at once on the
 * calling thread or queued for the host's main thread. The immediate throwers never return, and
 * raiseNotBuilt goes through throwMessage, so both build their diagnostic the same way.
 * raiseOnMainThread posts a task that throws when it runs, while dropCurrentError swallows the
 * exception being handled.
 */
#include "kivstore/runpak/SessionErrors.hpp"

#include <cmdrelay/CmdRelay.hpp>
#include <cmdrelay/FcnCmdRequest.hpp>
#include <cmdrelay/RunOptions.hpp>
#include <cmdrelay/RuntimeException.hpp>
#include <hvm/Factory.hpp>
#include <hvm/detail.hpp>
#include <pnsv/diagnostics.hpp>
#include <textcatalog/MessageIds.hpp>
#include <tqutil/future.hpp>

#include "kivstore/core/HostCalls.hpp"

namespace kiv {
namespace sessionerrors {

namespace {
constexpr int kDequeueMode = 1;
}  // namespace

void throwMessage(const textcatalog::BaseMsgID& msg) {
    pnsvThrowIExceptionFromDiagnostic(pnsvCreateDiagnostic(msg, std::u16string()));
}

void throwDiagnostics(const pndiag::util::diagnostics& diagnostics) { throw diagnostics.extractExceptionWithCauses(); }

void raiseNotBuilt(const std::string& what) {
    throwMessage(textcatalog::BaseMsgID(msgid::kvr::OperationNotAvailable, {what}));
}

void raiseOnMainThread(const std::shared_ptr<textcatalog::BaseMsgID>& msg) {
    // The id is made before the relay is looked up because both outcomes carry it: the failed
    // future and the queued request.
    const cmdrelay::TaskID id = hvm::detail::createID();
    const cmdrelay::RunOptions options(kDequeueMode);
    const hvm::detail::CmdRelayAndSinks target =
        hvm::detail::getCmdRelayAndSinks(hvm::Factory::getCurrentLocalHVM(), options);
    // Without an interpreter nobody could show the error: the request ends
    // as a finished failure of no queue, which nobody collects.
    if (!target.relay) {
        const tqutil::future<void> dropped =
            tqutil::make_exceptional_future<void>(std::make_exception_ptr(cmdrelay::RuntimeException(
                                                      cmdrelay::ExecutionStatus::NotRun, u"No CmdRelay available")),
                                                  std::make_shared<hvm::detail::NullCmdRelayTaskReference>(id));
        return;
    }
    // The task may run after this function has returned, so the lambda captures its own shared_ptr
    // to keep the message alive until then.
    std::shared_ptr<textcatalog::BaseMsgID> kept = msg;
    cmdrelay::PackagedTaskIIP payload(
        [kept] { pnsvThrowIExceptionFromDiagnostic(pnsvCreateDiagnostic(*kept, std::u16string())); }, target.outputSink,
        target.errorSink, "packaged_task", "runpak/RUNPAKSerializer");
    // The future is dropped: the worker never waits for the main thread.
    target.relay->enqueueWithFuture(cmdrelay::FcnCmdRequest(std::move(payload)), options, id);
}

void dropCurrentError() noexcept {
    // If discarding throws in turn, that exception has to stop here, since one leaving a noexcept
    // function calls std::terminate.
    try {
        hostcall::discardCurrentException();
    } catch (...) {
    }
}

}  // namespace sessionerrors
}  // namespace kiv
