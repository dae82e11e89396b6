#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include <kivexport/Export.hpp>

namespace hostsession {

// A failure of something the host was asked to do: the message id of what
// was raised ("kivstore:kvr:NoSuchSignal"; empty when the failure carried
// none), its text, and the original exception.
class KIV_EXPORT HostCallError : public std::runtime_error {
public:
    HostCallError(std::string id, const std::string& message, std::exception_ptr cause = nullptr);

    const std::string& id() const noexcept { return id_; }
    const std::exception_ptr& cause() const noexcept { return cause_; }
    // Throws the original exception (or this one when there is none).
    [[noreturn]] void rethrowCause() const;

private:
    std::string id_;
    std::exception_ptr cause_;
};

// The message id an exception carries: of a HostCallError, a message-id
// exception or a host-array error; empty for any other exception.
KIV_EXPORT std::string messageIdOf(const std::exception& e);
KIV_EXPORT std::string messageIdOf(const std::exception_ptr& e);

}  // namespace hostsession
