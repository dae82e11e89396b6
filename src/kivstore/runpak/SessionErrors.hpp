#pragma once

#include <kivexport/Export.hpp>
#include <memory>
#include <pndiag/util/diagnostics.hpp>
#include <string>
#include <textcatalog/BaseMsgID.hpp>

// Message ids of the session file that callers build from one file name.
namespace KIV {
namespace kiv {

class KIV_EXPORT SaveViewFilenameError : public textcatalog::BaseMsgID {
public:
    explicit SaveViewFilenameError(const std::u16string& fileName)
        : BaseMsgID(msgid::kiv::SaveViewFilenameError, {fileName}) {}
};

class KIV_EXPORT RUNPAKFinalizing : public textcatalog::BaseMsgID {
public:
    explicit RUNPAKFinalizing(const std::u16string& stem) : BaseMsgID(msgid::kiv::RUNPAKFinalizing, {stem}) {}
};

class KIV_EXPORT InvalidRUNPAKFile : public textcatalog::BaseMsgID {
public:
    explicit InvalidRUNPAKFile(const std::u16string& fileName) : BaseMsgID(msgid::kiv::InvalidRUNPAKFile, {fileName}) {}
};

}  // namespace kiv
}  // namespace KIV

namespace kiv {
namespace sessionerrors {

// The base reports of the session serializer: each ends the operation by
// throwing, except the main-thread one, which only queues the error.
[[noreturn]] KIV_EXPORT void throwMessage(const textcatalog::BaseMsgID& msg);
[[noreturn]] KIV_EXPORT void throwDiagnostics(const pndiag::util::diagnostics& diagnostics);
// What is not built yet fails with "kivstore:kvr" "OperationNotAvailable".
[[noreturn]] KIV_EXPORT void raiseNotBuilt(const std::string& what);
// Queues a request that raises the message on the host's main thread and
// returns without waiting for it; without a host interpreter it does nothing.
KIV_EXPORT void raiseOnMainThread(const std::shared_ptr<textcatalog::BaseMsgID>& msg);

// Runs a clean-up step whose failure must not reach anyone: the error is
// made a host diagnostic and dropped (a pending interruption is kept).
template <class Step>
void dropErrorsOf(Step&& step) noexcept;

// Drops the exception being handled; call only inside a catch block.
KIV_EXPORT void dropCurrentError() noexcept;

template <class Step>
void dropErrorsOf(Step&& step) noexcept {
    try {
        step();
    } catch (...) {
        dropCurrentError();
    }
}

}  // namespace sessionerrors
}  // namespace kiv
