#pragma once

// What the loaders of a signal part share: the phase timers and the content
// failure of a part that cannot be what it claims.
#include <string>
#include <textcatalog/MessageIds.hpp>

#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/core/KVRTimer.hpp"

namespace kiv {
namespace signalload {

// A named phase timer that runs for its scope when profiling is on.
class PhaseTimer {
public:
    PhaseTimer(bool on, const char* name) : m_on(on), m_name(name) {
        if (m_on) KVRTimer::getInstance()->log(m_name, TimerStart);
    }
    ~PhaseTimer() {
        if (m_on) KVRTimer::getInstance()->log(m_name, TimerStop);
    }
    PhaseTimer(const PhaseTimer&) = delete;
    PhaseTimer& operator=(const PhaseTimer&) = delete;

private:
    bool m_on;
    std::string m_name;
};

// A signal part whose content contradicts itself (a run it does not name, a
// size that overflows or that its bytes do not hold).
[[noreturn]] inline void raiseInvalidContent() { raiseThroughFailureRoutine(msgid::kvr::InvalidData); }

}  // namespace signalload
}  // namespace kiv
