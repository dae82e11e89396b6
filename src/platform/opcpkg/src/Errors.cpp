/*
 * Wraps a message key and its arguments in a BaseMsgID and throws it as ExceptionWithCauses.
 */
#include "opcpkg/Errors.hpp"

#include <pndiag/except/ExceptionWithCauses.hpp>
#include <textcatalog/BaseMsgID.hpp>

namespace opcpkg {

void raise(const textcatalog::MessageKey& id, std::vector<textcatalog::MsgArg> args) {
    throw pndiag::except::ExceptionWithCauses(textcatalog::BaseMsgID(id, std::move(args)));
}

}  // namespace opcpkg
