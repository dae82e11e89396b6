/*
 * Wraps the operation name in a one-entry diagnostics list and throws it, so control never
 * returns.
 */
#include "kivstore/core/NotAvailable.hpp"

#include <pndiag/util/diagnostics.hpp>
#include <textcatalog/BaseMsgID.hpp>

namespace kiv {

void raiseNotAvailable(const std::string& operation) {
    pndiag::util::diagnostics failure;
    failure.append(textcatalog::BaseMsgID(msgid::kvr::OperationNotAvailable, {operation}));
    throw failure;
}

}  // namespace kiv
