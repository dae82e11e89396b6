#pragma once

#include <string>
#include <vector>

#include <textcatalog/MsgArg.hpp>

namespace orq::detail {

// Throws an ExceptionWithCauses for (component, id) with the given arguments;
// text is the English message text.
[[noreturn]] void raise(const char* component, const char* id, std::vector<textcatalog::MsgArg> args,
                        const std::string& text);
[[noreturn]] void raiseStore(const char* id, std::vector<textcatalog::MsgArg> args,
                             const std::string& text);
[[noreturn]] void raiseSchema(const char* id, std::vector<textcatalog::MsgArg> args,
                              const std::string& text);

}  // namespace orq::detail
