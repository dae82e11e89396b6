#pragma once

#include <pndiag/util/diagnostics.hpp>
#include <string>
#include <textcatalog/BaseMsgID.hpp>

namespace opcpkg::detail {

// "kivstore:kvr:OperationNotAvailable" for an operation this build lacks.
[[noreturn]] inline void notBuilt(const std::string& operation) {
    pndiag::util::diagnostics failure;
    failure.append(textcatalog::BaseMsgID(msgid::kvr::OperationNotAvailable, {operation}));
    throw failure;
}

}  // namespace opcpkg::detail
