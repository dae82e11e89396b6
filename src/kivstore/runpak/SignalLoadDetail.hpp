#pragma once

// What the loaders of a signal part share: the phase timers and the content
// failure of a part that cannot be what it claims.
#include <string>
#include <textcatalog/MessageIds.hpp>

#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/runpak/PhaseTimer.hpp"

namespace kiv {
namespace signalload {

// A signal part whose content contradicts itself (a run it does not name, a
// size that overflows or that its bytes do not hold).
[[noreturn]] inline void raiseInvalidContent() { raiseThroughFailureRoutine(msgid::kvr::InvalidData); }

}  // namespace signalload
}  // namespace kiv
