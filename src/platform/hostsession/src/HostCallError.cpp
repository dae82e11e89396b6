/*
 * Carries a failed host call as an id, a message and an optional causing exception, and finds the
 * message id in whichever exception type was thrown.
 */
#include <hostsession/HostCallError.hpp>

#include <utility>

#include <bedrock/core/except.hpp>
#include <hostarray/Error.hpp>

namespace hostsession {

HostCallError::HostCallError(std::string id, const std::string& message, std::exception_ptr cause)
    : std::runtime_error(message), id_(std::move(id)), cause_(std::move(cause)) {}

void HostCallError::rethrowCause() const {
    if (cause_) std::rethrow_exception(cause_);
    // With no cause to pass on, a copy of this error is thrown, so the function never returns
    // normally.
    throw *this;
}

std::string messageIdOf(const std::exception& e) {
    if (auto* h = dynamic_cast<const HostCallError*>(&e)) return h->id();
    if (auto* m = dynamic_cast<const bedrock::core::except::IMsgIDException*>(&e)) return m->GetID();
    if (auto* a = dynamic_cast<const hostarray::Error*>(&e)) return a->id();
    return std::string();
}

std::string messageIdOf(const std::exception_ptr& e) {
    // Rethrowing a null exception_ptr is undefined, so null is answered before the try.
    if (!e) return std::string();
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return messageIdOf(x);
    } catch (const bedrock::core::except::IMsgIDException& x) {
        // Reached when the thrown type carries an id but does not derive from std::exception.
        return x.GetID();
    } catch (...) {
        return std::string();
    }
}

}  // namespace hostsession
