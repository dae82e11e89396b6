#pragma once

#include <string>

#include "kivstore/core/KVRTimer.hpp"

namespace kiv {

// A named phase timer of a session save or load that runs for its scope
// when profiling is on.
class PhaseTimer {
public:
    PhaseTimer(bool on, const std::string& name) : m_on(on), m_name(name) {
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

}  // namespace kiv
