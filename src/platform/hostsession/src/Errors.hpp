#pragma once

#include <exception>
#include <string>
#include <vector>

#include <hostsession/HostCallError.hpp>
#include <textcatalog/BaseMsgID.hpp>
#include <textcatalog/Catalogue.hpp>

namespace hostsession::detail {

// The session's own refusals carry ids of component "hcs:session".
[[noreturn]] inline void refuse(const textcatalog::MessageKey& id, std::vector<textcatalog::MsgArg> args = {}) {
    textcatalog::BaseMsgID msg(id, std::move(args));
    throw HostCallError(msg.fullID(), textcatalog::messageText(msg));
}

// The exception in flight as the host reports it.
HostCallError asHostCallError(std::exception_ptr e);

}  // namespace hostsession::detail
