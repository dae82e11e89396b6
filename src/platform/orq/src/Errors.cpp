/*
 * Wraps an error's catalogue id, its arguments and the UTF-16 form of its text into one
 * ExceptionWithCauses and throws it.
 */
#include "Errors.hpp"

#include <orq/Errors.hpp>
#include <pndiag/except/ExceptionWithCauses.hpp>
#include <rowvault/Utf.hpp>

namespace orq::detail {

void raise(const textcatalog::MessageKey& id, std::vector<textcatalog::MsgArg> args, const std::string& text) {
    throw pndiag::except::ExceptionWithCauses(textcatalog::BaseMsgID(id, std::move(args)),
                                              rowvault::utf::toUtf16(text));
}

}  // namespace orq::detail
