#pragma once

#include <string>
#include <vector>

#include <bedrock/core/except.hpp>
#include <textcatalog/BaseMsgID.hpp>

namespace hcs::detail {

// Failures of the class system itself carry ids of component "hcs:cos".
[[noreturn]] inline void raise(const textcatalog::MessageKey& id, std::vector<textcatalog::MsgArg> args = {}) {
    throw bedrock::core::except::Exception(textcatalog::BaseMsgID(id, std::move(args)));
}

inline std::string orEmpty(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace hcs::detail
