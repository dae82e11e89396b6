#pragma once

#include <string>
#include <vector>

#include <textcatalog/MessageIds.hpp>
#include <textcatalog/MsgArg.hpp>

namespace orq::detail {

// Throws an ExceptionWithCauses for id (msgid::orqstore or msgid::orqschema)
// with the given arguments; text is the English message text.
[[noreturn]] void raise(const textcatalog::MessageKey& id, std::vector<textcatalog::MsgArg> args,
                        const std::string& text);

}  // namespace orq::detail
