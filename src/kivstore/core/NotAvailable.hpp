#pragma once

#include <string>

namespace kiv {

// Raised by an operation whose work this build of the library cannot do yet:
// "kivstore:kvr:OperationNotAvailable" naming the operation, thrown as a
// one-entry diagnostics list. It never reports success in place of the work.
[[noreturn]] void raiseNotAvailable(const std::string& operation);

}  // namespace kiv
